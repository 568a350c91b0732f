// Leaks the sanitizer build must not count against these tests: GLib makes
// its quark table in its library constructor and, by design, never frees
// that first block once the table grows (lock-free lookups may still read
// it). Which test crosses that size depends on how many types it loads.
// GLib has no frame pointers, so only the slow unwinder sees that the block
// comes from a library constructor.
#define VT_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used))

VT_SANITIZER_HOOK const char* __lsan_default_suppressions()
{
    return "leak:_dl_init\n";
}

VT_SANITIZER_HOOK const char* __lsan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

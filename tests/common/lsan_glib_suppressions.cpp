// Leaks the sanitizer build must not count against these tests: GLib's
// quark table keeps its first block by design, and it is made in a library
// constructor (only the slow unwinder sees that, GLib has no frame pointers).
#define VT_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used))

VT_SANITIZER_HOOK const char* __lsan_default_suppressions()
{
    return "leak:_dl_init\n";
}

VT_SANITIZER_HOOK const char* __lsan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

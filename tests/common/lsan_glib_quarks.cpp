// Leak checking in the sanitizer build: GLib keeps its quark table in a block
// it replaces with a larger copy as quarks are added, and on purpose never
// frees the old block (readers may still hold it). Once enough GStreamer
// elements are loaded the first block is left behind, and LeakSanitizer
// reports it. GLib is built without frame pointers, so a report of memory
// allocated through GLib never shows who asked for it: dropping those
// reports loses nothing, and leaks of the element's own allocations are
// still reported.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libglib-2.0.so.0\n";
}

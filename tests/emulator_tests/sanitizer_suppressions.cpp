// What ThreadSanitizer must not report in this program: GStreamer, GLib and
// alsa-lib are not built with it, so their own locking is invisible to it
// and their objects look raced. The emulator and the tests are checked.
#define VT_EXPORT extern "C" __attribute__((visibility("default"), used))

VT_EXPORT const char* __tsan_default_suppressions()
{
    return "race:libgstreamer-1.0.so\n"
           "race:libgstbase-1.0.so\n"
           "race:libglib-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libasound.so\n"
           "race:libgstvideo4linux2.so\n"
           "race:libgstalsa.so\n"
           "race:libgstaudio-1.0.so\n"
           "race:libgstvideo-1.0.so\n"
           "race:libgstcoreelements.so\n"
           "race:libgstvideotestsrc.so\n"
           "race:libgstaudiotestsrc.so\n"
           "race:libzvbi.so\n"
           "called_from_lib:libgstreamer-1.0.so\n"
           "called_from_lib:libglib-2.0.so\n"
           "called_from_lib:libasound.so\n"
           "mutex:libgobject-2.0.so\n"
           "mutex:libglib-2.0.so\n"
           "mutex:libgstbase-1.0.so\n"
           "mutex:libgstreamer-1.0.so\n"
           "mutex:libgstvideo4linux2.so\n"
           "mutex:libgstalsa.so\n"
           "mutex:libgstaudio-1.0.so\n"
           "mutex:libgstvideo-1.0.so\n"
           "mutex:libgstcoreelements.so\n"
           "deadlock:libgobject-2.0.so\n"
           "deadlock:libglib-2.0.so\n"
           "deadlock:libgstbase-1.0.so\n"
           "deadlock:libgstreamer-1.0.so\n";
}

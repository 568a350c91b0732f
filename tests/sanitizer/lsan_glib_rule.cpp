// The sanitizer build's leak rule, checked on GLib itself: quark tables that
// GLib leaves behind as its quarks outgrow them are excused, and leaks of the
// program's own, of the tables' very size and of GLib's making, still fail.
//
// Usage: lsan_glib_rule <quarks to add> [leak]
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Each leaked block is the size of one of GLib's quark tables.
__attribute__((noinline)) void leak_own_blocks()
{
    void* volatile own = std::malloc(2048 * sizeof(char*));
    std::memset(own, 0, 2048 * sizeof(char*));
    own = nullptr;
    void* volatile glibs = g_malloc0(4096 * sizeof(char*));
    glibs = nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const int quarks = std::atoi(argv[1]);
    char name[64];
    GQuark last = 0;
    for (int i = 0; i < quarks; ++i) {
        std::snprintf(name, sizeof name, "lsan-glib-rule-%d", i);
        last = g_quark_from_string(name);
    }
    std::printf("quarks: %u\n", last);
    if (argc > 2 && std::strcmp(argv[2], "leak") == 0)
        leak_own_blocks();
    return 0;
}

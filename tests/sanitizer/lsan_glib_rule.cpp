// The sanitizer build's leak rule, checked on GLib itself: quark tables that
// GLib leaves behind as its quarks outgrow them are excused, and leaks of the
// program's own, of the tables' very size and of GLib's making, still fail.
//
// Usage: lsan_glib_rule <quarks to add> [leak | churn]
//   leak:  the program leaks two blocks of a quark table's size;
//   churn: before the quarks are added, four threads make and free more
//          blocks of that size than the rule keeps, many held at once.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kBlock = 2048 * sizeof(char*);

// Each leaked block is the size of one of GLib's quark tables.
__attribute__((noinline)) void leak_own_blocks()
{
    void* volatile own = std::malloc(kBlock);
    std::memset(own, 0, kBlock);
    own = nullptr;
    void* volatile glibs = g_malloc0(2 * kBlock);
    glibs = nullptr;
}

// Makes `count` blocks of one or two quark-table sizes and frees each
// again, the oldest first, with up to `window` held at a time. The
// allocator keeps freed blocks aside a while before it hands out their
// addresses again, so most of the blocks have addresses of their own.
void churn(int count, int window)
{
    std::vector<void*> held(static_cast<std::size_t>(window), nullptr);
    for (int i = 0; i < count; ++i) {
        void*& slot = held[static_cast<std::size_t>(i % window)];
        std::free(slot);
        slot = std::malloc(kBlock * static_cast<std::size_t>(1 + i % 2));
        static_cast<volatile char*>(slot)[0] = 1;
    }
    for (void* p : held)
        std::free(p);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const int quarks = std::atoi(argv[1]);
    const char* const mode = argc > 2 ? argv[2] : "";
    if (std::strcmp(mode, "churn") == 0) {
        std::vector<std::thread> churners;
        for (int t = 0; t < 4; ++t)
            churners.emplace_back(churn, 8000, 1000);
        for (auto& t : churners)
            t.join();
    }
    char name[64];
    GQuark last = 0;
    for (int i = 0; i < quarks; ++i) {
        std::snprintf(name, sizeof name, "lsan-glib-rule-%d", i);
        last = g_quark_from_string(name);
    }
    std::printf("quarks: %u\n", last);
    if (std::strcmp(mode, "leak") == 0)
        leak_own_blocks();
    return 0;
}

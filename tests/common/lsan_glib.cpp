// Leak checking in the sanitizer build, the one rule every test program
// runs under: GLib's quark table is not a leak of ours, and nothing else is
// excused.
//
// GLib keeps its quarks in one table that it replaces with a larger copy
// each time they outgrow it (every 2048 quarks), and on purpose never frees
// the old one: readers look quarks up without a lock and may still hold it.
// The first table is made by GLib's own library constructor, the later ones
// by whichever call adds the 2049th, 4097th... quark. Once nothing points
// to an old table any more LeakSanitizer reports it, now and then, as stale
// copies of its address come and go; GLib has no frame pointers, so the
// report stops at g_malloc and never says who asked. Dropping every report
// through GLib would excuse whatever a test leaks of GLib's making;
// unwinding every allocation slowly, to see the callers, takes several
// times as long in the allocation-heavy suites. So the tables are
// recognised by what they are: every allocation of a whole number of
// 2048-pointer blocks is noted as it is made (a hook on the allocator,
// installed before any library's constructor runs), and at exit those still
// held whose pointers are exactly the quarks' strings, in order, are marked
// as no leak. Every other leak is still reported.
#if defined(__SANITIZE_ADDRESS__)

#include <dlfcn.h>
#include <sanitizer/lsan_interface.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" {
// The allocator's interface (GCC ships no header for it).
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
int __sanitizer_get_ownership(const volatile void* p);
size_t __sanitizer_get_allocated_size(const volatile void* p);
}

namespace {

// GLib grows its quark table by this many pointers at a time.
constexpr std::size_t kQuarkBlock = 2048 * sizeof(char*);
// Allocations of that shape held at once; a table of them is scanned only
// when one is made, which is rare.
constexpr std::size_t kSlots = 4096;
// Kept disguised, so that the note of an allocation does not itself keep
// the allocation from being reported.
constexpr std::uintptr_t kDisguise = ~std::uintptr_t{0};

std::atomic<std::uintptr_t> g_noted[kSlots];
std::atomic_flag g_busy = ATOMIC_FLAG_INIT;
std::atomic<bool> g_overflow{false};

struct spin_lock {
    spin_lock()
    {
        while (g_busy.test_and_set(std::memory_order_acquire)) {}
    }
    ~spin_lock() { g_busy.clear(std::memory_order_release); }
};

bool held(std::uintptr_t p)
{
    return __sanitizer_get_ownership(reinterpret_cast<const void*>(p)) != 0;
}

// Called by the allocator after each allocation, from any thread: only a
// size test for all but the rare whole-block ones. It allocates nothing.
void note_allocation(const volatile void* ptr, size_t size)
{
    if (size == 0 || size % kQuarkBlock != 0 || !ptr)
        return;
    const std::uintptr_t p = reinterpret_cast<std::uintptr_t>(ptr);
    spin_lock lock;
    for (int pass = 0; pass < 2; ++pass) {
        for (auto& slot : g_noted) {
            const std::uintptr_t v = slot.load(std::memory_order_relaxed);
            if (v == 0 || (v ^ kDisguise) == p) {
                slot.store(p ^ kDisguise, std::memory_order_relaxed);
                return;
            }
        }
        // Full: forget what has been freed since, then look again.
        for (auto& slot : g_noted) {
            const std::uintptr_t v = slot.load(std::memory_order_relaxed);
            if (v != 0 && !held(v ^ kDisguise))
                slot.store(0, std::memory_order_relaxed);
        }
    }
    g_overflow.store(true, std::memory_order_relaxed);
}

// GLib's g_quark_to_string, looked up in the running program: a program
// without GLib has no quark tables.
using quark_to_string_fn = const char* (*)(std::uint32_t);

// Whether the allocation at `p` is one of GLib's quark tables, full when it
// was replaced: entry 0 empty, entry i the string of quark i.
bool is_quark_table(std::uintptr_t p, quark_to_string_fn quark_to_string)
{
    if (!held(p))
        return false;
    const std::size_t size = __sanitizer_get_allocated_size(reinterpret_cast<const void*>(p));
    if (size == 0 || size % kQuarkBlock != 0)
        return false;
    const auto* const* entries = reinterpret_cast<const char* const*>(p);
    if (entries[0] != nullptr)
        return false;
    for (std::size_t i = 1; i < size / sizeof(char*); ++i)
        if (entries[i] == nullptr || entries[i] != quark_to_string(static_cast<std::uint32_t>(i)))
            return false;
    return true;
}

// Runs at exit before the leak check (which was registered earlier, when
// the sanitizer started).
void excuse_quark_tables()
{
    const auto quark_to_string = reinterpret_cast<quark_to_string_fn>(dlsym(RTLD_DEFAULT, "g_quark_to_string"));
    if (!quark_to_string)
        return;
    spin_lock lock;
    // A table missed because too many allocations of its shape were held
    // at once is reported as a leak: say why.
    if (g_overflow.load(std::memory_order_relaxed))
        std::fprintf(stderr,
                     "lsan_glib: more than %zu allocations of whole 2048-pointer blocks held at once; a GLib "
                     "quark table among them may be reported as a leak\n",
                     kSlots);
    for (auto& slot : g_noted) {
        const std::uintptr_t v = slot.load(std::memory_order_relaxed);
        if (v != 0 && is_quark_table(v ^ kDisguise, quark_to_string))
            __lsan_ignore_object(reinterpret_cast<const void*>(v ^ kDisguise));
    }
}

// The allocator takes a pair of hooks; frees need nothing.
void ignore_free(const volatile void*)
{
}

// Before any library's constructor, GLib's (which makes the first table)
// included: from the program's pre-initialisation, which the sanitizer's
// instrumentation must stay out of (its checks are not set up yet).
__attribute__((no_sanitize_address)) void install(int, char**, char**)
{
    __sanitizer_install_malloc_and_free_hooks(note_allocation, ignore_free);
}

__attribute__((section(".preinit_array"), used)) void (*const g_install)(int, char**, char**) = install;

// Registered after the sanitizer's own exit check, so run before it.
struct at_exit {
    at_exit() { std::atexit(excuse_quark_tables); }
} g_at_exit;

}  // namespace

#endif

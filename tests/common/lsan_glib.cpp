// Leak checking in the sanitizer build, the one rule every test program
// runs under: GLib's quark tables are not a leak of ours, and nothing else
// is excused.
//
// GLib keeps its quarks in one table that it replaces with a larger copy
// each time they outgrow it (every 2048 quarks), and on purpose never frees
// the old one: readers look quarks up without a lock and may still hold it.
// The first table is made by GLib's own library constructor, the later ones
// by whichever call adds the 2049th, 4097th... quark. Once nothing points
// to an old table any more LeakSanitizer reports it, now and then, as stale
// copies of its address come and go; GLib has no frame pointers, so the
// report stops at g_malloc and never says who asked. So the tables are
// recognised by what they are: a hook on the allocator, installed before
// any library's constructor runs, keeps the allocations of a whole number
// of 2048-pointer blocks that are still held, and at exit those whose
// pointers are exactly the quarks' strings, in order, are marked as no
// leak. Every other leak is still reported.
//
// The hook runs on every allocation and every free, from any thread, and
// must allocate nothing. An allocation costs a size test; a free, a lookup
// in a hash table by address that takes no lock. Only the blocks of that
// shape take a mutex (one that sleeps), to be added or removed.
#if defined(__SANITIZE_ADDRESS__)

#include <dlfcn.h>
#include <pthread.h>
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
// The held blocks of that shape, by address: open addressing with linear
// probing, kept at most three quarters full so that probes stay short and
// every probe meets an empty slot.
constexpr unsigned kSlotBits = 13;
constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
constexpr std::size_t kMask = kSlots - 1;
constexpr std::size_t kMaxHeld = kSlots / 4 * 3;
// Addresses are kept disguised, so that the table does not itself keep a
// block from being reported. 0 is an empty slot.
constexpr std::uintptr_t kDisguise = ~std::uintptr_t{0};

std::atomic<std::uintptr_t> g_slots[kSlots];
// Changes of the table take the mutex. A removal moves entries back along
// their probe; it makes the version odd while it does, so that a lookup
// without the lock that overlapped one looks again under the lock.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<unsigned> g_version{0};
std::size_t g_held = 0;
std::atomic<bool> g_overflow{false};

struct table_lock {
    table_lock() { pthread_mutex_lock(&g_lock); }
    ~table_lock() { pthread_mutex_unlock(&g_lock); }
};

std::size_t home_of(std::uintptr_t key)
{
    return static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
}

// The slot that holds `key`, or kSlots.
std::size_t find(std::uintptr_t key)
{
    std::size_t i = home_of(key);
    for (std::size_t n = 0; n < kSlots; ++n, i = (i + 1) & kMask) {
        const std::uintptr_t v = g_slots[i].load(std::memory_order_relaxed);
        if (v == key)
            return i;
        if (v == 0)
            break;
    }
    return kSlots;
}

// Under the lock. Empties `hole` and moves back each entry after it, up to
// the next empty slot, that may sit there (its home is not past the hole):
// no probe then passes an empty slot before its key.
void remove_at(std::size_t hole)
{
    const unsigned version = g_version.load(std::memory_order_relaxed);
    g_version.store(version + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (std::size_t i = (hole + 1) & kMask;; i = (i + 1) & kMask) {
        const std::uintptr_t v = g_slots[i].load(std::memory_order_relaxed);
        if (v == 0)
            break;
        const std::size_t home = home_of(v);
        if (((i - home) & kMask) >= ((i - hole) & kMask)) {
            g_slots[hole].store(v, std::memory_order_relaxed);
            hole = i;
        }
    }
    g_slots[hole].store(0, std::memory_order_relaxed);
    --g_held;
    g_version.store(version + 2, std::memory_order_release);
}

// Called by the allocator after each allocation: only a size test for all
// but the whole-block ones.
void note_allocation(const volatile void* ptr, size_t size)
{
    if (size == 0 || size % kQuarkBlock != 0 || !ptr)
        return;
    const std::uintptr_t key = reinterpret_cast<std::uintptr_t>(ptr) ^ kDisguise;
    table_lock lock;
    if (find(key) != kSlots)
        return;
    if (g_held >= kMaxHeld) {
        g_overflow.store(true, std::memory_order_relaxed);
        return;
    }
    std::size_t i = home_of(key);
    while (g_slots[i].load(std::memory_order_relaxed) != 0)
        i = (i + 1) & kMask;
    g_slots[i].store(key, std::memory_order_relaxed);
    ++g_held;
}

// Called by the allocator before each free. A block that was noted was
// noted before anyone could free it, so a lookup that no removal overlapped
// and that misses it is right: nearly every free ends there.
void note_free(const volatile void* ptr)
{
    if (!ptr)
        return;
    const std::uintptr_t key = reinterpret_cast<std::uintptr_t>(ptr) ^ kDisguise;
    const unsigned before = g_version.load(std::memory_order_acquire);
    const bool seen = find(key) != kSlots;
    std::atomic_thread_fence(std::memory_order_acquire);
    if (!seen && (before & 1) == 0 && g_version.load(std::memory_order_relaxed) == before)
        return;
    table_lock lock;
    const std::size_t i = find(key);
    if (i != kSlots)
        remove_at(i);
}

bool held(std::uintptr_t p)
{
    return __sanitizer_get_ownership(reinterpret_cast<const void*>(p)) != 0;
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
    // A table missed because too many blocks of its shape were held at once
    // is reported as a leak: say why.
    if (g_overflow.load(std::memory_order_relaxed))
        std::fprintf(stderr,
                     "lsan_glib: more than %zu allocations of whole 2048-pointer blocks held at once; a GLib "
                     "quark table among them may be reported as a leak\n",
                     kMaxHeld);
    table_lock lock;
    for (auto& slot : g_slots) {
        const std::uintptr_t v = slot.load(std::memory_order_relaxed);
        if (v != 0 && is_quark_table(v ^ kDisguise, quark_to_string))
            __lsan_ignore_object(reinterpret_cast<const void*>(v ^ kDisguise));
    }
}

// A fork while another thread holds the lock would leave it held for ever
// in the child, whose frees may need it.
void before_fork()
{
    pthread_mutex_lock(&g_lock);
}
void after_fork()
{
    pthread_mutex_unlock(&g_lock);
}

// Before any library's constructor, GLib's (which makes the first table)
// included: from the program's pre-initialisation, which the sanitizer's
// instrumentation must stay out of (its checks are not set up yet).
__attribute__((no_sanitize_address)) void install(int, char**, char**)
{
    pthread_atfork(before_fork, after_fork, after_fork);
    __sanitizer_install_malloc_and_free_hooks(note_allocation, note_free);
}

__attribute__((section(".preinit_array"), used)) void (*const g_install)(int, char**, char**) = install;

// Registered after the sanitizer's own exit check, so run before it.
struct at_exit {
    at_exit() { std::atexit(excuse_quark_tables); }
} g_at_exit;

}  // namespace

#endif

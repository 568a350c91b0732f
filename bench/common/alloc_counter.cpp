#include "common/alloc_counter.h"

#include <cerrno>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::uint64_t> g_allocations{0};

void count() { g_allocations.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

std::uint64_t vtbench::allocations() { return g_allocations.load(std::memory_order_relaxed); }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers own malloc: only the C++ allocations are counted there.
namespace {
void* raw_alloc(std::size_t n) { return std::malloc(n); }
void* raw_aligned(std::size_t a, std::size_t n) { return std::aligned_alloc(a, (n + a - 1) / a * a); }
}  // namespace
#else
// Every heap allocation of the process is counted: operator new here, and
// malloc and its kin below, whoever calls them (g_malloc, a C library such as
// libdvbpsi). operator new takes its memory from the C library's own entry
// points, so that it is counted once. The C entry points are weak: a program
// that counts its C heap calls itself keeps its own.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

__attribute__((weak)) void* malloc(std::size_t n)
{
    count();
    return __libc_malloc(n);
}

__attribute__((weak)) void* calloc(std::size_t n, std::size_t size)
{
    count();
    return __libc_calloc(n, size);
}

__attribute__((weak)) void* realloc(void* p, std::size_t n)
{
    count();
    return __libc_realloc(p, n);
}

__attribute__((weak)) void* memalign(std::size_t alignment, std::size_t n)
{
    count();
    return __libc_memalign(alignment, n);
}

__attribute__((weak)) void* aligned_alloc(std::size_t alignment, std::size_t n)
{
    count();
    return __libc_memalign(alignment, n);
}

__attribute__((weak)) int posix_memalign(void** out, std::size_t alignment, std::size_t n)
{
    count();
    void* p = __libc_memalign(alignment, n);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
}

namespace {
void* raw_alloc(std::size_t n) { return __libc_malloc(n); }
void* raw_aligned(std::size_t a, std::size_t n) { return __libc_memalign(a, n); }
}  // namespace
#endif

namespace {
void* counted_alloc(std::size_t n)
{
    count();
    if (void* p = raw_alloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

void* counted_alloc_aligned(std::size_t n, std::align_val_t al)
{
    count();
    if (void* p = raw_aligned(static_cast<std::size_t>(al), n ? n : 1))
        return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void* operator new(std::size_t n, std::align_val_t al) { return counted_alloc_aligned(n, al); }
void* operator new[](std::size_t n, std::align_val_t al) { return counted_alloc_aligned(n, al); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

// The C heap entry points, counted: malloc, calloc, realloc and
// posix_memalign, handed on to glibc's own. They catch av_malloc
// (posix_memalign), g_malloc, libyuv's row buffers and operator new (which
// allocates through malloc and posix_memalign). memalign and aligned_alloc
// are left alone: a symbol defined here that a benchmark with its own malloc
// does not define would pull this file into it.
//
// This file is an archive member of its own that nothing refers to by name:
// the linker takes it in only to resolve malloc, so a benchmark that defines
// malloc itself keeps its own, and the counter then reads operator new alone
// (alloc_counter.cpp). Not with a sanitizer, which brings its own allocator.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VT_BENCH_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VT_BENCH_SANITIZED 1
#endif

#if !defined(VT_BENCH_SANITIZED)

std::atomic<std::uint64_t> vt_bench_heap_calls{0};

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

namespace {
void count()
{
    vt_bench_heap_calls.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

void* malloc(std::size_t n)
{
    count();
    return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size)
{
    count();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n)
{
    count();
    return __libc_realloc(p, n);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t n)
{
    count();
    void* p = __libc_memalign(alignment, n);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
}

#endif

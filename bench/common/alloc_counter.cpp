#include "common/alloc_counter.h"

#include <cstdlib>
#include <new>

// Defined by alloc_heap.cpp when the linker took it in for malloc; a weak
// reference, so that this file never pulls it in by itself.
extern std::atomic<std::uint64_t> vt_bench_heap_calls __attribute__((weak));

namespace {
std::atomic<std::uint64_t> g_news{0};

void* newOrThrow(std::size_t n)
{
    g_news.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

void* newAlignedOrThrow(std::size_t n, std::align_val_t al)
{
    g_news.fetch_add(1, std::memory_order_relaxed);
    void* p = nullptr;
    if (posix_memalign(&p, static_cast<std::size_t>(al), n ? n : 1) == 0)
        return p;
    throw std::bad_alloc();
}
}  // namespace

// Every C heap call when the counting malloc is in (operator new goes
// through malloc, so it is counted there once); operator new alone in a
// program that brings its own malloc.
std::uint64_t vtbench::allocations()
{
    if (&vt_bench_heap_calls != nullptr)
        return vt_bench_heap_calls.load(std::memory_order_relaxed);
    return g_news.load(std::memory_order_relaxed);
}

void* operator new(std::size_t n)
{
    return newOrThrow(n);
}
void* operator new[](std::size_t n)
{
    return newOrThrow(n);
}
void* operator new(std::size_t n, std::align_val_t al)
{
    return newAlignedOrThrow(n, al);
}
void* operator new[](std::size_t n, std::align_val_t al)
{
    return newAlignedOrThrow(n, al);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

#pragma once
// Heap counting for a benchmark that runs the board emulator in its own
// process: every C heap call is counted, and those made while the thread is
// inside the emulator (marked by the program's wrappers around the
// emulator's entry points, with board_scope) are counted apart as the
// emulator's, not the element's. Include it in exactly one file of the
// program: it defines malloc, calloc, realloc and posix_memalign, every C
// heap entry point the shared counter (alloc_heap.cpp) defines, so the
// linker never takes that one in beside these; operator new goes through
// malloc and is counted there.
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace vtbench {

inline std::atomic<std::uint64_t> g_heap_calls{0};
inline std::atomic<std::uint64_t> g_board_heap_calls{0};
inline thread_local bool t_in_board = false;

inline void count_heap_call()
{
    g_heap_calls.fetch_add(1, std::memory_order_relaxed);
    if (t_in_board)
        g_board_heap_calls.fetch_add(1, std::memory_order_relaxed);
}

// Marks the calling thread as inside the emulator while it lives.
class board_scope {
public:
    board_scope() : m_outer(t_in_board) { t_in_board = true; }
    ~board_scope() { t_in_board = m_outer; }
    board_scope(const board_scope&) = delete;
    board_scope& operator=(const board_scope&) = delete;

private:
    bool m_outer;
};

// User and system time of every thread of the process.
inline double process_cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

}  // namespace vtbench

extern "C" void* malloc(std::size_t n)
{
    vtbench::count_heap_call();
    return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t n, std::size_t m)
{
    vtbench::count_heap_call();
    return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, std::size_t n)
{
    vtbench::count_heap_call();
    return __libc_realloc(p, n);
}
extern "C" int posix_memalign(void** out, std::size_t alignment, std::size_t n)
{
    vtbench::count_heap_call();
    void* p = __libc_memalign(alignment, n);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}

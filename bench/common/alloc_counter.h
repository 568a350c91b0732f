#pragma once
// Global heap allocation counter for benchmarks: every malloc, calloc,
// realloc, posix_memalign and operator new in the process bumps it, from
// whichever library it comes (av_malloc and g_malloc included). A program
// that defines malloc itself gets operator new counted alone.
#include <atomic>
#include <cstdint>

namespace vtbench {

std::uint64_t allocations();

// Reports in the benchmark's counters how many allocations happened while it
// ran, divided by the iterations (0 on an allocation-free hot path).
class AllocationScope {
public:
    AllocationScope() : m_start(allocations()) {}
    std::uint64_t count() const { return allocations() - m_start; }

private:
    std::uint64_t m_start;
};

}  // namespace vtbench

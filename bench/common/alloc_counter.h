#pragma once
// Global heap allocation counter for benchmarks: every operator new and
// malloc-backed C++ allocation in the process bumps it.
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

#pragma once
// The one rule for repeated console lines in every element: a line is printed
// for its first three occurrences and then once every hundred, so a device
// that keeps failing does not flood the console while the first failures stay
// visible. Counted atomically: streaming threads and the state-change thread
// may report the same condition.
#include <atomic>
#include <cstdint>

class vt_console_limit {
public:
    // Counts one occurrence; true when this one is to be printed.
    bool pass()
    {
        const std::uint64_t n = m_nCount.fetch_add(1, std::memory_order_relaxed) + 1;
        return n <= 3 || n % 100 == 0;
    }
    // The condition has ended: its next occurrence is a first one again.
    void reset() { m_nCount.store(0, std::memory_order_relaxed); }
    std::uint64_t count() const { return m_nCount.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> m_nCount{0};
};

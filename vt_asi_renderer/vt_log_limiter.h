#pragma once
// Keeps a repeated console line readable: the first three occurrences are
// printed, then one in every hundred.
#include <atomic>
#include <cstdint>

class vt_log_limiter {
public:
    // Counts one occurrence; true when this one is to be printed.
    bool pass()
    {
        const std::uint64_t n = m_nCount.fetch_add(1, std::memory_order_relaxed) + 1;
        return n <= 3 || n % 100 == 0;
    }
    std::uint64_t count() const { return m_nCount.load(std::memory_order_relaxed); }
    void reset() { m_nCount.store(0, std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> m_nCount{0};
};

#pragma once
// A byte count with the bit rate it gives, recomputed when read and at most
// once per interval. The capture thread counts; the host reads.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

class vt_data_counter {
public:
    explicit vt_data_counter(std::chrono::milliseconds distance = std::chrono::milliseconds(1000));

    // One writer (the capture thread).
    void add_data_count(std::size_t n)
    {
        m_nDataCounter.store(m_nDataCounter.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    }
    // Counts back to 0; the time of the last computation stays.
    void clear();
    std::size_t get_data_count() const { return m_nDataCounter.load(std::memory_order_relaxed); }
    // Bit/s over the time since the previous computation, recomputed only
    // when more than the interval has passed; one reader at a time.
    std::size_t get_bit_rate() const { return get_bit_rate(std::chrono::steady_clock::now()); }
    std::size_t get_bit_rate(std::chrono::steady_clock::time_point now) const;

private:
    std::atomic<std::size_t> m_nDataCounter{0};
    mutable std::atomic<std::size_t> m_nBitrate{0};
    mutable std::atomic<std::size_t> m_nBDC{0};
    std::chrono::milliseconds m_distance;
    mutable std::atomic<std::int64_t> m_tLast;  // steady clock, ns since its epoch
};

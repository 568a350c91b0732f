#include "vt_asi_capture/vt_data_counter.h"

namespace {

std::int64_t to_ns(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

vt_data_counter::vt_data_counter(std::chrono::milliseconds distance)
    : m_distance(distance), m_tLast(to_ns(std::chrono::steady_clock::now()))
{
}

void vt_data_counter::clear()
{
    m_nDataCounter.store(0, std::memory_order_relaxed);
    m_nBitrate.store(0, std::memory_order_relaxed);
    m_nBDC.store(0, std::memory_order_relaxed);
}

std::size_t vt_data_counter::get_bit_rate(std::chrono::steady_clock::time_point now) const
{
    const std::int64_t t = to_ns(now);
    const std::int64_t d = t - m_tLast.load(std::memory_order_relaxed);
    if (d > 999999) {
        const std::int64_t ms = d / 1000000;
        if (ms > m_distance.count()) {
            m_tLast.store(t, std::memory_order_relaxed);
            const std::size_t count = m_nDataCounter.load(std::memory_order_relaxed);
            const std::size_t before = m_nBDC.load(std::memory_order_relaxed);
            // A clear between two readings starts the count again from 0.
            const std::size_t delta = count >= before ? count - before : count;
            m_nBDC.store(count, std::memory_order_relaxed);
            m_nBitrate.store(static_cast<std::size_t>(static_cast<unsigned __int128>(delta) * 8000u /
                                                      static_cast<std::uint64_t>(ms)),
                             std::memory_order_relaxed);
        }
    }
    return m_nBitrate.load(std::memory_order_relaxed);
}

#include "vt_kr_capture/vt_capture_time_line.h"

#include <cmath>

namespace {

// A pace outside these is no board clock but a broken reading.
constexpr double kMinRate = 1e-3;
constexpr double kMaxRate = 1e3;

}  // namespace

void vt_capture_time_line::reset()
{
    std::lock_guard<std::mutex> lock(m_cs);
    m_nNext = 0;
    m_nCount = 0;
    m_fRate = 1.0;
}

void vt_capture_time_line::observe(uint64_t stream_ns, int64_t mono_ns)
{
    const int64_t stream = static_cast<int64_t>(stream_ns);
    std::lock_guard<std::mutex> lock(m_cs);
    if (m_nCount > 0) {
        const reading& last = m_readings[(m_nNext + kWindow - 1) % kWindow];
        const double predicted = static_cast<double>(m_nMono0) + m_fRate * static_cast<double>(stream - m_nStream0);
        // One reading tells no pace yet: the second may be anywhere ahead.
        const bool off = m_nCount >= 2 && std::fabs(static_cast<double>(mono_ns) - predicted) > kJumpNs;
        if (stream <= last.stream || off) {
            m_nNext = 0;
            m_nCount = 0;
            m_fRate = 1.0;
        }
    }
    m_readings[m_nNext] = {stream, mono_ns};
    m_nNext = (m_nNext + 1) % kWindow;
    if (m_nCount < kWindow)
        ++m_nCount;
    refit();
}

void vt_capture_time_line::refit()
{
    // Least squares, in offsets from the newest reading so that the sums
    // stay small enough for doubles to hold to the nanosecond.
    const reading& ref = m_readings[(m_nNext + kWindow - 1) % kWindow];
    double sx = 0, sy = 0;
    for (size_t i = 0; i < m_nCount; ++i) {
        sx += static_cast<double>(m_readings[i].stream - ref.stream);
        sy += static_cast<double>(m_readings[i].mono - ref.mono);
    }
    const double n = static_cast<double>(m_nCount);
    const double mx = sx / n, my = sy / n;
    double sxx = 0, sxy = 0;
    for (size_t i = 0; i < m_nCount; ++i) {
        const double dx = static_cast<double>(m_readings[i].stream - ref.stream) - mx;
        const double dy = static_cast<double>(m_readings[i].mono - ref.mono) - my;
        sxx += dx * dx;
        sxy += dx * dy;
    }
    double rate = sxx > 0 ? sxy / sxx : 1.0;
    if (!(rate >= kMinRate && rate <= kMaxRate))
        rate = 1.0;
    m_fRate = rate;
    // The line through the readings' centre, anchored at the newest one.
    m_nStream0 = ref.stream;
    m_nMono0 = ref.mono + static_cast<int64_t>(std::llround(my - rate * mx));
}

bool vt_capture_time_line::to_monotonic(uint64_t stream_ns, int64_t& mono_ns) const
{
    std::lock_guard<std::mutex> lock(m_cs);
    if (m_nCount == 0)
        return false;
    const double d = static_cast<double>(static_cast<int64_t>(stream_ns) - m_nStream0);
    mono_ns = m_nMono0 + static_cast<int64_t>(std::llround(m_fRate * d));
    return true;
}

double vt_capture_time_line::rate() const
{
    std::lock_guard<std::mutex> lock(m_cs);
    return m_fRate;
}

size_t vt_capture_time_line::readings() const
{
    std::lock_guard<std::mutex> lock(m_cs);
    return m_nCount;
}

#include "vt_asi_capture/vt_block_clock.h"

#include <time.h>

namespace {

constexpr std::int64_t kBlockNs = 20000000;

std::int64_t mono_now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

std::int64_t vt_block_clock::running_time(std::int64_t mono_ns, std::int64_t mono_now, GstClockTime clock_now,
                                          GstClockTime base_time)
{
    // How long ago the block ended, taken back from the clock's present.
    return static_cast<std::int64_t>(clock_now) - static_cast<std::int64_t>(base_time) - (mono_now - mono_ns);
}

bool vt_block_clock::span(GstElement* element, std::uint64_t seq, std::int64_t end_mono_ns, std::uint64_t& start,
                          std::uint64_t& stop)
{
    if (end_mono_ns < 0 || !element)
        return false;
    GstClock* clock = gst_element_get_clock(element);
    if (!clock)
        return false;
    const GstClockTime base = gst_element_get_base_time(element);
    const GstClockTime now = gst_clock_get_time(clock);
    const std::int64_t mono = mono_now_ns();
    gst_object_unref(clock);
    if (!GST_CLOCK_TIME_IS_VALID(base) || !GST_CLOCK_TIME_IS_VALID(now))
        return false;
    std::int64_t end = running_time(end_mono_ns, mono, now, base);
    if (end < 0)
        end = 0;
    // The block follows the last one without a gap: it starts where that
    // one stopped, so that the packets of the two are spread without a seam.
    std::uint64_t from = end > kBlockNs ? static_cast<std::uint64_t>(end - kBlockNs) : 0;
    if (m_bHaveLast && seq == m_nLastSeq + 1 && m_nLastStop <= static_cast<std::uint64_t>(end))
        from = m_nLastStop;
    start = from;
    stop = static_cast<std::uint64_t>(end);
    m_bHaveLast = true;
    m_nLastSeq = seq;
    m_nLastStop = stop;
    return true;
}

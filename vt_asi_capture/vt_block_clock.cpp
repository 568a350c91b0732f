#include "vt_asi_capture/vt_block_clock.h"

#include "vt_shared/vt_clock_offset.h"

namespace {

constexpr std::int64_t kBlockNs = 20000000;

}  // namespace

bool vt_block_clock::span(GstElement* element, std::uint64_t seq, std::int64_t end_mono_ns, std::uint64_t& start,
                          std::uint64_t& stop)
{
    if (end_mono_ns < 0 || !element)
        return false;
    GstClock* clock = gst_element_get_clock(element);
    if (!clock)
        return false;
    const GstClockTime base = gst_element_get_base_time(element);
    // Exact for the system clock; any other is read so that a reading the
    // thread was interrupted in does not move the block by as much.
    m_offset.set_clock(clock);
    gst_object_unref(clock);
    std::int64_t offset = 0;
    if (!m_offset.update(offset) || !GST_CLOCK_TIME_IS_VALID(base))
        return false;
    std::int64_t end = end_mono_ns + offset - static_cast<std::int64_t>(base);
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

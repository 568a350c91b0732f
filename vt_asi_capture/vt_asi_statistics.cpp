#include "vt_asi_capture/vt_asi_statistics.h"

#include <string>

#include "vtcore/vtglobal.h"

vt_base_statistics::items vt_asi_statistics::get_items() const
{
    constexpr auto relaxed = std::memory_order_relaxed;
    const vt_video_statistics& s = m_asi;
    items out;
    out.reserve(15);
    out.emplace_back("System time",
                     VTSDK::toString("hhh:mm:ss.ccc", static_cast<std::int64_t>(m_nSystemTime.load(relaxed))));
    out.emplace_back("Signal state", s.get_state_string());
    out.emplace_back("No data/link/lock/range/unknown", s.get_state_counter());
    out.emplace_back("Bit rate [bit/sec]", std::to_string(s.get_bit_rate()));
    out.emplace_back("Data counter", std::to_string(s.get_data_counter()));
    out.emplace_back("Raw bit rate [bit/sec]", std::to_string(s.get_raw_bit_rate()));
    out.emplace_back("Raw data counter", std::to_string(s.get_raw_data_count()));
    out.emplace_back("Bad bytes", std::to_string(s.get_bad_bytes()));
    out.emplace_back("Asi capture frames", std::to_string(s.nPushIndexFrame.load(relaxed)));
    out.emplace_back("Asi dropped frames", std::to_string(s.nDroppedFrame.load(relaxed)));
    out.emplace_back("Asi fake frames", std::to_string(s.nFakeFrames.load(relaxed)));
    out.emplace_back("Asi map delay [ms]", s.m_map_delay.to_string());
    out.emplace_back("Asi push delay [ms]", s.m_push_delay.to_string());
    out.emplace_back("Asi delay between frames [ms]", s.m_delay_between_frame.to_string());
    out.emplace_back("Asi last error", s.get_errors());
    return out;
}

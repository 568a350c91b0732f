#include "vt_asi_renderer/vt_asi_renderer_statistics.h"

#include "vtcore/vtglobal.h"

namespace {

// 100 ns units as the duration text the host shows.
std::string duration_text(std::uint64_t units)
{
    return VTSDK::toString("hhh:mm:ss.ccc", static_cast<std::int64_t>(units * 100));
}

}  // namespace

void vt_asi_renderer_statistics::set_last_error(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_cs);
    m_strLastError = text;
}

std::string vt_asi_renderer_statistics::get_last_error() const
{
    std::lock_guard<std::mutex> lock(m_cs);
    return m_strLastError;
}

void vt_asi_renderer_statistics::reset()
{
    nDeviceTime = 0;
    nStreamTime = 0;
    nFullnessFifo = 0;
    nReset = 0;
    nSkipHWFrames = 0;
    nSkipTSPackets = 0;
    std::lock_guard<std::mutex> lock(m_cs);
    m_strLastError.clear();
}

vt_base_statistics::items vt_asi_renderer_statistics::get_items() const
{
    items out;
    out.reserve(7);
    out.emplace_back("Device time", duration_text(nDeviceTime.load()));
    out.emplace_back("Stream time", duration_text(nStreamTime.load()));
    out.emplace_back("Fullness fifo", duration_text(nFullnessFifo.load()));
    out.emplace_back("Skip HW frames", std::to_string(nSkipHWFrames.load()));
    out.emplace_back("Skip TS packets", std::to_string(nSkipTSPackets.load()));
    out.emplace_back("Reset", std::to_string(nReset.load()));
    out.emplace_back("Last error", get_last_error());
    return out;
}

#include "vt_asi_capture/vt_video_statistics.h"

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

void bump(std::atomic<std::uint64_t>& a, std::uint64_t n = 1)
{
    a.store(a.load(relaxed) + n, relaxed);
}

}  // namespace

void vt_video_statistics::set_seq_index(std::uint64_t seq)
{
    const std::uint64_t last = nSeqFromDevice.load(relaxed);
    if (last != 0) {
        const std::int64_t gap = static_cast<std::int64_t>(seq - last - 1);
        // The magnitude in unsigned arithmetic, so the most negative has one.
        bump(nDroppedFrame,
             gap < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(gap) : static_cast<std::uint64_t>(gap));
    }
    nSeqFromDevice.store(seq, relaxed);
}

void vt_video_statistics::set_signal_state(vt_signal_state state)
{
    if (state != signal_state.load(relaxed) && state <= vt_unknown) {
        switch (state) {
        case vt_no_data:
            bump(nSignalNoData);
            break;
        case vt_no_link:
            bump(nSignalNoLink);
            break;
        case vt_no_lock:
            bump(nSignalNoLock);
            break;
        case vt_range:
            bump(nSignalRange);
            break;
        case vt_unknown:
            bump(nSignalUnknown);
            break;
        default:
            break;
        }
    }
    signal_state.store(state, relaxed);
}

void vt_video_statistics::set_error(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_cs);
    strLastError = text;
}

std::string vt_video_statistics::get_errors() const
{
    std::lock_guard<std::mutex> lock(m_cs);
    return strLastError;
}

std::string vt_video_statistics::get_state_string() const
{
    switch (signal_state.load(relaxed)) {
    case vt_ok:
        return "Ok";
    case vt_no_data:
        return "No data";
    case vt_no_link:
        return "No link";
    case vt_no_lock:
        return "No lock";
    case vt_range:
        return "No range";
    case vt_unknown:
        return "Unknown";
    }
    return std::string();
}

std::string vt_video_statistics::get_state_counter() const
{
    return std::to_string(nSignalNoData.load(relaxed)) + "/" + std::to_string(nSignalNoLink.load(relaxed)) + "/" +
           std::to_string(nSignalNoLock.load(relaxed)) + "/" + std::to_string(nSignalRange.load(relaxed)) + "/" +
           std::to_string(nSignalUnknown.load(relaxed));
}

void vt_video_statistics::reset()
{
    nPushIndexFrame.store(0, relaxed);
    nSeqFromDevice.store(0, relaxed);
    nDroppedFrame.store(0, relaxed);
    nFakeFrames.store(0, relaxed);
    nLastFrameTime.store(0, relaxed);
    m_push_delay.reset();
    m_delay_between_frame.reset();
    m_map_delay.reset();
    nDataCount.clear();
    nRawDataCount.clear();
    nBadBytesCount.store(0, relaxed);
    signal_state.store(vt_ok, relaxed);
    nSignalNoData.store(0, relaxed);
    nSignalNoLink.store(0, relaxed);
    nSignalNoLock.store(0, relaxed);
    nSignalRange.store(0, relaxed);
    nSignalUnknown.store(0, relaxed);
}

#include "vt_kr_capture/vt_capture_statistics.h"

#include <cstdio>
#include <ctime>

#include "vtcore/vtglobal.h"

namespace {

const char* const kTimePattern = "hhh:mm:ss.ccc";

std::string time_text(uint64_t ns)
{
    return VTSDK::toString(kTimePattern, static_cast<int64_t>(ns));
}

}  // namespace

std::string vt_signal_state_text(int state)
{
    switch (state) {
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

std::string vt_mjd_user_bits_date(const uint8_t userbits[4])
{
    // Six BCD digits, most significant in the high nibble of byte 2.
    int64_t mjd = 0;
    for (int i = 2; i >= 0; --i)
        mjd = mjd * 100 + (userbits[i] >> 4) * 10 + (userbits[i] & 0x0F);
    const std::time_t t = static_cast<std::time_t>((mjd - 40587) * 86400);
    std::tm tm{};
    if (!gmtime_r(&t, &tm))
        return std::string();
    char text[32];
    std::snprintf(text, sizeof text, "%04d.%02d.%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return text;
}

void vt_last_error_record::set_last_error(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_cs);
    strLastError = text;
}

std::string vt_last_error_record::last_error() const
{
    std::lock_guard<std::mutex> lock(m_cs);
    return strLastError;
}

std::string vt_video_statistics::get_state_counter() const
{
    return std::to_string(nSignalNoData.load()) + "/" + std::to_string(nSignalNoLink.load()) + "/" +
           std::to_string(nSignalNoLock.load()) + "/" + std::to_string(nSignalRange.load()) + "/" +
           std::to_string(nSignalUnknown.load());
}

void vt_audio_statistics::reset()
{
    nSamplsFromStrat = 0;
    nDroppedSampls = 0;
    nFakeSamples = 0;
    nLastSampleTime = 0;
    m_map_delay.reset();
    m_push_delay.reset();
    m_delay_between_frame.reset();
    std::lock_guard<std::mutex> lock(m_cs);
    strLastError.clear();
}

void vt_vbi_statistics::set_timecode(const v4l2_timecode* tc)
{
    std::lock_guard<std::mutex> lock(m_cs);
    bValidTimeCode = tc != nullptr;
    if (tc)
        sTimecode = *tc;
}

void vt_capture_statistics::reset()
{
    m_video.nPushIndexFrame = 0;
    m_video.nSeqFromDevice = 0;
    m_video.nDroppedFrame = 0;
    m_video.nErrorBuffer = 0;
    m_video.nFakeFrames = 0;
    m_video.nLastFrameTime = 0;
    m_video.nBusyMS = -1;
    m_video.nMaxBusyMS = 0;
    m_video.m_push_delay.reset();
    m_video.m_delay_between_frame.reset();
    m_video.m_map_delay.reset();
    m_video.signal_state = vt_ok;
    m_video.nSignalNoData = 0;
    m_video.nSignalNoLink = 0;
    m_video.nSignalNoLock = 0;
    m_video.nSignalRange = 0;
    m_video.nSignalUnknown = 0;
    m_audio.reset();
    m_teletext.nPushIndexFrame = 0;
    m_teletext.nLastFrameTime = 0;
    m_scte104.nPushIndexFrame = 0;
    m_scte104.nLastFrameTime = 0;
}

vt_base_statistics::items vt_capture_statistics::get_items() const
{
    items out;
    out.reserve(33);
    out.emplace_back("System time", time_text(m_nSystemTime));
    out.emplace_back("Thread index", std::to_string(m_nIndex.load()));
    out.emplace_back("Signal state", vt_signal_state_text(m_video.signal_state.load()));
    out.emplace_back("No data/link/lock/range/unknown", m_video.get_state_counter());
    out.emplace_back("Video capture frames", std::to_string(m_video.nPushIndexFrame.load()));
    out.emplace_back("Video sequence", std::to_string(m_video.nSeqFromDevice.load()));
    out.emplace_back("Video dropped frames", std::to_string(m_video.nDroppedFrame.load()));
    out.emplace_back("Error buffers", std::to_string(m_video.nErrorBuffer.load()));
    out.emplace_back("Video fake frames", std::to_string(m_video.nFakeFrames.load()));
    const int busy = m_video.nBusyMS;
    if (busy >= 0)
        out.emplace_back("Busy video [ms]", std::to_string(busy) + " / " + std::to_string(m_video.nMaxBusyMS.load()));
    out.emplace_back("Video map delay [ms]", m_video.m_map_delay.to_string());
    out.emplace_back("Video push delay [ms]", m_video.m_push_delay.to_string());
    out.emplace_back("Video delay between frames [ms]", m_video.m_delay_between_frame.to_string());
    out.emplace_back("Video last frame time", time_text(m_video.nLastFrameTime));
    out.emplace_back("Video last error", m_video.last_error());
    out.emplace_back("Audio capture samples", std::to_string(m_audio.nSamplsFromStrat.load()));
    out.emplace_back("Audio fake frames", std::to_string(m_audio.nFakeSamples.load()));
    out.emplace_back("Audio last sample time", time_text(m_audio.nLastSampleTime));
    out.emplace_back("Audio map delay [ms]", m_audio.m_map_delay.to_string());
    out.emplace_back("Audio push delay [ms]", m_audio.m_push_delay.to_string());
    out.emplace_back("Audio delay between frames [ms]", m_audio.m_delay_between_frame.to_string());
    out.emplace_back("Audio last error", m_audio.last_error());
    out.emplace_back("Teletext capture frames", std::to_string(m_teletext.nPushIndexFrame.load()));
    out.emplace_back("Teletext last data time", time_text(m_teletext.nLastFrameTime));
    out.emplace_back("Teletext last error", m_teletext.last_error());
    out.emplace_back("SCTE-104 capture frames", std::to_string(m_scte104.nPushIndexFrame.load()));
    out.emplace_back("SCTE-104 last data time", time_text(m_scte104.nLastFrameTime));
    out.emplace_back("SCTE-104 last error", m_scte104.last_error());
    out.emplace_back("VBI capture frames", std::to_string(m_vbi.nPushIndexFrame.load()));
    out.emplace_back("VBI last data time", time_text(m_vbi.nLastFrameTime));
    out.emplace_back("VBI last error", m_vbi.last_error());

    std::string tc_text = "---";
    std::string user_text = "---";
    {
        std::lock_guard<std::mutex> lock(m_vbi.m_cs);
        if (m_vbi.bValidTimeCode) {
            const v4l2_timecode& tc = m_vbi.sTimecode;
            char text[32];
            std::snprintf(text, sizeof text, "%02d:%02d:%02d.%02d", tc.hours, tc.minutes, tc.seconds, tc.frames);
            tc_text = text;
            if (tc.userbits[3] == 0x80) {
                user_text = vt_mjd_user_bits_date(tc.userbits);
            } else {
                std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X", tc.userbits[3], tc.userbits[2], tc.userbits[1],
                              tc.userbits[0]);
                user_text = text;
            }
        }
    }
    out.emplace_back("VBI TimeCode", tc_text);
    out.emplace_back("VBI user bits", user_text);
    return out;
}

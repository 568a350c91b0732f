#include "vt_kr_renderer/vt_renderer_statistics.h"

#include "vtcore/vtglobal.h"

namespace {

constexpr const char* kTimePattern = "hhh:mm:ss.ccc";

std::string time_text(std::uint64_t ns)
{
    return VTSDK::toString(kTimePattern, static_cast<std::int64_t>(ns));
}
std::string time_text(std::int64_t ns)
{
    return VTSDK::toString(kTimePattern, ns);
}
std::string count_text(std::uint64_t n)
{
    return std::to_string(n);
}

void reset_template(vt_template_statistics& s)
{
    s.nSampleArrivalTime = 0;
    s.nSampleRenderTime = 0;
    s.nFifoFullness = 0;
    s.nSkippedSample = 0;
    s.strLastError.clear();
    s.strTimecode.clear();
}

}  // namespace

std::string vt_genlock_info::genlock_source_to_string(std::int32_t nGenlockState)
{
    switch (nGenlockState) {
    case 0:
        return "Master";
    case 1:
        return "Analog";
    case 2:
        return "Input 1";
    case 3:
        return "Input 2";
    default:
        return "Input " + std::to_string(nGenlockState);
    }
}

std::string vt_genlock_info::genlock_state_to_string(std::int32_t nGenlockState)
{
    switch (nGenlockState) {
    case 0:
        return "No genlock (master)";
    case 1:
        return "Genlock enabled, but no signal present";
    case 2:
        return "Frequency locking";
    case 3:
        return "Locked";
    case 4:
        return "Output is genlocked, but input is wrong";
    default:
        return "Unknown";
    }
}

vt_base_statistics::items vt_renderer_statistics::get_items() const
{
    std::lock_guard<std::mutex> lock(m_cs);
    items out;
    out.reserve(26 + 4 * m_audio.size());
    out.emplace_back("System time", time_text(m_nSystemTime.get()));
    out.emplace_back("Device time", time_text(m_nDeviceTime.get()));
    out.emplace_back("Device dropped frame", count_text(m_nDeviceDroppedFrame.get()));
    out.emplace_back("Genlock state", vt_genlock_info::genlock_state_to_string(m_nGenlockState.get()));
    out.emplace_back("Genlock source", vt_genlock_info::genlock_source_to_string(m_nGenlockSource.get()));
    out.emplace_back("Number of fifo restarts", count_text(m_nFifoResetCount.get()));
    out.emplace_back("Video frame arrival time", time_text(m_video.nFrameArrivalTime.get()));
    out.emplace_back("Video frame render time", time_text(m_video.nFrameRendererTime.get()));
    out.emplace_back("Video repeated frames", count_text(m_video.nRepeatedFrame.get()));
    out.emplace_back("Video skipped frame", count_text(m_video.nSkipFrame.get()));
    out.emplace_back("Video fifo fullness", time_text(m_video.nFifoFullness.get()));
    out.emplace_back("Video last error", m_video.strLastError);
    for (std::size_t i = 0; i < m_audio.size(); ++i) {
        const vt_audio_statistics& a = *m_audio[i];
        const std::string name = "Audio #" + std::to_string(i + 1);
        out.emplace_back(name + " sample arrival time", time_text(a.nSampleArrivalTime.get()));
        out.emplace_back(name + " sample render time", time_text(a.nSampleRenderTime.get()));
        out.emplace_back(name + " fifo fullness", time_text(a.nFifoFullness.get()));
        out.emplace_back(name + " last error", a.strLastError);
    }
    out.emplace_back("Teletext frame arrival time", time_text(m_teletext.nSampleArrivalTime.get()));
    out.emplace_back("Teletext frame render time", time_text(m_teletext.nSampleRenderTime.get()));
    out.emplace_back("Teletext fifo fullness", time_text(m_teletext.nFifoFullness.get()));
    out.emplace_back("Teletext skipped frame", count_text(m_teletext.nSkippedSample.get()));
    out.emplace_back("Teletext last error", m_teletext.strLastError);
    out.emplace_back("SCTE-35 sample arriavl time", time_text(m_scte35.nSampleArrivalTime.get()));
    out.emplace_back("SCTE-104 sample render time", time_text(m_scte35.nSampleRenderTime.get()));
    out.emplace_back("SCTE-35 last error", m_scte35.strLastError);
    out.emplace_back("Timecode", m_vbi.strTimecode);
    out.emplace_back("VBI frame arrival time", time_text(m_vbi.nSampleArrivalTime.get()));
    out.emplace_back("VBI frame render time", time_text(m_vbi.nSampleRenderTime.get()));
    out.emplace_back("VBI fifo fullness", time_text(m_vbi.nFifoFullness.get()));
    out.emplace_back("VBI skipped frame", count_text(m_vbi.nSkippedSample.get()));
    out.emplace_back("VBI last error", m_vbi.strLastError);
    return out;
}

void vt_renderer_statistics::reset()
{
    std::lock_guard<std::mutex> lock(m_cs);
    m_nSystemTime = 0;
    m_nDeviceTime = 0;
    m_nDeviceDroppedFrame = 0;
    nSeqFromDevice = 0;
    m_nFifoResetCount = 0;
    m_nSoundSyncCorrections = 0;
    m_video.nFrameArrivalTime = 0;
    m_video.nFrameRendererTime = 0;
    m_video.nRepeatedFrame = 0;
    m_video.nSkipFrame = 0;
    m_video.nFifoFullness = 0;
    m_video.strLastError.clear();
    for (const auto& a : m_audio) {
        a->nSampleArrivalTime = 0;
        a->nSampleRenderTime = 0;
        a->nFifoFullness = 0;
        a->strLastError.clear();
    }
    reset_template(m_teletext);
    reset_template(m_scte35);
    reset_template(m_vbi);
}

std::shared_ptr<vt_audio_statistics> vt_renderer_statistics::create_audio_statistics()
{
    auto record = std::make_shared<vt_audio_statistics>();
    std::lock_guard<std::mutex> lock(m_cs);
    m_audio.push_back(record);
    return record;
}

void vt_renderer_statistics::clear_audio_statistics()
{
    std::lock_guard<std::mutex> lock(m_cs);
    m_audio.clear();
}

std::size_t vt_renderer_statistics::audio_count() const
{
    std::lock_guard<std::mutex> lock(m_cs);
    return m_audio.size();
}

void vt_renderer_statistics::set_text(std::string& field, const char* text)
{
    std::lock_guard<std::mutex> lock(m_cs);
    field.assign(text);
}

void vt_renderer_statistics::set_text(std::string& field, const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_cs);
    field.assign(text);
}

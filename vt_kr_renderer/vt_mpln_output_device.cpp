#include "vt_kr_renderer/vt_mpln_output_device.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

vt_mpln_output_device::vt_mpln_output_device(vt_renderer_statistics& statistics)
    : vt_v4l2_base_output_device(statistics)
{
}

vt_mpln_output_device::~vt_mpln_output_device() { close_device(); }

int vt_mpln_output_device::audio_channels_for_lines(std::uint32_t lines)
{
    if (lines <= 2)
        return 4;
    if (lines <= 4)
        return 8;
    return 16;
}

bool vt_mpln_output_device::init_device(int& fd, const std::string& name, vt_v4l2_enum_sdi_mode mode,
                                        v4l2_corvane_timecode_type timecodeType, bool watchdog,
                                        std::uint32_t nHWBuffers, bool bFullColorRange, std::uint32_t nAudioLines)
{
    if (!init(fd, name, watchdog, mode, timecodeType))
        return false;
    m_nSdiAudioChCnt = audio_channels_for_lines(nAudioLines);
    m_nHWBuffers = nHWBuffers < 3 ? 3 : nHWBuffers;
    m_bFullColorRange = bFullColorRange;
    v4l2_control groups{};
    groups.id = V4L2_CID_CORVANE_AUDIO_GROUPS;
    groups.value = m_nSdiAudioChCnt / 4;
    bool ok = true;
    if (xioctl(m_hDevice, VIDIOC_S_CTRL, &groups) == -1) {
        const int err = errno;
        std::printf("vkkrrenderer: [mmap] Can't set %d audio groups, device = %s, err=%d/'%s'\n", groups.value,
                    name.c_str(), err, std::strerror(err));
        ok = false;
    }
    if (ok)
        ok = set_v4l2_video_format(V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE) && map_buffers();
    if (!ok) {
        close_device();
        return false;
    }
    return true;
}

bool vt_mpln_output_device::map_buffers()
{
    // Buffer mapping of the multi-planar node: not built yet.
    return false;
}

void vt_mpln_output_device::close_device()
{
    m_nFieldBufIndex[0] = m_nFieldBufIndex[1] = -1;
    m_nNextFrame = 0;
    releaseHandle();
}

VTSDK::VTSoundFormat vt_mpln_output_device::get_audio_format() const
{
    return VTSDK::VTSoundFormat(0, 48000, 32, 2);
}

bool vt_mpln_output_device::can_render(std::uint32_t&) { return false; }
bool vt_mpln_output_device::init_vbi(vt_vbi_data&) { return false; }
bool vt_mpln_output_device::finish_vbi(vt_vbi_data&) { return false; }
bool vt_mpln_output_device::push_vbi(const std::uint8_t*, std::size_t) { return false; }
void vt_mpln_output_device::set_timecode(const vt_timecode&) {}
bool vt_mpln_output_device::push_audio(const VTSDK::VTSound&) { return false; }
bool vt_mpln_output_device::push_image(const VTSDK::VTImage&) { return false; }
bool vt_mpln_output_device::send_data() { return false; }
bool vt_mpln_output_device::getHWtime(std::uint32_t&, std::chrono::steady_clock::time_point&) { return false; }

bool vt_mpln_output_device::start_renderer() { return false; }

void vt_mpln_output_device::stop_renderer()
{
    m_nFieldBufIndex[0] = m_nFieldBufIndex[1] = -1;
    m_nNextFrame = 0;
}

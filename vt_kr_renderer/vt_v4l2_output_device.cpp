#include "vt_kr_renderer/vt_v4l2_output_device.h"

#include <fcntl.h>
#include <unistd.h>


vt_v4l2_output_device::vt_v4l2_output_device(vt_renderer_statistics& statistics)
    : vt_v4l2_base_output_device(statistics)
{
}

vt_v4l2_output_device::~vt_v4l2_output_device() { close_device(); }

std::string vt_v4l2_output_device::vbi_path(const std::string& video_path)
{
    // Every match of "video", left to right, as a regular expression
    // replacement of that literal would do.
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = video_path.find("video", from)) != std::string::npos; from = at + 5)
        out.append(video_path, from, at - from).append("vbi");
    return out.append(video_path, from, std::string::npos);
}

bool vt_v4l2_output_device::init_device(int& fd, const std::string& name, vt_v4l2_enum_sdi_mode mode,
                                        v4l2_corvane_timecode_type timecodeType, bool watchdog,
                                        std::uint32_t nBuffers)
{
    const std::string vbiName = vbi_path(name);
    int hVbi = ::open(vbiName.c_str(), O_RDWR);
    if (!init(fd, name, watchdog, mode, timecodeType)) {
        if (hVbi > 0)
            ::close(hVbi);
        return false;
    }
    m_nBuffers = nBuffers;
    m_hVbi = hVbi < 0 ? -1 : hVbi;
    m_strVbiName = vbiName;
    if (!set_v4l2_video_format(V4L2_BUF_TYPE_VIDEO_OUTPUT) || !map_buffers()) {
        close_device();
        return false;
    }
    return true;
}

bool vt_v4l2_output_device::map_buffers()
{
    // Buffer mapping of the single-planar nodes: not built yet.
    return false;
}

void vt_v4l2_output_device::deinit_device()
{
    stop_renderer();
}

void vt_v4l2_output_device::close_device()
{
    deinit_device();
    if (m_hVbi > 0)
        ::close(m_hVbi);
    m_hVbi = -1;
    releaseHandle();
}

bool vt_v4l2_output_device::map_image(std::uint32_t&, VTSDK::VTImage&) { return false; }
bool vt_v4l2_output_device::unmap_image() { return false; }
bool vt_v4l2_output_device::map_vbi(vt_vbi_data&) { return false; }
bool vt_v4l2_output_device::unmap_vbi() { return false; }
void vt_v4l2_output_device::set_timecode(const vt_timecode&) {}

bool vt_v4l2_output_device::start_renderer() { return false; }

void vt_v4l2_output_device::stop_renderer()
{
    m_curr_buff_index = 0;
}

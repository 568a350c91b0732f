#include "vt_kr_capture/vt_v4l2_input_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr uint32_t kVideoCapture = V4L2_BUF_TYPE_VIDEO_CAPTURE;  // 1
constexpr uint32_t kVbiCapture = V4L2_BUF_TYPE_VBI_CAPTURE;      // 4

}  // namespace

vt_v4l2_input_device::vt_v4l2_input_device(vt_alarms_manager& alarms) : vt_v4l2_base_input_device(alarms) {}

vt_v4l2_input_device::~vt_v4l2_input_device() { close_device(); }

std::string vt_v4l2_input_device::vbi_path(const std::string& strVideoName)
{
    // Every occurrence of the word, left to right, as a global replacement
    // of the literal pattern does.
    static const std::string from = "video", to = "vbi";
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit; (hit = strVideoName.find(from, at)) != std::string::npos; at = hit + from.size())
        out.append(strVideoName, at, hit - at).append(to);
    out.append(strVideoName, at, std::string::npos);
    return out;
}

bool vt_v4l2_input_device::init_device(int& hVideoDevice, const std::string& strVideoName,
                                       vt_v4l2_enum_video_format format, v4l2_corvane_timecode_type eTimeCodeType,
                                       bool bGenerateFake, eBadFrameUsage nBadFrameUsage)
{
    close_device();
    const std::string vbi = vbi_path(strVideoName);
    const int hVbi = open(vbi.c_str(), O_RDWR | O_NONBLOCK);
    if (hVbi < 0)
        std::printf("vtkrcapture: Can't open vbi device: %s\n", vbi.c_str());
    else
        std::printf("vtkrcapture: Open vbi device: %s\n", vbi.c_str());
    if (!init(hVideoDevice, strVideoName, format, eTimeCodeType, bGenerateFake, nBadFrameUsage)) {
        if (hVbi >= 0)
            close(hVbi);
        return false;
    }
    m_hVbi = hVbi;
    if (!init_device()) {
        close_device();
        return false;
    }
    return true;
}

bool vt_v4l2_input_device::init_device() { return set_video_format() && mmap_buffers(); }

bool vt_v4l2_input_device::set_video_format()
{
    if (!set_v4l2_video_format(kVideoCapture))
        return false;
    v4l2_format fmt{};
    fmt.type = kVideoCapture;
    if (xioctl(m_hDevice, VIDIOC_G_FMT, &fmt) < 0) {
        std::printf("vtkrcapture: Can't get VIDIOC_G_FMT\n");
        return false;
    }
    fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_UYVY;
    if (xioctl(m_hDevice, VIDIOC_S_FMT, &fmt) < 0) {
        std::printf("vtkrcapture: Can't get VIDIOC_S_FMT\n");
        return false;
    }
    return true;
}

bool vt_v4l2_input_device::mmap_buffers()
{
    if (!is_open())
        return false;
    if (m_hVbi >= 0) {
        v4l2_format fmt{};
        fmt.type = kVbiCapture;
        if (xioctl(m_hVbi, VIDIOC_G_FMT, &fmt) < 0) {
            std::printf("vtkrcapture: Can't get vbi VIDIOC_G_FMT\n");
            return false;
        }
        m_fmtVbi = fmt.fmt.vbi;
    }
    m_vVideoBuf.reserve(m_nBuffers);
    m_vVbiBuf.reserve(m_nBuffers);
    if (!::mmap_buffers(m_hDevice, kVideoCapture, m_nBuffers, m_vVideoBuf, xioctl)) {
        std::printf("vtkrcapture: Can't map video buffers\n");
        return false;
    }
    if (m_hVbi >= 0 && !::mmap_buffers(m_hVbi, kVbiCapture, m_nBuffers, m_vVbiBuf, xioctl)) {
        std::printf("vtkrcapture: Can't map vbi buffers\n");
        return false;
    }
    return true;
}

void vt_v4l2_input_device::unmmap_buffers()
{
    unmap_v4l2_buffers(m_vVideoBuf);
    unmap_v4l2_buffers(m_vVbiBuf);
}

void vt_v4l2_input_device::add_buffers_to_queue()
{
    auto queue_all_but_last = [](int fd, std::vector<vt_v4l2_buffers>& bufs, v4l2_buffer& held) {
        if (fd < 0 || bufs.empty())
            return;
        for (size_t i = 0; i + 1 < bufs.size(); ++i) {
            v4l2_buffer b = bufs[i].buff;
            if (xioctl(fd, VIDIOC_QBUF, &b) < 0)
                break;
        }
        held = bufs.back().buff;
    };
    queue_all_but_last(m_hDevice, m_vVideoBuf, m_cur_buff);
    queue_all_but_last(m_hVbi, m_vVbiBuf, m_cur_vbi_buff);
}

bool vt_v4l2_input_device::start_capture()
{
    const auto t0 = clock_type::now();
    if (is_open()) {
        if (m_hVbi >= 0) {
            int type = kVbiCapture;
            if (xioctl(m_hVbi, VIDIOC_STREAMON, &type) < 0) {
                std::printf("vtkrcapture: Can't start vbi device\n");
                return false;
            }
        }
        int type = kVideoCapture;
        if (xioctl(m_hDevice, VIDIOC_STREAMON, &type) < 0) {
            std::printf("vtkrcapture: Can't start video device\n");
            return false;
        }
    }
    m_nCurFakeFrame = 1;
    m_tLastHWFrame = clock_type::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t0).count();
    std::printf("vt_kr_capture: v4l2 start: %zu [ms]\n", static_cast<size_t>(ms));
    return true;
}

void vt_v4l2_input_device::stop_capture()
{
    if (!is_open())
        return;
    int type = kVideoCapture;
    if (xioctl(m_hDevice, VIDIOC_STREAMOFF, &type) < 0)
        return;
    if (m_hVbi >= 0) {
        type = kVbiCapture;
        xioctl(m_hVbi, VIDIOC_STREAMOFF, &type);
    }
}

void vt_v4l2_input_device::deinit_device()
{
    stop_capture();
    unmmap_buffers();
}

void vt_v4l2_input_device::close_device()
{
    deinit_device();
    if (m_hVbi >= 0) {
        close(m_hVbi);
        m_hVbi = -1;
    }
    uninit();
}

// Dequeuing and frame making come with the capture thread bodies; until then
// no frame is ever made.
bool vt_v4l2_input_device::map_image(vt_capture_frame&) { return false; }

bool vt_v4l2_input_device::map_image_vbi(vt_capture_frame&) { return false; }

bool vt_v4l2_input_device::_map_image(vt_capture_frame&) { return false; }

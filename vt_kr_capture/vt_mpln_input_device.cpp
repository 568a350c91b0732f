#include "vt_kr_capture/vt_mpln_input_device.h"

#include <sys/mman.h>

#include <cstdio>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr uint32_t kMplaneCapture = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;  // 9

}  // namespace

v4l2_corvane_complex_audio_format audioType(int handle)
{
    v4l2_control ctrl{};
    ctrl.id = V4L2_CID_CORVANE_COMPLEX_AUDIO_FORMAT;
    ctrl.value = V4L_CORVANE_COMPLEX_AUDIO_ST299;
    if (xioctl(handle, VIDIOC_G_CTRL, &ctrl) < 0) {
        std::printf("vtkrcapture: Can't get VIDIOC_G_CTRL\n");
        return V4L_CORVANE_COMPLEX_AUDIO_ST299;
    }
    return static_cast<v4l2_corvane_complex_audio_format>(ctrl.value);
}

vt_mpln_input_device::vt_mpln_input_device(vt_alarms_manager& alarms)
    : vt_v4l2_base_input_device(alarms), m_stereo_format(0, 48000, 32, 2), m_board_format(0, 48000, 32, 4)
{
}

vt_mpln_input_device::~vt_mpln_input_device() { close_device(); }

bool vt_mpln_input_device::init_device(int& hVideoDevice, const std::string& strVideoName,
                                       vt_v4l2_enum_video_format format, bool b32bps,
                                       v4l2_corvane_timecode_type eTimeCodeType, uint32_t nNumberOfAudioLines,
                                       bool bGenerateFake, eBadFrameUsage nBadFrameUsage)
{
    close_device();
    for (int& c : m_nPrintErrorState)
        c = 0;
    if (!init(hVideoDevice, strVideoName, format, eTimeCodeType, bGenerateFake, nBadFrameUsage))
        return false;
    if (!set_video_format() || !mmap_buffers() || !init_audio(b32bps, nNumberOfAudioLines)) {
        close_device();
        return false;
    }
    m_eTimeCodeType = eTimeCodeType;
    return true;
}

bool vt_mpln_input_device::set_video_format()
{
    if (!set_v4l2_video_format(kMplaneCapture))
        return false;
    v4l2_format fmt{};
    fmt.type = kMplaneCapture;
    if (xioctl(m_hDevice, VIDIOC_G_FMT, &fmt) < 0) {
        std::printf("vtkrcapture: Can't get VIDIOC_G_FMT\n");
        return false;
    }
    if (fmt.fmt.pix_mp.field != V4L2_FIELD_NONE)
        fmt.fmt.pix_mp.field = V4L2_FIELD_ALTERNATE;
    fmt.fmt.pix_mp.pixelformat = V4L2_PIX_FMT_CORVANE_VTC8;
    if (xioctl(m_hDevice, VIDIOC_S_FMT, &fmt) < 0) {
        std::printf("vtkrcapture: Can't get VIDIOC_S_FMT\n");
        return false;
    }
    return true;
}

bool vt_mpln_input_device::mmap_buffers()
{
    const int fd = m_hDevice;
    if (fd == -1)
        return false;
    v4l2_format fmt{};
    fmt.type = kMplaneCapture;
    if (xioctl(fd, VIDIOC_G_FMT, &fmt) < 0) {
        std::printf("vtkrcapture: Can't get format, device = %s\n", m_strName.c_str());
        return false;
    }
    if (fmt.fmt.pix_mp.field != V4L2_FIELD_NONE)
        fmt.fmt.pix_mp.field = V4L2_FIELD_ALTERNATE;
    fmt.fmt.pix_mp.pixelformat = V4L2_PIX_FMT_CORVANE_VTC8;
    if (xioctl(fd, VIDIOC_S_FMT, &fmt) < 0) {
        std::printf("vtkrcapture: Can't set format, device = %s\n", m_strName.c_str());
        return false;
    }
    v4l2_dv_timings timings{};
    if (xioctl(fd, VIDIOC_G_DV_TIMINGS, &timings) < 0) {
        std::printf("vtkrcapture: Can't obtain timing info, device = %s\n", m_strName.c_str());
        return false;
    }
    const v4l2_bt_timings& bt = timings.bt;
    const int stride = static_cast<int>(static_cast<uint64_t>(bt.width) * 20 / 8);
    m_nVbiStride[0] = m_nVbiStride[1] = stride;
    m_nVbiSize[0] = static_cast<int>((bt.vsync + bt.vbackporch) * static_cast<uint64_t>(stride));
    m_nVbiSize[1] = bt.interlaced ? static_cast<int>((bt.il_vsync + bt.il_vbackporch) * static_cast<uint64_t>(stride)) : 0;

    v4l2_requestbuffers req{};
    req.count = bt.interlaced ? 2 * m_nHWBuffers : (m_nHWBuffers & ~1u);
    req.type = kMplaneCapture;
    req.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd, VIDIOC_REQBUFS, &req) < 0)
        return false;
    const uint32_t count = req.count & ~1u;
    m_vBuffers.clear();
    m_vBuffers.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        vt_mpln_buffers rec;
        rec.buff.index = i;
        rec.buff.type = kMplaneCapture;
        rec.buff.memory = V4L2_MEMORY_MMAP;
        rec.buff.length = 3;
        rec.buff.m.planes = rec.planes;
        if (xioctl(fd, VIDIOC_QUERYBUF, &rec.buff) < 0) {
            std::printf("vtkrcapture: Can't init buffer[%d<%d], device = %s\n", static_cast<int>(i),
                        static_cast<int>(count), m_strName.c_str());
            m_nMappedBuffers = m_vBuffers.size();
            return false;
        }
        rec.buff.field = bt.interlaced ? ((i & 1) ? V4L2_FIELD_BOTTOM : V4L2_FIELD_TOP) : V4L2_FIELD_NONE;
        const uint32_t planes = rec.buff.length < 3 ? rec.buff.length : 3;
        for (uint32_t p = 0; p < 3; ++p) {
            void* addr = MAP_FAILED;
            if (p < planes && rec.planes[p].length)
                addr = mmap(nullptr, rec.planes[p].length, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                            rec.planes[p].m.mem_offset);
            if (addr == MAP_FAILED) {
                std::printf("vtkrcapture: Can't map field[%d] for bufer[%d<%d], device = %s\n", static_cast<int>(p),
                            static_cast<int>(i), static_cast<int>(count), m_strName.c_str());
                rec.planes[p].length = 0;
                rec.planes[p].bytesused = 0;
                rec.data[p] = nullptr;
            } else {
                rec.data[p] = static_cast<uint8_t*>(addr);
            }
        }
        m_vBuffers.push_back(rec);
        m_vBuffers.back().buff.m.planes = m_vBuffers.back().planes;
    }
    m_nMappedBuffers = m_vBuffers.size();
    return true;
}

void vt_mpln_input_device::unmmap_buffers()
{
    m_nMappedBuffers = 0;
    for (auto& rec : m_vBuffers)
        for (int p = 0; p < 3; ++p)
            if (rec.data[p]) {
                munmap(rec.data[p], rec.planes[p].length);
                rec.data[p] = nullptr;
            }
    m_vBuffers.clear();
    m_lstReadyBuffers.clear();
    m_nLastFieldBufIndex[0] = m_nLastFieldBufIndex[1] = -1;
}

bool vt_mpln_input_device::init_audio(bool b32bps, uint32_t nNumberOfAudioLines)
{
    m_nNumberOfAudioLines = nNumberOfAudioLines;
    m_nAudioType = audioType(m_hDevice);
    const uint16_t bits = b32bps ? 32 : 16;
    m_stereo_format.init(0, 48000, bits, 2);
    const uint16_t channels = nNumberOfAudioLines <= 2 ? 4 : nNumberOfAudioLines <= 4 ? 8 : 16;
    m_board_format.init(0, 48000, bits, channels);
    m_nLastAudioSample = 0;
    m_nMaxSampleDiff = 960;
    m_vAudioData.resize(307200);
    return true;
}

void vt_mpln_input_device::add_buffers_to_queue()
{
    if (!is_open() || m_vBuffers.size() <= 1)
        return;
    for (size_t i = 0; i + 1 < m_vBuffers.size(); ++i) {
        vt_mpln_buffers& rec = m_vBuffers[i];
        v4l2_buffer buf{};
        v4l2_plane planes[3]{};
        buf.index = static_cast<uint32_t>(i);
        buf.type = kMplaneCapture;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.length = 3;
        buf.m.planes = planes;
        for (int p = 0; p < 3; ++p)
            planes[p].length = rec.planes[p].length;
        if (xioctl(m_hDevice, VIDIOC_QBUF, &buf) < 0)
            return;
    }
    m_lstReadyBuffers.clear();
    m_nLastFieldBufIndex[0] = m_nLastFieldBufIndex[1] = -1;
}

bool vt_mpln_input_device::start_capture()
{
    const auto t0 = clock_type::now();
    if (is_open()) {
        int type = kMplaneCapture;
        if (xioctl(m_hDevice, VIDIOC_STREAMON, &type) < 0) {
            std::printf("vtkrcapture: Can't start video device\n");
            return false;
        }
    }
    m_nCurFakeFrame = 1;
    m_tCaptureStart = clock_type::now();
    // The first generated frame is due 100 ms later than it would otherwise be.
    m_tLastHWFrame = m_tCaptureStart + std::chrono::milliseconds(100);
    m_nLastCapturedNumber = is_interlaced() ? 1 : 0;
    m_nLastHWTimestamp = 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t0).count();
    std::printf("[0.000] vt_kr_capture: v4l2-MultiPlanar start: %zu [ms]\n", static_cast<size_t>(ms));
    return true;
}

void vt_mpln_input_device::stop_capture()
{
    if (!is_open())
        return;
    int type = kMplaneCapture;
    xioctl(m_hDevice, VIDIOC_STREAMOFF, &type);
}

void vt_mpln_input_device::close_device()
{
    stop_capture();
    unmmap_buffers();
    uninit();
}

int vt_mpln_input_device::get_busy_ms(int& limit_ms) const
{
    const float fps = row().fps;
    const float per_buffer = (is_interlaced() ? 500.0f : 1000.0f) / fps;
    limit_ms = static_cast<int>(static_cast<float>(m_nMappedBuffers.load()) * per_buffer);
    const uint64_t last = m_nLastHWTimestamp;
    if (last == 0)
        return -1;
    const uint64_t now = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now().time_since_epoch()).count());
    return static_cast<int32_t>((now - last) / 1000000u);
}

int vt_mpln_input_device::get_time_reserve_ms() const
{
    int limit = 0;
    const int busy = get_busy_ms(limit);
    if (busy < 0)
        return -1;
    return busy < limit ? limit - busy : 0;
}

// Dequeuing, field pairing and frame assembly come with the capture thread
// bodies; until then no frame is ever made.
bool vt_mpln_input_device::map_image(vt_capture_frame&, vt_capture_frame&, bool, std::vector<VTSDK::VTSound>&,
                                     uint64_t&, uint64_t&)
{
    return false;
}

int vt_mpln_input_device::try_capture_field(bool) { return -1; }

bool vt_mpln_input_device::the_same_frame(int, int) { return false; }

void vt_mpln_input_device::free_old_buffers(int, int) {}

bool vt_mpln_input_device::map_new_frame(bool, vt_capture_frame&, vt_capture_frame&, bool,
                                         std::vector<VTSDK::VTSound>&, uint64_t&, uint64_t&)
{
    return false;
}

bool vt_mpln_input_device::map_fake_field(vt_capture_frame&, vt_capture_frame&, bool, std::vector<VTSDK::VTSound>&,
                                          uint64_t&, uint64_t&)
{
    return false;
}

bool vt_mpln_input_device::repeat_last_frame(bool, vt_capture_frame&, vt_capture_frame&,
                                             std::vector<VTSDK::VTSound>&, uint64_t&, uint64_t&)
{
    return false;
}

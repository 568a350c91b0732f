#include "vt_kr_renderer/vt_v4l2_base_output_device.h"
#include "vt_shared/vt_device_console.h"
#include "vt_shared/vt_failure_text.h"
#include "vt_shared/vt_node_set_up.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "vt_shared/vt_board_timing.h"

int xioctl(int fd, unsigned long request, void* arg)
{
    int r;
    do {
        r = ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
}

void BlackUYVY16(std::uint8_t* buffer, std::size_t size)
{
    if (buffer == nullptr)
        return;
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        buffer[i + 0] = 0x00;  // chroma 512
        buffer[i + 1] = 0x02;
        buffer[i + 2] = 0x40;  // luma 64
        buffer[i + 3] = 0x00;
    }
}

void BlackUYVY10(std::uint8_t* buffer, std::size_t size)
{
    if (buffer == nullptr)
        return;
    static const std::uint8_t kBlack[5] = {0x00, 0x02, 0x01, 0x20, 0x10};
    for (std::size_t i = 0; i + 5 <= size; i += 5)
        std::memcpy(buffer + i, kBlack, 5);
}

std::size_t PackVBI_UYVY16toUYVY10(const std::uint8_t* src, std::size_t src_size, std::uint8_t* dst,
                                   std::size_t dst_size)
{
    if (src == nullptr || dst == nullptr)
        return 0;
    const std::size_t n = std::min(dst_size / 5, src_size / 8);
    for (std::size_t g = 0; g < n; ++g) {
        const std::uint8_t* s = src + 8 * g;
        std::uint64_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const std::uint64_t sample = static_cast<std::uint64_t>(s[2 * k] | s[2 * k + 1] << 8) & 0x3FF;
            v |= sample << (10 * k);
        }
        for (int b = 0; b < 5; ++b)
            dst[5 * g + b] = static_cast<std::uint8_t>(v >> (8 * b));
    }
    return 5 * n;
}

vt_v4l2_base_output_device::vt_v4l2_base_output_device(vt_renderer_statistics& statistics) : m_statistics(statistics)
{
}

vt_v4l2_base_output_device::eDeviceType vt_v4l2_base_output_device::CheckDevice(int& fd, const std::string& name,
                                                                                vt_device_failure* failure)
{
    auto why = [&](const std::string& words) {
        if (failure)
            failure->keep(vt_device_way::output, name, words);
    };
    const int h = ::open(name.c_str(), O_RDWR);
    if (h < 0) {
        const int err = errno;
        vt_device_console("vkkrrenderer: Can't open video device, device=%s\n", name.c_str());
        why(std::string("cannot be opened: ") + std::strerror(err));
        return eDTNone;
    }
    v4l2_capability cap{};
    if (xioctl(h, VIDIOC_QUERYCAP, &cap) == -1) {
        const int err = errno;
        ::close(h);
        vt_device_console("vkkrrenderer: Can't obtain device caps, device=%s\n", name.c_str());
        why(vt_call_failed("is no video device", "VIDIOC_QUERYCAP", err));
        return eDTNone;
    }
    if (cap.device_caps & V4L2_CAP_VIDEO_OUTPUT_MPLANE) {
        fd = h;
        return eDTMultiPlane;
    }
    if (!(cap.device_caps & V4L2_CAP_VIDEO_OUTPUT)) {
        ::close(h);
        vt_device_console("vkkrrenderer: device %s is not output device\n", name.c_str());
        why("is not a video output");
        return eDTUnknown;
    }
    fd = h;
    return eDTSepare;
}

namespace {

bool set_control(int fd, std::uint32_t id, std::int32_t value)
{
    v4l2_control c{};
    c.id = id;
    c.value = value;
    return xioctl(fd, VIDIOC_S_CTRL, &c) != -1;
}

std::int32_t get_control(int fd, std::uint32_t id)
{
    v4l2_control c{};
    c.id = id;
    c.value = -1;
    xioctl(fd, VIDIOC_G_CTRL, &c);
    return c.value;
}

}  // namespace

bool vt_v4l2_base_output_device::fail(const std::string& node, const std::string& words, bool streaming)
{
    return m_failure.keep(vt_device_way::output, node, words, streaming);
}

bool vt_v4l2_base_output_device::fail_setup(const std::string& node, vt_v4l2_enum_sdi_mode mode)
{
    if (m_failure.failed())
        return false;
    return fail(node, "cannot be set up for " + vt_board_mode_text(mode));
}

bool vt_v4l2_base_output_device::fail_queue(const std::string& node, std::uint32_t index, int error)
{
    if (m_bStreaming && m_failure.failed())
        return false;
    const std::string words = index == 0 && !m_bStreaming ? std::string("cannot queue its first buffer")
                                                          : "cannot queue buffer " + std::to_string(index);
    return fail(node, error ? vt_call_failed(words, "VIDIOC_QBUF", error) : words, true);
}

bool vt_v4l2_base_output_device::fail_dequeue(const std::string& node, int error)
{
    if (m_failure.failed())
        return false;
    return fail(node, vt_call_failed("cannot dequeue a buffer", "VIDIOC_DQBUF", error), true);
}

bool vt_v4l2_base_output_device::init(int& fd, const std::string& name, bool watchdog, vt_v4l2_enum_sdi_mode mode,
                                      v4l2_corvane_timecode_type timecodeType)
{
    m_failure.clear();
    m_bStreaming = false;
    m_bAwaitsSetUp = false;
    if (fd == -1)
        return false;
    m_strName = name;
    if (!set_control(fd, V4L2_CID_CORVANE_ENABLE_VANC, 1)) {
        vt_device_console("vkkrrenderer: Can't enable vanc, device=%s\n", name.c_str());
        return false;
    }
    if (!set_control(fd, V4L2_CID_CORVANE_TIMECODE_TYPE, static_cast<std::int32_t>(timecodeType)))
        vt_device_console("vkkrrenderer: Can't set timecode type, device=%s\n", name.c_str());
    m_hDevice = fd;
    fd = -1;
    m_bUseWatchdog = watchdog;
    m_format = static_cast<std::size_t>(mode) < vt_board_format_count ? mode : vt_720x576_25i;
    m_seq_frame = 0;
    m_bSlotsRunning = false;
    m_timecodeType = timecode_type_of(m_format);
    return true;
}

std::uint32_t vt_v4l2_base_output_device::timecode_type_of(vt_v4l2_enum_sdi_mode mode)
{
    // The type follows the frame rate of the mode; 1000/1001 rates count as
    // their whole rate, as time code does.
    std::uint64_t num = 0, den = 1;
    mode_rate(mode, num, den);
    switch ((num + den - 1) / den) {
    case 24:
        return V4L2_TC_TYPE_24FPS;
    case 30:
        return V4L2_TC_TYPE_30FPS;
    case 50:
        return V4L2_TC_TYPE_50FPS;
    case 60:
        return V4L2_TC_TYPE_60FPS;
    default:
        return V4L2_TC_TYPE_25FPS;
    }
}

void vt_v4l2_base_output_device::releaseHandle()
{
    if (m_hDevice >= 0)
        ::close(m_hDevice);
    m_hDevice = -1;
    m_bAwaitsSetUp = false;
}

const vt_board_format_short& vt_v4l2_base_output_device::row() const
{
    return vt_board_formats_short[static_cast<std::size_t>(m_format)];
}

bool vt_v4l2_base_output_device::set_v4l2_video_format(v4l2_buf_type type)
{
    if (!is_open())
        return false;
    const vt_board_format_short& r = row();
    bool found = false;
    bool refused = false;
    int refusedErr = 0;
    // A driver lists a few dozen timings; the bound only guards a list that
    // never ends.
    for (std::uint32_t i = 0; i < 4096; ++i) {
        v4l2_enum_dv_timings e{};
        e.index = i;
        if (xioctl(m_hDevice, VIDIOC_ENUM_DV_TIMINGS, &e) == -1)
            break;
        if (!timing_matches(e.timings.bt, m_format))
            continue;
        found = true;
        v4l2_dv_timings t = e.timings;
        if (xioctl(m_hDevice, VIDIOC_S_DV_TIMINGS, &t) == -1) {
            refusedErr = errno;
            refused = true;
            vt_device_console("vkkrrenderer: Can't set dv timing %dx%d, %.2ffps, device = %s\n", e.timings.bt.width,
                              e.timings.bt.height, static_cast<double>(r.fps), m_strName.c_str());
        }
        break;
    }
    if (!found) {
        // Playing out a mode the board cannot make would put a wrong signal
        // on the wire; the user must see why nothing plays.
        vt_device_console("vkkrrenderer: no dv timing of the device matches mode %d (%dx%d%s, %.2ffps), device = %s\n",
                          static_cast<int>(m_format), r.width, r.height, r.isProgressive ? "p" : "i",
                          static_cast<double>(r.fps), m_strName.c_str());
        return false;
    }
    v4l2_dv_timings current{};
    if (xioctl(m_hDevice, VIDIOC_G_DV_TIMINGS, &current) == -1) {
        vt_device_console("vkkrrenderer: Can't get dv timing, device = %s\n", m_strName.c_str());
        return false;
    }
    if (refused && !timing_matches(current.bt, m_format)) {
        // A node that refuses the mode and keeps another would play out a
        // signal of that other timing; one that runs the mode already
        // plays it as asked.
        return fail(m_strName, vt_call_failed("runs " + vt_dv_timing_text(current.bt) + " and refuses " +
                                                  vt_board_mode_text(m_format),
                                              "VIDIOC_S_DV_TIMINGS", refusedErr));
    }
    m_timings = current;
    v4l2_format fmt{};
    fmt.type = type;
    if (xioctl(m_hDevice, VIDIOC_G_FMT, &fmt) == -1) {
        vt_device_console("vkkrrenderer: Can't get device format, device = %s\n", m_strName.c_str());
        return false;
    }
    set_control(m_hDevice, V4L2_CID_CORVANE_DV_APPLY, 1);
    return true;
}

std::int32_t vt_v4l2_base_output_device::get_genlock_state()
{
    return is_open() ? get_control(m_hDevice, V4L2_CID_CORVANE_GENLOCK_STATE) : 0;
}

std::int32_t vt_v4l2_base_output_device::get_genlock_source()
{
    return is_open() ? get_control(m_hDevice, V4L2_CID_CORVANE_GENLOCK_SOURCE) : 0;
}

void vt_v4l2_base_output_device::update_statisitcs(std::uint32_t seq)
{
    const std::int32_t state = get_genlock_state();
    if (state != m_genlock_state)
        vt_device_console("vtkrrenderer: genlock lock state changed %d => %d\n", m_genlock_state, state);
    m_genlock_state = state;
    m_statistics.m_nGenlockState = state;
    const std::int32_t source = get_genlock_source();
    if (source != m_genlock_source)
        vt_device_console("vtkrrenderer: genlock lock source changed %d => %d\n", m_genlock_source, source);
    m_genlock_source = source;
    m_statistics.m_nGenlockSource = source;
    m_statistics.m_nDeviceTime = slot_time(seq, m_format, 1000000000u);
    const std::uint32_t old = m_statistics.nSeqFromDevice.get();
    m_statistics.nSeqFromDevice = seq;
    const std::int64_t d = static_cast<std::int64_t>(seq) - static_cast<std::int64_t>(old) - 1;
    m_statistics.m_nDeviceDroppedFrame.add(static_cast<std::uint64_t>(d < 0 ? -d : d));
}

void vt_v4l2_base_output_device::init_watchdog()
{
    if (!is_open())
        return;
    if (m_bUseWatchdog) {
        set_control(m_hDevice, V4L2_CID_CORVANE_WATCHDOG_ON_STOP, 0);
        set_control(m_hDevice, V4L2_CID_CORVANE_WATCHDOG_ENABLE, 1);
    } else {
        set_control(m_hDevice, V4L2_CID_CORVANE_WATCHDOG_ENABLE, 0);
        set_control(m_hDevice, V4L2_CID_CORVANE_WATCHDOG_ON_STOP, 0);
    }
}

void vt_v4l2_base_output_device::deinit_watchdog()
{
    if (!is_open())
        return;
    set_control(m_hDevice, V4L2_CID_CORVANE_WATCHDOG_ENABLE, 0);
    set_control(m_hDevice, V4L2_CID_CORVANE_WATCHDOG_ON_STOP, m_bUseWatchdog ? 1 : 0);
}

void vt_v4l2_base_output_device::notify_watchdog(std::uint32_t timeout_ms)
{
    if (is_open() && m_bUseWatchdog)
        set_control(m_hDevice, V4L2_CID_CORVANE_WATCHDOG_TIMEOUT, static_cast<std::int32_t>(timeout_ms));
}

bool vt_v4l2_base_output_device::start_device(bool report, const std::function<void()>& just_after)
{
    m_bReportStart = report;
    m_bSlotsRunning = false;
    init_watchdog();
    m_onStreamOn = just_after;
    const bool ok = start_renderer();
    m_onStreamOn = nullptr;
    m_bStreaming = ok;
    if (ok)
        m_logStreamOn.reset();
    return ok;
}

bool vt_v4l2_base_output_device::stop_device()
{
    m_bStreaming = false;
    const bool stopped = stop_renderer();
    deinit_watchdog();
    m_seq_frame = 0;
    m_bSlotsRunning = false;
    if (stopped)
        return true;
    release();
    m_bAwaitsSetUp = true;
    return false;
}

bool vt_v4l2_base_output_device::set_up_again()
{
    // Tried once: should it fail, the node no longer waits for it.
    m_bAwaitsSetUp = false;
    if (is_open()) {
        deinit_watchdog();
        release();
    }
    const std::string name = m_strName;
    const bool mplane = kind() == eDTMultiPlane;
    const vt_node_kind node{vt_device_way::output, static_cast<int>(kind()),
                            mplane ? "a multi-planar output" : "a single-planar output", "vkkrrenderer"};
    return vt_set_up_again(
        name, node, m_failure, [&](int& fd) { return static_cast<int>(CheckDevice(fd, name, &m_failure)); },
        [&](int& fd) { return init_again(fd, name); });
}

std::uint64_t vt_v4l2_base_output_device::get_device_time() const
{
    if (!m_bSlotsRunning.load())
        return 0;
    return slot_time(m_seq_frame.load(), m_format, 10000000u);
}

std::uint64_t vt_v4l2_base_output_device::slot_time(std::uint64_t seq, vt_v4l2_enum_sdi_mode mode,
                                                    std::uint64_t per_second)
{
    std::uint64_t num = 25, den = 1;
    mode_rate(mode, num, den);
    const unsigned __int128 scaled = static_cast<unsigned __int128>(seq) * per_second * den;
    return static_cast<std::uint64_t>(scaled / num);
}

void vt_v4l2_base_output_device::mode_rate(vt_v4l2_enum_sdi_mode mode, std::uint64_t& num, std::uint64_t& den)
{
    const vt_board_rate r = vt_board_exact_rate(mode);
    num = static_cast<std::uint64_t>(r.num);
    den = static_cast<std::uint64_t>(r.den);
}

bool vt_v4l2_base_output_device::timing_matches(const v4l2_bt_timings& bt, vt_v4l2_enum_sdi_mode mode)
{
    return vt_board_timing_matches(bt, mode);
}

bool vt_v4l2_base_output_device::wait_buffer(int fd, int timeout_ms)
{
    pollfd p{};
    p.fd = fd;
    p.events = POLLOUT | POLLWRNORM;
    for (;;) {
        const int r = ::poll(&p, 1, timeout_ms);
        if (r > 0)
            return (p.revents & (POLLOUT | POLLWRNORM)) != 0;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

bool vt_v4l2_base_output_device::drain_node(int fd, std::uint32_t type, std::size_t buffers,
                                            std::chrono::steady_clock::time_point deadline)
{
    if (fd < 0)
        return true;
    const bool mplane = type == V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
    for (;;) {
        bool queued = false;
        for (std::size_t i = 0; i < buffers && !queued; ++i) {
            v4l2_plane planes[VIDEO_MAX_PLANES]{};
            v4l2_buffer b{};
            b.type = type;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = static_cast<std::uint32_t>(i);
            if (mplane) {
                b.m.planes = planes;
                b.length = VIDEO_MAX_PLANES;
            }
            if (xioctl(fd, VIDIOC_QUERYBUF, &b) == -1)
                return false;
            queued = (b.flags & V4L2_BUF_FLAG_QUEUED) != 0;
        }
        if (!queued)
            return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        if (!wait_buffer(fd, static_cast<int>(std::min<long long>(left, kWaitMs))))
            continue;
        v4l2_plane planes[VIDEO_MAX_PLANES]{};
        v4l2_buffer b{};
        b.type = type;
        b.memory = V4L2_MEMORY_MMAP;
        if (mplane) {
            b.m.planes = planes;
            b.length = VIDEO_MAX_PLANES;
        }
        xioctl(fd, VIDIOC_DQBUF, &b);
    }
}

VTSDK::VTEnumFormats vt_v4l2_base_output_device::pixel_format_to_vt(std::uint32_t fourcc)
{
    switch (fourcc) {
    case V4L2_PIX_FMT_BGR32:
        return VTSDK::FORMAT_BGRA;
    case V4L2_PIX_FMT_YVU420:
        return VTSDK::FORMAT_YV12;
    case V4L2_PIX_FMT_BGR24:
        return VTSDK::FORMAT_BGR;
    case V4L2_PIX_FMT_NV12:
        return VTSDK::FORMAT_NV12;
    case V4L2_PIX_FMT_YVYU:
        return VTSDK::FORMAT_YVYU;
    case V4L2_PIX_FMT_YUYV:
        return VTSDK::FORMAT_YUY2;
    default:
        return VTSDK::FORMAT_UYVY;
    }
}

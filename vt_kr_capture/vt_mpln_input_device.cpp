#include "vt_kr_capture/vt_mpln_input_device.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "vt_shared/vt_device_console.h"
#include "vt_shared/vt_failure_text.h"
#include "vt_shared/vt_v4l2_buffers.h"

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

vt_mpln_input_device::~vt_mpln_input_device()
{
    close_device();
}

bool vt_mpln_input_device::init_device(int& hVideoDevice, const std::string& strVideoName,
                                       vt_v4l2_enum_video_format format, bool b32bps,
                                       v4l2_corvane_timecode_type eTimeCodeType, uint32_t nNumberOfAudioLines,
                                       bool bGenerateFake, eBadFrameUsage nBadFrameUsage)
{
    close_device();
    m_failure.clear();
    for (int& c : m_nPrintErrorState)
        c = 0;
    reset_line_rates();
    if (!init(hVideoDevice, strVideoName, format, eTimeCodeType, bGenerateFake, nBadFrameUsage))
        return false;
    if (!set_video_format() || !mmap_buffers() || !init_audio(b32bps, nNumberOfAudioLines)) {
        close_device();
        return false;
    }
    m_eTimeCodeType = eTimeCodeType;
    m_setup = {format, b32bps, eTimeCodeType, nNumberOfAudioLines, bGenerateFake, nBadFrameUsage};
    return true;
}

bool vt_mpln_input_device::init_again(int& hDevice, const std::string& name)
{
    const setup s = m_setup;
    return init_device(hDevice, name, s.format, s.b32bps, s.eTimeCodeType, s.nNumberOfAudioLines, s.bGenerateFake,
                       s.nBadFrameUsage);
}

bool vt_mpln_input_device::set_video_format()
{
    if (!set_v4l2_video_format(kMplaneCapture))
        return false;
    v4l2_format fmt{};
    fmt.type = kMplaneCapture;
    if (xioctl(m_hDevice, VIDIOC_G_FMT, &fmt) < 0) {
        const int err = errno;
        vt_device_console("vtkrcapture: Can't get VIDIOC_G_FMT\n");
        return fail(m_strName, false, "cannot report its format (VIDIOC_G_FMT: %s)", std::strerror(err));
    }
    if (fmt.fmt.pix_mp.field != V4L2_FIELD_NONE)
        fmt.fmt.pix_mp.field = V4L2_FIELD_ALTERNATE;
    fmt.fmt.pix_mp.pixelformat = V4L2_PIX_FMT_CORVANE_VTC8;
    if (xioctl(m_hDevice, VIDIOC_S_FMT, &fmt) < 0) {
        const int err = errno;
        vt_device_console("vtkrcapture: Can't get VIDIOC_S_FMT\n");
        return fail(m_strName, false, "refuses the VTC8 format (VIDIOC_S_FMT: %s)", std::strerror(err));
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
        const int err = errno;
        vt_device_console("vtkrcapture: Can't get format, device = %s\n", m_strName.c_str());
        return fail(m_strName, false, "cannot report its format (VIDIOC_G_FMT: %s)", std::strerror(err));
    }
    if (fmt.fmt.pix_mp.field != V4L2_FIELD_NONE)
        fmt.fmt.pix_mp.field = V4L2_FIELD_ALTERNATE;
    fmt.fmt.pix_mp.pixelformat = V4L2_PIX_FMT_CORVANE_VTC8;
    if (xioctl(fd, VIDIOC_S_FMT, &fmt) < 0) {
        const int err = errno;
        vt_device_console("vtkrcapture: Can't set format, device = %s\n", m_strName.c_str());
        return fail(m_strName, false, "refuses the VTC8 format (VIDIOC_S_FMT: %s)", std::strerror(err));
    }
    v4l2_dv_timings timings{};
    if (xioctl(fd, VIDIOC_G_DV_TIMINGS, &timings) < 0) {
        const int err = errno;
        vt_device_console("vtkrcapture: Can't obtain timing info, device = %s\n", m_strName.c_str());
        return fail(m_strName, false, "cannot report its timing (VIDIOC_G_DV_TIMINGS: %s)", std::strerror(err));
    }
    const v4l2_bt_timings& bt = timings.bt;
    // A VBI line is width × 20 / 8 packed bytes: 2 × width samples (chroma
    // and luma) of 10 bits. The stride counts the samples of an unpacked
    // line, the unit the line counts and the line parsers work in (and what
    // the board's information record gives).
    const uint64_t packed = static_cast<uint64_t>(bt.width) * 20 / 8;
    m_nVbiStride[0] = m_nVbiStride[1] = static_cast<int>(std::min<uint64_t>(2ull * bt.width, INT32_MAX));
    m_nVbiSize[0] = static_cast<int>(std::min<uint64_t>((uint64_t{bt.vsync} + bt.vbackporch) * packed, INT32_MAX));
    m_nVbiSize[1] =
        bt.interlaced
            ? static_cast<int>(std::min<uint64_t>((uint64_t{bt.il_vsync} + bt.il_vbackporch) * packed, INT32_MAX))
            : 0;

    // The words of a failed step, as mmap_buffers says them for the
    // single-planar nodes.
    auto mapping_failed = [this](vt_mmap_failure::step step, uint32_t index, int err) {
        return fail(m_strName, false, "%s", vt_mmap_failure_text({step, index, err}, "cannot request buffers").c_str());
    };
    v4l2_requestbuffers req{};
    req.count = bt.interlaced ? 2 * m_nHWBuffers : (m_nHWBuffers & ~1u);
    req.type = kMplaneCapture;
    req.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd, VIDIOC_REQBUFS, &req) < 0) {
        const int err = errno;
        vt_device_console("vtkrcapture: Can't request buffers, device = %s\n", m_strName.c_str());
        return mapping_failed(vt_mmap_failure::step::request, 0, err);
    }
    const uint32_t count = req.count & ~1u;
    // The device holds the buffers of the frame it handed over until it maps
    // the next, gathers the next frame's buffers (two fields when
    // interlaced) and never queues the last one; the driver needs one more
    // to fill meanwhile. With fewer the node runs dry after the first frame.
    // Buffers go by pairs: the count is even.
    const uint32_t need = bt.interlaced ? 6 : 4;
    if (count < need) {
        const std::string granted = vt_buffers_granted(req.count, need);
        vt_device_console("vtkrcapture: device %s %s\n", m_strName.c_str(), granted.c_str());
        return fail(m_strName, false, "%s", granted.c_str());
    }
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
            const int err = errno;
            vt_device_console("vtkrcapture: Can't init buffer[%d<%d], device = %s\n", static_cast<int>(i),
                              static_cast<int>(count), m_strName.c_str());
            m_nMappedBuffers = m_vBuffers.size();
            return mapping_failed(vt_mmap_failure::step::query, i, err);
        }
        rec.buff.field = bt.interlaced ? ((i & 1) ? V4L2_FIELD_BOTTOM : V4L2_FIELD_TOP) : V4L2_FIELD_NONE;
        const uint32_t planes = rec.buff.length < 3 ? rec.buff.length : 3;
        for (uint32_t p = 0; p < 3; ++p) {
            void* addr = MAP_FAILED;
            const bool present = p < planes && rec.planes[p].length;
            if (present)
                addr = mmap(nullptr, rec.planes[p].length, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                            rec.planes[p].m.mem_offset);
            if (addr == MAP_FAILED) {
                const int err = errno;
                vt_device_console("vtkrcapture: Can't map field[%d] for bufer[%d<%d], device = %s\n",
                                  static_cast<int>(p), static_cast<int>(i), static_cast<int>(count), m_strName.c_str());
                // A plane the driver has but that cannot be mapped leaves a
                // buffer whose frames are lost: the ring would run with a
                // hole and the pictures that fall in it never come. A plane
                // the driver does not have is read as missing.
                if (present) {
                    m_vBuffers.push_back(rec);  // its mapped planes go with the others
                    m_vBuffers.back().buff.m.planes = m_vBuffers.back().planes;
                    m_nMappedBuffers = m_vBuffers.size();
                    return mapping_failed(vt_mmap_failure::step::map, i, err);
                }
                rec.planes[p].length = 0;
                rec.planes[p].bytesused = 0;
                rec.data[p] = nullptr;
            } else {
                rec.data[p] = static_cast<uint8_t*>(addr);
                rec.mapped[p] = rec.planes[p].length;
            }
        }
        rec.vbi_size = m_nVbiSize[(i & 1) && bt.interlaced ? 1 : 0];
        rec.vbi_stride = m_nVbiStride[0];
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
                munmap(rec.data[p], rec.mapped[p]);
                rec.data[p] = nullptr;
            }
    m_vBuffers.clear();
    m_lstReadyBuffers.clear();
    m_vRefused.clear();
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

bool vt_mpln_input_device::add_buffers_to_queue()
{
    if (!is_open() || m_vBuffers.size() <= 1)
        return true;
    for (size_t i = 0; i + 1 < m_vBuffers.size(); ++i)
        if (!queue_buffer(static_cast<int>(i))) {
            const int err = errno;
            vt_device_console("vtkrcapture: Can't queue buffer[%d], device = %s\n", static_cast<int>(i),
                              m_strName.c_str());
            return fail(m_strName, true, "cannot queue buffer %zu (VIDIOC_QBUF: %s)", i, std::strerror(err));
        }
    m_lstReadyBuffers.clear();
    m_vRefused.clear();
    m_nLastFieldBufIndex[0] = m_nLastFieldBufIndex[1] = -1;
    return true;
}

bool vt_mpln_input_device::restart_capture()
{
    if (!is_open())
        return false;
    m_runFailure.clear();
    int type = kMplaneCapture;
    if (xioctl(m_hDevice, VIDIOC_STREAMOFF, &type) < 0)
        return restart_refused(m_strName, "vtkrcapture: Can't stop video device", "VIDIOC_STREAMOFF",
                               "cannot stop streaming", errno);
    // Every buffer is the device's again; the frame it held goes too, so
    // that the node gets its buffers as at the start.
    m_bQueued = false;
    m_lstReadyBuffers.clear();
    m_vRefused.clear();
    m_nLastFieldBufIndex[0] = m_nLastFieldBufIndex[1] = -1;
    bool queued = true;
    for (size_t i = 0; i + 1 < m_vBuffers.size(); ++i) {
        if (queued && queue_buffer(static_cast<int>(i))) {
            m_bQueued = true;
            continue;
        }
        if (queued)
            refused_back(m_strName, static_cast<uint32_t>(i), errno);
        queued = false;
        m_vRefused.push_back(static_cast<int>(i));
    }
    if (xioctl(m_hDevice, VIDIOC_STREAMON, &type) < 0)
        return restart_refused(m_strName, "vtkrcapture: Can't start video device", "VIDIOC_STREAMON",
                               "cannot start streaming", errno);
    m_bRebase = true;
    return queued;
}

bool vt_mpln_input_device::start_capture()
{
    const auto t0 = clock_type::now();
    m_failure.clear();
    if (is_open()) {
        int type = kMplaneCapture;
        if (xioctl(m_hDevice, VIDIOC_STREAMON, &type) < 0) {
            const int err = errno;
            vt_device_console("vtkrcapture: Can't start video device\n");
            return fail(m_strName, true, "cannot start streaming (VIDIOC_STREAMON: %s)", std::strerror(err));
        }
    }
    m_nCurFakeFrame = 1;
    m_tCaptureStart = clock_type::now();
    // The first generated frame is due 100 ms later than it would otherwise be.
    m_tLastHWFrame = m_tCaptureStart + std::chrono::milliseconds(100);
    m_nLastCapturedNumber = is_interlaced() ? 1 : 0;
    m_nLastHWTimestamp = 0;
    reset_line_rates();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t0).count();
    std::printf("[0.000] vt_kr_capture: v4l2-MultiPlanar start: %zu [ms]\n", static_cast<size_t>(ms));
    return true;
}

void vt_mpln_input_device::stop_capture()
{
    if (!is_open())
        return;
    int type = kMplaneCapture;
    if (xioctl(m_hDevice, VIDIOC_STREAMOFF, &type) == 0)
        m_bQueued = false;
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

bool vt_mpln_input_device::occurs(line_rate& r)
{
    r.shown = r.limit.pass();
    return r.shown;
}

bool vt_mpln_input_device::occurs(ePrintErrorType t)
{
    int& c = m_nPrintErrorState[t];
    if (c < INT32_MAX)
        ++c;
    return occurs(m_lineRate[t]);
}

bool vt_mpln_input_device::ends(ePrintErrorType t)
{
    const bool finish = m_nPrintErrorState[t] > 1 && m_lineRate[t].shown;
    m_nPrintErrorState[t] = 0;
    return finish;
}

void vt_mpln_input_device::reset_line_rates()
{
    for (line_rate* r : {&m_rateSkipData, &m_rateBadField, &m_rateJump, &m_rateFrameOrder})
        r->reset();
    for (line_rate& r : m_lineRate)
        r.reset();
}

double vt_mpln_input_device::since_start() const
{
    return static_cast<double>(
               std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - m_tCaptureStart).count()) *
           0.001;
}

bool vt_mpln_input_device::queue_buffer(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= m_vBuffers.size())
        return false;
    const vt_mpln_buffers& rec = m_vBuffers[static_cast<size_t>(index)];
    v4l2_buffer buf{};
    v4l2_plane planes[3]{};
    buf.index = static_cast<uint32_t>(index);
    buf.type = kMplaneCapture;
    buf.memory = V4L2_MEMORY_MMAP;
    buf.length = 3;
    buf.m.planes = planes;
    for (int p = 0; p < 3; ++p)
        planes[p].length = rec.planes[p].length;
    return xioctl(m_hDevice, VIDIOC_QBUF, &buf) == 0;
}

void vt_mpln_input_device::give_back(int index)
{
    if (queue_buffer(index))
        return;
    refused_back(m_strName, static_cast<uint32_t>(index), errno);
    m_vRefused.push_back(index);
}

void vt_mpln_input_device::retry_refused()
{
    while (!m_vRefused.empty()) {
        if (!queue_buffer(m_vRefused.front())) {
            refused_back(m_strName, static_cast<uint32_t>(m_vRefused.front()), errno);
            return;
        }
        m_vRefused.erase(m_vRefused.begin());
        // The node takes its buffers again: a later refusal is a new one.
        m_logRefused.reset();
    }
}

bool vt_mpln_input_device::read_record(const vt_mpln_buffers& rec, corvane_v4l2_complex_info& info) const
{
    // The record counts only when the third plane is mapped and holds all of it.
    if (rec.buff.length <= 2 || !rec.data[2] || rec.mapped[2] < sizeof info || rec.planes[2].bytesused < sizeof info)
        return false;
    std::memcpy(&info, rec.data[2], sizeof info);
    return info.magic == CORVANE_COMPLEX_INFO_MAGIC;
}

uint64_t vt_mpln_input_device::frame_number_of(const vt_mpln_buffers& rec) const
{
    const uint32_t seq = rec.buff.sequence - 1u;
    return static_cast<uint64_t>(m_nFakeFrame + static_cast<int64_t>(seq) - m_nUnfakeFrame);
}

uint64_t vt_mpln_input_device::capture_number_of(const vt_mpln_buffers& rec, bool bUseFields) const
{
    return bUseFields ? 2ull * rec.buff.sequence + (rec.bField2 ? 1u : 0u) : rec.buff.sequence;
}

int vt_mpln_input_device::try_capture_field(bool bUseFields)
{
    v4l2_buffer buf{};
    v4l2_plane planes[3]{};
    buf.type = kMplaneCapture;
    buf.memory = V4L2_MEMORY_MMAP;
    buf.length = 3;
    buf.m.planes = planes;
    if (xioctl(m_hDevice, VIDIOC_DQBUF, &buf) < 0)
        return errno;
    if (buf.index >= m_vBuffers.size()) {
        if (occurs(ePE_Fatal_1))
            std::printf("vtkrcapture: INTERNAL ERROR #10 (buf.index=%d >= %ld=count), device '%s'\n",
                        static_cast<int>(buf.index), static_cast<long>(m_vBuffers.size()), m_strName.c_str());
        return -1;
    }
    m_nPrintErrorState[ePE_Fatal_1] = 0;
    vt_mpln_buffers& rec = m_vBuffers[buf.index];
    rec.buff = buf;
    rec.buff.m.planes = rec.planes;
    const uint32_t nplanes = std::min<uint32_t>(buf.length, 3);
    for (uint32_t p = 0; p < 3; ++p) {
        const uint32_t length = rec.planes[p].length;
        rec.planes[p] = p < nplanes ? planes[p] : v4l2_plane{};
        rec.planes[p].length = length;
    }
    const int index = static_cast<int>(buf.index);

    corvane_v4l2_complex_info info{};
    const bool has_record = read_record(rec, info);
    int vbi_size = m_nVbiSize[0], vbi_stride = m_nVbiStride[0];
    if (has_record) {
        rec.bField2 = info.field != 0;
        vbi_size = info.vbi_size <= INT32_MAX ? static_cast<int>(info.vbi_size) : -1;
        vbi_stride = info.vbi_stride <= INT32_MAX ? static_cast<int>(info.vbi_stride) : -1;
    } else {
        rec.bField2 = rec.buff.field == V4L2_FIELD_BOTTOM;
        const int f = rec.bField2 ? 1 : 0;
        vbi_size = m_nVbiSize[f];
        vbi_stride = m_nVbiStride[f];
    }
    if (m_bRebase) {
        // The first buffer after a restart: the board counts from its
        // stream-on again, the frames go on from where they were (the
        // numbering of this node has no gaps, as across a jump).
        m_bRebase = false;
        const uint64_t n = m_nFrameNumber + 1;
        m_nUnfakeFrame = m_nFakeFrame + static_cast<int64_t>(rec.buff.sequence - 1u) - static_cast<int64_t>(n);
        m_nLastCapturedNumber = capture_number_of(rec, bUseFields) - 1;
    }
    const uint64_t capture = capture_number_of(rec, bUseFields);
    const uint64_t output = bUseFields ? 2 * m_nFrameNumber : m_nFrameNumber;

    // The picture follows the VBI lines in the first plane; both, and every
    // VBI line, must lie within what the buffer holds before anything is
    // read from it.
    const uint64_t used0 = std::min<uint64_t>(rec.planes[0].bytesused, rec.mapped[0]);
    const uint64_t picture = 2ull * static_cast<uint64_t>(row().width) * static_cast<uint64_t>(picture_rows());
    const bool fits = rec.data[0] && vbi_size >= 0 && static_cast<uint64_t>(vbi_size) + picture <= used0 &&
                      (vbi_size == 0 || (vbi_stride > 0 && static_cast<uint64_t>(vbi_stride) * 10 / 8 <=
                                                               static_cast<uint64_t>(vbi_size)));
    if (fits) {
        rec.vbi_size = vbi_size;
        rec.vbi_stride = vbi_stride > 0 ? vbi_stride : m_nVbiStride[rec.bField2 ? 1 : 0];
        if (has_record) {
            const int f = rec.bField2 ? 1 : 0;
            m_nVbiSize[f] = rec.vbi_size;
            m_nVbiStride[f] = rec.vbi_stride;
        }
    }

    // Refused buffers go back to the driver at once. Their lines follow the
    // throttle of repeated conditions, and the announcements of the buffers
    // accepted after them are printed only when the refusal was.
    auto refuse = [&](const char* what, bool broken) {
        if (broken)
            ++m_nErrorBuffers;
        give_back(index);
        m_nPrintErrorState[ePE_WasBadData] = 4;
        if (occurs(m_rateSkipData))
            std::printf("[%.3f] vtkrcapture: skip %s data (new_field=%ld & last_field=%ld & output_field=%ld), "
                        "device '%s'\n",
                        since_start(), what, static_cast<long>(capture), static_cast<long>(m_nLastCapturedNumber),
                        static_cast<long>(output), m_strName.c_str());
        return 11;
    };
    // A buffer that does not fit its planes is never used, whatever the policy.
    if (!fits)
        return refuse("bad", true);
    if (m_eBadFrameUsage != eShowAny) {
        if (rec.buff.flags & V4L2_BUF_FLAG_ERROR)
            return refuse("bad", true);
        const uint64_t number =
            static_cast<uint64_t>(static_cast<int64_t>(rec.buff.sequence) + m_nFakeFrame - m_nUnfakeFrame);
        if (m_nFrameNumber >= number)
            return refuse("old", false);
        int& c = m_nPrintErrorState[ePE_WasBadData];
        if (c > 0) {
            --c;
            if (m_rateSkipData.shown)
                std::printf("[%.3f] vtkrcapture: new field #%d/%d after bad data (new_field=%ld & last_field=%ld & "
                            "output_field=%ld), device '%s'\n",
                            since_start(), 5 - (c + 1), 4, static_cast<long>(capture),
                            static_cast<long>(m_nLastCapturedNumber), static_cast<long>(output), m_strName.c_str());
        }
    }
    m_lstReadyBuffers.push_back(index);
    if (capture == m_nLastCapturedNumber + 1) {
        if (ends(ePE_CaptureDrop))
            std::printf("[%.3f] vtkrcapture: finish data drop now (new_field=%ld), device '%s'\n", since_start(),
                        static_cast<long>(capture), m_strName.c_str());
    } else if (occurs(ePE_CaptureDrop)) {
        std::printf("[%.3f] vtkrcapture: drop data (new_field=%ld <> last_field=%ld+1), device '%s'\n", since_start(),
                    static_cast<long>(capture), static_cast<long>(m_nLastCapturedNumber), m_strName.c_str());
    }
    m_nLastCapturedNumber = capture;
    return 0;
}

bool vt_mpln_input_device::the_same_frame(int index0, int index1)
{
    const vt_mpln_buffers& a = m_vBuffers[static_cast<size_t>(index0)];
    const vt_mpln_buffers& b = m_vBuffers[static_cast<size_t>(index1)];
    if (a.buff.sequence != b.buff.sequence)
        return false;
    corvane_v4l2_complex_info ia{}, ib{};
    if (!read_record(a, ia) || !read_record(b, ib))
        return true;
    // Both fields of one frame lie within a frame's duration on the board's
    // own 148.5 MHz counter (u32, wrapping); the host's clock serves only
    // when the board gives no counter.
    const uint64_t ms = frame_duration_ms();
    if (ia.hw_timestamp != 0 || ib.hw_timestamp != 0)
        return static_cast<uint32_t>(ib.hw_timestamp - ia.hw_timestamp) <= ms * 148500u;
    return ib.timestamp >= ia.timestamp && ib.timestamp <= ia.timestamp + ms * 1000000u;
}

void vt_mpln_input_device::free_old_buffers(int index0, int index1)
{
    if (index0 >= 0)
        give_back(index0);
    if (index1 >= 0 && index1 != index0)
        give_back(index1);
}

bool vt_mpln_input_device::jump_check(int index, const char* message, bool bUseFields, vt_capture_frame& field0,
                                      vt_capture_frame& field1, bool parse_vbi, std::vector<VTSDK::VTSound>& vAudio,
                                      uint64_t& posStart, uint64_t& posStop, bool& result)
{
    const uint64_t n = frame_number_of(m_vBuffers[static_cast<size_t>(index)]);
    const uint64_t f = m_nFrameNumber;
    if (!(f + 1 < n) || !reset_fake_sequence(static_cast<int64_t>(n - f - 1)))
        return false;
    if (occurs(m_rateJump))
        std::printf(message, since_start(), static_cast<long>(n), static_cast<long>(f), m_strName.c_str());
    result = repeat_last_frame(bUseFields, field0, field1, parse_vbi, vAudio, posStart, posStop);
    return true;
}

bool vt_mpln_input_device::map_image(vt_capture_frame& field0, vt_capture_frame& field1, bool parse_vbi,
                                     std::vector<VTSDK::VTSound>& vAudio, uint64_t& posStart, uint64_t& posStop)
{
    if (!is_open())
        return false;
    retry_refused();
    bool result = false;
    if (!is_interlaced()) {
        if (m_lstReadyBuffers.empty()) {
            const int r = try_capture_field(false);
            if (r == 0)
                m_nPrintErrorState[ePE_WaitFrame] = 0;
            else if (r != EAGAIN && occurs(ePE_WaitFrame))
                std::printf("vtkrcapture: ERROR - can't receive frame[%ld] from device '%s', res=%d\n",
                            static_cast<long>(m_nLastCapturedNumber + 1), m_strName.c_str(), r);
            if (m_lstReadyBuffers.empty())
                return can_add_fake_image() &&
                       repeat_last_frame(false, field0, field1, parse_vbi, vAudio, posStart, posStop);
        }
        if (jump_check(m_lstReadyBuffers.front(),
                       "[%.3f] vtkrcapture: add fake image #4 for new_frame=%ld > last_output_frame=%ld+1, device "
                       "'%s'\n",
                       false, field0, field1, parse_vbi, vAudio, posStart, posStop, result))
            return result;
        return map_new_frame(false, field0, field1, parse_vbi, vAudio, posStart, posStop);
    }

    // A bad pair is dropped and the pairing starts over; each round takes a
    // buffer off the list, so this ends.
    for (;;) {
        if (m_lstReadyBuffers.size() < 2) {
            int r = try_capture_field(true);
            if (r == 0 && m_lstReadyBuffers.size() < 2)
                r = try_capture_field(true);
            if (r == 0)
                m_nPrintErrorState[ePE_WaitField] = 0;
            else if (r != EAGAIN && occurs(ePE_WaitField))
                std::printf("vtkrcapture: ERROR - can't receive field[%ld] from device '%s', res=%d\n",
                            static_cast<long>(m_nLastCapturedNumber + 1), m_strName.c_str(), r);
            if (m_lstReadyBuffers.empty())
                return can_add_fake_image() &&
                       repeat_last_frame(true, field0, field1, parse_vbi, vAudio, posStart, posStop);
            if (m_lstReadyBuffers.size() == 1) {
                const int a = m_lstReadyBuffers.front();
                if (m_vBuffers[static_cast<size_t>(a)].bField2 && m_eBadFrameUsage == eShowAny) {
                    if (jump_check(a,
                                   "[%.3f] vtkrcapture: add fake image #3 for new_frame=%ld > "
                                   "last_output_frame=%ld+1, device '%s'\n",
                                   true, field0, field1, parse_vbi, vAudio, posStart, posStop, result))
                        return result;
                    return map_fake_field(field0, field1, parse_vbi, vAudio, posStart, posStop);
                }
                return can_add_fake_image() &&
                       repeat_last_frame(true, field0, field1, parse_vbi, vAudio, posStart, posStop);
            }
        }
        auto it = m_lstReadyBuffers.begin();
        const int a = *it++;
        const int b = *it;
        const vt_mpln_buffers& A = m_vBuffers[static_cast<size_t>(a)];
        const vt_mpln_buffers& B = m_vBuffers[static_cast<size_t>(b)];
        if (!A.bField2 && B.bField2) {
            if (!the_same_frame(a, b) && m_eBadFrameUsage != eShowAny) {
                if (occurs(m_rateBadField))
                    std::printf(
                        "[%.3f] vtkrcapture: skip bad field #1 (skip_field=%ld & next_field=%ld), device '%s'\n",
                        since_start(), static_cast<long>(capture_number_of(A, true)),
                        static_cast<long>(capture_number_of(B, true)), m_strName.c_str());
                give_back(a);
                m_lstReadyBuffers.pop_front();
                continue;
            }
            if (jump_check(a,
                           "[%.3f] vtkrcapture: add fake image #1 for new_frame=%ld > last_output_frame=%ld+1, "
                           "device '%s'\n",
                           true, field0, field1, parse_vbi, vAudio, posStart, posStop, result))
                return result;
            return map_new_frame(true, field0, field1, parse_vbi, vAudio, posStart, posStop);
        }
        if (m_eBadFrameUsage == eShowAny) {
            if (jump_check(a,
                           "[%.3f] vtkrcapture: add fake image #2 for new_frame=%ld > last_output_frame=%ld+1, "
                           "device '%s'\n",
                           true, field0, field1, parse_vbi, vAudio, posStart, posStop, result))
                return result;
            return map_fake_field(field0, field1, parse_vbi, vAudio, posStart, posStop);
        }
        if (occurs(m_rateBadField))
            std::printf("[%.3f] vtkrcapture: skip bad field #2 (skip_field=%ld & next_field=%ld), device '%s'\n",
                        since_start(), static_cast<long>(capture_number_of(A, true)),
                        static_cast<long>(capture_number_of(B, true)), m_strName.c_str());
        give_back(a);
        m_lstReadyBuffers.pop_front();
        return can_add_fake_image() && repeat_last_frame(true, field0, field1, parse_vbi, vAudio, posStart, posStop);
    }
}

#include "vt_kr_capture/vt_v4l2_base_input_device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "vt_kr_capture/vt_alarms_manager.h"
#include "vt_kr_capture/vt_frame_clock.h"
#include "vt_kr_capture/vt_scte104_text.h"
#include "vt_shared/vt_board_timing.h"
#include "vt_shared/vt_device_console.h"
#include "vt_shared/vt_failure_text.h"
#include "vt_shared/vt_node_set_up.h"

namespace {

using clock_type = std::chrono::steady_clock;

int cb_nothing_afd(void*, klvanc_context_s*, klvanc_packet_afd_s*)
{
    return 0;
}
int cb_nothing_708(void*, klvanc_context_s*, klvanc_packet_eia_708b_s*)
{
    return 0;
}
int cb_nothing_608(void*, klvanc_context_s*, klvanc_packet_eia_608_s*)
{
    return 0;
}
int cb_nothing_all(void*, klvanc_context_s*, klvanc_packet_header_s*)
{
    return 0;
}
int cb_nothing_counter(void*, klvanc_context_s*, klvanc_packet_kl_u64le_counter_s*)
{
    return 0;
}
int cb_nothing_sdp(void*, klvanc_context_s*, klvanc_packet_sdp_s*)
{
    return 0;
}
int cb_smpte_12_2(void* user, klvanc_context_s*, klvanc_packet_smpte_12_2_s*)
{
    // A time code packet comes with every frame: the line is limited.
    if (user)
        static_cast<vt_v4l2_base_input_device*>(user)->on_klvanc_smpte_12_2();
    return 0;
}
int cb_scte_104(void* user, klvanc_context_s* ctx, klvanc_packet_scte_104_s* pkt)
{
    if (user)
        static_cast<vt_v4l2_base_input_device*>(user)->on_klvanc_scte_104(ctx, pkt);
    return 0;
}

}  // namespace

int xioctl(int hDevice, unsigned long request, void* arg)
{
    return ioctl(hDevice, request, arg);
}

vt_v4l2_base_input_device::vt_v4l2_base_input_device(vt_alarms_manager& alarms)
    : m_lineTeletext{{7, 64}, {8, 65}}, m_alarms_manager(alarms)
{
}

vt_v4l2_base_input_device::~vt_v4l2_base_input_device() = default;

vt_v4l2_base_input_device::eDeviceType vt_v4l2_base_input_device::CheckDevice(int& handle, const char* name,
                                                                              vt_device_failure* failure)
{
    const std::string node = name ? name : "";
    // The error's text; built only when the probe failed.
    auto why = [&](int err, const char* what, const char* call) {
        if (!failure)
            return;
        if (node.empty())
            failure->keep(vt_no_device_named(vt_device_way::input));
        else if (call)
            failure->keep(vt_device_way::input, node, vt_call_failed(what, call, err));
        else if (err)
            failure->keep(vt_device_way::input, node, std::string(what) + ": " + std::strerror(err));
        else
            failure->keep(vt_device_way::input, node, what);
    };
    const int fd = open(node.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        vt_device_console("vtkrcapture: Can't open video device, device=%s\n", node.c_str());
        why(err, "cannot be opened", nullptr);
        return eDTNone;
    }
    v4l2_capability caps{};
    if (xioctl(fd, VIDIOC_QUERYCAP, &caps) < 0) {
        const int err = errno;
        close(fd);
        vt_device_console("vtkrcapture: Can't obtain device caps, device=%s\n", name);
        why(err, "is no video device", "VIDIOC_QUERYCAP");
        return eDTNone;
    }
    if (caps.device_caps & V4L2_CAP_VIDEO_CAPTURE_MPLANE) {
        handle = fd;
        return eDTMultiPlane;
    }
    if (caps.device_caps & V4L2_CAP_VIDEO_CAPTURE) {
        handle = fd;
        return eDTSepare;
    }
    close(fd);
    vt_device_console("vtkrcapture: device %s is not input device\n", name);
    why(0, "is not a video capture device", nullptr);
    return eDTUnknown;
}

bool vt_v4l2_base_input_device::fail(const std::string& node, bool streaming, const char* format, ...)
{
    char words[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(words, sizeof words, format, args);
    va_end(args);
    return m_failure.keep(vt_device_way::input, node, words, streaming);
}

bool vt_v4l2_base_input_device::init(int& hDevice, const std::string& strName, vt_v4l2_enum_video_format format,
                                     v4l2_corvane_timecode_type eTimeCodeType, bool bGenerateFake,
                                     eBadFrameUsage nBadFrameUsage)
{
    if (hDevice == -1)
        return false;
    m_strName = strName;
    v4l2_control ctrl{};
    ctrl.id = V4L2_CID_CORVANE_ENABLE_VANC;
    ctrl.value = 1;
    if (xioctl(hDevice, VIDIOC_S_CTRL, &ctrl) < 0) {
        const int err = errno;
        vt_device_console("vtkrcapture: Can't enable vanc, device=%s\n", m_strName.c_str());
        // Without it the board delivers no ancillary data: no sound, time
        // code, teletext or SCTE-104.
        return fail(m_strName, false, "cannot switch its VANC capture on (VIDIOC_S_CTRL: %s)", std::strerror(err));
    }
    ctrl.id = V4L2_CID_CORVANE_TIMECODE_TYPE;
    ctrl.value = static_cast<int32_t>(eTimeCodeType);
    if (xioctl(hDevice, VIDIOC_S_CTRL, &ctrl) < 0)
        std::printf("vtkrcapture: Can't set timecode type=%d for %s\n", static_cast<int>(eTimeCodeType),
                    m_strName.c_str());

    m_hDevice = hDevice;
    hDevice = -1;
    m_bGenerateFake = bGenerateFake;
    m_eBadFrameUsage = nBadFrameUsage;
    m_format = format;
    m_nFrameNumber = 0;

    m_timecodeType = timecode_type_of(format);
    m_fieldOrder = format <= vt_1920x1080_30i ? VTSDK::FieldOrder_Upper_First : VTSDK::FieldOrder_Progressive;

    create_vanc_parser();
    m_vancTeletextDecoder.Init(0xFFFFFFFF);
    std::printf("vtkrcapture: Open video device %s mode = %d\n", m_strName.c_str(), static_cast<int>(format));
    return true;
}

void vt_v4l2_base_input_device::uninit()
{
    const int fd = m_hDevice.exchange(-1);
    if (fd >= 0)
        close(fd);
    m_bQueued = false;
    m_bAwaitsSetUp = false;
    delete_vanc_parser();
    // The next open makes a new resampler.
    m_vancTeletextDecoder.m_nDVBDataSize = 0;
    m_vancTeletextDecoder.m_Decoder.m_pResampler.reset();
}

bool vt_v4l2_base_input_device::set_v4l2_video_format(uint32_t nDeviceType)
{
    const int fd = m_hDevice;
    if (fd == -1)
        return false;
    const vt_v4l2_enum_video_format mode = m_format;
    bool offered = false;
    int refused = 0;  // errno of a refused VIDIOC_S_DV_TIMINGS
    // A driver lists a few dozen timings; the bound only guards a list that
    // never ends.
    for (uint32_t index = 0; index < 4096; ++index) {
        v4l2_enum_dv_timings en{};
        en.index = index;
        if (xioctl(fd, VIDIOC_ENUM_DV_TIMINGS, &en) < 0)
            break;
        // Size, scan and exact rate: 1080i25 and 1080p25 share size and
        // rate, 720p59.94 and 720p60 differ only by the reduced-rate flag.
        if (vt_board_timing_matches(en.timings.bt, mode)) {
            offered = true;
            v4l2_dv_timings apply = en.timings;
            // Refused by a node that already runs the timing, it does no
            // harm: the read-back below decides.
            if (xioctl(fd, VIDIOC_S_DV_TIMINGS, &apply) < 0)
                refused = errno;
            break;
        }
        v4l2_format fmt{};
        fmt.type = nDeviceType;
        if (xioctl(fd, VIDIOC_G_FMT, &fmt) < 0)
            break;
    }
    v4l2_dv_timings current{};
    if (xioctl(fd, VIDIOC_G_DV_TIMINGS, &current) < 0) {
        const int err = errno;
        vt_device_console("vtkrcapture: Can't get VIDIOC_G_DV_TIMINGS\n");
        return fail(m_strName, false, "cannot report its timing (VIDIOC_G_DV_TIMINGS: %s)", std::strerror(err));
    }
    // In another timing every picture would be read with the wrong geometry
    // and stamped at the wrong rate: better no capture than a wrong one.
    if (!vt_board_timing_matches(current.bt, mode)) {
        const vt_board_format_full& r = row();
        vt_device_console("vtkrcapture: device %s does not take the timing of mode %d (%dx%d%s, %.2ffps); it runs "
                          "%ux%u%s, %.2ffps\n",
                          m_strName.c_str(), static_cast<int>(mode), r.width, r.height, r.bInterlace ? "i" : "p",
                          static_cast<double>(r.fps), current.bt.width, current.bt.height,
                          current.bt.interlaced ? "i" : "p", vt_dv_timing_fps(current.bt));
        const std::string runs = vt_dv_timing_text(current.bt), asked = vt_board_mode_text(mode);
        if (refused)
            return fail(m_strName, false, "runs %s and refuses %s (VIDIOC_S_DV_TIMINGS: %s)", runs.c_str(),
                        asked.c_str(), std::strerror(refused));
        return fail(m_strName, false, "runs %s and %s %s", runs.c_str(), offered ? "does not take" : "does not offer",
                    asked.c_str());
    }
    return true;
}

void vt_v4l2_base_input_device::stop_streaming()
{
    if (!is_open())
        return;
    stop_capture();
    if (!m_bQueued)
        return;
    close_device();
    m_bAwaitsSetUp = true;
}

bool vt_v4l2_base_input_device::set_up_again()
{
    if (!m_bAwaitsSetUp)
        return true;
    const std::string name = m_strName;
    const bool mplane = kind() == eDTMultiPlane;
    const vt_node_kind node{vt_device_way::input, static_cast<int>(kind()),
                            mplane ? "a multi-planar input" : "a single-planar input", "vtkrcapture"};
    const bool ok = vt_set_up_again(
        name, node, m_failure, [&](int& fd) { return static_cast<int>(CheckDevice(fd, name.c_str(), &m_failure)); },
        [&](int& fd) { return init_again(fd, name); });
    // A node the set-up left closed waits for the next start, which tries
    // again and tells what failed then: a fault fixed meanwhile costs the
    // application no way through NULL.
    m_bAwaitsSetUp = !ok;
    return ok;
}

bool vt_v4l2_base_input_device::prepare_capture()
{
    const auto t0 = clock_type::now();
    m_failure.clear();
    m_nUnfakeFrame = 0;
    m_nFakeFrame = 0;
    m_nFrameNumber = 0;
    m_nErrorBuffers = 0;
    m_nCurFakeFrame = 1;
    m_runFailure.clear();
    m_nCaptured = 0;
    m_bRebase = false;
    m_logRefused.reset();
    // A node that takes none of its buffers would never deliver a frame.
    m_bQueued = is_open();
    if (is_open() && !add_buffers_to_queue())
        return false;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t0).count();
    std::printf("vt_kr_capture: v4l2 prepare: %zu [ms]\n", static_cast<size_t>(ms));
    return true;
}

vt_signal_state vt_v4l2_base_input_device::get_signal_state() const
{
    const int fd = m_hDevice;
    if (fd == -1)
        return vt_unknown;
    v4l2_dv_timings t{};
    if (xioctl(fd, VIDIOC_QUERY_DV_TIMINGS, &t) == 0)
        return vt_ok;
    switch (errno) {
    case ENODATA:
        return vt_no_data;
    case ENOLINK:
        return vt_no_link;
    case ENOLCK:
        return vt_no_lock;
    case ERANGE:
        return vt_range;
    default:
        return vt_unknown;
    }
}

uint32_t vt_v4l2_base_input_device::timecode_type_of(vt_v4l2_enum_video_format format)
{
    // The V4L2 time code type of the signal's frame rate: 23.98 and 24 Hz
    // count 24 frames a second, 29.97 and 30 Hz 30, 59.94 and 60 Hz 60.
    const vt_board_rate r = vt_board_exact_rate(format);
    const double fps = r.den ? static_cast<double>(r.num) / r.den : 25.0;
    if (fps < 24.5)
        return V4L2_TC_TYPE_24FPS;
    if (fps < 27.5)
        return V4L2_TC_TYPE_25FPS;
    if (fps < 40.0)
        return V4L2_TC_TYPE_30FPS;
    if (fps < 55.0)
        return V4L2_TC_TYPE_50FPS;
    return V4L2_TC_TYPE_60FPS;
}

uint64_t vt_v4l2_base_input_device::frame_duration_ms() const
{
    const vt_board_rate& rate = row().fps_r;
    return static_cast<uint64_t>(rate.den) * 1000u / static_cast<uint64_t>(rate.num);
}

void vt_v4l2_base_input_device::refused_back(const std::string& node, uint32_t index, int err)
{
    // The line the start prints for the same call.
    char line[320];
    std::snprintf(line, sizeof line, "vtkrcapture: Can't queue buffer[%d], device = %s", static_cast<int>(index),
                  node.c_str());
    if (m_logRefused.pass())
        vt_device_console("%s\n", line);
    m_runFailure.keep(vt_device_way::input, node,
                      "cannot queue buffer " + std::to_string(index) + " (VIDIOC_QBUF: " + std::strerror(err) + ")",
                      true);
    m_runFailure.detail = line;
}

bool vt_v4l2_base_input_device::restart_refused(const std::string& node, const char* console, const char* call,
                                                const char* what, int err)
{
    vt_device_console("%s\n", console);
    m_runFailure.keep(vt_device_way::input, node, vt_call_failed(what, call, err), true);
    m_runFailure.detail = console;
    return false;
}

bool vt_v4l2_base_input_device::can_add_fake_image()
{
    if (!m_bGenerateFake)
        return false;
    const int64_t d = static_cast<int64_t>(frame_duration_ms());
    const int64_t e = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - m_tLastHWFrame).count();
    if (e < d / 2 + d * static_cast<int64_t>(m_nCurFakeFrame))
        return false;
    m_alarms_manager.repeat_event();
    ++m_nFakeFrame;
    ++m_nCurFakeFrame;
    return true;
}

bool vt_v4l2_base_input_device::reset_fake_sequence(int64_t count4decrement)
{
    m_nUnfakeFrame += count4decrement;
    const int64_t d = static_cast<int64_t>(frame_duration_ms());
    const int64_t e = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - m_tLastHWFrame).count();
    if (e <= d * static_cast<int64_t>(m_nCurFakeFrame))
        return false;
    m_alarms_manager.repeat_event();
    ++m_nFakeFrame;
    ++m_nCurFakeFrame;
    return true;
}

bool vt_v4l2_base_input_device::create_vanc_parser()
{
    delete_vanc_parser();
    if (klvanc_context_create(&m_pKlvanc) != 0) {
        m_pKlvanc = nullptr;
        return false;
    }
    m_callbacks = klvanc_callbacks_s{};
    m_callbacks.afd = cb_nothing_afd;
    m_callbacks.eia_708b = cb_nothing_708;
    m_callbacks.eia_608 = cb_nothing_608;
    m_callbacks.scte_104 = cb_scte_104;
    m_callbacks.all = cb_nothing_all;
    m_callbacks.kl_i64le_counter = cb_nothing_counter;
    m_callbacks.sdp = cb_nothing_sdp;
    m_callbacks.smpte_12_2 = cb_smpte_12_2;
    m_callbacks.smpte_2108_1 = nullptr;
    m_pKlvanc->verbose = 0;
    m_pKlvanc->callbacks = &m_callbacks;
    m_pKlvanc->callback_context = this;
    m_pKlvanc->allow_bad_checksums = 1;
    return true;
}

void vt_v4l2_base_input_device::on_klvanc_smpte_12_2()
{
    if (m_logSmpte12_2.pass())
        std::printf("klvanc: smpte_12_2\n");
}

void vt_v4l2_base_input_device::delete_vanc_parser()
{
    if (m_pKlvanc) {
        klvanc_context_destroy(m_pKlvanc);
        m_pKlvanc = nullptr;
    }
}

void vt_v4l2_base_input_device::parse_vbi_data(uint8_t* pData, uint32_t samples_per_line, int startLine,
                                               uint32_t countLine)
{
    if (!pData || !m_pKlvanc || samples_per_line == 0)
        return;
    const uint16_t* rows = reinterpret_cast<const uint16_t*>(pData);
    const bool sd = is_sd();
    const uint32_t luma = samples_per_line / 2;
    if (!sd && luma == 0)
        return;
    if (!sd && m_nVBILineSizeForHD < 2u * static_cast<size_t>(samples_per_line)) {
        // Grown once to the line size of the mode, kept afterwards.
        m_pVBILineForHD.reset(new uint16_t[samples_per_line]);
        m_nVBILineSizeForHD = 2u * static_cast<size_t>(samples_per_line);
    }
    for (uint32_t k = 0; k < countLine; ++k) {
        const uint16_t* row = rows + static_cast<size_t>(k) * samples_per_line;
        const int line = startLine + static_cast<int>(k);
        if (sd) {
            // Lines of analog teletext carry no ancillary packets.
            bool teletext = false;
            for (const auto& pair : m_lineTeletext)
                if (line == pair.first || line == pair.second)
                    teletext = true;
            if (!teletext)
                klvanc_packet_parse(m_pKlvanc, static_cast<unsigned int>(line), row, samples_per_line);
        } else {
            uint16_t* y = m_pVBILineForHD.get();
            for (uint32_t i = 0; i < luma; ++i)
                y[i] = row[2 * i + 1];
            klvanc_packet_parse(m_pKlvanc, static_cast<unsigned int>(line), y, luma);
        }
    }
}

void vt_v4l2_base_input_device::on_klvanc_scte_104(klvanc_context_s* pklvanc, klvanc_packet_scte_104_s* pScte104)
{
    if (!pklvanc || !pScte104) {
        m_alarms_manager.write_to_log("Received an unknown SCTE-104 tag");
        return;
    }
    const klvanc_multiple_operation_message& mo = pScte104->mo_msg;
    if (mo.rsvd != 0xFFFF) {
        m_alarms_manager.write_to_log("Received a Single Operation Message");
        return;
    }
    klvanc_splice_request_data srd{};
    const klvanc_splice_request_data* pSRD = nullptr;
    const unsigned ops = mo.num_ops < KLVANC_MAX_SCTE104_OPS ? mo.num_ops : KLVANC_MAX_SCTE104_OPS;
    for (unsigned i = 0; i < ops; ++i)
        if (mo.ops[i].opID == 0x0101) {
            srd = mo.ops[i].sr_data;
            pSRD = &srd;
            break;
        }
    uint8_t* bytes = nullptr;
    uint16_t size = 0;
    klvanc_convert_SCTE_104_to_packetBytes(pklvanc, pScte104, &bytes, &size);
    if (!bytes)
        size = 0;
    mpegcore::scte104_multiple_operation_message message;
    if (!message.read(bytes, size))
        m_alarms_manager.write_to_log("Error parsing SCTE-104 cue");
    m_alarms_manager.write_to_log(mom_to_text(pScte104->hdr.lineNr, message));
    on_scte104(bytes, size, pSRD);
}

bool vt_v4l2_base_input_device::parsing_teletext(uint8_t* pVancData, uint32_t samples_per_line, uint32_t* lines,
                                                 uint8_t** ppDVBData, size_t& nDVBSize)
{
    m_vancTeletextDecoder.StartPayload();
    if (!pVancData || !lines || samples_per_line == 0)
        return false;
    const bool sd = is_sd();
    // An SD row is read as 720 pixels of 4:2:2: a shorter row cannot be.
    if (sd && samples_per_line < 2u * VTVBITeletextDecoder::cSrcSize)
        return false;
    const unsigned long width = static_cast<unsigned long>(row().width);
    const uint16_t* rows = reinterpret_cast<const uint16_t*>(pVancData);
    size_t at = 0;
    for (int field = 0; field < 2 && lines[0] != 0; ++field) {
        const bool first = field == 0;
        for (uint32_t n = 1; n <= lines[field]; ++n, at += samples_per_line) {
            const unsigned char* row_bytes = reinterpret_cast<const unsigned char*>(rows + at);
            if (sd)
                m_vancTeletextDecoder.AddSDVBILine(first, static_cast<int>(n), row_bytes);
            else
                m_vancTeletextDecoder.AddHDVBILine(first, static_cast<int>(n), row_bytes,
                                                   static_cast<int>(samples_per_line), width);
        }
    }
    return m_vancTeletextDecoder.FinishPayload(ppDVBData, nDVBSize);
}

void vt_v4l2_base_input_device::on_scte104(uint8_t* pScte104, size_t size, const klvanc_splice_request_data* pSRD)
{
    m_pScte104Data.reset(pScte104);
    m_nScte104Size = pScte104 ? size : 0;
    m_bScte104SRD = pSRD != nullptr;
    if (pSRD)
        m_srdScte104 = *pSRD;
    m_b_scte104 = true;
}

void vt_v4l2_base_input_device::set_scte_data(vt_capture_frame& frame)
{
    if (m_b_scte104) {
        frame.pScte104Data = m_pScte104Data.get();
        frame.nScte104Size = m_nScte104Size;
        frame.pSrdScte104 = m_bScte104SRD ? &m_srdScte104 : nullptr;
    }
    m_b_scte104 = false;
}

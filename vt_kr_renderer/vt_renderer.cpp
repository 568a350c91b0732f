#include "vt_kr_renderer/vt_renderer.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "platform/vt_board_formats.h"
#include "vtcore/vtsize.h"

namespace {

constexpr std::int64_t kReduceBound = 1048576;

VTSDK::VTSize size_16_9(int width, int height)
{
    std::int32_t n = 0, d = 0;
    VTSDK::VTRational::reduce(n, d, 16, 9, kReduceBound);
    if (n == 0 || d == 0)
        n = d = 1;
    return VTSDK::VTSize(width, height, VTSDK::VTAspectRatio(n, d));
}

}  // namespace

vt_renderer::vt_renderer(_Gstvtkrrenderer* element, GstElementClass* parent_class,
                         std::shared_ptr<const vt_alarm_clock> clock)
    : m_video_device(m_statistics),
      m_mpln_device(m_statistics),
      m_pElement(element),
      m_pParentClass(parent_class),
      m_alarmDispatcher(std::move(clock)),
      m_fifo(m_statistics, m_alarmDispatcher)
{
    create_video_pad();
    create_teletext_pad();
    create_scte35_pad();
    create_audio_pad(0);
    create_vbi_pad(m_bUseVBI.load());
}

vt_renderer::~vt_renderer()
{
    // The element's finalize has stopped the thread; this only guards a
    // direct delete.
    stop();
    // The engine's own references on the single pads.
    for (GstPad** pad : {&m_video_pad.pad, &m_teletext_pad.pad, &m_scte35_pad.pad, &m_vbi_pad.pad}) {
        if (*pad)
            gst_object_unref(*pad);
        *pad = nullptr;
    }
}

vt_renderer_config vt_renderer::config() const
{
    std::lock_guard<std::mutex> lock(m_csConfig);
    return m_config;
}

vt_renderer_config vt_renderer::open_config() const
{
    std::lock_guard<std::mutex> lock(m_csConfig);
    return m_openConfig;
}

std::vector<std::uint32_t> vt_renderer::scte104_lines() const
{
    std::lock_guard<std::recursive_mutex> lock(const_cast<std::recursive_mutex&>(m_cs));
    return m_linesSCTE104;
}

// ---- lifecycle ------------------------------------------------------------------

bool vt_renderer::open()
{
    // No thread runs in NULL; close() stops nothing but the time starter and
    // the alarms, and takes the engine mutex itself.
    close();
    std::lock_guard<std::recursive_mutex> lock(m_cs);

    const vt_renderer_config cfg = config();
    const std::uint32_t lines = static_cast<std::uint32_t>(audio_pad_count());
    {
        std::lock_guard<std::mutex> c(m_csConfig);
        m_openConfig = cfg;
    }
    m_nOpenAudioLines = lines;

    VTSDK::VTSize size = size_16_9(720, 576);
    VTSDK::VTEnumFormats video_format = VTSDK::FORMAT_UYVY;
    float fps = 25.0f;
    VTSDK::VTSoundFormat sound_format(0, 48000, 16, 2);
    const vt_v4l2_enum_sdi_mode mode =
        static_cast<vt_v4l2_enum_sdi_mode>(cfg.nMode < vt_board_format_count ? cfg.nMode : 0);

    bool device = false;
    if (!cfg.strV4l2Name.empty()) {
        int fd = -1;
        const auto type = vt_v4l2_base_output_device::CheckDevice(fd, cfg.strV4l2Name);
        if (type == vt_v4l2_base_output_device::eDTMultiPlane) {
            if (!m_mpln_device.init_device(fd, cfg.strV4l2Name, mode, cfg.eTimeCodeType, cfg.bUseWatchdog,
                                           cfg.nHWBuffers, cfg.bFullColorRange, lines)) {
                std::printf("vtkrrenderer: m_mpln_device.init_device ERROR !!!\n");
                if (fd != -1)
                    ::close(fd);
                return false;
            }
            const vt_board_format_short& row = vt_board_formats_short[m_mpln_device.get_format()];
            fps = row.fps;
            video_format = m_mpln_device.get_video_format();
            size = size_16_9(row.width, row.height);
            sound_format = m_mpln_device.get_audio_format();
            device = true;
        } else if (type == vt_v4l2_base_output_device::eDTSepare) {
            if (!m_video_device.init_device(fd, cfg.strV4l2Name, mode, cfg.eTimeCodeType, cfg.bUseWatchdog,
                                            cfg.nHWBuffers)) {
                if (fd != -1)
                    ::close(fd);
                return false;
            }
            const vt_board_format_short& row = vt_board_formats_short[m_video_device.get_format()];
            fps = row.fps;
            video_format = m_video_device.get_video_format();
            size = size_16_9(row.width, row.height);
            if (!cfg.strAlsaName.empty()) {
                if (!m_audio_device.open_device(cfg.strAlsaName, lines))
                    return false;
                sound_format = m_audio_device.get_format();
            }
            device = true;
        }
    }
    m_bVirtualDevice = !device && m_bInputWithoutDevice.load();
    if (m_bVirtualDevice) {
        const vt_board_format_short& row = vt_board_formats_short[mode];
        fps = row.fps;
        size = size_16_9(row.width, row.height);
        device = true;
    }
    m_nHWFrameStep = device ? static_cast<std::int32_t>(std::trunc(1.485e8 / fps + 0.499)) : 5940000;

    m_fifo.set_use_pll(cfg.bUsePLL);
    if (!m_fifo.create_video_stream(fps, video_format, size, VTSDK::FieldOrder_Upper_First) ||
        !m_fifo.create_sound_stream(lines, sound_format) || !m_fifo.create_teletext_stream(fps) ||
        !m_fifo.create_scte104_stream(fps) || !m_fifo.create_vbi_stream(fps))
        return false;
    const double frames = static_cast<double>(static_cast<float>(cfg.nBufferCapacity) * fps) / 1000.0 + 0.5;
    if (!m_fifo.alloc_fifo(static_cast<std::uint32_t>(static_cast<std::uint64_t>(frames))))
        return false;

    // VBI lines: entry i describes line i + 1.
    m_nTeletextMask = 0;
    m_linesSCTE104.clear();
    for (std::uint32_t i = 0; i < cfg.nVBILines.size(); ++i) {
        if (cfg.nVBILines[i] == 1 && i < 32)
            m_nTeletextMask |= 1u << i;
        else if (cfg.nVBILines[i] == 2)
            m_linesSCTE104.push_back(i + 1);
    }
    return true;
}

void vt_renderer::close()
{
    stop();
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    if (m_mpln_device.is_open())
        m_mpln_device.close_device();
    if (m_video_device.is_open())
        m_video_device.close_device();
    if (m_audio_device.is_open())
        m_audio_device.close_device();
    m_bVirtualDevice = false;
    m_fifo.dealloc_fifo();
}

bool vt_renderer::start()
{
    m_statistics.reset();
    const bool video = isConnect(m_video_pad.pad);
    const bool vbi_mode = m_bUseVBI.load();
    const bool vbi = vbi_mode && isConnect(m_vbi_pad.pad);
    const bool teletext = !vbi_mode && isConnect(m_teletext_pad.pad);
    const bool audio = isAudioConnect();
    m_alarmDispatcher.start(video, audio, teletext, vbi);

    if (m_thread.joinable())
        return true;
    m_fExit = std::make_shared<std::promise<void>>();
    std::future<void> exit = m_fExit->get_future();
    const bool complex = m_mpln_device.is_open();
    m_nThreadBody = complex ? 1 : 0;
    m_thread = std::thread([this, complex, f = std::move(exit)]() mutable {
        if (complex)
            work_thread_complex(std::move(f));
        else
            work_thread_separate(std::move(f));
    });
    return true;
}

void vt_renderer::stop()
{
    if (m_thread.joinable()) {
        m_fExit->set_value();
        m_thread.join();
        m_fExit.reset();
        m_nThreadBody = -1;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_cs);
        m_time_starter.reset();
    }
    m_alarmDispatcher.stop();
}

void vt_renderer::reset()
{
    std::printf("vtkrrenderer: start reset\n");
    // Under the engine mutex: the streaming threads test which device is open
    // and read its counter while holding it.
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    const vt_renderer_config cfg = open_config();
    const vt_v4l2_enum_sdi_mode mode =
        static_cast<vt_v4l2_enum_sdi_mode>(cfg.nMode < vt_board_format_count ? cfg.nMode : 0);
    const bool wasMpln = m_mpln_device.is_open();
    if (m_mpln_device.is_open()) {
        m_mpln_device.stop_device();
        m_mpln_device.close_device();
    }
    if (m_video_device.is_open()) {
        m_video_device.stop_device();
        m_video_device.close_device();
    }
    if (m_audio_device.is_open()) {
        m_audio_device.stop_device();
        m_audio_device.close_device();
    }
    m_fifo.reset();
    m_time_starter.reset();

    int fd = -1;
    if (!cfg.strV4l2Name.empty())
        vt_v4l2_base_output_device::CheckDevice(fd, cfg.strV4l2Name);
    if (wasMpln) {
        m_mpln_device.init_device(fd, cfg.strV4l2Name, mode, cfg.eTimeCodeType, cfg.bUseWatchdog, cfg.nHWBuffers,
                                  cfg.bFullColorRange, m_nOpenAudioLines);
    } else {
        if (!cfg.strV4l2Name.empty())
            m_video_device.init_device(fd, cfg.strV4l2Name, mode, cfg.eTimeCodeType, cfg.bUseWatchdog,
                                       cfg.nHWBuffers);
        if (!cfg.strAlsaName.empty())
            m_audio_device.open_device(cfg.strAlsaName, m_nOpenAudioLines);
    }
    if (fd != -1)
        ::close(fd);
    std::printf("vtkrrenderer: stop reset\n");
}

GstStateChangeReturn vt_renderer::change_state(GstStateChange transition)
{
    GstElement* element = GST_ELEMENT(m_pElement);
    GstStateChangeReturn ret = GST_STATE_CHANGE_SUCCESS;
    switch (transition) {
    case GST_STATE_CHANGE_NULL_TO_READY:
        open();
        return m_pParentClass->change_state(element, transition);
    case GST_STATE_CHANGE_PAUSED_TO_PLAYING:
        start();
        return m_pParentClass->change_state(element, transition);
    case GST_STATE_CHANGE_READY_TO_NULL:
        ret = m_pParentClass->change_state(element, transition);
        if (ret != GST_STATE_CHANGE_FAILURE)
            close();
        return ret;
    case GST_STATE_CHANGE_PLAYING_TO_PAUSED:
        ret = m_pParentClass->change_state(element, transition);
        if (ret != GST_STATE_CHANGE_FAILURE)
            stop();
        return ret;
    default:
        return m_pParentClass->change_state(element, transition);
    }
}

// ---- properties -------------------------------------------------------------------

void vt_renderer::set_property(guint id, const GValue* value, GParamSpec* pspec)
{
    auto text = [value]() {
        const gchar* s = g_value_get_string(value);
        return std::string(s ? s : "");
    };
    switch (id) {
    case PROP_NUMBER_OF_AUDIO_LINES:
        update_audio_pad(static_cast<unsigned>(g_value_get_ulong(value)));
        return;
    case PROP_USE_VBI:
        update_vbi_pad(g_value_get_boolean(value) != FALSE);
        return;
    case PROP_ALARM_SOURCE_NAME:
        m_alarmDispatcher.set_source_name(text());
        return;
    case PROP_ALARM_MANAGER:
        m_alarmDispatcher.set_alarm_manager(static_cast<vt_i_alarm_manager*>(g_value_get_pointer(value)));
        return;
    default:
        break;
    }
    std::lock_guard<std::mutex> lock(m_csConfig);
    vt_renderer_config& c = m_config;
    switch (id) {
    case PROP_V4L2:
        c.strV4l2Name = text();
        break;
    case PROP_SDI_OUTPUT_MODE:
        c.nMode = static_cast<std::uint32_t>(g_value_get_ulong(value));
        break;
    case PROP_ALSA:
        c.strAlsaName = text();
        break;
    case PROP_BUFFER_CAPACITY:
        c.nBufferCapacity = static_cast<std::uint32_t>(g_value_get_ulong(value));
        break;
    case PROP_LATENCY:
        c.nLatency = static_cast<std::uint32_t>(g_value_get_ulong(value));
        break;
    case PROP_VBI_LINES:
        if (const void* p = g_value_get_pointer(value))
            std::memcpy(c.nVBILines.data(), p, c.nVBILines.size());
        break;
    case PROP_RENDERER_TIMECODE_TYPE:
        c.eTimeCodeType = static_cast<v4l2_corvane_timecode_type>(g_value_get_uint(value));
        break;
    case PROP_USE_PLL:
        c.bUsePLL = g_value_get_boolean(value) != FALSE;
        break;
    case PROP_USE_HWTIME:
        c.bUseHWLock = g_value_get_boolean(value) != FALSE;
        break;
    case PROP_USING_WATCHDOG:
        c.bUseWatchdog = g_value_get_boolean(value) != FALSE;
        break;
    case PROP_NUMBER_HW_BUFFERS:
        c.nHWBuffers = static_cast<std::uint32_t>(g_value_get_ulong(value));
        break;
    case PROP_COLOR_RANGE:
        c.bFullColorRange = g_value_get_boolean(value) != FALSE;
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(G_OBJECT(m_pElement), id, pspec);
        break;
    }
}

void vt_renderer::get_property(guint id, GValue* value, GParamSpec* pspec)
{
    switch (id) {
    case PROP_NUMBER_OF_AUDIO_LINES:
        g_value_set_ulong(value, static_cast<gulong>(audio_pad_count()));
        return;
    case PROP_USE_VBI:
        g_value_set_boolean(value, m_bUseVBI.load() ? TRUE : FALSE);
        return;
    case PROP_ALARM_SOURCE_NAME:
        g_value_set_string(value, m_alarmDispatcher.get_source_name().c_str());
        return;
    case PROP_STATISTICS:
        if (value)
            g_value_set_pointer(value, get_statistics());
        return;
    default:
        break;
    }
    std::lock_guard<std::mutex> lock(m_csConfig);
    const vt_renderer_config& c = m_config;
    switch (id) {
    case PROP_V4L2:
        g_value_set_string(value, c.strV4l2Name.c_str());
        break;
    case PROP_SDI_OUTPUT_MODE:
        g_value_set_ulong(value, c.nMode);
        break;
    case PROP_ALSA:
        g_value_set_string(value, c.strAlsaName.c_str());
        break;
    case PROP_BUFFER_CAPACITY:
        g_value_set_ulong(value, c.nBufferCapacity);
        break;
    case PROP_LATENCY:
        g_value_set_ulong(value, c.nLatency);
        break;
    case PROP_RENDERER_TIMECODE_TYPE:
        g_value_set_uint(value, c.eTimeCodeType);
        break;
    case PROP_USE_PLL:
        g_value_set_boolean(value, c.bUsePLL);
        break;
    case PROP_USE_HWTIME:
        g_value_set_boolean(value, c.bUseHWLock);
        break;
    case PROP_USING_WATCHDOG:
        g_value_set_boolean(value, c.bUseWatchdog);
        break;
    case PROP_NUMBER_HW_BUFFERS:
        g_value_set_ulong(value, c.nHWBuffers);
        break;
    case PROP_COLOR_RANGE:
        g_value_set_boolean(value, c.bFullColorRange);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(G_OBJECT(m_pElement), id, pspec);
        break;
    }
}

// ---- add operations ------------------------------------------------------------------

std::uint64_t vt_renderer::device_time() const
{
    // The counter of the device that plays out.
    if (m_mpln_device.is_open())
        return m_mpln_device.get_device_time();
    return m_video_device.get_device_time();
}

bool vt_renderer::rebase(GstClockTime& pts, GstClockTime& end)
{
    if (pts == GST_CLOCK_TIME_NONE)
        return true;
    const auto r = m_time_starter.set_time_stamp(static_cast<std::int64_t>(pts), static_cast<std::int64_t>(end));
    if (!r.accepted)
        return false;
    pts = static_cast<GstClockTime>(r.pts);
    end = r.end < r.pts ? pts : static_cast<GstClockTime>(r.end);
    return true;
}

bool vt_renderer::add_video_frame(GstClockTime pts, GstClockTime end, GstClockTime dts, const VTSDK::VTImage& image,
                                  std::uint64_t hw_time)
{
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    if (!video_device_open())
        return true;
    const GstClockTime original = pts;
    if (!rebase(pts, end))
        return true;
    if (pts != GST_CLOCK_TIME_NONE)
        m_alarmDispatcher.video_event();
    return m_fifo.add_video_frame(pts, end, dts, device_time(), image, hw_time, original);
}

bool vt_renderer::add_audio_frame(const _vt_audio_pad& pad, GstClockTime pts, GstClockTime end, GstClockTime,
                                  const VTSDK::VTSound& sound)
{
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    if (!m_mpln_device.is_open() && !m_audio_device.is_open() && !m_bVirtualDevice)
        return true;
    m_alarmDispatcher.audio_event();
    if (!rebase(pts, end))
        return true;
    return m_fifo.add_audio_frame(static_cast<std::uint32_t>(pad.nIndex), pts, end, device_time(), sound);
}

bool vt_renderer::add_teletext_frame(GstClockTime pts, GstClockTime end, const std::uint8_t* data, std::size_t size)
{
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    if (!video_device_open())
        return true;
    m_alarmDispatcher.teletext_event();
    if (!rebase(pts, end))
        return true;
    return m_fifo.add_teletext_frame(pts, end, data, size);
}

bool vt_renderer::add_scte35_frame(const std::uint8_t* data, std::size_t size)
{
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    if (!video_device_open())
        return true;
    return m_fifo.add_scte35_frame(data, size);
}

bool vt_renderer::add_vbi_frame(GstClockTime pts, GstClockTime end, const std::uint8_t* data, std::size_t size,
                                const GstVideoTimeCode* timecode)
{
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    if (!video_device_open())
        return true;
    m_alarmDispatcher.vbi_event();
    if (!rebase(pts, end))
        return true;
    return m_fifo.add_vbi_frame(pts, end, data, size, timecode);
}

// ---- playout thread ---------------------------------------------------------------

bool vt_renderer::exit_requested(std::future<void>& exit)
{
    return exit.wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(1)) ==
           std::future_status::ready;
}

void vt_renderer::leave_thread(bool complex)
{
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    if (complex) {
        if (m_mpln_device.is_open())
            m_mpln_device.stop_device();
    } else {
        if (m_video_device.is_open())
            m_video_device.stop_device();
        if (m_audio_device.is_open())
            m_audio_device.stop_device();
    }
    std::printf("vt_kr_renderer: stop renderer thread\n");
    m_state = vt_stop_state;
}

void vt_renderer::work_thread_separate(std::future<void>&& exit)
{
    const auto t0 = std::chrono::steady_clock::now();
    while (!exit_requested(exit)) {
        m_statistics.m_nSystemTime = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
        // The output turn (slots from the single-planar device, frames from
        // the fifos) is built with the device's buffer handling.
    }
    leave_thread(false);
}

void vt_renderer::work_thread_complex(std::future<void>&& exit)
{
    const auto t0 = std::chrono::steady_clock::now();
    while (!exit_requested(exit)) {
        m_statistics.m_nSystemTime = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
        // The output turn of the multi-planar device is built with its buffer
        // handling.
    }
    leave_thread(true);
}

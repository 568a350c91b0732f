#include "vt_kr_renderer/vt_renderer.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <thread>

#include <unistd.h>

#include "platform/vt_board_formats.h"
#include "vt_shared/vt_device_console.h"
#include "vt_shared/vt_device_failure.h"
#include "vt_shared/vt_clock_offset.h"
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
    m_fifo.set_restart_console(&m_restartConsole);
    m_audio_device.set_restart_console(&m_restartConsole);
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
    // A node opened anew may start its slots otherwise than the last one.
    m_soundSync.forget_starts();

    m_openFailure = {};
    m_eOpenKind = vt_v4l2_base_output_device::eDTNone;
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

    // A named output that cannot be used fails the open: the user named a
    // node (or ALSA device) that is missing, of the wrong kind or refuses
    // the mode, and must learn it rather than see a run that airs nothing.
    // The device says which and why.
    auto fail = [this](const vt_device_failure& why) {
        m_openFailure = why;
        return false;
    };
    const vt_board_format_short& modeRow = vt_board_formats_short[mode];
    bool device = false;
    if (!cfg.strV4l2Name.empty()) {
        int fd = -1;
        vt_device_failure why;
        vt_device_console_forget();
        const auto type = vt_v4l2_base_output_device::CheckDevice(fd, cfg.strV4l2Name, &why);
        if (type == vt_v4l2_base_output_device::eDTMultiPlane) {
            if (!m_mpln_device.init_device(fd, cfg.strV4l2Name, mode, cfg.eTimeCodeType, cfg.bUseWatchdog,
                                           cfg.nHWBuffers, cfg.bFullColorRange, lines)) {
                std::printf("vtkrrenderer: m_mpln_device.init_device ERROR !!!\n");
                if (fd != -1)
                    ::close(fd);
                return fail(m_mpln_device.failure());
            }
            const vt_board_format_short& row = vt_board_formats_short[m_mpln_device.get_format()];
            fps = row.fps;
            video_format = m_mpln_device.get_video_format();
            size = size_16_9(row.width, row.height);
            sound_format = m_mpln_device.get_audio_format();
            m_eOpenKind = type;
            device = true;
        } else if (type == vt_v4l2_base_output_device::eDTSepare) {
            if (!m_video_device.init_device(fd, cfg.strV4l2Name, mode, cfg.eTimeCodeType, cfg.bUseWatchdog,
                                            cfg.nHWBuffers)) {
                if (fd != -1)
                    ::close(fd);
                return fail(m_video_device.failure());
            }
            const vt_board_format_short& row = vt_board_formats_short[m_video_device.get_format()];
            fps = row.fps;
            video_format = m_video_device.get_video_format();
            size = size_16_9(row.width, row.height);
            m_eOpenKind = type;
            // Without an audio line there is nothing to play through ALSA.
            if (!cfg.strAlsaName.empty() && lines > 0) {
                vt_device_console_forget();
                if (!m_audio_device.open_device(cfg.strAlsaName, lines))
                    return fail(m_audio_device.failure());
                sound_format = m_audio_device.get_format();
            }
            device = true;
        } else {
            return fail(why);
        }
    }
    m_bVirtualDevice = !device && m_bInputWithoutDevice.load();
    if (m_bVirtualDevice) {
        fps = modeRow.fps;
        size = size_16_9(modeRow.width, modeRow.height);
        device = true;
    }
    m_nHWFrameStep = device ? static_cast<std::int32_t>(std::trunc(1.485e8 / fps + 0.499)) : 5940000;

    // The fifos cannot fail (each of these calls returns true; a sound
    // line's ring that cannot be had is not looked at): nothing of them
    // stops the open, and no error can come of them.
    m_fifo.set_use_pll(cfg.bUsePLL);
    m_fifo.create_video_stream(fps, video_format, size, VTSDK::FieldOrder_Upper_First);
    m_fifo.create_sound_stream(lines, sound_format);
    m_fifo.create_teletext_stream(fps);
    m_fifo.create_scte104_stream(fps);
    m_fifo.create_vbi_stream(fps);
    const double frames = static_cast<double>(static_cast<float>(cfg.nBufferCapacity) * fps) / 1000.0 + 0.5;
    m_fifo.alloc_fifo(static_cast<std::uint32_t>(static_cast<std::uint64_t>(frames)));

    // VBI lines: entry i describes line i + 1.
    m_nTeletextMask = 0;
    m_linesSCTE104.clear();
    for (std::uint32_t i = 0; i < cfg.nVBILines.size(); ++i) {
        if (cfg.nVBILines[i] == 1 && i < 32)
            m_nTeletextMask |= 1u << i;
        else if (cfg.nVBILines[i] == 2)
            m_linesSCTE104.push_back(i + 1);
    }
    // The encoders follow the configured mode; with no line of their kind
    // they produce nothing.
    const vt_board_format_short& cfgRow = vt_board_formats_short[mode];
    m_teletext_encoder.init(m_nTeletextMask, cfgRow.isProgressive, cfgRow.isHD, cfgRow.width);
    m_scte104_encoder.init(!cfgRow.isHD, m_linesSCTE104.size(), static_cast<std::size_t>(cfgRow.width));
    return true;
}

void vt_renderer::close()
{
    stop();
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    if (m_mpln_device.is_open() || m_mpln_device.awaits_set_up())
        m_mpln_device.close_device();
    if (m_video_device.is_open() || m_video_device.awaits_set_up())
        m_video_device.close_device();
    if (m_audio_device.is_open())
        m_audio_device.close_device();
    m_eOpenKind = vt_v4l2_base_output_device::eDTNone;
    m_bVirtualDevice = false;
    m_teletext_encoder.release();
    m_scte104_encoder.release();
    m_fifo.dealloc_fifo();
}

bool vt_renderer::set_up_closed_node(vt_device_failure& why)
{
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    vt_v4l2_base_output_device* node = open_node();
    if (node != nullptr && !node->is_open()) {
        vt_device_console_forget();
        if (!node->set_up_again()) {
            why = node->failure();
            return false;
        }
    }
    // The ALSA device beside a single-planar node, closed by a restart that
    // could not open it again.
    const vt_renderer_config cfg = open_config();
    if (m_eOpenKind == vt_v4l2_base_output_device::eDTSepare && !cfg.strAlsaName.empty() && m_nOpenAudioLines > 0 &&
        !m_audio_device.is_open()) {
        vt_device_console_forget();
        if (!m_audio_device.open_device(cfg.strAlsaName, m_nOpenAudioLines)) {
            why = m_audio_device.failure();
            return false;
        }
    }
    return true;
}

vt_v4l2_base_output_device* vt_renderer::open_node()
{
    switch (m_eOpenKind) {
    case vt_v4l2_base_output_device::eDTMultiPlane:
        return &m_mpln_device;
    case vt_v4l2_base_output_device::eDTSepare:
        return &m_video_device;
    default:
        return nullptr;
    }
}

bool vt_renderer::start()
{
    // A node that a stop closed, since it refused its stream-off, or that a
    // reset left closed, since it could not be set up again, is set up here,
    // where the run needs it. One that cannot be fails the start: a run on a
    // closed node would take every picture and air none.
    if (!m_thread.joinable() && !set_up_closed_node(m_startFailure)) {
        m_bFailed = true;
        return false;
    }
    m_bFailed = false;
    m_statistics.reset();
    m_restartConsole.reset();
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
    // A pause keeps what was queued, its time base and the end of the
    // stream: the resume goes on with the next picture. Only the PLL lets go
    // of the stopped output's clock. A restart through READY and a flush
    // start clean instead (restart_clean, video_flush).
    m_fifo.pause();
    m_alarmDispatcher.stop();
}

void vt_renderer::restart_clean()
{
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    // Nothing of the old run judges the new one: frame numbers, time base,
    // PLL and sound positions go with the fifos.
    m_fifo.reset();
    m_time_starter.reset();
    m_bFailed = false;
    m_bOriginFromVideo = false;
    m_nFlushedLines = ~0u;
    m_nLeadLines = 0;
    m_bEos = false;
    m_bEosPosted = false;
    m_nEosFrame = -1;
}

bool vt_renderer::reset(bool print)
{
    if (print)
        std::printf("vtkrrenderer: start reset\n");
    // Under the engine mutex: the streaming threads test which device is open
    // and read its counter while holding it.
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    const vt_renderer_config cfg = open_config();
    m_resetFailure.clear();
    const bool alsa = m_audio_device.is_open();
    // A node that refuses its stream-off is closed by its stop already.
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

    // The node open() set up is set up again, once, as it was; beside a
    // single-planar node (or without a node) the ALSA device opens again.
    // One that is gone or refuses its set-up ends the run (the caller posts
    // why, in the words of the step that failed): a restart that airs
    // nothing, or pictures without their sound, would go on in silence. It
    // stays closed until the next start sets it up again.
    vt_v4l2_base_output_device* node = open_node();
    vt_device_console_forget();
    bool ok = true;
    if (node != nullptr && !node->set_up_again()) {
        m_resetFailure = node->failure().restated("could not be reopened: ");
        ok = false;
    }
    if (ok && m_eOpenKind != vt_v4l2_base_output_device::eDTMultiPlane && !cfg.strAlsaName.empty() &&
        m_nOpenAudioLines > 0) {
        vt_device_console_forget();
        if (!m_audio_device.open_device(cfg.strAlsaName, m_nOpenAudioLines, print) && alsa) {
            m_resetFailure = m_audio_device.failure().restated("could not be reopened: ");
            ok = false;
        }
    }
    if (print)
        std::printf("vtkrrenderer: stop reset\n");
    return ok;
}

GstStateChangeReturn vt_renderer::change_state(GstStateChange transition)
{
    GstElement* element = GST_ELEMENT(m_pElement);
    GstStateChangeReturn ret = GST_STATE_CHANGE_SUCCESS;
    switch (transition) {
    case GST_STATE_CHANGE_NULL_TO_READY:
        if (!open()) {
            // The element stays in NULL: nothing of the failed open stays
            // open either.
            close();
            VT_POST_DEVICE_FAILURE(element, m_openFailure, GST_RESOURCE_ERROR_OPEN_WRITE);
            return GST_STATE_CHANGE_FAILURE;
        }
        return m_pParentClass->change_state(element, transition);
    case GST_STATE_CHANGE_READY_TO_PAUSED:
        // Upstream streams from PAUSED on: only an output that can play
        // paces it.
        set_hold_marks();
        m_nHoldRun.fetch_add(1);
        m_bHoldArmed = video_device_open() && !m_bVirtualDevice;
        return m_pParentClass->change_state(element, transition);
    case GST_STATE_CHANGE_PAUSED_TO_READY:
        // Deactivating a pad flushes it, which lets its held chain go; the
        // pads not yet deactivated stay held meanwhile, so that what their
        // upstream still pushes does not flood the fifos.
        ret = m_pParentClass->change_state(element, transition);
        m_bHoldArmed = false;
        // The pads are deactivated, no chain runs: what came late from the
        // old run can no longer fix the next run's time origin.
        restart_clean();
        return ret;
    case GST_STATE_CHANGE_PAUSED_TO_PLAYING:
        if (!start()) {
            // The element stays in PAUSED, and its pads refuse what comes.
            VT_POST_DEVICE_FAILURE(element, m_startFailure, GST_RESOURCE_ERROR_OPEN_WRITE);
            return GST_STATE_CHANGE_FAILURE;
        }
        return m_pParentClass->change_state(element, transition);
    case GST_STATE_CHANGE_READY_TO_NULL:
        ret = m_pParentClass->change_state(element, transition);
        if (ret != GST_STATE_CHANGE_FAILURE)
            close();
        return ret;
    case GST_STATE_CHANGE_PLAYING_TO_PAUSED:
        ret = m_pParentClass->change_state(element, transition);
        // Only a pause lets the device play what it holds: on the way to
        // READY or NULL the run is over and the state change must be quick.
        m_bDrainOnStop = pausing_only(element);
        if (ret != GST_STATE_CHANGE_FAILURE)
            stop();
        m_bDrainOnStop = false;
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

bool vt_renderer::rebase(GstClockTime& pts, GstClockTime& end, bool video, int audio_line)
{
    if (pts == GST_CLOCK_TIME_NONE)
        return true;
    // After a flush of the pictures only a picture fixes the new origin: a
    // sound pad not flushed yet may still bring a buffer of the old position.
    // A sound pad flushed since the pictures were brings the new position
    // too: its sound is kept and may fix the origin.
    if (m_bOriginFromVideo && m_time_starter.m_bFirst) {
        if (!video && (audio_line < 0 || !(m_nFlushedLines & (1u << audio_line))))
            return false;
        m_bOriginFromVideo = false;
    }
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
    if (!rebase(pts, end, true))
        return true;
    if (pts != GST_CLOCK_TIME_NONE)
        m_alarmDispatcher.video_event();
    const bool queued = m_fifo.add_video_frame(pts, end, dts, device_time(), image, hw_time, original);
    m_nFlow.fetch_add(1, std::memory_order_relaxed);
    return queued;
}

bool vt_renderer::add_audio_frame(const _vt_audio_pad& pad, GstClockTime pts, GstClockTime end, GstClockTime,
                                  const VTSDK::VTSound& sound)
{
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    if (!sound_device_open())
        return true;
    m_alarmDispatcher.audio_event();
    if (!rebase(pts, end, false, pad.nIndex < 32 ? static_cast<int>(pad.nIndex) : -1))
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

// ---- holding a fast upstream -------------------------------------------------------

namespace {

bool pad_flushing(GstPad* pad)
{
    GST_OBJECT_LOCK(pad);
    const bool flushing = GST_PAD_IS_FLUSHING(pad);
    GST_OBJECT_UNLOCK(pad);
    return flushing;
}

bool upstream_live(GstPad* pad)
{
    GstQuery* query = gst_query_new_latency();
    gboolean live = FALSE;
    if (gst_pad_peer_query(pad, query))
        gst_query_parse_latency(query, &live, nullptr, nullptr);
    gst_query_unref(query);
    return live != FALSE;
}

}  // namespace

bool vt_renderer::hold_upstream(GstPad* pad, vt_pad_hold& hold, int line)
{
    if (!m_bHoldArmed.load())
        return true;
    const std::uint64_t run = m_nHoldRun.load();
    if (hold.nRun != run) {
        hold.nRun = run;
        hold.bLive = upstream_live(pad);
        // Asked before the run's first picture is queued, so the output's
        // start knows it.
        if (line < 0)
            m_bPicturesLive = hold.bLive;
    }
    if (hold.bGaveUp && m_nTaken.load() == hold.nTaken)
        return true;
    hold.bGaveUp = false;
    const std::uint32_t mark = m_nHoldMark.load();
    const std::uint32_t early_mark = m_nHoldEarlyMark.load();
    std::uint64_t flow = m_nFlow.load();
    std::int64_t pictures = m_fifo.last_video_frame();
    auto moved = std::chrono::steady_clock::now();
    for (;;) {
        // At the end of the stream the output goes on taking the sound due
        // with the last pictures; once they have played it takes nothing.
        // A flush (or the change to READY) came while the buffer was held:
        // it belongs to what the flush drops, and the fifo it would go to
        // may still be full (a pause keeps it).
        if (pad_flushing(pad))
            return false;
        // A failed start takes nothing: the chain answers with its error.
        if (!m_bHoldArmed.load() || m_bEosPosted.load() || m_bFailed.load())
            return true;
        // A live source's sound never reaches the latency before the output
        // starts (it is trimmed to it), a file's is held short of it.
        const bool early = line >= 0 && !hold.bLive && !m_fifo.started();
        if (!m_fifo.queued_beyond(line, early ? early_mark : mark))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto now = std::chrono::steady_clock::now();
        const std::uint64_t f = m_nFlow.load();
        // Paused, nothing is taken: the pad waits for the output to start.
        // Before the output starts (a run's start, a resume, after a flush) pictures
        // still coming are movement too: the output starts once they make
        // the latency, however slowly a busy upstream brings them.
        const std::int64_t p = m_fifo.last_video_frame();
        if (f != flow || m_nThreadBody.load() < 0 || (p != pictures && !m_fifo.started())) {
            flow = f;
            pictures = p;
            moved = now;
        } else if (now - moved > std::chrono::seconds(1)) {
            // Nothing moved for a second (a stalled device, or an upstream
            // that feeds this pad and the pictures from one thread before
            // the output has started): not again until the output takes a
            // frame.
            hold.bGaveUp = true;
            hold.nTaken = m_nTaken.load();
            return true;
        }
    }
}

bool vt_renderer::lead_sound_due(const _vt_audio_pad& record, GstClockTime pts)
{
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    // Without a time base there is nothing to wait against.
    if (pts == GST_CLOCK_TIME_NONE || m_time_starter.m_bFirst)
        return true;
    const std::int64_t origin = m_time_starter.m_time_start;
    if (static_cast<std::int64_t>(pts) < origin)
        return true;
    return m_fifo.sound_due(static_cast<std::uint32_t>(record.nIndex),
                            static_cast<std::uint64_t>(static_cast<std::int64_t>(pts) - origin), kLeadMarginFrames);
}

bool vt_renderer::hold_for_pictures_flush(GstPad* pad, const _vt_audio_pad& record, GstClockTime pts)
{
    if (record.nIndex >= 32)
        return true;
    const std::uint32_t bit = 1u << record.nIndex;
    if (!(m_nLeadLines.load() & bit))
        return true;
    const std::uint64_t window = second_of_frames();
    const float fps = m_fifo.video_fps();
    const std::uint64_t grace =
        fps > 0.0f ? static_cast<std::uint64_t>(std::ceil(static_cast<double>(fps) * kLeadGraceMs / 1000.0)) : 5u;
    const std::uint64_t from = m_nTaken.load();
    std::uint64_t taken = from;
    auto moved = std::chrono::steady_clock::now();
    // What the sound was to the output when first seen running (paused,
    // nothing is due): ahead of it, or due already from the output's count
    // `dueFrom` on.
    enum { unseen, ahead, late } seen = unseen;
    std::uint64_t dueFrom = 0;
    for (;;) {
        if (pad_flushing(pad))
            return false;
        if (!(m_nLeadLines.load() & bit))
            return true;
        // Not armed (leaving PAUSED, or no device): nothing paces the
        // pictures either, the sound goes on as it comes. A failed start
        // takes nothing.
        if (!m_bHoldArmed.load() || m_bFailed.load())
            break;
        if (m_fifo.started()) {
            const bool due = lead_sound_due(record, pts);
            if (seen == unseen) {
                seen = due ? late : ahead;
                dueFrom = m_nTaken.load();
            }
            // The output is about to reach the sound: held longer, it would
            // lose slots it can still air in.
            if (seen == ahead && due)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto now = std::chrono::steady_clock::now();
        const std::uint64_t t = m_nTaken.load();
        // The output played on without a flush of the pictures: they were
        // not seeked, the sound is placed where they are.
        if (t - from >= window || (seen == late && t - dueFrom >= grace))
            break;
        // Paused, nothing is taken: a flush may still come. A running
        // output that takes nothing for a second (a stalled device, an
        // upstream that brings the pictures behind this sound) is not
        // waited on.
        if (t != taken || m_nThreadBody.load() < 0) {
            taken = t;
            moved = now;
        } else if (now - moved > std::chrono::seconds(1)) {
            break;
        }
    }
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    m_nLeadLines.fetch_and(~bit);
    return true;
}

// ---- end of stream ------------------------------------------------------------------

void vt_renderer::video_eos(guint32 seqnum)
{
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    m_nEosSeqnum = seqnum;
    m_bEosPosted = false;
    const std::int64_t last = video_device_open() ? m_fifo.last_video_frame() : -1;
    m_nEosFrame = last;
    m_bEos = true;
    if (last < 0)
        post_eos();  // nothing to wait for
}

void vt_renderer::video_flush(guint32 seqnum)
{
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    // What was queued goes (sound too), and the pictures after the flush
    // start a new time base; the playout thread starts its output again on
    // them (fifo_flushed).
    m_fifo.flush();
    m_time_starter.reset();
    m_bOriginFromVideo = true;
    // A sound pad flushed by the same seek before the pictures' pad was
    // counts as flushed: its next sound is of the new position. So does one
    // flushed ahead by a seek of its own, whose sound waited for this flush.
    m_nFlushedLines = m_nLeadLines.exchange(0);
    m_nTakenAtFlush = m_nTaken.load();
    if (seqnum != GST_SEQNUM_INVALID)
        for (std::size_t k = 0; k < m_lineFlushSeqnum.size(); ++k)
            if (m_lineFlushSeqnum[k] == seqnum)
                m_nFlushedLines |= 1u << k;
    m_bEos = false;
    m_bEosPosted = false;
    m_nEosFrame = -1;
}

void vt_renderer::audio_flush(const _vt_audio_pad& pad, guint32 seqnum)
{
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    if (pad.nIndex >= 32) {
        m_fifo.flush_audio_line(static_cast<std::uint32_t>(pad.nIndex));
        return;
    }
    const std::uint32_t bit = 1u << pad.nIndex;
    // Pictures flushed a moment ago (within a second of output since) and
    // this pad not yet: this flush follows theirs, and its sound belongs to
    // the time base they started. Otherwise the pictures' flush is still to
    // come.
    const bool follows = !(m_nFlushedLines & bit) && m_nTaken.load() - m_nTakenAtFlush < second_of_frames();
    m_fifo.flush_audio_line(static_cast<std::uint32_t>(pad.nIndex), follows);
    m_nFlushedLines |= bit;
    m_lineFlushSeqnum[pad.nIndex] = seqnum;
    if (!follows)
        m_nLeadLines.fetch_or(bit);
}

bool vt_renderer::send_upstream(GstEvent* event)
{
    // As GStreamer's sinks with several pads do: through every linked sink
    // pad, the pictures' first, so that a seek reaches every source.
    // Each pad held by a reference of its own: a sound pad may be removed
    // meanwhile.
    std::vector<GstPad*> pads;
    {
        std::lock_guard<std::mutex> lock(m_csPads);
        pads.push_back(m_video_pad.pad);
        for (const auto& record : m_list_audio_pad)
            pads.push_back(record->pad);
        if (m_bUseVBI.load()) {
            pads.push_back(m_vbi_pad.pad);
        } else {
            pads.push_back(m_teletext_pad.pad);
            pads.push_back(m_scte35_pad.pad);
        }
        for (GstPad* pad : pads)
            gst_object_ref(pad);
    }
    bool sent = false;
    for (GstPad* pad : pads) {
        if (isConnect(pad) && gst_pad_push_event(pad, gst_event_ref(event)))
            sent = true;
        gst_object_unref(pad);
    }
    gst_event_unref(event);
    return sent;
}

void vt_renderer::post_eos()
{
    if (m_bEosPosted.exchange(true) || m_pElement == nullptr)
        return;
    GstMessage* message = gst_message_new_eos(GST_OBJECT(m_pElement));
    if (const guint32 seqnum = m_nEosSeqnum.load())
        gst_message_set_seqnum(message, seqnum);
    gst_element_post_message(GST_ELEMENT(m_pElement), message);
}

std::uint32_t vt_renderer::start_latency()
{
    // The device takes its first hw-buffers frames at once: started with
    // fewer queued, the fifo would run dry at once and the output restart
    // for good.
    const float fps = m_fifo.video_fps();
    const std::uint32_t device_ms =
        fps > 0.0f
            ? static_cast<std::uint32_t>(std::ceil(static_cast<double>(m_openConfig.nHWBuffers + 1) * 1000.0 / fps))
            : 0u;
    return std::max(m_openConfig.nLatency, device_ms);
}

void vt_renderer::set_hold_marks()
{
    const std::uint32_t latency = start_latency();
    m_nHoldMark = latency + kHoldMarginMs;
    // Sound held before the output starts stays a frame short of the
    // latency, so that a stamp a little late never has its start trimmed.
    const float fps = m_fifo.video_fps();
    const std::uint32_t frame = fps > 0.0f ? static_cast<std::uint32_t>(std::ceil(1000.0 / fps)) : 0u;
    m_nHoldEarlyMark = latency > frame ? latency - frame : 0u;
}

bool vt_renderer::start_may_wait_for_sound(std::uint32_t latency)
{
    // Live pictures fill the latency as they come: they are due already.
    if (m_bPicturesLive.load())
        return false;
    std::chrono::steady_clock::time_point queued;
    if (!m_fifo.first_picture_queued_at(queued))
        return false;
    const std::chrono::milliseconds due(std::min<std::uint32_t>(latency, kStartSoundWaitMs));
    return std::chrono::steady_clock::now() - queued < due;
}

std::uint32_t vt_renderer::start_sound_pictures(bool complex)
{
    // The frames the device takes at once, but no more than a non-live
    // source's sound is let in before the start (a frame short of the
    // latency): the rest comes as the output takes frames.
    const float fps = m_fifo.video_fps();
    const std::uint32_t early =
        fps > 0.0f ? static_cast<std::uint32_t>(static_cast<double>(m_nHoldEarlyMark.load()) * fps / 1000.0) : 1u;
    return std::max(1u, std::min(frames_in_flight(complex), early));
}

std::uint64_t vt_renderer::second_of_frames()
{
    const float fps = m_fifo.video_fps();
    return fps > 0.0f ? static_cast<std::uint64_t>(std::ceil(fps)) : 25u;
}

std::uint32_t vt_renderer::frames_in_flight(bool complex) const
{
    if (!complex)
        return static_cast<std::uint32_t>(m_video_device.buffer_count());
    const std::size_t n = m_mpln_device.buffer_count();
    return static_cast<std::uint32_t>(m_mpln_device.is_interlaced() ? n / 2 : n);
}

// ---- playout thread ---------------------------------------------------------------

bool vt_renderer::play_sound(std::uint32_t slot, const VTSDK::VTSound& sound)
{
    const VTSDK::VTSoundFormat f = m_audio_device.get_internal_format();
    const VTSDK::VTSoundFormat& s = sound.format();
    if (s.channels() != f.channels() || s.frequency() != f.frequency() || s.bit_per_sample() != f.bit_per_sample() ||
        s.block_align() == 0)
        return m_audio_device.write(sound);  // refused, as any sound of another format
    if (m_soundSync.unplaced())
        return m_audio_device.write(sound);
    if (m_soundSync.expected()) {
        if (m_soundSync.measured()) {
            const bool held = m_soundSync.expectation_held();
            m_soundSync.end_expectation();
            if (held) {
                m_soundSync.drop_held();
            } else {
                // The slots were not where the start put the sound: it
                // starts again, the held copies placed on the true grid.
                std::printf("vt_kr_renderer: sound of slot %u placed again: the output's slots were not where its "
                            "start put them (%.0f samples)\n",
                            slot, static_cast<double>(m_soundSync.expectation_offset()));
                m_soundSync.slots_run_on();
                m_audio_device.stop_device();
                m_audio_device.start_device(false);
                m_soundSync.unlock();
            }
        } else if (m_soundSync.untimed()) {
            return start_unplaced(slot, sound);
        } else {
            // Until the slots are measured the sound follows on from the
            // start's, at the device's own pace (the board clock's, which the
            // nominal rate need not be).
            m_soundSync.hold(slot, sound.data(), sound.size());
            return m_audio_device.write(sound);
        }
    }
    if (!m_soundSync.timed()) {
        if (m_soundSync.untimed())
            return start_unplaced(slot, sound);
        // The slot grid is not known yet: the device plays silence meanwhile.
        m_soundSync.hold(slot, sound.data(), sound.size());
        return true;
    }
    std::uint32_t heldSlot = 0;
    const unsigned char* data = nullptr;
    std::size_t bytes = 0;
    while (m_soundSync.front(heldSlot, data, bytes)) {
        const bool ok = write_aligned(heldSlot, data, bytes);
        m_soundSync.pop();
        if (!ok)
            return false;
    }
    return write_aligned(slot, sound.data(), sound.size());
}

bool vt_renderer::start_unplaced(std::uint32_t slot, const VTSDK::VTSound& sound)
{
    m_soundSync.give_up();
    std::printf("vt_kr_renderer: video device gives no slot times: sound is written with its pictures, not placed on "
                "their slots\n");
    if (m_soundSync.expected()) {
        // The start put the sound on its pictures already: it stays there.
        m_soundSync.drop_held();
        return m_audio_device.write(sound);
    }
    // As at the output's start: the sound of the queued pictures written
    // before the device starts, so that it begins with the first of them,
    // which airs now (its slot began as the buffer just dequeued ended). The
    // sound of pictures already aired is gone.
    m_audio_device.stop_device();
    const std::uint32_t queued = static_cast<std::uint32_t>(m_video_device.buffer_count());
    std::uint32_t heldSlot = 0;
    const unsigned char* data = nullptr;
    std::size_t bytes = 0;
    const std::size_t align = m_audio_device.get_internal_format().block_align();
    while (m_soundSync.front(heldSlot, data, bytes)) {
        const std::int32_t age = static_cast<std::int32_t>(slot - heldSlot);
        const bool ok = age <= 0 || static_cast<std::uint32_t>(age) >= queued || align == 0 ||
                        m_audio_device.write_frames(data, bytes / align);
        m_soundSync.pop();
        if (!ok)
            return false;
    }
    if (!m_audio_device.write(sound))
        return false;
    m_audio_device.start_device();
    return true;
}

bool vt_renderer::write_aligned(std::uint32_t slot, const unsigned char* data, std::size_t bytes)
{
    const std::size_t align = m_audio_device.get_internal_format().block_align();
    if (align == 0)
        return false;
    const std::uint64_t samples = bytes / align;
    std::int64_t queued = 0, at = 0;
    if (!m_audio_device.delay(queued, at)) {
        m_soundSync.unlock();
        return m_audio_device.write_frames(data, samples);
    }
    // A device that ran dry has aired silence in the meantime: what follows
    // is placed again.
    const bool dry = queued == 0 && m_soundSync.locked();
    if (dry)
        m_soundSync.unlock();
    const long double next = static_cast<long double>(at) + static_cast<long double>(queued) * m_soundSync.sample_ns();
    const vt_sound_sync::correction c = m_soundSync.align(slot, samples, next);
    if (c.corrected || dry) {
        m_statistics.m_nSoundSyncCorrections.add(1);
        if (m_logSoundSync.pass())
            std::printf("vt_kr_renderer: sound of slot %u moved into step with its picture (%s, %llu samples of "
                        "silence, %llu samples dropped)\n",
                        slot, dry ? "the ALSA device ran dry" : "it had parted", static_cast<unsigned long long>(c.pad),
                        static_cast<unsigned long long>(c.drop));
    }
    if (c.pad && !m_audio_device.write_silence(c.pad))
        return false;
    return m_audio_device.write_frames(data + c.drop * align, samples - c.drop);
}

bool vt_renderer::exit_requested(std::future<void>& exit)
{
    return exit.wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(1)) ==
           std::future_status::ready;
}

bool vt_renderer::restart_after_flush(bool complex)
{
    // What the device holds is of the old position: it goes with the
    // stream off. The output starts again, as at a run's start, once the
    // latency of the new pictures is queued.
    m_fifo.flush_taken();
    // The stream that ended is gone with the flush.
    m_bEosAfterDelivery = false;
    vt_device_failure why;
    bool ok = true;
    {
        std::lock_guard<std::recursive_mutex> lock(m_cs);
        stop_devices(complex);
        // The new position plays at once: a node that its refused
        // stream-off closed is set up again now.
        ok = set_up_closed_node(why);
    }
    m_state = vt_stop_state;
    if (!ok)
        fail_run(why);
    return ok;
}

void vt_renderer::stop_devices(bool complex)
{
    // A node that refuses its stream-off is closed by its device; the next
    // start (or the flush) sets it up again.
    if (complex) {
        if (m_mpln_device.is_open())
            m_mpln_device.stop_device();
    } else {
        if (m_video_device.is_open())
            m_video_device.stop_device();
        if (m_audio_device.is_open())
            m_audio_device.stop_device();
    }
}

vt_device_failure vt_renderer::dead_output_failure(bool complex)
{
    const vt_v4l2_base_output_device& node =
        complex ? static_cast<const vt_v4l2_base_output_device&>(m_mpln_device) : m_video_device;
    if (node.failure().failed())
        return node.failure();
    // It refused nothing: it stalled. Said on the console, as a refusal is.
    const std::string words = m_watch.dead_words(vt_device_way::output, std::chrono::steady_clock::now());
    vt_device_console("vt_kr_renderer: output device %s %s\n", m_openConfig.strV4l2Name.c_str(), words.c_str());
    vt_device_failure why;
    why.keep(vt_device_way::output, m_openConfig.strV4l2Name, words, true);
    return why;
}

bool vt_renderer::pausing_only(GstElement* element)
{
    // A bin takes its children through each state in turn, so the element's
    // own target is PAUSED on the way to READY or NULL too: the bins above
    // it hold the state the change is going to.
    if (GST_STATE_TARGET(element) != GST_STATE_PAUSED)
        return false;
    bool pause = true;
    GstObject* parent = gst_object_get_parent(GST_OBJECT(element));
    while (parent != nullptr) {
        if (GST_IS_ELEMENT(parent) && GST_STATE_TARGET(GST_ELEMENT(parent)) < GST_STATE_PAUSED)
            pause = false;
        GstObject* up = gst_object_get_parent(parent);
        gst_object_unref(parent);
        parent = up;
    }
    return pause;
}

void vt_renderer::leave_thread(bool complex)
{
    // Only this thread closes or restarts the devices while it runs, and the
    // streaming threads merely read their counters: the drain needs no
    // engine lock, and must not hold the one they take to queue.
    if (m_bDrainOnStop.load() && m_state == vt_run_state) {
        // A pause: the buffers the device holds are pictures taken from the
        // fifo, which the resume does not give again; they play first,
        // within one bound for all of the node kind's devices.
        m_nDrains.fetch_add(1);
        m_bDraining = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_nDrainMs.load());
        const auto left = [&deadline] {
            return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                              deadline - std::chrono::steady_clock::now()));
        };
        if (complex) {
            if (m_mpln_device.is_open())
                m_mpln_device.drain(left());
        } else {
            if (m_video_device.is_open())
                m_video_device.drain(left());
            if (m_audio_device.is_open())
                m_audio_device.drain(left());
        }
        m_bDraining = false;
    }
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    stop_devices(complex);
    std::printf("vt_kr_renderer: stop renderer thread\n");
    m_state = vt_stop_state;
}

void vt_renderer::work_thread_separate(std::future<void>&& exit)
{
    run_playout(exit, false);
    leave_thread(false);
}

void vt_renderer::work_thread_complex(std::future<void>&& exit)
{
    run_playout(exit, true);
    leave_thread(true);
}

vt_renderer::restart_result vt_renderer::reset_path(std::future<void>& exit, bool complex)
{
    // Restarts in a row that the device played nothing through: one more
    // would go on in silence. The run ends with why.
    if (open_node() != nullptr && m_watch.exhausted()) {
        fail_run(dead_output_failure(complex));
        return restart_result::ended_run;
    }
    // Resets in a row (nothing played between them) back off, so a device
    // that fails at once after every reopen does not spin.
    if (m_nResetStorm > 0) {
        const std::uint32_t shift = m_nResetStorm > 7 ? 7 : m_nResetStorm - 1;
        const auto wait = std::chrono::milliseconds(std::min<std::int64_t>(10LL << shift, 1000));
        if (exit.wait_for(wait) == std::future_status::ready)
            return restart_result::exit;
    }
    ++m_nResetStorm;
    // One restart: its cause (when a fault opened it already), the reset
    // and the start after it are printed alike.
    const bool print = m_restartConsole.pass();
    m_alarmDispatcher.restart_event();
    m_statistics.m_nFifoResetCount.add(1);
    m_state = vt_stop_state;
    m_statistics.nSeqFromDevice = 0;
    const bool ok = reset(print);
    m_restartConsole.close();
    m_bReportStart = print;
    if (!ok) {
        // The pads refuse from now on, until the next start sets the output
        // up again.
        fail_run(m_resetFailure);
        return restart_result::ended_run;
    }
    m_watch.restarted(std::chrono::steady_clock::now());
    // The stream has ended and what was left of it is gone with the reset:
    // nothing more will play. That is said once the output plays again; an
    // output that does not ends the run with its error instead, and the
    // stream is not said to have played.
    if (m_bEos)
        m_bEosAfterDelivery = true;
    return restart_result::restarted;
}

bool vt_renderer::start_devices(bool complex, vt_device_failure& why)
{
    const bool report = m_bReportStart;
    if (report)
        std::printf("vtkrrenderer: start device\n");
    bool ok = true;
    if (complex) {
        if (m_mpln_device.is_open() && !m_mpln_device.start_device(report)) {
            why = m_mpln_device.failure();
            ok = false;
            // Tried again while the output waits: said as repeated lines are.
            if (m_logStartFailed.pass())
                std::printf("vt_kr_renderer: can't start video device\n");
        }
    } else {
        // The first picture's sound goes into the device before it starts,
        // and the video node starts right after it: that sound airs as the
        // first slot begins, and the stream's slots are expected from there
        // (see vt_sound_sync).
        std::uint64_t written = 0;
        std::uint32_t first = 0;
        const std::size_t align = m_audio_device.is_open() ? m_audio_device.get_internal_format().block_align() : 0;
        if (align != 0 && !m_soundSync.unplaced() && !m_soundSync.timed() && m_soundSync.starts_at_stream_on()) {
            const unsigned char* data = nullptr;
            std::size_t bytes = 0;
            if (m_soundSync.front(first, data, bytes) && m_soundSync.held() == 1 &&
                m_audio_device.write_frames(data, bytes / align))
                written = bytes / align;
        }
        // Back to back, so that the sound written airs as the first slot
        // begins; the ALSA device's line follows the node's.
        const bool alsa = m_audio_device.is_open();
        int alsaErr = 0;
        auto start_alsa = [&] { alsaErr = m_audio_device.start_stream(); };
        if (m_video_device.is_open()) {
            if (!m_video_device.start_device(report, [&] {
                    m_soundSync.stream_on(m_video_device.get_seq_frame(), static_cast<long double>(vt_monotonic_ns()));
                    if (alsa)
                        start_alsa();
                })) {
                why = m_video_device.failure();
                ok = false;
            }
        } else if (alsa) {
            start_alsa();
        }
        if (ok && alsaErr < 0) {
            why = m_audio_device.failure();
            ok = false;
        }
        if (alsa && report)
            m_audio_device.report_start();
        std::int64_t queued = 0, at = 0;
        if (written != 0 && m_audio_device.delay(queued, at))
            m_soundSync.expect(first, static_cast<long double>(at),
                               written - static_cast<std::uint64_t>(std::min<std::int64_t>(
                                             std::max<std::int64_t>(queued, 0), static_cast<std::int64_t>(written))));
        else if (written != 0)
            m_soundSync.drop_held();  // written already: never written twice
    }
    if (ok)
        m_logStartFailed.reset();
    m_state = vt_run_state;
    return ok;
}

void vt_renderer::fail_run(const vt_device_failure& why)
{
    // Posted before the pads refuse, as GStreamer's sinks do: the
    // application hears the cause first, and the flow errors that stop the
    // sources follow it.
    if (m_pElement)
        VT_POST_DEVICE_FAILURE(GST_ELEMENT(m_pElement), why, GST_RESOURCE_ERROR_OPEN_WRITE);
    m_bFailed = true;
    m_bEosAfterDelivery = false;
    m_state = vt_stop_state;
}

void vt_renderer::run_playout(std::future<void>& exit, bool complex)
{
    const auto t0 = std::chrono::steady_clock::now();
    VTSDK::VTImage image;
    VTSDK::VTImage device_image;
    VTSDK::VTSound sound;
    // Sized once, so that a frame's data never allocates.
    std::vector<std::uint8_t> teletext, scte104, vbi_bytes;
    teletext.reserve(64 * 1024);
    scte104.reserve(vt_fifo_engine::kScte104Capacity);
    vbi_bytes.reserve(256 * 1024);
    vt_timecode timecode;
    const vt_timecode no_timecode;
    auto vbi = std::make_unique<vt_vbi_data>();
    bool started = false;
    std::uint32_t base = 0;
    auto lastTry = t0;
    // The start waiting for the first pictures' sound, on the lines linked then.
    bool soundWait = false;
    std::uint32_t soundLines = 0;
    bool lockValid = false;
    int delta = 0;
    // The devices have started once in this run: from then on a failing
    // node is met as a running output meets it (a restart, a retry), not
    // by failing the run.
    bool runStarted = false;
    vt_device_failure why;
    m_nResetStorm = 0;
    m_bReportStart = true;
    // An output that fails while the run plays is restarted, or given up,
    // by the rule of every element: judged by the buffers its node hands
    // back. Without a node nothing is judged.
    vt_v4l2_base_output_device* const node = open_node();
    m_watch.forget();
    m_bEosAfterDelivery = false;
    std::uint64_t slotsBack = node != nullptr ? node->slots_back() : 0;
    // A stream-on refused after a restart is tried again while the queued
    // buffers wait (a passing refusal costs no restart).
    bool startFailed = false;
    auto lastStartTry = t0;
    const std::uint32_t latency = start_latency();
    if (!complex && m_audio_device.is_open()) {
        // The memory for the sound held at each start, taken once.
        std::uint64_t num = 25, den = 1;
        vt_v4l2_base_output_device::mode_rate(m_video_device.get_format(), num, den);
        const VTSDK::VTSoundFormat f = m_audio_device.get_internal_format();
        m_soundSync.configure(num, den, f.frequency(), f.block_align(), m_video_device.buffer_count() + 3);
    }

    while (!exit_requested(exit)) {
        const auto now = std::chrono::steady_clock::now();
        m_statistics.m_nSystemTime =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - t0).count());

        const vt_fifo_state state = m_fifo.get_state();
        if (state == fifo_flushed) {
            if (!restart_after_flush(complex))
                break;
            started = false;
            continue;
        }
        if (state != fifo_ok) {
            if (reset_path(exit, complex) != restart_result::restarted)
                break;
            started = false;
            startFailed = false;
            continue;
        }
        if (!started) {
            // Waiting for pictures is not waiting on the device.
            m_watch.disarm();
            // At the end of the stream there is no more to wait for.
            if (!m_bEos && latency > m_fifo.get_fullness_video_fifo()) {
                m_fifo.check_audio_fifo_fullness(latency);
                soundWait = false;
                continue;
            }
            if (!m_bEos) {
                if (!soundWait) {
                    soundWait = true;
                    soundLines = linked_audio_lines();
                }
                if (!m_fifo.sound_of_first_pictures(soundLines, start_sound_pictures(complex)) &&
                    start_may_wait_for_sound(latency)) {
                    m_fifo.check_audio_fifo_fullness(latency);
                    continue;
                }
            }
            soundWait = false;
            const std::int64_t first = m_fifo.start();
            base = first < 0 ? 0u : static_cast<std::uint32_t>(first);
            if (first < 0 && m_bEos) {
                // Resumed after the stream ended with all of it played
                // before the pause: the output holds the last picture.
                base = static_cast<std::uint32_t>(m_nEosFrame.load() + 1);
                if (!m_bEosAfterDelivery)
                    post_eos();
            }
            // A new stream of slots: the sound is placed on it afresh.
            m_soundSync.restart();
            if (node != nullptr)
                m_watch.arm(now);
        }

        if (startFailed && now - lastStartTry >= std::chrono::milliseconds(kStartRetryMs)) {
            lastStartTry = now;
            const bool report = m_bReportStart;
            m_bReportStart = false;
            startFailed = !start_devices(complex, why);
            m_bReportStart = report;
        }
        std::uint32_t n = 0;
        const bool slot = complex ? m_mpln_device.can_render(n) : m_video_device.map_image(n, device_image);
        started = true;
        if (node != nullptr && node->slots_back() != slotsBack) {
            // The node played a buffer: whatever it refused before is over.
            slotsBack = node->slots_back();
            m_watch.delivered(now);
            if (node->failure().failed())
                node->forget_failure();
            // A flush since then began a stream that has not ended.
            if (m_bEosAfterDelivery) {
                m_bEosAfterDelivery = false;
                if (m_bEos)
                    post_eos();
            }
        }
        if (!slot) {
            if (m_logNoSlot.pass())
                std::printf(complex ? "vt_kr_renderer: device is not ready for next frame\n"
                                    : "vt_kr_renderer: can't map buffer from device\n");
            const vt_device_watch::verdict verdict =
                node != nullptr ? m_watch.check(now) : vt_device_watch::verdict::wait;
            if (verdict == vt_device_watch::verdict::give_up) {
                fail_run(dead_output_failure(complex));
                break;
            }
            if (verdict == vt_device_watch::verdict::restart) {
                if (reset_path(exit, complex) != restart_result::restarted)
                    break;
                started = false;
                startFailed = false;
            }
            continue;
        }
        std::uint32_t playedSeq = 0;
        std::int64_t playedNs = 0;
        if (!complex && m_video_device.played_slot(playedSeq, playedNs))
            m_soundSync.slot_done(playedSeq, playedNs);
        if (!complex && m_video_device.came_back())
            m_soundSync.came_back();
        // The single-planar device numbers its first slot 1, the
        // multi-planar one 0: either way the first slot shows the first
        // queued frame, which would otherwise never air.
        std::uint32_t frame = base + n - (complex ? 0u : 1u);

        if (complex && m_openConfig.bUseHWLock) {
            if (now - lastTry > std::chrono::nanoseconds(1000999999)) {
                lastTry = now;
                lockValid = tryHWLock(frame, delta);
            }
            if (lockValid && delta != 0) {
                if (delta > 0)
                    frame += static_cast<std::uint32_t>(delta);
                else if (static_cast<std::uint32_t>(-static_cast<std::int64_t>(delta)) < frame)
                    frame += static_cast<std::uint32_t>(delta);
                else
                    frame = 0;
            }
        }

        const bool use_vbi = m_bUseVBI.load();
        // Past the end of the stream the output holds the last picture, in
        // silence and without VBI data, until the element stops.
        const bool eos = m_bEos;
        const std::int64_t eos_frame = m_nEosFrame;
        const bool hold = eos && static_cast<std::int64_t>(frame) > eos_frame;
        // The end of a stream that began with a flush this loop has not
        // taken yet: its frame numbers are not those of this output.
        if (hold && m_fifo.get_state() == fifo_flushed) {
            if (!restart_after_flush(complex))
                break;
            started = false;
            continue;
        }
        vt_fifo_state st = fifo_ok;
        if (hold) {
            // A thread started after the stream ended has mapped neither
            // the last picture nor any sound: the silence is made in the
            // output's format, which the ALSA device would otherwise refuse
            // and restart the output for, over and over.
            if (image.isEmpty())
                m_fifo.last_image(image);
            m_fifo.silent_frame(frame, sound);
            teletext.clear();
            scte104.clear();
            vbi_bytes.clear();
            timecode.bValid = false;
        } else if (use_vbi) {
            vbi_bytes.clear();
            timecode.bValid = false;
            st = m_fifo.map_next_data_vbi(frame, image, sound, vbi_bytes, timecode);
        } else {
            teletext.clear();
            scte104.clear();
            st = m_fifo.map_next_data(frame, image, sound, teletext, scte104);
        }
        if (st == fifo_flushed) {
            if (!restart_after_flush(complex))
                break;
            started = false;
            continue;
        }
        if (st != fifo_ok) {
            if (reset_path(exit, complex) != restart_result::restarted)
                break;
            started = false;
            startFailed = false;
            continue;
        }
        m_nTaken.fetch_add(1, std::memory_order_relaxed);
        m_nFlow.fetch_add(1, std::memory_order_relaxed);

        // The run's first frame: its buffers are the first each node takes,
        // and the devices start right after them.
        const bool firstStart = !runStarted && m_state != vt_run_state;
        if (firstStart) {
            vt_device_console_forget();
            m_video_device.forget_failure();
            m_mpln_device.forget_failure();
        }
        bool queued;
        if (!complex) {
            if (!image.isEmpty() && !image.copyTo(device_image) && m_logWrite.pass())
                std::printf("vt_kr_renderer: frame %u does not fit the device picture\n", frame);
            if (m_video_device.is_vbi_open()) {
                *vbi = vt_vbi_data{};
                const bool mapped = m_video_device.map_vbi(*vbi);
                if (use_vbi) {
                    if (mapped)
                        write_vbi_to_vbi(vbi_bytes, *vbi);
                } else {
                    if (!mapped && m_logNoVbi.pass())
                        std::printf("vt_kr_renderer: can't map vbi buffer from device\n");
                    if (vbi->m_bValid) {
                        if (!teletext.empty())
                            write_teletext_to_vbi(teletext, *vbi);
                        if (!scte104.empty() && !m_linesSCTE104.empty())
                            write_scte104_to_vbi(scte104, *vbi);
                    }
                }
                // A VBI buffer that was handed out and refused (not one
                // that could not be had) fails the start.
                if (!m_video_device.unmap_vbi(*vbi) && firstStart && m_video_device.failure().failed()) {
                    fail_run(m_video_device.failure());
                    break;
                }
            }
            // Every frame: a buffer must not carry the time code of the
            // frame it held before.
            m_video_device.set_timecode(use_vbi ? timecode : no_timecode);
            queued = m_video_device.unmap_image();
            if (!queued && firstStart) {
                fail_run(m_video_device.failure());
                break;
            }
            if (m_audio_device.is_open() && !play_sound(n, sound)) {
                if (reset_path(exit, complex) != restart_result::restarted)
                    break;
                started = false;
                startFailed = false;
                continue;
            }
        } else {
            if (use_vbi) {
                m_mpln_device.push_vbi(vbi_bytes.data(), vbi_bytes.size());
                m_mpln_device.set_timecode(timecode);
            } else {
                *vbi = vt_vbi_data{};
                m_mpln_device.init_vbi(*vbi);
                if (vbi->m_bValid) {
                    if (!teletext.empty())
                        write_teletext_to_vbi(teletext, *vbi);
                    if (!scte104.empty() && !m_linesSCTE104.empty())
                        write_scte104_to_vbi(scte104, *vbi);
                }
                m_mpln_device.finish_vbi(*vbi);
                m_mpln_device.set_timecode(no_timecode);
            }
            m_mpln_device.push_audio(sound);
            m_mpln_device.push_image(image);
            queued = m_mpln_device.send_data();
            if (!queued && firstStart) {
                fail_run(m_mpln_device.failure());
                break;
            }
        }
        if (queued)
            m_nResetStorm = 0;
        // The last picture has played once the buffers queued after it
        // have pushed it out of the device.
        if (hold && !m_bEosAfterDelivery &&
            static_cast<std::int64_t>(frame) >= eos_frame + static_cast<std::int64_t>(frames_in_flight(complex)))
            post_eos();

        if (m_state != vt_run_state) {
            const bool on = start_devices(complex, why);
            if (!on && firstStart) {
                fail_run(why);
                break;
            }
            // A running output that cannot stream on (after a restart)
            // tries again; the watch judges whether it comes back.
            if (!on) {
                startFailed = true;
                lastStartTry = now;
            }
            runStarted = true;
        }
    }
}

bool vt_renderer::tryHWLock(unsigned int frame, int& delta)
{
    const std::uint32_t lastHW = m_mpln_device.m_nLastFrameHW;
    const std::uint64_t lastNumber = m_mpln_device.m_nLastFrameNumber;
    if (lastHW == 0)
        return false;
    std::uint32_t current = 0;
    std::chrono::steady_clock::time_point tp;
    if (!m_mpln_device.getHWtime(current, tp))
        return false;
    const std::vector<vt_fifo_item_stat> items = m_fifo.getHWstat();
    if (items.empty())
        return false;
    const std::int32_t lead = static_cast<std::int32_t>(current - items.back().hw_time);
    if (lead < 0) {
        std::printf("vt_kr_renderer: can't lock to input - input time > output time (diff=%d < 0) !!!\n",
                    lead / 148500);
        return false;
    }
    const std::uint32_t age = current - items.front().hw_time;
    if (static_cast<std::uint64_t>(age) > static_cast<std::uint64_t>(m_openConfig.nBufferCapacity) * 148500ull) {
        std::printf("vt_kr_renderer: can't lock to input - time_diff=%d > %d=capacity !!!\n",
                    static_cast<std::int32_t>(age) / 148500, static_cast<int>(m_openConfig.nBufferCapacity));
        return false;
    }
    const std::uint32_t step = static_cast<std::uint32_t>(m_nHWFrameStep);
    const std::uint32_t out_time = (frame - static_cast<std::uint32_t>(lastNumber)) * step + lastHW;
    const std::uint32_t in_time =
        (static_cast<std::uint32_t>(delta) + frame - static_cast<std::uint32_t>(items.front().index)) * step +
        items.front().hw_time;
    const std::int32_t diff =
        static_cast<std::int32_t>(out_time - in_time - static_cast<std::uint32_t>(m_openConfig.nLatency) * 148500u);
    const double ms = diff / 148500.0;
    const double frames = step ? diff / static_cast<double>(step) : 0.0;
    const std::int32_t tolerance = static_cast<std::int32_t>((2 * static_cast<std::int64_t>(step)) / 3);
    const int entry = delta;
    if (diff > tolerance) {
        if (frames > 10.0) {
            std::printf("!!!!!!! tryHWLock[%d+%d] : diff=%.1f ms => correct to %.1f frames backward !!!!!!!\n",
                        static_cast<int>(frame), entry, ms, frames);
            PrintStat(frame, entry, current, lastHW, items);
            return false;
        }
        std::printf("+++++++ tryHWLock[%d+%d] : diff=%.1f ms  => correct to %.1f frames backward +++++++\n",
                    static_cast<int>(frame), entry, ms, frames);
        delta += static_cast<int>(std::trunc(frames + 0.499));
        return true;
    }
    if (diff < -tolerance) {
        if (frames < -10.0) {
            std::printf("!!!!!!! tryHWLock[%d+%d] : diff=%.1f ms => correct to %.1f frames forward !!!!!!!\n",
                        static_cast<int>(frame), entry, ms, frames);
            PrintStat(frame, entry, current, lastHW, items);
            return false;
        }
        std::printf("+++++++ tryHWLock[%d+%d] : diff=%.1f ms  => correct to %.1f frames forward +++++++\n",
                    static_cast<int>(frame), entry, ms, frames);
        delta -= static_cast<int>(std::trunc(0.499 - frames));
        return true;
    }
    const int r = static_cast<int>(std::trunc(0.499 + ms));
    if (m_nDebugDiffHW - 1 <= r && r <= m_nDebugDiffHW + 1)
        return true;
    std::printf("+++++++ tryHWLock[%d+%d] : diff=%.1f ms == %.1f frames +++++++\n", static_cast<int>(frame), entry, ms,
                frames);
    m_nDebugDiffHW = r;
    return true;
}

void vt_renderer::PrintStat(unsigned int frame, int delta, unsigned int current, unsigned int last,
                            const std::vector<vt_fifo_item_stat>& items)
{
    for (const vt_fifo_item_stat& it : items)
        std::printf(" [%ld]%.1f", static_cast<long>(it.index),
                    static_cast<std::int32_t>(current - it.hw_time) / 148500.0);
    std::printf("  cur-last=%.1f  index=%d+%d -------\n", static_cast<std::int32_t>(current - last) / 148500.0,
                static_cast<int>(frame), delta);
}

void vt_renderer::write_teletext_to_vbi(std::vector<std::uint8_t>& data, vt_vbi_data& vbi)
{
    int count = 0;
    if (!m_teletext_encoder.next_data(data.data(), data.size(), count) || count <= 0)
        return;
    for (int i = 0; i < count; ++i) {
        bool first = true;
        int line = 0;
        if (!m_teletext_encoder.get_line_info(i, first, line) || line < 1)
            continue;
        // Teletext line L is row L - 1 of its field.
        const int field = first ? 0 : 1;
        const std::size_t row = static_cast<std::size_t>(line - 1);
        if (row >= vbi.m_nLines[field]) {
            // A line the output's VBI does not hold would lose every packet
            // put on it without a word.
            if (m_logLineOutside.pass())
                std::printf("vt_kr_renderer: teletext line %d of field %d lies outside the %zu VBI lines of the "
                            "output, its packet is not sent\n",
                            line, field + 1, vbi.m_nLines[field]);
            continue;
        }
        std::uint8_t* dst = vbi.get_line(field, row);
        if (dst)
            m_teletext_encoder.encode_line(i, reinterpret_cast<std::uint16_t*>(dst), vbi.m_nStride);
    }
}

void vt_renderer::write_scte104_to_vbi(std::vector<std::uint8_t>& data, vt_vbi_data& vbi)
{
    const std::uint64_t refused = m_scte104_encoder.refused_too_long();
    const auto& images = m_scte104_encoder.encoder(data.data(), data.size(), vbi.m_nStride);
    const std::uint64_t more = m_scte104_encoder.refused_too_long() - refused;
    if (more)
        m_statistics.m_scte35.nSkippedSample.add(more);
    const std::size_t n = std::min(images.size(), m_linesSCTE104.size());
    for (std::size_t k = 0; k < n; ++k) {
        // SCTE-104 line L is row L of the first field.
        const std::size_t row = m_linesSCTE104[k];
        if (row >= vbi.m_nLines[0]) {
            if (m_logLineOutside.pass())
                std::printf("vt_kr_renderer: SCTE-104 line %zu lies outside the %zu VBI lines of the output, its "
                            "message is not sent\n",
                            row, vbi.m_nLines[0]);
            continue;
        }
        std::uint8_t* dst = vbi.get_line(0, row);
        if (dst)
            m_scte104_encoder.convert(images[k].first, images[k].second, reinterpret_cast<std::uint16_t*>(dst),
                                      vbi.m_nStride);
    }
}

void vt_renderer::write_vbi_to_vbi(std::vector<std::uint8_t>& data, vt_vbi_data& vbi)
{
    if (!vbi.m_pData)
        return;
    const std::size_t n = std::min(data.size(), vbi.m_nSize);
    if (n)
        std::memcpy(vbi.m_pData, data.data(), n);
    // What the payload does not reach goes out black, not as the buffer's
    // old lines.
    const std::size_t from = (n + 3) & ~static_cast<std::size_t>(3);
    if (from < vbi.m_nSize)
        BlackUYVY16(vbi.m_pData + from, vbi.m_nSize - from);
    for (int f = 0; f < 2; ++f)
        for (std::size_t l = 0; l < vbi.m_nLines[f] && l < MAX_VBI_LINES; ++l)
            vbi.m_bUsed[f][l] = true;
}

#include "vt_kr_capture/vt_capture.h"
#include "vt_shared/vt_board_timing.h"
#include "vt_shared/vt_device_console.h"

#include <unistd.h>

#include <cstdio>

namespace {

const char* value_string(const GValue* value)
{
    const char* s = g_value_get_string(value);
    return s ? s : "";
}

}  // namespace

_vt_audio_pad::~_vt_audio_pad()
{
    if (pad)
        gst_object_unref(pad);
}

vt_capture::vt_capture(_Gstvtkrcapture* pElement, GstElementClass* pParentClass)
    : m_complex(m_alarms_manager),
      m_video(m_alarms_manager),
      m_audio(m_statistics.m_audio),
      m_pElement(pElement),
      m_pParentClass(pParentClass),
      m_output_stereo_format(0, 48000, 16, 2)
{
    m_video_fifo.set_pushed_hook(
        [this](GstPad* pad, GstFlowReturn ret, GstClockTime pts) { picture_pushed(pad, ret, pts); });
    m_audio_fifo.set_pushed_hook([this](GstPad* pad, GstFlowReturn ret, GstClockTime) { sound_pushed(pad, ret); });
    create_video_pad();
    create_teletext_pad();
    create_scte104_pad();
    create_vbi_pad(m_bUseVBI);
}

vt_capture::~vt_capture()
{
    close();
    m_list_audio_pad.clear();
    for (GstPad* pad : {m_video_pad.pad, m_teletext_pad.pad, m_scte104_pad.pad, m_vbi_pad.pad})
        if (pad)
            gst_object_unref(pad);
}

vt_v4l2_enum_video_format vt_capture::get_mode() const
{
    return m_bSeparateOpen ? m_nOpenMode.load() : m_nMode.load();
}

VTSDK::VTSoundFormat vt_capture::output_stereo_format() const
{
    std::lock_guard<std::mutex> lock(m_csFormat);
    return m_output_stereo_format;
}

GstStateChangeReturn vt_capture::change_state(GstStateChange transition)
{
    auto chain_up = [&] {
        return m_pParentClass && m_pParentClass->change_state
                   ? m_pParentClass->change_state(GST_ELEMENT(m_pElement), transition)
                   : GST_STATE_CHANGE_SUCCESS;
    };

    switch (transition) {
    case GST_STATE_CHANGE_NULL_TO_READY: {
        std::string v4l2, alsa;
        {
            std::lock_guard<std::mutex> lock(m_csNames);
            v4l2 = m_strV4l2Name;
            alsa = m_strAlsaName;
        }
        const vt_v4l2_enum_video_format mode = m_nMode;
        const uint32_t lines = static_cast<uint32_t>(audio_pad_count());
        int hDevice = -1;
        // A node that cannot be used fails the open in the device's words,
        // and the application is told which and why; nothing stays open
        // (GStreamer calls no READY to NULL after a failed NULL to READY).
        vt_device_failure failure;
        auto failed = [&](const vt_device_failure& why) {
            if (hDevice != -1)
                ::close(hDevice);
            post_failure(why);
            return GST_STATE_CHANGE_FAILURE;
        };
        vt_device_console_forget();
        switch (vt_v4l2_base_input_device::CheckDevice(hDevice, v4l2.c_str(), &failure)) {
        case vt_v4l2_base_input_device::eDTMultiPlane:
            if (!m_complex.init_device(hDevice, v4l2, mode, true, m_eTimeCodeType, lines, m_bGenerateFake,
                                       m_eBadFrameUsage)) {
                failure = m_complex.failure();
                std::printf("vt_kr_capture: m_complex.init_device ERROR !!!\n");
                return failed(failure);
            }
            m_bComplexOpen = true;
            {
                std::lock_guard<std::mutex> lock(m_csFormat);
                m_output_stereo_format = m_complex.get_stereo_format();
            }
            break;
        case vt_v4l2_base_input_device::eDTSepare:
            if (!m_video.init_device(hDevice, v4l2, mode, m_eTimeCodeType, m_bGenerateFake, m_eBadFrameUsage)) {
                failure = m_video.failure();
                std::printf("vt_kr_capture: m_video.init_device ERROR !!!\n");
                return failed(failure);
            }
            m_nOpenMode = mode;
            m_bSeparateOpen = true;
            // Audio comes from the ALSA device only when there is an audio
            // pad to carry it; a video-only capture needs no ALSA device.
            if (lines > 0) {
                vt_device_console_forget();
                if (!m_audio.open_device(alsa, true, lines, m_bGenerateFake)) {
                    failure = m_audio.failure();
                    close();
                    return failed(failure);
                }
                std::lock_guard<std::mutex> lock(m_csFormat);
                m_output_stereo_format = m_audio.get_format();
            }
            break;
        default:
            return failed(failure);
        }
        return chain_up();
    }
    case GST_STATE_CHANGE_READY_TO_PAUSED:
    case GST_STATE_CHANGE_PLAYING_TO_PAUSED: {
        if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
            m_bEos = false;
            m_audio_fifo.reset_pushed_end();
            m_video_fifo.reset_pushed_end();
            m_nPlacedEnd = 0;
        }
        // A live source: no preroll in PAUSED.
        const GstStateChangeReturn ret = chain_up();
        if (ret == GST_STATE_CHANGE_FAILURE)
            return ret;
        if (transition == GST_STATE_CHANGE_PLAYING_TO_PAUSED)
            stop_for_pause();
        return GST_STATE_CHANGE_NO_PREROLL;
    }
    case GST_STATE_CHANGE_PAUSED_TO_READY: {
        // The elements downstream went to READY first and let go of any
        // push a pause left held: the senders a pause left end now.
        const GstStateChangeReturn ret = chain_up();
        if (ret != GST_STATE_CHANGE_FAILURE)
            stop();
        return ret;
    }
    case GST_STATE_CHANGE_PAUSED_TO_PLAYING:
        // A run whose devices cannot stream stays in PAUSED, with its error.
        if (!start())
            return GST_STATE_CHANGE_FAILURE;
        return chain_up();
    case GST_STATE_CHANGE_READY_TO_NULL: {
        const GstStateChangeReturn ret = chain_up();
        if (ret != GST_STATE_CHANGE_FAILURE)
            close();
        return ret;
    }
    default:
        return chain_up();
    }
}

bool vt_capture::start()
{
    vt_device_failure failure;
    if (begin_run(failure))
        return true;
    // Nothing of the failed start goes on: the threads, the streaming and
    // the pools end; the devices stay open, as PAUSED has them.
    stop();
    post_failure(failure);
    return false;
}

void vt_capture::post_failure(const vt_device_failure& failure)
{
    if (!m_pElement)
        return;
    // A device that failed without saying why still names the element's node.
    vt_device_failure named = failure;
    if (!named.failed()) {
        std::lock_guard<std::mutex> lock(m_csNames);
        named.keep(vt_device_way::input, m_strV4l2Name, "cannot be used");
    }
    VT_POST_DEVICE_FAILURE(GST_ELEMENT(m_pElement), named, GST_RESOURCE_ERROR_OPEN_READ);
}

bool vt_capture::begin_run(vt_device_failure& failure)
{
    const bool resuming = m_bAfterPause;
    if (m_bCapturing)
        stop();
    unflush_own_pads();
    std::lock_guard<std::recursive_mutex> lock(m_csPads);
    // A node that the last stop closed, since it refused its stream-off, is
    // set up again for this run, before the caps and pools that follow its
    // format. One that cannot be stays closed, and fails the run below when
    // the run needs it; the next start tries again.
    m_complex.set_up_again();
    m_video.set_up_again();
    m_bResuming = resuming;
    m_bAfterPause = false;
    // A new run: no restart of the last one counts, and nothing failed yet.
    m_watch.forget();
    m_soundWatch.forget();
    m_bRunFailed = false;
    m_bSoundGaveUp = false;
    m_soundFailure.clear();
    m_logRestart.reset();
    m_logSoundRestart.reset();
    begin_running_time_run();
    m_nGstVideoTimeCodeIndex = 0;
    m_statistics.reset();
    m_logTimeCode.reset();
    const vt_board_rate rate = vt_board_exact_rate(get_mode());
    m_idr_inserter.start_inspector(m_video_pad.pad, static_cast<double>(rate.num) / static_cast<double>(rate.den));

    m_bKeepAudioCaps = resuming && m_audio_fifo.holds_earlier_sender();
    m_bKeepVideoCaps = resuming && m_video_fifo.holds_earlier_sender();
    neogation();
    m_bResuming = false;
    m_bKeepAudioCaps = false;
    m_bKeepVideoCaps = false;

    const bool bVideo = isConnect(m_video_pad.pad);
    const bool bUseVBI = m_bUseVBI;
    const bool bTeletext = !bUseVBI && isConnect(m_teletext_pad.pad);
    const bool bVBI = bUseVBI && isConnect(m_vbi_pad.pad);

    bool bAudio = false;
    {
        std::lock_guard<std::mutex> ac3(m_csAc3Pads);
        m_vAc3Pads.clear();
        for (auto& pad : m_list_audio_pad) {
            if (!isConnect(pad->pad))
                continue;
            if (pad->m_psdi_burst) {
                pad->m_psdi_burst->flash();
                if (pad->m_psdi_burst->get_data_type() == vt_sdi_burst_ac3)
                    m_vAc3Pads.push_back(pad->pad);
            }
            bAudio = true;
        }
    }

    // A node that had to be set up again for this run and could not be is
    // closed: the run would capture nothing.
    vt_v4l2_base_input_device* lost = nullptr;
    if (m_bComplexOpen && !m_complex.is_open())
        lost = &m_complex;
    else if (m_bSeparateOpen && !m_video.is_open())
        lost = &m_video;
    if (bVideo && lost) {
        failure = lost->failure();
        return false;
    }
    // The devices start before anything of the run does: a node (or ALSA
    // device) that refuses its buffers or its start fails the start, and
    // no thread, alarm or sender has begun. The ALSA device is needed only
    // when a sound pad is linked.
    vt_v4l2_base_input_device* video = nullptr;
    if (bVideo)
        video = m_complex.is_open() ? static_cast<vt_v4l2_base_input_device*>(&m_complex)
                : m_video.is_open() ? static_cast<vt_v4l2_base_input_device*>(&m_video)
                                    : nullptr;
    vt_device_console_forget();
    if (video && !video->prepare_capture()) {
        failure = video->failure();
        return false;
    }
    vt_device_console_forget();
    if (m_audio.is_open() && !m_audio.prepare_capture() && bAudio) {
        failure = m_audio.failure();
        return false;
    }
    vt_device_console_forget();
    const bool streaming = video == &m_complex ? m_complex.start_capture()
                           : video == &m_video ? m_video.start_capture()
                                               : true;
    if (!streaming) {
        failure = video->failure();
        return false;
    }
    vt_device_console_forget();
    if (bAudio && m_audio.is_open() && !m_audio.start_capture()) {
        failure = m_audio.failure();
        return false;
    }

    m_bRunVideo = bVideo;
    m_bRunAudio = bAudio;
    m_bRunTeletext = bTeletext;
    m_bRunVBI = bVBI;
    m_alarms_manager.start(bVideo, bAudio, bTeletext, bVBI);
    m_bCapturing = true;

    // Set before any thread runs: the video thread reads them too (the
    // multi-planar node's AC-3 bursts are stamped through the sound's
    // placement).
    m_nSoundOffset = 0;
    m_bPlaceSound = bVideo && !m_complex.is_open() && m_video.is_open() && m_audio.is_open();
    m_bSoundPlaced = !m_bPlaceSound;
    m_bSoundWithPictures = bVideo && m_complex.is_open();
    // The senders start before the threads that feed them.
    if (bAudio)
        m_audio_fifo.start();
    if (bVideo) {
        m_video_fifo.start();
        m_fVideoExit = std::make_shared<std::promise<void>>();
        std::future<void> fExit = m_fVideoExit->get_future();
        if (m_complex.is_open()) {
            m_video_thread = std::thread([this, f = std::move(fExit), bParse = !bUseVBI]() mutable {
                work_complex_thread(std::move(f), bParse);
            });
        } else if (bUseVBI) {
            m_video_thread =
                std::thread([this, f = std::move(fExit)]() mutable { work_video_vbi_thread(std::move(f)); });
        } else {
            m_video_thread = std::thread([this, f = std::move(fExit)]() mutable { work_video_thread(std::move(f)); });
        }
    }
    if (bAudio) {
        m_fAudioExit = std::make_shared<std::promise<void>>();
        m_audio_thread =
            std::thread([this, f = m_fAudioExit->get_future()]() mutable { work_audio_thread(std::move(f)); });
    }
    return true;
}

void vt_capture::stop()
{
    m_alarms_manager.stop();
    flush_own_pads();
    flush_own_pools();
    end_run(true);
    m_bAfterPause = false;
}

void vt_capture::stop_for_pause()
{
    m_alarms_manager.stop();
    // The pads flush now: what the senders still hold is refused, and a
    // sender inside a push downstream, which a paused element there may
    // hold until it plays again, flushes or goes to READY, is left to end
    // by itself, as GStreamer's own live sources leave their streaming
    // thread at a pause. The capture threads push nothing themselves: they
    // end within their turn.
    flush_own_pads();
    flush_own_pools();
    end_run(false);
    m_bAfterPause = true;
}

void vt_capture::ask_new_segments()
{
    std::lock_guard<std::recursive_mutex> lock(m_csPads);
    m_send_video_new_segment = true;
    m_send_teletext_new_segment = true;
    m_send_scte104_new_segment = true;
    m_send_vbi_new_segment = true;
    for (auto& a : m_list_audio_pad)
        a->m_send_audio_new_segment = true;
}

void vt_capture::flush_own_pools()
{
    std::lock_guard<std::recursive_mutex> lock(m_csPads);
    for (auto* pool : {&m_pVideoBufferPool, &m_pTeletextBufferPool, &m_pScte104BufferPool, &m_pVbiBufferPool})
        if (*pool)
            gst_buffer_pool_set_flushing(pool->get(), TRUE);
    for (auto& a : m_list_audio_pad)
        if (a->m_pAudioBufferPool)
            gst_buffer_pool_set_flushing(a->m_pAudioBufferPool.get(), TRUE);
}

void vt_capture::flush_own_pads()
{
    std::lock_guard<std::recursive_mutex> lock(m_csPads);
    m_bOwnPadsFlushing = true;
    std::vector<GstPad*> pads = {m_video_pad.pad, m_teletext_pad.pad, m_scte104_pad.pad, m_vbi_pad.pad};
    for (const auto& a : m_list_audio_pad)
        pads.push_back(a->pad);
    for (GstPad* pad : pads) {
        if (!pad)
            continue;
        GST_OBJECT_LOCK(pad);
        const bool mark = GST_PAD_MODE(pad) != GST_PAD_MODE_NONE && !GST_PAD_IS_FLUSHING(pad);
        if (mark)
            GST_PAD_SET_FLUSHING(pad);
        GST_OBJECT_UNLOCK(pad);
        if (mark)
            m_vFlushingPads.push_back(GST_PAD(gst_object_ref(pad)));
    }
}

void vt_capture::unflush_own_pads()
{
    std::lock_guard<std::recursive_mutex> lock(m_csPads);
    for (GstPad* pad : m_vFlushingPads) {
        // A pad deactivated since (the element went to READY) stays as its
        // activation leaves it.
        GST_OBJECT_LOCK(pad);
        if (GST_PAD_MODE(pad) != GST_PAD_MODE_NONE)
            GST_PAD_UNSET_FLUSHING(pad);
        GST_OBJECT_UNLOCK(pad);
        gst_object_unref(pad);
    }
    m_vFlushingPads.clear();
    m_bOwnPadsFlushing = false;
}

void vt_capture::end_run(bool bWaitHeld)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_csPads);
        // A promise is set once; the threads keep their futures.
        if (m_fVideoExit) {
            m_fVideoExit->set_value();
            m_fVideoExit.reset();
        }
        if (m_fAudioExit) {
            m_fAudioExit->set_value();
            m_fAudioExit.reset();
        }
    }
    // The senders only push: one held downstream is left to end by itself
    // when let go, touching nothing of a later run.
    for (CGstSampleFifo* sender : {&m_audio_fifo, &m_video_fifo}) {
        if (bWaitHeld)
            sender->stop();
        else
            sender->stop_leaving_held();
    }
    if (m_video_thread.joinable())
        m_video_thread.join();
    if (m_audio_thread.joinable())
        m_audio_thread.join();

    // A node that refused its stream-off is closed, so that the next run
    // finds it as a stopped one when it sets it up again.
    m_complex.stop_streaming();
    m_video.stop_streaming();
    if (m_audio.is_open())
        m_audio.stop_capture();

    std::lock_guard<std::recursive_mutex> lock(m_csPads);
    m_pVideoBufferPool.reset();
    m_pVideoSegment.reset();
    for (auto& a : m_list_audio_pad) {
        a->m_pAudioBufferPool.reset();
        a->m_pAudioSegment.reset();
    }
    m_pTeletextBufferPool.reset();
    m_pTeletextSegment.reset();
    m_pScte104BufferPool.reset();
    m_pScte104Segment.reset();
    m_idr_inserter.stop_inspector();
    m_pVbiBufferPool.reset();
    m_pVbiSegment.reset();
    ask_new_segments();
    m_nGstVideoTimeCodeIndex = 0;
    m_listGstVideoTimeCode.clear();
    m_bAudioFormatIsFixed = false;
    m_pRunClock.reset();
    m_clock_offset.reset();
    m_bCapturing = false;
}

bool vt_capture::close()
{
    stop();
    {
        // Back in READY the element's pads were deactivated by the parent
        // class; the next PAUSED activates them all.
        std::lock_guard<std::recursive_mutex> lock(m_csPads);
        for (GstPad* pad : m_vFlushingPads)
            gst_object_unref(pad);
        m_vFlushingPads.clear();
        m_vAllocation.clear();
    }
    m_bComplexOpen = false;
    m_bSeparateOpen = false;
    if (m_complex.is_open() || m_complex.awaits_set_up())
        m_complex.close_device();
    if (m_video.is_open() || m_video.awaits_set_up())
        m_video.close_device();
    if (m_audio.is_open())
        m_audio.close_device();
    return true;
}

void vt_capture::set_property(guint id, const GValue* value, GParamSpec* pspec)
{
    switch (id) {
    case PROP_V4L2: {
        std::lock_guard<std::mutex> lock(m_csNames);
        m_strV4l2Name = value_string(value);
        break;
    }
    case PROP_ALSA: {
        std::lock_guard<std::mutex> lock(m_csNames);
        m_strAlsaName = value_string(value);
        break;
    }
    case PROP_SDI_OUTPUT_MODE:
        m_nMode = static_cast<vt_v4l2_enum_video_format>(g_value_get_uint(value));
        break;
    case PROP_NUMBER_OF_AUDIO_LINES:
        update_audio_pad(g_value_get_uint(value));
        break;
    case PROP_GENERATE_FRAME:
        m_bGenerateFake = g_value_get_boolean(value);
        break;
    case PROP_BAD_FRAME_USAGE:
        m_eBadFrameUsage = static_cast<eBadFrameUsage>(g_value_get_uint(value));
        break;
    case PROP_USE_VBI:
        update_vbi_pad(g_value_get_boolean(value));
        break;
    case PROP_CAPTURE_TIMECODE_TYPE:
        m_eTimeCodeType = static_cast<v4l2_corvane_timecode_type>(g_value_get_uint(value));
        break;
    case PROP_DEFAULT_AUDIO_BITS:
        m_bDefaultAudio32bps = g_value_get_uint(value) != 0;
        break;
    case PROP_ALARM_SOURCE_NAME:
        m_alarms_manager.set_source(value_string(value));
        break;
    case PROP_ALARM_MANAGER:
        m_alarms_manager.set_alarm_manager(static_cast<vt_i_alarm_manager*>(g_value_get_pointer(value)));
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(G_OBJECT(m_pElement), id, pspec);
        break;
    }
}

void vt_capture::get_property(guint id, GValue* value, GParamSpec* pspec)
{
    switch (id) {
    case PROP_V4L2: {
        std::lock_guard<std::mutex> lock(m_csNames);
        g_value_set_string(value, m_strV4l2Name.c_str());
        break;
    }
    case PROP_ALSA: {
        std::lock_guard<std::mutex> lock(m_csNames);
        g_value_set_string(value, m_strAlsaName.c_str());
        break;
    }
    case PROP_SDI_OUTPUT_MODE:
        g_value_set_uint(value, static_cast<guint>(m_nMode.load()));
        break;
    case PROP_NUMBER_OF_AUDIO_LINES:
        g_value_set_uint(value, static_cast<guint>(audio_pad_count()));
        break;
    case PROP_GENERATE_FRAME:
        g_value_set_boolean(value, m_bGenerateFake.load());
        break;
    case PROP_BAD_FRAME_USAGE:
        g_value_set_uint(value, static_cast<guint>(m_eBadFrameUsage.load()));
        break;
    case PROP_STATISTICS:
        get_statistics(value);
        break;
    case PROP_USE_VBI:
        g_value_set_boolean(value, m_bUseVBI.load());
        break;
    case PROP_CAPTURE_TIMECODE_TYPE:
        g_value_set_uint(value, static_cast<guint>(m_eTimeCodeType.load()));
        break;
    case PROP_DEFAULT_AUDIO_BITS:
        g_value_set_uint(value, m_bDefaultAudio32bps ? 1u : 0u);
        break;
    case PROP_TIME_RESERVE_MS:
        g_value_set_int(value, m_bComplexOpen ? m_complex.get_time_reserve_ms() : -1);
        break;
    case PROP_ALARM_SOURCE_NAME:
        g_value_set_string(value, m_alarms_manager.get_source().c_str());
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(G_OBJECT(m_pElement), id, pspec);
        break;
    }
}

void vt_capture::get_statistics(GValue* value)
{
    if (value)
        g_value_set_pointer(value, &m_statistics);
}

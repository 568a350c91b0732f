// The running half of the engine: the capture thread loops, the segments,
// and the audio pushes (PCM and AC-3, both through the sound's sender).
#include "vt_kr_capture/vt_capture.h"
#include "vt_shared/vt_clock_offset.h"
#include "vt_shared/vt_device_console.h"
#include "vt_shared/vt_pad_event.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

using clock_type = std::chrono::steady_clock;
// How long separate-node sound waits for the pictures that place it.
constexpr std::chrono::seconds kPlaceSoundWait{5};

unsigned long ms_since(clock_type::time_point t)
{
    const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t).count();
    return d > 0 ? static_cast<unsigned long>(d) : 0ul;
}

uint64_t ns_since(clock_type::time_point t)
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now() - t).count());
}

bool stopped(std::future<void>& fExit, std::chrono::milliseconds wait)
{
    return fExit.wait_for(wait) == std::future_status::ready;
}

}  // namespace

uint64_t vt_capture::burst_position_to_pts(uint64_t position)
{
    const uint64_t sample = vt_sdi_burst::position_to_sample(position);
    return static_cast<uint64_t>(static_cast<unsigned __int128>(sample) * 1000000000u / 48000u);
}

uint64_t vt_capture::run_origin(uint64_t start)
{
    uint64_t origin = GST_CLOCK_TIME_NONE;
    return m_nRunOrigin.compare_exchange_strong(origin, start) ? start : origin;
}

bool vt_capture::cut_point(uint64_t start, uint64_t& origin)
{
    if (clocked()) {
        origin = m_nRunStartRt;
        return true;
    }
    // The first run without a clock starts a pad whose first buffer comes
    // before the origin at 0 (the sound kept while late pictures were
    // awaited), as there is no earlier running time to go on from.
    if (m_nRunBase == 0)
        return false;
    origin = run_origin(start);
    return true;
}

bool vt_capture::send_new_segment(GstPad* pad, std::atomic<bool>& flag, std::shared_ptr<GstSegment>& segment,
                                  uint64_t start, CGstSampleFifo& sender)
{
    // A pad still flushing would refuse the buffer: it is left out here and
    // fixes no origin.
    if (m_bOwnPadsFlushing)
        return false;
    if (!flag.load())
        return true;
    uint64_t base = start;
    if (!clocked()) {
        // The first segment of the run fixes its origin; a pad whose first
        // buffer comes later than that starts as much later in running
        // time. After a pause one that comes earlier (a picture begun
        // before the sound that opened the run) has no place under the
        // run's mapping: it is left out, and the pad's next buffer asks
        // again.
        const uint64_t origin = run_origin(start);
        const uint64_t runBase = m_nRunBase;
        if (start < origin && runBase != 0)
            return false;
        base = runBase + (start > origin ? start - origin : 0);
    }
    // With a clock the stamps are running times already: the segment maps
    // each to itself.
    if (!segment)
        segment.reset(gst_segment_new(), gst_segment_free);
    gst_segment_init(segment.get(), GST_FORMAT_TIME);
    segment->start = start;
    segment->stop = GST_CLOCK_TIME_NONE;
    segment->duration = GST_CLOCK_TIME_NONE;
    segment->base = base;
    segment->position = start;
    GstEvent* event = gst_event_new_segment(segment.get());
    if (!sender.add_event(pad, event)) {
        gst_event_unref(event);
        return false;
    }
    flag = false;
    return true;
}

void vt_capture::begin_running_time_run()
{
    m_nRunOrigin = GST_CLOCK_TIME_NONE;
    m_time_line.reset();
    m_bCaptureTimes = false;
    m_lastFrame = running_span();
    m_lastSound = running_span();
    m_nPicturesQueued = 0;
    GstClock* clock = gst_element_get_clock(GST_ELEMENT_CAST(m_pElement));
    if (!clock) {
        m_pRunClock.reset();
        // What the senders pushed (a push a paused element holds included):
        // a run that stopped dropped what they still had queued.
        m_nRunBase = std::max(m_video_fifo.pushed_end(), m_audio_fifo.pushed_end());
        return;
    }
    m_pRunClock.reset(clock, gst_object_unref);
    // The pipeline set the base time before this start: the running time
    // now is where the run begins, and what the devices captured before
    // it (while paused, or before the pipeline played) has no place in it.
    m_nRunBaseTime = gst_element_get_base_time(GST_ELEMENT_CAST(m_pElement));
    // Read afresh each run: a network or PTP clock may have moved.
    m_clock_offset.reset();
    m_clock_offset.set_clock(clock);
    m_nClockOffset = 0;
    sample_clock_offset();
    const int64_t now = vt_monotonic_ns() + m_nClockOffset.load() - static_cast<int64_t>(m_nRunBaseTime);
    m_nRunStartRt = std::max<uint64_t>(now > 0 ? static_cast<uint64_t>(now) : 0, m_nPlacedEnd.load());
}

void vt_capture::sample_clock_offset()
{
    int64_t offset = 0;
    if (m_clock_offset.update(offset))
        m_nClockOffset = offset;
}

bool vt_capture::to_running(uint64_t stream, uint64_t& running) const
{
    int64_t mono = 0;
    if (!m_time_line.to_monotonic(stream, mono))
        return false;
    const int64_t r = mono + m_nClockOffset.load() - static_cast<int64_t>(m_nRunBaseTime);
    if (r < 0)
        return false;
    running = static_cast<uint64_t>(r);
    return true;
}

void vt_capture::note_capture(const vt_capture_frame& frame, const vt_capture_frame& frame2)
{
    if (!clocked())
        return;
    sample_clock_offset();
    const int64_t now = vt_monotonic_ns();
    // A capture time ahead of now, or from long ago, is no reading of this
    // clock.
    auto usable = [now](const vt_capture_frame& f) {
        return f.bValid && f.sysTime != 0 && f.sysPts != 0 && static_cast<int64_t>(f.sysTime) <= now + 1000000 &&
               now - static_cast<int64_t>(f.sysTime) < 10 * static_cast<int64_t>(GST_SECOND);
    };
    bool read = false;
    for (const vt_capture_frame* f : {&frame, &frame2})
        if (usable(*f)) {
            if (!m_bCaptureTimes) {
                // The first true capture time: what was guessed before goes.
                m_time_line.reset();
                m_bCaptureTimes = true;
            }
            m_time_line.observe(f->sysPts, static_cast<int64_t>(f->sysTime));
            read = true;
        }
    // A driver that tells no capture times: the frame was complete by now,
    // its dequeue.
    if (!read && !m_bCaptureTimes)
        m_time_line.observe(frame.ptsStop, now);
}

bool vt_capture::span_to_running(running_span& last, uint64_t& start, uint64_t& stop)
{
    uint64_t a = 0, b = 0;
    if (!to_running(start, a) || !to_running(stop, b))
        return false;
    return place_span(last, start, stop, a, b);
}

bool vt_capture::place_span(running_span& last, uint64_t& start, uint64_t& stop, uint64_t a, uint64_t b)
{
    // Within a millisecond: the same time, but for the line's steps.
    if (start == last.stream_end && (a > last.running_end ? a - last.running_end : last.running_end - a) < GST_MSECOND)
        a = last.running_end;
    // Behind what was placed before (the running time never goes back).
    if (last.stream_end != GST_CLOCK_TIME_NONE && a < last.running_end)
        return false;
    b = std::max(a, b);
    last.stream_end = stop;
    last.running_end = b;
    // What was captured ends by now; a device that ran ahead of the clock
    // (one that is not paced) holds no later run back.
    const int64_t now = vt_monotonic_ns() + m_nClockOffset.load() - static_cast<int64_t>(m_nRunBaseTime);
    const uint64_t end = std::min<uint64_t>(b, now > 0 ? static_cast<uint64_t>(now) : 0);
    uint64_t seen = m_nPlacedEnd.load();
    while (end > seen && !m_nPlacedEnd.compare_exchange_weak(seen, end)) {}
    start = a;
    stop = b;
    return true;
}

bool vt_capture::place_frame(vt_capture_frame& frame, vt_capture_frame& frame2)
{
    if (!clocked())
        return true;
    uint64_t start = frame.ptsStart, stop = frame.ptsStop;
    // Begun before the run (captured while paused, or before the pipeline
    // played): not placed, so the run's first picture starts its line.
    uint64_t at = 0;
    if (!to_running(start, at) || at < m_nRunStartRt)
        return false;
    if (!span_to_running(m_lastFrame, start, stop))
        return false;
    for (vt_capture_frame* f : {&frame, &frame2}) {
        f->ptsStart = start;
        f->ptsStop = stop;
    }
    return true;
}

void vt_capture::picture_pushed(GstPad* pad, GstFlowReturn ret, GstClockTime pts)
{
    const bool video = pad == m_video_pad.pad;
    if (!video && pad != m_vbi_pad.pad)
        return;  // teletext and SCTE-104 go whatever comes of them
    if (ret == GST_FLOW_OK) {
        if (video) {
            ++m_statistics.m_video.nPushIndexFrame;
            m_statistics.m_video.nLastFrameTime = pts;
            m_logVideoPush.reset();
        } else {
            m_logVbiPush.reset();
        }
        return;
    }
    // A flushing pad is a stop in progress, not a failure.
    if (ret == GST_FLOW_FLUSHING)
        return;
    const std::string number = std::to_string(static_cast<int>(ret));
    if (video) {
        m_statistics.m_video.set_last_error("Can't push buffer, err = " + number);
        if (m_logVideoPush.pass())
            std::printf("vtkrcapture: Can't push buffer, err =  %s\n", number.c_str());
    } else {
        m_statistics.m_vbi.set_last_error("Can't push buffer, err = " + number);
        if (m_logVbiPush.pass())
            std::printf("vtkrcapture: Can't push buffer, err = %s\n", number.c_str());
    }
}

void vt_capture::sound_pushed(GstPad* pad, GstFlowReturn ret)
{
    // PCM goes whatever comes of it; a refused AC-3 frame is told.
    {
        std::lock_guard<std::mutex> lock(m_csAc3Pads);
        if (std::find(m_vAc3Pads.begin(), m_vAc3Pads.end(), pad) == m_vAc3Pads.end())
            return;
    }
    if (ret == GST_FLOW_OK)
        m_logAc3Push.reset();
    // A flushing pad is a stop in progress, not a failure.
    if (ret == GST_FLOW_OK || ret == GST_FLOW_FLUSHING)
        return;
    if (m_logAc3Push.pass())
        std::printf("callback: ret = ::gst_pad_push(pAudioPad->pad, pBuffer), %d\n", static_cast<int>(ret));
}

void vt_capture::update_signal_state(vt_signal_state state)
{
    m_alarms_manager.signal_state_event(state, 1);
    if (state == m_statistics.m_video.signal_state)
        return;
    // Each lasting state: its console line and the counter of its episodes.
    static const struct {
        vt_signal_state state;
        const char* line;
        std::atomic<uint64_t> vt_video_statistics::*count;
    } kStates[] = {
        {vt_no_data, "vtkrcapture: input signal state no data\n", &vt_video_statistics::nSignalNoData},
        {vt_no_link, "vtkrcapture: input signal state no link\n", &vt_video_statistics::nSignalNoLink},
        {vt_no_lock, "vtkrcapture: input signal state no lock\n", &vt_video_statistics::nSignalNoLock},
        {vt_range, "vtkrcapture: input signal range\n", &vt_video_statistics::nSignalRange},
        {vt_unknown, "vtkrcapture: input signal state unknown\n", &vt_video_statistics::nSignalUnknown},
    };
    for (const auto& s : kStates)
        if (s.state == state) {
            std::fputs(s.line, stdout);
            ++(m_statistics.m_video.*s.count);
            break;
        }
    m_statistics.m_video.signal_state = state;
}

void vt_capture::count_frame(const vt_capture_frame& frame, uint64_t fake_frames, uint64_t error_buffers, bool& first)
{
    vt_video_statistics& v = m_statistics.m_video;
    const uint64_t previous = v.nSeqFromDevice;
    v.nSeqFromDevice = frame.nSeq;
    // The first frame of a run has nothing before it to miss.
    if (!first && frame.nSeq - previous != 1) {
        const int64_t missed = static_cast<int64_t>(frame.nSeq - previous - 1);
        v.nDroppedFrame += static_cast<uint64_t>(missed < 0 ? -missed : missed);
        if (frame.nSeq > 10)
            m_alarms_manager.drop_event();
    }
    first = false;
    v.nFakeFrames = fake_frames;
    v.nErrorBuffer = error_buffers;
}

void vt_capture::push_frame_data(vt_capture_frame& frame, vt_capture_frame& frame2, bool bParse)
{
    if (bParse) {
        if (frame.is_has_teletext()) {
            push_teletext(frame);
            ++m_statistics.m_teletext.nPushIndexFrame;
            m_statistics.m_teletext.nLastFrameTime = frame.ptsStart;
        }
        if (frame.is_has_scte_104()) {
            push_scte104(frame);
            ++m_statistics.m_scte104.nPushIndexFrame;
            m_statistics.m_scte104.nLastFrameTime = frame.ptsStart;
        }
    } else if (frame.is_has_vbi()) {
        push_vbi(frame, frame2);
        ++m_statistics.m_vbi.nPushIndexFrame;
        m_statistics.m_vbi.nLastFrameTime = frame.ptsStart;
    }
}

gboolean vt_capture::send_event(GstEvent* event)
{
    if (GST_EVENT_TYPE(event) == GST_EVENT_EOS && !m_bEos)
        m_nEosAt = vt_monotonic_ns();
    return vt_source_send_event(m_pParentClass, GST_ELEMENT_CAST(m_pElement), event, m_bEos);
}

bool vt_capture::turn_ends(bool mapped, const vt_capture_frame& frame, const vt_capture_frame& frame2, bool& eos,
                           bool audio)
{
    // Asked to end: the frames captured before the ask still go (a thread
    // behind the board reads them from the device), then the end behind
    // them, once nothing captured before it is left.
    const uint64_t end = frame2.bValid && frame2.sysTime ? frame2.sysTime : frame.sysTime;
    const bool before = end != 0 && static_cast<int64_t>(end) <= m_nEosAt.load();
    if (mapped && (!m_bEos || before))
        return false;
    if (m_bEos)
        end_of_stream_turn(eos, true, audio);
    return true;
}

bool vt_capture::end_of_stream_turn(bool& sent, bool video, bool audio)
{
    if (!m_bEos)
        return false;
    // A run that failed ends no stream: what it never captured does not end.
    if (m_bRunFailed)
        return true;
    if (sent)
        return true;
    std::vector<GstPad*> pads;
    if (video)
        for (GstPad* pad : {m_video_pad.pad, m_teletext_pad.pad, m_scte104_pad.pad, m_vbi_pad.pad})
            if (pad && isConnect(pad))
                pads.push_back(pad);
    const size_t first_audio = pads.size();
    if (audio)
        for (const auto& a : m_list_audio_pad)
            if (a->pad && isConnect(a->pad))
                pads.push_back(a->pad);
    sent = true;
    // Each behind what its sender holds for the pad.
    for (size_t i = 0; i < pads.size(); ++i)
        if (!(i < first_audio ? m_video_fifo : m_audio_fifo).add_eos(pads[i]))
            gst_pad_push_event(pads[i], gst_event_new_eos());
    return true;
}

void vt_capture::watch_signal(vt_signal_state state)
{
    // A state the node cannot tell (its query refused) is no missing
    // signal: a node that then captures nothing is watched.
    if (state == vt_ok || state == vt_unknown)
        m_watch.arm(vt_device_watch::clock::now());
    else
        m_watch.disarm();
}

vt_capture::watch_step vt_capture::watch_node(vt_v4l2_base_input_device& node, uint64_t& captured,
                                              std::future<void>& fExit)
{
    using watch_clock = vt_device_watch::clock;
    if (node.captured_frames() != captured) {
        captured = node.captured_frames();
        m_watch.delivered(watch_clock::now());
        return watch_step::go_on;
    }
    const auto now = watch_clock::now();
    switch (m_watch.check(now)) {
    case vt_device_watch::verdict::wait:
        return watch_step::go_on;
    case vt_device_watch::verdict::restart:
        if (m_logRestart.pass())
            std::printf("vtkrcapture: nothing captured from device '%s' for %lld ms, restarting it\n",
                        node.silent_node().c_str(), static_cast<long long>(m_watch.dead_for().count()));
        // A step the node refuses is kept as the run's failure; the watch
        // gives the node its bound again either way.
        node.restart_capture();
        m_watch.restarted(watch_clock::now());
        return watch_step::restarted;
    case vt_device_watch::verdict::give_up:
        break;
    }
    // What the node refused last names the failure; a node that refused
    // nothing is named by what it did not do.
    vt_device_failure failure = node.run_failure();
    if (!failure.failed()) {
        const std::string words = m_watch.dead_words(vt_device_way::input, now);
        vt_device_console("vtkrcapture: Input device %s %s\n", node.silent_node().c_str(), words.c_str());
        failure.keep(vt_device_way::input, node.silent_node(), words, true);
    }
    fail_run(node, failure, fExit);
    return watch_step::failed;
}

void vt_capture::fail_run(vt_v4l2_base_input_device& node, const vt_device_failure& failure, std::future<void>& fExit)
{
    // The nodes stop first, so that an application that hears of it finds
    // them stopped.
    node.stop_capture();
    end_failed_run(failure, fExit);
}

bool vt_capture::sound_ends_run(bool& failed, std::future<void>& fExit)
{
    if (failed || !m_bSoundGaveUp)
        return false;
    fail_run(m_video, m_soundFailure, fExit);
    failed = true;
    return true;
}

bool vt_capture::watch_sound_signal()
{
    // The pictures' thread reads the signal each turn; without it the node
    // is asked (it streams nothing, but tells its input's state).
    const vt_signal_state state = m_bRunVideo         ? m_statistics.m_video.signal_state.load()
                                  : m_video.is_open() ? m_video.get_signal_state()
                                                      : vt_ok;
    // As for the pictures: a state the node cannot tell is no missing signal.
    const bool signal = state == vt_ok || state == vt_unknown;
    if (signal)
        m_soundWatch.arm(vt_device_watch::clock::now());
    else
        m_soundWatch.disarm();
    return signal;
}

bool vt_capture::watch_sound(uint64_t& read, uint64_t overruns, bool signal, std::future<void>& fExit)
{
    using watch_clock = vt_device_watch::clock;
    const auto now = watch_clock::now();
    if (m_audio.read_blocks() != read) {
        read = m_audio.read_blocks();
        m_soundWatch.delivered(now);
        return true;
    }
    if (m_audio.get_overruns() != overruns) {
        // The read met an overrun, and map_frame started the device again:
        // a restart of the element's own. One that comes again and again
        // without a block read between (a recovery refused each time) is
        // given up as a device that keeps failing; without a signal it
        // only waits.
        if (!signal)
            return true;
        if (!m_soundWatch.exhausted()) {
            m_soundWatch.restarted(now);
            return true;
        }
    } else {
        switch (m_soundWatch.check(now)) {
        case vt_device_watch::verdict::wait:
            return true;
        case vt_device_watch::verdict::restart:
            if (m_logSoundRestart.pass())
                std::printf("vtkrcapture: nothing captured from ALSA device '%s' for %lld ms, restarting it\n",
                            m_audio.name().c_str(), static_cast<long long>(m_soundWatch.dead_for().count()));
            // A step the device refuses is kept as the run's failure; the
            // watch gives the device its bound again either way.
            m_audio.restart_capture();
            m_soundWatch.restarted(watch_clock::now());
            return true;
        case vt_device_watch::verdict::give_up:
            break;
        }
    }
    // What the device refused last names the failure; one that refused
    // nothing is named by what it did not do.
    vt_device_failure failure = m_audio.run_failure();
    if (!failure.failed()) {
        const std::string words = m_soundWatch.dead_words(vt_device_way::input, now);
        vt_device_console("vtkrcapture: ALSA device %s %s\n", m_audio.name().c_str(), words.c_str());
        failure.keep("ALSA device " + m_audio.name() + " " + words, true);
    }
    m_audio.stop_capture();
    if (m_bRunVideo) {
        // The video thread ends the run at its next turn, its node stopped
        // first, so that one thread posts the run's one error.
        m_soundFailure = failure;
        m_bSoundGaveUp = true;
    } else {
        end_failed_run(failure, fExit);
    }
    return false;
}

void vt_capture::end_failed_run(const vt_device_failure& failure, std::future<void>& fExit)
{
    m_bRunFailed = true;
    // Nothing goes downstream after the error: the senders drop what they
    // hold, and a push under way ends first (a stop of the run, which a
    // paused element downstream may need to let it go, ends the wait).
    m_video_fifo.close_queue();
    m_audio_fifo.close_queue();
    while (!(m_video_fifo.idle() && m_audio_fifo.idle()) && !stopped(fExit, std::chrono::milliseconds(1))) {}
    post_failure(failure);
}

void vt_capture::work_complex_thread(std::future<void>&& fExit, bool bParse)
{
    const auto started = clock_type::now();
    m_statistics.m_nIndex = 1;
    vt_capture_frame frame, frame2;
    // Kept across turns: the device refills the sounds in their memory.
    std::vector<VTSDK::VTSound> sounds;
    clock_type::time_point last_frame{};
    bool have_last = false, first = true;
    std::chrono::milliseconds wait{0};
    bool eos = false, failed = false;
    uint64_t captured = 0;
    while (!stopped(fExit, wait)) {
        m_statistics.m_nSystemTime = ns_since(started);
        m_statistics.m_nIndex = 2;
        wait = kIdleWait;
        if (eos || failed)
            continue;
        if (!m_complex.is_open()) {
            if (m_bEos)
                end_of_stream_turn(eos, true, true);
            continue;
        }
        const vt_signal_state state = m_complex.get_signal_state();
        update_signal_state(state);
        watch_signal(state);
        int limit = 0;
        m_statistics.m_video.nBusyMS = m_complex.get_busy_ms(limit);
        m_statistics.m_video.nMaxBusyMS = limit;
        frame.clear();
        frame2.clear();
        uint64_t posStart = 0, posStop = 0;
        m_statistics.m_nIndex = 3;
        const auto t0 = clock_type::now();
        const bool mapped = m_complex.map_image(frame, frame2, bParse, sounds, posStart, posStop);
        m_statistics.m_nIndex = 4;
        const unsigned long map_ms = ms_since(t0);
        m_statistics.m_video.m_map_delay.set_value(map_ms);
        m_statistics.m_audio.m_map_delay.set_value(map_ms);
        if (!mapped)
            m_statistics.m_nIndex = 9;
        const watch_step step = watch_node(m_complex, captured, fExit);
        if (step != watch_step::go_on) {
            failed = step == watch_step::failed;
            continue;
        }
        if (turn_ends(mapped, frame, frame2, eos, true)) {
            if (mapped)
                m_complex.unmap_image();
            continue;
        }
        const auto t1 = clock_type::now();
        if (have_last) {
            const unsigned long between = static_cast<unsigned long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(t1 - last_frame).count());
            m_statistics.m_video.m_delay_between_frame.set_value(between);
            m_statistics.m_audio.m_delay_between_frame.set_value(between);
        }
        last_frame = t1;
        have_last = true;

        note_capture(frame, frame2);
        // A frame begun before the run takes no buffer and no copy.
        const bool placed = place_frame(frame, frame2);
        m_statistics.m_nIndex = 5;
        if (placed)
            push_frame_data(frame, frame2, bParse);
        m_statistics.m_nIndex = 6;
        const auto t2 = clock_type::now();
        // The picture's push delay leaves out the sound's hand-over.
        const auto picture_before_sound = t2 - t1;
        size_t i = 0;
        for (auto& pad : m_list_audio_pad) {
            if (i >= sounds.size() || !placed)
                break;
            push_audio_frame(*pad, frame.ptsStart, frame.ptsStop, posStart, posStop, sounds[i++]);
        }
        m_statistics.m_audio.m_push_delay.set_value(ms_since(t2));
        m_statistics.m_audio.nLastSampleTime = frame.ptsStart;
        m_statistics.m_audio.nSamplsFromStrat = posStop;
        m_statistics.m_audio.nFakeSamples = static_cast<uint64_t>(m_complex.get_fake_frames());
        m_statistics.m_nIndex = 7;
        const auto t3 = clock_type::now();
        if (placed)
            push_image(frame, frame2);
        m_statistics.m_nIndex = 8;
        count_frame(frame, static_cast<uint64_t>(m_complex.get_fake_frames()), m_complex.get_error_buffers(), first);
        m_complex.unmap_image();
        m_statistics.m_video.m_push_delay.set_value(static_cast<unsigned long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(picture_before_sound + (clock_type::now() - t3))
                .count()));
        wait = std::chrono::milliseconds(0);
    }
}

void vt_capture::separate_node_turn(bool bVBI, clock_type::time_point& last_frame, bool& have_last, bool& first,
                                    std::chrono::milliseconds& wait, bool& eos, bool& failed, uint64_t& captured,
                                    std::future<void>& fExit)
{
    vt_capture_frame& frame = m_separate_frame;
    vt_capture_frame& frame2 = m_separate_frame2;
    const vt_signal_state state = m_video.get_signal_state();
    update_signal_state(state);
    watch_signal(state);
    frame.clear();
    if (bVBI)
        m_statistics.m_nIndex = 3;
    const auto t0 = clock_type::now();
    const bool mapped = bVBI ? m_video.map_image_vbi(frame) : m_video.map_image(frame);
    if (m_video.failure().failed()) {
        // A node that refused its held buffer at the first frame would run
        // dry: the run's start failed, here rather than in start(). The
        // error stops the pipeline; the thread then only waits for its
        // stop.
        fail_run(m_video, m_video.failure(), fExit);
        failed = true;
        return;
    }
    const watch_step step = watch_node(m_video, captured, fExit);
    if (step != watch_step::go_on) {
        failed = step == watch_step::failed;
        return;
    }
    if (bVBI)
        m_statistics.m_nIndex = 4;
    m_statistics.m_video.m_map_delay.set_value(ms_since(t0));
    if (!mapped && bVBI)
        m_statistics.m_nIndex = 9;
    if (turn_ends(mapped, frame, frame2, eos, false)) {
        if (mapped)
            m_video.unmap_image();
        return;
    }
    const auto t1 = clock_type::now();
    if (have_last)
        m_statistics.m_video.m_delay_between_frame.set_value(
            static_cast<unsigned long>(std::chrono::duration_cast<std::chrono::milliseconds>(t1 - last_frame).count()));
    last_frame = t1;
    have_last = true;
    note_capture(frame, frame2);
    // A frame begun before the run takes no buffer and no copy.
    const bool placed = place_frame(frame, frame2);
    if (bVBI)
        m_statistics.m_nIndex = 5;
    if (placed)
        push_frame_data(frame, frame2, !bVBI);
    if (bVBI)
        m_statistics.m_nIndex = 7;
    if (placed)
        push_image(frame, frame2);
    if (bVBI)
        m_statistics.m_nIndex = 8;
    count_frame(frame, static_cast<uint64_t>(m_video.get_fake_frames()), m_video.get_error_buffers(), first);
    m_video.unmap_image();
    m_statistics.m_video.m_push_delay.set_value(ms_since(t1));
    wait = std::chrono::milliseconds(0);
}

void vt_capture::work_video_thread(std::future<void>&& fExit)
{
    const auto started = clock_type::now();
    clock_type::time_point last_frame{};
    bool have_last = false, first = true;
    m_separate_frame2.clear();
    std::chrono::milliseconds wait{0};
    bool eos = false;
    bool failed = false;
    uint64_t captured = 0;
    while (!stopped(fExit, wait)) {
        m_statistics.m_nSystemTime = ns_since(started);
        wait = kIdleWait;
        if (sound_ends_run(failed, fExit))
            continue;
        if (eos || failed)
            continue;
        if (m_video.is_open())
            separate_node_turn(false, last_frame, have_last, first, wait, eos, failed, captured, fExit);
        else if (m_bEos)
            end_of_stream_turn(eos, true, false);
    }
}

void vt_capture::work_video_vbi_thread(std::future<void>&& fExit)
{
    const auto started = clock_type::now();
    m_statistics.m_nIndex = 1;
    clock_type::time_point last_frame{};
    bool have_last = false, first = true;
    m_separate_frame2.clear();
    std::chrono::milliseconds wait{0};
    bool eos = false;
    bool failed = false;
    uint64_t captured = 0;
    while (!stopped(fExit, wait)) {
        m_statistics.m_nSystemTime = ns_since(started);
        m_statistics.m_nIndex = 2;
        wait = kIdleWait;
        if (sound_ends_run(failed, fExit))
            continue;
        if (eos || failed)
            continue;
        if (m_video.is_open())
            separate_node_turn(true, last_frame, have_last, first, wait, eos, failed, captured, fExit);
        else if (m_bEos)
            end_of_stream_turn(eos, true, false);
    }
}

bool vt_capture::sound_to_running(uint64_t device, uint64_t& running) const
{
    if (m_bSoundPlaced) {
        // Sound that began before the first picture's time has no place on
        // their line.
        const int64_t t = static_cast<int64_t>(device) + m_nSoundOffset.load();
        return t >= 0 && to_running(static_cast<uint64_t>(t), running);
    }
    // Until the pictures place it: the device's start on CLOCK_MONOTONIC,
    // at the nominal 48 kHz, off by the board's drift since that start. With
    // a clock the wait for two pictures has no bound; the step where the
    // sound joins their line is that drift over the wait.
    const int64_t started = m_audio.start_time_ns();
    if (started == 0)
        return false;
    const int64_t r =
        started + static_cast<int64_t>(device) + m_nClockOffset.load() - static_cast<int64_t>(m_nRunBaseTime);
    if (r < 0)
        return false;
    running = static_cast<uint64_t>(r);
    return true;
}

void vt_capture::push_sound(uint64_t ptsStart, uint64_t ptsStop, uint64_t posStart, uint64_t posStop,
                            std::vector<VTSDK::VTSound>& sounds)
{
    if (clocked()) {
        // Tiled in the device's own times, so that the step from the
        // device's start to the pictures' line, once they place the sound,
        // is taken up where the two meet, without a gap.
        uint64_t a = 0, b = 0;
        if (!sound_to_running(ptsStart, a) || !sound_to_running(ptsStop, b) ||
            !place_span(m_lastSound, ptsStart, ptsStop, a, b))
            return;
    } else {
        // Sound that began before the first picture's time has no place
        // (moved to time 0 it would be shifted against the pictures).
        if (static_cast<int64_t>(ptsStart) + m_nSoundOffset.load() < 0)
            return;
        ptsStart = sound_time(ptsStart);
        ptsStop = sound_time(ptsStop);
    }
    // Each pad's positions count that pair's own bytes, so that its offsets
    // run on without gaps and AC-3 bursts are placed in the pair's own
    // sample stream.
    const uint64_t pairs = std::max<uint64_t>(1u, m_audio.get_internal_format().channels() / 2u);
    const uint64_t pairStart = posStart / pairs, pairStop = posStop / pairs;
    const auto t1 = clock_type::now();
    size_t i = 0;
    for (auto& pad : m_list_audio_pad) {
        if (i >= sounds.size())
            break;
        push_audio_frame(*pad, ptsStart, ptsStop, pairStart, pairStop, sounds[i++]);
    }
    m_statistics.m_audio.m_push_delay.set_value(ms_since(t1));
    m_statistics.m_audio.nLastSampleTime = ptsStart;
    m_statistics.m_audio.nSamplsFromStrat = posStop;
    m_statistics.m_audio.nFakeSamples = m_audio.get_fake_samples();
}

void vt_capture::work_audio_thread(std::future<void>&& fExit)
{
    // Kept across turns: the sounds reuse their memory.
    std::vector<VTSDK::VTSound> sounds;
    clock_type::time_point last_frame{};
    bool have_last = false;
    bool eos = false;
    // The ALSA device and the video node start apart: the sound's times are
    // moved onto the pictures' time line, by the picture time at which the
    // ALSA device started. With a clock the sound goes at once meanwhile,
    // stamped by the device's start (sound_to_running), so that it comes
    // within the latency its pad answers. Without one, until two pictures
    // tell that line (at most kPlaceSoundWait) the sound read is held here,
    // each pair's bytes in a row, and pushed once placed; without pictures
    // it keeps its own times. Reading on while waiting keeps the device,
    // which buffers less than the wait, from overrunning. The step where
    // the sound joins the pictures' line is the board's drift over the wait
    // for them, which has no bound with a clock.
    const auto since = clock_type::now();
    std::vector<std::vector<uint8_t>> held;
    uint64_t heldStart = 0, heldStop = 0;  // all-channel positions of the held sound
    auto release_held = [&] {
        const VTSDK::VTSoundFormat pair = m_audio.get_format();
        const uint64_t block = m_audio.get_internal_format().block_align();
        const uint64_t pairs = std::max<uint64_t>(1u, m_audio.get_internal_format().channels() / 2u);
        if (heldStop > heldStart && block != 0) {
            // Half a second a buffer: a few buffers of the pads' pools.
            const uint64_t chunk = std::max<uint64_t>(1u, pair.frequency() / 2u) * block;
            uint64_t from = heldStart;
            // The sound before the pictures' time 0 has no place; start at
            // the first whole sample frame after it.
            const int64_t offset = m_nSoundOffset.load();
            const uint64_t rate = m_audio.get_internal_format().avr_byte_per_sec();
            if (offset < 0 && rate != 0) {
                const unsigned __int128 first =
                    (static_cast<unsigned __int128>(-offset) * rate + 999999999u) / 1000000000u;
                const uint64_t at = static_cast<uint64_t>((first + block - 1) / block * block);
                from = std::max(from, std::min(at, heldStop));
            }
            std::vector<VTSDK::VTSound> views(held.size());
            for (; from < heldStop; from += chunk) {
                const uint64_t to = std::min(heldStop, from + chunk);
                const size_t a = static_cast<size_t>((from - heldStart) / pairs);
                const size_t b = static_cast<size_t>((to - heldStart) / pairs);
                for (size_t i = 0; i < held.size(); ++i) {
                    views[i] = VTSDK::VTSound();
                    if (held[i].size() >= b)
                        views[i].init(held[i].data() + a, b - a, pair);
                }
                push_sound(m_audio.sampes_to_time_hw(from), m_audio.sampes_to_time_hw(to), from, to, views);
            }
        }
        // Held once a run: its memory goes.
        std::vector<std::vector<uint8_t>>().swap(held);
        heldStart = heldStop = 0;
    };
    uint64_t read = 0;  // blocks the device read, as its watch last saw them
    bool gave_up = false;
    while (!stopped(fExit, kIdleWait)) {
        // The run failed while it played, or its device was given up:
        // nothing more is read or pushed.
        if (m_bRunFailed || gave_up)
            continue;
        if (m_bEos && !held.empty())
            release_held();
        if ((!m_bSoundWithPictures && end_of_stream_turn(eos, false, true)) || !m_audio.is_open())
            continue;
        if (!m_bSoundPlaced) {
            int64_t at = 0;
            bool placed = false;
            if (m_audio.start_time_ns() != 0 && m_video.picture_time_at(m_audio.start_time_ns(), at)) {
                m_nSoundOffset = at;
                placed = true;
            } else if (!clocked() && clock_type::now() - since >= kPlaceSoundWait) {
                // With a clock the device's start goes on placing it.
                placed = true;
            }
            if (placed) {
                m_bSoundPlaced = true;
                release_held();
            }
        }
        const bool signal = watch_sound_signal();
        const uint64_t overruns = m_audio.get_overruns();
        uint64_t ptsStart = 0, ptsStop = 0, posStart = 0, posStop = 0;
        const auto t0 = clock_type::now();
        const bool mapped = m_audio.map_frame(ptsStart, ptsStop, posStart, posStop, sounds);
        m_statistics.m_audio.m_map_delay.set_value(ms_since(t0));
        if (!watch_sound(read, overruns, signal, fExit)) {
            gave_up = true;
            continue;
        }
        if (!mapped)
            continue;
        const auto now = clock_type::now();
        if (have_last)
            m_statistics.m_audio.m_delay_between_frame.set_value(static_cast<unsigned long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(now - last_frame).count()));
        last_frame = now;
        have_last = true;
        if (clocked() && !m_bPlaceSound) {
            // No pictures beside it: the sound's own start on CLOCK_MONOTONIC
            // places it, or, when the device does not tell it, each read,
            // complete by now.
            sample_clock_offset();
            const int64_t started = m_audio.start_time_ns();
            if (started == 0)
                m_time_line.observe(ptsStop, vt_monotonic_ns());
            else if (m_time_line.readings() == 0)
                m_time_line.observe(0, started);
        }
        if (m_bSoundPlaced || clocked()) {
            push_sound(ptsStart, ptsStop, posStart, posStop, sounds);
        } else {
            if (held.empty()) {
                held.resize(sounds.size());
                // The whole wait and a second more, so that holding does
                // not grow its rows read by read.
                const uint64_t room = static_cast<uint64_t>(m_audio.get_format().avr_byte_per_sec()) *
                                      (std::chrono::duration_cast<std::chrono::seconds>(kPlaceSoundWait).count() + 1);
                for (auto& h : held)
                    h.reserve(static_cast<size_t>(room));
                heldStart = posStart;
            }
            for (size_t i = 0; i < held.size() && i < sounds.size(); ++i) {
                const VTSDK::VTSound& snd = sounds[i];
                const size_t bytes =
                    std::min<size_t>(static_cast<size_t>(snd.samples()) * snd.format().block_align(), snd.size());
                if (snd.data() && bytes)
                    held[i].insert(held[i].end(), snd.data(), snd.data() + bytes);
            }
            heldStop = posStop;
        }
        m_audio.unmap_frame();
    }
}

bool vt_capture::push_audio_frame(_vt_audio_pad& pad, uint64_t ptsStart, uint64_t ptsStop, uint64_t posStart,
                                  uint64_t posStop, VTSDK::VTSound& sound)
{
    if (!isConnect(pad.pad))
        return false;
    const vt_sdi_burst_data_type type = pad.m_psdi_burst ? pad.m_psdi_burst->get_data_type() : vt_sdi_burst_pcm;
    if (type == vt_sdi_burst_pcm)
        return push_pcm_audio_frame(pad, ptsStart, ptsStop, posStart, posStop, sound);
    if (type == vt_sdi_burst_ac3)
        return push_ac3_audio_frame(pad, ptsStart, ptsStop, posStart, posStop, sound);
    return true;
}

bool vt_capture::push_pcm_audio_frame(_vt_audio_pad& pad, uint64_t ptsStart, uint64_t ptsStop, uint64_t posStart,
                                      uint64_t posStop, VTSDK::VTSound& sound)
{
    if (sound.samples() == 0 && !sound.data())
        return false;
    // A stop in progress: the sender's push would be refused.
    if (m_bOwnPadsFlushing)
        return false;
    // The first sound of a run that begins before the run's origin (its
    // start with a clock; without one, after a pause, the first buffer of
    // the run, which the pictures may have opened) starts at the origin, to
    // the sample, so that it keeps the run's one mapping.
    VTSDK::VTSound cut;
    uint64_t origin = 0;
    if (pad.m_send_audio_new_segment && ptsStop > ptsStart && cut_point(ptsStart, origin)) {
        if (ptsStart < origin) {
            const uint64_t n = sound.samples();
            if (ptsStop <= origin || n == 0)
                return false;
            const uint64_t span = ptsStop - ptsStart;
            const uint64_t skip =
                static_cast<uint64_t>((static_cast<unsigned __int128>(origin - ptsStart) * n + span - 1) / span);
            const size_t block = sound.format().block_align();
            if (skip >= n || !sound.data() ||
                !cut.init(sound.data() + skip * block, static_cast<size_t>(n - skip) * block, sound.format()))
                return false;
            ptsStart = std::max<uint64_t>(
                origin, ptsStart + static_cast<uint64_t>(static_cast<unsigned __int128>(span) * skip / n));
            posStart += static_cast<uint64_t>(static_cast<unsigned __int128>(posStop - posStart) * skip / n);
        }
    }
    VTSDK::VTSound& from = cut.data() ? cut : sound;
    if (!send_new_segment(pad.pad, pad.m_send_audio_new_segment, pad.m_pAudioSegment, ptsStart, m_audio_fifo))
        return false;

    const VTSDK::VTSoundFormat format = output_stereo_format();
    // Offsets count the bytes of the width the pad carries.
    if (format.bit_per_sample() > sound.format().bit_per_sample()) {
        posStart *= 2;
        posStop *= 2;
    } else if (format.bit_per_sample() < sound.format().bit_per_sample()) {
        posStart /= 2;
        posStop /= 2;
    }
    GstBuffer* buffer = get_free_buffer(pad.m_pAudioBufferPool);
    if (!buffer)
        return false;
    buffer = gst_buffer_make_writable(buffer);
    GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_LIVE);
    GST_BUFFER_PTS(buffer) = ptsStart;
    GST_BUFFER_DTS(buffer) = ptsStart;
    GST_BUFFER_DURATION(buffer) = ptsStop - ptsStart;
    GST_BUFFER_OFFSET(buffer) = posStart;
    GST_BUFFER_OFFSET_END(buffer) = posStop;

    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        gst_buffer_unref(buffer);
        return false;
    }
    VTSDK::VTSound out(map.data, map.size, format);
    out.copyFrom(from);
    const gsize used = static_cast<gsize>(out.samples()) * format.block_align();
    gst_buffer_unmap(buffer, &map);
    gst_buffer_resize(buffer, 0, static_cast<gssize>(used));

    m_alarms_manager.audio_event();
    if (!m_audio_fifo.add_sample(pad.pad, buffer)) {
        gst_buffer_unref(buffer);
        return false;
    }
    return true;
}

bool vt_capture::push_ac3_audio_frame(_vt_audio_pad& pad, uint64_t, uint64_t, uint64_t posStart, uint64_t,
                                      VTSDK::VTSound& sound)
{
    m_alarms_manager.audio_event();
    const std::size_t bytes = static_cast<std::size_t>(sound.samples()) * sound.format().block_align();
    pad.m_psdi_burst->push_data(posStart, sound.data(), std::min<std::size_t>(bytes, sound.size()),
                                sound.format().bit_per_sample() == 32);
    return true;
}

void vt_capture::push_ac3_burst(_vt_audio_pad& pad, uint64_t position, const uint8_t* data, uint64_t size)
{
    if (!data || !size || !pad.m_psdi_burst)
        return;
    // The time of the burst's first sample frame, from its position in the
    // pair's 48 kHz sample stream: the same time line as the PCM pads.
    const uint64_t burst_start = position >= vt_sdi_burst::kPreambleBytes ? position - vt_sdi_burst::kPreambleBytes : 0;
    const uint64_t device = burst_position_to_pts(burst_start);
    uint64_t pts = sound_time(device);
    uint64_t origin = 0;
    if (clocked() && (!sound_to_running(device, pts) || (cut_point(pts, origin) && pts < origin)))
        return;
    if (!send_new_segment(pad.pad, pad.m_send_audio_new_segment, pad.m_pAudioSegment, pts, m_audio_fifo))
        return;
    GstBuffer* buffer = get_free_buffer(pad.m_pAudioBufferPool);
    if (!buffer)
        return;
    buffer = gst_buffer_make_writable(buffer);
    GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_LIVE);
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = GST_CLOCK_TIME_NONE;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        gst_buffer_unref(buffer);
        return;
    }
    const gsize n = static_cast<gsize>(std::min<uint64_t>(map.size, size));
    std::memcpy(map.data, data, n);
    gst_buffer_unmap(buffer, &map);
    gst_buffer_resize(buffer, 0, static_cast<gssize>(n));
    // Through the sound's sender, as PCM: the capture never waits on the
    // elements downstream (see sound_pushed for a refused push).
    if (!m_audio_fifo.add_sample(pad.pad, buffer))
        gst_buffer_unref(buffer);
}

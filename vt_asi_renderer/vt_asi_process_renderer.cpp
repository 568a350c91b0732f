#include "vt_asi_renderer/vt_asi_process_renderer.h"

#include <glib.h>

#include <thread>

#include "vt_asi_renderer/vt_v4l2_asi_output_device.h"
#include "vt_shared/vt_device_console.h"

namespace {

constexpr int kIdleWaitMs = 5;

// Queues the buffer handed out when the pass ends, however it ends.
class unmap_guard {
public:
    explicit unmap_guard(vt_data_provider& device) : m_device(device) {}
    ~unmap_guard() { m_device.unmap(); }
    unmap_guard(const unmap_guard&) = delete;
    unmap_guard& operator=(const unmap_guard&) = delete;

private:
    vt_data_provider& m_device;
};

}  // namespace

vt_asi_process_renderer::vt_asi_process_renderer(vt_alarms_dispatcher& alarms, std::shared_ptr<vt_data_provider> device)
    : m_pDevice(device ? std::move(device) : std::make_shared<vt_v4l2_asi_output_device>()), m_alarmDispatcher(alarms)
{
}

vt_asi_process_renderer::~vt_asi_process_renderer()
{
    stop();
}

bool vt_asi_process_renderer::init(const std::string& path, std::size_t capacity, std::int64_t latency_ms,
                                   mpegcore::vt_fifo_time_control time_control, bool pll, bool reset_when_empty)
{
    deinit();
    m_nLatency = latency_ms * 10000;
    m_coder.clear();
    m_strDeviceName = path;
    m_bFailed = false;
    if (!m_pDevice->open_device(path)) {
        // Taken before the device closes.
        vt_device_failure failure = m_pDevice->failure();
        g_print("vt_asi_renderer: Can't open device, %s\n", path.c_str());
        deinit();
        // A device that cannot say why still names the node.
        if (!failure.failed())
            failure.keep(vt_device_way::output, path, "cannot be opened");
        report(failure);
        return false;
    }
    std::shared_ptr<mpegcore::vt_clock> clock;
    if (pll)
        clock = std::dynamic_pointer_cast<mpegcore::vt_clock>(m_pDevice);
    m_fifo.create(capacity, 188, std::move(clock), time_control, reset_when_empty);
    m_nUntimedSeen = 0;
    m_nResetDroppedSeen = 0;
    // The device's time starts again at zero.
    m_tLastDataEnd = -1;
    return true;
}

void vt_asi_process_renderer::deinit()
{
    // The worker holds items of the fifo while it runs.
    stop();
    m_fifo.destroy();
    if (m_pDevice->is_open())
        m_pDevice->close_device();
}

bool vt_asi_process_renderer::start()
{
    m_tStartFifo = 0;
    m_statistics.reset();
    m_nUntimedSeen = m_fifo.get_untimed_dropped();
    m_nResetDroppedSeen = m_fifo.get_reset_dropped();
    // What a pause leaves stays for the new worker: a packet that had not
    // begun, an end of stream still to be played and posted, the end of the
    // last buffer written (the device is the same) and a flush that came
    // meanwhile, which the worker's first pass carries out.
    if (m_thread.joinable())
        return true;
    if (!m_pDevice->is_open()) {
        // Only the engine closes a node init opened: a refused stream-off,
        // a reset or a restart that could not set it up again, or a run
        // that gave up on it. Every start tries again, until it works; what
        // fails is this attempt's own step, with its console line.
        vt_device_console_forget();
        if (!m_pDevice->reopen(m_strDeviceName)) {
            vt_device_failure failure = m_pDevice->failure();
            if (!failure.failed())
                failure.keep(vt_device_way::output, m_strDeviceName, "cannot be opened");
            vt_device_gprint("vt_asi_renderer: The device has not been opened\n");
            report(failure);
            return false;
        }
        // What was written before it closed never played.
        m_tLastDataEnd = -1;
    }
    // A new run: its first start may fail again, and is reported again.
    m_bFailed = false;
    m_bWorkerEnded = false;
    m_watch.forget();
    // The alarms are filled before the worker can report to them.
    m_alarmDispatcher.start();
    m_fExit = std::make_unique<std::promise<void>>();
    std::shared_future<void> exit = m_fExit->get_future().share();
    m_bRunning = true;
    m_thread = std::thread(&vt_asi_process_renderer::work_thread, this, exit);
    return true;
}

void vt_asi_process_renderer::stop()
{
    // A chain held for room lets go first.
    m_bRunning = false;
    if (m_thread.joinable()) {
        m_fExit->set_value();
        m_thread.join();
        m_fExit.reset();
        m_coder.drop_cut_packet();
        // ... and emptied only once it no longer reports.
        m_alarmDispatcher.stop();
    }
    m_coder.drop_cut_packet();
}

void vt_asi_process_renderer::push_data(std::int64_t time, const std::uint8_t* data, std::size_t size)
{
    m_fifo.push_data(time, data, size);
}

void vt_asi_process_renderer::flush()
{
    // First the flag, then the fifo: a worker that sees the emptied fifo
    // also starts over at its next pass. A flush also ends an end of stream.
    m_bEos = false;
    m_bEosPlayed = false;
    m_bFlushed = true;
    m_fifo.flush();
}

void vt_asi_process_renderer::set_flushing(bool flushing)
{
    m_bFlushing = flushing;
}

void vt_asi_process_renderer::end_of_stream()
{
    m_fifo.end_of_stream();
    m_bEos = true;
}

void vt_asi_process_renderer::begin_stream()
{
    m_bEos = false;
    m_bEosPlayed = false;
}

void vt_asi_process_renderer::wait_for_room()
{
    // A worker that takes nothing for a second (a stalled device) does not
    // hold the stream up: the fifo then deals with what comes as it would
    // with a live source.
    std::int64_t front = m_fifo.get_front_time();
    if (m_bHoldGivenUp && front == m_tHoldFront)
        return;
    m_bHoldGivenUp = false;
    auto moved = std::chrono::steady_clock::now();
    while (m_bRunning.load() && !m_bFlushing.load() && !m_fifo.refuses_data() &&
           m_fifo.get_fullness() > m_nLatency + kHoldMargin) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto now = std::chrono::steady_clock::now();
        const std::int64_t f = m_fifo.get_front_time();
        if (f != front) {
            front = f;
            moved = now;
        } else if (now - moved > std::chrono::seconds(1)) {
            // Not again until the worker takes something.
            m_bHoldGivenUp = true;
            m_tHoldFront = f;
            return;
        }
    }
}

void vt_asi_process_renderer::reset()
{
    // Reopened, not restarted: streaming comes back on once the pre-fill is
    // queued again. A node that an earlier reset or restart left closed is
    // tried again too; one that cannot be opened stays closed, and the
    // device watch retries it or gives up.
    if (m_pDevice->is_open())
        m_pDevice->close_device();
    vt_device_console_forget();
    m_pDevice->open_device(m_strDeviceName);
    m_fifo.reset();
    ++m_statistics.nReset;
    // A packet waiting to begin is dropped with the fifo's.
    if (m_coder.carries_whole_packet())
        ++m_statistics.nSkipTSPackets;
    m_coder.clear();
    m_tStartFifo = 0;
    m_tLastDataEnd = -1;
}

bool vt_asi_process_renderer::played_out(std::int64_t t0, std::int64_t t1) const
{
    // The buffer that carried the last data comes back once the hardware has
    // played it: the device holds that many buffers.
    return m_tLastDataEnd < 0 ||
           t0 >= m_tLastDataEnd + static_cast<std::int64_t>(m_pDevice->frames_in_flight() - 1) * (t1 - t0);
}

bool vt_asi_process_renderer::drained_for_reset()
{
    if (m_tLastDataEnd < 0)
        return true;
    std::int64_t t0 = 0, t1 = 0;
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    const bool streaming = m_pDevice->is_streaming();
    switch (m_pDevice->map(t0, t1, data, size, kMapWaitMs)) {
    case vt_map_result::ok:
        break;
    case vt_map_result::timeout:
    case vt_map_result::error:
        // A board that takes no buffer plays nothing more of what it holds.
        return true;
    }
    if (streaming)
        m_watch.delivered(std::chrono::steady_clock::now());
    m_statistics.nSkipHWFrames = m_pDevice->get_skip_frames();
    unmap_guard queue_back(*m_pDevice);
    const std::uint64_t symbols = m_pDevice->get_samples_per_frame();
    const std::size_t bytes = static_cast<std::size_t>(symbols / 4 * 5);
    if (m_coder.pending() && data && size >= bytes) {
        // What the coder carries (a packet cut at the end of the last buffer,
        // or one that had not begun) goes out first.
        const mpegcore::vt_mpegts_item_list none;
        m_coder.fill(m_tStartFifo + t0, m_tStartFifo + t1, data, symbols, none);
        m_pDevice->set_data_size(bytes);
        m_tLastDataEnd = t1;
    }
    return played_out(t0, t1);
}

void vt_asi_process_renderer::count_drops()
{
    const std::uint64_t untimed = m_fifo.get_untimed_dropped();
    if (untimed > m_nUntimedSeen) {
        m_statistics.nSkipTSPackets += untimed - m_nUntimedSeen;
        m_nUntimedSeen = untimed;
    }
    const std::uint64_t reset_dropped = m_fifo.get_reset_dropped();
    if (reset_dropped > m_nResetDroppedSeen) {
        m_statistics.nSkipTSPackets += reset_dropped - m_nResetDroppedSeen;
        m_nResetDroppedSeen = reset_dropped;
    }
}

void vt_asi_process_renderer::work_thread(std::shared_future<void> exit)
{
    worker_state state;
    int wait = 0;
    for (;;) {
        if (exit.wait_for(std::chrono::milliseconds(wait)) == std::future_status::ready)
            break;
        wait = run_pass(state);
        if (state.failed)
            break;
    }
    m_bWorkerEnded = true;
}

int vt_asi_process_renderer::run_pass(worker_state& state)
{
    auto now = std::chrono::steady_clock::now();
    if (state.grace)
        state.grace = now - state.start < kGrace;
    if (m_bFlushed.exchange(false)) {
        m_coder.clear();
        m_tStartFifo = 0;
        m_tLastDataEnd = -1;
        state.started = false;
        state.align = false;
        state.resetting = false;
    }
    const bool eos = m_bEos.load();

    const std::int64_t fullness = m_fifo.get_fullness();
    m_statistics.nFullnessFifo = static_cast<std::uint64_t>(fullness);
    count_drops();
    if (fullness <= m_nLatency / 100 && !state.grace)
        m_alarmDispatcher.fifo_underflow_event();

    // An ended stream that played out empties the fifo: not a fault.
    const bool drained_at_end = eos && m_fifo.is_reset() && m_fifo.is_underflow() && !m_fifo.has_ready();
    if (m_fifo.is_reset() && !drained_at_end) {
        // Reported once, or again when a fault that empties the fifo came on
        // top of a PCR jump's.
        const bool keeps = m_fifo.keeps_data_on_reset();
        if (!state.resetting || (state.resetting_keeps && !keeps)) {
            const std::string error = m_fifo.get_error();
            if (m_logFault.pass())
                g_print("vt_asi_renderer: %s\n", error.c_str());
            m_statistics.set_last_error(error);
            if (m_fifo.is_underflow())
                m_alarmDispatcher.fifo_underflow_event();
            if (m_fifo.is_overflow())
                m_alarmDispatcher.fifo_overflow_event();
            state.resetting = true;
            state.resetting_keeps = keeps;
        }
        // After a PCR jump the fifo already holds the stream after it: the
        // reset waits until the device has played what it holds from before
        // the jump, so that the reset drops nothing the fifo did not count.
        if (keeps && !drained_for_reset())
            return 0;
        reset();
        // The device has its time again, as after a restart of the watch's.
        m_watch.restarted(now);
        // What the reset dropped is counted; the untimed ones of before it not.
        m_nUntimedSeen = m_fifo.get_untimed_dropped();
        count_drops();
        state.started = false;
        state.align = false;
        state.resetting = false;
        state.unproven = true;
        state.refused = false;
        return kIdleWaitMs;
    }

    if (!m_pDevice->is_open()) {
        // A reset or a restart could not set the node up again: the watch
        // has it tried again, however full the fifo, or gives up.
        m_watch.arm(now);
        return watch_device(state, now, kIdleWaitMs);
    }

    if (!state.started) {
        // Still filling: the device is not waited on meanwhile. With
        // latency 0 the first ready packet is enough; an ended stream plays
        // whatever it left.
        m_watch.disarm();
        if (eos && !m_fifo.has_ready()) {
            // Nothing left to write: posted at once, or, when a buffer
            // written before a pause may not have played yet, once the
            // device has played it (buffers handed out idle meanwhile). A
            // device that a reset or restart reopened first plays a buffer:
            // one that stays dead never says the stream aired.
            if (m_tLastDataEnd < 0 && !state.unproven) {
                eos_played();
                return kIdleWaitMs;
            }
            state.started = true;
        } else {
            if ((m_nLatency > fullness && !eos) || !m_fifo.has_ready())
                return kIdleWaitMs;
            state.started = true;
            state.align = true;
            // Nobody wrote while the fifo filled (after a pause or a flush):
            // the buffers still queued say nothing of where the hardware is
            // now.
            if (m_pDevice->is_streaming()) {
                m_pDevice->restart_streaming();
                if (!m_pDevice->is_open()) {
                    // It refused its stream-off, was closed to stop it, and
                    // could not be set up again: the run that began again
                    // (a resume, a restart through READY, a flush) ends.
                    vt_device_failure failure = m_pDevice->failure();
                    if (!failure.failed())
                        failure.keep(vt_device_way::output, m_strDeviceName, "cannot be opened again");
                    end_run(state, failure);
                    return kIdleWaitMs;
                }
            }
        }
    }

    // The output runs: from here on the device is waited on.
    m_watch.arm(now);
    if (state.refused)
        return watch_device(state, now, kIdleWaitMs);
    std::int64_t t0 = 0, t1 = 0;
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    const bool streaming = m_pDevice->is_streaming();
    const vt_map_result mapped = m_pDevice->map(t0, t1, data, size, kMapWaitMs);
    now = std::chrono::steady_clock::now();
    switch (mapped) {
    case vt_map_result::ok:
        break;
    case vt_map_result::timeout:
        return watch_device(state, now, 0);
    case vt_map_result::error:
        if (m_logMap.pass())
            g_print("vt_asi_renderer: m_pDevice->map() ERROR\n");
        return watch_device(state, now, kIdleWaitMs);
    }
    if (streaming) {
        // A buffer came back from a streaming node: the board played it. A
        // device that failed and came back is a new case for the console.
        if (m_watch.restarts() > 0)
            m_logRestart.reset();
        m_watch.delivered(now);
        state.unproven = false;
    }
    m_statistics.nSkipHWFrames = m_pDevice->get_skip_frames();
    if (state.align) {
        // The front packet opens this buffer, whatever the device time is.
        m_tStartFifo = m_fifo.get_front_time() - t0;
        state.align = false;
    }
    const int wait = write_buffer(t0, t1, data, size, eos && !state.unproven);
    // The buffer goes back to the device however it was written. Until
    // streaming has come on in this run, a node that takes no buffer or
    // refuses to stream would never play anything: the run ends there.
    const bool queued = m_pDevice->unmap();
    if (state.first_start) {
        if (!queued && !m_pDevice->is_streaming()) {
            // Taken before the restart forgets it.
            vt_device_failure failure = m_pDevice->failure();
            // The node takes back what was queued, and a later start
            // pre-fills anew. One that refuses its stream-off is closed for
            // that, and a later start sets it up again.
            m_pDevice->restart_streaming();
            if (!failure.failed())
                failure.keep(vt_device_way::output, m_strDeviceName, "cannot start streaming", true);
            end_run(state, failure);
            return kIdleWaitMs;
        }
        state.first_start = !m_pDevice->is_streaming();
    } else if (!queued && !m_pDevice->is_streaming()) {
        // A restarted node that takes no buffer, or does not stream once it
        // has them, plays nothing: nothing more of the fifo is written into
        // it until the watch restarts it again.
        state.refused = true;
    }
    return wait;
}

int vt_asi_process_renderer::watch_device(worker_state& state, std::chrono::steady_clock::time_point now, int wait)
{
    switch (m_watch.check(now)) {
    case vt_device_watch::verdict::wait:
        break;
    case vt_device_watch::verdict::restart:
        restart_device(state, now);
        return kIdleWaitMs;
    case vt_device_watch::verdict::give_up:
        give_up(state, now);
        return kIdleWaitMs;
    }
    return wait;
}

void vt_asi_process_renderer::restart_device(worker_state& state, std::chrono::steady_clock::time_point now)
{
    if (m_logRestart.pass())
        g_print("vt_asi_renderer: Output device %s %s: restarting it\n", m_strDeviceName.c_str(),
                m_watch.dead_words(vt_device_way::output, now).c_str());
    // Closed and set up again: a driver lets go of a queue it stopped
    // playing only then. One that cannot be set up stays closed and keeps
    // why, for the next restart or the error.
    vt_device_console_forget();
    m_pDevice->reopen(m_strDeviceName);
    m_watch.restarted(now);
    start_over(state);
}

void vt_asi_process_renderer::start_over(worker_state& state)
{
    // As after a pause: a packet cut at the end of the last buffer is given
    // up, one that had not begun waits; the fifo keeps the rest, which
    // plays on a new time base. What the node held is gone with it.
    m_coder.drop_cut_packet();
    m_tStartFifo = 0;
    m_tLastDataEnd = -1;
    state.started = false;
    state.align = false;
    state.unproven = true;
    state.refused = false;
}

void vt_asi_process_renderer::give_up(worker_state& state, std::chrono::steady_clock::time_point now)
{
    // The step the device refused at its last attempt, in the words of
    // what was tried; a device that refused nothing and played nothing
    // says for how long.
    vt_device_failure failure = m_pDevice->failure();
    if (!m_pDevice->is_open()) {
        if (!failure.failed())
            failure.keep(vt_device_way::output, m_strDeviceName, "cannot be opened");
        failure = failure.restated("could not be reopened: ");
    } else if (!failure.failed()) {
        const std::string words = m_watch.dead_words(vt_device_way::output, now);
        vt_device_gprint("vt_asi_renderer: Output device %s %s\n", m_strDeviceName.c_str(), words.c_str());
        failure.keep(vt_device_way::output, m_strDeviceName, words, true);
    }
    // Whatever the node holds is let go; the next start sets it up afresh.
    if (m_pDevice->is_open())
        m_pDevice->close_device();
    end_run(state, failure);
}

void vt_asi_process_renderer::end_run(worker_state& state, const vt_device_failure& failure)
{
    report(failure);
    // After the error: upstream learns of it through the chain, and nothing
    // of the stream is said to have played.
    m_bFailed = true;
    m_bRunning = false;
    state.failed = true;
}

int vt_asi_process_renderer::write_buffer(std::int64_t t0, std::int64_t t1, std::uint8_t* data, std::size_t size,
                                          bool eos)
{
    mpegcore::vt_mpegts_item_list items;
    m_fifo.get_data(m_tStartFifo + t0, m_tStartFifo + t1, items);
    m_statistics.nDeviceTime = static_cast<std::uint64_t>(t1);
    m_statistics.nStreamTime = static_cast<std::uint64_t>(m_fifo.get_back_time());

    // Nothing due and nothing carried: the device sends the buffer idle.
    if (items.empty() && !m_coder.pending()) {
        // The buffer that carried an ended stream's last packet comes back
        // once the hardware has played it.
        if (eos && !m_fifo.has_ready() && played_out(t0, t1))
            eos_played();
        return kIdleWaitMs;
    }

    const std::uint64_t symbols = m_pDevice->get_samples_per_frame();
    const std::size_t bytes = static_cast<std::size_t>(symbols / 4 * 5);
    if (!data || size < bytes) {
        // Never handed out by a sound device; nothing is written past it.
        m_statistics.nSkipTSPackets += items.size();
        m_fifo.revert(items);
        return kIdleWaitMs;
    }
    const vt_asi_symbol_coder::result res = m_coder.fill(m_tStartFifo + t0, m_tStartFifo + t1, data, symbols, items);
    m_statistics.nSkipTSPackets += res.dropped;
    m_pDevice->set_data_size(bytes);
    m_fifo.revert(items);
    m_tLastDataEnd = t1;
    return 0;
}

void vt_asi_process_renderer::report(const vt_device_failure& failure)
{
    m_failure = failure;
    if (m_failureCallback)
        m_failureCallback(m_failure);
}

void vt_asi_process_renderer::eos_played()
{
    if (m_bEosPlayed.exchange(true))
        return;
    if (m_eosCallback)
        m_eosCallback();
}

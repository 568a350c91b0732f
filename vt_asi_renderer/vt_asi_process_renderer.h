#pragma once
// The engine of the ASI playout element. The chain function hands it the
// bytes of each input buffer with its time; a worker thread waits until the
// fifo holds the latency, then takes one 20 ms device buffer after the other,
// collects every packet due by the end of that buffer and writes them as
// 10-bit ASI symbols, each at the symbol its time gives. A fifo fault reopens
// the device and empties the fifo. A device that plays nothing while the
// output runs is restarted, and given up (the run ends with its error) when
// restarts do not bring it back (vt_device_watch).
//
// Time is counted in 100 ns units. The device reports each buffer's span in
// device time; when playout starts, the fifo's front item is lined up with
// the start of the first buffer then handed out, and stream time s plays at
// device time s - m_tStartFifo.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "mpegcore/fifo/vt_mpegts_fifo.h"
#include "vt_asi_renderer/vt_alarms_dispatcher.h"
#include "vt_asi_renderer/vt_asi_renderer_statistics.h"
#include "vt_asi_renderer/vt_asi_symbol_coder.h"
#include "vt_asi_renderer/vt_data_provider.h"
#include "vt_shared/vt_console_limit.h"
#include "vt_shared/vt_device_failure.h"
#include "vt_shared/vt_device_watch.h"

class vt_asi_process_renderer {
public:
    // The worker waits this long for the device before it looks at the stop
    // request again.
    static constexpr int kMapWaitMs = 100;
    // Underflow alarms are held back this long after the worker starts.
    static constexpr std::chrono::seconds kGrace{31};

    // The device is the board's ASI output unless a test hands in another.
    explicit vt_asi_process_renderer(vt_alarms_dispatcher& alarms, std::shared_ptr<vt_data_provider> device = nullptr);
    ~vt_asi_process_renderer();
    vt_asi_process_renderer(const vt_asi_process_renderer&) = delete;
    vt_asi_process_renderer& operator=(const vt_asi_process_renderer&) = delete;

    // NULL to READY: opens the device and sizes the fifo. A node that cannot
    // be opened and made ready is reported (see set_failure_callback) and
    // left closed.
    bool init(const std::string& path, std::size_t capacity, std::int64_t latency_ms,
              mpegcore::vt_fifo_time_control time_control, bool pll, bool reset_when_empty);
    // READY to NULL.
    void deinit();
    // PAUSED to PLAYING: alarms and the worker. A node that a failure left
    // closed (a refused stream-off, a reset or a restart that could not set
    // it up again) is set up again first; when that fails, so does the
    // start, reported with that attempt's own failure.
    bool start();
    // PLAYING to PAUSED: the worker is stopped and joined.
    void stop();

    // Streaming thread: one input buffer's bytes and time (units, or
    // vt_mpegts_fifo::kNoTime).
    void push_data(std::int64_t time, const std::uint8_t* data, std::size_t size);
    // Streaming thread: a flush of the pipeline empties the fifo; playout
    // starts over once it holds the latency again.
    void flush();
    // Streaming thread: the upstream flush has begun (a held chain lets go)
    // or ended.
    void set_flushing(bool flushing);
    // Streaming thread: the stream ended. Every packet still in the fifo is
    // played (the last ones timed at the stream's last rate), also when the
    // fifo never reached the latency; once the device has played the buffer
    // that carried the last of them, the end-of-stream callback runs once,
    // on the worker. An end that arrives before the worker runs, or that a
    // stop and start interrupt, is played once the worker runs again.
    void end_of_stream();
    // READY to PAUSED: a new stream may come; the end of the last one is
    // forgotten.
    void begin_stream();
    // Called on the worker when everything of an ended stream has played.
    void set_eos_callback(std::function<void()> callback) { m_eosCallback = std::move(callback); }
    bool eos_played() const { return m_bEosPlayed.load(); }
    // Called with each failure the application must learn of: from init and
    // start on the application thread, from the worker when the first start
    // of a run fails, when a run that began again cannot set up the node it
    // closed, or when the device is given up while playing (the worker then
    // ends; nothing is retried until the next start).
    void set_failure_callback(std::function<void(const vt_device_failure&)> callback)
    {
        m_failureCallback = std::move(callback);
    }
    // The last failure reported; read while no worker runs.
    const vt_device_failure& failure() const { return m_failure; }
    // The worker ended on a failure that was reported: the chain refuses data
    // until the next start.
    bool failed() const { return m_bFailed.load(); }
    // The rule for a device that plays nothing; tests shorten its bound
    // before PLAYING.
    vt_device_watch& device_watch() { return m_watch; }
    // Streaming thread, before a push: while the worker plays and the fifo
    // already spans the latency and a second more, waits (polling) until the
    // worker has taken enough, the element stops or a flush begins. An
    // upstream that is faster than the wire (a file) is paced by the wire
    // instead of overflowing the fifo.
    void wait_for_room();
    static constexpr std::int64_t kHoldMargin = 10000000;  // 1 s, in units

    vt_asi_renderer_statistics* get_statistics() { return &m_statistics; }

    // One pass of the worker, for the worker and for tests that drive the
    // engine without a thread. Returns how long to wait before the next.
    struct worker_state {
        bool started = false;
        bool grace = true;
        bool align = false;            // the time base is taken at the next buffer
        bool resetting = false;        // a fault was reported; the reset is still to come
        bool resetting_keeps = false;  // ... and it keeps the fifo's packets
        bool first_start = true;       // streaming has not come on yet in this run
        bool failed = false;           // the run ended on its error: the worker ends
        // A reset or restart reopened the device: an ended stream is posted
        // only once it has played a buffer again.
        bool unproven = false;
        // The node refused a buffer before streaming came on again: nothing
        // more is handed out until the device is restarted.
        bool refused = false;
        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    };
    int run_pass(worker_state& state);

    // Inspection.
    mpegcore::vt_mpegts_fifo& fifo() { return m_fifo; }
    std::int64_t latency() const { return m_nLatency; }
    std::int64_t time_base() const { return m_tStartFifo; }
    // A worker runs: started, and not ended on its error.
    bool worker_running() const { return m_thread.joinable() && !m_bWorkerEnded.load(); }

private:
    void work_thread(std::shared_future<void> exit);
    // The fifo fault's reset: the node closed and opened again (also one a
    // failure left closed), the fifo emptied.
    void reset();
    // What the worker does while the device plays nothing: waits, restarts
    // it, or gives up on it. Returns the wait before the next pass.
    int watch_device(worker_state& state, std::chrono::steady_clock::time_point now, int wait);
    // The device is closed and set up again; playout starts over on a new
    // time base with what the fifo holds, as after a pause.
    void restart_device(worker_state& state, std::chrono::steady_clock::time_point now);
    // Ends the run with the device's error: the failure of the step it
    // refused last, or how long it has played nothing.
    void give_up(worker_state& state, std::chrono::steady_clock::time_point now);
    // After a restart: playout starts over on the device as it now is.
    void start_over(worker_state& state);
    // Reports the failure and ends the run: the worker ends, the chain
    // refuses data, no end of stream is posted.
    void end_run(worker_state& state, const vt_device_failure& failure);
    // After a PCR jump the output is reset once what the device holds from
    // before it has played: one more buffer handed out (idle, or with what
    // the coder carries); true when the reset can be done.
    bool drained_for_reset();
    bool played_out(std::int64_t t0, std::int64_t t1) const;
    // Adds the packets the fifo dropped since the last look to the statistics.
    void count_drops();
    void eos_played();
    // What one pass does with the buffer the device handed out; the caller
    // queues it back.
    int write_buffer(std::int64_t t0, std::int64_t t1, std::uint8_t* data, std::size_t size, bool eos);
    // A failure the application must learn of: it stopped the opening of
    // the node (NULL to READY), or the first start of a run (its streaming
    // flag set).
    void report(const vt_device_failure& failure);

    std::shared_ptr<vt_data_provider> m_pDevice;
    mpegcore::vt_mpegts_fifo m_fifo;
    std::thread m_thread;
    std::unique_ptr<std::promise<void>> m_fExit;
    vt_alarms_dispatcher& m_alarmDispatcher;
    vt_asi_renderer_statistics m_statistics;
    std::int64_t m_nLatency = 10000000;
    vt_asi_symbol_coder m_coder;
    std::int64_t m_tStartFifo = 0;
    std::string m_strDeviceName;
    // Set by a flush; the worker starts over at its next pass.
    std::atomic<bool> m_bFlushed{false};
    // Untimed packets the fifo dropped, and packets its resets dropped, as
    // last added to the statistics.
    std::uint64_t m_nUntimedSeen = 0;
    std::uint64_t m_nResetDroppedSeen = 0;
    // The stream ended: what is queued plays, then the callback runs.
    std::atomic<bool> m_bEos{false};
    std::atomic<bool> m_bEosPlayed{false};
    std::function<void()> m_eosCallback;
    std::function<void(const vt_device_failure&)> m_failureCallback;
    vt_device_failure m_failure;
    std::atomic<bool> m_bFailed{false};
    std::atomic<bool> m_bWorkerEnded{false};
    // Used by the worker; set up by start() before it runs.
    vt_device_watch m_watch;
    // Device time at the end of the last buffer that carried data; -1: none.
    std::int64_t m_tLastDataEnd = -1;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bFlushing{false};
    // Streaming thread: the hold gave up on a worker that took nothing
    // while the fifo's front stayed here.
    bool m_bHoldGivenUp = false;
    std::int64_t m_tHoldFront = 0;
    vt_console_limit m_logMap;
    vt_console_limit m_logFault;
    vt_console_limit m_logRestart;
};

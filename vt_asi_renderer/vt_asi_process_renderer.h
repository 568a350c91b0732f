#pragma once
// The engine of the ASI playout element. The chain function hands it the
// bytes of each input buffer with its time; a worker thread waits until the
// fifo holds the latency, then takes one 20 ms device buffer after the other,
// collects every packet due by the end of that buffer and writes them as
// 10-bit ASI symbols, each at the symbol its time gives. A fifo fault reopens
// the device and empties the fifo.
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
    // PAUSED to PLAYING: alarms and the worker. Fails, reported, when the
    // device is not open: a reset while playing, or the restart of streaming
    // when a run began again or after its first start failed, closed it and
    // could not open it again.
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
    // of a run fails (the worker then ends; nothing is retried until the
    // next start).
    void set_failure_callback(std::function<void(const vt_device_failure&)> callback)
    {
        m_failureCallback = std::move(callback);
    }
    // The last failure reported; read while no worker runs.
    const vt_device_failure& failure() const { return m_failure; }
    // The worker ended on a failure that was reported: the chain refuses data
    // until the next start.
    bool failed() const { return m_bFailed.load(); }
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
        bool failed = false;           // the first start failed: the worker ends
        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    };
    int run_pass(worker_state& state);

    // Inspection.
    mpegcore::vt_mpegts_fifo& fifo() { return m_fifo; }
    std::int64_t latency() const { return m_nLatency; }
    std::int64_t time_base() const { return m_tStartFifo; }
    bool worker_running() const { return m_thread.joinable(); }

private:
    void work_thread(std::shared_future<void> exit);
    void reset();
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
    // What closed the node init opened, in the words of the next start's
    // error; null while it is open. Written by the worker, read by start()
    // once the worker has been joined.
    const char* m_closedBy = nullptr;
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
};

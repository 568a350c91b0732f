#pragma once
// A sender: capture threads hand each buffer (or event) with its pad to this
// queue and return at once; one sender thread pushes them downstream in the
// order they came, so a capture thread never waits on the elements
// downstream. The engine has two: one for the sound (PCM and AC-3), one for
// the pictures, VBI, teletext and SCTE-104.
#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class CGstSampleFifo {
public:
    // Told of each buffer's push from the sender thread: the pad, the flow
    // return and the buffer's PTS. Set before the first start.
    using pushed_hook = std::function<void(GstPad*, GstFlowReturn, GstClockTime)>;

    CGstSampleFifo();
    void set_pushed_hook(pushed_hook hook) { m_onPushed = std::move(hook); }
    ~CGstSampleFifo();
    CGstSampleFifo(const CGstSampleFifo&) = delete;
    CGstSampleFifo& operator=(const CGstSampleFifo&) = delete;

    // Stops a running sender first (dropping what it had queued); a sender
    // still held downstream from the last run is left to end by itself.
    bool start();
    // Ends the sender thread and releases every buffer still queued; waits
    // for the senders of earlier runs too.
    void stop();
    // As stop(), but a sender inside a push downstream is not waited for: a
    // paused element there may hold it until it plays again or stops. It
    // ends by itself once let go, touching nothing of a later run.
    void stop_leaving_held();
    // A sender that stop_leaving_held() left is still inside its push.
    bool holds_earlier_sender();
    // Takes no more buffers and drops those queued; the sender ends by
    // itself, and a later stop() or start() joins it. Safe from any thread:
    // a capture thread ends its run's pushes with it.
    void close_queue() { halt(); }
    // No sender is inside a push.
    bool idle() const { return m_nPushing.load() == 0; }
    // Queues the buffer (taking its reference) for the pad; false while the
    // sender is stopped, in which case the buffer stays with the caller.
    bool add_sample(GstPad* pad, GstBuffer* buffer);
    // Queues an EOS for the pad behind the buffers queued for it; false
    // while the sender is stopped.
    bool add_eos(GstPad* pad);
    // Queues a serialised event (taking its reference) behind the buffers
    // queued for the pad, so that it reaches the pad in the order it was
    // made; false while the sender is stopped (the event stays with the
    // caller).
    bool add_event(GstPad* pad, GstEvent* event);

    bool running() const { return !m_bSuicide.load(); }
    std::size_t queued() const;
    // The furthest running time at which a buffer the senders pushed ends,
    // by its pad's segment (one inside its push counts); 0 since the last
    // reset.
    uint64_t pushed_end() const { return m_nPushedEnd.load(); }
    void reset_pushed_end() { m_nPushedEnd = 0; }

private:
    // A buffer or an event; a null one stands for an EOS event.
    using entry = std::pair<GstPad*, GstMiniObject*>;
    // One sender thread: its run number, whether it is inside a push, and
    // whether it has ended.
    struct sender {
        std::uint64_t run = 0;
        std::atomic_bool in_push{false};
        std::atomic_bool done{false};
        std::thread thread;
    };

    void sender_loop(sender* self);
    // Pushes a buffer, noting where it ends in running time once taken.
    void push_counted(GstPad* pad, GstBuffer* buffer);
    bool add_entry(GstPad* pad, GstMiniObject* item);
    // Ring operations; m_csSamples held.
    bool push_back(const entry& e);
    entry pop_front();
    void release_all();
    // Takes no more buffers, releases those queued, tells the sender to end.
    void halt();
    // Joins the senders left held by earlier runs that have ended since
    // (all of them, waiting, with bWait).
    void reap(bool bWait);

    pushed_hook m_onPushed;
    std::atomic_bool m_bSuicide{true};
    std::atomic<uint64_t> m_nPushedEnd{0};
    // Senders (of any run) inside a push.
    std::atomic<int> m_nPushing{0};
    // The run the current sender serves; a sender of an earlier run ends.
    std::uint64_t m_nRun = 0;
    std::unique_ptr<sender> m_pSender;
    std::vector<std::unique_ptr<sender>> m_vHeld;
    mutable std::mutex m_csSamples;
    std::condition_variable m_cvSamples;
    // The queue, unbounded: a ring that doubles when full and never shrinks,
    // so a steady stream queues without allocating.
    std::vector<entry> m_pSamples;
    std::size_t m_nHead = 0;
    std::size_t m_nCount = 0;
};

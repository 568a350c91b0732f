#pragma once
// The PCM audio sender: capture threads hand each PCM buffer with its pad to
// this queue and return at once; one sender thread pushes the buffers
// downstream in the order they came, so a capture thread never waits on the
// audio elements downstream.
#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class CGstSampleFifo {
public:
    CGstSampleFifo();
    ~CGstSampleFifo();
    CGstSampleFifo(const CGstSampleFifo&) = delete;
    CGstSampleFifo& operator=(const CGstSampleFifo&) = delete;

    // Stops a running sender first (dropping what it had queued).
    bool start();
    // Ends the sender thread and releases every buffer still queued.
    void stop();
    // The first half of stop: takes no more buffers, releases those queued
    // and tells the sender to end, without waiting for it.
    void halt();
    // The second half: waits for the sender to end.
    void join();
    bool joinable() const { return m_thSender.joinable(); }
    // The sender is inside a push downstream: a paused element there may
    // hold it until it plays again or stops.
    bool in_push() const { return m_bInPush.load(); }
    // Queues the buffer (taking its reference) for the pad; false while the
    // sender is stopped, in which case the buffer stays with the caller.
    bool add_sample(GstPad* pad, GstBuffer* buffer);
    // Queues an EOS for the pad behind the buffers queued for it; false
    // while the sender is stopped.
    bool add_eos(GstPad* pad);

    bool running() const { return !m_bSuicide.load(); }
    std::size_t queued() const;

private:
    // A null buffer stands for an EOS event.
    using entry = std::pair<GstPad*, GstBuffer*>;

    void sender_loop();
    bool add_entry(GstPad* pad, GstBuffer* buffer);
    // Ring operations; m_csSamples held.
    bool push_back(const entry& e);
    entry pop_front();
    void release_all();

    std::atomic_bool m_bSuicide{true};
    std::atomic_bool m_bInPush{false};
    std::thread m_thSender;
    mutable std::mutex m_csSamples;
    std::condition_variable m_cvSamples;
    // The queue, unbounded: a ring that doubles when full and never shrinks,
    // so a steady stream queues without allocating.
    std::vector<entry> m_pSamples;
    std::size_t m_nHead = 0;
    std::size_t m_nCount = 0;
};

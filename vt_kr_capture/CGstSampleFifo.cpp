#include "vt_kr_capture/CGstSampleFifo.h"

#include <chrono>

namespace {
// Room for about a second of 10 ms buffers of eight pairs before the ring
// first grows.
constexpr std::size_t kInitialSlots = 1024;
// How long the sender sleeps with nothing to do before it looks again.
constexpr std::chrono::milliseconds kIdleWait{100};
}  // namespace

CGstSampleFifo::CGstSampleFifo()
{
    m_pSamples.resize(kInitialSlots);
}

CGstSampleFifo::~CGstSampleFifo()
{
    stop();
}

bool CGstSampleFifo::start()
{
    stop_leaving_held();
    reap(false);
    m_pSender = std::make_unique<sender>();
    {
        std::lock_guard<std::mutex> lock(m_csSamples);
        m_bSuicide = false;
        m_pSender->run = ++m_nRun;
    }
    m_pSender->thread = std::thread(&CGstSampleFifo::sender_loop, this, m_pSender.get());
    return true;
}

void CGstSampleFifo::stop()
{
    halt();
    if (m_pSender && m_pSender->thread.joinable())
        m_pSender->thread.join();
    m_pSender.reset();
    reap(true);
}

void CGstSampleFifo::stop_leaving_held()
{
    halt();
    if (!m_pSender)
        return;
    // A sender not inside a push now sees the halt within its turn; one
    // inside may wait for a paused element downstream.
    if (m_pSender->in_push)
        m_vHeld.push_back(std::move(m_pSender));
    else if (m_pSender->thread.joinable())
        m_pSender->thread.join();
    m_pSender.reset();
}

bool CGstSampleFifo::holds_earlier_sender()
{
    reap(false);
    return !m_vHeld.empty();
}

void CGstSampleFifo::halt()
{
    {
        // Under the lock, so that no producer queues behind the release.
        std::lock_guard<std::mutex> lock(m_csSamples);
        m_bSuicide = true;
        release_all();
    }
    m_cvSamples.notify_all();
}

void CGstSampleFifo::reap(bool bWait)
{
    for (auto it = m_vHeld.begin(); it != m_vHeld.end();) {
        if (bWait || (*it)->done) {
            if ((*it)->thread.joinable())
                (*it)->thread.join();
            it = m_vHeld.erase(it);
        } else {
            ++it;
        }
    }
}

bool CGstSampleFifo::add_eos(GstPad* pad)
{
    return pad && add_entry(pad, nullptr);
}

bool CGstSampleFifo::add_sample(GstPad* pad, GstBuffer* buffer)
{
    return pad && buffer && add_entry(pad, GST_MINI_OBJECT_CAST(buffer));
}

bool CGstSampleFifo::add_event(GstPad* pad, GstEvent* event)
{
    return pad && event && add_entry(pad, GST_MINI_OBJECT_CAST(event));
}

bool CGstSampleFifo::add_entry(GstPad* pad, GstMiniObject* item)
{
    {
        std::lock_guard<std::mutex> lock(m_csSamples);
        if (m_bSuicide)
            return false;
        // The entry keeps the pad alive until its buffer is pushed.
        if (!push_back({GST_PAD(gst_object_ref(pad)), item})) {
            gst_object_unref(pad);
            return false;
        }
    }
    m_cvSamples.notify_one();
    return true;
}

std::size_t CGstSampleFifo::queued() const
{
    std::lock_guard<std::mutex> lock(m_csSamples);
    return m_nCount;
}

void CGstSampleFifo::sender_loop(sender* self)
{
    std::unique_lock<std::mutex> lock(m_csSamples);
    auto ended = [this, self] { return m_bSuicide || m_nRun != self->run; };
    while (!ended()) {
        if (m_nCount) {
            const entry e = pop_front();
            // Counted under the lock: once close_queue() has returned, every
            // push still to end is counted.
            ++m_nPushing;
            lock.unlock();
            // The push takes the buffer's reference; a refused push
            // (flushing, unlinked) just loses this buffer.
            self->in_push = true;
            if (!e.second)
                gst_pad_push_event(e.first, gst_event_new_eos());
            else if (GST_IS_EVENT(e.second))
                gst_pad_push_event(e.first, GST_EVENT_CAST(e.second));
            else
                push_counted(e.first, GST_BUFFER_CAST(e.second));
            --m_nPushing;
            self->in_push = false;
            gst_object_unref(e.first);
            lock.lock();
            continue;
        }
        m_cvSamples.wait_for(lock, kIdleWait, [this, &ended] { return m_nCount != 0 || ended(); });
    }
    self->done = true;
}

void CGstSampleFifo::push_counted(GstPad* pad, GstBuffer* buffer)
{
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    const GstClockTime end = pts + (GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 0);
    // Counted as the push begins: a push that a paused element downstream
    // holds goes out once let go, after a later run has started, and that
    // run must begin behind it. (One that a stop refuses at once counts
    // too: the next run then starts a buffer later than it could.)
    GstEvent* event = pts != GST_CLOCK_TIME_NONE ? gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0) : nullptr;
    if (event) {
        const GstSegment* segment = nullptr;
        gst_event_parse_segment(event, &segment);
        const guint64 running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, end);
        gst_event_unref(event);
        uint64_t seen = m_nPushedEnd.load();
        while (running != GST_CLOCK_TIME_NONE && running > seen && !m_nPushedEnd.compare_exchange_weak(seen, running)) {
        }
    }
    const GstFlowReturn ret = gst_pad_push(pad, buffer);
    if (m_onPushed)
        m_onPushed(pad, ret, pts);
}

bool CGstSampleFifo::push_back(const entry& e)
{
    if (m_nCount == m_pSamples.size()) {
        // Full: unroll into a ring twice the size.
        std::vector<entry> grown;
        try {
            grown.resize(m_pSamples.empty() ? kInitialSlots : 2 * m_pSamples.size());
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (std::size_t i = 0; i < m_nCount; ++i)
            grown[i] = m_pSamples[(m_nHead + i) % m_pSamples.size()];
        m_pSamples.swap(grown);
        m_nHead = 0;
    }
    m_pSamples[(m_nHead + m_nCount) % m_pSamples.size()] = e;
    ++m_nCount;
    return true;
}

CGstSampleFifo::entry CGstSampleFifo::pop_front()
{
    const entry e = m_pSamples[m_nHead];
    m_pSamples[m_nHead] = entry(nullptr, nullptr);
    m_nHead = (m_nHead + 1) % m_pSamples.size();
    --m_nCount;
    return e;
}

void CGstSampleFifo::release_all()
{
    while (m_nCount) {
        const entry e = pop_front();
        if (e.second)
            gst_mini_object_unref(e.second);
        gst_object_unref(e.first);
    }
    m_nHead = 0;
}

// The PCM sender: order across pads, buffers released unpushed at stop, no
// queueing while stopped, and a sender held by a slow peer never holding up
// the producers.
#include "capture_fixture.h"
#include "vt_kr_capture/CGstSampleFifo.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A source pad linked to a sink pad whose chain records (pad tag, offset)
// and can be made to wait.
struct pad_pair {
    static constexpr guint64 kMarker = G_MAXUINT64;
    GstPad* src;
    GstPad* sink;
    int tag;
    static std::mutex cs;
    static std::condition_variable cv;
    static std::vector<std::pair<int, guint64>> got;
    static bool hold;

    explicit pad_pair(int t) : tag(t)
    {
        src = gst_pad_new("src", GST_PAD_SRC);
        sink = gst_pad_new("sink", GST_PAD_SINK);
        gst_object_ref_sink(src);
        gst_object_ref_sink(sink);
        sink->element_private = this;
        gst_pad_set_chain_function(sink, chain);
        gst_pad_set_event_function(sink, [](GstPad* pad, GstObject*, GstEvent* e) -> gboolean {
            // A test's own marker event takes its place among the buffers.
            if (GST_EVENT_TYPE(e) == GST_EVENT_CUSTOM_DOWNSTREAM) {
                std::lock_guard<std::mutex> lock(cs);
                got.emplace_back(static_cast<pad_pair*>(pad->element_private)->tag, kMarker);
                cv.notify_all();
            }
            gst_event_unref(e);
            return TRUE;
        });
        gst_pad_set_active(src, TRUE);
        gst_pad_set_active(sink, TRUE);
        gst_pad_link(src, sink);
        gst_pad_push_event(src, gst_event_new_stream_start("s"));
        GstSegment seg;
        gst_segment_init(&seg, GST_FORMAT_TIME);
        gst_pad_push_event(src, gst_event_new_segment(&seg));
    }
    ~pad_pair()
    {
        gst_pad_unlink(src, sink);
        gst_pad_set_active(src, FALSE);
        gst_pad_set_active(sink, FALSE);
        gst_object_unref(src);
        gst_object_unref(sink);
    }
    static GstFlowReturn chain(GstPad* pad, GstObject*, GstBuffer* b)
    {
        auto* self = static_cast<pad_pair*>(pad->element_private);
        std::unique_lock<std::mutex> lock(cs);
        got.emplace_back(self->tag, GST_BUFFER_OFFSET(b));
        cv.notify_all();
        cv.wait(lock, [] { return !hold; });
        lock.unlock();
        gst_buffer_unref(b);
        return GST_FLOW_OK;
    }
    static void reset()
    {
        std::lock_guard<std::mutex> lock(cs);
        got.clear();
        hold = false;
    }
    static size_t count()
    {
        std::lock_guard<std::mutex> lock(cs);
        return got.size();
    }
};
std::mutex pad_pair::cs;
std::condition_variable pad_pair::cv;
std::vector<std::pair<int, guint64>> pad_pair::got;
bool pad_pair::hold = false;

GstBuffer* numbered(guint64 n)
{
    GstBuffer* b = gst_buffer_new();
    GST_BUFFER_OFFSET(b) = n;
    return b;
}

TEST(SampleFifo, InterleavedPadsKeepTheirOrder)
{
    captest::init();
    pad_pair::reset();
    pad_pair a(1), b(2);
    CGstSampleFifo fifo;
    ASSERT_TRUE(fifo.start());
    std::vector<std::pair<int, guint64>> sent;
    for (guint64 i = 0; i < 2000; ++i) {
        pad_pair& p = (i % 3 == 0) ? b : a;
        ASSERT_TRUE(fifo.add_sample(p.src, numbered(i)));
        sent.emplace_back(p.tag, i);
    }
    std::unique_lock<std::mutex> lock(pad_pair::cs);
    ASSERT_TRUE(
        pad_pair::cv.wait_for(lock, std::chrono::seconds(20), [&] { return pad_pair::got.size() == sent.size(); }));
    EXPECT_EQ(pad_pair::got, sent);
    lock.unlock();
    fifo.stop();
}

TEST(SampleFifo, StopReleasesWhatIsQueuedWithoutPushingIt)
{
    captest::init();
    pad_pair::reset();
    pad_pair a(1);
    CGstSampleFifo fifo;
    ASSERT_TRUE(fifo.start());
    {
        std::lock_guard<std::mutex> lock(pad_pair::cs);
        pad_pair::hold = true;  // the first push stays in the peer
    }
    ASSERT_TRUE(fifo.add_sample(a.src, numbered(0)));
    {
        std::unique_lock<std::mutex> lock(pad_pair::cs);
        ASSERT_TRUE(pad_pair::cv.wait_for(lock, std::chrono::seconds(10), [] { return pad_pair::got.size() == 1; }));
    }
    std::vector<GstBuffer*> queued;
    for (guint64 i = 1; i <= 5; ++i) {
        GstBuffer* b = numbered(i);
        queued.push_back(gst_buffer_ref(b));  // to watch it being released
        ASSERT_TRUE(fifo.add_sample(a.src, b));
    }
    EXPECT_EQ(fifo.queued(), 5u);
    std::thread stopper([&] { fifo.stop(); });
    // Let go of the peer only once the stop is asked for.
    while (fifo.running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        std::lock_guard<std::mutex> lock(pad_pair::cs);
        pad_pair::hold = false;
    }
    pad_pair::cv.notify_all();
    stopper.join();
    EXPECT_EQ(pad_pair::count(), 1u);
    EXPECT_EQ(fifo.queued(), 0u);
    for (GstBuffer* b : queued) {
        EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(b), 1);  // only the test's own reference left
        gst_buffer_unref(b);
    }
}

TEST(SampleFifo, EventsKeepTheirPlaceAmongTheBuffers)
{
    // A new segment queued behind sound still waiting must not overtake it:
    // the sound would be read in the new segment's time.
    captest::init();
    pad_pair::reset();
    pad_pair a(1), b(2);
    CGstSampleFifo fifo;
    ASSERT_TRUE(fifo.start());
    {
        std::lock_guard<std::mutex> lock(pad_pair::cs);
        pad_pair::hold = true;
    }
    ASSERT_TRUE(fifo.add_sample(a.src, numbered(0)));
    ASSERT_TRUE(fifo.add_sample(b.src, numbered(1)));
    ASSERT_TRUE(
        fifo.add_event(b.src, gst_event_new_custom(GST_EVENT_CUSTOM_DOWNSTREAM, gst_structure_new_empty("marker"))));
    ASSERT_TRUE(fifo.add_sample(b.src, numbered(2)));
    {
        std::lock_guard<std::mutex> lock(pad_pair::cs);
        pad_pair::hold = false;
    }
    pad_pair::cv.notify_all();
    std::unique_lock<std::mutex> lock(pad_pair::cs);
    ASSERT_TRUE(pad_pair::cv.wait_for(lock, std::chrono::seconds(10), [] { return pad_pair::got.size() == 4; }))
        << "the buffers and the event pushed";
    const std::vector<std::pair<int, guint64>> expected = {{1, 0}, {2, 1}, {2, pad_pair::kMarker}, {2, 2}};
    EXPECT_EQ(pad_pair::got, expected);
    lock.unlock();
    fifo.stop();
    // Stopped, an event stays with the caller.
    GstEvent* e = gst_event_new_eos();
    EXPECT_FALSE(fifo.add_event(a.src, e));
    gst_event_unref(e);
}

TEST(SampleFifo, NothingIsTakenWhileStopped)
{
    captest::init();
    pad_pair::reset();
    pad_pair a(1);
    CGstSampleFifo fifo;
    GstBuffer* b = numbered(1);
    EXPECT_FALSE(fifo.add_sample(a.src, b));
    EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(b), 1);  // still the caller's
    EXPECT_FALSE(fifo.add_sample(nullptr, b));
    ASSERT_TRUE(fifo.start());
    ASSERT_TRUE(fifo.start());  // a restart stops the running sender first
    EXPECT_TRUE(fifo.add_sample(a.src, b));
    fifo.stop();
    fifo.stop();
    EXPECT_FALSE(fifo.running());
}

TEST(SampleFifo, ProducersNeverWaitForASlowPeer)
{
    captest::init();
    pad_pair::reset();
    pad_pair a(1);
    CGstSampleFifo fifo;
    ASSERT_TRUE(fifo.start());
    {
        std::lock_guard<std::mutex> lock(pad_pair::cs);
        pad_pair::hold = true;
    }
    // Far more than the ring's first size, while the sender is held: the
    // queue grows and every add returns.
    for (guint64 i = 0; i < 5000; ++i)
        ASSERT_TRUE(fifo.add_sample(a.src, numbered(i)));
    {
        std::lock_guard<std::mutex> lock(pad_pair::cs);
        pad_pair::hold = false;
    }
    pad_pair::cv.notify_all();
    std::unique_lock<std::mutex> lock(pad_pair::cs);
    ASSERT_TRUE(pad_pair::cv.wait_for(lock, std::chrono::seconds(20), [] { return pad_pair::got.size() == 5000; }));
    for (guint64 i = 0; i < 5000; ++i)
        ASSERT_EQ(pad_pair::got[i].second, i);
    lock.unlock();
    fifo.stop();
}

}  // namespace

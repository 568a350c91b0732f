// Pool helpers and the video pad's event function, on real GStreamer pools
// and pads.
#include <gtest/gtest.h>

#include <gst/gst.h>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "vt_shared/vt_buffer_pool.h"
#include "vt_shared/vt_pad_event.h"

namespace {

class GstEnvironment : public ::testing::Environment {
public:
    void SetUp() override { gst_init(nullptr, nullptr); }
};
const auto* const g_gst = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

constexpr guint kSize = 4096;

// A plain pool of kSize buffers, min..max, optionally active.
GstBufferPool* make_pool(guint min, guint max, bool active)
{
    GstBufferPool* pool = gst_buffer_pool_new();
    GstStructure* config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, nullptr, kSize, min, max);
    EXPECT_TRUE(gst_buffer_pool_set_config(pool, config));
    if (active) {
        EXPECT_TRUE(gst_buffer_pool_set_active(pool, TRUE));
    }
    return pool;
}

// Runs the acquisition on another thread so that a call that would wait for
// a buffer fails the test instead of hanging it.
GstBuffer* acquire_or_fail(const std::shared_ptr<GstBufferPool>& pool)
{
    auto f = std::async(std::launch::async, [&pool] { return vt_get_free_buffer(pool); });
    if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "acquisition waits for a buffer";
        gst_buffer_pool_set_flushing(pool.get(), TRUE);  // wakes it, so the test can end
    }
    return f.get();
}

TEST(GetFreeBuffer, NoPoolGivesNothing)
{
    std::shared_ptr<GstBufferPool> none;
    EXPECT_EQ(vt_get_free_buffer(none), nullptr);
}

TEST(GetFreeBuffer, InactiveOrFlushingPoolGivesNothing)
{
    auto inactive = vt_make_buffer_pool_ptr(make_pool(0, 4, false));
    EXPECT_EQ(acquire_or_fail(inactive), nullptr);

    auto flushing = vt_make_buffer_pool_ptr(make_pool(0, 4, true));
    gst_buffer_pool_set_flushing(flushing.get(), TRUE);
    EXPECT_EQ(acquire_or_fail(flushing), nullptr);
    gst_buffer_pool_set_flushing(flushing.get(), FALSE);
    GstBuffer* b = acquire_or_fail(flushing);
    EXPECT_NE(b, nullptr);
    if (b)
        gst_buffer_unref(b);
}

TEST(GetFreeBuffer, ExhaustedPoolGivesNothingUntilABufferReturns)
{
    for (guint max : {1u, 3u}) {
        auto pool = vt_make_buffer_pool_ptr(make_pool(0, max, true));
        std::vector<GstBuffer*> held;
        for (guint i = 0; i < max; ++i) {
            GstBuffer* b = acquire_or_fail(pool);
            ASSERT_NE(b, nullptr) << i;
            EXPECT_GE(gst_buffer_get_size(b), kSize);
            held.push_back(b);
        }
        EXPECT_EQ(acquire_or_fail(pool), nullptr) << max;
        gst_buffer_unref(held.back());  // back into the pool
        held.pop_back();
        GstBuffer* again = acquire_or_fail(pool);
        EXPECT_NE(again, nullptr) << max;
        if (again)
            held.push_back(again);
        for (GstBuffer* b : held)
            gst_buffer_unref(b);
    }
}

TEST(BufferPoolDeleter, DeactivatesAnActivePoolAndDropsOneReference)
{
    struct c {
        bool active;
        bool outstanding;  // a buffer still out when the pool goes
    } cases[] = {{true, false}, {true, true}, {false, false}};
    for (const auto& k : cases) {
        GstBufferPool* pool = make_pool(0, 2, k.active);
        GstBuffer* out = nullptr;
        if (k.outstanding) {
            ASSERT_EQ(gst_buffer_pool_acquire_buffer(pool, &out, nullptr), GST_FLOW_OK);
        }
        gst_object_ref(pool);  // the test's own, to look afterwards
        // (An outstanding buffer holds a reference of its own.)
        const int refs = GST_OBJECT_REFCOUNT_VALUE(pool);
        {
            auto shared = vt_make_buffer_pool_ptr(pool);
            EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(pool), refs);
        }
        EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(pool), refs - 1);
        EXPECT_FALSE(gst_buffer_pool_is_active(pool));
        // Nothing more comes out of it, and an outstanding buffer still
        // goes back safely.
        GstBufferPoolAcquireParams params{};
        params.flags = GST_BUFFER_POOL_ACQUIRE_FLAG_DONTWAIT;
        GstBuffer* b = nullptr;
        EXPECT_NE(gst_buffer_pool_acquire_buffer(pool, &b, &params), GST_FLOW_OK);
        if (out)
            gst_buffer_unref(out);
        gst_object_unref(pool);
    }
}

TEST(BufferPoolDeleter, NullPoolIsLeftAlone)
{
    buffer_pool_deleter(nullptr);
    EXPECT_EQ(vt_make_buffer_pool_ptr(nullptr), nullptr);
}

TEST(BufferPoolDeleter, WakesAThreadWaitingOnThePool)
{
    // Someone blocked in a waiting acquisition (a peer's element, say) is
    // released when the pool goes, so a stop never hangs on it.
    GstBufferPool* pool = make_pool(0, 1, true);
    GstBuffer* held = nullptr;
    ASSERT_EQ(gst_buffer_pool_acquire_buffer(pool, &held, nullptr), GST_FLOW_OK);
    gst_object_ref(pool);
    auto waiter = std::async(std::launch::async, [pool] {
        GstBuffer* b = nullptr;
        const GstFlowReturn r = gst_buffer_pool_acquire_buffer(pool, &b, nullptr);
        if (b)
            gst_buffer_unref(b);
        return r;
    });
    buffer_pool_deleter(pool);
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), GST_FLOW_FLUSHING);
    gst_buffer_unref(held);
    gst_object_unref(pool);
}

// An element (identity) whose sink pad is linked to an upstream pad: the
// default handler forwards an upstream event arriving at its source pad
// through the sink pad to that upstream pad.
struct pad_rig {
    pad_rig()
    {
        element = gst_element_factory_make("identity", nullptr);
        upstream = gst_pad_new("up", GST_PAD_SRC);
        GstPad* sink = gst_element_get_static_pad(element, "sink");
        gst_pad_set_active(upstream, TRUE);
        gst_pad_link(upstream, sink);
        gst_pad_add_probe(
            sink, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
            [](GstPad*, GstPadProbeInfo* info, gpointer self) {
                static_cast<pad_rig*>(self)->seen.push_back(GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)));
                return GST_PAD_PROBE_OK;
            },
            this, nullptr);
        src = gst_element_get_static_pad(element, "src");
        // Inactive pads drop every event: activate them as a state change would.
        gst_pad_set_active(sink, TRUE);
        gst_pad_set_active(src, TRUE);
        gst_object_unref(sink);
    }
    ~pad_rig()
    {
        gst_object_unref(src);
        gst_object_unref(upstream);
        gst_object_unref(element);
    }
    GstElement* element;
    GstPad* upstream;
    GstPad* src;
    std::vector<GstEventType> seen;
};

TEST(VideoPadEvent, EventsGoToTheDefaultHandlerAndAnswerFalse)
{
    for (GstEvent* (*make)() :
         {+[] { return gst_event_new_reconfigure(); }, +[] { return gst_event_new_latency(GST_MSECOND); },
          +[] {
              return gst_event_new_seek(1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, GST_SEEK_TYPE_SET, 0,
                                        GST_SEEK_TYPE_NONE, -1);
          }}) {
        pad_rig rig;
        GstEvent* event = make();
        const GstEventType type = GST_EVENT_TYPE(event);
        gst_event_ref(event);
        EXPECT_FALSE(gst_pad_video_sink_event(rig.src, GST_OBJECT(rig.element), event));
        // Consumed (the handler released its reference) and passed on upstream.
        EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(event), 1);
        ASSERT_EQ(rig.seen.size(), 1u) << gst_event_type_get_name(type);
        EXPECT_EQ(rig.seen[0], type);
        gst_event_unref(event);
    }
}

TEST(VideoPadEvent, WithoutParentTheEventIsReleasedUnhandled)
{
    GstPad* pad = gst_pad_new("src", GST_PAD_SRC);
    GstEvent* event = gst_event_new_reconfigure();
    gst_event_ref(event);
    EXPECT_FALSE(gst_pad_video_sink_event(pad, nullptr, event));
    EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(event), 1);
    gst_event_unref(event);
    gst_object_unref(pad);
}

}  // namespace

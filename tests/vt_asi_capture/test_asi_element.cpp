// The element in GStreamer: registration, properties, state changes,
// negotiation and the events of each run.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "tests/vt_asi_capture/asi_pipeline.h"
#include "tests/vt_asi_capture/asi_test_util.h"

namespace {

using namespace asitest;

const std::string kNode = "/dev/video300";

// Each test runs the element against a freshly loaded emulator whose numbering starts at 3, past
// the blocks that come out empty, so a run has packets from its first block on. The tests look at
// the element from three sides: GStreamer's own calls, a recorder on its source pad, and the
// engine behind it, for the thread and the pool that the public interface does not show.
class AsiElement : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GStreamer has to be initialised before a test looks up the factory or builds a pipeline.
        // The emulator has to be loaded before an element opens the node.
        init_gst();
        load_emulator(m_dir, "[node " + kNode + "]\nkind = asi-in\nsequence_base = 3\nbuffer_size = 65536\n");
    }
    temp_dir m_dir;
};

TEST_F(AsiElement, RegisteredOnceUnderItsName)
{
    GstElementFactory* f = gst_element_factory_find("vtasicapture");
    ASSERT_NE(f, nullptr);
    // With rank NONE, autoplugging elements such as decodebin pass the element over; it runs only
    // where a pipeline names it.
    EXPECT_EQ(gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(f)), static_cast<guint>(GST_RANK_NONE));
    EXPECT_STREQ(gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_LONGNAME), "Vantrel-Kesta KRXXX ASI Capture");
    GstElement* a = gst_element_factory_create(f, nullptr);
    GstElement* b = gst_element_factory_create(f, nullptr);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(G_OBJECT_TYPE(a), G_OBJECT_TYPE(b));
    EXPECT_EQ(G_OBJECT_TYPE(a), g_type_from_name("GstVtAsiCaptureType"));
    gst_object_unref(a);
    gst_object_unref(b);
    gst_object_unref(f);
}

TEST_F(AsiElement, DefaultsAndPropertyRoundTrips)
{
    GstElement* e = gst_element_factory_make("vtasicapture", nullptr);
    ASSERT_NE(e, nullptr);
    gchar* v4l2 = nullptr;
    gchar* source = nullptr;
    // Both start at -1, which is not the default of either property, so a get that wrote nothing
    // would not pass for a default of 0.
    gint input_type = -1, plp = -1;
    gpointer stats = nullptr;
    g_object_get(e, "v4l2", &v4l2, "input_type", &input_type, "plp", &plp, "alarm-source-name", &source, "statistics",
                 &stats, nullptr);
    EXPECT_STREQ(v4l2, "");
    EXPECT_STREQ(source, "");
    EXPECT_EQ(input_type, 0);
    EXPECT_EQ(plp, 0);
    EXPECT_NE(stats, nullptr);
    // g_object_get() hands out copies of string properties, and the caller frees them. The same
    // two variables are filled again further down, so each round frees its own copies.
    g_free(v4l2);
    g_free(source);

    GstPad* pad = gst_element_get_static_pad(e, "src_asi");
    ASSERT_NE(pad, nullptr);
    EXPECT_EQ(GST_PAD_DIRECTION(pad), GST_PAD_SRC);
    // The pad states its packets: tsparse and tsdemux take nothing less.
    GstCaps* caps = gst_pad_query_caps(pad, nullptr);
    GstCaps* expect = gst_caps_from_string("video/mpegts, systemstream=(boolean)true, packetsize=(int)188");
    // The caps are compared for equality, not for compatibility: a missing packetsize would fail,
    // and so would an additional field.
    EXPECT_TRUE(gst_caps_is_equal(caps, expect)) << gst_caps_to_string(caps);
    gst_caps_unref(caps);
    gst_caps_unref(expect);
    gst_object_unref(pad);

    g_object_set(e, "v4l2", "/dev/video7", "input_type", 1, "plp", 255, "alarm-source-name", "asi1", nullptr);
    g_object_get(e, "v4l2", &v4l2, "input_type", &input_type, "plp", &plp, "alarm-source-name", &source, nullptr);
    EXPECT_STREQ(v4l2, "/dev/video7");
    EXPECT_STREQ(source, "asi1");
    EXPECT_EQ(input_type, 1);
    EXPECT_EQ(plp, 255);
    g_free(v4l2);
    g_free(source);

    // Out of range: refused before it reaches the element.
    GLogLevelFlags old = g_log_set_always_fatal(GLogLevelFlags(G_LOG_FATAL_MASK));
    // GObject checks the value against the property's range, logs a warning and leaves the old
    // value, so 255 is read back below. The fatal mask is reduced around this one call, so that
    // the expected warning cannot abort the test under a setting such as G_DEBUG=fatal-warnings,
    // and is restored at once.
    g_object_set(e, "plp", 256, nullptr);
    g_log_set_always_fatal(old);
    g_object_get(e, "plp", &plp, nullptr);
    EXPECT_EQ(plp, 255);

    // A NULL string reads back empty.
    g_object_set(e, "v4l2", nullptr, "alarm-source-name", nullptr, nullptr);
    // In the call above, the first two null pointers are the values of the two properties, and
    // only the last one ends the argument list.
    g_object_get(e, "v4l2", &v4l2, "alarm-source-name", &source, nullptr);
    EXPECT_STREQ(v4l2, "");
    EXPECT_STREQ(source, "");
    g_free(v4l2);
    g_free(source);
    gst_object_unref(e);
}

TEST_F(AsiElement, MissingNodeFailsNullToReady)
{
    for (const std::string& path : {std::string("/dev/video399"), std::string()}) {
        // The quotes let the empty path through the pipeline parser as an empty value. In that
        // case the expected console line ends right after the colon and its space.
        pipeline p("vtasicapture name=src v4l2=\"" + path + "\" ! fakesink");
        testing::internal::CaptureStdout();
        EXPECT_EQ(p.set_state(GST_STATE_READY), GST_STATE_CHANGE_FAILURE) << path;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("vtasicapture: Can't open asi device: " + path + "\n"), std::string::npos) << out;
    }
}

TEST_F(AsiElement, ReadyToPausedIsNoPreroll)
{
    pipeline p("vtasicapture name=src v4l2=" + kNode + " ! fakesink");
    GstElement* src = p.element("src");
    // The state is set on the element and not on the pipeline, so the result is the element's own
    // answer and not one the bin combined from its children. NO_PREROLL is how a live source says
    // that it gives no data before PLAYING.
    EXPECT_EQ(gst_element_set_state(src, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
    EXPECT_EQ(gst_element_set_state(src, GST_STATE_PAUSED), GST_STATE_CHANGE_NO_PREROLL);
    EXPECT_EQ(gst_element_set_state(src, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
}

TEST_F(AsiElement, ReportsItselfLive)
{
    // A sink that syncs asks its peer; the pipeline then waits for the
    // buffers that long.
    pipeline p("vtasicapture name=src v4l2=" + kNode + " ! fakesink sync=true");
    // A live pipeline may answer a state change with ASYNC or NO_PREROLL, both of which are fine,
    // so only FAILURE is ruled out. The other tests in this file do the same.
    ASSERT_NE(p.set_state(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstQuery* q = gst_query_new_latency();
    ASSERT_TRUE(gst_element_query(p.get(), q));
    gboolean live = FALSE;
    GstClockTime min = 0, max = 0;
    gst_query_parse_latency(q, &live, &min, &max);
    gst_query_unref(q);
    EXPECT_TRUE(live);
    EXPECT_GE(min, 80 * GST_MSECOND);  // the sink adds its own deadline
    // The element's own answer.
    GstPad* pad = gst_element_get_static_pad(p.element("src"), "src_asi");
    q = gst_query_new_latency();
    ASSERT_TRUE(gst_pad_query(pad, q));
    gst_query_parse_latency(q, &live, &min, &max);
    gst_query_unref(q);
    gst_object_unref(pad);
    EXPECT_TRUE(live);
    // Asked at its own pad, the element gives exact figures: 80 ms is the time of four blocks of
    // 20 ms, and 640 ms that of 32 blocks, as many as the device has buffers.
    EXPECT_EQ(min, 80 * GST_MSECOND);
    EXPECT_EQ(max, 640 * GST_MSECOND);
    EXPECT_EQ(p.set_state(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
}

TEST_F(AsiElement, InputTypeTakesEffectAtTheNextStart)
{
    // The emulator's own packets carry no T2-MI: in that mode nothing comes out.
    pipeline p("vtasicapture name=src v4l2=" + kNode + " ! fakesink name=sink");
    GstElement* src = p.element("src");
    // The recorder keeps counting over both runs, so the counts taken below are totals and are
    // compared with each other, not with zero.
    pad_recorder rec(src);
    ASSERT_NE(p.set_state(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ASSERT_TRUE(wait_for([&] { return rec.buffer_count() > 10; }));
    g_object_set(src, "input_type", 1, nullptr);
    // The count is taken after the property was set. Ten more buffers after it show that the
    // running capture still works in its old mode.
    const std::size_t now = rec.buffer_count();
    ASSERT_TRUE(wait_for([&] { return rec.buffer_count() > now + 10; }));
    ASSERT_NE(p.set_state(GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    // Taken while paused, when the capture thread has ended, so the count cannot move between this
    // line and the next start.
    const std::size_t before = rec.buffer_count();
    ASSERT_NE(p.set_state(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ASSERT_TRUE(wait_for([&] { return stat_number(src, "Asi capture frames") > 10; }));
    // A single buffer pushed in the old mode after the second start would break this equality,
    // which is how the new mode shows. The wait before it gives the capture time to handle blocks
    // first.
    EXPECT_EQ(rec.buffer_count(), before);
    EXPECT_GT(stat_number(src, "Data counter"), 0u);
    EXPECT_EQ(p.set_state(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
}

TEST_F(AsiElement, UnlinkedPadRunsNoThreadAndSendsNothing)
{
    pipeline p("vtasicapture name=src v4l2=" + kNode);
    GstElement* src = p.element("src");
    ASSERT_NE(p.set_state(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    EXPECT_FALSE(engine_of(src)->thread_running());
    GstPad* pad = gst_element_get_static_pad(src, "src_asi");
    // A source pad keeps a sticky event that is pushed on it even when it has no peer. Finding no
    // stream-start here therefore means that the element never sent one, not that it was lost on
    // the way.
    GstEvent* ev = gst_pad_get_sticky_event(pad, GST_EVENT_STREAM_START, 0);
    EXPECT_EQ(ev, nullptr);
    if (ev)
        gst_event_unref(ev);
    gst_object_unref(pad);
    EXPECT_EQ(stat_number(src, "Asi capture frames"), 0u);
    EXPECT_EQ(p.set_state(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
}

// A peer that links but takes no caps.
gboolean refuse_caps(GstPad* pad, GstObject* parent, GstQuery* query)
{
    if (GST_QUERY_TYPE(query) == GST_QUERY_ACCEPT_CAPS) {
        // Two answers are given: the query's result refuses the caps, while returning TRUE says
        // that the query was handled. Returning FALSE would mean only that the peer could not
        // answer.
        gst_query_set_accept_caps_result(query, FALSE);
        return TRUE;
    }
    // Everything else gets the default answer, including the caps query made while linking, so the
    // link succeeds and the refusal comes only when the caps are negotiated.
    return gst_pad_query_default(pad, parent, query);
}

TEST_F(AsiElement, RefusedCapsFailTheStart)
{
    pipeline p("vtasicapture name=src v4l2=" + kNode);
    GstElement* src = p.element("src");
    GstPad* srcpad = gst_element_get_static_pad(src, "src_asi");
    GstPad* sink = gst_pad_new("sink", GST_PAD_SINK);
    gst_pad_set_query_function(sink, refuse_caps);
    // This pad belongs to no element, so no state change activates it. Left inactive it would be
    // flushing, and the start could fail for that reason instead of the refused caps.
    gst_pad_set_active(sink, TRUE);
    ASSERT_EQ(gst_pad_link(srcpad, sink), GST_PAD_LINK_OK);
    testing::internal::CaptureStdout();
    EXPECT_EQ(p.set_state(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("vtasicapture: Can't set asi caps."), std::string::npos) << out;
    EXPECT_FALSE(engine_of(src)->thread_running());
    // The failed start leaves neither a thread nor a pool behind, so the change to NULL below has
    // no half-started run to end and succeeds.
    EXPECT_EQ(engine_of(src)->pool(), nullptr);
    EXPECT_EQ(p.set_state(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    gst_pad_unlink(srcpad, sink);
    gst_pad_set_active(sink, FALSE);
    // The pad was never added to an element that would own it, so the test drops the reference
    // from gst_pad_new() itself, after the unlinking.
    gst_object_unref(sink);
    gst_object_unref(srcpad);
}

TEST_F(AsiElement, OwnPoolWhenThePeerOffersNone)
{
    pipeline p("vtasicapture name=src v4l2=" + kNode + " ! fakesink");
    GstElement* src = p.element("src");
    ASSERT_NE(p.set_state(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstBufferPool* pool = engine_of(src)->pool();
    ASSERT_NE(pool, nullptr);
    // get_config() returns a copy of the configuration, which the caller frees; reading it does
    // not disturb the pool the run is using.
    GstStructure* config = gst_buffer_pool_get_config(pool);
    guint size = 0, min = 0, max = 0;
    ASSERT_TRUE(gst_buffer_pool_config_get_params(config, nullptr, &size, &min, &max));
    gst_structure_free(config);
    // Seven packets a buffer, 30 made at once, no upper bound.
    EXPECT_EQ(size, 1316u);
    EXPECT_EQ(min, 30u);
    EXPECT_EQ(max, 0u);
    EXPECT_EQ(p.set_state(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
}

// A peer that offers a pool of its own, with buffers too small for seven
// packets and no upper bound, and takes whatever it is given.
struct pool_peer {
    GstBufferPool* pool = gst_buffer_pool_new();
    GstPad* pad = gst_pad_new("sink", GST_PAD_SINK);
    // The chain function runs on the element's capture thread while the test reads these values
    // from its own, hence the atomics.
    std::atomic<int> buffers{0};
    // Starting at the largest value, the first buffer is sure to lower it.
    std::atomic<std::size_t> smallest{SIZE_MAX};

    pool_peer()
    {
        // The object itself is passed as the user data of both functions, without a destroy
        // notification, so it must stay in place as long as the pad can be called. The pad is
        // activated only after both functions are set.
        gst_pad_set_query_function_full(pad, query, this, nullptr);
        gst_pad_set_chain_function_full(pad, chain, this, nullptr);
        gst_pad_set_active(pad, TRUE);
    }
    ~pool_peer()
    {
        // Deactivation comes first: it makes the pad refuse new data and waits for a chain call
        // still running, so no call is using the members when they go.
        gst_pad_set_active(pad, FALSE);
        gst_object_unref(pad);
        gst_object_unref(pool);
    }
    static gboolean query(GstPad* pad, GstObject* parent, GstQuery* q)
    {
        auto* self = static_cast<pool_peer*>(pad->querydata);
        if (GST_QUERY_TYPE(q) == GST_QUERY_ALLOCATION) {
            // The offer reads: buffers of 500 bytes, at least 2, and 0 for no upper bound. Such a
            // buffer holds only two whole packets (376 bytes), so the element has to raise the
            // size before it can use the pool.
            gst_query_add_allocation_pool(q, self->pool, 500, 2, 0);
            return TRUE;
        }
        return gst_pad_query_default(pad, parent, q);
    }
    static GstFlowReturn chain(GstPad* pad, GstObject*, GstBuffer* b)
    {
        auto* self = static_cast<pool_peer*>(pad->chaindata);
        ++self->buffers;
        GstMapInfo map;
        gst_buffer_map(b, &map, GST_MAP_READ);
        // maxsize is the memory behind the buffer and not the part that was filled, so it tells
        // how large the pool really made its buffers. Only this function writes `smallest`, so
        // comparing and storing in two steps loses nothing.
        if (map.maxsize < self->smallest)
            self->smallest = map.maxsize;
        gst_buffer_unmap(b, &map);
        // A chain function owns the buffer it is given. Dropping it here lets it return to its
        // pool.
        gst_buffer_unref(b);
        return GST_FLOW_OK;
    }
};

TEST_F(AsiElement, PeerPoolTakesSevenPacketsAndKeepsItsOpenEnd)
{
    pipeline p("vtasicapture name=src v4l2=" + kNode);
    GstElement* src = p.element("src");
    GstPad* srcpad = gst_element_get_static_pad(src, "src_asi");
    pool_peer peer;
    ASSERT_EQ(gst_pad_link(srcpad, peer.pad), GST_PAD_LINK_OK);
    ASSERT_NE(p.set_state(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    // The pool in use must be the very object the peer offered, not one made to resemble it.
    EXPECT_EQ(engine_of(src)->pool(), peer.pool);
    GstStructure* config = gst_buffer_pool_get_config(peer.pool);
    guint size = 0, min = 0, max = 0;
    ASSERT_TRUE(gst_buffer_pool_config_get_params(config, nullptr, &size, &min, &max));
    gst_structure_free(config);
    // The size went from 500 to 7 x 188 = 1316 bytes, while the peer's minimum of 2 stays and is
    // not replaced by the 30 of the element's own pool.
    EXPECT_EQ(size, 1316u);
    EXPECT_EQ(min, 2u);
    EXPECT_EQ(max, 0u);
    ASSERT_TRUE(wait_for([&] { return peer.buffers.load() > 50; }));
    // The configuration only states a size; this checks the buffers that arrived. An allocator may
    // give more than was asked, so the size is a lower bound.
    EXPECT_GE(peer.smallest.load(), 1316u);
    EXPECT_EQ(p.set_state(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    // Released at the stop: deactivated.
    EXPECT_FALSE(gst_buffer_pool_is_active(peer.pool));
    gst_pad_unlink(srcpad, peer.pad);
    gst_object_unref(srcpad);
}

TEST_F(AsiElement, EveryRunSendsStreamStartCapsAndOneSegment)
{
    pipeline p("vtasicapture name=src v4l2=" + kNode + " ! fakesink name=sink");
    GstElement* src = p.element("src");
    pad_recorder rec(src);

    for (int run = 1; run <= 2; ++run) {
        ASSERT_NE(p.set_state(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE) << run;
        // The recorder is not reset between the runs, so the bound is a total: 20 buffers in the
        // first round and 40 in the second.
        ASSERT_TRUE(wait_for([&] { return rec.buffer_count() >= 20 * static_cast<std::size_t>(run); })) << run;
        ASSERT_NE(p.set_state(GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE) << run;
        // PAUSED ends a run completely, thread included, so the next PLAYING is a new start with
        // its own events rather than a continuation.
        EXPECT_FALSE(engine_of(src)->thread_running());
    }
    ASSERT_EQ(p.set_state(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);

    const auto events = rec.events();
    const auto buffers = rec.buffers();
    std::vector<pad_recorder::event_info> starts, segments, caps;
    for (const auto& e : events) {
        if (e.type == GST_EVENT_STREAM_START)
            starts.push_back(e);
        else if (e.type == GST_EVENT_SEGMENT)
            segments.push_back(e);
        else if (e.type == GST_EVENT_CAPS)
            caps.push_back(e);
    }
    ASSERT_EQ(starts.size(), 2u);
    ASSERT_EQ(caps.size(), 2u);
    ASSERT_EQ(segments.size(), 2u);
    // Each run announces a new stream with a group id of its own, so elements downstream can tell
    // the two apart.
    EXPECT_NE(starts[0].group_id, starts[1].group_id);
    for (std::size_t r = 0; r < 2; ++r) {
        // stream-start, caps, then the segment right before the run's first buffer.
        EXPECT_EQ(starts[r].buffers_before, segments[r].buffers_before);
        EXPECT_EQ(caps[r].buffers_before, segments[r].buffers_before);
        // buffers_before counts the buffers recorded ahead of an event, which makes it the index
        // of the first buffer after it. If the first run pushed 24 buffers (0 to 23), the second
        // run's events all carry 24, and buffers[24] is its first buffer.
        const std::size_t first = segments[r].buffers_before;
        // A segment with no buffer after it would make `first` point past the end of the list, so
        // the test stops here before it is used as an index.
        ASSERT_LT(first, buffers.size());
        // The segment starts at the first packet's time, a running time of
        // the pipeline clock; the first buffer carries a packet of the same
        // block.
        EXPECT_GT(segments[r].segment_start, 0u);
        EXPECT_LE(segments[r].segment_start, buffers[first].pts);
        // Both times are unsigned, so the difference means something only with the order checked
        // just above; a pts before the segment would wrap to a huge number. The limit is the
        // length of one block, 20 ms.
        EXPECT_LT(buffers[first].pts - segments[r].segment_start, 20000000u);
        EXPECT_EQ(buffers[first].offset, 0u);  // every run counts its bytes from 0
    }
}

}  // namespace

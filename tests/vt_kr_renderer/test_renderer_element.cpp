// The element as the application sees it: registration, pads after
// construction and after "number_of_audio_lines" and "use_vbi" changes,
// property values, state changes with no node named, and which
// symbols the plug-in exports.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <atomic>

#include "renderer_test_util.h"

namespace {

// Drives the renderer element through its GObject properties, pads and state changes, and looks at
// the engine behind it to see what took effect. Properties land in the engine's configuration at
// once, but the frame rate and line assignment are built when the element opens on the way to
// READY, and the playout thread runs once it is PLAYING. Fixture tests share the making and
// release of one element each; the lifetime tests own theirs, because how it goes away is what
// they test. One test loads the built plug-in directly and checks its symbols and description.
struct Element : ::testing::Test {
    GstElement* element = nullptr;
    void SetUp() override
    {
        element = vttest::make_renderer();
        ASSERT_NE(element, nullptr);
    }
    void TearDown() override
    {
        // GStreamer requires an element to be in the NULL state before its last reference is
        // dropped.
        gst_element_set_state(element, GST_STATE_NULL);
        gst_object_unref(element);
    }
    // Returns a new reference that the caller must release, or null when the element has no pad of
    // that name at the moment.
    GstPad* pad(const char* name) { return gst_element_get_static_pad(element, name); }
};

TEST_F(Element, StartsWithFourPadsAndTheDeclaredDefaults)
{
    EXPECT_EQ(vttest::pad_names(element), "sink_video,sink_teletext,sink_scte35,src_audio0");
    // Each variable starts with a value other than the expected one, so a property that is never
    // written fails its check.
    gboolean hw = FALSE, watchdog = TRUE, pll = FALSE, vbi = TRUE, range = FALSE;
    gulong lines = 0, capacity = 0, latency = 0, buffers = 0, mode = 9;
    guint tc = 9;
    gchar *v4l2 = nullptr, *alsa = nullptr, *source = nullptr;
    // g_object_get() writes through these pointers with the width of the property's type, so a
    // gulong property needs a gulong variable and "timecode_type" a guint. The strings it returns
    // are copies, freed below.
    g_object_get(element, "use_hwtime", &hw, "watchdog", &watchdog, "number_of_audio_lines", &lines, "use_pll", &pll,
                 "use_vbi", &vbi, "color_range", &range, "buffer_capacity", &capacity, "latency", &latency,
                 "hw-buffers", &buffers, "mode", &mode, "timecode_type", &tc, "v4l2", &v4l2, "alsa", &alsa,
                 "alarm-source-name", &source, nullptr);
    EXPECT_TRUE(hw);
    EXPECT_FALSE(watchdog);
    EXPECT_EQ(lines, 1u);
    EXPECT_TRUE(pll);
    EXPECT_FALSE(vbi);
    EXPECT_TRUE(range);
    EXPECT_EQ(capacity, 5000u);
    EXPECT_EQ(latency, 2000u);
    EXPECT_EQ(buffers, 3u);
    EXPECT_EQ(mode, 0u);
    EXPECT_EQ(tc, 0u);
    EXPECT_STREQ(v4l2, "");
    EXPECT_STREQ(alsa, "");
    EXPECT_STREQ(source, "");
    g_free(v4l2);
    g_free(alsa);
    g_free(source);
    // What the element starts with is what it declares.
    for (const char* name : {"use_hwtime", "watchdog", "number_of_audio_lines", "use_pll", "buffer_capacity"}) {
        GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), name);
        ASSERT_NE(spec, nullptr) << name;
        GValue declared = G_VALUE_INIT, now = G_VALUE_INIT;
        g_value_init(&declared, spec->value_type);
        g_value_init(&now, spec->value_type);
        // Takes the default from the property's declaration and compares it with what a new
        // element reports. The two are kept in different places and can drift apart when only one
        // is edited.
        g_param_value_set_default(spec, &declared);
        g_object_get_property(G_OBJECT(element), name, &now);
        EXPECT_EQ(g_param_values_cmp(spec, &declared, &now), 0) << name;
        g_value_unset(&declared);
        g_value_unset(&now);
    }
}

TEST_F(Element, PropertiesReadBackAndNullStringsAreEmpty)
{
    g_object_set(element, "v4l2", "/dev/video7", "alsa", "hw:1", "mode", 5ul, "latency", 60000ul, "hw-buffers", 25ul,
                 "timecode_type", 3u, "use_hwtime", FALSE, "watchdog", TRUE, "color_range", FALSE, "alarm-source-name",
                 "sdi", nullptr);
    // A copy, so the changes made further down do not alter the values checked here.
    vt_renderer_config c = vttest::engine_of(element)->config();
    EXPECT_EQ(c.strV4l2Name, "/dev/video7");
    EXPECT_EQ(c.strAlsaName, "hw:1");
    EXPECT_EQ(c.nMode, 5u);
    EXPECT_EQ(c.nLatency, 60000u);
    EXPECT_EQ(c.nHWBuffers, 25u);
    EXPECT_EQ(c.eTimeCodeType, V4L2_CORVANE_TIMECODE_ANY);
    EXPECT_FALSE(c.bUseHWLock);
    EXPECT_TRUE(c.bUseWatchdog);
    EXPECT_FALSE(c.bFullColorRange);
    // A nullptr in a value position is a null string; only one in the place of a name ends the
    // list. Null must arrive as an empty string.
    g_object_set(element, "v4l2", nullptr, "alarm-source-name", nullptr, nullptr);
    EXPECT_EQ(vttest::engine_of(element)->config().strV4l2Name, "");
    EXPECT_EQ(vttest::engine_of(element)->alarms().get_source_name(), "");
    // The property hands out the address of the engine's own statistics, so the pointer is not
    // freed and is valid only as long as the engine.
    gpointer stats = nullptr;
    g_object_get(element, "statistics", &stats, nullptr);
    EXPECT_EQ(stats, vttest::engine_of(element)->get_statistics());
    // The VBI line table is copied; a null pointer leaves it.
    std::uint8_t lines[64] = {};
    lines[20] = 1;
    g_object_set(element, "vbi_lines", lines, nullptr);
    g_object_set(element, "vbi_lines", nullptr, nullptr);
    EXPECT_EQ(vttest::engine_of(element)->config().nVBILines[20], 1);
}

TEST_F(Element, AudioPadsFollowTheNumberOfLines)
{
    // The steps run on one element, each starting from the pads the last one left: lines are
    // added, removed down to none, and added again up to eight. Pads must neither stay behind nor
    // appear twice.
    struct Step {
        gulong lines;
        const char* pads;
    } steps[] = {
        {3, "sink_video,sink_teletext,sink_scte35,src_audio0,src_audio1,src_audio2"},
        {1, "sink_video,sink_teletext,sink_scte35,src_audio0"},
        {0, "sink_video,sink_teletext,sink_scte35"},
        {3, "sink_video,sink_teletext,sink_scte35,src_audio0,src_audio1,src_audio2"},
        {8, "sink_video,sink_teletext,sink_scte35,src_audio0,src_audio1,src_audio2,src_audio3,src_audio4,src_audio5,"
            "src_audio6,src_audio7"},
    };
    for (const Step& s : steps) {
        g_object_set(element, "number_of_audio_lines", s.lines, nullptr);
        EXPECT_EQ(vttest::pad_names(element), s.pads) << s.lines;
        // 99 is none of the step values, so a read that writes nothing is noticed.
        gulong now = 99;
        g_object_get(element, "number_of_audio_lines", &now, nullptr);
        EXPECT_EQ(now, s.lines);
    }
}

TEST_F(Element, VbiSwitchSwapsPadsAndBringsBackTheSameObjects)
{
    // These references keep the pads alive while they are off the element. Without them the
    // pointer comparison below could match a new pad at a reused address.
    GstPad* teletext = pad("sink_teletext");
    GstPad* scte35 = pad("sink_scte35");
    ASSERT_NE(teletext, nullptr);
    ASSERT_NE(scte35, nullptr);
    g_object_set(element, "use_vbi", TRUE, nullptr);
    EXPECT_EQ(vttest::pad_names(element), "sink_video,src_audio0,sink_vbi");
    GstPad* vbi = pad("sink_vbi");
    ASSERT_NE(vbi, nullptr);
    g_object_set(element, "use_vbi", FALSE, nullptr);
    // A pad put back goes to the end of the list, so the order differs from the one after
    // construction, and scte35 now comes before teletext.
    EXPECT_EQ(vttest::pad_names(element), "sink_video,src_audio0,sink_scte35,sink_teletext");
    GstPad* teletext2 = pad("sink_teletext");
    GstPad* scte352 = pad("sink_scte35");
    EXPECT_EQ(teletext2, teletext);
    EXPECT_EQ(scte352, scte35);
    g_object_set(element, "use_vbi", TRUE, nullptr);
    GstPad* vbi2 = pad("sink_vbi");
    EXPECT_EQ(vbi2, vbi);
    // Each lookup gave its own reference, so three pads need six releases.
    for (GstPad* p : {teletext, scte35, vbi, teletext2, scte352, vbi2})
        gst_object_unref(p);
}

// State changes with no node named: all succeed, the engine runs without a
// device (an ALSA device is used only beside a node), nothing blocks. A
// named node it cannot use fails NULL to READY instead
// (ElementConsole.MessagesOfNodesItCannotUse).
TEST_F(Element, StateChangesSucceedWithNoNodeNamed)
{
    // An ALSA device is named without a video node, so it must stay closed, which is checked
    // below.
    g_object_set(element, "v4l2", "", "alsa", "default", "buffer_capacity", 200ul, nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    // SUCCESS also means not ASYNC: the element reaches PLAYING inside this call, without waiting
    // for a first buffer.
    EXPECT_EQ(gst_element_set_state(element, GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    vt_renderer* engine = vttest::engine_of(element);
    EXPECT_TRUE(engine->thread_running());
    EXPECT_EQ(engine->thread_body(), 0);  // the single-planar body when no node opened
    EXPECT_EQ(engine->hw_frame_step(), 5940000);
    EXPECT_FLOAT_EQ(engine->fifo().video_fps(), 25.0f);
    EXPECT_FALSE(engine->audio_device().is_open());
    EXPECT_EQ(gst_element_set_state(element, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    EXPECT_FALSE(engine->thread_running());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST(ElementLifetime, FinalizeWhilePlayingStopsTheThread)
{
    GstElement* element = vttest::make_renderer();
    ASSERT_EQ(gst_element_set_state(element, GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    ASSERT_TRUE(vttest::engine_of(element)->thread_running());
    // Drop the element's state without a state change: finalize closes it.
    GST_STATE(element) = GST_STATE_NULL;
    const auto t0 = std::chrono::steady_clock::now();
    // Drops the last reference, so finalize runs inside this call and the measured time includes
    // ending the running thread.
    gst_object_unref(element);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST_F(Element, ModeChangeTakesEffectOnlyAtTheNextOpen)
{
    vt_renderer* engine = vttest::engine_of(element);
    engine->set_input_without_device(true);
    g_object_set(element, "buffer_capacity", 200ul, nullptr);
    ASSERT_EQ(gst_element_set_state(element, GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    EXPECT_FLOAT_EQ(engine->fifo().video_fps(), 25.0f);
    // Set while playing, this changes only the configuration for the next open. The fifo keeps 25
    // fps and open_config() still holds mode 0, the value in use.
    g_object_set(element, "mode", 7ul, nullptr);
    EXPECT_FLOAT_EQ(engine->fifo().video_fps(), 25.0f);
    EXPECT_EQ(engine->open_config().nMode, 0u);
    ASSERT_EQ(gst_element_set_state(element, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    // Going from NULL to READY opens the engine again, and that is where mode 7 is picked up. The
    // frame step falls as the rate rises: 5940000 at 25 fps, 2477478 at 59.94.
    ASSERT_EQ(gst_element_set_state(element, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
    EXPECT_FLOAT_EQ(engine->fifo().video_fps(), 59.94f);
    EXPECT_EQ(engine->hw_frame_step(), 2477478);
}

TEST_F(Element, OpenBuildsTheVbiLineAssignmentAfresh)
{
    vt_renderer* engine = vttest::engine_of(element);
    std::uint8_t lines[64] = {};
    lines[20] = 1;
    lines[10] = 2;
    lines[11] = 2;
    lines[40] = 1;  // no teletext beyond line 32
    g_object_set(element, "vbi_lines", lines, "buffer_capacity", 200ul, nullptr);
    // The second round shows that opening starts from an empty assignment; appending to the old
    // one would give 11, 12, 11, 12.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(gst_element_set_state(element, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
        EXPECT_EQ(engine->teletext_mask(), 1u << 20);
        EXPECT_EQ(engine->scte104_lines(), (std::vector<std::uint32_t>{11, 12}));
        ASSERT_EQ(gst_element_set_state(element, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    }
}

TEST(Plugin, ExportsOnlyItsEntryPoints)
{
    // RTLD_NOW resolves every function at once, so a missing one fails here and not at its first
    // call. RTLD_LOCAL keeps the plug-in's symbols out of the global scope.
    void* handle = dlopen(VT_RENDERER_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_NE(dlsym(handle, "gst_plugin_vtkrrenderer_get_desc"), nullptr);
    EXPECT_NE(dlsym(handle, "gst_plugin_vtkrrenderer_register"), nullptr);
    // Names used inside the plug-in must stay hidden, or they could clash with equal names in
    // other libraries of the same process.
    for (const char* internal : {"gst_pad_video_chain", "gst_pad_audio_chain", "gst_pad_video_sink_event",
                                 "plugin_init", "gst_vtkrrenderer_get_type", "xioctl", "BlackUYVY16"})
        EXPECT_EQ(dlsym(handle, internal), nullptr) << internal;
    using get_desc = const GstPluginDesc* (*)();
    const auto desc = reinterpret_cast<get_desc>(dlsym(handle, "gst_plugin_vtkrrenderer_get_desc"))();
    EXPECT_EQ(desc->major_version, 1);
    EXPECT_EQ(desc->minor_version, 20);
    EXPECT_STREQ(desc->name, "vtkrrenderer");
    EXPECT_STREQ(desc->description, "Vantrel-Kesta KRXXX Renerer");
    EXPECT_STREQ(desc->version, "1.20.3");
    EXPECT_STREQ(desc->license, "LGPL");
    EXPECT_STREQ(desc->source, "vt_kr_renderer");
    EXPECT_STREQ(desc->package, "KR-A/KR-B/KR-C.. Gst renderer");
    EXPECT_STREQ(desc->origin, "VanTrel-Kesta");
    EXPECT_EQ(desc->release_datetime, nullptr);
    // Left loaded, as GStreamer leaves plug-ins: unloading would strand what
    // its static objects hold for the life of the process.
}

}  // namespace

namespace {

// Upstream keeps pushing while the element is taken down: every state change
// returns within a few seconds and the pushes end.
TEST(ElementLifetime, StateChangesFinishWhileUpstreamPushes)
{
    GstElement* element = vttest::make_renderer();
    vttest::engine_of(element)->set_input_without_device(true);
    g_object_set(element, "buffer_capacity", 200ul, nullptr);
    GstPad* src = gst_pad_new("src", GST_PAD_SRC);
    GstPad* sink = gst_element_get_static_pad(element, "sink_video");
    ASSERT_EQ(gst_pad_link(src, sink), GST_PAD_LINK_OK);
    // This pad belongs to no element, so no state change activates it, and an inactive pad refuses
    // to push.
    gst_pad_set_active(src, TRUE);
    ASSERT_EQ(gst_element_set_state(element, GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    // Stream start, caps and segment must come in this order and before the first buffer.
    gst_pad_push_event(src, gst_event_new_stream_start("s"));
    gst_pad_push_event(
        src, gst_event_new_caps(gst_caps_from_string("video/x-raw, format=UYVY, width=64, height=32, framerate=25/1, "
                                                     "pixel-aspect-ratio=1/1, interlace-mode=progressive")));
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    gst_pad_push_event(src, gst_event_new_segment(&segment));
    std::atomic<bool> stop{false};
    std::atomic<int> pushed{0};
    std::thread upstream([&] {
        // One picture each 40 ms matches the 25/1 of the caps, and 64 * 32 * 2 = 4096 bytes is one
        // UYVY picture.
        for (GstClockTime pts = 0; !stop.load(); pts += 40 * GST_MSECOND) {
            GstBuffer* b = gst_buffer_new_allocate(nullptr, 64 * 32 * 2, nullptr);
            GST_BUFFER_PTS(b) = pts;
            // The push takes over the buffer whatever it returns, so it is not released here. Once
            // the sink pad is deactivated the push returns an error and the loop ends by itself.
            if (gst_pad_push(src, b) != GST_FLOW_OK)
                break;
            pushed.fetch_add(1);
        }
    });
    // Waits until data is really flowing, so that the state changes meet a busy upstream.
    while (pushed.load() < 20)
        std::this_thread::yield();
    for (GstState s : {GST_STATE_PAUSED, GST_STATE_READY, GST_STATE_NULL}) {
        const auto t0 = std::chrono::steady_clock::now();
        // Going from PAUSED to READY deactivates the pads, which waits for a push still inside the
        // element. If that push stayed blocked there, this call would not return.
        EXPECT_EQ(gst_element_set_state(element, s), GST_STATE_CHANGE_SUCCESS);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << gst_element_state_get_name(s);
    }
    stop = true;
    // The thread uses the source pad, so it must have ended before the pad is unlinked and
    // released.
    upstream.join();
    gst_pad_unlink(src, sink);
    gst_object_unref(sink);
    gst_object_unref(src);
    gst_object_unref(element);
}

}  // namespace

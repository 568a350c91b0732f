// The element's state changes on the emulated board: which nodes open, the
// exact console lines of a failed open, live-source results, and that every
// node is closed again when the element goes back to NULL.
#include "capture_fixture.h"

namespace {

using captest::element;

// One failing open: the settings to apply and the console text that has to result. Some expected
// texts are joined from captest constants when the table is built, hence std::string.
struct open_case {
    const char* what;
    std::string v4l2;
    // Inserted right below the node's section header, so it needs its own closing newline to keep
    // the next key on a separate line. An empty string leaves the board as it is.
    const char* extra;  // configuration added to the node
    // Zero leaves both audio properties untouched, and alsa is then not read.
    unsigned audio_lines;
    const char* alsa;
    std::string expected;  // the lines the failed open prints, in this order
};

// A failed ASSERT returns from this helper only, so the caller still goes on to its cleanup. Each
// line in expected must end in '\n': without it find gives npos, end + 1 wraps to 0 and the loop
// starts over.
void expect_in_order(const std::string& out, const std::string& expected)
{
    // Every expected line, in order, whatever else alsa-lib adds.
    size_t at = 0;
    size_t start = 0;
    while (start < expected.size()) {
        const size_t end = expected.find('\n', start);
        // The newline is part of the searched text, so "device=\n" matches an empty device name
        // but not "device=/dev/vtcap-none\n".
        const std::string line = expected.substr(start, end - start + 1);
        const size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing \"" << line << "\" in:\n" << out;
        // Searching on from the end of the match is what enforces the order; a line expected twice
        // would also have to be printed twice.
        at = found + line.size();
        start = end + 1;
    }
}

TEST(CaptureStates, FailedOpensAreCleanAndSayWhy)
{
    // The same refused control ends in a different last line for each kind of node: m_complex for
    // the multi-planar one, m_video for the separate one.
    const open_case cases[] = {
        {"missing node", "/dev/vtcap-none", "", 0, "",
         "vtkrcapture: Can't open video device, device=/dev/vtcap-none\n"},
        {"no name", "", "", 0, "", "vtkrcapture: Can't open video device, device=\n"},
        {"output node", captest::kOutputNode, "", 0, "",
         std::string("vtkrcapture: device ") + captest::kOutputNode + " is not input device\n"},
        {"multi-planar node refusing VANC", captest::kMplaneNode, "refuse_controls = 0x009E1C01\n", 0, "",
         std::string("vtkrcapture: Can't enable vanc, device=") + captest::kMplaneNode +
             "\nvt_kr_capture: m_complex.init_device ERROR !!!\n"},
        {"separate node refusing VANC", captest::kSeparateNode, "refuse_controls = 0x009E1C01\n", 0, "",
         std::string("vtkrcapture: Open vbi device: /dev/vtcap-vbi200\nvtkrcapture: Can't enable vanc, device=") +
             captest::kSeparateNode + "\nvt_kr_capture: m_video.init_device ERROR !!!\n"},
        {"separate node without its ALSA device", captest::kSeparateNode, "", 2, "vt_no_such_pcm",
         std::string("vtkrcapture: Open video device ") + captest::kSeparateNode +
             " mode = 0\nvt_kr_capture: can't open audio device 'vt_no_such_pcm', No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string config = captest::board_config(0);
        if (*c.extra) {
            // The fault goes to the node under test.
            const std::string head = "[node " + c.v4l2 + "]\n";
            // The brackets and newline in head make the whole node name match, not just a prefix
            // of a longer one. The insert below counts from this position, so a missing section
            // has to stop the test here.
            const size_t at = config.find(head);
            ASSERT_NE(at, std::string::npos);
            config.insert(at + head.size(), c.extra);
        }
        emutest::load_config(config);
        element el;
        // Starts after the element is built and before its properties are set, so the text covers
        // both the setting and the open.
        testing::internal::CaptureStdout();
        if (c.audio_lines)
            g_object_set(el.e, "alsa", c.alsa, "number_of_audio_lines", c.audio_lines, nullptr);
        g_object_set(el.e, "v4l2", c.v4l2.c_str(), nullptr);
        const GstStateChangeReturn r = gst_element_set_state(el.e, GST_STATE_READY);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, GST_STATE_CHANGE_FAILURE);
        expect_in_order(out, c.expected);
        // The node check below runs while el still exists, so it tests what the state change
        // released and not what destroying the element would release.
        gst_element_set_state(el.e, GST_STATE_NULL);
        // Nothing was left open: the emulator reloads only with every node closed.
        EXPECT_GE(vtemu_reload(), 0);
    }
}

TEST(CaptureStates, LiveSourceThroughEveryState)
{
    // link_video also serves as the expected answer to whether the video thread runs in PLAYING.
    struct run_case {
        const char* what;
        const char* v4l2;
        unsigned audio_lines;
        bool link_video;
    };
    const run_case cases[] = {
        {"multi-planar, video linked", captest::kMplaneNode, 0, true},
        {"multi-planar, nothing linked", captest::kMplaneNode, 2, false},
        {"separate nodes, video only, no ALSA needed", captest::kSeparateNode, 0, true},
        {"separate nodes with ALSA", captest::kSeparateNode, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        emutest::load_config(captest::board_config(0));
        captest::init();
        // GStreamer must be initialised before any pipeline is made, and here the pipeline comes
        // ahead of the fixture's element, so the init call stands first.
        GstElement* pipe = gst_pipeline_new(nullptr);
        element el;
        testing::internal::CaptureStdout();
        g_object_set(el.e, "v4l2", c.v4l2, "alsa", "vt_in_null", "number_of_audio_lines", c.audio_lines, nullptr);
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        // A sink with async on waits for a first buffer and would make the change to PLAYING
        // return ASYNC. In the unlinked case no buffer ever reaches it.
        g_object_set(sink, "async", FALSE, nullptr);
        // The extra reference keeps el.e valid after the pipeline is released, as el is still in
        // scope then. Both elements must be in the bin before they are linked, since pads link
        // only within a common parent.
        gst_bin_add_many(GST_BIN(pipe), GST_ELEMENT(gst_object_ref(el.e)), sink, nullptr);
        if (c.link_video) {
            ASSERT_TRUE(gst_element_link_pads(el.e, "src_video", sink, "sink"));
        }

        EXPECT_EQ(gst_element_set_state(pipe, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
        // A live source gives no data in PAUSED, which GStreamer reports as NO_PREROLL, both on
        // the way up and on the way back down from PLAYING.
        EXPECT_EQ(gst_element_set_state(pipe, GST_STATE_PAUSED), GST_STATE_CHANGE_NO_PREROLL);
        EXPECT_EQ(gst_element_set_state(pipe, GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
        EXPECT_EQ(el.engine()->video_thread_running(), c.link_video);
        EXPECT_EQ(gst_element_set_state(pipe, GST_STATE_PAUSED), GST_STATE_CHANGE_NO_PREROLL);
        // Checked with no wait: the thread has to be gone by the time the change to PAUSED
        // returns.
        EXPECT_FALSE(el.engine()->video_thread_running());
        EXPECT_FALSE(el.engine()->capturing());
        EXPECT_EQ(gst_element_set_state(pipe, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
        // The text is dropped, but the call is needed: gtest allows one stdout capture at a time,
        // and the next case starts its own.
        testing::internal::GetCapturedStdout();
        EXPECT_GE(vtemu_reload(), 0);
        gst_object_unref(pipe);
    }
}

}  // namespace

namespace {

TEST(CaptureStates, PadCountsHoldWhileTheDeviceIsOpen)
{
    emutest::load_config(captest::board_config(0));
    element el;
    captest::stdout_capture console;
    // This ALSA name makes the separate node fail its open in FailedOpensAreCleanAndSayWhy. READY
    // succeeds here, so the multi-planar node opens without that device even with two audio lines
    // asked for.
    g_object_set(el.e, "v4l2", captest::kMplaneNode, "alsa", "vt_no_such_pcm", "number_of_audio_lines", 2u, nullptr);
    ASSERT_EQ(gst_element_set_state(el.e, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
    // READY: the device was opened for two pairs; the count stays.
    g_object_set(el.e, "number_of_audio_lines", 4u, nullptr);
    guint lines = 0;
    // g_object_set returns no result, so a refused value shows only by reading the property back
    // and by the console line checked at the end.
    g_object_get(el.e, "number_of_audio_lines", &lines, nullptr);
    EXPECT_EQ(lines, 2u);
    // "use_vbi" may still change before capture runs.
    g_object_set(el.e, "use_vbi", TRUE, nullptr);
    EXPECT_TRUE(el.has_pad("src_vbi"));
    // Switched off again so that the refused TRUE during PLAYING shows as a missing src_vbi pad.
    g_object_set(el.e, "use_vbi", FALSE, nullptr);
    ASSERT_NE(gst_element_set_state(el.e, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    // Both settings are refused while capture runs. Audio pads count from 0, so two lines give
    // src_audio0 and src_audio1; had the 0 been accepted, src_audio1 would be gone.
    g_object_set(el.e, "use_vbi", TRUE, "number_of_audio_lines", 0u, nullptr);
    EXPECT_FALSE(el.has_pad("src_vbi"));
    EXPECT_TRUE(el.has_pad("src_teletext"));
    EXPECT_TRUE(el.has_pad("src_audio1"));
    // Before the first frame there is no lag to measure.
    gint reserve = 0;
    g_object_get(el.e, "time_reserve_ms", &reserve, nullptr);
    EXPECT_EQ(reserve, -1);
    gst_element_set_state(el.e, GST_STATE_NULL);
    const std::string out = console.take();
    // Each message is searched from the start of the text, so neither their order nor a repeat of
    // one matters.
    EXPECT_NE(out.find("vtkrcapture: use_vbi can't change while capturing\n"), std::string::npos) << out;
    EXPECT_NE(out.find("vtkrcapture: number_of_audio_lines can't change while the device is open\n"),
              std::string::npos);
    // Back in NULL the count may change again.
    captest::stdout_capture quiet;
    g_object_set(el.e, "number_of_audio_lines", 0u, nullptr);
    EXPECT_FALSE(el.has_pad("src_audio0"));
}

}  // namespace

namespace {

TEST(CaptureStates, VbiNodeBesideTheVideoNode)
{
    // Each "video" in the path becomes "vbi", the directory part is kept, and a path without that
    // word, the empty one included, comes back unchanged.
    const std::pair<const char*, const char*> cases[] = {{"/dev/video3", "/dev/vbi3"},
                                                         {"/dev/video-video0", "/dev/vbi-vbi0"},
                                                         {"/dev/capture0", "/dev/capture0"},
                                                         {"videovideo", "vbivbi"},
                                                         {"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(vt_v4l2_input_device::vbi_path(c.first), c.second) << c.first;
}

}  // namespace

// The element's state changes against nodes it cannot use (what it prints,
// and that every change returns), and the end of a stream: the element posts
// EOS once the last picture has played, so gst-launch-1.0 ends by itself.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "playout_run.h"

namespace {

using vtemu::harness::board_config;

std::string captured(const std::function<void()>& f)
{
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

// One state change, with what it printed.
GstStateChangeReturn change(GstElement* e, GstState to, std::string& printed)
{
    GstStateChangeReturn r{};
    printed = captured([&] { r = gst_element_set_state(e, to); });
    return r;
}

// The error a failed state change posted on the element's bus: its domain,
// code and text ("" when none was posted).
struct posted_error {
    bool resource_open_write = false;
    std::string text;
    std::string debug;
};

posted_error pop_error(GstBus* bus)
{
    posted_error out;
    GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    if (!m)
        return out;
    GError* err = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(m, &err, &debug);
    out.resource_open_write = err->domain == GST_RESOURCE_ERROR && err->code == GST_RESOURCE_ERROR_OPEN_WRITE;
    out.text = err->message;
    out.debug = debug ? debug : "";
    g_error_free(err);
    g_free(debug);
    gst_message_unref(m);
    return out;
}

}  // namespace

// A named output it cannot use: a node that is missing, is no V4L2 node, is
// an input, refuses the board's VANC control or offers no timing of the
// mode, or an ALSA device that does not exist beside a single-planar node.
// The device says which in its own words on the console, NULL to READY
// fails and posts an error naming the node or ALSA device and what failed
// (the device's line as its detail), and nothing stays open. A node that
// refuses only the time code type is used: every state change succeeds, and
// stopping the playout thread is the only other line.
TEST(ElementConsole, MessagesOfNodesItCannotUse)
{
    vtemu::harness::temp_dir dir;
    board_config cfg;
    cfg.node("/dev/vtp_in0", vtemu::kind::sdi_in).mode(0);
    cfg.node("/dev/vtp_video1", vtemu::kind::sdi_out).mode(0).set("refuse_controls", "0x009E1C01");
    cfg.node("/dev/vtp_mplane2", vtemu::kind::sdi_out_mplane).mode(0).set("refuse_controls", "0x009E1C01");
    cfg.node("/dev/vtp_video3", vtemu::kind::sdi_out).mode(0).set("refuse_controls", "0x00A01C05");
    cfg.node("/dev/vtp_mplane4", vtemu::kind::sdi_out_mplane).mode(0).set("timings", "4");
    cfg.node("/dev/vtp_video5", vtemu::kind::sdi_out).mode(0);
    cfg.node("/dev/vtp_vbi5", vtemu::kind::sdi_out_vbi).video("/dev/vtp_video5");
    ASSERT_TRUE(cfg.load(dir));
    ASSERT_EQ(::setenv("ALSA_CONFIG_PATH", vtemu::harness::alsa_test_config().c_str(), 1), 0);
    const struct {
        const char* node;
        const char* alsa;
        const char* ready;  // what NULL to READY prints (the start of it, for ALSA)
        const char* error;  // what the error says; null: NULL to READY succeeds
    } cases[] = {
        {"/dev/vtp_missing0", "", "vkkrrenderer: Can't open video device, device=/dev/vtp_missing0\n",
         "Output device /dev/vtp_missing0 cannot be opened: No such file or directory"},
        {"/dev/null", "", "vkkrrenderer: Can't obtain device caps, device=/dev/null\n",
         "Output device /dev/null is no video device (VIDIOC_QUERYCAP: Inappropriate ioctl for device)"},
        {"/dev/vtp_in0", "", "vkkrrenderer: device /dev/vtp_in0 is not output device\n",
         "Output device /dev/vtp_in0 is not a video output"},
        {"/dev/vtp_video1", "", "vkkrrenderer: Can't enable vanc, device=/dev/vtp_video1\n",
         "Output device /dev/vtp_video1 cannot be set up for mode 0 (720x576i, 25.00 fps)"},
        {"/dev/vtp_mplane2", "",
         "vkkrrenderer: Can't enable vanc, device=/dev/vtp_mplane2\n"
         "vtkrrenderer: m_mpln_device.init_device ERROR !!!\n",
         "Output device /dev/vtp_mplane2 cannot be set up for mode 0 (720x576i, 25.00 fps)"},
        {"/dev/vtp_mplane4", "",
         "vkkrrenderer: no dv timing of the device matches mode 0 (720x576i, 25.00fps), device = /dev/vtp_mplane4\n"
         "vtkrrenderer: m_mpln_device.init_device ERROR !!!\n",
         "Output device /dev/vtp_mplane4 cannot be set up for mode 0 (720x576i, 25.00 fps)"},
        {"/dev/vtp_video5", "vt_no_such_pcm", "vt_alsa_output_device: open_device error ",
         "ALSA device vt_no_such_pcm cannot be opened for 1 sound line (2 channels at 48000 Hz)"},
        {"/dev/vtp_video3", "", "vkkrrenderer: Can't set timecode type, device=/dev/vtp_video3\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node);
        GstElement* e = vttest::make_renderer();
        GstBus* bus = gst_bus_new();
        gst_element_set_bus(e, bus);
        g_object_set(e, "v4l2", c.node, "alsa", c.alsa, "mode", 0ul, "buffer_capacity", 200ul, nullptr);
        vt_renderer* engine = vttest::engine_of(e);
        std::string text;
        if (c.error) {
            EXPECT_EQ(change(e, GST_STATE_READY, text), GST_STATE_CHANGE_FAILURE);
            EXPECT_EQ(text.rfind(c.ready, 0), 0u) << text;
            const posted_error error = pop_error(bus);
            EXPECT_TRUE(error.resource_open_write) << error.text;
            EXPECT_EQ(error.text, c.error);
            // The detail holds the device's own line (its first, for ALSA).
            const std::string said = std::string(c.ready).substr(0, std::string(c.ready).find('\n'));
            EXPECT_NE(error.debug.find(said), std::string::npos) << error.debug;
            EXPECT_EQ(GST_STATE(e), GST_STATE_NULL);
            EXPECT_FALSE(engine->video_device().is_open() || engine->mpln_device().is_open() ||
                         engine->audio_device().is_open());
            EXPECT_EQ(change(e, GST_STATE_NULL, text), GST_STATE_CHANGE_SUCCESS);
        } else {
            const auto t0 = std::chrono::steady_clock::now();
            bool open_in_ready = false;
            std::vector<std::string> printed;
            for (GstState to : {GST_STATE_READY, GST_STATE_PAUSED, GST_STATE_PLAYING, GST_STATE_PAUSED, GST_STATE_READY,
                                GST_STATE_NULL}) {
                EXPECT_EQ(change(e, to, text), GST_STATE_CHANGE_SUCCESS)
                    << "to " << gst_element_state_get_name(to) << " after " << printed.size() << " changes";
                printed.push_back(text);
                if (printed.size() == 1)
                    open_in_ready = engine->video_device().is_open() || engine->mpln_device().is_open();
            }
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
            const std::vector<std::string> want = {c.ready, "", "", "vt_kr_renderer: stop renderer thread\n", "", ""};
            EXPECT_EQ(printed, want);
            EXPECT_TRUE(open_in_ready);
            EXPECT_EQ(pop_error(bus).text, "");
        }
        EXPECT_FALSE(engine->video_device().is_open() || engine->mpln_device().is_open());
        gst_element_set_bus(e, nullptr);
        gst_object_unref(bus);
        gst_object_unref(e);
    }
    // Every descriptor went back.
    EXPECT_GE(vtemu_reload(), 0);
}

// A stream shorter than the latency, then EOS: the output starts all the
// same, every picture plays, and EOS is posted once the last one has aired,
// not before; the output then holds the last picture without restarting.
TEST(ElementEos, PostedOnceTheLastPictureHasPlayed)
{
    for (bool mplane : {false, true}) {
        SCOPED_TRACE(mplane ? "multi-planar" : "single-planar");
        playout::board b;
        const int mode = 0;
        ASSERT_TRUE(mplane ? b.multi_planar(mode) : b.single_planar(mode));
        vttest::register_renderer();
        GstElement* e = vttest::make_renderer();
        GstBus* bus = gst_bus_new();
        gst_element_set_bus(e, bus);
        const int n = 6;
        g_object_set(e, "v4l2", b.path.c_str(), "mode", static_cast<gulong>(mode), "latency", 2000ul, "buffer_capacity",
                     1000ul, "use_pll", FALSE, "number_of_audio_lines", 0ul, nullptr);
        std::string console;
        GstMessage* eos = nullptr;
        long played_at_eos = -1;
        console = captured([&] {
            GstHarness* h = gst_harness_new_with_element(e, "sink_video", nullptr);
            gst_harness_set_src_caps_str(h, "video/x-raw, format=UYVY, width=720, height=576, framerate=25/1, "
                                            "pixel-aspect-ratio=1/1, interlace-mode=interleaved");
            gst_harness_play(h);
            for (int k = 0; k < n; ++k)
                gst_harness_push(h, playout::bytes_buffer(playout::picture(720, 576, static_cast<std::uint32_t>(k)),
                                                          playout::frame_pts(k, 25, 1), GST_SECOND / 25));
            GstEvent* ev = gst_event_new_eos();
            const guint32 seqnum = gst_event_get_seqnum(ev);
            gst_harness_push_event(h, ev);
            eos = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND, GST_MESSAGE_EOS);
            played_at_eos = vtemu_stat(b.path.c_str(), "played");
            if (eos) {
                EXPECT_EQ(gst_message_get_seqnum(eos), seqnum);
            }
            // Held: no restart while the element stays PLAYING.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(gst_element_set_state(e, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
            gst_harness_teardown(h);
        });
        ASSERT_NE(eos, nullptr) << console;
        EXPECT_EQ(GST_MESSAGE_SRC(eos), GST_OBJECT(e));
        gst_message_unref(eos);
        EXPECT_EQ(gst_bus_pop_filtered(bus, GST_MESSAGE_EOS), nullptr) << "EOS posted twice";
        EXPECT_EQ(console.find("fifo underflow"), std::string::npos) << console;
        EXPECT_EQ(console.find("start reset"), std::string::npos) << console;
        gst_element_set_bus(e, nullptr);
        gst_object_unref(bus);
        gst_object_unref(e);

        // Every picture of the stream was on the wire by the time EOS came.
        const int per = playout::buffers_per_picture(b, mode);
        const auto records = vtemu::harness::played(vtemu::read_records(b.rec));
        std::vector<std::uint32_t> shown;
        for (std::size_t i = 0; i < records.size() && i < static_cast<std::size_t>(played_at_eos); i += per)
            shown.push_back(records[i].header.marker);
        // Both node kinds begin with the stream's first picture.
        const std::uint32_t first = 0u;
        ASSERT_GE(shown.size(), static_cast<std::size_t>(n) - first);
        for (std::uint32_t k = first; k < static_cast<std::uint32_t>(n); ++k)
            EXPECT_EQ(shown[k - first], k);
        // After the last picture the same picture again.
        for (std::size_t i = n - first; i < shown.size(); ++i)
            EXPECT_EQ(shown[i], static_cast<std::uint32_t>(n - 1));
    }
}

// gst-launch-1.0 with num-buffers on its sources ends by itself on both
// kinds of node, with audio through ALSA beside the single-planar one and
// embedded on the multi-planar one.
TEST(ElementEos, GstLaunchEndsByItself)
{
    vtemu::harness::temp_dir dir;
    board_config cfg;
    cfg.slowdown(playout::slowdown_for(0));
    cfg.node("/dev/video0", vtemu::kind::sdi_out).mode(0).record(dir.file("video.rec"));
    cfg.node("/dev/vbi0", vtemu::kind::sdi_out_vbi).video("/dev/video0");
    cfg.node("/dev/video1", vtemu::kind::sdi_out_mplane).mode(0).record(dir.file("mplane.rec"));
    const std::string conf = cfg.write(dir);
    auto env = vtemu::harness::emulator_env(conf, true, VT_PLUGIN_DIR);
    env["GST_REGISTRY"] = dir.file("registry.bin");
    env["VT_ALSA_OUT"] = dir.file("alsa.raw");
    const std::string video =
        "videotestsrc num-buffers=25 ! video/x-raw,format=UYVY,width=720,height=576,framerate=25/1,"
        "interlace-mode=interleaved ! ";
    const std::string audio =
        " audiotestsrc num-buffers=50 ! audio/x-raw,format=S16LE,rate=48000,channels=2 ! r.src_audio0";
    const struct {
        const char* name;
        std::string pipeline;
        std::string rec;
        long buffers;  // at least this many played
    } cases[] = {
        {"single-planar with ALSA",
         video + "vtkrrenderer name=r v4l2=/dev/video0 mode=0 alsa=vt_out latency=200 buffer_capacity=2000" + audio,
         dir.file("video.rec"), 24},
        {"multi-planar", video + "vtkrrenderer name=r v4l2=/dev/video1 mode=0 latency=200 buffer_capacity=2000" + audio,
         dir.file("mplane.rec"), 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = vtemu::harness::run_command("gst-launch-1.0 " + c.pipeline, env, std::chrono::seconds(120));
        EXPECT_FALSE(r.timed_out) << r.output;
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("Got EOS from element \"pipeline0\""), std::string::npos) << r.output;
        const auto played = vtemu::harness::played(vtemu::read_records(c.rec));
        EXPECT_GE(static_cast<long>(played.size()), c.buffers) << r.output;
    }
}

// What the element writes on the console: a normal stop is no push failure,
// and lines that can come with every frame or burst are printed for their
// first three occurrences and then once every hundred.
#include "alsa_file.h"
#include "capture_fixture.h"
#include "test_sink_pad.h"

#include <algorithm>

#include "tests/emulator/harness/vtemu_harness.h"
#include "vt_kr_capture/vt_alarms_manager.h"
#include "vt_kr_capture/vt_v4l2_input_device.h"

namespace {

using captest::element;
using captest::test_sink;
namespace harness = vtemu::harness;

size_t count_of(const std::string& text, const std::string& line)
{
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size()))
        ++n;
    return n;
}

// Lines printed for n occurrences: the first three, then every hundredth.
size_t limited(size_t n)
{
    return std::min<size_t>(n, 3) + n / 100;
}

TEST(CaptureConsole, NormalStopsAreNoPushFailures)
{
    // Branches that take 50 ms for each buffer, so that the picture sender
    // is inside a push whenever the element stops.
    struct stop_case {
        const char* what;
        bool use_vbi;
        std::string pads;
    };
    const std::string slow = " ! identity sleep-time=50000 ! fakesink async=false";
    const stop_case cases[] = {
        {"pictures", false, " c.src_video" + slow},
        {"VBI lines beside the pictures", true, " c.src_video" + slow + " c.src_vbi" + slow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        emutest::load_config(captest::board_config(2));
        captest::init();
        const std::string desc = std::string("vtkrcapture name=c mode=2 v4l2=") + captest::kMplaneNode +
                                 " use_vbi=" + (c.use_vbi ? "true" : "false") + c.pads;
        GstElement* pipe = gst_parse_launch(desc.c_str(), nullptr);
        ASSERT_NE(pipe, nullptr);
        GstElement* cap = gst_bin_get_by_name(GST_BIN(pipe), "c");
        vt_capture_statistics& stats = captest::engine(cap)->statistics();
        std::string out;
        size_t pushed = 0;
        {
            captest::stdout_capture console;
            for (int run = 0; run < 4; ++run) {
                gst_element_set_state(pipe, GST_STATE_PLAYING);
                captest::wait_for([&] { return stats.m_video.nPushIndexFrame.load() >= 3; }, captest::kMediaBound);
                pushed += stats.m_video.nPushIndexFrame.load();
                gst_element_set_state(pipe, run % 2 ? GST_STATE_NULL : GST_STATE_READY);
            }
            out = console.take();
        }
        EXPECT_GE(pushed, 12u);
        EXPECT_EQ(count_of(out, "Can't push buffer"), 0u) << out;
        EXPECT_EQ(stats.m_video.last_error(), "");
        EXPECT_EQ(stats.m_vbi.last_error(), "");
        gst_object_unref(cap);
        gst_object_unref(pipe);
    }
    EXPECT_GE(vtemu_reload(), 0);
}

TEST(CaptureConsole, AnInvalidTimeCodeIsLimited)
{
    // A board whose time codes are of a type without a frame rate: every VBI
    // buffer's time code is invalid and goes without its meta.
    harness::temp_dir dir;
    harness::board_config cfg;
    cfg.node(captest::kSeparateNode, vtemu::kind::sdi_in).mode(4).set("timecode", "flag").set("timecode_v4l2_type", 0);
    cfg.node("/dev/vtcap-vbi200", vtemu::kind::sdi_in_vbi).video(captest::kSeparateNode);
    ASSERT_TRUE(cfg.load(dir));
    element el;
    test_sink video, vbi;
    vbi.keep_data();
    std::string out;
    {
        captest::stdout_capture console;
        g_object_set(el.e, "v4l2", captest::kSeparateNode, "mode", 4u, "use_vbi", TRUE, "timecode_type", 3u, nullptr);
        video.link_from(el.e, "src_video");
        vbi.link_from(el.e, "src_vbi");
        gst_element_set_state(el.e, GST_STATE_PLAYING);
        captest::wait_for([&] { return vbi.buffers() >= 120; }, captest::kMediaBound);
        gst_element_set_state(el.e, GST_STATE_NULL);
        out = console.take();
    }
    const auto got = vbi.data();
    ASSERT_GE(got.size(), 120u);
    for (const auto& b : got)
        ASSERT_EQ(b.timecode, "");
    // The last buffer's line may have been printed for a push the stop
    // refused.
    const size_t lines = count_of(out, "vtkrcapture: gst_video_time_code_is_valid() == false\n");
    EXPECT_TRUE(lines == limited(got.size()) || lines == limited(got.size() + 1))
        << lines << " lines for " << got.size() << " buffers";
    EXPECT_GE(vtemu_reload(), 0);
}

TEST(CaptureConsole, RefusedAc3BurstsAreLimited)
{
    // Four seconds of AC-3 on the first pair, its peer failing every burst.
    const auto s = ac3_test::make("5.1", 384, 4.0);
    ASSERT_FALSE(s.spdif.empty());
    emutest::load_config(captest::board_config(0));
    alsa_test::raw_file narrow(alsa_test::ac3_beside_pcm(s, 16));
    alsa_test::raw_file wide(alsa_test::ac3_beside_pcm(s, 32));
    element el;
    test_sink ac3, pcm;
    ac3.answer_buffers(GST_FLOW_ERROR);
    std::string out;
    {
        captest::stdout_capture console;
        narrow.use();
        g_object_set(el.e, "v4l2", captest::kSeparateNode, "alsa", "vt_in_file", "number_of_audio_lines", 2u, nullptr);
        ac3.link_from(el.e, "src_audio0");
        pcm.link_from(el.e, "src_audio1");
        wide.use();
        gst_element_set_state(el.e, GST_STATE_PLAYING);
        captest::wait_for([&] { return ac3.buffers() >= 110; }, captest::kMediaBound);
        gst_element_set_state(el.e, GST_STATE_NULL);
        out = console.take();
    }
    ASSERT_GE(ac3.buffers(), 110u);
    EXPECT_EQ(count_of(out, "callback: ret = ::gst_pad_push(pAudioPad->pad, pBuffer), -5\n"), limited(ac3.buffers()))
        << ac3.buffers() << " bursts refused";
}

// The device with its VANC parser's callbacks in reach.
struct parser_device : vt_v4l2_input_device {
    using vt_v4l2_input_device::vt_v4l2_input_device;
    klvanc_context_s* context() const { return m_pKlvanc; }
};

TEST(CaptureConsole, Smpte12TimeCodePacketsAreLimited)
{
    // The VANC library reports a time code packet with every frame that
    // carries one.
    vt_alarms_manager alarms;
    parser_device device(alarms);
    ASSERT_TRUE(device.create_vanc_parser());
    klvanc_context_s* ctx = device.context();
    ASSERT_NE(ctx, nullptr);
    ASSERT_NE(ctx->callbacks->smpte_12_2, nullptr);
    captest::stdout_capture console;
    for (int i = 0; i < 250; ++i)
        ctx->callbacks->smpte_12_2(ctx->callback_context, ctx, nullptr);
    EXPECT_EQ(count_of(console.take(), "klvanc: smpte_12_2\n"), limited(250));
}

}  // namespace

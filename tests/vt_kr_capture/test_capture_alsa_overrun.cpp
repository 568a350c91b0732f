// The board's ALSA device run in real time (the emulator's paced capture
// device): a reading thread held up for longer than the device buffers
// overruns it; capture recovers, counts the loss, and goes on with
// the audio after the gap in its place in time.
#include "alsa_file.h"
#include "capture_fixture.h"
#include "test_sink_pad.h"

#include <atomic>
#include <fstream>

#include "tests/emulator/harness/vtemu_harness.h"

namespace {

using captest::element;
using captest::test_sink;
namespace harness = vtemu::harness;

// Sets an environment variable for a scope.
struct scoped_env {
    std::string name;
    scoped_env(const char* n, const std::string& value) : name(n) { setenv(n, value.c_str(), 1); }
    ~scoped_env() { unsetenv(name.c_str()); }
};

std::string write_file(const harness::temp_dir& dir, const char* name, const std::vector<uint8_t>& bytes)
{
    const std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(CaptureAlsaOverrun, RecoveredCountedAndCaptureGoesOn)
{
    const auto s = ac3_test::make("5.1", 384, 1.0);
    ASSERT_FALSE(s.spdif.empty());
    harness::temp_dir dir;
    harness::board_config cfg;
    cfg.node(captest::kSeparateNode, vtemu::kind::sdi_in).mode(0);
    ASSERT_TRUE(cfg.load(dir));
    // The detection reads 16-bit samples, the capture 32-bit ones.
    const std::string narrow = write_file(dir, "narrow.raw", alsa_test::ac3_beside_pcm(s, 16));
    const std::string wide = write_file(dir, "wide.raw", alsa_test::ac3_beside_pcm(s, 32));
    scoped_env plugin("VT_ALSA_PLUGIN", harness::alsa_plugin_library());
    scoped_env source("VT_ALSA_SOURCE", narrow);

    element el;
    {
        captest::stdout_capture detection;
        g_object_set(el.e, "v4l2", captest::kSeparateNode, "alsa", "vt_paced", "number_of_audio_lines", 2u, nullptr);
        const std::string out = detection.take();
        ASSERT_NE(out.find("vt_capture: audio type = AC-3 48000 6 384000\nvt_capture: audio type = PCM\n"),
                  std::string::npos)
            << out;
    }
    setenv("VT_ALSA_SOURCE", wide.c_str(), 1);
    test_sink ac3, pcm;
    pcm.keep_data();
    ASSERT_TRUE(ac3.link_from(el.e, "src_audio0"));
    ASSERT_TRUE(pcm.link_from(el.e, "src_audio1"));

    std::string console;
    {
        captest::stdout_capture out;
        ASSERT_NE(gst_element_set_state(el.e, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        // Nothing downstream holds the reading thread (the sound leaves
        // through its sender), but a starved one falls behind the same way:
        // it is held here, on its look at the first pad's peer, for longer
        // than the three seconds the device buffers.
        EXPECT_TRUE(captest::wait_for([&] { return ac3.buffers() >= 1; }, captest::kMediaBound)) << ac3.buffers();
        GstPad* first = gst_element_get_static_pad(el.e, "src_audio0");
        ASSERT_NE(first, nullptr);
        GST_OBJECT_LOCK(first);
        std::this_thread::sleep_for(std::chrono::milliseconds(4000));
        GST_OBJECT_UNLOCK(first);
        gst_object_unref(first);
        const size_t before = ac3.buffers();
        // Half a second of bursts after the hold: capture went on.
        EXPECT_TRUE(captest::wait_for([&] { return ac3.buffers() >= before + 16; }, captest::kMediaBound))
            << ac3.buffers();
        gst_element_set_state(el.e, GST_STATE_NULL);
        console = out.take();
    }
    vt_capture* engine = el.engine();
    EXPECT_GE(engine->alsa_device().get_overruns(), 1u);
    EXPECT_NE(console.find("vtkrcapture: ::snd_pcm_avail < 0, err=Broken pipe\n"), std::string::npos) << console;
    // The overrun's recovery started the device again: the watch on it
    // counts that as its restart, and restarts nothing more.
    EXPECT_EQ(console.find("vtkrcapture: nothing captured from ALSA device"), std::string::npos) << console;
    EXPECT_FALSE(engine->run_failed());
    // The loss is counted: at least the second the hold outlasted the
    // device's buffer.
    EXPECT_GE(engine->statistics().m_audio.nDroppedSampls.load(), 48000u);

    // The PCM pair before and after the gap: positions continuous within
    // each side, and the first buffer after the gap placed later by the
    // time that was lost.
    const auto got = pcm.data();
    ASSERT_GE(got.size(), 4u);
    size_t jumps = 0;
    for (size_t k = 1; k < got.size(); ++k) {
        ASSERT_GE(got[k].offset, got[k - 1].offset_end);
        if (got[k].offset == got[k - 1].offset_end)
            continue;
        ++jumps;
        // 32-bit stereo: 8 bytes a sample frame.
        const uint64_t lost = (got[k].offset - got[k - 1].offset_end) / 8;
        EXPECT_GE(lost, 48000u);
        EXPECT_GE(got[k].pts - got[k - 1].pts, GST_SECOND);
    }
    EXPECT_EQ(jumps, 1u);
}

}  // namespace

namespace {

TEST(CaptureAlsaOverrun, LatePicturesLoseNoSound)
{
    // The sound waits up to five seconds for two pictures to place it on
    // their time line, longer than the three seconds the device buffers.
    struct late_case {
        const char* what;
        int first_picture_ms;  // 0: none comes
    };
    const late_case cases[] = {{"first picture four seconds late", 4000}, {"no picture", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        harness::temp_dir dir;
        harness::board_config cfg;
        cfg.node(captest::kSeparateNode, vtemu::kind::sdi_in).mode(2).set("stalled", 1);
        if (c.first_picture_ms)
            cfg.at_ms(static_cast<uint64_t>(c.first_picture_ms), "stalled", "0");
        ASSERT_TRUE(cfg.load(dir));
        scoped_env plugin("VT_ALSA_PLUGIN", harness::alsa_plugin_library());

        element el;
        test_sink video, pcm;
        video.inspect([](const uint8_t*, size_t, test_sink::kept&) {});
        pcm.keep_data();
        std::string console;
        {
            captest::stdout_capture out;
            g_object_set(el.e, "v4l2", captest::kSeparateNode, "mode", 2u, "alsa", "vt_paced", "number_of_audio_lines",
                         1u, nullptr);
            // The pictures' silence is the case, not a node to restart: the
            // watch's bound lies beyond it (a restart would begin the
            // board's stream, and its schedule, anew).
            el.engine()->device_watch().set_dead_for(std::chrono::seconds(30));
            video.link_from(el.e, "src_video");
            pcm.link_from(el.e, "src_audio0");
            gst_element_set_state(el.e, GST_STATE_PLAYING);
            // A second of pictures after the late start; without pictures,
            // a second of sound after the wait.
            captest::wait_for(
                [&] {
                    if (c.first_picture_ms)
                        return video.buffers() >= 25;
                    const auto got = pcm.data();
                    return !got.empty() && got.back().pts >= 6 * GST_SECOND;
                },
                captest::kMediaBound);
            gst_element_set_state(el.e, GST_STATE_NULL);
            console = out.take();
        }
        vt_capture* engine = el.engine();
        EXPECT_EQ(engine->alsa_device().get_overruns(), 0u);
        EXPECT_EQ(engine->statistics().m_audio.nDroppedSampls.load(), 0u);
        EXPECT_EQ(console.find("vtkrcapture: ::snd_pcm"), std::string::npos) << console;

        // The sound of the wait was kept: it runs without a gap from the
        // start of capture, each buffer timed by its place.
        const auto got = pcm.data();
        ASSERT_GE(got.size(), 2u);
        EXPECT_LT(got.front().pts, 500 * GST_MSECOND);
        if (c.first_picture_ms) {
            const auto pictures = video.data();
            ASSERT_GE(pictures.size(), 25u);
            EXPECT_GE(pictures.front().pts, 3 * GST_SECOND);
            EXPECT_GT(got.back().pts + got.back().duration, pictures.back().pts);
        } else {
            EXPECT_EQ(video.buffers(), 0u);
            EXPECT_GE(got.back().pts, 6 * GST_SECOND);
        }
        // The peer takes anything, so the pad carries 16-bit stereo: 192000
        // bytes a second.
        for (size_t k = 1; k < got.size(); ++k) {
            SCOPED_TRACE(k);
            ASSERT_EQ(got[k].offset, got[k - 1].offset_end);
            const uint64_t at = got[0].pts + (got[k].offset - got[0].offset) * GST_SECOND / 192000;
            ASSERT_LE(std::max(got[k].pts, at) - std::min(got[k].pts, at), GST_MSECOND);
        }
    }
}

}  // namespace

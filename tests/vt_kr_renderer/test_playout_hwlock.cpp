// The lock of the multi-planar output to the hardware time of the input the
// pictures came from: one try with its console report for each case (too
// late by 45 ms, within the tolerance, too far off, input newer than the
// board, older than the fifo's capacity), and a run whose input is 45 ms
// older than its latency allows, which the lock corrects by skipping ahead.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "playout_run.h"
#include "vt_kr_renderer/vt_renderer.h"
#include "vt_shared/vt_board_time_meta.h"

namespace {

constexpr std::uint32_t kTicksPerMs = 148500;

std::string captured(const std::function<void()>& f)
{
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

// The board's 148.5 MHz counter now, as the emulator derives it from its
// clock.
std::uint32_t board_counter()
{
    const unsigned __int128 ticks =
        static_cast<unsigned __int128>(static_cast<std::uint64_t>(vtemu_board_ns())) * 297 / 2000;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ticks));
}

// Whether `text` is `pattern`, where "#" stands for a number (digits, with a
// minus sign before them allowed) and everything else stands for itself.
bool like(const std::string& text, const std::string& pattern)
{
    std::size_t t = 0;
    for (std::size_t p = 0; p < pattern.size(); ++p) {
        if (pattern[p] != '#') {
            if (t >= text.size() || text[t] != pattern[p])
                return false;
            ++t;
            continue;
        }
        if (t < text.size() && text[t] == '-')
            ++t;
        const std::size_t digits = t;
        while (t < text.size() && text[t] >= '0' && text[t] <= '9')
            ++t;
        if (t == digits)
            return false;
    }
    return t == text.size();
}

// The lines of a console text that are `pattern` (see like()).
int lines_like(const std::string& text, const std::string& pattern)
{
    int n = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        n += like(text.substr(at, end - at), pattern) ? 1 : 0;
        at = end;
    }
    return n;
}

}  // namespace

// Each case sets the device's anchor (the hardware time of the last output
// frame reported, frame 0) and queues five pictures with input hardware
// times, then tries the lock for output frame 0 at 25 fps with a latency of
// 200 ms: the difference is the anchor less the first picture's time less
// the latency.
TEST(HwLock, OneTryReportsAndCorrects)
{
    playout::board b;
    ASSERT_TRUE(b.multi_planar(0, 1));
    GstElement* e = vttest::make_renderer();
    g_object_set(e, "v4l2", b.path.c_str(), "mode", 0ul, "latency", 200ul, "buffer_capacity", 1000ul, "use_pll", FALSE,
                 nullptr);
    ASSERT_EQ(gst_element_set_state(e, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
    vt_renderer* engine = vttest::engine_of(e);
    ASSERT_TRUE(engine->mpln_device().is_open());
    ASSERT_EQ(engine->hw_frame_step(), 5940000);
    std::vector<std::uint8_t> pixels(720 * 576 * 2, 0x80);
    const VTSDK::VTImage image(pixels.data(), 720, 576, 720 * 2, VTSDK::FieldOrder_Upper_First, VTSDK::FORMAT_UYVY);

    const struct Case {
        const char* name;
        int back_ms;   // the anchor this long before now (0: no anchor)
        int first_ms;  // the first picture's time before the anchor, less the latency
        int delta_in;
        bool locked;
        int delta_out;
        const char* report;  // the whole console text, "#" for a number (see like())
    } cases[] = {
        {"45 ms late: one frame back", 10, 45, 0, true, 1,
         "+++++++ tryHWLock[0+0] : diff=45.0 ms  => correct to 1.1 frames backward +++++++\n"},
        {"45 ms early: one frame forward", 10, -45, 0, true, -1,
         "+++++++ tryHWLock[0+0] : diff=-45.0 ms  => correct to -1.1 frames forward +++++++\n"},
        {"10 ms: within the tolerance, reported", 10, 10, 0, true, 0,
         "+++++++ tryHWLock[0+0] : diff=10.0 ms == 0.2 frames +++++++\n"},
        {"10 ms again: silent", 10, 10, 0, true, 0, ""},
        {"11 ms: within a millisecond of the last report, silent", 10, 11, 0, true, 0, ""},
        {"one frame applied: 45 ms less one frame is within the tolerance", 10, 45, 1, true, 1,
         "+++++++ tryHWLock[0+1] : diff=5.0 ms == 0.1 frames +++++++\n"},
        {"500 ms late: refused with the fifo's times", 10, 500, 0, false, 0,
         "!!!!!!! tryHWLock[0+0] : diff=500.0 ms => correct to 12.5 frames backward !!!!!!!\n"
         " [0]#.# [1]#.# [2]#.# [3]#.# [4]#.#  cur-last=#.#  index=0+0 -------\n"},
        {"500 ms early: refused", 600, -500, 0, false, 0,
         "!!!!!!! tryHWLock[0+0] : diff=-500.0 ms => correct to -12.5 frames forward !!!!!!!\n"
         " [0]#.# [1]#.# [2]#.# [3]#.# [4]#.#  cur-last=#.#  index=0+0 -------\n"},
        {"input newer than the board", 10, -500, 0, false, 0,
         "vt_kr_renderer: can't lock to input - input time > output time (diff=# < 0) !!!\n"},
        {"input older than the capacity", 2000, 0, 0, false, 0,
         "vt_kr_renderer: can't lock to input - time_diff=22# > 1000=capacity !!!\n"},
        {"no anchor yet", 0, 45, 0, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine->fifo().reset();
        const std::uint32_t now = board_counter();
        const std::uint32_t anchor = c.back_ms ? now - static_cast<std::uint32_t>(c.back_ms) * kTicksPerMs : 0;
        engine->mpln_device().m_nLastFrameHW = anchor;
        engine->mpln_device().m_nLastFrameNumber = 0;
        const std::uint32_t base =
            (c.back_ms ? anchor : now - 10 * kTicksPerMs) - static_cast<std::uint32_t>(200 + c.first_ms) * kTicksPerMs;
        for (int k = 0; k < 5; ++k)
            ASSERT_TRUE(engine->add_video_frame(playout::frame_pts(k, 25, 1), playout::frame_pts(k + 1, 25, 1),
                                                GST_CLOCK_TIME_NONE, image,
                                                base + static_cast<std::uint32_t>(k) * 5940000u));
        int delta = c.delta_in;
        bool locked = !c.locked;
        const std::string out = captured([&] { locked = engine->tryHWLock(0, delta); });
        EXPECT_EQ(locked, c.locked);
        EXPECT_EQ(delta, c.delta_out);
        EXPECT_TRUE(like(out, c.report)) << out;
    }
    EXPECT_EQ(gst_element_set_state(e, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    gst_object_unref(e);
}

// 720p50 on the multi-planar node, with the hardware lock on and a latency
// of 200 ms. The first pictures carry no input time; then, paced as a
// capture would deliver them, pictures whose input times lie 245 ms before
// the times the board will play them. The lock's first try reports 45 ms
// (2.25 frames) and moves the output two pictures ahead; the output stays
// in order on either side of the jump. The input time comes as the capture
// element hands it (a board-time meta) or as other producers do (the DTS
// under the private flag).
TEST(HwLock, AnInputFortyFiveMillisecondsLateShiftsTheOutput)
{
    for (const bool in_meta : {true, false}) {
        SCOPED_TRACE(in_meta ? "board-time meta" : "DTS under the private flag");
        playout::board b;
        const int mode = 6;
        // Long slots and six frames queued ahead: the playout thread is never
        // late for a slot, even on a loaded machine (a late output moves its
        // frame numbers away from the board's, which the lock would then take
        // for an offset of the input).
        ASSERT_TRUE(b.multi_planar(mode));
        vttest::register_renderer();
        GstElement* e = vttest::make_renderer();
        g_object_set(e, "v4l2", b.path.c_str(), "mode", static_cast<gulong>(mode), "latency", 200ul, "buffer_capacity",
                     2000ul, "use_pll", FALSE, "use_hwtime", TRUE, "number_of_audio_lines", 0ul, "hw-buffers", 6ul,
                     nullptr);
        const std::uint32_t step = 2970000;
        // Paced long enough for two tries of the lock (one a second) and some
        // pictures after the correction.
        const int slot_ms = 20 * playout::slowdown_for(mode);
        const int upfront = 14, paced = 12 + 2500 / slot_ms;
        std::string console = captured([&] {
            GstHarness* h = gst_harness_new_with_element(e, "sink_video", nullptr);
            gst_harness_set_src_caps_str(h, "video/x-raw, format=UYVY, width=1280, height=720, framerate=50/1, "
                                            "pixel-aspect-ratio=1/1, interlace-mode=progressive");
            gst_harness_play(h);
            auto push = [&](int k, std::uint32_t hw) {
                GstBuffer* buf = playout::bytes_buffer(playout::picture(1280, 720, static_cast<std::uint32_t>(k)),
                                                       playout::frame_pts(k, 50, 1), GST_SECOND / 50);
                if (hw && in_meta) {
                    vt_set_board_time(buf, hw);
                } else if (hw) {
                    GST_BUFFER_DTS(buf) = hw;
                    GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DTS_IS_KRExtHWTime);
                }
                gst_harness_push(h, buf);
            };
            for (int k = 0; k < upfront; ++k)
                push(k, 0);
            // The board's anchor: the first buffer it played, frame `seq` at
            // counter `hw`, as the element reads it from the buffer's record.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            std::vector<vtemu::record> played;
            while (played.empty() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                played = vtemu::harness::played(vtemu::read_records(b.rec));
            }
            ASSERT_FALSE(played.empty());
            const std::uint32_t seq = played.front().header.sequence;
            const std::uint32_t hw0 = played.front().header.hw_time - seq * step - (200 + 45) * kTicksPerMs;
            for (int k = upfront; k < upfront + paced; ++k) {
                const std::uint32_t hw = hw0 + static_cast<std::uint32_t>(k) * step;
                while (static_cast<std::int32_t>(board_counter() - hw) < 0 &&
                       std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                push(k, hw);
            }
            EXPECT_EQ(gst_element_set_state(e, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
            gst_harness_teardown(h);
        });
        gst_object_unref(e);

        EXPECT_EQ(
            lines_like(console, "+++++++ tryHWLock[#+0] : diff=45.0 ms  => correct to 2.2 frames backward +++++++\n"),
            1)
            << console;
        EXPECT_EQ(console.find("!!!!!!!"), std::string::npos) << console;
        EXPECT_EQ(console.find("can't lock"), std::string::npos) << console;

        // The pictures played: in order, with one jump of two pictures more
        // than the slot's own step.
        const auto played = vtemu::harness::played(vtemu::read_records(b.rec));
        ASSERT_GT(played.size(), 10u);
        int jumps = 0;
        for (std::size_t i = 1; i < played.size(); ++i) {
            const std::int64_t d = static_cast<std::int64_t>(played[i].header.marker) -
                                   static_cast<std::int64_t>(played[i - 1].header.marker);
            if (d == 3)
                ++jumps;
            else
                EXPECT_EQ(d, 1) << "after picture " << played[i - 1].header.marker;
        }
        EXPECT_EQ(jumps, 1) << console;
    }
}

// The PLL of the playout element maps a live stream's stamps onto the
// output's slots. It must take its time origins from an output that follows
// the wire: taken while the first device buffers were being filled, they put
// the device up to the whole queue ahead of the stream, and the regulator,
// slewing to that error over minutes, made the output repeat a picture for
// each frame of it although no clock drifted. The device time it compares
// with must also stay exact over days of slots.
#include <gtest/gtest.h>
#include <gst/gst.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/gst_wait.h"
#include "playout_run.h"
#include "renderer_test_util.h"
#include "vt_kr_renderer/vt_v4l2_base_output_device.h"

namespace {

struct PllCase {
    const char* name;
    bool multi_planar;
    int mode;
    unsigned long hw_buffers;
    unsigned long latency_ms;
};

const PllCase kPllCases[] = {
    {"576i25 multi-planar, 8 buffers", true, 0, 8, 500},
    {"720p50 multi-planar, 8 buffers", true, 6, 8, 500},
    {"576i25 single-planar, 8 buffers", false, 0, 8, 500},
    // A latency shorter than the device's queue: the output must still
    // start once and stay up, not run dry filling its first buffers.
    {"576i25 multi-planar, 8 buffers, 100 ms latency", true, 0, 8, 100},
    {"576i25 single-planar, 8 buffers, 100 ms latency", false, 0, 8, 100},
};

void PrintTo(const PllCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlayoutPll : public ::testing::TestWithParam<PllCase> {};

}  // namespace

// A stream that follows the board, as a live source on the same clock does:
// picture k is handed over once the wire has played picture k - lead. The
// board runs slowed down (a slot lasts at least 150 ms of real time), so a
// loaded machine delays a hand-over by less than a slot and neither side
// drifts against the other. The output must start once and stay up, and
// once the PLL runs its error (how far the device's slots ran ahead of the
// regulated stream) must stay within a frame: origins taken while the
// device buffers were being filled put every step the queue's length off.
namespace {

struct pll_run {
    std::uint64_t restarts = 0;
    int running_from = -1;
    std::vector<double> errors;
    // Every hand-over came within a slot of its due time.
    bool kept_pace = true;
    int late = 0;
};

pll_run run_pll(const PllCase& c)
{
    pll_run out;
    playout::board b;
    if (!(c.multi_planar ? b.multi_planar(c.mode) : b.single_planar(c.mode))) {
        ADD_FAILURE() << "the board did not load";
        return out;
    }
    vttest::register_renderer();
    const vt_board_format_full& row = vt_board_formats_full[c.mode];
    int fps_n = 0, fps_d = 0;
    playout::exact_rate(c.mode, fps_n, fps_d);
    const double frame_s = static_cast<double>(fps_d) / fps_n;
    const int per_picture = c.multi_planar && row.bInterlace ? 2 : 1;

    GstElement* e = vttest::make_renderer();
    g_object_set(e, "v4l2", b.path.c_str(), "mode", static_cast<gulong>(c.mode), "hw-buffers",
                 static_cast<gulong>(c.hw_buffers), "latency", static_cast<gulong>(c.latency_ms), "buffer_capacity",
                 static_cast<gulong>(4000), "use_pll", TRUE, "number_of_audio_lines", static_cast<gulong>(0), nullptr);
    GstHarness* h = gst_harness_new_with_element(e, "sink_video", nullptr);
    const std::string caps = vttest::uyvy_caps(row, fps_n, fps_d);
    gst_harness_set_src_caps_str(h, caps.c_str());
    gst_harness_play(h);
    vt_renderer* engine = vttest::engine_of(e);

    // Enough queued to start the output (the latency, or the device's
    // queue and one picture more) with room to spare.
    const int start_frames = static_cast<int>(std::ceil(static_cast<double>(c.latency_ms) / 1000.0 / frame_s));
    const int lead = std::max(start_frames, static_cast<int>(c.hw_buffers) / per_picture + 1) + 4;
    const std::vector<std::uint8_t> black = playout::picture(row.width, row.height, 0);
    int k = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (out.errors.size() < 16 && std::chrono::steady_clock::now() < deadline) {
        const long due = static_cast<long>(k - lead) * per_picture;
        if (k >= lead && vtemu_stat(b.path.c_str(), "played") < due) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        // A hand-over more than a slot late: the machine stalled the test,
        // and the stream no longer follows the board as the case requires.
        if (k >= lead && vtemu_stat(b.path.c_str(), "played") > due + per_picture) {
            out.kept_pace = false;
            ++out.late;
        }
        const std::uint64_t pts = playout::frame_pts(static_cast<std::uint64_t>(k), fps_n, fps_d);
        gst_harness_push(h, playout::bytes_buffer(black, pts, playout::frame_pts(k + 1, fps_n, fps_d) - pts));
        ++k;
        if (out.running_from < 0 && engine->fifo().pll_running())
            out.running_from = k;
        // The regulator needs a few steps to settle after the origins.
        if (out.running_from >= 0 && k >= out.running_from + 6)
            out.errors.push_back(static_cast<double>(engine->fifo().pll_error()));
    }
    out.restarts = engine->get_statistics()->m_nFifoResetCount.get();
    vttest::set_state_bounded(e, GST_STATE_NULL);
    gst_harness_teardown(h);
    gst_object_unref(e);
    return out;
}

}  // namespace

// A stream that follows the board, as a live source on the same clock does:
// picture k is handed over once the wire has played picture k - lead. The
// board runs slowed down (a slot lasts at least 150 ms of real time), so a
// loaded machine mostly delays a hand-over by less than a slot and neither
// side drifts against the other. The output must start once and stay up,
// and once the PLL runs its error (how far the device's slots ran ahead of
// the regulated stream) must stay within a frame: origins taken while the
// device buffers were being filled put every step the queue's length off.
// A run whose hand-overs came late proves nothing of the element (the
// stream did not follow the board): it is run again, and a machine that
// cannot feed any run in time skips the case, saying so.
TEST_P(PlayoutPll, TakesItsOriginFromTheOutputFollowingTheWire)
{
    const PllCase& c = GetParam();
    int fps_n = 0, fps_d = 0;
    playout::exact_rate(c.mode, fps_n, fps_d);
    const double frame_s = static_cast<double>(fps_d) / fps_n;
    constexpr int kAttempts = 3;
    pll_run r;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        r = run_pll(c);
        if (::testing::Test::HasFatalFailure())
            return;
        // Faults of the element are judged on any run.
        EXPECT_EQ(r.restarts, 0u) << "the output restarted";
        ASSERT_GE(r.running_from, 0) << "the PLL never took its origins";
        ASSERT_EQ(r.errors.size(), 16u) << "the output did not keep playing";
        if (r.kept_pace)
            break;
        std::printf("run %d: %d hand-overs more than a slot late, run again\n", attempt + 1, r.late);
    }
    if (!r.kept_pace)
        GTEST_SKIP() << "the machine handed pictures over late in each of " << kAttempts
                     << " runs: the stream did not follow the board";
    // The median: a picture handed over just as the device took a buffer
    // is a frame off on its own, a wrong origin puts every one off.
    std::sort(r.errors.begin(), r.errors.end());
    const double median = r.errors[r.errors.size() / 2];
    std::printf("PLL error %.1f ms (a frame: %.1f ms)\n", median * 1000, frame_s * 1000);
    EXPECT_LE(std::fabs(median), frame_s * 1.5) << "PLL error " << median * 1000 << " ms";
}

INSTANTIATE_TEST_SUITE_P(Outputs, PlayoutPll, ::testing::ValuesIn(kPllCases),
                         [](const ::testing::TestParamInfo<PllCase>& i) {
                             std::string n = i.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

// Slot times from the modes' exact rates, in 100 ns and in ns: far into a
// run (a float kept seven digits and lost whole frames within days) and at
// the 1000/1001 rates (29.97 taken as written is 1 ppm off, a frame in 11
// hours).
TEST(PlayoutSlotTime, IsExactFromTheModesRate)
{
    const struct {
        vt_v4l2_enum_sdi_mode mode;
        std::uint64_t seq, per_second, expected;
    } cases[] = {
        {vt_720x576_25i, 0, 10000000u, 0},
        {vt_720x576_25i, 1, 10000000u, 400000},
        {vt_1920x1080_25i, 10000000u, 10000000u, 4000000000000ull},  // 4.6 days
        {vt_1280x720_5994p, 60000, 10000000u, 10010000000ull},       // 1001 s
        {vt_1920x1080_2997p, 4294967295ull, 1000000000u, 143308742076500000ull},
        {vt_1280x720_50p, 3, 1000000000u, 60000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " slot " << c.seq);
        EXPECT_EQ(vt_v4l2_base_output_device::slot_time(c.seq, c.mode, c.per_second), c.expected);
    }
}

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

#include "vt_kr_renderer/playout_run.h"
#include "vt_kr_renderer/renderer_test_util.h"
#include "vt_kr_renderer/vt_v4l2_base_output_device.h"

namespace {

struct PllCase {
    const char* name;
    bool multi_planar;
    int mode;
    const char* caps;
    unsigned long hw_buffers;
    unsigned long latency_ms;
};

const PllCase kPllCases[] = {
    {"576i25 multi-planar, 8 buffers", true, 0, "width=720,height=576,framerate=25/1,interlace-mode=interleaved", 8,
     500},
    {"720p50 multi-planar, 8 buffers", true, 6, "width=1280,height=720,framerate=50/1,interlace-mode=progressive", 8,
     500},
    {"576i25 single-planar, 8 buffers", false, 0, "width=720,height=576,framerate=25/1,interlace-mode=interleaved", 8,
     500},
    // A latency shorter than the device's queue: the output must still
    // start once and stay up, not run dry filling its first buffers.
    {"576i25 multi-planar, 8 buffers, 100 ms latency", true, 0,
     "width=720,height=576,framerate=25/1,interlace-mode=interleaved", 8, 100},
    {"576i25 single-planar, 8 buffers, 100 ms latency", false, 0,
     "width=720,height=576,framerate=25/1,interlace-mode=interleaved", 8, 100},
};

void PrintTo(const PllCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlayoutPll : public ::testing::TestWithParam<PllCase> {};

}  // namespace

// A live source into the element on a board running in real time, so that
// neither clock drifts against the other: the output starts once and stays
// up, and once the PLL runs its error (how far the device's slots ran ahead
// of the regulated stream) stays within a frame of zero.
TEST_P(PlayoutPll, TakesItsOriginFromTheOutputFollowingTheWire)
{
    const PllCase& c = GetParam();
    playout::board b;
    ASSERT_TRUE(c.multi_planar ? b.multi_planar(c.mode, 1) : b.single_planar(c.mode, 1));
    vttest::register_renderer();
    const std::string launch = std::string("videotestsrc is-live=true pattern=black ! video/x-raw,format=UYVY,") +
                               c.caps + ",pixel-aspect-ratio=1/1 ! vtkrrenderer name=r v4l2=" + b.path +
                               " mode=" + std::to_string(c.mode) + " latency=" + std::to_string(c.latency_ms) +
                               " use_pll=true hw-buffers=" + std::to_string(c.hw_buffers) + " number_of_audio_lines=0";
    GError* err = nullptr;
    GstElement* pipe = gst_parse_launch(launch.c_str(), &err);
    ASSERT_NE(pipe, nullptr) << (err ? err->message : "");
    GstElement* r = gst_bin_get_by_name(GST_BIN(pipe), "r");
    ASSERT_NE(r, nullptr);
    ASSERT_NE(gst_element_set_state(pipe, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    vt_renderer* engine = vttest::engine_of(r);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!engine->fifo().pll_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool running = engine->fifo().pll_running();
    std::vector<double> errors;
    if (running) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        for (int i = 0; i < 20; ++i) {
            errors.push_back(static_cast<double>(engine->fifo().pll_error()));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    const std::uint64_t restarts = engine->get_statistics()->m_nFifoResetCount.get();
    gst_element_set_state(pipe, GST_STATE_NULL);
    gst_object_unref(r);
    gst_object_unref(pipe);

    EXPECT_EQ(restarts, 0u) << "the output restarted";
    ASSERT_TRUE(running) << "the PLL never took its origins";
    // The median: a picture that a loaded machine delivers late is a frame
    // off on its own, a wrong origin puts every one off. Origins taken while
    // the eight buffers were filled put the device 140 ms ahead; a sanitizer
    // build delays the first pictures by a frame or two, so only the plain
    // build holds the figure.
    std::sort(errors.begin(), errors.end());
    const double median = errors[errors.size() / 2];
    std::printf("PLL error %.1f ms\n", median * 1000);
#ifndef VT_SANITIZED_BUILD
    EXPECT_LT(std::fabs(median), 0.07) << "PLL error " << median * 1000 << " ms";
#endif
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

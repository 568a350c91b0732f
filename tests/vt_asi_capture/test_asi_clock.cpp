// A board whose clock runs a few ppm off the pipeline's: the capture's
// stamps follow the pipeline clock (the running time at which each block
// arrived), not the board's count of 20 ms blocks, so a source that runs
// for days never drifts against the clock it is played by.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/vt_asi_capture/asi_pipeline.h"
#include "tests/vt_asi_capture/asi_test_util.h"

namespace {

using namespace asitest;

struct drift_case {
    const char* name;
    long long ppm;
};

class AsiCaptureClock : public ::testing::TestWithParam<drift_case> {};

TEST_P(AsiCaptureClock, StampsFollowThePipelineClockNotTheBoardsBlocks)
{
    const long long ppm = GetParam().ppm;
    constexpr unsigned kPackets = 40;  // a packet every 0.5 ms of board time
    temp_dir dir;
    load_emulator(dir, "drift_ppm = " + std::to_string(ppm) + "\n[node /dev/video310]\nkind = asi-in\nts_bitrate = " +
                           std::to_string(bitrate_for(kPackets)) + "\n");
    pipeline p("vtasicapture name=src v4l2=/dev/video310 ! fakesink sync=false");
    GstElement* src = p.element("src");
    pad_recorder rec(src);
    ASSERT_NE(p.set_state(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    // A second and a half of board time.
    ASSERT_TRUE(wait_for([&] { return stat_number(src, "Asi capture frames") >= 75; }));
    GstClock* clock = gst_element_get_clock(src);
    ASSERT_NE(clock, nullptr);
    const GstClockTime running = gst_clock_get_time(clock) - gst_element_get_base_time(src);
    gst_object_unref(clock);
    const auto buffers = rec.buffers();
    ASSERT_EQ(p.set_state(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    ASSERT_GT(buffers.size(), 100u);

    // The packets between the first and the last buffer took this long on
    // the board; on the pipeline clock that is ppm shorter or longer.
    const double packets = 7.0 * static_cast<double>(buffers.size() - 1);
    const double board_ns = packets * 20.0e6 / kPackets;
    const double clock_ns = board_ns * 1.0e6 / (1.0e6 + static_cast<double>(ppm));
    const double span = static_cast<double>(buffers.back().pts - buffers.front().pts);
    // The two differ by 2 % here; a stamp is good to a fraction of a block.
    EXPECT_NEAR(span, clock_ns, 3.0e6) << "board count would give " << board_ns;
    // No stamp lies ahead of the clock that stamped it.
    EXPECT_LE(buffers.back().pts, running);
}

INSTANTIATE_TEST_SUITE_P(Drift, AsiCaptureClock,
                         ::testing::Values(drift_case{"BoardFast", 20000}, drift_case{"BoardSlow", -20000}),
                         [](const ::testing::TestParamInfo<drift_case>& i) { return std::string(i.param.name); });

}  // namespace

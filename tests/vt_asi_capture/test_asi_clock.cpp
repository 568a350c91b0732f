// A board whose clock runs a few ppm off the pipeline's: the capture's
// stamps follow the pipeline clock (the running time at which each block
// arrived), not the board's count of 20 ms blocks, so a source that runs
// for days never drifts against the clock it is played by.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <string>

#include "tests/common/interrupted_clock.h"
#include "tests/vt_asi_capture/asi_pipeline.h"
#include "tests/vt_asi_capture/asi_test_util.h"
#include "vt_asi_capture/vt_block_clock.h"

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

// A block's time on a clock other than the system clock, read by a thread
// that is interrupted in its readings: the block still ends at its driver
// stamp's running time, and the next one starts there.
TEST(AsiBlockClock, AnInterruptedReadingOfTheClockDoesNotMoveTheBlock)
{
    gst_init(nullptr, nullptr);
    constexpr GstClockTimeDiff kOffset = 7 * GST_SECOND;
    constexpr GstClockTime kBase = 3 * GST_SECOND;
    GstElement* element = gst_element_factory_make("fakesrc", nullptr);
    ASSERT_NE(element, nullptr);
    gst_object_ref_sink(element);
    GstClock* clock = vttest::make_interrupted_clock(kOffset, 2, 2 * GST_MSECOND);
    ASSERT_TRUE(gst_element_set_clock(element, clock));
    gst_element_set_base_time(element, kBase);
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const auto end = static_cast<std::int64_t>(GST_TIMESPEC_TO_TIME(ts));
    const std::int64_t running = end + kOffset - static_cast<std::int64_t>(kBase);

    vt_block_clock blocks;
    std::uint64_t start = 0, stop = 0;
    ASSERT_TRUE(blocks.span(element, 10, end, start, stop));
    // A reading taken across an interruption would be 1 ms or more off.
    EXPECT_LE(std::llabs(static_cast<std::int64_t>(stop) - running), 100000)
        << static_cast<std::int64_t>(stop) - running << " ns off";
    EXPECT_EQ(stop - start, 20 * GST_MSECOND);
    std::uint64_t start2 = 0, stop2 = 0;
    ASSERT_TRUE(blocks.span(element, 11, end + 20 * GST_MSECOND, start2, stop2));
    EXPECT_EQ(start2, stop);
    EXPECT_LE(std::llabs(static_cast<std::int64_t>(stop2) - running - 20000000), 100000);

    gst_object_unref(clock);
    gst_object_unref(element);
}

}  // namespace

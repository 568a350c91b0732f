// Where the board's stream falls on CLOCK_MONOTONIC: a line through the
// frames' capture times follows a board clock running at any pace, steps
// evenly through readings that jitter, and starts again where the stream
// does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "vt_kr_capture/vt_capture_time_line.h"

namespace {

constexpr int64_t kFrame = 40000000;  // 25 frames a second
constexpr int64_t kStart = 5000000000000;

// The CLOCK_MONOTONIC time of stream time `s` on a board whose clock runs
// `rate` times slower than CLOCK_MONOTONIC.
int64_t truth(int64_t s, double rate)
{
    return kStart + static_cast<int64_t>(std::llround(static_cast<double>(s) * rate));
}

TEST(CaptureTimeLine, NothingToTellBeforeAReading)
{
    vt_capture_time_line line;
    int64_t mono = 0;
    EXPECT_FALSE(line.to_monotonic(0, mono));
    line.observe(kFrame, kStart);
    ASSERT_TRUE(line.to_monotonic(kFrame, mono));
    EXPECT_EQ(mono, kStart);
    // One reading tells no pace: the board's nominal one.
    ASSERT_TRUE(line.to_monotonic(0, mono));
    EXPECT_EQ(mono, kStart - kFrame);
    line.reset();
    EXPECT_FALSE(line.to_monotonic(0, mono));
}

TEST(CaptureTimeLine, FollowsTheBoardAtItsPace)
{
    struct pace_case {
        const char* what;
        double rate;  // CLOCK_MONOTONIC ns a stream ns
        int readings_a_frame;
    };
    const pace_case cases[] = {
        {"on time", 1.0, 1},
        {"2000 ppm slow", 1e6 / (1e6 - 2000), 1},
        {"2000 ppm fast", 1e6 / (1e6 + 2000), 1},
        {"a field each", 1e6 / (1e6 + 2000), 2},
        {"eight times slower", 8.0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vt_capture_time_line line;
        for (int64_t n = 0; n < 200; ++n) {
            for (int f = 1; f <= c.readings_a_frame; ++f) {
                const int64_t s = n * kFrame + f * kFrame / c.readings_a_frame;
                line.observe(static_cast<uint64_t>(s), truth(s, c.rate));
            }
            if (n < 2)
                continue;
            // The frame just read, and the next one, start where the board
            // began them, to the nanosecond's rounding.
            for (const int64_t s : {n * kFrame, (n + 1) * kFrame}) {
                int64_t mono = 0;
                ASSERT_TRUE(line.to_monotonic(static_cast<uint64_t>(s), mono));
                ASSERT_LE(std::llabs(mono - truth(s, c.rate)), 2) << "frame " << n;
            }
        }
        EXPECT_NEAR(line.rate(), c.rate, 1e-9);
    }
}

// Capture times that jitter by up to half a millisecond (a driver's
// interrupt) give stamps that step evenly, close to where the board began
// each frame: within a millisecond of the board's step from the third
// frame, within 50 us once the line has its readings.
TEST(CaptureTimeLine, StepsEvenlyThroughJitteredReadings)
{
    const double rate = 1e6 / (1e6 - 2000);
    std::mt19937 random(7);
    std::uniform_int_distribution<int64_t> jitter(0, 500000);
    vt_capture_time_line line;
    int64_t last = 0;
    for (int64_t n = 0; n < 400; ++n) {
        const int64_t s = (n + 1) * kFrame;
        line.observe(static_cast<uint64_t>(s), truth(s, rate) + jitter(random));
        int64_t mono = 0;
        ASSERT_TRUE(line.to_monotonic(static_cast<uint64_t>(n * kFrame), mono));
        const double step = static_cast<double>(mono - last);
        if (n >= 2 && n < static_cast<int64_t>(vt_capture_time_line::kWindow)) {
            EXPECT_NEAR(step, kFrame * rate, 1000000.0) << "frame " << n;
        }
        if (n >= static_cast<int64_t>(vt_capture_time_line::kWindow)) {
            EXPECT_NEAR(step, kFrame * rate, 50000.0) << "frame " << n;
            // The readings lag the board by 250 us on average.
            EXPECT_NEAR(static_cast<double>(mono - truth(n * kFrame, rate)), 250000.0, 200000.0) << "frame " << n;
        }
        last = mono;
    }
}

// A stream that starts again, or a reading far off the line, draws the
// line anew from there instead of bending the old one.
TEST(CaptureTimeLine, StartsAgainWhereTheStreamJumps)
{
    struct jump_case {
        const char* what;
        int64_t stream_jump;  // added to the stream times from frame 100
        int64_t mono_jump;    // added to the capture times from frame 100
    };
    const jump_case cases[] = {
        {"stream numbered from 0 again", -100 * kFrame, 0},
        {"capture times a second later", 0, 1000000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vt_capture_time_line line;
        for (int64_t n = 1; n <= 100; ++n)
            line.observe(static_cast<uint64_t>(n * kFrame), truth(n * kFrame, 1.0));
        const int64_t s = 101 * kFrame + c.stream_jump;
        const int64_t m = truth(101 * kFrame, 1.0) + c.mono_jump;
        line.observe(static_cast<uint64_t>(s), m);
        EXPECT_EQ(line.readings(), 1u);
        int64_t mono = 0;
        ASSERT_TRUE(line.to_monotonic(static_cast<uint64_t>(s - kFrame), mono));
        EXPECT_EQ(mono, m - kFrame);
    }
}

}  // namespace

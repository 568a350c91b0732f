// Where a pipeline clock stands against CLOCK_MONOTONIC: exact for the
// system clock on CLOCK_MONOTONIC, and for another clock a reading that an
// interruption of the reading thread does not shift.
#include <gtest/gtest.h>

#include <gst/gst.h>

#include <cstdint>
#include <cstdlib>

#include "common/interrupted_clock.h"
#include "vt_shared/vt_clock_offset.h"

namespace {

class GstEnvironment : public ::testing::Environment {
public:
    void SetUp() override { gst_init(nullptr, nullptr); }
};
const auto* const g_gst = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

constexpr GstClockTimeDiff kOffset = 5 * GST_SECOND + 123456;
constexpr GstClockTime kInterruption = 2 * GST_MSECOND;

GstClock* system_clock(GstClockType type)
{
    auto* clock = GST_CLOCK(g_object_new(GST_TYPE_SYSTEM_CLOCK, "clock-type", type, nullptr));
    return GST_CLOCK(gst_object_ref_sink(clock));
}

TEST(ClockOffset, TheMonotonicSystemClocksOffsetIsItsCalibration)
{
    GstClock* mono = system_clock(GST_CLOCK_TYPE_MONOTONIC);
    GstClock* real = system_clock(GST_CLOCK_TYPE_REALTIME);
    GstClock* other = vttest::make_interrupted_clock(kOffset, 0, 0);
    EXPECT_TRUE(vt_clock_is_monotonic(mono));
    EXPECT_FALSE(vt_clock_is_monotonic(real));
    EXPECT_FALSE(vt_clock_is_monotonic(other));

    // Calibrated at rate 1, the offset is the calibration's, to the
    // nanosecond, and agrees with a reading.
    gst_clock_set_calibration(mono, 1000, 1000 + kOffset, 1, 1);
    std::int64_t exact = 0, read = 0;
    ASSERT_TRUE(vt_exact_clock_offset(mono, exact));
    EXPECT_EQ(exact, kOffset);
    ASSERT_TRUE(vt_read_clock_offset(mono, read));
    EXPECT_LE(std::llabs(read - exact), 20000);
    // Slaved to another rate, only readings follow it.
    gst_clock_set_calibration(mono, 1000, 1000 + kOffset, 1001, 1000);
    EXPECT_FALSE(vt_exact_clock_offset(mono, exact));

    for (GstClock* c : {mono, real, other})
        gst_object_unref(c);
}

TEST(ClockOffset, AnInterruptedReadingIsTakenAgain)
{
    struct reading_case {
        const char* name;
        int interrupted;
        bool close;
        std::int64_t within;  // of the true offset
    };
    // Four tries: three interruptions still leave a close reading; after
    // four, the closest stands, half an interruption off, and says so.
    const reading_case cases[] = {
        {"none", 0, true, 20000},
        {"three", 3, true, 20000},
        {"every try", 100, false, static_cast<std::int64_t>(kInterruption)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The machine may interrupt the last try too: a case is tried again
        // a few times before it is judged.
        std::int64_t offset = 0;
        bool close = !c.close;
        for (int attempt = 0; attempt < 10 && close != c.close; ++attempt) {
            GstClock* clock = vttest::make_interrupted_clock(kOffset, c.interrupted, kInterruption);
            close = vt_read_clock_offset(clock, offset);
            gst_object_unref(clock);
        }
        EXPECT_EQ(close, c.close);
        EXPECT_LE(std::llabs(offset - kOffset), c.within) << offset - kOffset << " ns off";
        if (!c.close) {
            EXPECT_GE(std::llabs(offset - kOffset), static_cast<std::int64_t>(kInterruption / 2) - 20000)
                << "an interrupted reading taken for a close one";
        }
    }
}

}  // namespace

// Where a pipeline clock stands against CLOCK_MONOTONIC: exact for
// GStreamer's own system clock on CLOCK_MONOTONIC, and for any other clock
// (its subclasses, whose time is their own, included) a reading that an
// interruption of the reading thread does not shift; an interrupted reading
// gives way to a closer one, never to none.
#include <gtest/gtest.h>

#include <gst/gst.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/interrupted_clock.h"
#include "common/network_clock.h"
#include "common/years_ahead_clock.h"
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
    GstClock* own = vttest::make_years_ahead_clock();
    EXPECT_TRUE(vt_clock_is_monotonic(mono));
    EXPECT_FALSE(vt_clock_is_monotonic(real));
    EXPECT_FALSE(vt_clock_is_monotonic(other));
    EXPECT_FALSE(vt_clock_is_monotonic(own)) << "a subclass of the system clock taken for CLOCK_MONOTONIC";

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

    for (GstClock* c : {mono, real, other, own})
        gst_object_unref(c);
}

// The offset each kind of clock is followed by: exact for the system clock,
// read for every other, its own time and not its calibration for a
// subclass, and another machine's time through a real network clock.
TEST(ClockOffset, EachKindOfClockIsFollowedByItsOwnTime)
{
    vttest::network_clock net;
    ASSERT_NE(net.clock(), nullptr);
    std::int64_t provider_offset = 0;
    ASSERT_TRUE(net.provider_offset(provider_offset));

    GstClock* mono = system_clock(GST_CLOCK_TYPE_MONOTONIC);
    gst_clock_set_calibration(mono, 1000, 1000 + kOffset, 1, 1);
    GstClock* real = system_clock(GST_CLOCK_TYPE_REALTIME);
    GstClock* own = vttest::make_years_ahead_clock();
    GstClock* other = vttest::make_interrupted_clock(kOffset, 0, 0);
    timespec rt{}, mt{};
    clock_gettime(CLOCK_REALTIME, &rt);
    clock_gettime(CLOCK_MONOTONIC, &mt);
    const std::int64_t real_offset =
        static_cast<std::int64_t>(GST_TIMESPEC_TO_TIME(rt)) - static_cast<std::int64_t>(GST_TIMESPEC_TO_TIME(mt));
    struct clock_case {
        const char* name;
        GstClock* clock;
        std::int64_t offset;
        std::int64_t within;
    };
    // A network clock follows its provider by its own estimate, which moves
    // with its exchanges (by milliseconds on a busy machine): it is judged
    // by what holds whatever that estimate does, its provider's time and
    // not CLOCK_MONOTONIC's (years apart).
    const clock_case cases[] = {
        {"system clock, calibrated", mono, kOffset, 0},
        {"system clock on CLOCK_REALTIME", real, real_offset, 1000000},
        {"system clock subclass with its own time", own, vttest::kYearsAhead, 20000},
        {"another clock", other, kOffset, 20000},
        {"network clock", net.clock(), provider_offset, 50000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vt_clock_offset keeper(8);
        keeper.set_clock(c.clock);
        std::int64_t offset = 0;
        ASSERT_TRUE(keeper.update(offset));
        EXPECT_LE(std::llabs(offset - c.offset), c.within) << offset - c.offset << " ns off";
    }
    for (GstClock* c : {mono, real, own, other})
        gst_object_unref(c);
}

// Which reading stands, reading after reading: a close one; an interrupted
// one only until a closer one comes, but before none. Readings of the test
// clock interrupted by a wait are off by half the wait.
TEST(ClockOffset, AnInterruptedReadingGivesWayToACloserOneNeverToNone)
{
    struct step {
        int interrupted;            // readings of this update interrupted (4: every try)
        GstClockTime interruption;  // each by this long
        std::int64_t off_at_least;  // how far off the offset held then is
        std::int64_t off_at_most;
    };
    struct rule_case {
        const char* name;
        int smoothing;
        std::vector<step> steps;
    };
    constexpr std::int64_t kClose = 20000;
    const rule_case cases[] = {
        // All tries interrupted at the first update: the closest stands
        // (the SDI capture used to keep 0), then a close one replaces it
        // at once, not smoothed from it.
        {"first readings interrupted, smoothed", 8, {{4, 4 * GST_MSECOND, 1500000, 2500000}, {0, 0, 0, kClose}}},
        {"first readings interrupted", 1, {{4, 4 * GST_MSECOND, 1500000, 2500000}, {0, 0, 0, kClose}}},
        // A close one held: an interrupted one does not move it.
        {"close, then interrupted", 1, {{0, 0, 0, kClose}, {4, 4 * GST_MSECOND, 0, kClose}}},
        // A narrower interrupted one replaces a wider one.
        {"wide, then narrower", 1, {{4, 8 * GST_MSECOND, 3500000, 4500000}, {4, 2 * GST_MSECOND, 500000, 1500000}}},
        {"narrow, then wider", 1, {{4, 2 * GST_MSECOND, 500000, 1500000}, {4, 8 * GST_MSECOND, 500000, 1500000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The machine may interrupt a try the case meant to be close: a case
        // is tried again a few times before it is judged.
        std::string failure;
        for (int attempt = 0; attempt < 10; ++attempt) {
            failure.clear();
            GstClock* clock = vttest::make_interrupted_clock(kOffset, 0, 0);
            auto* ic = reinterpret_cast<vttest::InterruptedClock*>(clock);
            vt_clock_offset keeper(c.smoothing);
            keeper.set_clock(clock);
            for (size_t i = 0; i < c.steps.size() && failure.empty(); ++i) {
                const step& s = c.steps[i];
                ic->interruption_ns = s.interruption;
                g_atomic_int_set(&ic->interrupted, s.interrupted);
                std::int64_t offset = 0;
                if (!keeper.update(offset)) {
                    failure = "step " + std::to_string(i) + ": no offset held";
                    break;
                }
                const std::int64_t off = std::llabs(offset - kOffset);
                if (off < s.off_at_least || off > s.off_at_most)
                    failure = "step " + std::to_string(i) + ": " + std::to_string(off) + " ns off, not within [" +
                              std::to_string(s.off_at_least) + ", " + std::to_string(s.off_at_most) + "]";
            }
            gst_object_unref(clock);
            if (failure.empty())
                break;
        }
        EXPECT_TRUE(failure.empty()) << failure;
    }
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

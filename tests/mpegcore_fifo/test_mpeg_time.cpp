// MPEG system time types: conversions to 100 ns units, wrap-aware order and
// difference of PTS and PCR stamps, and the PCR count that keeps rising
// across the 33-bit wrap.
#include <gtest/gtest.h>

#include <cstdint>

#include "mpegcore/fifo/vt_mpeg_time.h"

using namespace mpegcore;

namespace {

constexpr std::uint64_t R = 8589934592ULL;     // PTS range
constexpr std::uint64_t W = 2576980377600ULL;  // PCR range

TEST(MpegTime, ConversionsToAndFromUnits)
{
    EXPECT_EQ(VTPcrStamp(27000000).toUnit(), 10000000);  // 1 s
    EXPECT_EQ(VTPtsStamp(90000).toUnit(), 10000000);
    EXPECT_EQ(VTPtsStamp(1).toUnit(), 111);               // truncated
    EXPECT_EQ(VTPcrStamp(W - 1).toUnit(), 954437176888);  // no overflow at the top of the range
    EXPECT_EQ(VTPtsDuration(-90000).toUnit(), -10000000);
    EXPECT_EQ(VTPcrDuration(-27).toUnit(), -10);

    VTPtsStamp pts;
    pts.setUnit(-10000000);
    EXPECT_EQ(pts.m_pts, 90000u);  // the absolute value
    pts.setUnit(10000000);
    EXPECT_EQ(pts.m_pts, 90000u);
    pts.setUnit(INT64_MIN);  // the most negative value has a magnitude too
    EXPECT_LT(pts.m_pts, R);

    VTPcrStamp pcr;
    pcr.setUnit(-10);
    EXPECT_EQ(pcr.m_pcr, 27u);
    pcr.setUnit(static_cast<std::int64_t>(W) * 10 / 27 + 10);  // past the range: reduced
    EXPECT_LT(pcr.m_pcr, W);

    EXPECT_EQ(VTPtsDuration::fromUnit(10000000).m_duration, 90000);
    EXPECT_EQ(VTPtsDuration::fromUnit(-10000000).m_duration, -90000);  // a negative span stays negative
    EXPECT_EQ(VTPcrDuration::fromUnit(10).m_duration, 27);
    EXPECT_EQ(VTPcrDuration::fromUnit(-10000000).m_duration, -27000000);
}

TEST(MpegTime, StampsAreMaskedIntoTheirRange)
{
    EXPECT_EQ(VTPtsStamp(R + 5).m_pts, 5u);
    EXPECT_EQ(VTPcrStamp(W + 5).m_pcr, 5u);
    // From the PES header fields and from an adaptation field.
    EXPECT_EQ(VTPtsStamp(0x7FFF, 0x7FFF, 7).m_pts, R - 1);
    EXPECT_EQ(VTPtsStamp::make(1, 2, 3), (3ULL << 30) + (2ULL << 15) + 1);
    const VTPcrStamp pcr(0x1FFFFFFFFULL, 299);
    EXPECT_EQ(pcr.m_pcr, W - 1);
    EXPECT_EQ(pcr.base(), 0x1FFFFFFFFULL);
    EXPECT_EQ(pcr.ext(), 299u);
}

struct order_case {
    std::uint64_t a, b;
    bool greater;       // a > b
    std::int64_t diff;  // a - b
};

TEST(MpegTime, PtsOrderAndDifferenceAcrossTheWrap)
{
    const order_case cases[] = {
        {10, R - 2, true, 12},  // 10 is 12 ticks ahead across the wrap
        {R - 2, 10, false, -12},
        {100, 50, true, 50},
        {50, 100, false, -50},
        {7, 7, false, 0},
        {R / 2, 0, false, static_cast<std::int64_t>(R / 2)},  // half the range: neither is greater
        {0, R / 2, false, static_cast<std::int64_t>(R / 2)},
        {R / 2 - 1, 0, true, static_cast<std::int64_t>(R / 2 - 1)},
        {R / 2 + 1, 0, false, -static_cast<std::int64_t>(R / 2 - 1)},
    };
    for (const auto& c : cases) {
        const VTPtsStamp a(c.a), b(c.b);
        SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
        EXPECT_EQ(a > b, c.greater);
        EXPECT_EQ(b < a, c.greater);
        EXPECT_EQ(a >= b, c.greater || c.a == c.b);
        EXPECT_EQ(a <= b, !c.greater && (c.a == c.b || b > a));
        EXPECT_EQ((a - b).m_duration, c.diff);
    }
}

TEST(MpegTime, PcrOrderAndDifferenceAcrossTheWrap)
{
    const order_case cases[] = {
        {300, W - 300, true, 600},
        {W - 300, 300, false, -600},
        {W / 2, 0, false, static_cast<std::int64_t>(W / 2)},
        {0, W / 2, false, static_cast<std::int64_t>(W / 2)},
        {27000000, 0, true, 27000000},
        {5, 5, false, 0},
    };
    for (const auto& c : cases) {
        const VTPcrStamp a(c.a), b(c.b);
        SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
        EXPECT_EQ(a > b, c.greater);
        EXPECT_EQ(b < a, c.greater);
        EXPECT_EQ((a - b).m_duration, c.diff);
    }
}

TEST(MpegTime, StampArithmeticWraps)
{
    EXPECT_EQ((VTPtsStamp(R - 1) + VTPtsDuration(2)).m_pts, 1u);
    EXPECT_EQ((VTPtsStamp(1) - VTPtsDuration(2)).m_pts, R - 1);
    EXPECT_EQ((VTPtsStamp(1) + VTPtsDuration(-2)).m_pts, R - 1);
    VTPtsStamp p(5);
    p += VTPtsDuration(10);
    p -= VTPtsDuration(3);
    EXPECT_EQ(p.m_pts, 12u);

    EXPECT_EQ((VTPcrStamp(W - 1) + VTPcrDuration(2)).m_pcr, 1u);
    EXPECT_EQ((VTPcrStamp(1) - VTPcrDuration(2)).m_pcr, W - 1);
    EXPECT_EQ((VTPcrStamp(1) + VTPcrDuration(-2)).m_pcr, W - 1);
    EXPECT_EQ((VTPcrStamp(0) - VTPcrDuration(INT64_MIN)).m_pcr, (1ULL << 63) % W);

    EXPECT_TRUE(VTPtsDuration(1) < VTPtsDuration(2));
    EXPECT_TRUE(VTPtsDuration(2) >= VTPtsDuration(2));
    EXPECT_TRUE(VTPcrDuration(-1) <= VTPcrDuration(0));
    EXPECT_EQ((VTPcrDuration(5) - VTPcrDuration(7)).m_duration, -2);
}

TEST(MpegTime, ConversionsBetweenTheClocks)
{
    EXPECT_EQ(stamp_pts_to_pcr(VTPtsStamp(90000)).m_pcr, 27000000u);
    EXPECT_EQ(stamp_pts_to_pcr(VTPtsStamp(R - 1)).m_pcr, W - 300);
    EXPECT_EQ(stamp_pcr_to_pts(VTPcrStamp(27000299)).m_pts, 90000u);
    EXPECT_EQ(duration_pts_to_pcr(VTPtsDuration(-3)).m_duration, -900);
    EXPECT_EQ(duration_pcr_to_pts(VTPcrDuration(901)).m_duration, 3);
}

TEST(MpegTime, MonotonicPcrCountsOnAcrossTheWrap)
{
    VTMonotonicPCR m(0);
    m.next_stamp(VTPcrStamp(W - 1000));
    EXPECT_EQ(m.m_pcr, W - 1000);
    EXPECT_EQ(m.toUnit(), 954437176518);
    m.next_stamp(VTPcrStamp(500));
    EXPECT_EQ(m.m_pcr, W + 500);
    EXPECT_EQ(m.toUnit(), 954437177074);
    EXPECT_EQ(m.toStamp().m_pcr, 500u);
    EXPECT_EQ(m.toDuration().m_duration, static_cast<std::int64_t>(W + 500));
    // The same value again stays in the wrap; a higher one too.
    m.next_stamp(VTPcrStamp(500));
    EXPECT_EQ(m.m_pcr, W + 500);
    m.next_stamp(600 / 300, 0);
    EXPECT_EQ(m.m_pcr, W + 600);
    // A small step back is taken as the next wrap: the count jumps ahead by
    // nearly a whole range, which the fifo reports as a large gap.
    m.next_stamp(VTPcrStamp(599));
    EXPECT_EQ(m.m_pcr, 2 * W + 599);
}

TEST(MpegTime, MonotonicPcrNeverFallsOverManyWraps)
{
    // Steps of 40 ms around the first wrap, then steps of a third of the
    // range through several more: the count rises by exactly each step.
    struct run {
        std::uint64_t first, step;
        int count;
    };
    for (const run& r : {run{W - 5 * 1080000, 1080000, 20}, run{W - 17, W / 3 + 7, 12}}) {
        VTMonotonicPCR m(0);
        std::uint64_t pcr = r.first;
        m.next_stamp(VTPcrStamp(pcr));
        for (int i = 1; i < r.count; ++i) {
            const std::uint64_t before = m.m_pcr;
            pcr = (pcr + r.step) % W;
            m.next_stamp(VTPcrStamp(pcr));
            ASSERT_EQ(m.m_pcr - before, r.step) << "step " << i;
            EXPECT_EQ(m.m_pcr % W, pcr);
        }
        EXPECT_GT(m.m_pcr, W);
    }
}

TEST(MpegTime, MonotonicPcrFromAdaptationFieldValues)
{
    // A field's extension above 299 is out of range; the count still takes
    // the value's position in the range and never loses its wraps.
    VTMonotonicPCR m(0x1FFFFFFFFULL, 299);
    EXPECT_EQ(m.m_pcr, W - 1);
    m.next_stamp(0x1FFFFFFFFULL, 511);  // W + 211: position 211 in the next wrap
    EXPECT_EQ(m.m_pcr, W + 211);
    m = VTPcrStamp(42);
    EXPECT_EQ(m.m_pcr, 42u);
    m = 7ULL;
    EXPECT_EQ(m.m_pcr, 7u);
}

}  // namespace

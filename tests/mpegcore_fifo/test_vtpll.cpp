// The software PLL: zero-error steps, a stream running with the device, a
// jump between device and stream time, the integral term against a plain
// list model, and streams whose clock drifts against the device, checked
// against the loop's steady state worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "mpegcore/fifo/VTPLL.h"

namespace {

constexpr std::int64_t kFrame = 400000;  // 40 ms in 100 ns units
constexpr std::int64_t kSys0 = 1234567890123;
constexpr std::int64_t kStream0 = 36000000000;  // one hour

TEST(VTPLL, FirstStepAfterResetHasNoError)
{
    for (auto [a, b] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {0, 0}, {kSys0, kStream0}, {kSys0, -kStream0}, {1, 999999999999999}}) {
        CVTPLL pll;
        pll.ResetPLL(a, b);
        const std::int64_t out = pll.SetTimeToPLL(a, b);
        EXPECT_EQ(pll.GetRegulator(), 0);
        EXPECT_EQ(pll.GetHistorySize(), 1u);
        EXPECT_EQ(pll.GetIntegral(), 0);
        EXPECT_LE(std::llabs(out - b), 1) << a << " " << b;
    }
}

TEST(VTPLL, StreamRunningWithTheDeviceKeepsItsOwnTimes)
{
    CVTPLL pll;
    pll.ResetPLL(kSys0, kStream0);
    for (std::int64_t k = 0; k < 3000; ++k) {
        const std::int64_t out = pll.SetTimeToPLL(kSys0 + k * kFrame, kStream0 + k * kFrame);
        ASSERT_LE(std::llabs(out - (kStream0 + k * kFrame)), 1) << k;
        // Only the rounding of the divisions reaches the regulator.
        ASSERT_LT(std::fabs(static_cast<double>(pll.GetRegulator())), 1e-12) << k;
    }
    EXPECT_EQ(pll.GetHistorySize(), CVTPLL::kHistory);
}

TEST(VTPLL, OffsetAfterResetRaisesTheRegulatorAtTheFilterPace)
{
    for (std::int64_t offset : {std::int64_t(200000), std::int64_t(-400000), std::int64_t(10)}) {
        const long double delta = offset / 1e7L;
        CVTPLL pll;
        pll.ResetPLL(kSys0, kStream0);
        // The first step sees the whole offset through a quiet filter: b1 * e.
        pll.SetTimeToPLL(kSys0 + kFrame + offset, kStream0 + kFrame);
        // (Within what the double division of device times near 1.2e5 s keeps.)
        const double first = CVTPLL::kGain * CButterworth::kB1;
        EXPECT_NEAR(static_cast<double>(pll.GetRegulator()), first * static_cast<double>(delta), first * 1e-10);

        // Rising (towards the offset, monotonically) until the loop's first
        // peak, which lies past 30000 steps for these gains.
        long double prev = pll.GetRegulator();
        for (std::int64_t k = 2; k < 20000; ++k) {
            pll.SetTimeToPLL(kSys0 + k * kFrame + offset, kStream0 + k * kFrame);
            ASSERT_GE(pll.GetRegulator() / delta, prev / delta) << k;
            prev = pll.GetRegulator();
        }
        EXPECT_GT(prev / delta, 0.3L);
        // Settled: R holds the offset and the corrected stream time is the device's.
        std::int64_t out = 0;
        std::int64_t k = 20000;
        for (; k < 400000; ++k)
            out = pll.SetTimeToPLL(kSys0 + k * kFrame + offset, kStream0 + k * kFrame);
        EXPECT_NEAR(static_cast<double>(pll.GetRegulator() / delta), 1.0, 1e-3);
        EXPECT_NEAR(static_cast<double>(out - (kStream0 + (k - 1) * kFrame)), static_cast<double>(offset),
                    std::fabs(offset * 1e-3) + 1);
    }
}

// The regulator's rule written plainly over a list of every value, checked
// against the PLL step by step, past the start of the integral term (501
// values) and past the point where the oldest value starts to leave (1001).
TEST(VTPLL, IntegralTermFollowsAPlainListModel)
{
    CVTPLL pll;
    CButterworth twin(0);
    std::deque<long double> list;
    long double R = 0, I = 0;
    pll.ResetPLL(0, 0);
    const long double S0 = CVTPLL::ToSeconds(0), T0 = CVTPLL::ToSeconds(0);
    for (std::int64_t k = 1; k <= 1300; ++k) {
        // A stream with an offset and some jitter.
        const std::int64_t sys = k * kFrame + 150000;
        const std::int64_t stream = k * kFrame + (k % 7) * 3000;
        const long double ds = CVTPLL::ToSeconds(sys) - S0;
        const long double dt = CVTPLL::ToSeconds(stream) - T0;
        const long double f = twin.DigFil(ds - (R + dt));
        R = R + static_cast<long double>(CVTPLL::kGain) * f;
        list.push_back(R);
        I += R;
        if (list.size() > 1000) {
            I -= list.front();
            list.pop_front();
        }
        if (list.size() > 500) {
            I /= static_cast<long double>(list.size());
            R += static_cast<long double>(0.01) * I;
        }
        pll.SetTimeToPLL(sys, stream);
        ASSERT_EQ(pll.GetRegulator(), R) << "step " << k;
        ASSERT_EQ(pll.GetIntegral(), I) << "step " << k;
        ASSERT_EQ(pll.GetHistorySize(), list.size());
    }
}

TEST(VTPLL, IntegralTermJoinsOnTheFiveHundredAndFirstStep)
{
    // With a constant offset every regulator value is positive, so the term
    // 0.01 * I, once it joins, shows as R moving past the plain filter step.
    CVTPLL pll;
    CButterworth twin(0);
    pll.ResetPLL(0, 0);
    long double R = 0;
    for (std::int64_t k = 1; k <= 501; ++k) {
        const std::int64_t sys = k * kFrame + 100000, stream = k * kFrame;
        const long double ds = CVTPLL::ToSeconds(sys), dt = CVTPLL::ToSeconds(stream);
        const long double plain = R + static_cast<long double>(CVTPLL::kGain) * twin.DigFil(ds - (R + dt));
        pll.SetTimeToPLL(sys, stream);
        if (k <= 500)
            ASSERT_EQ(pll.GetRegulator(), plain) << k;
        else
            EXPECT_GT(pll.GetRegulator(), plain);
        R = pll.GetRegulator();
    }
}

TEST(VTPLL, ClearKeepsTheOrigins)
{
    CVTPLL pll;
    pll.ResetPLL(kSys0, kStream0);
    for (std::int64_t k = 1; k < 700; ++k)
        pll.SetTimeToPLL(kSys0 + k * kFrame + 5000, kStream0 + k * kFrame);
    ASSERT_NE(pll.GetRegulator(), 0);
    ASSERT_NE(pll.GetIntegral(), 0);
    pll.clear();
    EXPECT_EQ(pll.GetRegulator(), 0);
    EXPECT_EQ(pll.GetIntegral(), 0);
    EXPECT_EQ(pll.GetHistorySize(), 0u);
    EXPECT_EQ(pll.GetFilter().delay[0], 0);
    EXPECT_EQ(pll.GetFilter().delay[1], 0);
    EXPECT_EQ(pll.GetSystemTimeStart(), CVTPLL::ToSeconds(kSys0));
    EXPECT_EQ(pll.GetStreamTimeStart(), CVTPLL::ToSeconds(kStream0));
    // The origins still hold: a step in line with them has no error.
    const std::int64_t out = pll.SetTimeToPLL(kSys0 + 10 * kFrame, kStream0 + 10 * kFrame);
    EXPECT_LE(std::llabs(out - (kStream0 + 10 * kFrame)), 1);
    EXPECT_LT(std::fabs(static_cast<double>(pll.GetRegulator())), 1e-15);
}

// A stream clock that runs ppm away from the device's. The loop integrates
// the filtered error with gain K, so against a ramp it settles with R rising
// by the drift v per step and a constant error e. In that state the history
// holds a ramp too, so every step I = (I + 1000 v) / 1000, i.e.
// I = 1000 v / 999, and K e + 0.01 I = v gives
//   e = v (1 - 0.01 * 1000 / 999) / K.
// The corrected stream time then trails the device by e - v.
struct drift_case {
    double ppm;
};

class VTPLLDrift : public ::testing::TestWithParam<drift_case> {};

TEST_P(VTPLLDrift, CorrectedTimesTrackTheDeviceWithTheLoopsSteadyLag)
{
    const double ppm = GetParam().ppm;
    const std::int64_t stream_frame = kFrame - static_cast<std::int64_t>(kFrame * ppm * 1e-6);
    const double v = static_cast<double>(kFrame - stream_frame) / 1e7;  // seconds per step
    const double e = v * (1 - 0.01 * 1000 / 999) / CVTPLL::kGain;
    const double lag_units = (e - v) * 1e7;

    CVTPLL pll;
    pll.ResetPLL(kSys0, kStream0);
    const std::int64_t steps = 400000;
    double lag_min = 1e300, lag_max = -1e300;
    long double r_prev = 0;
    for (std::int64_t k = 0; k < steps; ++k) {
        const std::int64_t sys = kSys0 + k * kFrame;
        const std::int64_t stream = kStream0 + k * stream_frame;
        const std::int64_t out = pll.SetTimeToPLL(sys, stream);
        if (k >= steps - 10000) {
            // Device elapsed time minus corrected stream elapsed time.
            const double lag = static_cast<double>((sys - kSys0) - (out - kStream0));
            lag_min = std::min(lag_min, lag);
            lag_max = std::max(lag_max, lag);
            if (k > steps - 10000) {
                ASSERT_NEAR(static_cast<double>(pll.GetRegulator() - r_prev), v, std::fabs(v) * 1e-3) << k;
            }
        }
        r_prev = pll.GetRegulator();
    }
    // Uncorrected, the stream would by now be this far off the device.
    const double drift_units = static_cast<double>(steps - 1) * (kFrame - stream_frame);
    EXPECT_GT(std::fabs(drift_units), 20 * std::fabs(lag_units));
    EXPECT_NEAR(lag_min, lag_units, std::fabs(lag_units) * 0.01 + 2);
    EXPECT_NEAR(lag_max, lag_units, std::fabs(lag_units) * 0.01 + 2);
}

INSTANTIATE_TEST_SUITE_P(Drifts, VTPLLDrift,
                         ::testing::Values(drift_case{50}, drift_case{-50}, drift_case{5}, drift_case{-200}),
                         [](const ::testing::TestParamInfo<drift_case>& info) {
                             const double ppm = info.param.ppm;
                             return std::string(ppm < 0 ? "Minus" : "Plus") +
                                    std::to_string(static_cast<int>(ppm < 0 ? -ppm : ppm)) + "ppm";
                         });

TEST(VTPLL, UnitsConversionTruncatesAndHoldsTheRange)
{
    EXPECT_EQ(CVTPLL::ToUnits(1.23456789L), 12345678);
    EXPECT_EQ(CVTPLL::ToUnits(-1.23456789L), -12345678);
    EXPECT_EQ(CVTPLL::ToUnits(1e300L), INT64_MAX);
    EXPECT_EQ(CVTPLL::ToUnits(-1e300L), INT64_MIN);
    EXPECT_EQ(CVTPLL::ToSeconds(12345678), static_cast<long double>(12345678 / 1e7));
}

}  // namespace

// The PLL's low-pass filter against its own defining properties: the first
// output of a quiet filter, a primed filter's steady state, unit gain at DC
// and the impulse response of a one-pole, one-zero section.
#include <gtest/gtest.h>

#include <cmath>

#include "mpegcore/fifo/Butterworth.h"

namespace {

// tan(pi * 2e-5) from scratch, to check the stored coefficients.
long double design_k()
{
    return std::tan(3.14159265358979323846264338327950288L * 2e-5L);
}

TEST(Butterworth, CoefficientsAreTheLowPassDesign)
{
    const long double k = design_k();
    const CButterworth f;
    EXPECT_NEAR(static_cast<double>(f.znum[0]), static_cast<double>(k / (1 + k)), 1e-17);
    EXPECT_NEAR(static_cast<double>(f.znum[1]), static_cast<double>(k / (1 + k)), 1e-17);
    EXPECT_NEAR(static_cast<double>(f.zden), static_cast<double>((k - 1) / (k + 1)), 1e-15);
    // Unit gain at DC: (b0 + b1) / (1 + a1).
    EXPECT_NEAR(static_cast<double>((f.znum[0] + f.znum[1]) / (1 + f.zden)), 1.0, 1e-10);
}

TEST(Butterworth, QuietFilterAnswersItsFirstInputWithB1Times)
{
    for (long double x : {1.0L, -0.25L, 1234.5L, 1e-9L}) {
        CButterworth f(0);
        EXPECT_EQ(f.DigFil(x), f.znum[1] * x) << static_cast<double>(x);
    }
}

TEST(Butterworth, PrimedFilterHoldsAConstantInput)
{
    for (long double c : {1.0L, -3.0L, 0.04L, 86400.0L}) {
        CButterworth f(c);
        for (int i = 0; i < 1000; ++i) {
            const long double y = f.DigFil(c);
            ASSERT_NEAR(static_cast<double>(y / c), 1.0, 1e-11) << "step " << i << " c=" << static_cast<double>(c);
        }
    }
}

TEST(Butterworth, ResetReprimesAndKeepsTheCoefficients)
{
    CButterworth f(0);
    for (int i = 0; i < 50; ++i)
        f.DigFil(7);
    f.Reset(2);
    EXPECT_EQ(f.delay[0], f.delay[1]);
    EXPECT_NEAR(static_cast<double>(f.DigFil(2)), 2.0, 1e-11);
    f.Reset(0);
    EXPECT_EQ(f.delay[0], 0);
    EXPECT_EQ(f.delay[1], 0);
}

TEST(Butterworth, ImpulseResponseIsOnePoleOneZero)
{
    // H(z) = b (1 + z^-1) / (1 + a1 z^-1): h0 = b, then h_n = b (1 - a1) (-a1)^(n-1).
    CButterworth f(0);
    const long double b = f.znum[0];
    const long double a1 = f.zden;
    EXPECT_EQ(f.DigFil(1), b);
    long double pole = 1;
    for (int n = 1; n < 200; ++n) {
        const long double expected = b * (1 - a1) * pole;
        ASSERT_NEAR(static_cast<double>(f.DigFil(0) / expected), 1.0, 1e-12) << n;
        pole *= -a1;
    }
}

TEST(Butterworth, StepResponseRisesTowardsTheInputAtTheCutOffPace)
{
    // A quiet filter fed 1: after one time constant 1 / (2 pi fc), fc = 2e-5
    // of the step rate, the output has covered 1 - 1/e of the way.
    CButterworth f(0);
    const int tau = static_cast<int>(std::lround(1 / (2 * 3.14159265358979 * 2e-5)));
    long double y = 0, prev = 0;
    for (int i = 0; i < tau; ++i) {
        y = f.DigFil(1);
        ASSERT_GE(y, prev);
        prev = y;
    }
    EXPECT_NEAR(static_cast<double>(y), 1 - std::exp(-1.0), 2e-3);
}

}  // namespace

#pragma once
// First-order Butterworth low-pass filter (direct form II) that smooths the
// software PLL's phase error. Its cut-off is 2e-5 of the step rate, so the
// PLL follows a drifting stream clock without passing on frame jitter.
//
// All arithmetic is in x87 extended precision: the state integrates tiny
// errors over hours of steps.

class CButterworth {
public:
    // Bilinear-transform coefficients for K = tan(pi * 2e-5):
    // b = K / (1 + K), a1 = (K - 1) / (K + 1); kept as the nearest doubles.
    static constexpr double kB0 = 6.282790556074308e-05;
    static constexpr double kB1 = 6.282790556074308e-05;
    static constexpr double kA1 = -0.9998743441888785;
    // 1 / (1 + a1): the state that a constant input settles to, per unit.
    static constexpr double kSteadyState = 7958.247144122791;

    explicit CButterworth(long double initval = 0);

    // Coefficients set and the state primed so that a constant input equal
    // to initval comes out unchanged from the first step on.
    void Reset(long double initval);
    // One filter step.
    long double DigFil(long double invar);

    // delay[1] is the state the step works on; delay[0] keeps the previous.
    long double delay[2];
    long double znum[2];  // b0, b1
    long double zden;     // a1
};

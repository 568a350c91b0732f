#pragma once
// Software phase-locked loop: compares how much time has passed on the
// output device with how much has passed in the stream and builds a
// regulator R (seconds) that is added to the stream's stamps, so that a
// stream whose clock drifts against the board still lands on the right
// output slots.
//
// Inputs and result are signed counts of 100 ns; inside, seconds in x87
// extended precision. A step costs one filter step and a few additions: the
// history of the last regulator values is a fixed ring, nothing is
// allocated per step.
#include <array>
#include <cstddef>
#include <cstdint>

#include "mpegcore/fifo/Butterworth.h"

class CVTPLL {
public:
    // Regulator values kept for the integral term, and how many must be
    // kept before the term takes part.
    static constexpr std::size_t kHistory = 1000;
    static constexpr std::size_t kIntegralFrom = 500;
    static constexpr double kGain = 1e-4;          // K
    static constexpr double kIntegralGain = 0.01;  // weight of I in R

    CVTPLL();

    // Back to zero regulation; the time origins stay.
    void clear();
    // New time origins (device and stream time, 100 ns units), then clear.
    void ResetPLL(std::int64_t llSystemTime, std::int64_t llStreamTime);
    // One PLL step; returns the stream time corrected by the new regulator.
    std::int64_t SetTimeToPLL(std::int64_t llSystemTime, std::int64_t llStreamTime);

    // The regulator step alone, on the elapsed device time ds and elapsed
    // stream time dt (seconds since the origins); returns the new R. The
    // stream-time PLL of the ASI playout runs this same step.
    long double Regulate(long double ds, long double dt);

    long double GetRegulator() const { return m_dRegulator; }
    // The last step's error: device time run ahead of the corrected stream.
    long double GetError() const { return m_dError; }
    long double GetIntegral() const { return m_dIRegulator; }
    long double GetSystemTimeStart() const { return m_dSystemTimeStart; }
    long double GetStreamTimeStart() const { return m_dStreamTimeStart; }
    std::size_t GetHistorySize() const { return m_nIRegulator; }
    const CButterworth& GetFilter() const { return m_Filter; }

    // 100 ns units to seconds: divided as doubles, then widened.
    static long double ToSeconds(std::int64_t units);
    // Seconds to 100 ns units, truncated toward zero; a value beyond the
    // 64-bit range is held at its end rather than overflowing.
    static std::int64_t ToUnits(long double seconds);

private:
    long double m_dRegulator = 0;        // R
    long double m_dError = 0;            // e of the last step
    long double m_dSystemTimeStart = 0;  // S0
    long double m_dStreamTimeStart = 0;  // T0
    CButterworth m_Filter;
    long double m_dK = kGain;
    // Ring of the last regulator values, oldest at m_nIRegulatorHead when full.
    std::array<long double, kHistory> m_aIRegulator{};
    std::size_t m_nIRegulatorHead = 0;
    std::size_t m_nIRegulator = 0;
    long double m_dIRegulator = 0;  // I
};

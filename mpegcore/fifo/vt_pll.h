#pragma once
// The stream-time PLL of the ASI playout fifo: maps the times the fifo takes
// in (PCRs or buffer stamps) onto the board's clock, so that a stream whose
// clock drifts against the board is still paced by the board. The regulator
// and its low-pass filter are the SDI playout's, step for step; this loop
// takes its origins from its first stamp, steps at most once per 20 ms of
// board clock, and maps the stamps between steps with the current regulator.
#include <cstdint>

#include "mpegcore/fifo/Butterworth.h"
#include "mpegcore/fifo/VTPLL.h"

namespace mpegcore {

// The same filter steps, constants and precision as the SDI playout's.
using vt_butterworth = ::CButterworth;

class vt_pll {
public:
    // Board clock between two regulator steps, at least (100 ns units).
    static constexpr std::int64_t kStepInterval = 200000;

    vt_pll() = default;

    // One stamp: board clock and stream time now (100 ns units); returns the
    // stream time mapped onto the board clock. The first stamp after
    // construction or reset() becomes the origin and is returned unchanged.
    std::int64_t set_stamp(std::int64_t system_time, std::int64_t stream_time);
    // The next stamp starts a new run.
    void reset() { m_bFirstStamp = true; }

    // New origins and zero regulation; the next stamp steps.
    void ResetPLL(std::int64_t system_time, std::int64_t stream_time);
    // A regulator step when the board clock has moved on by more than 20 ms
    // since the last one; the stream time shifted by the regulator.
    std::int64_t SetTimeToPLL(std::int64_t system_time, std::int64_t stream_time);

    long double regulator() const { return m_regulator.GetRegulator(); }
    std::size_t history() const { return m_regulator.GetHistorySize(); }

private:
    std::int64_t map(long double dt) const;

    // Origins, filter, regulator, history and integral term.
    CVTPLL m_regulator;
    std::int64_t m_nSystemTimeLast = -(kStepInterval + 1);
    bool m_bFirstStamp = true;
};

}  // namespace mpegcore

#pragma once
// The time source of the alarm kinds. Alarms take the elapsed time from a
// steady clock and stamp their activation with wall-clock time; tests hand in
// their own clock so that the one-second boundaries are hit exactly.
#include <chrono>
#include <ctime>
#include <memory>

class vt_alarm_clock {
public:
    virtual ~vt_alarm_clock() = default;
    // Monotonic time: what the alarm durations are measured in.
    virtual std::chrono::steady_clock::time_point steady_now() const = 0;
    // Calendar time in seconds since the epoch: the activation stamp.
    virtual std::time_t wall_now() const = 0;

    // The process's real clocks, shared by every alarm made without a clock.
    static const std::shared_ptr<const vt_alarm_clock>& system();
};

#pragma once
// A clock the playout fifo maps stream times onto: the board's free-running
// hardware counter, in 100 ns units.
#include <cstdint>

namespace mpegcore {

class vt_clock {
public:
    virtual ~vt_clock() = default;
    // The current clock in 100 ns units; rises monotonically.
    virtual std::int64_t get_clock_time() = 0;
};

}  // namespace mpegcore

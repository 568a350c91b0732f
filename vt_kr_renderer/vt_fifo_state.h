#pragma once
// What the playout fifos report to the playout thread.
#include <chrono>
#include <cstdint>

// The fifo engine's state: anything but fifo_ok makes the playout thread
// restart its output. fifo_flushed is no fault: the inputs were flushed, the
// fifos hold only what came after, and the output starts again from it.
enum vt_fifo_state : std::int32_t {
    fifo_ok = 0,
    fifo_underflow = 1,
    fifo_overflow = 2,
    fifo_flushed = 3,
};

// One queued video frame that came with an input hardware time.
struct vt_fifo_item_stat {
    std::int64_t index = 0;                      // output frame number
    std::uint32_t hw_time = 0;                   // 148.5 MHz board ticks
    std::chrono::steady_clock::time_point tp{};  // when it was queued
};

#pragma once
// Where the board's stream falls on the computer's clock. The devices time
// frames and samples by their count on the board's clock, which runs a
// little fast or slow against CLOCK_MONOTONIC; the capture times the driver
// gives (the multi-planar record, the V4L2 buffer's time stamp) show how.
// A straight line through the latest of them maps any stream time onto
// CLOCK_MONOTONIC: it follows the board as it drifts, and it steps evenly
// from frame to frame, without the jitter of a single reading.
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

class vt_capture_time_line {
public:
    // Forgets what it saw: a new run's stream starts again.
    void reset();
    // What was captured up to stream time `stream_ns` was complete at
    // CLOCK_MONOTONIC `mono_ns`. A reading far off the line (once two tell
    // its pace), or one not ahead of the last in the stream (a stream that
    // jumped or started again), starts the line anew from it.
    void observe(uint64_t stream_ns, int64_t mono_ns);
    // The CLOCK_MONOTONIC time of a stream time; false before any reading.
    bool to_monotonic(uint64_t stream_ns, int64_t& mono_ns) const;
    // CLOCK_MONOTONIC nanoseconds per nanosecond of stream (1 before two
    // readings).
    double rate() const;
    size_t readings() const;

    // Readings the line is drawn through: about two seconds of frames.
    static constexpr size_t kWindow = 64;
    // A reading further than this from the line is a jump of the stream.
    static constexpr int64_t kJumpNs = 250000000;

private:
    void refit();

    mutable std::mutex m_cs;
    struct reading {
        int64_t stream;
        int64_t mono;
    };
    std::array<reading, kWindow> m_readings{};
    size_t m_nNext = 0;
    size_t m_nCount = 0;
    // The line: through (m_nStream0, m_nMono0) at m_fRate.
    int64_t m_nStream0 = 0;
    int64_t m_nMono0 = 0;
    double m_fRate = 1.0;
};

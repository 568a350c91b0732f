#pragma once
// The ASI playout element's statistics: written by the engine's worker,
// read by the host through the statistics interface at any time. The numbers
// have one writer each and are read without a lock; only the last-error text
// is guarded.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "vt_common/vt_base_statistics.h"

class vt_asi_renderer_statistics : public vt_base_statistics {
public:
    vt_asi_renderer_statistics() = default;

    // End of the last device buffer's span, device time (100 ns units).
    std::atomic<std::uint64_t> nDeviceTime{1000000};
    // The fifo's back time: stream time of the newest ready packet.
    std::atomic<std::uint64_t> nStreamTime{1000000};
    // The fifo's fullness (back time - front time).
    std::atomic<std::uint64_t> nFullnessFifo{1000000};
    // Engine resets since start.
    std::atomic<std::uint64_t> nReset{0};
    // Frames the device played without a fresh buffer.
    std::atomic<std::uint64_t> nSkipHWFrames{0};
    // Packets dropped: not fitting the buffer they were due in, or without
    // any time to place them by.
    std::atomic<std::uint64_t> nSkipTSPackets{0};

    void set_last_error(const std::string& text);
    std::string get_last_error() const;
    // Every number to zero and the last error emptied; at every start.
    void reset();

    items get_items() const override;

private:
    mutable std::mutex m_cs;
    std::string m_strLastError;
};

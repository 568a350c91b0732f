#pragma once
// The statistics object of the ASI capture element, handed to the host
// through the "statistics" property and read as name and text pairs.
#include <atomic>
#include <cstdint>

#include "vt_asi_capture/vt_video_statistics.h"
#include "vt_common/vt_base_statistics.h"

class vt_asi_statistics : public vt_base_statistics {
public:
    vt_asi_statistics() = default;
    ~vt_asi_statistics() override = default;
    vt_asi_statistics(const vt_asi_statistics&) = delete;
    vt_asi_statistics& operator=(const vt_asi_statistics&) = delete;

    // A new run; the system time and the last error stay.
    void reset() { m_asi.reset(); }
    vt_video_statistics& asi() { return m_asi; }
    const vt_video_statistics& asi() const { return m_asi; }
    void set_system_time(std::uint64_t ns) { m_nSystemTime.store(ns, std::memory_order_relaxed); }
    std::uint64_t get_system_time() const { return m_nSystemTime.load(std::memory_order_relaxed); }

    items get_items() const override;

private:
    std::atomic<std::uint64_t> m_nSystemTime{0};
    vt_video_statistics m_asi;
};

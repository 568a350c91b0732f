/*
 * Hands out buffers through map and unmap and drops what is written to them, keeping only counts
 * and times. The caller opens the device, maps a buffer, fills it and unmaps it; unmap advances
 * the frame and queue counters, and the next map derives from them the buffer, its time span and
 * the wait. A restart empties the queue but lets frame times run on, while reopening also sets
 * them and the clock back to zero.
 */
#pragma once
// An ASI output paced by the steady clock, without the board emulator (which
// cannot run under ThreadSanitizer): six buffers pre-fill the queue, then one
// is freed every 20 ms. Its clock, read by the streaming thread for the PLL,
// counts from the last opening.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "mpegcore/fifo/vt_clock.h"
#include "vt_asi_renderer/vt_data_provider.h"

namespace asitest {

class paced_device : public vt_data_provider, public mpegcore::vt_clock {
public:
    // One buffer holds the 540000 ten-bit symbols of a frame: 540000 * 10 / 8 = 675000 bytes.
    paced_device() : m_buffers(6, std::vector<std::uint8_t>(675000)) {}

    bool start() override { return true; }
    void stop() override {}
    vt_map_result map(std::int64_t& t0, std::int64_t& t1, std::uint8_t*& data, std::size_t& size,
                      int timeout_ms) override
    {
        if (!m_open)
            return vt_map_result::error;
        // With 6 queued the wait ends 20 ms after the stream start, with 7 at 40 ms. Counting from
        // one fixed start keeps late wakeups from adding up.
        if (m_queued >= 6) {
            // The buffer comes back once the one queued six before it played.
            const auto due = m_stream_start + std::chrono::milliseconds(20 * (m_queued - 5));
            const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
            // A timeout changes no counter, so the caller can simply map again.
            if (due > limit) {
                std::this_thread::sleep_until(limit);
                return vt_map_result::timeout;
            }
            std::this_thread::sleep_until(due);
        }
        t0 = static_cast<std::int64_t>(m_frame) * 200000;
        t1 = t0 + 200000;
        data = m_buffers[m_frame % 6].data();
        size = m_buffers[m_frame % 6].size();
        m_mapped = true;
        return vt_map_result::ok;
    }
    bool unmap() override
    {
        if (!m_mapped)
            return false;
        m_mapped = false;
        ++m_frame;
        ++m_played;
        // Equality matters here: only the sixth buffer since an opening or restart sets the start,
        // and later ones must not move it.
        if (++m_queued == 6)
            m_stream_start = std::chrono::steady_clock::now();
        return true;
    }
    std::uint64_t get_samples_per_frame() const override { return 540000; }
    bool open_device(const std::string&) override
    {
        m_open = true;
        m_frame = 0;
        m_queued = 0;
        m_opens.fetch_add(1);
        m_clock_origin.store(now_units());
        return true;
    }
    void close_device() override { m_open = false; }
    bool is_open() const override { return m_open; }
    void set_data_size(std::size_t) override {}
    std::uint64_t get_skip_frames() const override { return 0; }
    bool is_streaming() const override { return m_open && m_queued >= 6; }
    void restart_streaming() override { m_queued = 0; }
    std::int64_t get_clock_time() override { return now_units() - m_clock_origin.load(); }

    int opens() const { return m_opens.load(); }
    std::uint64_t played() const { return m_played.load(); }

private:
    static std::int64_t now_units()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                   .count() /
               100;
    }

    std::vector<std::vector<std::uint8_t>> m_buffers;
    bool m_open = false;
    bool m_mapped = false;
    std::uint64_t m_frame = 0;
    std::uint64_t m_queued = 0;
    std::chrono::steady_clock::time_point m_stream_start;
    // Atomic because threads other than the one mapping buffers read these three.
    std::atomic<int> m_opens{0};
    std::atomic<std::uint64_t> m_played{0};
    std::atomic<std::int64_t> m_clock_origin{0};
};

}  // namespace asitest

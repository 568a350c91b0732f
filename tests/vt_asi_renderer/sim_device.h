#pragma once
// A simulated ASI output for driving the engine without a thread and without
// real time: the test moves the board's time; the device plays one buffer per
// 20 ms of it and lets the engine run at most six buffers ahead, as the
// board's queue does. Its clock is the board time in 100 ns units, optionally
// read through an offset, and it keeps every buffer the engine wrote. It can
// refuse to be opened, as a node that no longer takes its format does.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mpegcore/fifo/vt_clock.h"
#include "vt_asi_renderer/vt_data_provider.h"

namespace asitest {

class sim_device : public vt_data_provider, public mpegcore::vt_clock {
public:
    // `symbols` per 20 ms buffer (a multiple of 4).
    explicit sim_device(std::uint64_t symbols = 540000, bool keep = true)
        : m_symbols(symbols), m_keep(keep), m_buffer(symbols / 4 * 5)
    {
    }

    // Board time in 100 ns units.
    void set_time(std::int64_t t) { m_time = t; }
    std::int64_t time() const { return m_time; }
    // Frames the hardware has started playing by now.
    std::uint64_t played() const { return static_cast<std::uint64_t>(m_time / 200000); }

    bool start() override { return true; }
    void stop() override {}
    vt_map_result map(std::int64_t& t0, std::int64_t& t1, std::uint8_t*& data, std::size_t& size, int) override
    {
        if (!m_open)
            return vt_map_result::error;
        // Six buffers are queued before streaming starts; then the hardware
        // frees one buffer per 20 ms.
        if (m_queued >= 6 && m_queued >= played() - m_played_base + 6)
            return vt_map_result::timeout;
        t0 = static_cast<std::int64_t>(m_frame) * 200000;
        t1 = t0 + 200000;
        data = m_buffer.data();
        size = m_buffer.size();
        m_written = 0;
        m_mapped = true;
        return vt_map_result::ok;
    }
    bool unmap() override
    {
        if (!m_mapped)
            return false;
        m_mapped = false;
        if (m_written < m_buffer.size())
            std::memset(m_buffer.data() + m_written, 0, m_buffer.size() - m_written);
        if (on_buffer)
            on_buffer(m_frame, m_buffer);
        if (m_keep)
            m_frames.push_back(m_buffer);
        ++m_frame;
        ++m_total;
        if (++m_queued == 6) {
            m_played_base = played();
            m_streaming = true;
        }
        return true;
    }
    std::uint64_t get_samples_per_frame() const override { return m_symbols; }
    bool open_device(const std::string& path) override
    {
        ++m_opens;
        m_frame = 0;
        m_queued = 0;
        m_streaming = false;
        m_failure.clear();
        if (refuse_opens != 0) {
            if (refuse_opens > 0)
                --refuse_opens;
            m_open = false;
            m_failure.keep(vt_device_way::output, path, "refuses the ASI symbol format (VIDIOC_S_FMT: test)");
            m_failure.detail = "sim: refused";
            return false;
        }
        m_open = true;
        return true;
    }
    void close_device() override
    {
        m_open = false;
        m_streaming = false;
    }
    bool is_open() const override { return m_open; }
    void set_data_size(std::size_t n) override { m_written = n; }
    std::uint64_t get_skip_frames() const override { return 0; }
    bool is_streaming() const override { return m_streaming; }
    void restart_streaming() override
    {
        m_streaming = false;
        m_queued = 0;
        ++m_restarts;
    }
    int restarts() const { return m_restarts; }
    std::int64_t get_clock_time() override { return m_time; }
    const vt_device_failure& failure() const override { return m_failure; }

    // Every buffer written so far, in frame order (when kept).
    const std::vector<std::vector<std::uint8_t>>& frames() const { return m_frames; }
    // Buffers queued since the device was made (across reopenings).
    std::uint64_t frames_written() const { return m_total; }
    // Opening attempts, refused ones too.
    int opens() const { return m_opens; }
    // Openings still to refuse; -1: every one.
    int refuse_opens = 0;
    // Called with each buffer as it is queued, with its device frame.
    std::function<void(std::uint64_t frame, const std::vector<std::uint8_t>& bytes)> on_buffer;

private:
    std::uint64_t m_symbols;
    bool m_keep;
    std::vector<std::uint8_t> m_buffer;
    std::vector<std::vector<std::uint8_t>> m_frames;
    std::int64_t m_time = 0;
    std::uint64_t m_frame = 0;  // device frame, from 0 at each opening
    std::uint64_t m_total = 0;
    std::uint64_t m_queued = 0;  // since streaming (re)started
    bool m_streaming = false;
    int m_restarts = 0;
    std::uint64_t m_played_base = 0;
    std::size_t m_written = 0;
    bool m_mapped = false;
    bool m_open = false;
    int m_opens = 0;
    vt_device_failure m_failure;
};

}  // namespace asitest

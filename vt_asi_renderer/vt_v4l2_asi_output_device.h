#pragma once
// One DVB-ASI output node of the board in memory-mapped streaming mode: hands
// out one 20 ms buffer of 540000 10-bit symbols after the other with its span
// in device time, queues it back, turns streaming on once the first buffers
// are queued, counts the frames the hardware played without a fresh buffer,
// and reads the board's free-running counter as the clock of the fifo's PLL.
#include <linux/videodev2.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "mpegcore/fifo/vt_clock.h"
#include "vt_asi_renderer/vt_data_provider.h"
#include "vt_shared/vt_console_limit.h"
#include "vt_shared/vt_v4l2_buffers.h"

class vt_v4l2_asi_output_device : public vt_data_provider, public mpegcore::vt_clock {
public:
    // One mapped buffer.
    struct vt_v4l2_buffers {
        std::uint8_t* pData = nullptr;
        std::size_t nSize = 0;
        v4l2_buffer buf{};
        v4l2_plane planes[1]{};
    };

    static constexpr std::uint32_t kBuffers = 6;
    static constexpr std::uint64_t kSamplesPerFrame = 540000;
    // Four symbols in five bytes.
    static constexpr std::size_t kBytesPerFrame = kSamplesPerFrame / 4 * 5;

    vt_v4l2_asi_output_device() = default;
    ~vt_v4l2_asi_output_device() override;
    vt_v4l2_asi_output_device(const vt_v4l2_asi_output_device&) = delete;
    vt_v4l2_asi_output_device& operator=(const vt_v4l2_asi_output_device&) = delete;

    bool open_device(const std::string& path) override;
    void close_device() override;
    bool reopen(const std::string& path) override;
    bool is_open() const override { return m_hASI.load() >= 0; }

    bool start() override;
    void stop() override;
    vt_map_result map(std::int64_t& t0, std::int64_t& t1, std::uint8_t*& data, std::size_t& size,
                      int timeout_ms) override;
    bool unmap() override;
    void set_data_size(std::size_t n) override { m_cur_data_size = n; }
    std::uint64_t get_samples_per_frame() const override { return kSamplesPerFrame; }
    std::uint64_t get_skip_frames() const override { return m_nSkipFrame.load(); }
    bool is_streaming() const override { return m_bStarted; }
    std::uint64_t frames_in_flight() const override { return m_vASIBuf.empty() ? kBuffers : m_vASIBuf.size(); }
    void restart_streaming() override;
    const vt_device_failure& failure() const override { return m_failure; }

    // The board clock in 100 ns units since the node was opened.
    std::int64_t get_clock_time() override;

    // Device time of a frame: 20 ms per frame.
    static std::int64_t frame_to_unit(std::uint64_t frame);

    // Inspection.
    v4l2_buf_type device_type() const { return m_eDeviceType; }
    std::size_t buffer_count() const { return m_vASIBuf.size(); }
    std::uint32_t frame_counter() const { return m_seq_frame.load(); }

private:
    // Keeps the first failure since the node was opened or its streaming
    // restarted: "Output device <path> <words>", with the console line just
    // printed about it. Called only when something failed.
    void note_fault(const std::string& words, bool streaming = false);
    // The same for a step of requesting and mapping the buffers.
    void note_mapping_fault(vt_mmap_failure::step step, std::uint32_t index, int err);

    // Opens the node, sets its format and maps its buffers; counters and
    // clock are left as they are. Closed again on a failure.
    bool open_node(const std::string& path);
    // Unmaps and closes the node, without a stream-off.
    void release_node();
    // The next buffers pre-fill the queue, numbered on from the last one.
    void queue_anew();
    // False when the node refused it.
    bool stream_off();
    bool set_video_format(int fd);
    bool mmap_buffers(int fd);
    void unmmap_buffers();
    void prepare_planes(v4l2_buffer& buf, v4l2_plane* planes);

    // Descriptor; -1 when closed. Opening and closing take m_csHandle, so a
    // clock read from another thread never meets a descriptor being replaced.
    std::atomic<int> m_hASI{-1};
    mutable std::mutex m_csHandle;
    v4l2_buf_type m_eDeviceType = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    v4l2_pix_format m_fmtASI{};
    std::vector<vt_v4l2_buffers> m_vASIBuf;
    std::string m_strASIName;
    std::atomic<std::uint64_t> m_nSkipFrame{0};
    v4l2_buffer m_cur_buffer{};
    v4l2_plane m_cur_planes[1]{};
    std::size_t m_cur_index = 0;
    std::size_t m_cur_data_size = 0;
    bool m_bHandedOut = false;
    // Buffers queued since the node was opened or streaming restarted.
    std::uint64_t m_curr_buff_index = 0;
    // Frame number of the first pre-filled buffer.
    std::uint32_t m_nFrameBase = 0;
    // The next dequeued buffer takes the frame after the pre-filled ones,
    // whatever the driver's sequence says.
    bool m_bResync = true;
    // Frame number of the buffer handed out last.
    std::atomic<std::uint32_t> m_seq_frame{0};
    // Added to the frame number the driver's sequence gives, when the driver
    // numbers its frames lower than expected.
    std::uint32_t m_nSeqOffset = 0;
    bool m_bStarted = false;
    std::atomic<std::uint64_t> m_nTimeStamp{0};
    std::atomic<std::uint32_t> m_nLastTimeStamp{0};
    vt_device_failure m_failure;
    vt_console_limit m_logSkip;
    vt_console_limit m_logDequeue;
    vt_console_limit m_logClock;
};

#pragma once
// The board's DVB-ASI input node: the driver fills one memory-mapped buffer
// with the received transport stream bytes every 20 ms. Opened non-blocking,
// so taking a block never waits.
#include <linux/videodev2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vt_shared/vt_console_limit.h"
#include "vt_shared/vt_device_failure.h"

// Input signal state, from the DV-timings query.
enum vt_signal_state : std::uint32_t {
    vt_ok = 0,
    vt_no_data = 1,
    vt_no_link = 2,
    vt_no_lock = 3,
    vt_range = 4,
    vt_unknown = 5,
};

class vt_v4l2_asi_input_device {
public:
    struct vt_v4l2_buffers {
        std::uint8_t* pData = nullptr;  // null when the mapping failed
        std::size_t nSize = 0;
        v4l2_buffer buf{};
        v4l2_plane planes[1]{};
    };

    vt_v4l2_asi_input_device() = default;
    ~vt_v4l2_asi_input_device();
    vt_v4l2_asi_input_device(const vt_v4l2_asi_input_device&) = delete;
    vt_v4l2_asi_input_device& operator=(const vt_v4l2_asi_input_device&) = delete;

    bool open_device(const std::string& path);
    bool init_device();
    bool set_video_format();
    bool mmap_buffers();
    void unmmap_buffers();
    bool add_buffers_to_queue();
    bool start_capture();
    void stop_capture();
    // Streams off and on again with every buffer queued anew: the element's
    // own recovery of a node that delivers nothing. False, with the failure
    // kept, when the queueing or the stream-on is refused.
    bool restart_capture();
    void deinit_device();
    void close_device();

    // One filled block: its time span from the driver's sequence number and
    // its bytes, valid until the next call. False when no block is ready
    // (the node does not stream, or refused the dequeue: then failure()
    // says so). A buffer the driver refuses to take back is offered again
    // at every call until it takes it.
    bool map_data(std::uint64_t& tStart, std::uint64_t& tStop, std::uint64_t& seq, std::uint8_t** data,
                  std::size_t& size);
    // The block handed out is given back by the next map_data.
    void unmap_data() {}
    // CLOCK_MONOTONIC time (ns) at which the driver says the block handed
    // out last ended (its time stamp; taken as the end unless the driver
    // marks it as the start), or -1 when the driver gave none.
    std::int64_t block_end_ns() const { return m_nBlockEndNs; }

    vt_signal_state get_signal_state() const;
    std::size_t get_buffer_size() const { return m_buffer_size; }
    bool is_open() const { return m_hVideo != -1; }
    v4l2_buf_type device_type() const { return m_eDeviceType; }
    std::size_t buffer_count() const { return m_vVideoBuf.size(); }
    int handle() const { return m_hVideo; }

    // Why the last open_device or start_capture failed, or what the node
    // refuses while it streams (giving a buffer back, a dequeue other than
    // "none ready"): the node and what failed, in words ("Input device
    // /dev/video0 cannot ..."), and the console line that reported it (""
    // where the step prints none). Empty after a step that succeeded, and
    // again once the node takes every buffer back and hands out a block.
    const vt_device_failure& failure() const { return m_failure; }

    // One buffer is held by the application until the next block is taken;
    // the driver needs another to fill meanwhile.
    static constexpr std::uint32_t kMinBuffers = 2;

    // Block n spans [n x 20 ms, (n + 1) x 20 ms) in nanoseconds.
    static std::uint64_t frame_num_to_time(std::uint64_t n);

private:
    bool is_mplane() const { return m_eDeviceType == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE; }
    // The stored record, its plane pointer aimed at the entry's own plane.
    v4l2_buffer& record(vt_v4l2_buffers& entry);
    // Keeps what failed, with this thread's last console line as its
    // detail; always false.
    bool fail(const std::string& what, bool streaming = false);
    // Gives the refused buffers back to the driver, in the order it handed
    // them out, up to the first it refuses again; false then (printed within
    // the console limit, and kept as the failure).
    bool requeue_refused();
    // A refusal while streaming, as fail() keeps it, with `line` (printed
    // only when `limit` lets it through) as its detail either way.
    void fail_streaming(const std::string& what, vt_console_limit& limit, const std::string& line);

    int m_hVideo = -1;
    v4l2_buf_type m_eDeviceType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    int m_nCurBufIndex = -1;
    std::uint32_t m_nBuffers = 32;
    std::vector<vt_v4l2_buffers> m_vVideoBuf;
    std::size_t m_buffer_size = 0;
    std::int64_t m_nBlockEndNs = -1;
    bool m_bStreaming = false;  // stream-on done, and no stream-off since
    // Buffers handed out and given back, which the driver refused to queue:
    // each is one buffer fewer for it to fill until it takes it.
    std::vector<std::uint32_t> m_vRefused;
    vt_console_limit m_queueLines;    // a refused giving back
    vt_console_limit m_dequeueLines;  // a refused dequeue
    std::string m_strName;            // the node's path, as opened
    vt_device_failure m_failure;
};

#pragma once
// One SDI input through two single-planar Video4Linux2 nodes of the board: a
// video capture node (8-bit 4:2:2 pictures) and, beside it, a VBI capture
// node (16-bit samples). One buffer of each node is always held, so that the
// frame handed to the engine stays valid until the next one is mapped.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "vt_kr_capture/vt_v4l2_base_input_device.h"
#include "vt_shared/vt_v4l2_buffers.h"

class vt_v4l2_input_device : public vt_v4l2_base_input_device {
public:
    explicit vt_v4l2_input_device(vt_alarms_manager& alarms);
    ~vt_v4l2_input_device() override;

    bool init_device(int& hVideoDevice, const std::string& strVideoName, vt_v4l2_enum_video_format format,
                     v4l2_corvane_timecode_type eTimeCodeType, bool bGenerateFake, eBadFrameUsage nBadFrameUsage);
    void close_device() override;
    bool is_vbi_open() const { return m_hVbi >= 0; }
    bool start_capture();
    void stop_capture() override;
    bool add_buffers_to_queue() override;
    bool restart_capture() override;
    const std::string& silent_node() const override { return m_bVbiSilent ? m_strVbiName : m_strName; }

    // The next frame with its teletext payload and SCTE-104 message, or
    // with its raw VBI lines. The VBI buffer of the same sequence goes with
    // the picture; a frame whose VBI buffer is missing comes without it.
    bool map_image(vt_capture_frame& frame);
    bool map_image_vbi(vt_capture_frame& frame);
    void unmap_image() {}

    // The VBI node path the device looks for beside a video node path.
    static std::string vbi_path(const std::string& strVideoName);
    const v4l2_vbi_format& vbi_format() const { return m_fmtVbi; }
    size_t video_buffer_count() const { return m_vVideoBuf.size(); }
    // Bytes from one picture row to the next, as the node reported them.
    uint32_t video_stride() const { return m_nVideoStride; }
    size_t vbi_buffer_count() const { return m_vVbiBuf.size(); }
    // The pictures' time line against CLOCK_MONOTONIC, from the buffers' time
    // stamps: the picture time (as the frames' ptsStart count it) at the
    // monotonic time `mono_ns`. False until two pictures of this run came.
    bool picture_time_at(int64_t mono_ns, int64_t& pts) const;

protected:
    eDeviceType kind() const override { return eDTSepare; }
    bool init_again(int& hDevice, const std::string& name) override;

private:
    // What init_device was given, for a reopen.
    struct setup {
        vt_v4l2_enum_video_format format = vt_1920x1080_25i;
        v4l2_corvane_timecode_type eTimeCodeType = V4L2_CORVANE_TIMECODE_DISABLED;
        bool bGenerateFake = false;
        eBadFrameUsage nBadFrameUsage = eRepeatLastFrame;
    } m_setup;
    bool init_device();
    void deinit_device();
    bool set_video_format();
    bool mmap_buffers();
    void unmmap_buffers();
    bool _map_image(vt_capture_frame& frame);
    // Steps shared by both map operations: the next picture (or a generated
    // one); `vbi` is the paired VBI buffer's mapping, or null.
    bool map_video(vt_capture_frame& frame, const vt_v4l2_buffers*& vbi, size_t& vbi_bytes);
    // Makes the VBI buffer of `sequence` the held one; false when the node
    // has none for it (yet).
    bool pair_vbi(uint32_t sequence);
    bool check_video_geometry(const v4l2_format& fmt);
    bool check_vbi_geometry();
    // Requests and maps the buffers of one node (the shared mapping), and
    // checks that it granted enough; `console` is the line a failure prints.
    bool map_node(int fd, uint32_t type, std::vector<vt_v4l2_buffers>& buffers, const std::string& node,
                  const char* console);
    // Gives the held buffer of a node back to the driver. False, with the
    // failure recorded, when the node refuses it the first time (`queued`
    // still false): the node then never had all its buffers. Refused later,
    // it is given back as give_back does.
    bool queue_held(int fd, v4l2_buffer& held, bool& queued, const std::string& node,
                    std::vector<v4l2_buffer>& refused);
    // Gives a buffer back to a node while the run plays; one the node
    // refuses is said and kept in `refused` to be queued again.
    void give_back(int fd, v4l2_buffer& buffer, std::vector<v4l2_buffer>& refused, const std::string& node);
    // Queues again, in order, the buffers a node refused; the first it still
    // refuses ends the turn's try.
    void retry_refused(int fd, std::vector<v4l2_buffer>& refused, const std::string& node);
    // The restart's queueing of one node: all buffers but the last, which
    // is held; those from one the node refuses on are kept to be queued
    // again. False when the node refused one.
    bool requeue_node(int fd, std::vector<vt_v4l2_buffers>& bufs, v4l2_buffer& held, std::vector<v4l2_buffer>& refused,
                      const std::string& node);
    // The number of the first frame after a restart, which the board's
    // count from its stream-on cannot place: one past the last frame handed
    // over, or further by the frames the node was silent for since its last
    // captured one (this node's numbering shows the board's gaps).
    uint64_t number_after_restart() const;

    v4l2_buffer m_cur_buff{};
    uint32_t m_nBuffers = 31;
    std::vector<vt_v4l2_buffers> m_vVideoBuf;
    int m_hVbi = -1;
    std::string m_strVbiName;  // the VBI node's path (beside the video node's)
    v4l2_buffer m_cur_vbi_buff{};
    std::vector<vt_v4l2_buffers> m_vVbiBuf;
    v4l2_vbi_format m_fmtVbi{};
    // Bytes per picture row, as the node reported it (at least 2 × width).
    uint32_t m_nVideoStride = 0;
    // A VBI buffer dequeued ahead of its picture, kept for it.
    v4l2_buffer m_next_vbi_buff{};
    bool m_bNextVbi = false;
    // The held buffer of each node has been queued since the run's start.
    bool m_bHeldQueued = false;
    bool m_bHeldVbiQueued = false;
    // Buffers each node refused back while the run plays, queued again at
    // each map.
    std::vector<v4l2_buffer> m_vRefusedVideo;
    std::vector<v4l2_buffer> m_vRefusedVbi;
    // The number of the last frame handed over, and whether the last
    // picture came without its VBI lines.
    uint64_t m_nLastNumber = 0;
    bool m_bVbiSilent = false;
    // Two points (monotonic time, picture time) of the time line: the run's
    // first picture and its latest one.
    struct time_point_pair {
        int64_t mono = 0;
        int64_t pts = 0;
    };
    void note_time_line(const v4l2_buffer& buf, const vt_capture_frame& frame);
    mutable std::mutex m_csTimeLine;
    time_point_pair m_timeLine[2];
    int m_nTimeLine = 0;
};

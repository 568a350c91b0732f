#pragma once
#include <chrono>
// Playout through the board's single-planar nodes: a video output node for
// 8-bit UYVY pictures and the matching VBI output node (the video path with
// "video" replaced by "vbi"). Audio goes through the ALSA device.
#include <cstdint>
#include <string>
#include <vector>

#include <linux/videodev2.h>

#include "vt_shared/vt_console_limit.h"
#include "vt_kr_renderer/vt_timecode.h"
#include "vt_kr_renderer/vt_v4l2_base_output_device.h"
#include "vt_kr_renderer/vt_vbi_data.h"
#include "vt_shared/vt_v4l2_buffers.h"
#include "vtcore/vtimage.h"

class vt_v4l2_output_device : public vt_v4l2_base_output_device {
public:
    explicit vt_v4l2_output_device(vt_renderer_statistics& statistics);
    ~vt_v4l2_output_device() override;

    // The VBI node path of a video node path: every "video" becomes "vbi".
    static std::string vbi_path(const std::string& video_path);

    bool init_device(int& fd, const std::string& name, vt_v4l2_enum_sdi_mode mode,
                     v4l2_corvane_timecode_type timecodeType, bool watchdog, std::uint32_t nBuffers);
    void close_device();

    bool map_image(std::uint32_t& nFrame, VTSDK::VTImage& image);
    bool unmap_image();
    bool map_vbi(vt_vbi_data& vbi);
    bool unmap_vbi();
    // Queues the VBI buffer after blanking every row the view does not mark
    // used, so that rows carrying nothing this frame go out black.
    bool unmap_vbi(const vt_vbi_data& vbi);
    void set_timecode(const vt_timecode& timecode);
    bool is_vbi_open() const { return m_hVbi != -1; }
    std::size_t buffer_count() const { return m_vVideoBuf.size(); }
    // A pause: the queued pictures and VBI lines play out, at most for
    // `bound` (true when they all did); stop_device() follows.
    bool drain(std::chrono::milliseconds bound);
    // The slot the buffer of the last map_image played in: its sequence and
    // the CLOCK_MONOTONIC time it ended. False when that buffer had not
    // played yet (the first buffers of a stream) or carries no time.
    bool played_slot(std::uint32_t& seq, std::int64_t& end_ns) const;
    // The buffer of the last map_image came back from the wire, with or
    // without the time of its slot.
    bool came_back() const { return m_bCameBack; }

protected:
    bool start_renderer() override;
    bool stop_renderer() override;
    void release() override;
    eDeviceType kind() const override { return eDTSepare; }
    bool init_again(int& fd, const std::string& name) override;

private:
    bool map_buffers();
    void unmmap_buffers();
    bool queue_vbi();

    // What init_device was given, for a reopen.
    struct setup {
        vt_v4l2_enum_sdi_mode mode = vt_720x576_25i;
        v4l2_corvane_timecode_type timecodeType{};
        bool watchdog = false;
        std::uint32_t nBuffers = 3;
    } m_setup;

    int m_hVbi = -1;
    std::uint32_t m_nBuffers = 3;
    std::vector<vt_v4l2_buffers> m_vVideoBuf;
    v4l2_pix_format m_fmtVideo{};
    v4l2_buffer m_cur_buffer{};
    std::uint64_t m_curr_buff_index = 0;
    v4l2_buffer m_vbi_cur_buffer{};
    std::vector<vt_v4l2_buffers> m_vVbiBuf;
    v4l2_vbi_format m_fmtVbi{};
    std::string m_strVbiName;
    bool m_bPlayed = false;    // the buffer of the last map_image came back from the wire, timed
    bool m_bCameBack = false;  // the buffer of the last map_image came back from the wire
    std::uint32_t m_nPlayedSeq = 0;
    std::int64_t m_nPlayedNs = 0;
    bool m_bVbiHeld = false;  // a VBI buffer is handed out and not queued
    vt_console_limit m_logClosed, m_logDqbuf, m_logQbuf, m_logSize, m_logVbiClosed, m_logVbiDqbuf, m_logVbiLines,
        m_logVbiQbuf;
};

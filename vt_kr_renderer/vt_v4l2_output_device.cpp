#include "vt_kr_renderer/vt_v4l2_output_device.h"
#include "vt_shared/vt_device_console.h"
#include "vt_shared/vt_failure_text.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

vt_v4l2_output_device::vt_v4l2_output_device(vt_renderer_statistics& statistics)
    : vt_v4l2_base_output_device(statistics)
{
}

vt_v4l2_output_device::~vt_v4l2_output_device()
{
    close_device();
}

std::string vt_v4l2_output_device::vbi_path(const std::string& video_path)
{
    // Every match of "video", left to right, as a regular expression
    // replacement of that literal would do.
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = video_path.find("video", from)) != std::string::npos; from = at + 5)
        out.append(video_path, from, at - from).append("vbi");
    return out.append(video_path, from, std::string::npos);
}

bool vt_v4l2_output_device::init_device(int& fd, const std::string& name, vt_v4l2_enum_sdi_mode mode,
                                        v4l2_corvane_timecode_type timecodeType, bool watchdog, std::uint32_t nBuffers)
{
    const std::string vbiName = vbi_path(name);
    const int hVbi = ::open(vbiName.c_str(), O_RDWR);
    if (!init(fd, name, watchdog, mode, timecodeType)) {
        if (hVbi >= 0)
            ::close(hVbi);
        return fail_setup(name, mode);
    }
    m_setup = {mode, timecodeType, watchdog, nBuffers};
    m_nBuffers = nBuffers;
    m_hVbi = hVbi < 0 ? -1 : hVbi;
    m_strVbiName = vbiName;
    m_curr_buff_index = 0;
    if (!set_v4l2_video_format(V4L2_BUF_TYPE_VIDEO_OUTPUT) || !map_buffers()) {
        fail_setup(name, mode);
        close_device();
        return false;
    }
    return true;
}

bool vt_v4l2_output_device::map_buffers()
{
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    if (xioctl(m_hDevice, VIDIOC_G_FMT, &fmt) == -1) {
        vt_device_console("vkkrrenderer: [mmap] Can't get format, device = %s\n", m_strName.c_str());
        return false;
    }
    fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_UYVY;
    if (xioctl(m_hDevice, VIDIOC_S_FMT, &fmt) == -1) {
        vt_device_console("vkkrrenderer: [mmap] Can't set format, device = %s\n", m_strName.c_str());
        return false;
    }
    m_fmtVideo = fmt.fmt.pix;
    m_videoFormat = pixel_format_to_vt(m_fmtVideo.pixelformat);
    // The picture the fifos make is the mode's; a node that reports another
    // size (or a stride too short for it) would be written out of bounds.
    const vt_board_format_short& r = row();
    if (static_cast<std::int64_t>(m_fmtVideo.width) != r.width ||
        static_cast<std::int64_t>(m_fmtVideo.height) != r.height || m_fmtVideo.bytesperline < 2 * m_fmtVideo.width) {
        vt_device_console("vkkrrenderer: [mmap] format %ux%u (stride %u) does not fit mode %dx%d, device = %s\n",
                          m_fmtVideo.width, m_fmtVideo.height, m_fmtVideo.bytesperline, r.width, r.height,
                          m_strName.c_str());
        return false;
    }

    if (m_hVbi >= 0) {
        v4l2_format vfmt{};
        vfmt.type = V4L2_BUF_TYPE_VBI_OUTPUT;
        if (xioctl(m_hVbi, VIDIOC_G_FMT, &vfmt) == -1) {
            vt_device_console("vkkrrenderer: [mmap] Can't get format, device = %s\n", m_strVbiName.c_str());
            return fail_setup(m_strVbiName, m_format);
        }
        m_fmtVbi = vfmt.fmt.vbi;
    }

    m_vVideoBuf.reserve(m_nBuffers);
    m_vVbiBuf.reserve(m_nBuffers);
    // Each node plays with one buffer; with none it could play nothing. The
    // error names the node that failed, the VBI node by its own path.
    auto map_node = [this](int fd, std::uint32_t type, std::vector<vt_v4l2_buffers>& buffers, const std::string& name) {
        vt_mmap_failure why;
        const bool mapped = mmap_buffers(fd, type, m_nBuffers, buffers, xioctl, &why);
        if (mapped && !buffers.empty())
            return true;
        vt_device_console("vkkrrenderer: [mmap] Can't mmap buffer, device = %s\n", name.c_str());
        return fail(name, mapped ? vt_buffers_granted(0, 1) : vt_mmap_failure_text(why, "cannot get buffers"));
    };
    return (m_hVbi < 0 || map_node(m_hVbi, V4L2_BUF_TYPE_VBI_OUTPUT, m_vVbiBuf, m_strVbiName)) &&
           map_node(m_hDevice, V4L2_BUF_TYPE_VIDEO_OUTPUT, m_vVideoBuf, m_strName);
}

void vt_v4l2_output_device::unmmap_buffers()
{
    unmap_v4l2_buffers(m_vVideoBuf);
    unmap_v4l2_buffers(m_vVbiBuf);
}

void vt_v4l2_output_device::release()
{
    unmmap_buffers();
    if (m_hVbi >= 0)
        ::close(m_hVbi);
    m_hVbi = -1;
    releaseHandle();
    m_curr_buff_index = 0;
    m_bVbiHeld = false;
    m_bQueued = false;
}

void vt_v4l2_output_device::close_device()
{
    stop_renderer();
    release();
}

bool vt_v4l2_output_device::init_again(int& fd, const std::string& name)
{
    const setup s = m_setup;
    return init_device(fd, name, s.mode, s.timecodeType, s.watchdog, s.nBuffers);
}

bool vt_v4l2_output_device::map_image(std::uint32_t& nFrame, VTSDK::VTImage& image)
{
    if (!is_open()) {
        if (m_logClosed.pass())
            vt_device_console("vt_kr_renderer: video device has not been opened\n");
        return false;
    }
    m_cur_buffer = v4l2_buffer{};
    m_cur_buffer.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    m_cur_buffer.memory = V4L2_MEMORY_MMAP;
    m_bPlayed = false;
    m_bCameBack = false;
    if (m_curr_buff_index < m_vVideoBuf.size()) {
        m_cur_buffer = m_vVideoBuf[static_cast<std::size_t>(m_curr_buff_index)].buff;
        m_seq_frame = m_seq_frame.load() + 1;
    } else {
        // Wait with a time-out: a device that stalls must not hold the
        // playout thread past its exit signal.
        if (!wait_buffer(m_hDevice, kWaitMs))
            return false;
        if (xioctl(m_hDevice, VIDIOC_DQBUF, &m_cur_buffer) == -1) {
            const int err = errno;
            vt_device_console_if(m_logDqbuf.pass(), "vt_kr_renderer: video device VIDIOC_DQBUF error\n");
            return fail_dequeue(m_strName, err);
        }
        m_seq_frame = static_cast<std::uint32_t>(m_vVideoBuf.size()) + m_cur_buffer.sequence;
        slot_back();
        m_bCameBack = true;
        m_nPlayedSeq = m_cur_buffer.sequence;
        m_nPlayedNs = static_cast<std::int64_t>(m_cur_buffer.timestamp.tv_sec) * 1000000000 +
                      static_cast<std::int64_t>(m_cur_buffer.timestamp.tv_usec) * 1000;
        m_bPlayed = m_nPlayedNs > 0 && !(m_cur_buffer.flags & V4L2_BUF_FLAG_ERROR) &&
                    (m_cur_buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
    }
    if (m_cur_buffer.index >= m_vVideoBuf.size())
        return false;
    nFrame = m_seq_frame.load();
    update_statisitcs(nFrame);

    const vt_v4l2_buffers& rec = m_vVideoBuf[m_cur_buffer.index];
    if (static_cast<std::uint64_t>(m_fmtVideo.bytesperline) * m_fmtVideo.height > rec.nSize) {
        if (m_logSize.pass())
            vt_device_console("vt_kr_renderer: video device buffer[%u] of %zu bytes is shorter than the picture\n",
                              m_cur_buffer.index, rec.nSize);
        return false;
    }
    VTSDK::VTFieldOrder order = VTSDK::FieldOrder_Progressive;
    if (m_fmtVideo.field == V4L2_FIELD_INTERLACED_TB || m_fmtVideo.field == V4L2_FIELD_INTERLACED)
        order = VTSDK::FieldOrder_Upper_First;
    else if (m_fmtVideo.field == V4L2_FIELD_INTERLACED_BT)
        order = VTSDK::FieldOrder_Lower_First;
    image.InitImage(static_cast<unsigned char*>(rec.pData), static_cast<int>(m_fmtVideo.width),
                    static_cast<int>(m_fmtVideo.height), static_cast<int>(m_fmtVideo.bytesperline), order,
                    m_videoFormat);
    return true;
}

bool vt_v4l2_output_device::played_slot(std::uint32_t& seq, std::int64_t& end_ns) const
{
    if (!m_bPlayed)
        return false;
    seq = m_nPlayedSeq;
    end_ns = m_nPlayedNs;
    return true;
}

bool vt_v4l2_output_device::unmap_image()
{
    if (!is_open())
        return fail_queue(m_strName, 0, 0);
    ++m_curr_buff_index;
    m_cur_buffer.bytesused = static_cast<std::uint32_t>(m_fmtVideo.bytesperline) * m_fmtVideo.height;
    if (xioctl(m_hDevice, VIDIOC_QBUF, &m_cur_buffer) == -1) {
        const int err = errno;
        vt_device_console_if(m_logQbuf.pass(), "vt_kr_renderer: video device VIDIOC_QBUF error\n");
        return fail_queue(m_strName, m_cur_buffer.index, err);
    }
    m_bQueued = true;
    notify_watchdog(static_cast<std::uint32_t>(static_cast<float>(m_nBuffers) * 1000.0f / row().fps + 50.0f));
    return true;
}

bool vt_v4l2_output_device::map_vbi(vt_vbi_data& vbi)
{
    if (m_hVbi < 0) {
        if (m_logVbiClosed.pass())
            vt_device_console("vt_kr_renderer: vbi device has not been opened\n");
        return false;
    }
    m_vbi_cur_buffer = v4l2_buffer{};
    m_vbi_cur_buffer.type = V4L2_BUF_TYPE_VBI_OUTPUT;
    m_vbi_cur_buffer.memory = V4L2_MEMORY_MMAP;
    m_bVbiHeld = false;
    if (m_curr_buff_index < m_vVbiBuf.size()) {
        m_vbi_cur_buffer = m_vVbiBuf[static_cast<std::size_t>(m_curr_buff_index)].buff;
    } else {
        if (!wait_buffer(m_hVbi, kWaitMs))
            return false;
        if (xioctl(m_hVbi, VIDIOC_DQBUF, &m_vbi_cur_buffer) == -1) {
            if (m_logVbiDqbuf.pass())
                vt_device_console("vt_kr_renderer: vbi device VIDIOC_DQBUF error\n");
            return false;
        }
    }
    if (m_vbi_cur_buffer.index >= m_vVbiBuf.size())
        return false;
    m_bVbiHeld = true;
    if (m_fmtVbi.count[0] > MAX_VBI_LINES || m_fmtVbi.count[1] > MAX_VBI_LINES) {
        if (m_logVbiLines.pass())
            vt_device_console("vt_kr_renderer: vbi lines too much\n");
        return false;
    }
    const vt_v4l2_buffers& rec = m_vVbiBuf[m_vbi_cur_buffer.index];
    vbi.m_nStride = static_cast<std::size_t>(m_fmtVbi.samples_per_line) * 2;
    vbi.m_nLines[0] = m_fmtVbi.count[0];
    vbi.m_nLines[1] = m_fmtVbi.count[1];
    vbi.m_pData = static_cast<std::uint8_t*>(rec.pData);
    vbi.m_nSize = rec.nSize;
    vbi.m_bValid = vbi.m_pData != nullptr && vbi.m_nStride != 0;
    std::memset(vbi.m_bUsed, 0, sizeof vbi.m_bUsed);
    return true;
}

bool vt_v4l2_output_device::unmap_vbi()
{
    return queue_vbi();
}

bool vt_v4l2_output_device::unmap_vbi(const vt_vbi_data& vbi)
{
    // The buffer still holds what it carried some frames ago: every row that
    // nothing was written to this frame goes out black, so no packet is
    // repeated.
    if (m_bVbiHeld && vbi.m_bValid && vbi.m_pData && vbi.m_nStride) {
        const std::size_t rows = vbi.m_nSize / vbi.m_nStride;
        for (int f = 0; f < 2; ++f)
            for (std::size_t l = 0; l < vbi.m_nLines[f] && l < MAX_VBI_LINES; ++l) {
                const std::size_t r = f == 0 ? l : vbi.m_nLines[0] + l;
                if (r < rows && !vbi.m_bUsed[f][l])
                    BlackUYVY16(vbi.m_pData + r * vbi.m_nStride, vbi.m_nStride);
            }
    }
    return queue_vbi();
}

bool vt_v4l2_output_device::queue_vbi()
{
    if (m_hVbi < 0 || !m_bVbiHeld)
        return false;
    m_bVbiHeld = false;
    if (xioctl(m_hVbi, VIDIOC_QBUF, &m_vbi_cur_buffer) == -1) {
        const int err = errno;
        vt_device_console_if(m_logVbiQbuf.pass(), "vt_kr_renderer: vbi device VIDIOC_QBUF error '%s'\n",
                             std::strerror(err));
        return fail_queue(m_strVbiName, m_vbi_cur_buffer.index, err);
    }
    m_bQueued = true;
    return true;
}

void vt_v4l2_output_device::set_timecode(const vt_timecode& timecode)
{
    if (!timecode.bValid) {
        m_cur_buffer.flags &= ~static_cast<std::uint32_t>(V4L2_BUF_FLAG_TIMECODE);
        return;
    }
    m_cur_buffer.flags |= V4L2_BUF_FLAG_TIMECODE;
    m_cur_buffer.timecode = timecode.timecode;
    m_cur_buffer.timecode.type = m_timecodeType;
}

bool vt_v4l2_output_device::start_renderer()
{
    const auto t0 = std::chrono::steady_clock::now();
    if (m_hDevice >= 0) {
        if (m_hVbi >= 0) {
            int type = V4L2_BUF_TYPE_VBI_OUTPUT;
            if (xioctl(m_hVbi, VIDIOC_STREAMON, &type) == -1) {
                const int err = errno;
                vt_device_console_if(m_logStreamOn.pass(), "vtkrrenderer: [mmap] Can't stream on, device = %s\n",
                                     m_strVbiName.c_str());
                return fail(m_strVbiName, vt_call_failed("cannot start streaming", "VIDIOC_STREAMON", err), true);
            }
        }
        int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        if (xioctl(m_hDevice, VIDIOC_STREAMON, &type) == -1) {
            const int err = errno;
            vt_device_console_if(m_logStreamOn.pass(), "vtkrrenderer: [mmap] Can't stream on, device = %s\n",
                                 m_strName.c_str());
            return fail(m_strName, vt_call_failed("cannot start streaming", "VIDIOC_STREAMON", err), true);
        }
        if (m_onStreamOn)
            m_onStreamOn();
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    if (m_bReportStart)
        vt_device_console("vt_kr_renderer: v4l2 start: %zu [ms]\n", static_cast<std::size_t>(ms.count()));
    return true;
}

bool vt_v4l2_output_device::drain(std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const bool video = drain_node(m_hDevice, V4L2_BUF_TYPE_VIDEO_OUTPUT, m_vVideoBuf.size(), deadline);
    // The VBI node plays in step with the pictures: its buffers are due by now.
    const bool vbi = drain_node(m_hVbi, V4L2_BUF_TYPE_VBI_OUTPUT, m_vVbiBuf.size(), deadline);
    return video && vbi;
}

bool vt_v4l2_output_device::stop_renderer()
{
    if (m_hDevice >= 0) {
        int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        if (xioctl(m_hDevice, VIDIOC_STREAMOFF, &type) == -1) {
            vt_device_console("vtkrrenderer: [mmap] Can't stream off, device = %s\n", m_strName.c_str());
            return !m_bQueued;
        }
    }
    if (m_hVbi >= 0) {
        int type = V4L2_BUF_TYPE_VBI_OUTPUT;
        if (xioctl(m_hVbi, VIDIOC_STREAMOFF, &type) == -1) {
            vt_device_console("vtkrrenderer: [mmap] Can't stream off, device = %s\n", m_strVbiName.c_str());
            return !m_bQueued;
        }
    }
    m_bVbiHeld = false;
    m_curr_buff_index = 0;
    m_bQueued = false;
    return true;
}

#include "vt_asi_renderer/vt_v4l2_asi_output_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/corvane_v4l2_ioctl.h"
#include "vt_shared/vt_device_console.h"
#include "vt_shared/vt_failure_text.h"

namespace {

// Repeats a call that a signal interrupted.
int xioctl(int fd, unsigned long request, void* arg)
{
    int r;
    do {
        r = ::ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
}

bool is_mplane(v4l2_buf_type t)
{
    return t == V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
}

}  // namespace

vt_v4l2_asi_output_device::~vt_v4l2_asi_output_device()
{
    close_device();
}

std::int64_t vt_v4l2_asi_output_device::frame_to_unit(std::uint64_t frame)
{
    return static_cast<std::int64_t>(static_cast<unsigned __int128>(frame) * 10000000 / 50);
}

bool vt_v4l2_asi_output_device::open_device(const std::string& path)
{
    close_device();
    m_bStarted = false;
    m_curr_buff_index = 0;
    m_nFrameBase = 0;
    m_bResync = true;
    m_seq_frame = 0;
    m_nSeqOffset = 0;
    m_nSkipFrame = 0;
    m_bHandedOut = false;
    m_failure.clear();
    {
        std::lock_guard<std::mutex> lock(m_csHandle);
        m_nTimeStamp = 0;
        m_nLastTimeStamp = 0;
    }
    return open_node(path);
}

bool vt_v4l2_asi_output_device::open_node(const std::string& path)
{
    m_strASIName = path;
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) {
        const int err = errno;
        vt_device_gprint("vt_asi_renderer: Can't open asi device: %s\n", path.c_str());
        if (path.empty())
            m_failure.keep(vt_no_device_named(vt_device_way::output));
        else
            note_fault(std::string("cannot be opened: ") + std::strerror(err));
        return false;
    }
    g_print("vt_asi_renderer: Open asi device: %s\n", path.c_str());
    {
        std::lock_guard<std::mutex> lock(m_csHandle);
        m_hASI = fd;
    }
    if (set_video_format(fd) && mmap_buffers(fd))
        return true;
    close_device();
    return false;
}

bool vt_v4l2_asi_output_device::set_video_format(int fd)
{
    if (fd == -1)
        return false;
    v4l2_format fmt;
    std::memset(&fmt, 0, sizeof fmt);
    fmt.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    if (xioctl(fd, VIDIOC_G_FMT, &fmt) == 0) {
        m_eDeviceType = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    } else {
        std::memset(&fmt, 0, sizeof fmt);
        fmt.type = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
        if (xioctl(fd, VIDIOC_G_FMT, &fmt) != 0) {
            const int err = errno;
            vt_device_gprint("vt_asi_renderer: Can't get VIDIOC_G_FMT #1\n");
            note_fault(vt_call_failed("is no ASI output", "VIDIOC_G_FMT", err));
            return false;
        }
        m_eDeviceType = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
    }
    if (is_mplane(m_eDeviceType))
        fmt.fmt.pix_mp.pixelformat = V4L2_PIX_FMT_CORVANE_VTRA;
    else
        fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_CORVANE_VTRA;
    if (xioctl(fd, VIDIOC_S_FMT, &fmt) != 0) {
        const int err = errno;
        vt_device_gprint("vt_asi_renderer: Can't get VIDIOC_S_FMT\n");
        note_fault(vt_call_failed("refuses the ASI symbol format", "VIDIOC_S_FMT", err));
        return false;
    }
    // A node takes the format nearest to the one asked for: one that does
    // not take the symbols is another kind of output (an SDI one), and
    // symbols written to it would air as something else.
    const std::uint32_t taken = is_mplane(m_eDeviceType) ? fmt.fmt.pix_mp.pixelformat : fmt.fmt.pix.pixelformat;
    if (taken != V4L2_PIX_FMT_CORVANE_VTRA) {
        vt_device_gprint("vt_asi_renderer: Can't get VIDIOC_S_FMT\n");
        note_fault("is no ASI output (VIDIOC_S_FMT: pixel format " + vt_fourcc_text(taken) + " in place of " +
                   vt_fourcc_text(V4L2_PIX_FMT_CORVANE_VTRA) + ")");
        return false;
    }
    return true;
}

void vt_v4l2_asi_output_device::prepare_planes(v4l2_buffer& buf, v4l2_plane* planes)
{
    if (is_mplane(m_eDeviceType)) {
        buf.m.planes = planes;
        buf.length = 1;
    }
}

bool vt_v4l2_asi_output_device::mmap_buffers(int fd)
{
    v4l2_format fmt;
    std::memset(&fmt, 0, sizeof fmt);
    fmt.type = m_eDeviceType;
    if (xioctl(fd, VIDIOC_G_FMT, &fmt) != 0) {
        const int err = errno;
        vt_device_gprint("vt_asi_renderer: Can't get VIDIOC_G_FMT #2\n");
        note_fault(vt_call_failed("cannot report its format", "VIDIOC_G_FMT", err));
        return false;
    }
    std::memset(&m_fmtASI, 0, sizeof m_fmtASI);
    if (is_mplane(m_eDeviceType)) {
        m_fmtASI.width = fmt.fmt.pix_mp.width;
        m_fmtASI.height = fmt.fmt.pix_mp.height;
        m_fmtASI.pixelformat = fmt.fmt.pix_mp.pixelformat;
        m_fmtASI.sizeimage = fmt.fmt.pix_mp.plane_fmt[0].sizeimage;
    } else {
        m_fmtASI = fmt.fmt.pix;
    }

    v4l2_requestbuffers req;
    std::memset(&req, 0, sizeof req);
    req.count = kBuffers;
    req.type = m_eDeviceType;
    req.memory = V4L2_MEMORY_MMAP;
    // One buffer is enough to play (the hardware then waits for each one).
    if (xioctl(fd, VIDIOC_REQBUFS, &req) != 0) {
        const int err = errno;
        vt_device_gprint("vt_asi_renderer: Can't request asi buffers\n");
        note_mapping_fault(vt_mmap_failure::step::request, 0, err);
        return false;
    }
    if (req.count == 0) {
        vt_device_gprint("vt_asi_renderer: Can't request asi buffers\n");
        note_fault(vt_buffers_granted(0, 1));
        return false;
    }
    const std::uint32_t count = req.count;
    m_vASIBuf.reserve(count);
    bool usable = true;
    for (std::uint32_t i = 0; i < count; ++i) {
        vt_v4l2_buffers rec;
        rec.buf.index = i;
        rec.buf.type = m_eDeviceType;
        rec.buf.memory = V4L2_MEMORY_MMAP;
        prepare_planes(rec.buf, rec.planes);
        if (xioctl(fd, VIDIOC_QUERYBUF, &rec.buf) != 0) {
            const int err = errno;
            if (is_mplane(m_eDeviceType))
                vt_device_gprint("vt_asi_renderer: Can't map asi mplane buffer #%d/%d\n", static_cast<int>(i + 1),
                                 static_cast<int>(count));
            else
                vt_device_gprint("vt_asi_renderer: Can't map asi splane buffer #%d/%d\n", static_cast<int>(i + 1),
                                 static_cast<int>(count));
            note_mapping_fault(vt_mmap_failure::step::query, i, err);
            return false;
        }
        const std::size_t length = is_mplane(m_eDeviceType) ? rec.planes[0].length : rec.buf.length;
        const off_t offset = is_mplane(m_eDeviceType) ? static_cast<off_t>(rec.planes[0].m.mem_offset)
                                                      : static_cast<off_t>(rec.buf.m.offset);
        errno = EINVAL;  // a buffer of no length cannot be mapped
        void* p = length ? ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset) : MAP_FAILED;
        if (p == MAP_FAILED) {
            const int err = errno;
            vt_device_gprint("vt_asi_renderer: Can't map field[0] for bufer[%d<%d]\n", static_cast<int>(i),
                             static_cast<int>(count));
            note_mapping_fault(vt_mmap_failure::step::map, i, err);
            usable = false;
        } else {
            rec.pData = static_cast<std::uint8_t*>(p);
            rec.nSize = length;
        }
        if (is_mplane(m_eDeviceType))
            rec.planes[0].bytesused = static_cast<std::uint32_t>(kBytesPerFrame);
        else
            rec.buf.bytesused = static_cast<std::uint32_t>(kBytesPerFrame);
        m_vASIBuf.push_back(rec);
    }
    // The coder writes a whole buffer of symbols into every buffer handed
    // out: a node whose buffers are short or unmapped cannot be played on.
    for (std::size_t i = 0; i < m_vASIBuf.size(); ++i) {
        if (m_vASIBuf[i].nSize < kBytesPerFrame) {
            vt_device_gprint("vt_asi_renderer: buffer[%ld] has size %ld < %ld=limit !!!!!\n", static_cast<long>(i),
                             static_cast<long>(m_vASIBuf[i].nSize), static_cast<long>(kBytesPerFrame));
            note_fault("has a buffer too small for 20 ms of symbols (buffer " + std::to_string(i) + ": " +
                       std::to_string(m_vASIBuf[i].nSize) + " bytes, " + std::to_string(kBytesPerFrame) + " needed)");
            usable = false;
        }
    }
    return usable;
}

void vt_v4l2_asi_output_device::unmmap_buffers()
{
    for (auto& rec : m_vASIBuf)
        if (rec.pData)
            ::munmap(rec.pData, rec.nSize);
    m_vASIBuf.clear();
}

void vt_v4l2_asi_output_device::close_device()
{
    if (m_bStarted)
        stop();
    release_node();
}

void vt_v4l2_asi_output_device::release_node()
{
    unmmap_buffers();
    m_bHandedOut = false;
    m_bStarted = false;
    std::lock_guard<std::mutex> lock(m_csHandle);
    const int fd = m_hASI.exchange(-1);
    if (fd >= 0)
        ::close(fd);
}

void vt_v4l2_asi_output_device::restart_streaming()
{
    if (m_hASI.load() < 0)
        return;
    m_failure.clear();
    // Buffers queued by a start that failed wait in the driver too. A node
    // that refuses its stream-off still streams into them and would refuse
    // them at the pre-fill: closing it makes the driver let go of its queue,
    // and it is set up again with the frame numbers and the clock going on.
    // One that cannot be closes, and says why.
    if ((m_bStarted || m_curr_buff_index > 0) && !stream_off()) {
        const std::string path = m_strASIName;
        release_node();
        open_node(path);
    }
    queue_anew();
}

bool vt_v4l2_asi_output_device::reopen(const std::string& path)
{
    m_failure.clear();
    // No stream-off first: closing makes the driver let go of its queue
    // whatever state it is in, and a node that stopped playing may refuse
    // the call too.
    release_node();
    const bool ok = open_node(path);
    queue_anew();
    return ok;
}

void vt_v4l2_asi_output_device::queue_anew()
{
    m_nFrameBase = m_seq_frame.load() + 1;
    m_curr_buff_index = 0;
    m_bResync = true;
    m_bHandedOut = false;
}

bool vt_v4l2_asi_output_device::start()
{
    const int fd = m_hASI.load();
    if (fd < 0)
        return true;
    int type = m_eDeviceType;
    if (xioctl(fd, VIDIOC_STREAMON, &type) != 0) {
        const int err = errno;
        vt_device_gprint("vt_asi_renderer: Can't stream on, device = %s\n", m_strASIName.c_str());
        note_fault(vt_call_failed("cannot start streaming", "VIDIOC_STREAMON", err), true);
        return false;
    }
    m_bStarted = true;
    return true;
}

void vt_v4l2_asi_output_device::stop()
{
    stream_off();
}

bool vt_v4l2_asi_output_device::stream_off()
{
    m_bStarted = false;
    const int fd = m_hASI.load();
    if (fd < 0)
        return true;
    int type = m_eDeviceType;
    if (xioctl(fd, VIDIOC_STREAMOFF, &type) == 0)
        return true;
    vt_device_gprint("vt_asi_renderer: Can't stream off, device = %s\n", m_strASIName.c_str());
    return false;
}

vt_map_result vt_v4l2_asi_output_device::map(std::int64_t& t0, std::int64_t& t1, std::uint8_t*& data, std::size_t& size,
                                             int timeout_ms)
{
    const int fd = m_hASI.load();
    if (fd < 0 || m_vASIBuf.empty())
        return vt_map_result::error;
    const std::uint32_t mapped = static_cast<std::uint32_t>(m_vASIBuf.size());
    std::uint32_t frame;
    std::size_t index;
    if (m_curr_buff_index < mapped) {
        // Pre-fill: the buffers not queued yet, in index order.
        index = static_cast<std::size_t>(m_curr_buff_index);
        frame = m_nFrameBase + static_cast<std::uint32_t>(m_curr_buff_index);
    } else {
        // Wait with a time-out, so a stalled device never holds the worker
        // past a stop request.
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, timeout_ms);
        if (r == 0)
            return vt_map_result::timeout;
        if (r < 0 && errno == EINTR)
            return vt_map_result::timeout;
        std::memset(&m_cur_buffer, 0, sizeof m_cur_buffer);
        m_cur_buffer.type = m_eDeviceType;
        m_cur_buffer.memory = V4L2_MEMORY_MMAP;
        prepare_planes(m_cur_buffer, m_cur_planes);
        if (xioctl(fd, VIDIOC_DQBUF, &m_cur_buffer) != 0 || m_cur_buffer.index >= mapped) {
            const int err = m_cur_buffer.index >= mapped ? EINVAL : errno;
            if (m_logDequeue.pass())
                g_print("vt_asi_renderer: Can't DQBUF\n");
            // Kept with the line it prints (or would, were it not held
            // back): a device that never dequeues again ends with it.
            if (!m_failure.failed()) {
                m_failure.keep(vt_device_way::output, m_strASIName,
                               vt_call_failed("cannot dequeue a buffer", "VIDIOC_DQBUF", err), true);
                m_failure.detail = "vt_asi_renderer: Can't DQBUF";
            }
            return vt_map_result::error;
        }
        index = m_cur_buffer.index;
        vt_v4l2_buffers& rec = m_vASIBuf[index];
        rec.buf = m_cur_buffer;
        if (is_mplane(m_eDeviceType))
            rec.planes[0] = m_cur_planes[0];
        const std::uint32_t counter = m_seq_frame.load();
        // The buffer goes back behind the others queued: it plays once they
        // have, `mapped - 1` frames after the one the driver numbered.
        const std::uint32_t raw = m_cur_buffer.sequence + mapped - 1;
        if (m_bResync) {
            m_nSeqOffset = counter + 1 - raw;
            m_bResync = false;
        }
        std::uint32_t next = raw + m_nSeqOffset;
        const std::int32_t ahead = static_cast<std::int32_t>(next - counter);
        if (ahead <= 0) {
            // A driver that numbers lower than expected (from 0, or anew):
            // take this buffer as the next frame and number on from there.
            m_nSeqOffset += static_cast<std::uint32_t>(1 - ahead);
            next = counter + 1;
        } else if (ahead > 1) {
            const std::uint32_t skipped = static_cast<std::uint32_t>(ahead - 1);
            if (m_logSkip.pass())
                g_print("vt_asi_renderer: skip frame = %u  %u->%u/%u\n", skipped, counter, next, mapped);
            m_nSkipFrame += skipped;
        }
        frame = next;
    }
    m_seq_frame = frame;
    m_cur_index = index;
    m_bHandedOut = true;
    t0 = frame_to_unit(frame);
    t1 = frame_to_unit(static_cast<std::uint64_t>(frame) + 1);
    data = m_vASIBuf[index].pData;
    size = m_vASIBuf[index].nSize;
    m_cur_data_size = 0;
    return vt_map_result::ok;
}

bool vt_v4l2_asi_output_device::unmap()
{
    const int fd = m_hASI.load();
    if (fd < 0 || !m_bHandedOut || m_cur_index >= m_vASIBuf.size())
        return false;
    m_bHandedOut = false;
    vt_v4l2_buffers& rec = m_vASIBuf[m_cur_index];
    if (m_cur_data_size < rec.nSize)
        std::memset(rec.pData + m_cur_data_size, 0, rec.nSize - m_cur_data_size);
    ++m_curr_buff_index;
    m_cur_buffer = rec.buf;
    m_cur_buffer.index = static_cast<std::uint32_t>(m_cur_index);
    m_cur_buffer.type = m_eDeviceType;
    m_cur_buffer.memory = V4L2_MEMORY_MMAP;
    m_cur_buffer.flags = 0;
    if (is_mplane(m_eDeviceType)) {
        m_cur_planes[0] = rec.planes[0];
        m_cur_planes[0].bytesused = static_cast<std::uint32_t>(kBytesPerFrame);
        m_cur_buffer.m.planes = m_cur_planes;
        m_cur_buffer.length = 1;
    } else {
        m_cur_buffer.bytesused = static_cast<std::uint32_t>(kBytesPerFrame);
    }
    if (xioctl(fd, VIDIOC_QBUF, &m_cur_buffer) != 0) {
        const int err = errno;
        vt_device_gprint("vt_asi_renderer: -1 == ::xioctl(m_hASI, VIDIOC_QBUF, &m_cur_buffer)\n");
        // Counted from the opening or the restart: 0 is the first buffer
        // of the queue's pre-fill. Once streaming, it is a buffer the
        // hardware gave back.
        const std::uint64_t index = m_curr_buff_index - 1;
        if (m_bStarted)
            note_fault(vt_call_failed("cannot queue buffer " + std::to_string(m_cur_index), "VIDIOC_QBUF", err), true);
        else
            note_fault(index == 0 ? vt_call_failed("cannot queue its first buffer", "VIDIOC_QBUF", err)
                                  : "cannot queue its first buffers (VIDIOC_QBUF of buffer " + std::to_string(index) +
                                        ": " + std::strerror(err) + ")",
                       true);
        return false;
    }
    // Streaming starts once the first buffers are queued: six, or all the
    // driver granted when it granted fewer.
    const std::uint64_t start_after = std::min<std::uint64_t>(kBuffers, m_vASIBuf.size());
    if (m_curr_buff_index < start_after)
        return true;
    if (!m_bStarted)
        return start();
    return true;
}

std::int64_t vt_v4l2_asi_output_device::get_clock_time()
{
    std::lock_guard<std::mutex> lock(m_csHandle);
    const int fd = m_hASI.load();
    std::uint32_t value = 0;
    int err = -1;
    if (fd >= 0) {
        v4l2_ext_control ctrl;
        std::memset(&ctrl, 0, sizeof ctrl);
        ctrl.id = V4L2_CID_CORVANE_HW_CLOCK;
        ctrl.size = sizeof value;
        ctrl.p_u32 = &value;
        v4l2_ext_controls ctrls;
        std::memset(&ctrls, 0, sizeof ctrls);
        ctrls.which = 0;
        ctrls.count = 1;
        ctrls.controls = &ctrl;
        err = xioctl(fd, VIDIOC_G_EXT_CTRLS, &ctrls);
    }
    if (err != 0) {
        if (m_logClock.pass())
            g_print("vt_asi_renderer: -1 == nErr\n");
        // Frame resolution only, but exact: no float rounding of large counts.
        return frame_to_unit(m_seq_frame.load());
    }
    const std::uint32_t delta = value - m_nLastTimeStamp.exchange(value);
    const std::uint64_t ticks = m_nTimeStamp.fetch_add(delta) + delta;
    return static_cast<std::int64_t>(static_cast<unsigned __int128>(ticks) * 100 / 1485);
}

void vt_v4l2_asi_output_device::note_fault(const std::string& words, bool streaming)
{
    if (!m_failure.failed())
        m_failure.keep(vt_device_way::output, m_strASIName, words, streaming);
}

void vt_v4l2_asi_output_device::note_mapping_fault(vt_mmap_failure::step step, std::uint32_t index, int err)
{
    note_fault(vt_mmap_failure_text({step, index, err}, "cannot allocate buffers"));
}

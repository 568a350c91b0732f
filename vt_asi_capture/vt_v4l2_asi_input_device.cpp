#include "vt_asi_capture/vt_v4l2_asi_input_device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vt_shared/vt_device_console.h"
#include "vt_shared/vt_failure_text.h"
#include "vt_shared/vt_v4l2_buffers.h"

namespace {

int xioctl(int fd, unsigned long request, void* arg)
{
    int r;
    do {
        r = ::ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
}

}  // namespace

vt_v4l2_asi_input_device::~vt_v4l2_asi_input_device()
{
    close_device();
}

std::uint64_t vt_v4l2_asi_input_device::frame_num_to_time(std::uint64_t n)
{
    return n * 20000000ULL;
}

v4l2_buffer& vt_v4l2_asi_input_device::record(vt_v4l2_buffers& entry)
{
    if (is_mplane()) {
        entry.buf.m.planes = entry.planes;
        entry.buf.length = 1;
    }
    return entry.buf;
}

bool vt_v4l2_asi_input_device::fail(const std::string& what, bool streaming)
{
    return m_failure.keep(vt_device_way::input, m_strName, what, streaming);
}

void vt_v4l2_asi_input_device::fail_streaming(const std::string& what, vt_console_limit& limit, const std::string& line)
{
    if (limit.pass())
        vt_device_gprint("%s\n", line.c_str());
    m_failure.keep(vt_device_way::input, m_strName, what, true);
    // The line is the failure's own, also when the limit kept it off the
    // console.
    m_failure.detail = line;
}

bool vt_v4l2_asi_input_device::open_device(const std::string& path)
{
    close_device();
    m_strName = path;
    m_failure.clear();
    vt_device_console_forget();
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        vt_device_gprint("vtasicapture: Can't open asi device: %s\n", path.c_str());
        if (path.empty())
            return m_failure.keep(vt_no_device_named(vt_device_way::input));
        return fail(std::string("cannot be opened: ") + std::strerror(err));
    }
    vt_device_gprint("vtasicapture: Open asi device: %s\n", path.c_str());
    m_hVideo = fd;
    if (!init_device()) {
        close_device();
        return false;
    }
    return true;
}

bool vt_v4l2_asi_input_device::init_device()
{
    if (!is_open())
        return false;
    return set_video_format() && mmap_buffers();
}

bool vt_v4l2_asi_input_device::set_video_format()
{
    if (!is_open())
        return false;
    vt_device_console_forget();
    v4l2_format fmt;
    std::memset(&fmt, 0, sizeof fmt);
    m_eDeviceType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.type = m_eDeviceType;
    if (xioctl(m_hVideo, VIDIOC_G_FMT, &fmt) != 0) {
        // A node that knows only the multi-planar type.
        m_eDeviceType = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
        std::memset(&fmt, 0, sizeof fmt);
        fmt.type = m_eDeviceType;
        if (xioctl(m_hVideo, VIDIOC_G_FMT, &fmt) != 0) {
            const int err = errno;
            vt_device_gprint("vtasicapture: Can't get VIDIOC_G_FMT\n");
            return fail(vt_call_failed("is no video capture device", "VIDIOC_G_FMT", err));
        }
    }
    // pix.pixelformat and pix_mp.pixelformat share their place.
    if (is_mplane())
        fmt.fmt.pix_mp.pixelformat = V4L2_PIX_FMT_MPEG;
    else
        fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_MPEG;
    if (xioctl(m_hVideo, VIDIOC_S_FMT, &fmt) != 0) {
        const int err = errno;
        vt_device_gprint("vtasicapture: Can't get VIDIOC_S_FMT\n");
        return fail(vt_call_failed("refuses the transport stream format", "VIDIOC_S_FMT", err));
    }
    // A driver answers a format it cannot take with one it can: a node
    // that does not keep the transport stream format is no ASI input, and
    // its blocks would never hold a packet.
    const std::uint32_t got = is_mplane() ? fmt.fmt.pix_mp.pixelformat : fmt.fmt.pix.pixelformat;
    if (got != V4L2_PIX_FMT_MPEG)
        return fail("is no ASI input (VIDIOC_S_FMT gives pixel format " + vt_fourcc_text(got) + ", not MPEG)");
    return true;
}

bool vt_v4l2_asi_input_device::mmap_buffers()
{
    if (!is_open())
        return false;
    vt_device_console_forget();
    v4l2_format fmt;
    std::memset(&fmt, 0, sizeof fmt);
    fmt.type = m_eDeviceType;
    if (xioctl(m_hVideo, VIDIOC_G_FMT, &fmt) != 0) {
        const int err = errno;
        vt_device_gprint("vtasicapture: Can't get VIDIOC_G_FMT\n");
        return fail(vt_call_failed("is no video capture device", "VIDIOC_G_FMT", err));
    }
    unmmap_buffers();
    m_vVideoBuf.reserve(m_nBuffers);

    v4l2_requestbuffers req;
    std::memset(&req, 0, sizeof req);
    req.count = m_nBuffers;
    req.type = m_eDeviceType;
    req.memory = V4L2_MEMORY_MMAP;
    // The words of a failed step, as mmap_buffers says them for the other
    // nodes.
    auto mapping_failed = [this](vt_mmap_failure::step step, std::uint32_t index, int err) {
        return fail(vt_mmap_failure_text({step, index, err}, "cannot request its buffers"));
    };
    if (xioctl(m_hVideo, VIDIOC_REQBUFS, &req) != 0) {
        const int err = errno;
        vt_device_gprint("vtasicapture: Can't map video buffers - VIDIOC_REQBUFS error\n");
        mapping_failed(vt_mmap_failure::step::request, 0, err);
        vt_device_gprint("vtasicapture: Can't map video buffers\n");
        return false;
    }
    // With a single buffer the first block taken would hold it, and the
    // driver would have nothing left to fill: the capture would stop there.
    if (req.count < kMinBuffers) {
        vt_device_gprint("vtasicapture: Can't map video buffers\n");
        return fail(vt_buffers_granted(req.count, kMinBuffers));
    }

    const unsigned granted = req.count;
    for (unsigned i = 0; i < granted; ++i) {
        vt_v4l2_buffers entry;
        v4l2_buffer& b = entry.buf;
        b.index = i;
        b.type = m_eDeviceType;
        b.memory = V4L2_MEMORY_MMAP;
        if (is_mplane()) {
            b.m.planes = entry.planes;
            b.length = 1;
        }
        if (xioctl(m_hVideo, VIDIOC_QUERYBUF, &b) != 0) {
            const int err = errno;
            if (is_mplane())
                vt_device_gprint("vtasicapture: Can't map mplane buffer #%d/%d - VIDIOC_QUERYBUF error\n",
                                 static_cast<int>(i + 1), static_cast<int>(granted));
            else
                vt_device_gprint("vtasicapture: Can't map splane buffer #%d/%d - VIDIOC_QUERYBUF error\n",
                                 static_cast<int>(i + 1), static_cast<int>(granted));
            mapping_failed(vt_mmap_failure::step::query, i, err);
            vt_device_gprint("vtasicapture: Can't map video buffers\n");
            unmmap_buffers();
            return false;
        }
        const std::size_t length = is_mplane() ? entry.planes[0].length : b.length;
        const off_t offset =
            is_mplane() ? static_cast<off_t>(entry.planes[0].m.mem_offset) : static_cast<off_t>(b.m.offset);
        void* p = length ? ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, m_hVideo, offset) : MAP_FAILED;
        if (p == MAP_FAILED) {
            // A buffer that cannot be read would lose its block on every
            // round of the queue, unseen: the capture cannot run so.
            const int err = length ? errno : EINVAL;
            vt_device_gprint("vtasicapture: Can't map field[0] for bufer #%d/%d\n", static_cast<int>(i + 1),
                             static_cast<int>(granted));
            mapping_failed(vt_mmap_failure::step::map, i, err);
            unmmap_buffers();
            return false;
        }
        entry.pData = static_cast<std::uint8_t*>(p);
        entry.nSize = length;
        m_vVideoBuf.push_back(entry);
    }
    m_buffer_size = m_vVideoBuf.front().nSize;
    // Room for every buffer to wait there, so a refusal while streaming
    // allocates nothing.
    m_vRefused.reserve(m_vVideoBuf.size());
    return true;
}

void vt_v4l2_asi_input_device::unmmap_buffers()
{
    for (auto& e : m_vVideoBuf)
        if (e.pData)
            ::munmap(e.pData, e.nSize);
    m_vVideoBuf.clear();
    m_vRefused.clear();
    m_nCurBufIndex = -1;
}

bool vt_v4l2_asi_input_device::add_buffers_to_queue()
{
    if (!is_open())
        return true;
    // Every buffer is the application's here (none is queued before a
    // stream-on): any the driver refused before is offered with the rest.
    m_vRefused.clear();
    for (std::size_t i = 0; i < m_vVideoBuf.size(); ++i)
        if (xioctl(m_hVideo, VIDIOC_QBUF, &record(m_vVideoBuf[i])) != 0) {
            const int err = errno;
            vt_device_gprint("vtasicapture: Can't queue buffer %d, device = %s\n", static_cast<int>(i),
                             m_strName.c_str());
            return fail(vt_call_failed("cannot queue buffer " + std::to_string(i), "VIDIOC_QBUF", err), true);
        }
    m_nCurBufIndex = -1;
    return true;
}

bool vt_v4l2_asi_input_device::start_capture()
{
    m_failure.clear();
    m_queueLines.reset();
    m_dequeueLines.reset();
    // A node that the last stop could not stream off still streams into
    // its queue, which holds every buffer but the one handed out last (that
    // one goes back with the next block taken): the run goes on with it.
    if (!is_open() || m_bStreaming)
        return true;
    vt_device_console_forget();
    // A buffer left out of the queue would never be filled, and without
    // stream-on none is: either way the run would capture nothing.
    if (!add_buffers_to_queue())
        return false;
    int type = m_eDeviceType;
    if (xioctl(m_hVideo, VIDIOC_STREAMON, &type) != 0) {
        const int err = errno;
        vt_device_gprint("vtasicapture: Can't stream on, device = %s\n", m_strName.c_str());
        return fail(vt_call_failed("cannot start streaming", "VIDIOC_STREAMON", err), true);
    }
    m_bStreaming = true;
    return true;
}

void vt_v4l2_asi_input_device::stop_capture()
{
    if (!is_open())
        return;
    int type = m_eDeviceType;
    if (xioctl(m_hVideo, VIDIOC_STREAMOFF, &type) != 0 && m_bStreaming)
        return;  // still streaming: the held buffer goes back with the next block
    m_bStreaming = false;
    // Stream off hands every buffer back: none is held any more, none is
    // waiting to be given back.
    m_nCurBufIndex = -1;
    m_vRefused.clear();
}

bool vt_v4l2_asi_input_device::restart_capture()
{
    // A node that refuses the stream-off streams on as it is: the start
    // then goes on with it, the refused buffers still offered at each block.
    stop_capture();
    return start_capture();
}

bool vt_v4l2_asi_input_device::requeue_refused()
{
    std::size_t given = 0;
    bool ok = true;
    for (; given < m_vRefused.size(); ++given) {
        const std::uint32_t index = m_vRefused[given];
        if (xioctl(m_hVideo, VIDIOC_QBUF, &record(m_vVideoBuf[index])) != 0) {
            const int err = errno;
            fail_streaming(vt_call_failed("cannot queue buffer " + std::to_string(index), "VIDIOC_QBUF", err),
                           m_queueLines,
                           "vtasicapture: Can't queue buffer " + std::to_string(index) + ", device = " + m_strName);
            ok = false;
            break;
        }
    }
    m_vRefused.erase(m_vRefused.begin(), m_vRefused.begin() + static_cast<std::ptrdiff_t>(given));
    if (ok)
        m_queueLines.reset();
    return ok;
}

void vt_v4l2_asi_input_device::deinit_device()
{
    stop_capture();
    unmmap_buffers();
}

void vt_v4l2_asi_input_device::close_device()
{
    deinit_device();
    if (m_hVideo != -1)
        ::close(m_hVideo);
    m_hVideo = -1;
    m_bStreaming = false;
    m_buffer_size = 0;
}

bool vt_v4l2_asi_input_device::map_data(std::uint64_t& tStart, std::uint64_t& tStop, std::uint64_t& seq,
                                        std::uint8_t** data, std::size_t& size)
{
    // A node that does not stream (its restart was refused) has nothing to
    // hand out.
    if (!is_open() || !m_bStreaming)
        return false;
    v4l2_buffer b;
    v4l2_plane plane;
    std::memset(&b, 0, sizeof b);
    std::memset(&plane, 0, sizeof plane);
    b.type = m_eDeviceType;
    b.memory = V4L2_MEMORY_MMAP;
    if (is_mplane()) {
        b.m.planes = &plane;
        b.length = 1;
    }
    if (xioctl(m_hVideo, VIDIOC_DQBUF, &b) != 0) {
        const int err = errno;
        // EAGAIN: no block ready yet, the usual answer between blocks.
        if (err != EAGAIN)
            fail_streaming(vt_call_failed("cannot dequeue a buffer", "VIDIOC_DQBUF", err), m_dequeueLines,
                           "vtasicapture: Can't dequeue buffer, device = " + m_strName);
        // A queue the driver refused to take buffers back into may have
        // run dry: offer them again while no block comes.
        requeue_refused();
        return false;
    }
    m_dequeueLines.reset();
    // An index the driver never granted names no mapping of ours.
    if (b.index >= m_vVideoBuf.size())
        return false;

    vt_v4l2_buffers& entry = m_vVideoBuf[b.index];
    entry.buf = b;
    if (is_mplane())
        entry.planes[0] = plane;
    record(entry);

    // The block handed out last goes back, behind any the driver refused
    // before: a buffer it will not take is one fewer to fill, and a queue
    // that runs dry so stops the capture (the element's watch then restarts
    // the node, or gives up on it).
    if (m_nCurBufIndex >= 0 && static_cast<std::size_t>(m_nCurBufIndex) < m_vVideoBuf.size())
        m_vRefused.push_back(static_cast<std::uint32_t>(m_nCurBufIndex));
    m_nCurBufIndex = static_cast<int>(b.index);
    if (requeue_refused())
        m_failure.clear();

    seq = b.sequence;
    m_nBlockEndNs = -1;
    if ((b.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC &&
        (b.timestamp.tv_sec != 0 || b.timestamp.tv_usec != 0)) {
        m_nBlockEndNs = static_cast<std::int64_t>(b.timestamp.tv_sec) * 1000000000 +
                        static_cast<std::int64_t>(b.timestamp.tv_usec) * 1000;
        if ((b.flags & V4L2_BUF_FLAG_TSTAMP_SRC_MASK) == V4L2_BUF_FLAG_TSTAMP_SRC_SOE)
            m_nBlockEndNs += static_cast<std::int64_t>(frame_num_to_time(1));
    }
    tStart = frame_num_to_time(seq);
    tStop = frame_num_to_time(seq + 1);
    *data = entry.pData;
    const std::size_t used = is_mplane() ? plane.bytesused : b.bytesused;
    // The first three blocks after stream on carry nothing usable; never
    // trust a length beyond what is mapped.
    size = seq <= 2 ? 0 : (used < entry.nSize ? used : entry.nSize);
    return true;
}

vt_signal_state vt_v4l2_asi_input_device::get_signal_state() const
{
    if (!is_open())
        return vt_unknown;
    v4l2_dv_timings timings;
    std::memset(&timings, 0, sizeof timings);
    if (xioctl(m_hVideo, VIDIOC_QUERY_DV_TIMINGS, &timings) == 0)
        return vt_ok;
    switch (errno) {
    case ENODATA:
        return vt_no_data;
    case ENOLINK:
        return vt_no_link;
    case ENOLCK:
        return vt_no_lock;
    case ERANGE:
        return vt_range;
    default:
        return vt_unknown;
    }
}

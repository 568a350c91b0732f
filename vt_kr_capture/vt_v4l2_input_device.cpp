/*
 * Runs a V4L2 video node and, when it opens, the VBI node beside it as one memory-mapped streaming
 * input that pairs pictures with the ancillary lines of the same sequence number. init_device
 * checks the geometry and maps the buffers, add_buffers_to_queue gives the driver all but one
 * buffer of a node, start_capture streams on, and map_image or map_image_vbi then fetch a frame
 * through map_video. The buffer kept back backs the frame handed out and is returned once a newer
 * one has been dequeued. Buffers refused during the run wait in a list per node and are tried
 * again at the next map. restart_capture rebuilds both queues while the frame numbers go on, and a
 * mutex guards the points that relate the monotonic clock to picture time.
 */
#include "vt_kr_capture/vt_v4l2_input_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "vt_kr_capture/vt_frame_clock.h"
#include "vt_shared/vt_board_timing.h"
#include "vt_shared/vt_device_console.h"
#include "vt_shared/vt_failure_text.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr uint32_t kVideoCapture = V4L2_BUF_TYPE_VIDEO_CAPTURE;  // 1
constexpr uint32_t kVbiCapture = V4L2_BUF_TYPE_VBI_CAPTURE;      // 4

// The buffers a node needs: the one the device holds (the frame handed
// over) and one for the driver to fill meanwhile.
constexpr size_t kNeededBuffers = 2;

}  // namespace

vt_v4l2_input_device::vt_v4l2_input_device(vt_alarms_manager& alarms) : vt_v4l2_base_input_device(alarms)
{
}

// Closing has to happen here, while the buffers and the VBI descriptor of this class still exist;
// close_device is pure virtual in the base and cannot be reached from its destructor.
vt_v4l2_input_device::~vt_v4l2_input_device()
{
    close_device();
}

// Derives the path of the VBI node from that of the video node: for "/dev/video3" the loop copies
// "/dev/", appends "vbi" and moves past the word, and the last append adds the "3", giving
// "/dev/vbi3". A name without the word comes back unchanged.
std::string vt_v4l2_input_device::vbi_path(const std::string& strVideoName)
{
    // Every occurrence of the word, left to right, as a global replacement
    // of the literal pattern does.
    static const std::string from = "video", to = "vbi";
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit; (hit = strVideoName.find(from, at)) != std::string::npos; at = hit + from.size())
        out.append(strVideoName, at, hit - at).append(to);
    out.append(strVideoName, at, std::string::npos);
    return out;
}

// Opens the pair, checks it and maps its buffers, after closing whatever was open before. On
// success hVideoDevice has been taken over. When init itself fails the descriptor remains the
// caller's; when a later step fails, close_device has already released both nodes.
bool vt_v4l2_input_device::init_device(int& hVideoDevice, const std::string& strVideoName,
                                       vt_v4l2_enum_video_format format, v4l2_corvane_timecode_type eTimeCodeType,
                                       bool bGenerateFake, eBadFrameUsage nBadFrameUsage)
{
    close_device();
    m_failure.clear();
    const std::string vbi = vbi_path(strVideoName);
    m_strVbiName = vbi;
    // Non-blocking, because pair_vbi dequeues from this node inside the picture's own call and
    // must return at once when no lines are ready. A node that cannot be opened is no failure:
    // m_hVbi then stays negative and the device runs with pictures alone.
    const int hVbi = open(vbi.c_str(), O_RDWR | O_NONBLOCK);
    if (hVbi < 0)
        std::printf("vtkrcapture: Can't open vbi device: %s\n", vbi.c_str());
    else
        std::printf("vtkrcapture: Open vbi device: %s\n", vbi.c_str());
    // The VBI descriptor is still a local here, so close_device would not find it; it has to be
    // closed by hand on this path.
    if (!init(hVideoDevice, strVideoName, format, eTimeCodeType, bGenerateFake, nBadFrameUsage)) {
        if (hVbi >= 0)
            close(hVbi);
        return false;
    }
    // From here on close_device owns the VBI descriptor, so the next failure path needs no close
    // of its own.
    m_hVbi = hVbi;
    if (!init_device()) {
        close_device();
        return false;
    }
    // Stored only after everything worked, so init_again repeats a set-up that succeeded once.
    m_setup = {format, eTimeCodeType, bGenerateFake, nBadFrameUsage};
    return true;
}

// Only the video descriptor is passed in; init_device derives the VBI path from the name again and
// reopens that node itself.
bool vt_v4l2_input_device::init_again(int& hDevice, const std::string& name)
{
    const setup s = m_setup;
    return init_device(hDevice, name, s.format, s.eTimeCodeType, s.bGenerateFake, s.nBadFrameUsage);
}

// The format has to come first: it fixes m_nVideoStride, which mmap_buffers uses to check that a
// buffer holds a whole picture, and the driver sizes its buffers by the format in force when they
// are requested.
bool vt_v4l2_input_device::init_device()
{
    return set_video_format() && mmap_buffers();
}

// Selects the DV timing, then reads the current format and changes only its pixel format, so the
// size that follows from the timing is kept. S_FMT may adjust the request and writes back what the
// node will deliver, which is why the returned structure is checked afterwards.
bool vt_v4l2_input_device::set_video_format()
{
    if (!set_v4l2_video_format(kVideoCapture))
        return false;
    v4l2_format fmt{};
    fmt.type = kVideoCapture;
    if (xioctl(m_hDevice, VIDIOC_G_FMT, &fmt) < 0) {
        // errno is copied before the console call, since any library call in between may overwrite
        // it.
        const int err = errno;
        vt_device_console("vtkrcapture: Can't get VIDIOC_G_FMT\n");
        return fail(m_strName, false, "cannot report its format (VIDIOC_G_FMT: %s)", std::strerror(err));
    }
    fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_UYVY;
    if (xioctl(m_hDevice, VIDIOC_S_FMT, &fmt) < 0) {
        const int err = errno;
        vt_device_console("vtkrcapture: Can't get VIDIOC_S_FMT\n");
        return fail(m_strName, false, "refuses the UYVY format (VIDIOC_S_FMT: %s)", std::strerror(err));
    }
    return check_video_geometry(fmt);
}

bool vt_v4l2_input_device::check_video_geometry(const v4l2_format& fmt)
{
    // Every picture is read as the mode's width × height of 4:2:2: a node
    // that delivers anything else is not this input.
    const v4l2_pix_format& pix = fmt.fmt.pix;
    const uint32_t width = static_cast<uint32_t>(row().width), height = static_cast<uint32_t>(row().height);
    // UYVY takes two bytes a pixel, so a driver that reports 0 bytes a row is read as tightly
    // packed: 3840 for a width of 1920. A longer row is accepted as padding and kept in
    // m_nVideoStride; a shorter one fails the check below.
    const uint32_t stride = pix.bytesperline ? pix.bytesperline : 2 * width;
    if (pix.width != width || pix.height != height || pix.pixelformat != V4L2_PIX_FMT_UYVY || stride < 2 * width) {
        vt_device_console("vtkrcapture: video device %s delivers %ux%u (%u bytes a row), mode %d needs %ux%u UYVY\n",
                          m_strName.c_str(), pix.width, pix.height, pix.bytesperline, static_cast<int>(m_format.load()),
                          width, height);
        return fail(m_strName, false, "delivers %ux%u pictures (%u bytes a row), %s needs %ux%u UYVY", pix.width,
                    pix.height, pix.bytesperline, vt_board_mode_text(m_format).c_str(), width, height);
    }
    m_nVideoStride = stride;
    return true;
}

// Needs m_fmtVbi and the mapped VBI buffers, so it runs at the end of mmap_buffers.
bool vt_v4l2_input_device::check_vbi_geometry()
{
    // The lines go out under the mode's VBI caps, and are parsed as the
    // mode's lines: the node must deliver exactly those.
    const vt_board_format_full& r = row();
    const v4l2_vbi_format& f = m_fmtVbi;
    // Bytes for the lines of both fields at two bytes a sample: 1920 samples with 20+20 lines need
    // 2 × 1920 × 40 = 153600. The sum and product are 64-bit, so large counts reported by a driver
    // cannot wrap around.
    const uint64_t need = 2ull * f.samples_per_line * (uint64_t{f.count[0]} + f.count[1]);
    bool ok = f.samples_per_line == static_cast<uint32_t>(r.vbi_sample_per_line) &&
              f.count[0] == static_cast<uint32_t>(r.vbi_count[0]) &&
              f.count[1] == static_cast<uint32_t>(r.vbi_count[1]);
    for (const vt_v4l2_buffers& b : m_vVbiBuf)
        ok = ok && b.nSize >= need;
    if (!ok) {
        vt_device_console("vtkrcapture: vbi device %s delivers %u samples x %u+%u lines, mode %d needs %d x %d+%d\n",
                          m_strVbiName.c_str(), f.samples_per_line, f.count[0], f.count[1],
                          static_cast<int>(m_format.load()), r.vbi_sample_per_line, r.vbi_count[0], r.vbi_count[1]);
        return fail(m_strVbiName, false, "delivers %u samples x %u+%u lines, %s needs %d x %d+%d", f.samples_per_line,
                    f.count[0], f.count[1], vt_board_mode_text(m_format).c_str(), r.vbi_sample_per_line, r.vbi_count[0],
                    r.vbi_count[1]);
    }
    return ok;
}

// Requests and maps the buffers of one node. The driver may grant fewer than m_nBuffers, which is
// accepted down to kNeededBuffers. Buffers mapped before a failure stay in their vector, and
// init_device releases them through close_device.
bool vt_v4l2_input_device::map_node(int fd, uint32_t type, std::vector<vt_v4l2_buffers>& buffers,
                                    const std::string& node, const char* console)
{
    vt_mmap_failure why;
    if (!::mmap_buffers(fd, type, m_nBuffers, buffers, xioctl, &why)) {
        vt_device_console("%s", console);
        return fail(node, false, "%s", vt_mmap_failure_text(why, "cannot request buffers").c_str());
    }
    if (buffers.size() < kNeededBuffers) {
        const std::string granted = vt_buffers_granted(buffers.size(), kNeededBuffers);
        vt_device_console("vtkrcapture: %s device %s %s\n", type == kVbiCapture ? "vbi" : "video", node.c_str(),
                          granted.c_str());
        return fail(node, false, "%s", granted.c_str());
    }
    return true;
}

// Maps both nodes, then checks the sizes, since the buffer lengths are known only after mapping. A
// failure at any step leaves the clean-up to init_device.
bool vt_v4l2_input_device::mmap_buffers()
{
    if (!is_open())
        return false;
    if (m_hVbi >= 0) {
        v4l2_format fmt{};
        fmt.type = kVbiCapture;
        if (xioctl(m_hVbi, VIDIOC_G_FMT, &fmt) < 0) {
            const int err = errno;
            vt_device_console("vtkrcapture: Can't get vbi VIDIOC_G_FMT\n");
            return fail(m_strVbiName, false, "cannot report its VBI format (VIDIOC_G_FMT: %s)", std::strerror(err));
        }
        m_fmtVbi = fmt.fmt.vbi;
    }
    m_vVideoBuf.reserve(m_nBuffers);
    m_vVbiBuf.reserve(m_nBuffers);
    if (!map_node(m_hDevice, kVideoCapture, m_vVideoBuf, m_strName, "vtkrcapture: Can't map video buffers\n"))
        return false;
    if (m_hVbi >= 0 && !map_node(m_hVbi, kVbiCapture, m_vVbiBuf, m_strVbiName, "vtkrcapture: Can't map vbi buffers\n"))
        return false;
    // The smallest usable buffer, counted with the real row length: 3840 bytes × 1080 rows =
    // 4147200. _map_image describes the picture with this stride and height, so a smaller buffer
    // would be read past its end.
    const uint64_t picture = uint64_t{m_nVideoStride} * static_cast<uint64_t>(row().height);
    for (const vt_v4l2_buffers& b : m_vVideoBuf)
        if (b.nSize < picture) {
            vt_device_console("vtkrcapture: video device %s buffers hold %zu bytes, a picture needs %llu\n",
                              m_strName.c_str(), b.nSize, static_cast<unsigned long long>(picture));
            return fail(m_strName, false, "has buffers of %zu bytes, a picture needs %llu", b.nSize,
                        static_cast<unsigned long long>(picture));
        }
    return m_hVbi < 0 || check_vbi_geometry();
}

void vt_v4l2_input_device::unmmap_buffers()
{
    unmap_v4l2_buffers(m_vVideoBuf);
    unmap_v4l2_buffers(m_vVbiBuf);
}

// Starts the queues afresh: of four buffers, 0 to 2 go to the driver and 3 becomes the held one.
// The nodes must hold none of these buffers when it is called. The resets below drop what the
// previous run left in lists and flags.
bool vt_v4l2_input_device::add_buffers_to_queue()
{
    auto queue_all_but_last = [this](int fd, std::vector<vt_v4l2_buffers>& bufs, v4l2_buffer& held,
                                     const std::string& node) {
        if (fd < 0 || bufs.empty())
            return true;
        for (size_t i = 0; i + 1 < bufs.size(); ++i) {
            // The ioctl gets a copy because the driver writes into the structure; the stored
            // descriptor stays as mapped and can be queued again by a restart.
            v4l2_buffer b = bufs[i].buff;
            if (xioctl(fd, VIDIOC_QBUF, &b) < 0) {
                const int err = errno;
                vt_device_console("vtkrcapture: Can't queue buffer[%d], device = %s\n", static_cast<int>(i),
                                  node.c_str());
                return fail(node, true, "cannot queue buffer %zu (VIDIOC_QBUF: %s)", i, std::strerror(err));
            }
        }
        // Gives m_cur_buff or m_cur_vbi_buff a valid index before anything was captured, so
        // map_video has a buffer to return with the first frame.
        held = bufs.back().buff;
        return true;
    };
    m_bNextVbi = false;
    // The held buffers are queued for the first time with the first frame.
    m_bHeldQueued = false;
    m_bHeldVbiQueued = false;
    m_vRefusedVideo.clear();
    m_vRefusedVbi.clear();
    m_nLastNumber = 0;
    m_bVbiSilent = false;
    return queue_all_but_last(m_hDevice, m_vVideoBuf, m_cur_buff, m_strName) &&
           queue_all_but_last(m_hVbi, m_vVbiBuf, m_cur_vbi_buff, m_strVbiName);
}

// Returns the held buffer to its node just before the caller replaces it with a newer one. False
// comes back only when the very first queueing is refused, with m_failure set; a later refusal is
// noted, the buffer is put in the refused list, and the result is still true.
bool vt_v4l2_input_device::queue_held(int fd, v4l2_buffer& held, bool& queued, const std::string& node,
                                      std::vector<v4l2_buffer>& refused)
{
    if (xioctl(fd, VIDIOC_QBUF, &held) == 0) {
        queued = true;
        return true;
    }
    const int err = errno;
    // Once the node has had every buffer, one it refuses back is queued
    // again at each map and the run goes on with the others (a node that
    // keeps refusing runs dry, and the device watch restarts it); refused
    // at the first frame, the node never had it, and one that refuses its
    // buffers then would run dry.
    if (queued) {
        refused_back(node, held.index, err);
        refused.push_back(held);
        return true;
    }
    vt_device_console("vtkrcapture: Can't queue buffer[%d], device = %s\n", static_cast<int>(held.index), node.c_str());
    return fail(node, true, "cannot queue buffer %u (VIDIOC_QBUF: %s)", held.index, std::strerror(err));
}

// Returns a dequeued buffer that is not needed. Unlike queue_held it cannot end the run: a refusal
// only moves the buffer to the list that retry_refused works through.
void vt_v4l2_input_device::give_back(int fd, v4l2_buffer& buffer, std::vector<v4l2_buffer>& refused,
                                     const std::string& node)
{
    if (xioctl(fd, VIDIOC_QBUF, &buffer) == 0)
        return;
    refused_back(node, buffer.index, errno);
    refused.push_back(buffer);
}

// Tries the oldest refused buffer first and stops at the first refusal, so a node that keeps
// refusing costs one failed ioctl a map. With three waiting and the second refused, one is queued
// and two remain in order.
void vt_v4l2_input_device::retry_refused(int fd, std::vector<v4l2_buffer>& refused, const std::string& node)
{
    while (!refused.empty()) {
        v4l2_buffer b = refused.front();
        if (xioctl(fd, VIDIOC_QBUF, &b) < 0) {
            refused_back(node, b.index, errno);
            return;
        }
        refused.erase(refused.begin());
        // The node takes its buffers again: a later refusal is a new one.
        m_logRefused.reset();
    }
}

// Queues one node's buffers again during a restart. After the first refusal the rest are not tried
// but listed for later: with four buffers and a refusal at 1, buffer 0 is queued, 1 and 2 wait in
// the list and 3 is held. Only the first refusal is reported.
bool vt_v4l2_input_device::requeue_node(int fd, std::vector<vt_v4l2_buffers>& bufs, v4l2_buffer& held,
                                        std::vector<v4l2_buffer>& refused, const std::string& node)
{
    if (fd < 0 || bufs.empty())
        return true;
    bool ok = true;
    for (size_t i = 0; i + 1 < bufs.size(); ++i) {
        v4l2_buffer b = bufs[i].buff;
        if (ok && xioctl(fd, VIDIOC_QBUF, &b) == 0) {
            m_bQueued = true;
            continue;
        }
        if (ok)
            refused_back(node, static_cast<uint32_t>(i), errno);
        ok = false;
        refused.push_back(bufs[i].buff);
    }
    held = bufs.back().buff;
    return ok;
}

// Takes both nodes through stream-off, queueing and stream-on without unmapping anything.
// Stream-off makes the driver give up all its buffers, which is what allows them to be queued
// again. It returns at the first streaming step refused, but a refused buffer does not keep the
// nodes from being started.
bool vt_v4l2_input_device::restart_capture()
{
    if (!is_open())
        return false;
    m_runFailure.clear();
    int type = kVideoCapture;
    if (xioctl(m_hDevice, VIDIOC_STREAMOFF, &type) < 0)
        return restart_refused(m_strName, "vtkrcapture: Can't stop video device", "VIDIOC_STREAMOFF",
                               "cannot stop streaming", errno);
    if (m_hVbi >= 0) {
        type = kVbiCapture;
        if (xioctl(m_hVbi, VIDIOC_STREAMOFF, &type) < 0)
            return restart_refused(m_strVbiName, "vtkrcapture: Can't stop vbi device", "VIDIOC_STREAMOFF",
                                   "cannot stop streaming", errno);
    }
    // Every buffer is the device's again: queued as at the start, the last
    // of each node held. The held ones go back with the next picture, a
    // refusal then being one of a node that had its buffers.
    m_bQueued = false;
    m_bNextVbi = false;
    m_vRefusedVideo.clear();
    m_vRefusedVbi.clear();
    // A picture made up before the next one comes keeps the last number.
    const uint32_t sequence = m_cur_buff.sequence;
    const bool video = requeue_node(m_hDevice, m_vVideoBuf, m_cur_buff, m_vRefusedVideo, m_strName);
    // The first node that refused names the failure.
    const vt_device_failure first = m_runFailure;
    const bool vbi = requeue_node(m_hVbi, m_vVbiBuf, m_cur_vbi_buff, m_vRefusedVbi, m_strVbiName);
    if (!video)
        m_runFailure = first;
    m_cur_buff.sequence = sequence;
    m_bHeldQueued = true;
    m_bHeldVbiQueued = true;
    // The VBI node starts before the video node, as in start_capture, so that lines are already
    // being captured when the first picture arrives.
    if (m_hVbi >= 0) {
        type = kVbiCapture;
        if (xioctl(m_hVbi, VIDIOC_STREAMON, &type) < 0)
            return restart_refused(m_strVbiName, "vtkrcapture: Can't start vbi device", "VIDIOC_STREAMON",
                                   "cannot start streaming", errno);
    }
    type = kVideoCapture;
    if (xioctl(m_hDevice, VIDIOC_STREAMON, &type) < 0) {
        // Saved before the VBI node is streamed off again, as that ioctl may change errno.
        const int err = errno;
        if (m_hVbi >= 0) {
            type = kVbiCapture;
            xioctl(m_hVbi, VIDIOC_STREAMOFF, &type);
        }
        return restart_refused(m_strName, "vtkrcapture: Can't start video device", "VIDIOC_STREAMON",
                               "cannot start streaming", err);
    }
    // Set once both nodes stream, even if a buffer was refused. In that case the result is false
    // while the refused buffers wait for retry_refused in the next map_video.
    m_bRebase = true;
    return video && vbi;
}

// Numbers the first picture after a restart. At 25 Hz, with last number 100, m_nCurFakeFrame 4 and
// 400 ms of silence: made is 3, captured 97, silent (400 + 20) / 40 = 10, and the result 107. The
// lower bound of last + 1 keeps numbers rising when the silence was short. It reads m_tLastHWFrame
// and m_nCurFakeFrame, so map_video must call it before resetting them.
uint64_t vt_v4l2_input_device::number_after_restart() const
{
    // The frames made since the last captured one covered part of the
    // silence; the frames it lasted, rounded, place the new one.
    const uint64_t last = m_nLastNumber;
    const uint64_t made = m_nCurFakeFrame > 0 ? m_nCurFakeFrame - 1 : 0;
    const uint64_t captured = last > made ? last - made : 0;
    const int64_t d = static_cast<int64_t>(frame_duration_ms());
    const int64_t e = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - m_tLastHWFrame).count();
    const uint64_t silent = d > 0 && e > 0 ? static_cast<uint64_t>((e + d / 2) / d) : 0;
    return std::max(last + 1, captured + silent);
}

// Records how monotonic time and picture time correspond. The first point stays as the anchor and
// the second is replaced as the run goes on, so the distance between them grows and jitter in
// single stamps weighs less. Buffers with another kind of time stamp are ignored.
void vt_v4l2_input_device::note_time_line(const v4l2_buffer& buf, const vt_capture_frame& frame)
{
    if ((buf.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) != V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC)
        return;
    time_point_pair p;
    // Seconds and microseconds become nanoseconds: 5 s and 40000 µs give 5040000000.
    p.mono =
        static_cast<int64_t>(buf.timestamp.tv_sec) * 1000000000 + static_cast<int64_t>(buf.timestamp.tv_usec) * 1000;
    // The stamp is the frame's start or its end on the wire.
    const bool soe = (buf.flags & V4L2_BUF_FLAG_TSTAMP_SRC_MASK) == V4L2_BUF_FLAG_TSTAMP_SRC_SOE;
    p.pts = static_cast<int64_t>(soe ? frame.ptsStart : frame.ptsStop);
    std::lock_guard<std::mutex> lock(m_csTimeLine);
    if (m_nTimeLine == 0) {
        m_timeLine[0] = p;
        m_nTimeLine = 1;
    } else if (p.mono > m_timeLine[0].mono && p.pts > m_timeLine[0].pts) {
        m_timeLine[1] = p;
        m_nTimeLine = 2;
    }
}

// Converts a monotonic time to picture time along the line through the two points. With points
// (1000, 500) and (3000, 2600) the scale is 2100 / 2000 = 1.05, so 5000 gives 500 + 4000 × 1.05 =
// 4700. Until two points exist it returns false and leaves pts untouched. note_time_line stores a
// second point only when it lies after the first, which keeps the divisor above zero.
bool vt_v4l2_input_device::picture_time_at(int64_t mono_ns, int64_t& pts) const
{
    std::lock_guard<std::mutex> lock(m_csTimeLine);
    if (m_nTimeLine < 2)
        return false;
    // The board clock need not run at the monotonic clock's rate: the
    // pictures' own spacing gives the scale.
    const time_point_pair& a = m_timeLine[0];
    const time_point_pair& b = m_timeLine[1];
    const long double scale = static_cast<long double>(b.pts - a.pts) / static_cast<long double>(b.mono - a.mono);
    pts = a.pts + static_cast<int64_t>(std::llround(static_cast<long double>(mono_ns - a.mono) * scale));
    return true;
}

// Streams the nodes on and restarts the clock by which missing frames are judged. The points of
// the previous run are dropped first, since they would give a wrong scale with the new picture
// times. Without an open node it only resets the clock and reports success.
bool vt_v4l2_input_device::start_capture()
{
    {
        std::lock_guard<std::mutex> lock(m_csTimeLine);
        m_nTimeLine = 0;
    }
    const auto t0 = clock_type::now();
    m_failure.clear();
    if (is_open()) {
        if (m_hVbi >= 0) {
            int type = kVbiCapture;
            if (xioctl(m_hVbi, VIDIOC_STREAMON, &type) < 0) {
                const int err = errno;
                vt_device_console("vtkrcapture: Can't start vbi device\n");
                return fail(m_strVbiName, true, "cannot start streaming (VIDIOC_STREAMON: %s)", std::strerror(err));
            }
        }
        int type = kVideoCapture;
        if (xioctl(m_hDevice, VIDIOC_STREAMON, &type) < 0) {
            const int err = errno;
            vt_device_console("vtkrcapture: Can't start video device\n");
            // Nothing of the failed start streams on.
            if (m_hVbi >= 0) {
                type = kVbiCapture;
                xioctl(m_hVbi, VIDIOC_STREAMOFF, &type);
            }
            return fail(m_strName, true, "cannot start streaming (VIDIOC_STREAMON: %s)", std::strerror(err));
        }
    }
    // Set after stream-on, so the time the driver took to start does not count as time without a
    // frame.
    m_nCurFakeFrame = 1;
    m_tLastHWFrame = clock_type::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t0).count();
    std::printf("vt_kr_capture: v4l2 start: %zu [ms]\n", static_cast<size_t>(ms));
    return true;
}

// m_bQueued is cleared only after every open node has accepted its stream-off. On a refusal it
// keeps its value, which tells that a node may still hold buffers; if the video node refuses, the
// VBI node is not tried.
void vt_v4l2_input_device::stop_capture()
{
    if (!is_open())
        return;
    int type = kVideoCapture;
    if (xioctl(m_hDevice, VIDIOC_STREAMOFF, &type) < 0)
        return;
    if (m_hVbi >= 0) {
        type = kVbiCapture;
        if (xioctl(m_hVbi, VIDIOC_STREAMOFF, &type) < 0)
            return;
    }
    m_bQueued = false;
}

// Streaming is stopped before unmapping, so the driver is asked to let go of the buffers before
// their memory is given up.
void vt_v4l2_input_device::deinit_device()
{
    stop_capture();
    unmmap_buffers();
}

// Also called with nothing open, at the start of init_device: stop_capture then returns early and
// the VBI descriptor is tested first. uninit comes last because stop_capture still needs the video
// descriptor.
void vt_v4l2_input_device::close_device()
{
    deinit_device();
    if (m_hVbi >= 0) {
        close(m_hVbi);
        m_hVbi = -1;
    }
    uninit();
}

// Describes the held buffer as the frame's picture and works out its number and times. map_video
// uses it for captured pictures and, with m_cur_buff unchanged, for generated ones.
bool vt_v4l2_input_device::_map_image(vt_capture_frame& frame)
{
    if (m_cur_buff.index >= m_vVideoBuf.size())
        return false;
    frame.bValid = true;
    if (m_cur_buff.flags & V4L2_BUF_FLAG_TIMECODE) {
        frame.bTimecode = true;
        frame.timecode = m_cur_buff.timecode;
    }
    const vt_board_format_full& r = row();
    frame.image.InitImage(static_cast<unsigned char*>(m_vVideoBuf[m_cur_buff.index].pData),
                          VTSDK::VTSize(r.width, r.height, VTSDK::VTAspectRatio(16, 9)),
                          static_cast<int>(m_nVideoStride), m_fieldOrder, VTSDK::FORMAT_UYVY);
    const vt_frame_clock clock(m_format);
    const uint32_t s = m_cur_buff.sequence;
    // Turns the board's sequence into the running frame number: with m_nFakeFrame 5, sequence 120
    // and m_nUnfakeFrame 2 it is 123. A repeated picture has the same sequence, so its number can
    // move on only through the two counters.
    const uint64_t n = static_cast<uint64_t>(m_nFakeFrame + static_cast<int64_t>(s) - m_nUnfakeFrame);
    const uint64_t next =
        static_cast<uint64_t>(m_nFakeFrame + static_cast<int64_t>(static_cast<uint32_t>(s + 1)) - m_nUnfakeFrame);
    // Both ends come from the frame clock rather than from a start plus a rounded duration, so one
    // frame stops exactly where the next starts, also at rates whose frame is no whole number of
    // milliseconds.
    frame.ptsStart = clock.frame_time(n);
    frame.ptsStop = clock.frame_time(next);
    frame.nSeq = n;
    m_nLastNumber = n;
    frame.sysTime = 0;
    frame.sysPts = 0;
    // sysTime and sysPts must describe the same instant, the end of the frame: a stamp taken at
    // the frame's start is moved on by the frame's duration, one taken at its end is used as it
    // is. With any other clock both stay 0.
    if ((m_cur_buff.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC) {
        frame.sysTime = static_cast<uint64_t>(m_cur_buff.timestamp.tv_sec) * 1000000000u +
                        static_cast<uint64_t>(m_cur_buff.timestamp.tv_usec) * 1000u;
        if ((m_cur_buff.flags & V4L2_BUF_FLAG_TSTAMP_SRC_MASK) == V4L2_BUF_FLAG_TSTAMP_SRC_SOE)
            frame.sysTime += frame.ptsStop - frame.ptsStart;
        frame.sysPts = frame.ptsStop;
    }
    note_time_line(m_cur_buff, frame);
    ++m_nFrameNumber;
    return true;
}

// Looks for the lines whose sequence equals the picture's. Older ones go back to the driver, newer
// ones are kept in m_next_vbi_buff for a later picture, and a match replaces the held buffer.
// False means no lines for this picture, or a first queueing that was refused, which m_failure
// then shows.
bool vt_v4l2_input_device::pair_vbi(uint32_t sequence)
{
    // Each pass hands a buffer back to the driver or ends, so this ends.
    for (size_t pass = 0; pass <= m_vVbiBuf.size(); ++pass) {
        v4l2_buffer candidate{};
        if (m_bNextVbi) {
            candidate = m_next_vbi_buff;
            m_bNextVbi = false;
        } else {
            candidate.type = kVbiCapture;
            candidate.memory = V4L2_MEMORY_MMAP;
            if (xioctl(m_hVbi, VIDIOC_DQBUF, &candidate) < 0 || candidate.index >= m_vVbiBuf.size())
                return false;
        }
        const int32_t ahead = static_cast<int32_t>(candidate.sequence - sequence);
        if (ahead < 0) {
            // Lines of a picture already gone: back to the driver.
            give_back(m_hVbi, candidate, m_vRefusedVbi, m_strVbiName);
            continue;
        }
        if (ahead > 0) {
            m_next_vbi_buff = candidate;
            m_bNextVbi = true;
            return false;
        }
        // The previous lines go back only now that their replacement is in hand, so a VBI buffer
        // stays held even when pictures come without lines.
        if (!queue_held(m_hVbi, m_cur_vbi_buff, m_bHeldVbiQueued, m_strVbiName, m_vRefusedVbi))
            return false;
        m_cur_vbi_buff = candidate;
        return true;
    }
    return false;
}

// Fetches the next picture and its lines. True with vbi null is a picture without lines; false
// means there is no frame for the caller. Refused buffers are offered again before dequeuing, so a
// node short of buffers gets them back as early as possible.
bool vt_v4l2_input_device::map_video(vt_capture_frame& frame, const vt_v4l2_buffers*& vbi, size_t& vbi_bytes)
{
    vbi = nullptr;
    vbi_bytes = 0;
    if (!is_open())
        return false;
    retry_refused(m_hDevice, m_vRefusedVideo, m_strName);
    if (m_hVbi >= 0)
        retry_refused(m_hVbi, m_vRefusedVbi, m_strVbiName);
    v4l2_buffer buf{};
    buf.type = kVideoCapture;
    buf.memory = V4L2_MEMORY_MMAP;
    if (xioctl(m_hDevice, VIDIOC_DQBUF, &buf) < 0) {
        // The held picture again, as a generated frame numbered one further.
        if (errno == EAGAIN && can_add_fake_image()) {
            m_b_scte104 = false;
            const bool mapped = _map_image(frame);
            // The held picture again: not captured at its stamp.
            frame.sysTime = 0;
            frame.sysPts = 0;
            return mapped;
        }
        return false;
    }
    if (buf.index >= m_vVideoBuf.size())
        return false;
    if (m_bRebase) {
        // The first picture after a restart: the board counts from its
        // stream-on again, the numbering goes on by the time that passed.
        m_bRebase = false;
        // Solved from the formula in _map_image so that this picture gets the wanted number: with
        // m_nFakeFrame 5, sequence 0 and number 107 the counter becomes -102, and 5 + 0 + 102 is
        // 107 again. Later pictures follow on from there.
        m_nUnfakeFrame =
            m_nFakeFrame + static_cast<int64_t>(buf.sequence) - static_cast<int64_t>(number_after_restart());
    }
    m_nCurFakeFrame = 1;
    m_tLastHWFrame = clock_type::now();
    // The old buffer has to be queued before m_cur_buff is overwritten; its index would otherwise
    // be lost and the driver would have one buffer fewer after each picture.
    if (!queue_held(m_hDevice, m_cur_buff, m_bHeldQueued, m_strName, m_vRefusedVideo))
        return false;
    m_cur_buff = buf;
    _map_image(frame);
    // The pair captures a frame when its picture comes with its lines: a
    // VBI node that runs dry is a node that delivers nothing.
    if (m_hVbi < 0) {
        note_captured();
        return true;
    }
    if (!pair_vbi(m_cur_buff.sequence)) {
        m_bVbiSilent = true;
        // Missing lines alone do not hold the picture back, so it goes out without them. Only a
        // failure recorded by queue_held in pair_vbi turns this into false.
        return !m_failure.failed();
    }
    m_bVbiSilent = false;
    note_captured();
    const vt_v4l2_buffers& held = m_vVbiBuf[m_cur_vbi_buff.index];
    // The driver's byte count is limited to the mapped length, so a reader going by vbi_bytes
    // stays inside the buffer. With 0 bytes vbi stays null, though the frame has been counted as
    // captured.
    vbi_bytes = std::min<size_t>(m_cur_vbi_buff.bytesused, held.nSize);
    if (vbi_bytes != 0)
        vbi = &held;
    return true;
}

// Delivers the picture together with what is decoded from its lines: teletext and a pending
// SCTE-104 message. Without lines the pending flag is cleared and the picture goes out alone.
bool vt_v4l2_input_device::map_image(vt_capture_frame& frame)
{
    const vt_v4l2_buffers* vbi = nullptr;
    size_t bytes = 0;
    if (!map_video(frame, vbi, bytes))
        return false;
    if (!vbi) {
        m_b_scte104 = false;
        return true;
    }
    uint8_t* lines = static_cast<uint8_t*>(vbi->pData);
    const uint32_t k = m_fmtVbi.samples_per_line;
    // Only the lines the buffer holds are read.
    const uint64_t have = k ? bytes / (2ull * k) : 0;
    uint32_t counts[2];
    counts[0] = static_cast<uint32_t>(std::min<uint64_t>(m_fmtVbi.count[0], have));
    counts[1] = static_cast<uint32_t>(std::min<uint64_t>(m_fmtVbi.count[1], have - counts[0]));
    parsing_teletext(lines, k, counts, &frame.pDVBTeletextData, frame.nDVBTeletextSize);
    parse_vbi_data(lines, k, static_cast<int>(m_fmtVbi.start[0]), counts[0]);
    // The second field's lines follow the first's directly, so they start 2 × k × counts[0] bytes
    // in; start[1] gives the number of their first line.
    if (counts[1] > 0)
        parse_vbi_data(lines + 2ull * k * counts[0], k, static_cast<int>(m_fmtVbi.start[1]), counts[1]);
    // Comes after the parsing, which can make a message pending that this call is to attach.
    set_scte_data(frame);
    return true;
}

// Hands the raw lines over in place of parsing them, and clears the pending SCTE-104 flag.
bool vt_v4l2_input_device::map_image_vbi(vt_capture_frame& frame)
{
    const vt_v4l2_buffers* vbi = nullptr;
    size_t bytes = 0;
    if (!map_video(frame, vbi, bytes))
        return false;
    if (vbi) {
        // Points into the mapped buffer without a copy. The bytes stay valid only until a later
        // map call gives this buffer back to the driver, or the buffers are queued again or
        // unmapped.
        frame.pVBIData = static_cast<uint8_t*>(vbi->pData);
        frame.nVBISize = bytes;
    }
    m_b_scte104 = false;
    return true;
}

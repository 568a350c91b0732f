#include "vt_kr_renderer/vt_mpln_output_device.h"
#include "vt_shared/vt_device_console.h"
#include "vt_shared/vt_failure_text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <sys/mman.h>

#include "platform/corvane_v4l2_ioctl.h"

vt_mpln_output_device::vt_mpln_output_device(vt_renderer_statistics& statistics)
    : vt_v4l2_base_output_device(statistics)
{
}

vt_mpln_output_device::~vt_mpln_output_device()
{
    close_device();
}

int vt_mpln_output_device::audio_channels_for_lines(std::uint32_t lines)
{
    if (lines <= 2)
        return 4;
    if (lines <= 4)
        return 8;
    return 16;
}

bool vt_mpln_output_device::init_device(int& fd, const std::string& name, vt_v4l2_enum_sdi_mode mode,
                                        v4l2_corvane_timecode_type timecodeType, bool watchdog,
                                        std::uint32_t nHWBuffers, bool bFullColorRange, std::uint32_t nAudioLines)
{
    if (!init(fd, name, watchdog, mode, timecodeType))
        return fail_setup(name, mode);
    m_setup = {mode, timecodeType, watchdog, nHWBuffers, bFullColorRange, nAudioLines};
    m_nSdiAudioChCnt = audio_channels_for_lines(nAudioLines);
    m_nHWBuffers = nHWBuffers < 3 ? 3 : nHWBuffers;
    m_bFullColorRange = bFullColorRange;
    v4l2_control groups{};
    groups.id = V4L2_CID_CORVANE_AUDIO_GROUPS;
    groups.value = m_nSdiAudioChCnt / 4;
    bool ok = true;
    if (xioctl(m_hDevice, VIDIOC_S_CTRL, &groups) == -1) {
        const int err = errno;
        vt_device_console("vkkrrenderer: [mmap] Can't set %d audio groups, device = %s, err=%d/'%s'\n", groups.value,
                          name.c_str(), err, std::strerror(err));
        ok = false;
    }
    if (ok)
        ok = set_v4l2_video_format(V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE) && map_buffers();
    if (!ok) {
        fail_setup(name, mode);
        close_device();
        return false;
    }
    return true;
}

bool vt_mpln_output_device::map_buffers()
{
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
    if (xioctl(m_hDevice, VIDIOC_G_FMT, &fmt) == -1) {
        vt_device_console("vkkrrenderer: [mmap] Can't get format, device = %s\n", m_strName.c_str());
        return false;
    }
    if (fmt.fmt.pix_mp.field != V4L2_FIELD_NONE)
        fmt.fmt.pix_mp.field = V4L2_FIELD_ALTERNATE;
    fmt.fmt.pix_mp.pixelformat = V4L2_PIX_FMT_CORVANE_VTC8;
    fmt.fmt.pix_mp.quantization =
        static_cast<std::uint8_t>(m_bFullColorRange ? V4L2_QUANTIZATION_FULL_RANGE : V4L2_QUANTIZATION_LIM_RANGE);
    if (xioctl(m_hDevice, VIDIOC_S_FMT, &fmt) == -1) {
        vt_device_console("vkkrrenderer: [mmap] Can't set format, device = %s\n", m_strName.c_str());
        return false;
    }
    m_videoFormat = pixel_format_to_vt(fmt.fmt.pix_mp.pixelformat);

    v4l2_dv_timings timings{};
    if (xioctl(m_hDevice, VIDIOC_G_DV_TIMINGS, &timings) == -1) {
        vt_device_console("vkkrrenderer: [mmap] Can't obtain timing info, device = %s\n", m_strName.c_str());
        return false;
    }
    m_timings = timings;
    const v4l2_bt_timings& bt = timings.bt;
    const std::uint32_t W = bt.width;
    const std::uint32_t H = bt.height;
    // The fifos make the mode's picture; a timing of another size cannot
    // carry it.
    if (static_cast<std::int64_t>(W) != row().width || static_cast<std::int64_t>(H) != row().height) {
        vt_device_console("vkkrrenderer: [mmap] timing %ux%u does not fit mode %dx%d, device = %s\n", W, H, row().width,
                          row().height, m_strName.c_str());
        return false;
    }
    const bool interlaced = bt.interlaced != 0;
    std::uint32_t L[2] = {bt.vsync + bt.vbackporch, interlaced ? bt.il_vsync + bt.il_vbackporch : 0u};
    std::uint32_t count = m_nHWBuffers;
    m_eFieldOrder = interlaced ? VTSDK::FieldOrder_Upper_First : VTSDK::FieldOrder_Progressive;
    if (interlaced)
        count = 2 * m_nHWBuffers;
    for (int f = 0; f < 2; ++f)
        m_nVbiSize[f] = static_cast<std::int32_t>(static_cast<std::uint32_t>(W * 20u * L[f] / 8u));

    // The 16-bit staging lines the VANC writers fill.
    m_VBIdata16bit.assign(static_cast<std::size_t>(m_nVbiSize[0] + m_nVbiSize[1]) * 16 / 10, 0);
    m_VBI = vt_vbi_data{};
    if (L[0] <= MAX_VBI_LINES && L[1] <= MAX_VBI_LINES) {
        m_VBI.m_nLines[0] = L[0];
        m_VBI.m_nLines[1] = L[1];
        m_VBI.m_nStride = 4u * W;
        m_VBI.m_nSize = std::min<std::size_t>(m_VBI.m_nStride * (L[0] + L[1]), m_VBIdata16bit.size());
        m_VBI.m_pData = m_VBIdata16bit.data();
        m_VBI.m_bValid = m_VBI.m_nSize != 0;
    }
    BlackUYVY16(m_VBIdata16bit.data(), m_VBIdata16bit.size());

    std::uint32_t picture[2];
    if (interlaced) {
        picture[0] = (H / 2) * W * 2;
        picture[1] = ((H + 1) / 2) * W * 2;
    } else {
        picture[0] = picture[1] = W * H * 2;
    }

    const std::uint64_t tw = std::uint64_t{bt.width} + bt.hfrontporch + bt.hsync + bt.hbackporch;
    std::uint64_t th = std::uint64_t{bt.height} + bt.vfrontporch + bt.vsync + bt.vbackporch;
    if (interlaced)
        th += std::uint64_t{bt.il_vfrontporch} + bt.il_vsync + bt.il_vbackporch;
    double x = bt.pixelclock ? static_cast<double>(tw * th * 48000ull / bt.pixelclock) : 0.0;
    if (bt.flags & V4L2_DV_FL_REDUCED_FPS)
        x = x * 1001.0 / 1000.0;
    std::uint32_t frames[2];
    if (interlaced) {
        const double F0 = static_cast<double>(bt.vsync + bt.vbackporch + bt.il_vfrontporch + H / 2);
        frames[0] = static_cast<std::uint32_t>(std::llround(F0 * (x / static_cast<double>(th ? th : 1))));
        frames[1] = static_cast<std::uint32_t>(std::llround(x)) - frames[0];
    } else {
        frames[0] = frames[1] = static_cast<std::uint32_t>(std::llround(x));
    }

    // The words of a failed step, as mmap_buffers says them for the
    // single-planar nodes.
    auto mapping_failed = [this](vt_mmap_failure::step step, std::uint32_t index, int err) {
        return fail(m_strName, vt_mmap_failure_text({step, index, err}, "cannot get buffers"));
    };
    v4l2_requestbuffers req{};
    req.count = count;
    req.type = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
    req.memory = V4L2_MEMORY_MMAP;
    if (xioctl(m_hDevice, VIDIOC_REQBUFS, &req) == -1) {
        const int err = errno;
        vt_device_console("vkkrrenderer: [mmap] Can't obtain buffers number, device = %s\n", m_strName.c_str());
        return mapping_failed(vt_mmap_failure::step::request, 0, err);
    }
    // The slots go out a frame at a time: a frame's buffers (a pair of
    // fields when interlaced) are the least it plays with.
    const std::uint32_t needed = interlaced ? 2u : 1u;
    if (req.count < needed) {
        vt_device_console("vkkrrenderer: [mmap] Can't obtain buffers number, device = %s\n", m_strName.c_str());
        return fail(m_strName, vt_buffers_granted(req.count, needed));
    }
    m_vBuffers.clear();
    m_vBuffers.reserve(req.count);
    for (std::uint32_t i = 0; i < req.count; ++i) {
        m_vBuffers.emplace_back();
        vt_mpln_buffers& rec = m_vBuffers.back();
        rec.buff.index = i;
        rec.buff.type = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
        rec.buff.memory = V4L2_MEMORY_MMAP;
        rec.buff.length = MAX_PLANES;
        rec.buff.m.planes = rec.planes;
        if (xioctl(m_hDevice, VIDIOC_QUERYBUF, &rec.buff) == -1) {
            const int err = errno;
            vt_device_console("vkkrrenderer: [mmap] Can't init buffer[%d<%d], device = %s\n", static_cast<int>(i),
                              static_cast<int>(req.count), m_strName.c_str());
            m_vBuffers.pop_back();
            return mapping_failed(vt_mmap_failure::step::query, i, err);
        }
        rec.field = interlaced && (i & 1) ? 1 : 0;
        rec.buff.field = interlaced ? ((i & 1) ? V4L2_FIELD_BOTTOM : V4L2_FIELD_TOP) : V4L2_FIELD_NONE;
        const std::uint32_t planes = std::min<std::uint32_t>(rec.buff.length, MAX_PLANES);
        for (std::uint32_t p = 0; p < planes; ++p) {
            void* m = ::mmap(nullptr, rec.planes[p].length, PROT_READ | PROT_WRITE, MAP_SHARED, m_hDevice,
                             rec.planes[p].m.mem_offset);
            if (rec.planes[p].length == 0 || m == MAP_FAILED) {
                const int err = m == MAP_FAILED ? errno : EINVAL;
                vt_device_console("vkkrrenderer: [mmap] Can't map field[%d] for bufer[%d<%d], device = %s\n",
                                  static_cast<int>(p), static_cast<int>(i), static_cast<int>(req.count),
                                  m_strName.c_str());
                if (m != MAP_FAILED)
                    ::munmap(m, rec.planes[p].length);
                // A buffer the element cannot write would air whatever it
                // held: the output cannot play without every buffer. What
                // was mapped is unmapped by close_device().
                return mapping_failed(vt_mmap_failure::step::map, i, err);
            }
            rec.data[p] = static_cast<std::uint8_t*>(m);
            rec.length[p] = rec.planes[p].length;
        }
        rec.picture_bytes = picture[rec.field];
        rec.audio_frames = frames[interlaced ? rec.field : 0];
        rec.planes[0].bytesused =
            picture[rec.field] + static_cast<std::uint32_t>(m_nVbiSize[interlaced ? rec.field : 0]);
        if (planes > 1)
            rec.planes[1].bytesused = static_cast<std::uint32_t>(m_nSdiAudioChCnt) * 4u * rec.audio_frames;
    }
    // The records no longer move: point each buffer at its own planes.
    for (vt_mpln_buffers& rec : m_vBuffers)
        rec.buff.m.planes = rec.planes;
    m_nFieldBufIndex[0] = m_nFieldBufIndex[1] = -1;
    m_nNextFrame = 0;
    return true;
}

void vt_mpln_output_device::unmap_buffers()
{
    for (vt_mpln_buffers& rec : m_vBuffers)
        for (int p = 0; p < MAX_PLANES; ++p)
            if (rec.data[p]) {
                ::munmap(rec.data[p], rec.length[p]);
                rec.data[p] = nullptr;
                rec.length[p] = 0;
            }
    m_vBuffers.clear();
}

void vt_mpln_output_device::close_device()
{
    if (is_open()) {
        int type = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
        if (xioctl(m_hDevice, VIDIOC_STREAMOFF, &type) == -1)
            vt_device_console("vtkrrenderer: [mmap] Can't stream off, device = %s\n", m_strName.c_str());
    }
    release();
}

void vt_mpln_output_device::release()
{
    unmap_buffers();
    m_nFieldBufIndex[0] = m_nFieldBufIndex[1] = -1;
    m_nNextFrame = 0;
    m_nLastFrameNumber = 0;
    m_nLastFrameHW = 0;
    m_bQueued = false;
    releaseHandle();
}

bool vt_mpln_output_device::init_again(int& fd, const std::string& name)
{
    const setup s = m_setup;
    return init_device(fd, name, s.mode, s.timecodeType, s.watchdog, s.nHWBuffers, s.bFullColorRange, s.nAudioLines);
}

VTSDK::VTSoundFormat vt_mpln_output_device::get_audio_format() const
{
    return VTSDK::VTSoundFormat(0, 48000, 32, 2);
}

void vt_mpln_output_device::read_anchor(const vt_mpln_buffers& b)
{
    // The record counts only when the driver filled it: three planes, a
    // plane 0 in use, plane 2 mapped and long enough, the magic in place.
    corvane_v4l2_complex_info info{};
    if (b.buff.length > 2 && b.planes[0].bytesused > 43 && b.data[2] && b.length[2] >= sizeof info) {
        std::memcpy(&info, b.data[2], sizeof info);
        if (info.magic == CORVANE_COMPLEX_INFO_MAGIC) {
            m_nLastFrameNumber = static_cast<std::uint64_t>(static_cast<std::int64_t>(info.seq));
            m_nLastFrameHW = info.hw_timestamp;
            return;
        }
    }
    m_nLastFrameNumber = 0;
    m_nLastFrameHW = 0;
}

bool vt_mpln_output_device::dequeue(std::uint32_t field)
{
    // Wait with a time-out: a stalled device must not keep the playout
    // thread from its exit signal.
    if (!wait_buffer(m_hDevice, kWaitMs))
        return false;
    v4l2_plane planes[MAX_PLANES]{};
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
    b.memory = V4L2_MEMORY_MMAP;
    b.length = MAX_PLANES;
    b.m.planes = planes;
    b.field = field;
    if (xioctl(m_hDevice, VIDIOC_DQBUF, &b) == -1) {
        const int err = errno;
        const bool print = m_logDqbuf.pass();
        if (is_interlaced())
            vt_device_console_if(print, "vt_kr_renderer: mp_video device VIDIOC_DQBUF error=%d, field=%d\n", err,
                                 static_cast<int>(m_nNextFrame));
        else
            vt_device_console_if(print, "vt_kr_renderer: video device VIDIOC_DQBUF error\n");
        return fail_dequeue(m_strName, err);
    }
    if (b.index >= m_vBuffers.size())
        return false;
    vt_mpln_buffers& rec = m_vBuffers[b.index];
    const int f = is_interlaced() && b.field == V4L2_FIELD_BOTTOM ? 1 : 0;
    m_nFieldBufIndex[f] = static_cast<std::int32_t>(b.index);
    m_nLastDequeued = b.index;
    rec.field = f;
    rec.buff = b;
    for (int p = 0; p < MAX_PLANES; ++p) {
        rec.planes[p] = planes[p];
        if (!rec.data[p])
            rec.planes[p].length = rec.planes[p].bytesused = 0;
    }
    rec.buff.m.planes = rec.planes;
    rec.buff.length = std::min<std::uint32_t>(b.length, MAX_PLANES);
    if (is_interlaced())
        rec.buff.field = f ? V4L2_FIELD_BOTTOM : V4L2_FIELD_TOP;
    return true;
}

bool vt_mpln_output_device::can_render(std::uint32_t& nFrame)
{
    if (!is_open() || m_vBuffers.empty()) {
        if (m_logClosed.pass())
            vt_device_console("vt_kr_renderer: video device has not been opened\n");
        return false;
    }
    const std::uint64_t N = m_vBuffers.size();
    // Bounded: each pass either returns or takes one buffer.
    for (std::uint64_t guard = 0; guard < 4 * N + 8; ++guard) {
        if (!is_interlaced()) {
            if (held(0)) {
                nFrame = static_cast<std::uint32_t>(m_nNextFrame - 1);
                m_seq_frame = nFrame;
                return true;
            }
            if (m_nNextFrame < N) {
                m_nFieldBufIndex[0] = static_cast<std::int32_t>(m_nNextFrame);
                ++m_nNextFrame;
                continue;
            }
            if (!dequeue(0))
                return false;
            const vt_mpln_buffers& rec = held_buffer(0);
            if (rec.buff.flags & V4L2_BUF_FLAG_ERROR) {
                if (m_logSkip.pass())
                    vt_device_console("vt_kr_renderer: video device[%s] skip frame buffer[%d], frame=%d",
                                      m_strName.c_str(), static_cast<int>(rec.buff.index),
                                      static_cast<int>(m_nNextFrame));
                ++m_nNextFrame;
                continue;
            }
            const std::uint32_t expected = static_cast<std::uint32_t>(N) + rec.buff.sequence;
            if (static_cast<std::uint32_t>(m_nNextFrame) == expected) {
                ++m_nNextFrame;
            } else {
                if (m_logDrop.pass())
                    vt_device_console("vt_kr_renderer: video device[%s] drop %d frames: %d -> %d\n", m_strName.c_str(),
                                      static_cast<int>(expected - static_cast<std::uint32_t>(m_nNextFrame)),
                                      static_cast<int>(m_nNextFrame), static_cast<int>(expected));
                // This buffer plays at slot `expected`: count on from there,
                // so the following buffers match again.
                m_nNextFrame = static_cast<std::uint64_t>(expected) + 1;
            }
            read_anchor(rec);
            slot_back();
            continue;
        }
        // Interlaced: a slot is a pair of field buffers.
        if (held(0) && held(1)) {
            nFrame = static_cast<std::uint32_t>((m_nNextFrame - 2) / 2);
            m_seq_frame = nFrame;
            return true;
        }
        if (m_nNextFrame < N) {
            const int f = m_vBuffers[static_cast<std::size_t>(m_nNextFrame)].field;
            m_nFieldBufIndex[f] = static_cast<std::int32_t>(m_nNextFrame);
            ++m_nNextFrame;
            continue;
        }
        const std::uint32_t want = held(0) ? V4L2_FIELD_BOTTOM : (held(1) ? V4L2_FIELD_TOP : V4L2_FIELD_ANY);
        if (!dequeue(want))
            return false;
        const vt_mpln_buffers& rec = m_vBuffers[m_nLastDequeued];
        if (rec.buff.flags & V4L2_BUF_FLAG_ERROR) {
            if (m_logSkip.pass())
                vt_device_console("vt_kr_renderer: video device[%s] skip field buffer[%d], field=%d", m_strName.c_str(),
                                  static_cast<int>(rec.buff.index), static_cast<int>(m_nNextFrame));
            ++m_nNextFrame;
            continue;
        }
        const std::uint32_t seq = rec.buff.sequence;
        const std::uint32_t expected =
            static_cast<std::uint32_t>(N) + (rec.field ? 1u : 0u) + (seq == 0 ? 0u : 2u * seq - 2u);
        const std::uint32_t next = static_cast<std::uint32_t>(m_nNextFrame);
        if (next == expected || next + 1 == expected) {
            ++m_nNextFrame;
        } else {
            if (m_logDrop.pass())
                vt_device_console("vt_kr_renderer: video device[%s] drop %d fields: %d -> %d\n", m_strName.c_str(),
                                  static_cast<int>(expected - next), static_cast<int>(next),
                                  static_cast<int>(expected));
            // As for frames: this buffer plays at field slot `expected`, so
            // count on from there. Set to `expected` itself, the counter
            // stays a field behind for good (the next buffers all pass as
            // "one ahead"), and every later frame number, the device time
            // and the PLL with it, reads one frame low.
            m_nNextFrame = static_cast<std::uint64_t>(expected) + 1;
        }
        read_anchor(rec);
        slot_back();
    }
    return false;
}

bool vt_mpln_output_device::init_vbi(vt_vbi_data& vbi)
{
    // Only the rows written last frame need blanking: the others are black
    // already.
    if (m_VBI.m_bValid) {
        for (int f = 0; f < 2; ++f)
            for (std::size_t l = 0; l < m_VBI.m_nLines[f] && l < MAX_VBI_LINES; ++l) {
                if (!m_VBI.m_bUsed[f][l])
                    continue;
                const std::size_t row = f == 0 ? l : m_VBI.m_nLines[0] + l;
                if ((row + 1) * m_VBI.m_nStride <= m_VBI.m_nSize)
                    BlackUYVY16(m_VBI.m_pData + row * m_VBI.m_nStride, m_VBI.m_nStride);
                m_VBI.m_bUsed[f][l] = false;
            }
    }
    vbi = m_VBI;
    return true;
}

bool vt_mpln_output_device::finish_vbi(vt_vbi_data& vbi)
{
    std::memcpy(m_VBI.m_bUsed, vbi.m_bUsed, sizeof m_VBI.m_bUsed);
    return push_vbi(m_VBIdata16bit.data(), m_VBI.m_nSize);
}

bool vt_mpln_output_device::pack_vbi(vt_mpln_buffers& b, const std::uint8_t* data, std::size_t size, std::size_t limit)
{
    // Plane 0 must hold the VBI area and the picture behind it.
    if (!b.data[0] || b.length[0] < limit + b.picture_bytes)
        return false;
    const std::size_t written = PackVBI_UYVY16toUYVY10(data, size, b.data[0], limit);
    BlackUYVY10(b.data[0] + written, limit - written);
    return true;
}

bool vt_mpln_output_device::push_vbi(const std::uint8_t* data, std::size_t size)
{
    if (!is_interlaced()) {
        if (!held(0))
            return false;
        return pack_vbi(held_buffer(0), data, size, static_cast<std::size_t>(m_nVbiSize[0]));
    }
    if (!held(0) || !held(1))
        return false;
    const std::size_t stride = m_VBI.m_nStride ? m_VBI.m_nStride : 1;
    const std::size_t lines0 = (size / 2) / stride;
    const std::size_t bytes0 = std::min(lines0 * stride, size);
    const std::size_t lines1 = size / stride > lines0 ? size / stride - lines0 : 0;
    const std::size_t bytes1 = std::min(lines1 * stride, size - bytes0);
    const bool a = pack_vbi(held_buffer(0), data, bytes0, static_cast<std::size_t>(m_nVbiSize[0]));
    const bool c =
        pack_vbi(held_buffer(1), data ? data + bytes0 : nullptr, bytes1, static_cast<std::size_t>(m_nVbiSize[1]));
    return a && c;
}

void vt_mpln_output_device::set_timecode(const vt_timecode& timecode)
{
    for (int f = 0; f < (is_interlaced() ? 2 : 1); ++f) {
        if (!held(f))
            continue;
        v4l2_buffer& b = held_buffer(f).buff;
        if (!timecode.bValid) {
            b.flags &= ~static_cast<std::uint32_t>(V4L2_BUF_FLAG_TIMECODE);
            continue;
        }
        b.flags |= V4L2_BUF_FLAG_TIMECODE;
        b.timecode = timecode.timecode;
        b.timecode.type = m_timecodeType;
    }
}

bool vt_mpln_output_device::write_audio(vt_mpln_buffers& b, const VTSDK::VTSound& sound, std::uint64_t from,
                                        std::uint64_t frames)
{
    const std::size_t frame_bytes = static_cast<std::size_t>(m_nSdiAudioChCnt) * 4;
    if (!b.data[1] || b.buff.length < 2)
        return frames == 0;
    const std::uint64_t room = b.length[1] / frame_bytes;
    frames = std::min(frames, room);
    std::uint8_t* out = b.data[1];
    std::memset(out, 0, static_cast<std::size_t>(frames) * frame_bytes);
    b.planes[1].bytesused = static_cast<std::uint32_t>(frames * frame_bytes);
    if (frames == 0)
        return true;
    const VTSDK::VTSoundFormat& fmt = sound.format();
    const int channels = std::min<int>(fmt.channels(), m_nSdiAudioChCnt);
    const std::size_t align = fmt.block_align();
    const std::uint8_t* in = sound.data() + from * align;
    auto* words = reinterpret_cast<std::uint32_t*>(out);
    if (fmt.bit_per_sample() == 32) {
        for (std::uint64_t n = 0; n < frames; ++n) {
            const std::uint8_t* s = in + n * align;
            std::uint32_t* w = words + n * static_cast<std::size_t>(m_nSdiAudioChCnt);
            for (int c = 0; c < channels; ++c) {
                std::uint32_t v;
                std::memcpy(&v, s + 4 * c, 4);
                w[c] = v >> 8;
            }
        }
    } else {
        for (std::uint64_t n = 0; n < frames; ++n) {
            const std::uint8_t* s = in + n * align;
            std::uint32_t* w = words + n * static_cast<std::size_t>(m_nSdiAudioChCnt);
            for (int c = 0; c < channels; ++c) {
                std::uint16_t v;
                std::memcpy(&v, s + 2 * c, 2);
                w[c] = static_cast<std::uint32_t>(v) << 8;
            }
        }
    }
    return true;
}

bool vt_mpln_output_device::push_audio(const VTSDK::VTSound& sound)
{
    const VTSDK::VTSoundFormat& fmt = sound.format();
    if (!fmt.isValid() || sound.data() == nullptr || sound.size() == 0) {
        // No audio line: the frame carries silence of its nominal length.
        for (int f = 0; f < (is_interlaced() ? 2 : 1); ++f) {
            if (!held(f))
                return false;
            vt_mpln_buffers& b = held_buffer(f);
            if (b.data[1]) {
                const std::size_t bytes =
                    std::min<std::size_t>(b.length[1], static_cast<std::size_t>(b.audio_frames) * 4u *
                                                           static_cast<std::size_t>(m_nSdiAudioChCnt));
                std::memset(b.data[1], 0, bytes);
                b.planes[1].bytesused = static_cast<std::uint32_t>(bytes);
            }
        }
        return true;
    }
    if (fmt.bit_per_sample() != 16 && fmt.bit_per_sample() != 32) {
        if (m_logAudio.pass())
            vt_device_console("vt_kr_renderer: audio device '%s' audio format (%d) must be 16 or 32 bits !!!\n",
                              m_strName.c_str(), static_cast<int>(fmt.bit_per_sample()));
        return false;
    }
    const std::uint64_t total = sound.size() / fmt.block_align();
    if (!is_interlaced()) {
        if (!held(0))
            return false;
        return write_audio(held_buffer(0), sound, 0, total);
    }
    if (!held(0) || !held(1))
        return false;
    vt_mpln_buffers& b0 = held_buffer(0);
    vt_mpln_buffers& b1 = held_buffer(1);
    const std::size_t frame_bytes = static_cast<std::size_t>(m_nSdiAudioChCnt) * 4;
    const std::uint64_t cap0 = b0.data[1] ? b0.length[1] / frame_bytes : 0;
    const std::uint64_t cap1 = b1.data[1] ? b1.length[1] / frame_bytes : 0;
    const std::uint64_t first = std::min(cap0, (total + 1) / 2);
    const std::uint64_t second = std::min(total - first, cap1);
    return write_audio(b0, sound, 0, first) && write_audio(b1, sound, first, second);
}

bool vt_mpln_output_device::push_image(const VTSDK::VTImage& image)
{
    const int W = static_cast<int>(m_timings.bt.width);
    const int H = static_cast<int>(m_timings.bt.height);
    if (!is_interlaced()) {
        if (!held(0)) {
            if (m_logInternal.pass())
                vt_device_console("vt_kr_renderer: video device '%s' internal error #4\n", m_strName.c_str());
            return false;
        }
        vt_mpln_buffers& b = held_buffer(0);
        const std::size_t vbi = static_cast<std::size_t>(m_nVbiSize[0]);
        if (!b.data[0] || b.length[0] < vbi + static_cast<std::size_t>(W) * H * 2)
            return false;
        VTSDK::VTImage target(b.data[0] + vbi, W, H, 2 * W, VTSDK::FieldOrder_Progressive, m_videoFormat);
        b.planes[0].bytesused = static_cast<std::uint32_t>(vbi + b.picture_bytes);
        return image.copyTo(target);
    }
    if (!held(0) || !held(1)) {
        if (m_logInternal.pass())
            vt_device_console("vt_kr_renderer: video device '%s' internal error #3\n", m_strName.c_str());
        return false;
    }
    bool ok = true;
    const VTSDK::VTImage fields[2] = {image.getUpperField(), image.getLowerField()};
    for (int f = 0; f < 2; ++f) {
        vt_mpln_buffers& b = held_buffer(f);
        const std::size_t vbi = static_cast<std::size_t>(m_nVbiSize[f]);
        const int rows = fields[f].height();
        if (!b.data[0] || rows <= 0 || b.length[0] < vbi + static_cast<std::size_t>(W) * rows * 2) {
            ok = false;
            continue;
        }
        VTSDK::VTImage target(b.data[0] + vbi, W, rows, 2 * W, VTSDK::FieldOrder_Progressive, m_videoFormat);
        b.planes[0].bytesused = static_cast<std::uint32_t>(vbi + static_cast<std::size_t>(W) * rows * 2);
        ok = fields[f].copyTo(target) && ok;
    }
    return ok;
}

bool vt_mpln_output_device::send_data()
{
    if (!is_open())
        return fail_queue(m_strName, 0, 0);
    if (!is_interlaced()) {
        if (!held(0)) {
            if (m_logInternal.pass())
                vt_device_console("vt_kr_renderer: mp_video device '%s' internal error #2\n", m_strName.c_str());
            return fail_queue(m_strName, 0, 0);
        }
        vt_mpln_buffers& b = held_buffer(0);
        b.buff.m.planes = b.planes;
        if (xioctl(m_hDevice, VIDIOC_QBUF, &b.buff) == -1) {
            const int err = errno;
            vt_device_console_if(m_logQbuf.pass(), "vt_kr_renderer: mp_video device VIDIOC_QBUF #3 error\n");
            m_nFieldBufIndex[0] = -1;
            return fail_queue(m_strName, b.buff.index, err);
        }
        m_bQueued = true;
        m_seq_frame = static_cast<std::uint32_t>(m_nNextFrame);
        m_nFieldBufIndex[0] = -1;
    } else {
        if (!held(0) || !held(1)) {
            if (m_logInternal.pass())
                vt_device_console("vt_kr_renderer: video device '%s' internal error #1\n", m_strName.c_str());
            return fail_queue(m_strName, 0, 0);
        }
        for (int f = 0; f < 2; ++f) {
            vt_mpln_buffers& b = held_buffer(f);
            b.buff.m.planes = b.planes;
            b.buff.field = f ? V4L2_FIELD_BOTTOM : V4L2_FIELD_TOP;
            if (xioctl(m_hDevice, VIDIOC_QBUF, &b.buff) == -1) {
                const int err = errno;
                vt_device_console_if(m_logQbuf.pass(),
                                     f ? "vt_kr_renderer: mp_video device '%s' VIDIOC_QBUF 2/2 error=%d  buf[%d]\n"
                                       : "vt_kr_renderer: mp_video device '%s' VIDIOC_QBUF 1/2 error=%d  buf[%d]\n",
                                     m_strName.c_str(), err, static_cast<int>(b.buff.index));
                m_nFieldBufIndex[0] = m_nFieldBufIndex[1] = -1;
                return fail_queue(m_strName, b.buff.index, err);
            }
            m_bQueued = true;
        }
        m_seq_frame = static_cast<std::uint32_t>(m_nNextFrame / 2);
        m_nFieldBufIndex[0] = m_nFieldBufIndex[1] = -1;
    }
    update_statisitcs(m_seq_frame.load());
    notify_watchdog(static_cast<std::uint32_t>(static_cast<float>(m_nHWBuffers) * 1000.0f / row().fps) + 50u);
    return true;
}

bool vt_mpln_output_device::getHWtime(std::uint32_t& hw_time, std::chrono::steady_clock::time_point& tp)
{
    if (!is_open())
        return false;
    v4l2_corvane_analog_rx_timestamp ts{};
    v4l2_ext_control c{};
    c.id = V4L2_CID_CORVANE_ANALOG_RX_TIMESTAMP;
    c.size = sizeof ts;
    c.ptr = &ts;
    v4l2_ext_controls x{};
    x.ctrl_class = V4L2_CTRL_CLASS_USER;
    x.count = 1;
    x.controls = &c;
    if (xioctl(m_hDevice, VIDIOC_G_EXT_CTRLS, &x) == -1) {
        const int err = errno;
        if (m_logHw.pass())
            vt_device_console("vt_kr_renderer: mp_video device getHWtime #1 ERROR : "
                              "ioctl(V4L2_CID_CORVANE_ANALOG_RX_TIMESTAMP) = %d\n",
                              err);
        return false;
    }
    if (ts.valid == 0) {
        if (m_logHw.pass())
            vt_device_console("vt_kr_renderer: mp_video device getHWtime #2 ERROR : "
                              "v4l2_corvane_analog_rx_timestamp.valid = %d\n",
                              0);
        return false;
    }
    hw_time = ts.cur_hw_time;
    // A copy first: the packed record's field is not aligned for a reference.
    const std::uint64_t sys = ts.cur_sys_time;
    tp = std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(sys)));
    return true;
}

bool vt_mpln_output_device::drain(std::chrono::milliseconds bound)
{
    return drain_node(m_hDevice, V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE, m_vBuffers.size(),
                      std::chrono::steady_clock::now() + bound);
}

bool vt_mpln_output_device::start_renderer()
{
    const auto t0 = std::chrono::steady_clock::now();
    if (m_hDevice >= 0) {
        int type = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
        if (xioctl(m_hDevice, VIDIOC_STREAMON, &type) == -1) {
            const int err = errno;
            vt_device_console_if(m_logStreamOn.pass(), "vtkrrenderer: Can't stream on, device = %s\n",
                                 m_strName.c_str());
            return fail(m_strName, vt_call_failed("cannot start streaming", "VIDIOC_STREAMON", err), true);
        }
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    if (m_bReportStart)
        vt_device_console("vt_kr_renderer: v4l2 multi-plane start: %zu [ms]\n", static_cast<std::size_t>(ms.count()));
    return true;
}

bool vt_mpln_output_device::stop_renderer()
{
    if (is_open()) {
        int type = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
        if (xioctl(m_hDevice, VIDIOC_STREAMOFF, &type) == -1) {
            vt_device_console("vtkrrenderer: Can't stream off, device = %s\n", m_strName.c_str());
            return !m_bQueued;
        }
    }
    m_nFieldBufIndex[0] = m_nFieldBufIndex[1] = -1;
    m_nNextFrame = 0;
    m_bQueued = false;
    return true;
}

// The vb2 queue of a node and its mappings: buffers are requested, queried,
// queued, dequeued and mapped as videobuf2 allows, and belong to the open
// file description that requested them.
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "tests/emulator/vtemu_core.h"
#include "tests/emulator/vtemu_device.h"

namespace vtemu {

static bool type_ok(const device& d, uint32_t type)
{
    return type == d.buf_type();
}

uint32_t plane_offset(const device& d, uint32_t index, uint32_t p)
{
    return static_cast<uint32_t>(d.bufs[index].off[p]);
}

void release_buffers(emulator& e, device& d)
{
    (void)e;
    d.bufs.clear();
    d.queued.clear();
    d.done.clear();
    d.owner = -1;
}

// Lays out `count` buffers with planes of `sizes` (at least the format's)
// after the buffers there are, and makes room for them.
static int allocate(emulator& e, device& d, uint32_t first, uint32_t count, const uint32_t* sizes)
{
    const geometry g = geometry_of(e, d);
    d.nplanes = d.ops->planes();
    for (uint32_t p = 0; p < d.nplanes; ++p)
        d.plane_len[p] = g.sizes[p];
    if (first == 0)
        d.mem_end = 0;
    size_t end = d.mem_end;
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t p = 0; p < d.nplanes; ++p)
            end += page_round(std::max<size_t>(g.sizes[p], sizes ? sizes[p] : 0));
    if (end > (size_t{1} << 32))
        return fail(ENOMEM);  // offsets are 32-bit
    const size_t need = end;
    if (need > d.mem_size) {
        if (d.mem)
            real().munmap(d.mem, d.mem_size);
        d.mem = nullptr;
        d.mem_size = 0;
        if (ftruncate(d.memfd, static_cast<off_t>(need)) != 0)
            return fail(ENOMEM);
        // Populated at once: a driver's buffers are memory it holds, whose
        // first use faults no page in.
        void* m = real().mmap(nullptr, need, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, d.memfd, 0);
        if (m == MAP_FAILED)
            return fail(ENOMEM);
        d.mem = static_cast<uint8_t*>(m);
        d.mem_size = need;
    }
    d.bufs.resize(first + count);
    for (uint32_t i = first; i < first + count; ++i)
        for (uint32_t p = 0; p < d.nplanes; ++p) {
            buffer& b = d.bufs[i];
            b.len[p] = std::max<size_t>(g.sizes[p], sizes ? sizes[p] : 0);
            b.off[p] = d.mem_end;
            d.mem_end += page_round(b.len[p]);
        }
    return 0;
}

static uint32_t grant(const device& d, uint32_t want)
{
    uint32_t count = std::min(want, d.cfg.max_buffers);
    if (d.cfg.grant_buffers)
        count = std::min(count, d.cfg.grant_buffers);
    return count;
}

int do_reqbufs(emulator& e, device& d, int desc, v4l2_requestbuffers& r)
{
    if (!type_ok(d, r.type))
        return fail(EINVAL);
    r.capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP;
    std::memset(r.reserved, 0, sizeof r.reserved);
    r.flags = 0;
    if (r.memory != V4L2_MEMORY_MMAP)
        return fail(EINVAL);
    if (d.owner >= 0 && d.owner != desc)
        return fail(EBUSY);
    if (d.streaming)
        return fail(EBUSY);
    release_buffers(e, d);
    if (r.count == 0)
        return 0;
    const uint32_t count = grant(d, r.count);
    if (allocate(e, d, 0, count, nullptr) != 0) {
        d.bufs.clear();
        return -1;
    }
    d.owner = desc;
    r.count = count;
    logf(e, &d, "granted %u buffers of %zu bytes", count, d.mem_end / count);
    return 0;
}

int do_create_bufs(emulator& e, device& d, int desc, v4l2_create_buffers& c)
{
    if (!type_ok(d, c.format.type))
        return fail(EINVAL);
    c.capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP;
    c.flags = 0;
    std::memset(c.reserved, 0, sizeof c.reserved);
    if (c.memory != V4L2_MEMORY_MMAP)
        return fail(EINVAL);
    if (d.owner >= 0 && d.owner != desc)
        return fail(EBUSY);
    // Buffers may be larger than the format needs, never smaller.
    const geometry g = geometry_of(e, d);
    uint32_t sizes[3] = {g.sizes[0], g.sizes[1], g.sizes[2]};
    if (d.uses_mplane_type()) {
        if (c.format.fmt.pix_mp.num_planes != 0 && c.format.fmt.pix_mp.num_planes != d.ops->planes())
            return fail(EINVAL);
        for (uint32_t p = 0; p < c.format.fmt.pix_mp.num_planes && p < 3; ++p) {
            const uint32_t want = c.format.fmt.pix_mp.plane_fmt[p].sizeimage;
            if (want < g.sizes[p] || want > (64u << 20))
                return fail(EINVAL);
            sizes[p] = want;
        }
    } else if (c.format.type == V4L2_BUF_TYPE_VIDEO_CAPTURE || c.format.type == V4L2_BUF_TYPE_VIDEO_OUTPUT) {
        const uint32_t want = c.format.fmt.pix.sizeimage;
        if (want < g.sizes[0] || want > (64u << 20))
            return fail(EINVAL);
        sizes[0] = want;
    } else if (c.format.type == V4L2_BUF_TYPE_VBI_CAPTURE || c.format.type == V4L2_BUF_TYPE_VBI_OUTPUT) {
        const v4l2_vbi_format& v = c.format.fmt.vbi;
        const uint64_t want = static_cast<uint64_t>(v.count[0] + v.count[1]) * v.samples_per_line * 2;
        if (want < g.sizes[0] || want > (64u << 20))
            return fail(EINVAL);
        sizes[0] = static_cast<uint32_t>(want);
    }
    const uint32_t first = static_cast<uint32_t>(d.bufs.size());
    c.index = first;
    if (c.count == 0)
        return 0;
    const uint32_t limit = grant(d, d.cfg.max_buffers);
    const uint32_t count = first >= limit ? 0 : std::min(c.count, limit - first);
    if (count == 0)
        return fail(ENOBUFS);
    if (allocate(e, d, first, count, sizes) != 0)
        return -1;
    d.owner = desc;
    c.count = count;
    return 0;
}

static int export_buffer(const device& d, uint32_t index, v4l2_buffer& out)
{
    const buffer& b = d.bufs[index];
    out.index = index;
    out.type = d.buf_type();
    out.memory = V4L2_MEMORY_MMAP;
    out.flags = b.flags & (V4L2_BUF_FLAG_TIMECODE | V4L2_BUF_FLAG_KEYFRAME | V4L2_BUF_FLAG_ERROR);
    if (b.state == bstate::queued)
        out.flags |= V4L2_BUF_FLAG_QUEUED;
    if (b.state == bstate::done)
        out.flags |= V4L2_BUF_FLAG_DONE;
    if (b.ever_mapped)
        out.flags |= V4L2_BUF_FLAG_MAPPED;
    if (b.prepared)
        out.flags |= V4L2_BUF_FLAG_PREPARED;
    if (d.is_output() && d.cfg.output_timestamp == node_config::out_stamp::copy)
        out.flags |= V4L2_BUF_FLAG_TIMESTAMP_COPY;
    else
        out.flags |= V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
    if (!d.is_output())
        out.flags |= V4L2_BUF_FLAG_TSTAMP_SRC_EOF;
    out.field = b.field;
    out.timestamp = b.timestamp;
    out.timecode = b.timecode;
    out.sequence = b.sequence;
    out.reserved2 = 0;
    out.request_fd = 0;
    if (d.uses_mplane_type()) {
        if (out.m.planes == nullptr || out.length < d.nplanes)
            return fail(EINVAL);
        for (uint32_t p = 0; p < d.nplanes; ++p) {
            v4l2_plane& pl = out.m.planes[p];
            std::memset(&pl, 0, sizeof pl);
            pl.length = static_cast<uint32_t>(b.len[p]);
            pl.bytesused = b.bytesused[p];
            pl.m.mem_offset = plane_offset(d, index, p);
        }
        out.length = d.nplanes;
    } else {
        out.length = static_cast<uint32_t>(b.len[0]);
        out.bytesused = b.bytesused[0];
        out.m.offset = plane_offset(d, index, 0);
    }
    return 0;
}

int do_querybuf(emulator& e, device& d, v4l2_buffer& v)
{
    (void)e;
    if (!type_ok(d, v.type) || v.index >= d.bufs.size())
        return fail(EINVAL);
    return export_buffer(d, v.index, v);
}

int do_qbuf(emulator& e, device& d, int desc, v4l2_buffer& v, bool prepare_only)
{
    if (!type_ok(d, v.type) || v.memory != V4L2_MEMORY_MMAP)
        return fail(EINVAL);
    if (d.owner != desc || v.index >= d.bufs.size())
        return fail(EINVAL);
    // Requests are a feature this board does not have.
    if (v.flags & V4L2_BUF_FLAG_REQUEST_FD)
        return fail(EINVAL);
    buffer& b = d.bufs[v.index];
    if (b.state != bstate::dequeued || (prepare_only && b.prepared))
        return fail(EINVAL);
    if (d.uses_mplane_type() && (v.m.planes == nullptr || v.length < d.nplanes))
        return fail(EINVAL);
    if (d.is_output() && !b.prepared) {
        for (uint32_t p = 0; p < d.nplanes; ++p) {
            uint32_t used = d.uses_mplane_type() ? v.m.planes[p].bytesused : v.bytesused;
            if (used > b.len[p])
                return fail(EINVAL);
            // Data must start inside what the plane carries, as vb2 checks.
            if (d.uses_mplane_type() && v.m.planes[p].data_offset && v.m.planes[p].data_offset >= used)
                return fail(EINVAL);
            if (used == 0)
                used = static_cast<uint32_t>(b.len[p]);
            b.bytesused[p] = used;
        }
        // An output field buffer names its field; anything else on a field
        // stream is the driver's choice (the slot's parity).
        if (field_alternate(e, d)) {
            if (v.field != V4L2_FIELD_TOP && v.field != V4L2_FIELD_BOTTOM && v.field != V4L2_FIELD_ANY &&
                v.field != V4L2_FIELD_ALTERNATE)
                return fail(EINVAL);
        }
        b.flags = v.flags & (V4L2_BUF_FLAG_TIMECODE | V4L2_BUF_FLAG_KEYFRAME);
        b.timecode = (v.flags & V4L2_BUF_FLAG_TIMECODE) ? v.timecode : v4l2_timecode{};
        b.field = v.field == V4L2_FIELD_ANY ? static_cast<uint32_t>(V4L2_FIELD_NONE) : v.field;
        if (d.cfg.output_timestamp == node_config::out_stamp::copy)
            b.timestamp = v.timestamp;
        if (!prepare_only) {
            d.last_qbuf = board_ns(e, now_ns());
            d.watchdog_armed = true;
        }
    } else {
        b.flags = 0;
    }
    if (prepare_only) {
        b.prepared = true;
        export_buffer(d, v.index, v);
        return 0;
    }
    advance(e, d);
    b.prepared = false;
    b.state = bstate::queued;
    d.queued.push_back(static_cast<int>(v.index));
    const v4l2_buffer in = v;
    export_buffer(d, v.index, v);
    if (d.is_output()) {
        if (in.field != V4L2_FIELD_ANY)
            v.field = in.field;
        v.timestamp = in.timestamp;
    }
    return 0;
}

static bool nonblocking(int fd)
{
    return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

int do_dqbuf(emulator& e, device& d, int desc, int real_fd, v4l2_buffer& v, std::unique_lock<std::mutex>& guard)
{
    if (!type_ok(d, v.type) || v.memory != V4L2_MEMORY_MMAP)
        return fail(EINVAL);
    if (d.owner != desc)
        return fail(EINVAL);
    if (d.uses_mplane_type() && (v.m.planes == nullptr || v.length < d.nplanes))
        return fail(EINVAL);
    for (;;) {
        if (!d.streaming)
            return fail(EINVAL);
        advance(e, d);
        if (!d.done.empty())
            break;
        if (nonblocking(real_fd))
            return fail(EAGAIN);
        // Sleep until the next tick, or until a stream-off, a close or a signal
        // ends the wait, as vb2 waits interruptibly.
        const uint32_t gen = d.wake_gen.load(std::memory_order_acquire);
        const int64_t wake_at = next_event(e, d);
        guard.unlock();
        const int64_t left = std::max<int64_t>(wake_at - now_ns(), 0);
        timespec ts{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        const long r =
            syscall(SYS_futex, reinterpret_cast<uint32_t*>(&d.wake_gen), FUTEX_WAIT_PRIVATE, gen, &ts, nullptr, 0);
        const int err = errno;
        guard.lock();
        if (r != 0 && err == EINTR)
            return fail(EINTR);
        if (d.owner != desc)
            return fail(EINVAL);
    }
    const int index = d.done.front();
    d.done.pop_front();
    d.bufs[static_cast<size_t>(index)].state = bstate::dequeued;
    const uint32_t want = v.length;
    v4l2_plane* planes = v.m.planes;
    std::memset(&v.timecode, 0, sizeof v.timecode);
    v.m.planes = planes;
    v.length = want;
    export_buffer(d, static_cast<uint32_t>(index), v);
    return 0;
}

// The clock a node ticks on: its own name, else its video node's, else (an
// SDI input looped to an output, like a cable) the output's; a node another
// names as its video node or loop ticks on a clock of its own path.
static std::string group_name(emulator& e, const device& d, int depth)
{
    if (!d.cfg.clock.empty())
        return d.cfg.clock;
    if (!d.cfg.video.empty()) {
        const device* v = find_path(e, d.cfg.video);
        return v && v != &d && depth < 4 ? group_name(e, *v, depth + 1) : d.cfg.video;
    }
    if (!d.cfg.loop.empty() && depth < 4)
        if (const device* out = looped_output(e, d))
            return group_name(e, *out, depth + 1);
    for (auto& o : e.devices)
        if (o->cfg.video == d.cfg.path || (!o->is_asi() && !d.is_asi() && o->cfg.loop == d.cfg.path))
            return d.cfg.path;
    return std::string();
}

static clock_group* group_of(emulator& e, device& d)
{
    const std::string name = group_name(e, d, 0);
    if (name.empty())
        return nullptr;
    return &e.clocks[name];
}

int do_streamon(emulator& e, device& d, int desc, uint32_t type)
{
    if (!type_ok(d, type))
        return fail(EINVAL);
    if (d.owner != desc || d.bufs.empty())
        return fail(EINVAL);
    if (d.streaming)
        return 0;
    const int64_t now = board_ns(e, now_ns());
    clock_group* g = group_of(e, d);
    d.t0 = now;
    if (g) {
        if (g->streaming == 0)
            g->t0 = now;
        d.t0 = g->t0;
        ++g->streaming;
    }
    if (d.cfg.type == kind::asi_in) {
        // Each stream starts at the beginning of its file.
        d.ts_carry = 0;
        if (!d.cfg.ts_file.empty() && !d.ts.open(d.cfg.ts_file))
            logf(e, &d, "cannot read transport stream file %s; sending generated packets", d.cfg.ts_file.c_str());
        d.ts.configure_stream(d.cfg.ts_packet_size, d.cfg.ts_garbage, d.cfg.ts_garbage_every, d.cfg.ts_offset);
        // A looped input receives what is on the cable from now on.
        d.asi_rx_from = now;
    }
    d.schedule.clear();
    for (const auto& s : d.cfg.schedule)
        d.schedule.push_back(scheduled{s.by_time, s.when, s.key, s.value, false});
    d.streaming = true;
    // What an earlier stream put on the wire is gone.
    d.audio_aired = 0;
    for (wire_slot& w : d.wire)
        w.slot = 0;
    // A node joining a running clock group starts at the group's next tick;
    // a field stream at the group's next frame, with its first field, as an
    // interlaced output genlocked to its reference starts.
    d.ticks = ticks_at(e, d, now);
    if (field_alternate(e, d) && (d.ticks & 1))
        ++d.ticks;
    d.seq_frame0 = field_alternate(e, d) ? d.ticks / 2 : d.ticks;
    d.last_qbuf = now;
    d.watchdog_armed = true;
    logf(e, &d, "stream on, %zu buffers queued", d.queued.size());
    return 0;
}

void stream_off(emulator& e, device& d)
{
    if (d.streaming) {
        clock_group* g = group_of(e, d);
        if (g && g->streaming > 0)
            --g->streaming;
        // The board's watchdog acts when the client stops, if it was told to.
        const auto on_stop = d.ctrls.find(0x00A01C0Bu /* V4L2_CID_CORVANE_WATCHDOG_ON_STOP */);
        if (d.is_output() && on_stop != d.ctrls.end() && on_stop->second) {
            ++d.watchdog_fired;
            record_header h = new_record(e, d, d.ticks, board_ns(e, now_ns()));
            h.buffer = -1;
            h.flags = record_watchdog;
            write_record(d, h, blob_list());
        }
    }
    d.streaming = false;
    d.queued.clear();
    d.done.clear();
    for (auto& b : d.bufs) {
        b.state = bstate::dequeued;
        b.prepared = false;
    }
    d.ticks = 0;
    d.seq_frame0 = 0;
    wake(d);
}

int do_streamoff(emulator& e, device& d, int desc, uint32_t type)
{
    if (!type_ok(d, type))
        return fail(EINVAL);
    if (d.owner >= 0 && d.owner != desc)
        return fail(EBUSY);
    stream_off(e, d);
    return 0;
}

void* map_buffer(emulator& e, device& d, void* addr, size_t len, int prot, int flags, int fd, off_t offset)
{
    // The offset must name a plane of a granted buffer, as vb2 requires.
    for (uint32_t i = 0; i < d.bufs.size(); ++i) {
        for (uint32_t p = 0; p < d.nplanes; ++p) {
            if (static_cast<off_t>(plane_offset(d, i, p)) != offset)
                continue;
            if (len == 0 || len > page_round(d.bufs[i].len[p]) || !(flags & MAP_SHARED)) {
                logf(e, &d, "mmap buffer %u plane %u refused: length %zu", i, p, len);
                errno = EINVAL;
                return MAP_FAILED;
            }
            if (d.cfg.fail_mmap_all || d.cfg.fail_mmap.count(i)) {
                logf(e, &d, "mmap buffer %u plane %u failed (injected)", i, p);
                errno = ENOMEM;
                return MAP_FAILED;
            }
            // Populated at once, as a driver maps its buffers when asked:
            // a lazily faulted plane would cost the client's first writes
            // into each buffer a page fault every 4 KiB.
            void* m = real().mmap(addr, len, prot, flags | MAP_POPULATE, fd, offset);
            if (m != MAP_FAILED) {
                d.bufs[i].ever_mapped = true;
                ++d.mapped;
            }
            logf(e, &d, "mmap buffer %u plane %u length %zu", i, p, len);
            return m;
        }
    }
    logf(e, &d, "mmap at unknown offset 0x%llx", static_cast<unsigned long long>(offset));
    errno = EINVAL;
    return MAP_FAILED;
}

}  // namespace vtemu

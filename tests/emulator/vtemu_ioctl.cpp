// The ioctl entry of a node: capabilities, formats, inputs and outputs,
// priorities, and the routing of everything else to the queue, the controls
// and the timings.
#include <algorithm>
#include <cstring>

#include "tests/emulator/vtemu_core.h"
#include "tests/emulator/vtemu_device.h"

namespace vtemu {

const char* ioctl_name(unsigned long r)
{
    switch (r) {
        // clang-format off
#define N(x) case x: return #x;
        N(VIDIOC_QUERYCAP)
        N(VIDIOC_ENUM_FMT)
        N(VIDIOC_G_FMT)
        N(VIDIOC_S_FMT)
        N(VIDIOC_TRY_FMT)
        N(VIDIOC_REQBUFS)
        N(VIDIOC_QUERYBUF)
        N(VIDIOC_QBUF)
        N(VIDIOC_DQBUF)
        N(VIDIOC_STREAMON)
        N(VIDIOC_STREAMOFF)
        N(VIDIOC_G_CTRL)
        N(VIDIOC_S_CTRL)
        N(VIDIOC_G_EXT_CTRLS)
        N(VIDIOC_S_EXT_CTRLS)
        N(VIDIOC_TRY_EXT_CTRLS)
        N(VIDIOC_QUERYCTRL)
        N(VIDIOC_QUERY_EXT_CTRL)
        N(VIDIOC_ENUM_DV_TIMINGS)
        N(VIDIOC_G_DV_TIMINGS)
        N(VIDIOC_S_DV_TIMINGS)
        N(VIDIOC_QUERY_DV_TIMINGS)
        N(VIDIOC_DV_TIMINGS_CAP)
        N(VIDIOC_ENUMINPUT)
        N(VIDIOC_G_INPUT)
        N(VIDIOC_S_INPUT)
        N(VIDIOC_ENUMOUTPUT)
        N(VIDIOC_G_OUTPUT)
        N(VIDIOC_S_OUTPUT)
        N(VIDIOC_CREATE_BUFS)
        N(VIDIOC_EXPBUF)
        N(VIDIOC_G_PARM)
        N(VIDIOC_S_PARM)
        N(VIDIOC_G_PRIORITY)
        N(VIDIOC_S_PRIORITY)
        N(VIDIOC_LOG_STATUS)
        N(VIDIOC_SUBSCRIBE_EVENT)
        N(VIDIOC_UNSUBSCRIBE_EVENT)
        N(VIDIOC_DQEVENT)
        N(VIDIOC_G_SELECTION)
        N(VIDIOC_G_STD)
        N(VIDIOC_ENUMSTD)
        N(VIDIOC_QUERYMENU)
        N(VIDIOC_PREPARE_BUF)
        N(VIDIOC_ENUMAUDIO)
        N(VIDIOC_G_AUDIO)
        N(VIDIOC_ENUMAUDOUT)
        N(VIDIOC_G_AUDOUT)
        N(VIDIOC_G_SLICED_VBI_CAP)
        // clang-format on
#undef N
    default:
        return nullptr;
    }
}

namespace {

bool type_ok(const device& d, uint32_t type)
{
    return type == d.buf_type();
}

// Priorities of the open file descriptions of each node (the kernel's
// v4l2_prio_state): a description at RECORD keeps the others from changing
// the node.
std::map<const device*, std::map<int, uint32_t>> g_prio;

uint32_t max_prio(const device& d)
{
    uint32_t m = static_cast<uint32_t>(V4L2_PRIORITY_BACKGROUND);
    bool any = false;
    for (const auto& kv : g_prio[&d]) {
        m = std::max(m, kv.second);
        any = true;
    }
    return any ? m : static_cast<uint32_t>(V4L2_PRIORITY_INTERACTIVE);
}

uint32_t prio_of(const device& d, int desc)
{
    const auto& m = g_prio[&d];
    const auto it = m.find(desc);
    return it == m.end() ? static_cast<uint32_t>(V4L2_PRIORITY_INTERACTIVE) : it->second;
}

bool prio_blocks(const device& d, int desc)
{
    return max_prio(d) == static_cast<uint32_t>(V4L2_PRIORITY_RECORD) &&
           prio_of(d, desc) != static_cast<uint32_t>(V4L2_PRIORITY_RECORD);
}

bool changes_node(unsigned long req)
{
    switch (req) {
    case VIDIOC_S_FMT:
    case VIDIOC_S_DV_TIMINGS:
    case VIDIOC_S_INPUT:
    case VIDIOC_S_OUTPUT:
    case VIDIOC_S_CTRL:
    case VIDIOC_S_EXT_CTRLS:
    case VIDIOC_REQBUFS:
    case VIDIOC_CREATE_BUFS:
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF:
        return true;
    default:
        return false;
    }
}

int do_s_fmt(emulator& e, device& d, v4l2_format& f, bool try_only)
{
    if (!type_ok(d, f.type))
        return fail(EINVAL);
    if (!try_only && !d.bufs.empty())
        return fail(EBUSY);
    // The node has one format per timing; only the quantisation and, for the
    // single-planar SDI nodes, one field a buffer are the client's choice.
    // Other requests are corrected, as drivers do.
    uint32_t q = V4L2_QUANTIZATION_DEFAULT;
    bool alternate = d.alternate;
    if (f.type == V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE || f.type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE) {
        q = f.fmt.pix_mp.quantization;
    } else if (f.type == V4L2_BUF_TYPE_VIDEO_OUTPUT || f.type == V4L2_BUF_TYPE_VIDEO_CAPTURE) {
        q = f.fmt.pix.quantization;
        if (d.ops->wants_alternate(d))
            alternate = f.fmt.pix.field == V4L2_FIELD_ALTERNATE;
    }
    if (q != V4L2_QUANTIZATION_FULL_RANGE && q != V4L2_QUANTIZATION_LIM_RANGE)
        q = V4L2_QUANTIZATION_DEFAULT;
    if (d.is_asi() || d.is_vbi())
        q = V4L2_QUANTIZATION_DEFAULT;
    const uint32_t saved_q = d.quantization;
    const bool saved_alt = d.alternate;
    d.quantization = q;
    d.alternate = alternate;
    std::memset(&f.fmt, 0, sizeof f.fmt);
    d.ops->fill_format(e, d, f);
    if (try_only) {
        d.quantization = saved_q;
        d.alternate = saved_alt;
    }
    return 0;
}

int do_querycap(device& d, v4l2_capability& c)
{
    std::memset(&c, 0, sizeof c);
    std::snprintf(reinterpret_cast<char*>(c.driver), sizeof c.driver, "vtemu");
    std::snprintf(reinterpret_cast<char*>(c.card), sizeof c.card, "Board emulator %s", kind_name(d.cfg.type));
    std::snprintf(reinterpret_cast<char*>(c.bus_info), sizeof c.bus_info, "platform:vtemu-%u", d.index);
    c.version = (6u << 16) | (1u << 8);
    c.device_caps = d.device_caps();
    c.capabilities = c.device_caps | V4L2_CAP_DEVICE_CAPS;
    return 0;
}

int do_enum_fmt(device& d, v4l2_fmtdesc& f)
{
    if (!type_ok(d, f.type) || d.is_vbi())
        return fail(EINVAL);
    if (f.index != 0)
        return fail(EINVAL);
    const uint32_t type = f.type;
    std::memset(&f, 0, sizeof f);
    f.type = type;
    f.pixelformat = d.pixfmt();
    std::snprintf(reinterpret_cast<char*>(f.description), sizeof f.description, "%s", d.ops->format_name());
    if (d.pixfmt() == V4L2_PIX_FMT_MPEG)
        f.flags = V4L2_FMT_FLAG_COMPRESSED;
    return 0;
}

int do_io_ioctl(emulator& e, device& d, unsigned long req, void* arg, bool& handled)
{
    (void)e;
    handled = true;
    const bool out = d.is_output();
    switch (req) {
    case VIDIOC_ENUMINPUT: {
        if (out)
            return fail(ENOTTY);
        auto& in = *static_cast<v4l2_input*>(arg);
        if (in.index != 0)
            return fail(EINVAL);
        std::memset(&in, 0, sizeof in);
        std::snprintf(reinterpret_cast<char*>(in.name), sizeof in.name, "%s", d.is_asi() ? "ASI In" : "SDI In");
        in.type = V4L2_INPUT_TYPE_CAMERA;
        in.capabilities = d.is_asi() || d.is_vbi() ? 0 : V4L2_IN_CAP_DV_TIMINGS;
        in.status = d.cfg.signal_errno ? V4L2_IN_ST_NO_SIGNAL : 0;
        return 0;
    }
    case VIDIOC_G_INPUT:
        if (out)
            return fail(ENOTTY);
        *static_cast<int*>(arg) = 0;
        return 0;
    case VIDIOC_S_INPUT:
        if (out)
            return fail(ENOTTY);
        return *static_cast<int*>(arg) == 0 ? 0 : fail(EINVAL);
    case VIDIOC_ENUMOUTPUT: {
        if (!out)
            return fail(ENOTTY);
        auto& o = *static_cast<v4l2_output*>(arg);
        if (o.index != 0)
            return fail(EINVAL);
        std::memset(&o, 0, sizeof o);
        std::snprintf(reinterpret_cast<char*>(o.name), sizeof o.name, "%s", d.is_asi() ? "ASI Out" : "SDI Out");
        o.type = V4L2_OUTPUT_TYPE_ANALOG;
        o.capabilities = d.is_asi() || d.is_vbi() ? 0 : V4L2_OUT_CAP_DV_TIMINGS;
        return 0;
    }
    case VIDIOC_G_OUTPUT:
        if (!out)
            return fail(ENOTTY);
        *static_cast<int*>(arg) = 0;
        return 0;
    case VIDIOC_S_OUTPUT:
        if (!out)
            return fail(ENOTTY);
        return *static_cast<int*>(arg) == 0 ? 0 : fail(EINVAL);
    default:
        handled = false;
        return 0;
    }
}

int do_ioctl(emulator& e, device& d, int desc, int fd, unsigned long req, void* arg,
             std::unique_lock<std::mutex>& guard)
{
    const char* name = ioctl_name(req);
    if (name) {
        auto it = d.cfg.fail_ioctl.find(name);
        if (it != d.cfg.fail_ioctl.end())
            return fail(it->second);
    }
    if (req == VIDIOC_LOG_STATUS)
        return 0;
    if (!name)
        return fail(ENOTTY);
    if (!arg)
        return fail(EFAULT);
    if (changes_node(req) && prio_blocks(d, desc))
        return fail(EBUSY);
    switch (req) {
    case VIDIOC_QUERYCAP:
        return do_querycap(d, *static_cast<v4l2_capability*>(arg));
    case VIDIOC_ENUM_FMT:
        return do_enum_fmt(d, *static_cast<v4l2_fmtdesc*>(arg));
    case VIDIOC_G_FMT: {
        auto& f = *static_cast<v4l2_format*>(arg);
        if (!type_ok(d, f.type))
            return fail(EINVAL);
        std::memset(&f.fmt, 0, sizeof f.fmt);
        d.ops->fill_format(e, d, f);
        return 0;
    }
    case VIDIOC_S_FMT:
        return do_s_fmt(e, d, *static_cast<v4l2_format*>(arg), false);
    case VIDIOC_TRY_FMT:
        return do_s_fmt(e, d, *static_cast<v4l2_format*>(arg), true);
    case VIDIOC_REQBUFS:
        return do_reqbufs(e, d, desc, *static_cast<v4l2_requestbuffers*>(arg));
    case VIDIOC_CREATE_BUFS:
        return do_create_bufs(e, d, desc, *static_cast<v4l2_create_buffers*>(arg));
    case VIDIOC_QUERYBUF:
        return do_querybuf(e, d, *static_cast<v4l2_buffer*>(arg));
    case VIDIOC_QBUF:
        return do_qbuf(e, d, desc, *static_cast<v4l2_buffer*>(arg), false);
    case VIDIOC_PREPARE_BUF:
        return do_qbuf(e, d, desc, *static_cast<v4l2_buffer*>(arg), true);
    case VIDIOC_DQBUF:
        return do_dqbuf(e, d, desc, fd, *static_cast<v4l2_buffer*>(arg), guard);
    case VIDIOC_STREAMON:
        return do_streamon(e, d, desc, *static_cast<uint32_t*>(arg));
    case VIDIOC_STREAMOFF:
        return do_streamoff(e, d, desc, *static_cast<uint32_t*>(arg));
    case VIDIOC_G_PRIORITY:
        *static_cast<uint32_t*>(arg) = max_prio(d);
        return 0;
    case VIDIOC_S_PRIORITY: {
        const uint32_t p = *static_cast<uint32_t*>(arg);
        if (prio_blocks(d, desc))
            return fail(EBUSY);
        if (p < V4L2_PRIORITY_BACKGROUND || p > V4L2_PRIORITY_RECORD)
            return fail(EINVAL);
        g_prio[&d][desc] = p;
        return 0;
    }
    default:
        break;
    }
    bool handled = false;
    int r = control_ioctl(e, d, desc, req, arg, handled);
    if (handled)
        return r;
    r = event_ioctl(e, d, desc, req, arg, handled);
    if (handled)
        return r;
    r = timing_ioctl(e, d, req, arg, handled);
    if (handled)
        return r;
    r = do_io_ioctl(e, d, req, arg, handled);
    if (handled)
        return r;
    return fail(ENOTTY);
}

}  // namespace

void forget_priority(const device& d, int desc)
{
    g_prio[&d].erase(desc);
}
void open_priority(const device& d, int desc)
{
    g_prio[&d][desc] = V4L2_PRIORITY_INTERACTIVE;
}

int ioctl_node(int fd, unsigned long request, void* arg)
{
    emulator* e = emu();
    std::unique_lock<std::mutex> guard(e->lock);
    int desc = 0;
    device* dp = node_of(*e, fd, &desc);
    if (!dp) {
        guard.unlock();
        return real().ioctl(fd, request, arg);
    }
    device& d = *dp;
    advance(*e, d);
    const int r = do_ioctl(*e, d, desc, fd, request, arg, guard);
    const int err = errno;
    if (e->log) {
        const char* name = ioctl_name(request);
        char other[32];
        if (!name) {
            std::snprintf(other, sizeof other, "ioctl 0x%08lx", request);
            name = other;
        }
        if (r == 0 && (request == VIDIOC_QBUF || request == VIDIOC_DQBUF)) {
            const auto* v = static_cast<const v4l2_buffer*>(arg);
            logf(*e, &d, "%s index %u sequence %u flags 0x%x", name, v->index, v->sequence, v->flags);
        } else {
            logf(*e, &d, "%s = %d%s%s", name, r, r ? " " : "", r ? std::strerror(err) : "");
        }
    }
    errno = err;
    return r;
}

void* mmap_node(void* addr, size_t len, int prot, int flags, int fd, off_t offset, bool& handled)
{
    emulator* e = emu();
    if (!e)
        return nullptr;
    std::lock_guard<std::mutex> guard(e->lock);
    device* d = node_of(*e, fd);
    if (!d)
        return nullptr;
    handled = true;
    return map_buffer(*e, *d, addr, len, prot, flags, fd, offset);
}

ssize_t rw_node(int fd)
{
    (void)fd;
    errno = EINVAL;
    return -1;
}

}  // namespace vtemu

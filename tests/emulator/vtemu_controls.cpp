// Controls, control events and digital-video timings of a node: the
// board's private controls grouped in their classes, as the V4L2 control
// framework presents them, and the timings of the SDI modes.
#include <algorithm>
#include <cstring>

#include "platform/corvane_v4l2_ioctl.h"
#include "tests/emulator/vtemu_device.h"

namespace vtemu {
namespace {

struct ctrl_info {
    uint32_t id;
    const char* name;
    uint32_t type;
    int64_t min, max, step, def;
    uint32_t flags;
    uint32_t payload;  // bytes for compound / array controls
};

constexpr uint32_t class_flags = V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY;

// Sorted by id: enumeration walks the table in order.
const ctrl_info controls[] = {
    {V4L2_CID_USER_CLASS, "User Controls", V4L2_CTRL_TYPE_CTRL_CLASS, 0, 0, 0, 0, class_flags, 0},
    {V4L2_CID_CORVANE_ANALOG_RX_TIMESTAMP, "Analog RX Timestamp", V4L2_CTRL_TYPE_U8, 0, 255, 1, 0,
     V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_VOLATILE | V4L2_CTRL_FLAG_HAS_PAYLOAD, 20},
    {V4L2_CID_CORVANE_WATCHDOG_ENABLE, "Watchdog Enable", V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1, 0, 0, 0},
    {V4L2_CID_CORVANE_WATCHDOG_TIMEOUT, "Watchdog Timeout", V4L2_CTRL_TYPE_INTEGER, 0, 60000, 1, 0, 0, 0},
    {V4L2_CID_CORVANE_AUDIO_GROUPS, "Audio Groups", V4L2_CTRL_TYPE_INTEGER, 1, 4, 1, 1, 0, 0},
    {V4L2_CID_CORVANE_COMPLEX_AUDIO_FORMAT, "Complex Audio Format", V4L2_CTRL_TYPE_INTEGER, 0, 6, 1, 3,
     V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_VOLATILE, 0},
    {V4L2_CID_IMAGE_SOURCE_CLASS, "Image Source Controls", V4L2_CTRL_TYPE_CTRL_CLASS, 0, 0, 0, 0, class_flags, 0},
    {V4L2_CID_CORVANE_ENABLE_VANC, "Enable VANC", V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1, 1, 0, 0},
    {V4L2_CID_DV_CLASS, "Digital Video Controls", V4L2_CTRL_TYPE_CTRL_CLASS, 0, 0, 0, 0, class_flags, 0},
    {V4L2_CID_CORVANE_DV_APPLY, "DV Timings Apply", V4L2_CTRL_TYPE_BUTTON, 0, 0, 0, 0, V4L2_CTRL_FLAG_WRITE_ONLY, 0},
    {V4L2_CID_CORVANE_HW_CLOCK, "Hardware Clock", V4L2_CTRL_TYPE_U32, 0, 0xFFFFFFFFll, 1, 0,
     V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_VOLATILE | V4L2_CTRL_FLAG_HAS_PAYLOAD, 4},
    {V4L2_CID_CORVANE_TIMECODE_TYPE, "Timecode Type", V4L2_CTRL_TYPE_INTEGER, 0, 3, 1, 3, 0, 0},
    {V4L2_CID_CORVANE_GENLOCK_SOURCE, "Genlock Source", V4L2_CTRL_TYPE_INTEGER, 0, 9, 1, 0,
     V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_VOLATILE, 0},
    {V4L2_CID_CORVANE_GENLOCK_STATE, "Genlock State", V4L2_CTRL_TYPE_INTEGER, 0, 4, 1, 0,
     V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_VOLATILE, 0},
    {V4L2_CID_CORVANE_WATCHDOG_ON_STOP, "Watchdog On Stop", V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1, 0, 0, 0},
};

const ctrl_info* find_ctrl(uint32_t id)
{
    for (const auto& c : controls)
        if (c.id == id)
            return &c;
    return nullptr;
}

bool is_class(const ctrl_info& c)
{
    return c.type == V4L2_CTRL_TYPE_CTRL_CLASS;
}

bool control_refused(const device& d, uint32_t id)
{
    return d.cfg.refuse_all_controls || d.cfg.refuse_controls.count(id) != 0;
}

// A class control is listed while any control of its class is.
bool listed(const device& d, const ctrl_info& c)
{
    if (!is_class(c))
        return !control_refused(d, c.id);
    for (const auto& o : controls)
        if (!is_class(o) && V4L2_CTRL_ID2WHICH(o.id) == V4L2_CTRL_ID2WHICH(c.id) && !control_refused(d, o.id))
            return true;
    return false;
}

int get_ctrl(emulator& e, device& d, uint32_t id, int32_t& value)
{
    const ctrl_info* c = find_ctrl(id);
    if (!c || !listed(d, *c))
        return fail(EINVAL);
    if (c->payload)
        return fail(EINVAL);
    if (c->flags & V4L2_CTRL_FLAG_WRITE_ONLY)
        return fail(EACCES);
    switch (id) {
    case V4L2_CID_CORVANE_GENLOCK_STATE:
        value = d.cfg.genlock_state;
        break;
    case V4L2_CID_CORVANE_GENLOCK_SOURCE:
        value = d.cfg.genlock_source;
        break;
    case V4L2_CID_CORVANE_COMPLEX_AUDIO_FORMAT:
        value = audio_format(d, timing_dev(e, d).mode);
        break;
    default:
        value = d.ctrls[id];
        break;
    }
    return 0;
}

int check_ctrl(device& d, uint32_t id, int32_t& value)
{
    const ctrl_info* c = find_ctrl(id);
    if (!c || !listed(d, *c))
        return fail(EINVAL);
    if (c->flags & V4L2_CTRL_FLAG_READ_ONLY)
        return fail(EACCES);
    if (c->type == V4L2_CTRL_TYPE_BUTTON)
        return 0;
    if (value < c->min || value > c->max)
        return fail(ERANGE);
    if (id == V4L2_CID_CORVANE_AUDIO_GROUPS && value != 1 && value != 2 && value != 4)
        return fail(ERANGE);
    if (c->type == V4L2_CTRL_TYPE_BOOLEAN)
        value = value ? 1 : 0;
    return 0;
}

int set_ctrl(emulator& e, device& d, int desc, uint32_t id, int32_t value)
{
    if (check_ctrl(d, id, value) != 0)
        return -1;
    const ctrl_info* c = find_ctrl(id);
    if (c->type != V4L2_CTRL_TYPE_BUTTON) {
        const bool changed = d.ctrls[id] != value;
        d.ctrls[id] = value;
        if (changed)
            queue_ctrl_event(d, id, value, V4L2_EVENT_CTRL_CH_VALUE, desc);
    }
    // Told to act on stop after the stream stopped: the board acts now.
    if (id == V4L2_CID_CORVANE_WATCHDOG_ON_STOP && value && d.is_output() && !d.streaming && d.ticks == 0 &&
        d.played > 0) {
        ++d.watchdog_fired;
        record_header h = new_record(e, d, 0, board_ns(e, now_ns()));
        h.buffer = -1;
        h.flags = record_watchdog;
        write_record(d, h, blob_list());
    }
    if (id == V4L2_CID_CORVANE_WATCHDOG_TIMEOUT) {
        d.last_qbuf = board_ns(e, now_ns());
        d.watchdog_armed = true;
    }
    logf(e, &d, "control 0x%08x := %d", id, value);
    return 0;
}

int read_payload(emulator& e, device& d, v4l2_ext_control& c)
{
    const int64_t mono = now_ns();
    const int64_t now = board_ns(e, mono);
    if (c.id == V4L2_CID_CORVANE_HW_CLOCK) {
        *c.p_u32 = hw_clock(d, now);
        return 0;
    }
    v4l2_corvane_analog_rx_timestamp ts;
    std::memset(&ts, 0, sizeof ts);
    ts.valid = d.cfg.rx_timestamp_valid ? 1 : 0;
    // The reference pulse of the current frame: the last frame boundary of
    // the node's timing on the board clock.
    const period p = frame_period(timing_dev(e, d).timings.bt);
    const int64_t frame = static_cast<int64_t>(static_cast<unsigned __int128>(now) * p.den / p.num);
    const int64_t pulse = static_cast<int64_t>(static_cast<unsigned __int128>(frame) * p.num / p.den);
    ts.timestamp = d.cfg.rx_timestamp_valid ? hw_clock(d, pulse) : 0;
    ts.cur_hw_time = hw_clock(d, now);
    ts.cur_sys_time = static_cast<uint64_t>(mono);
    std::memcpy(c.ptr, &ts, sizeof ts);
    return 0;
}

bool known_which(uint32_t which)
{
    if (which == V4L2_CTRL_WHICH_CUR_VAL || which == V4L2_CTRL_WHICH_DEF_VAL)
        return true;
    for (const auto& c : controls)
        if (is_class(c) && V4L2_CTRL_ID2WHICH(c.id) == which)
            return true;
    return false;  // V4L2_CTRL_WHICH_REQUEST_VAL among others: no requests here
}

// Extended controls as the control framework handles them: every control is
// checked first and nothing changes when one fails. error_idx names the
// failing control for TRY, and is `count` for G and S (the failure came
// before any value was read or written).
int do_ext_ctrls(emulator& e, device& d, int desc, v4l2_ext_controls& x, unsigned long req)
{
    const bool get = req == VIDIOC_G_EXT_CTRLS, set = req == VIDIOC_S_EXT_CTRLS;
    std::memset(x.reserved, 0, sizeof x.reserved);
    auto failed = [&](uint32_t i, int err) {
        x.error_idx = req == VIDIOC_TRY_EXT_CTRLS ? i : x.count;
        return fail(err);
    };
    if (!known_which(x.which))
        return failed(x.count, EINVAL);
    if (x.which == V4L2_CTRL_WHICH_DEF_VAL && !get)
        return failed(x.count, EINVAL);
    if (x.count > 64)
        return failed(x.count, EINVAL);
    if (x.count > 0 && x.controls == nullptr)
        return fail(EFAULT);
    for (uint32_t i = 0; i < x.count; ++i) {
        v4l2_ext_control& c = x.controls[i];
        const ctrl_info* info = find_ctrl(c.id);
        const bool bad_class = x.which != V4L2_CTRL_WHICH_CUR_VAL && x.which != V4L2_CTRL_WHICH_DEF_VAL &&
                               V4L2_CTRL_ID2WHICH(c.id) != x.which;
        if (!info || !listed(d, *info) || bad_class) {
            // An unknown control is named by its index but in S (the kernel's
            // order: S fails before it touches any control).
            x.error_idx = set ? x.count : i;
            return fail(EINVAL);
        }
        if (get && (info->flags & V4L2_CTRL_FLAG_WRITE_ONLY))
            return failed(i, EACCES);
        if (!get && (info->flags & V4L2_CTRL_FLAG_READ_ONLY))
            return failed(i, EACCES);
        if (info->payload) {
            if (c.size < info->payload) {
                c.size = info->payload;
                return failed(i, ENOSPC);
            }
            if (c.ptr == nullptr)
                return failed(i, EFAULT);
            continue;
        }
        if (!get) {
            int32_t v = c.value;
            if (check_ctrl(d, c.id, v) != 0)
                return failed(i, errno);
        }
    }
    for (uint32_t i = 0; i < x.count; ++i) {
        v4l2_ext_control& c = x.controls[i];
        const ctrl_info* info = find_ctrl(c.id);
        if (get) {
            if (info->payload) {
                c.size = info->payload;
                if (x.which == V4L2_CTRL_WHICH_DEF_VAL)
                    std::memset(c.ptr, 0, info->payload);
                else
                    read_payload(e, d, c);
                continue;
            }
            int32_t v = static_cast<int32_t>(info->def);
            if (x.which != V4L2_CTRL_WHICH_DEF_VAL && get_ctrl(e, d, c.id, v) != 0)
                return failed(i, errno);
            c.value = v;
        } else {
            int32_t v = c.value;
            check_ctrl(d, c.id, v);
            c.value = v;
            if (set && set_ctrl(e, d, desc, c.id, v) != 0)
                return failed(i, errno);
        }
    }
    return 0;
}

// The old enumeration of private user controls from V4L2_CID_PRIVATE_BASE.
const ctrl_info* private_user(const device& d, uint32_t id)
{
    uint32_t n = id - V4L2_CID_PRIVATE_BASE;
    for (const auto& k : controls)
        if (listed(d, k) && !is_class(k) && !k.payload && V4L2_CTRL_ID2WHICH(k.id) == V4L2_CTRL_CLASS_USER &&
            (k.id & 0xFFFF) >= 0x1000 && n-- == 0)
            return &k;
    return nullptr;
}

const ctrl_info* query(const device& d, uint32_t id, bool ext)
{
    if (id >= V4L2_CID_PRIVATE_BASE && !(id & (V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND)))
        return private_user(d, id);
    const uint32_t mask = V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND;
    const bool next = (id & mask) != 0;
    const bool want_plain = (id & V4L2_CTRL_FLAG_NEXT_CTRL) != 0;
    const bool want_compound = ext && (id & V4L2_CTRL_FLAG_NEXT_COMPOUND) != 0;
    const uint32_t base = id & ~mask;
    for (const auto& c : controls) {
        if (!listed(d, c))
            continue;
        if (!next) {
            if (c.id == base && (ext || !c.payload))
                return &c;
            continue;
        }
        if (c.id <= base)
            continue;
        if (c.payload ? !want_compound : !want_plain)
            continue;
        return &c;
    }
    return nullptr;
}

}  // namespace

void init_controls(device& d)
{
    d.ctrls.clear();
    for (const auto& c : controls)
        if (!is_class(c) && !c.payload && c.type != V4L2_CTRL_TYPE_BUTTON)
            d.ctrls[c.id] = static_cast<int32_t>(c.def);
    // The board embeds as many audio groups as the input carries.
    if (!d.is_output())
        d.ctrls[V4L2_CID_CORVANE_AUDIO_GROUPS] = std::max(1, d.cfg.audio_channels / 4);
}

void queue_ctrl_event(device& d, uint32_t id, int32_t value, uint32_t changes, int except_desc)
{
    const ctrl_info* c = find_ctrl(id);
    for (auto& s : d.subscriptions) {
        if (s.first == except_desc || std::find(s.second.begin(), s.second.end(), id) == s.second.end())
            continue;
        v4l2_event ev;
        std::memset(&ev, 0, sizeof ev);
        ev.type = V4L2_EVENT_CTRL;
        ev.id = id;
        ev.u.ctrl.changes = changes;
        ev.u.ctrl.type = c ? c->type : 0;
        ev.u.ctrl.value = value;
        ev.u.ctrl.flags = c ? c->flags : 0;
        ev.u.ctrl.minimum = c ? static_cast<int32_t>(c->min) : 0;
        ev.u.ctrl.maximum = c ? static_cast<int32_t>(c->max) : 0;
        ev.u.ctrl.step = c ? static_cast<int32_t>(c->step) : 0;
        ev.u.ctrl.default_value = c ? static_cast<int32_t>(c->def) : 0;
        ev.sequence = d.event_sequence++;
        clock_gettime(CLOCK_MONOTONIC, &ev.timestamp);
        auto& q = d.events[s.first];
        if (q.size() >= 32)
            q.pop_front();
        q.push_back(ev);
    }
}

void queue_source_change(device& d)
{
    for (int desc : d.source_change) {
        v4l2_event ev;
        std::memset(&ev, 0, sizeof ev);
        ev.type = V4L2_EVENT_SOURCE_CHANGE;
        ev.u.src_change.changes = V4L2_EVENT_SRC_CH_RESOLUTION;
        ev.sequence = d.event_sequence++;
        clock_gettime(CLOCK_MONOTONIC, &ev.timestamp);
        auto& q = d.events[desc];
        if (q.size() >= 32)
            q.pop_front();
        q.push_back(ev);
    }
}

bool has_event(const device& d, int desc)
{
    const auto it = d.events.find(desc);
    return it != d.events.end() && !it->second.empty();
}

int control_ioctl(emulator& e, device& d, int desc, unsigned long req, void* arg, bool& handled)
{
    handled = true;
    switch (req) {
    case VIDIOC_G_CTRL: {
        auto& c = *static_cast<v4l2_control*>(arg);
        return get_ctrl(e, d, c.id, c.value);
    }
    case VIDIOC_S_CTRL: {
        auto& c = *static_cast<v4l2_control*>(arg);
        int32_t v = c.value;
        if (check_ctrl(d, c.id, v) != 0)
            return -1;
        c.value = v;
        return set_ctrl(e, d, desc, c.id, v);
    }
    case VIDIOC_G_EXT_CTRLS:
    case VIDIOC_S_EXT_CTRLS:
    case VIDIOC_TRY_EXT_CTRLS:
        return do_ext_ctrls(e, d, desc, *static_cast<v4l2_ext_controls*>(arg), req);
    case VIDIOC_QUERYCTRL: {
        auto& q = *static_cast<v4l2_queryctrl*>(arg);
        const uint32_t asked = q.id;
        const ctrl_info* c = query(d, q.id, true);
        if (!c)
            return fail(EINVAL);
        std::memset(&q, 0, sizeof q);
        q.id = asked >= V4L2_CID_PRIVATE_BASE && !(asked & (V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND))
                   ? asked
                   : c->id;
        q.type = c->type;
        std::snprintf(reinterpret_cast<char*>(q.name), sizeof q.name, "%s", c->name);
        q.flags = c->flags;
        // The old query has no room for the range of a compound control.
        if (!c->payload) {
            q.minimum = static_cast<int32_t>(c->min);
            q.maximum = static_cast<int32_t>(c->max);
            q.step = static_cast<int32_t>(c->step);
            q.default_value = static_cast<int32_t>(c->def);
        }
        return 0;
    }
    case VIDIOC_QUERY_EXT_CTRL: {
        auto& q = *static_cast<v4l2_query_ext_ctrl*>(arg);
        const uint32_t asked = q.id;
        const ctrl_info* c = query(d, q.id, true);
        if (!c)
            return fail(EINVAL);
        std::memset(&q, 0, sizeof q);
        q.id = asked >= V4L2_CID_PRIVATE_BASE && !(asked & (V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND))
                   ? asked
                   : c->id;
        q.type = c->type;
        std::snprintf(q.name, sizeof q.name, "%s", c->name);
        q.minimum = c->min;
        q.maximum = c->max;
        q.step = static_cast<uint64_t>(c->step);
        q.default_value = c->def;
        q.flags = c->flags;
        q.elem_size = c->type == V4L2_CTRL_TYPE_U32 ? 4 : c->payload ? 1 : is_class(*c) ? 0 : 4;
        if (c->type == V4L2_CTRL_TYPE_BUTTON || is_class(*c))
            q.elem_size = 0;
        q.elems = c->payload ? c->payload / q.elem_size : 1;
        q.nr_of_dims = c->payload && c->payload / q.elem_size > 1 ? 1 : 0;
        q.dims[0] = q.nr_of_dims ? q.elems : 0;
        return 0;
    }
    case VIDIOC_QUERYMENU:
        return fail(EINVAL);
    default:
        handled = false;
        return 0;
    }
}

int event_ioctl(emulator& e, device& d, int desc, unsigned long req, void* arg, bool& handled)
{
    (void)e;
    handled = true;
    switch (req) {
    case VIDIOC_SUBSCRIBE_EVENT:
    case VIDIOC_UNSUBSCRIBE_EVENT: {
        auto& s = *static_cast<v4l2_event_subscription*>(arg);
        auto& ids = d.subscriptions[desc];
        if (req == VIDIOC_UNSUBSCRIBE_EVENT) {
            if (s.type == V4L2_EVENT_ALL) {
                ids.clear();
                d.source_change.erase(desc);
            } else if (s.type == V4L2_EVENT_SOURCE_CHANGE) {
                d.source_change.erase(desc);
            } else {
                ids.erase(std::remove(ids.begin(), ids.end(), s.id), ids.end());
            }
            return 0;
        }
        // An input with timings tells when its signal changes.
        if (s.type == V4L2_EVENT_SOURCE_CHANGE) {
            if (d.is_output() || d.is_vbi() || d.is_asi() || s.id != 0)
                return fail(EINVAL);
            d.source_change.insert(desc);
            return 0;
        }
        if (s.type != V4L2_EVENT_CTRL)
            return fail(EINVAL);
        const ctrl_info* c = find_ctrl(s.id);
        if (!c || !listed(d, *c))
            return fail(EINVAL);
        if (std::find(ids.begin(), ids.end(), s.id) == ids.end())
            ids.push_back(s.id);
        if ((s.flags & V4L2_EVENT_SUB_FL_SEND_INITIAL) && !is_class(*c)) {
            int32_t v = static_cast<int32_t>(c->def);
            const auto it = d.ctrls.find(s.id);
            if (it != d.ctrls.end())
                v = it->second;
            // The initial event goes to the subscriber alone.
            auto others = d.subscriptions;
            d.subscriptions.clear();
            d.subscriptions[desc] = {s.id};
            queue_ctrl_event(d, s.id, v, V4L2_EVENT_CTRL_CH_VALUE | V4L2_EVENT_CTRL_CH_FLAGS, -1);
            d.subscriptions = others;
        }
        return 0;
    }
    case VIDIOC_DQEVENT: {
        auto& ev = *static_cast<v4l2_event*>(arg);
        auto it = d.events.find(desc);
        if (it == d.events.end() || it->second.empty())
            return fail(ENOENT);
        ev = it->second.front();
        it->second.pop_front();
        ev.pending = static_cast<uint32_t>(it->second.size());
        return 0;
    }
    default:
        handled = false;
        return 0;
    }
}

int timing_ioctl(emulator& e, device& d, unsigned long req, void* arg, bool& handled)
{
    handled = true;
    // VBI and ASI nodes have no timings of their own.
    const bool timed = !d.is_asi() && !d.is_vbi();
    switch (req) {
    case VIDIOC_ENUM_DV_TIMINGS: {
        if (!timed)
            return fail(ENOTTY);
        auto& t = *static_cast<v4l2_enum_dv_timings*>(arg);
        if (t.pad != 0 || t.index >= d.cfg.timings.size())
            return fail(EINVAL);
        std::memset(t.reserved, 0, sizeof t.reserved);
        t.timings = mode_timings(d.cfg.timings[t.index]);
        return 0;
    }
    case VIDIOC_G_DV_TIMINGS: {
        if (!timed)
            return fail(ENOTTY);
        *static_cast<v4l2_dv_timings*>(arg) = timing_dev(e, d).timings;
        return 0;
    }
    case VIDIOC_S_DV_TIMINGS: {
        if (!timed)
            return fail(ENOTTY);
        auto& t = *static_cast<v4l2_dv_timings*>(arg);
        const int m = t.type == V4L2_DV_BT_656_1120 ? mode_of_timings(t.bt) : -1;
        bool offered = false;
        for (int o : d.cfg.timings)
            offered = offered || o == m;
        if (m < 0 || !offered)
            return fail(EINVAL);
        // The same timing again is no change, also while buffers exist.
        if (m != d.mode && (!d.bufs.empty() || d.streaming))
            return fail(EBUSY);
        d.mode = m;
        d.timings = mode_timings(m);
        t = d.timings;
        logf(e, &d, "timings set to mode %d", m);
        return 0;
    }
    case VIDIOC_QUERY_DV_TIMINGS: {
        if (d.is_output() || d.is_vbi())
            return fail(ENOTTY);
        if (d.cfg.signal_errno)
            return fail(d.cfg.signal_errno);
        auto& t = *static_cast<v4l2_dv_timings*>(arg);
        if (d.is_asi()) {
            std::memset(&t, 0, sizeof t);
            t.type = V4L2_DV_BT_656_1120;
            return 0;
        }
        t = d.cfg.signal_mode >= 0 ? mode_timings(d.cfg.signal_mode) : timing_dev(e, d).timings;
        return 0;
    }
    case VIDIOC_DV_TIMINGS_CAP: {
        if (!timed)
            return fail(ENOTTY);
        auto& c = *static_cast<v4l2_dv_timings_cap*>(arg);
        const uint32_t pad = c.pad;
        std::memset(&c, 0, sizeof c);
        c.pad = pad;
        c.type = V4L2_DV_BT_656_1120;
        c.bt.min_width = 720;
        c.bt.max_width = 3840;
        c.bt.min_height = 480;
        c.bt.max_height = 2160;
        c.bt.min_pixelclock = 13500000;
        c.bt.max_pixelclock = 594000000;
        c.bt.standards = V4L2_DV_BT_STD_CEA861;
        c.bt.capabilities = V4L2_DV_BT_CAP_INTERLACED | V4L2_DV_BT_CAP_PROGRESSIVE;
        return 0;
    }
    default:
        handled = false;
        return 0;
    }
}

}  // namespace vtemu

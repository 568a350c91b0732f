// Pacing and faults: the board clock (CLOCK_MONOTONIC, optionally running a
// few ppm fast or slow, or several times slower), the ticks of each
// streaming node, and the faults that decide what a tick completes. Time advances lazily: every call on a
// node first completes the ticks that have passed since the last call, so no
// thread runs inside the client process.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/corvane_v4l2_ioctl.h"
#include "tests/emulator/vtemu_device.h"

namespace vtemu {

int64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// ---------------------------------------------------------------- board clock

int64_t board_ns(const emulator& e, int64_t mono)
{
    if (e.drift_ppm == 0 && e.slowdown == 1)
        return mono - e.anchor_mono + e.anchor_board;
    const __int128 d = static_cast<__int128>(mono - e.anchor_mono);
    return e.anchor_board + static_cast<int64_t>((d * 1000000 + d * e.drift_ppm) / (1000000 * e.slowdown));
}

int64_t mono_of_board(const emulator& e, int64_t board)
{
    if (e.drift_ppm == 0 && e.slowdown == 1)
        return board - e.anchor_board + e.anchor_mono;
    const __int128 d = static_cast<__int128>(board - e.anchor_board);
    return e.anchor_mono + static_cast<int64_t>(d * 1000000 * e.slowdown / (1000000 + e.drift_ppm));
}

void set_rate(emulator& e, int64_t ppm, int64_t slowdown)
{
    // Re-anchor, so the board clock runs on from where it is.
    const int64_t mono = now_ns();
    e.anchor_board = board_ns(e, mono);
    e.anchor_mono = mono;
    e.drift_ppm = ppm;
    e.slowdown = slowdown < 1 ? 1 : slowdown;
}

uint32_t hw_clock(const device& d, int64_t board)
{
    const unsigned __int128 ticks = static_cast<unsigned __int128>(static_cast<uint64_t>(board)) * 297 / 2000;
    return static_cast<uint32_t>(static_cast<uint64_t>(ticks) + d.cfg.hw_clock_base);
}

// ---------------------------------------------------------------- ticks

const device& timing_dev(emulator& e, const device& d)
{
    if (!d.cfg.video.empty()) {
        const device* v = find_path(e, d.cfg.video);
        if (v)
            return *v;
    }
    return d;
}

bool field_alternate(emulator& e, const device& d)
{
    if (!timing_dev(e, d).timings.bt.interlaced)
        return false;
    return d.is_sdi_mplane() || (d.ops->wants_alternate(d) && d.alternate);
}

period tick_period(emulator& e, const device& d)
{
    if (d.is_asi())
        return period{20000000, 1};
    period p = frame_period(timing_dev(e, d).timings.bt);
    if (field_alternate(e, d))
        p.den *= 2;
    return p;
}

int64_t tick_time(emulator& e, const device& d, uint64_t k)
{
    const period p = tick_period(e, d);
    return d.t0 + static_cast<int64_t>(static_cast<unsigned __int128>(k) * p.num / p.den);
}

uint64_t ticks_at(emulator& e, const device& d, int64_t board)
{
    if (board <= d.t0)
        return 0;
    const period p = tick_period(e, d);
    return static_cast<uint64_t>(static_cast<unsigned __int128>(board - d.t0) * p.den / p.num);
}

uint32_t tick_sequence(emulator& e, const device& d, uint64_t k)
{
    const uint64_t n = k - 1;
    uint64_t s = field_alternate(e, d) ? n / 2 : n;
    const uint64_t from = timing_dev(e, d).seq_frame0;
    s = s >= from ? s - from : 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(d.cfg.sequence_base) + s);
}

int tick_field(emulator& e, const device& d, uint64_t k)
{
    return field_alternate(e, d) ? static_cast<int>((k - 1) & 1) : 0;
}

void wake(device& d)
{
    d.wake_gen.fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&d.wake_gen), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// ---------------------------------------------------------------- faults

// An input without a signal completes no buffer.
bool signal_lost(const device& d)
{
    return !d.is_output() && d.cfg.signal_errno != 0;
}

static bool tick_stalled(const device& d, uint64_t k)
{
    if (d.cfg.stalled || signal_lost(d))
        return true;
    if (d.cfg.stall_after == 0 || k <= d.cfg.stall_after)
        return false;
    return d.cfg.stall_for == 0 || k <= d.cfg.stall_after + d.cfg.stall_for;
}

static bool tick_dropped(const device& d, uint64_t k)
{
    return (d.cfg.drop_every && k % d.cfg.drop_every == 0) || d.cfg.drop_at.count(k) != 0;
}

// Applies the scheduled changes due at tick k (board time t); returns the
// first slot of a change still to come (UINT64_MAX: none).
static uint64_t apply_schedule(emulator& e, device& d, uint64_t k, int64_t t)
{
    uint64_t next = UINT64_MAX;
    for (auto& s : d.schedule) {
        if (s.done)
            continue;
        // A timed change rules the slots that end after its time.
        const bool due = s.by_time ? t - d.t0 > static_cast<int64_t>(s.when) * 1000000 : k >= s.when;
        if (due) {
            std::string error;
            s.done = true;
            if (apply_key(d.cfg, s.key, s.value, error))
                logf(e, &d, "slot %llu: %s = %s (scheduled)", static_cast<unsigned long long>(k), s.key.c_str(),
                     s.value.c_str());
            continue;
        }
        // A timed change falls in the tick that contains its time.
        const uint64_t slot = s.by_time ? ticks_at(e, d, d.t0 + static_cast<int64_t>(s.when) * 1000000) + 1 : s.when;
        next = std::min(next, slot);
    }
    return next;
}

void check_watchdog(emulator& e, device& d, int64_t now_board)
{
    if (!d.is_output() || !d.streaming || d.ctrls[V4L2_CID_CORVANE_WATCHDOG_ENABLE] == 0)
        return;
    const int32_t ms = d.ctrls[V4L2_CID_CORVANE_WATCHDOG_TIMEOUT];
    if (ms <= 0 || !d.last_qbuf || !d.watchdog_armed)
        return;
    const int64_t due = d.last_qbuf + static_cast<int64_t>(ms) * 1000000;
    if (now_board <= due)
        return;
    // The board takes its watchdog action once per silence of the client.
    ++d.watchdog_fired;
    d.watchdog_armed = false;
    logf(e, &d, "watchdog fired after %d ms without a queued buffer", ms);
    record_header h = new_record(e, d, d.ticks, due);
    h.buffer = -1;
    h.flags = record_watchdog;
    write_record(d, h, blob_list());
}

static uint32_t parity_of(uint32_t field)
{
    if (field == V4L2_FIELD_TOP)
        return 0;
    if (field == V4L2_FIELD_BOTTOM)
        return 1;
    return 2;  // any
}

void advance(emulator& e, device& d)
{
    if (!d.streaming)
        return;
    const int64_t now = board_ns(e, now_ns());
    check_watchdog(e, d, now);
    const uint64_t target = ticks_at(e, d, now);
    bool completed = false;
    while (d.ticks < target) {
        const uint64_t k = d.ticks + 1;
        const int64_t t = tick_time(e, d, k);
        const uint64_t next_change = d.schedule.empty() ? UINT64_MAX : apply_schedule(e, d, k, t);
        if (d.queued.empty() && !tick_stalled(d, k)) {
            // Nothing to complete: count the ticks up to the next change in one step.
            const uint64_t last = std::min(target, next_change > k ? next_change - 1 : k);
            const uint64_t rest = last - d.ticks;
            if (d.is_output()) {
                d.repeats += static_cast<long>(rest);
                // Record each repeated slot while it stays cheap.
                for (uint64_t j = 0; j < rest && j < 256 && !d.cfg.record.empty(); ++j)
                    record_repeat_slot(e, d, k + j);
            } else {
                d.lost += static_cast<long>(rest);
            }
            d.ticks = last;
            continue;
        }
        d.ticks = k;
        if (tick_stalled(d, k)) {
            if (!d.is_output() && signal_lost(d))
                ++d.lost;
            continue;
        }
        if (tick_dropped(d, k)) {
            if (d.is_output()) {
                ++d.repeats;
                record_repeat_slot(e, d, k);
            } else {
                ++d.lost;
            }
            continue;
        }
        const int index = d.queued.front();
        buffer& b = d.bufs[static_cast<size_t>(index)];
        if (d.is_output() && field_alternate(e, d)) {
            // A field buffer plays in a slot of its own parity; with a loose
            // field order it plays in the next slot, inverted when it must.
            const uint32_t want = parity_of(b.field);
            const int slot_field = tick_field(e, d, k);
            if (want != 2 && static_cast<int>(want) != slot_field) {
                if (d.cfg.field_strict) {
                    ++d.repeats;
                    record_repeat_slot(e, d, k);
                    continue;
                }
                ++d.inverted;
            }
        }
        d.queued.pop_front();
        d.ops->complete(e, d, index, k, t);
        if (d.is_output()) {
            ++d.played;
            b.flags &= ~V4L2_BUF_FLAG_ERROR;
        } else {
            ++d.delivered;
        }
        if ((d.cfg.error_every && d.played + d.delivered > 0 &&
             static_cast<uint64_t>(d.played + d.delivered) % d.cfg.error_every == 0) ||
            d.cfg.error_at.count(b.sequence))
            b.flags |= V4L2_BUF_FLAG_ERROR;
        b.state = bstate::done;
        d.done.push_back(index);
        completed = true;
    }
    if (completed)
        wake(d);
}

int64_t next_event(emulator& e, const device& d)
{
    if (!d.streaming)
        return INT64_MAX;
    return mono_of_board(e, tick_time(e, d, d.ticks + 1));
}

}  // namespace vtemu

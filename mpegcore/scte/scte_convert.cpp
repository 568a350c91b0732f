#include "mpegcore/scte/scte_convert.h"

#include <cmath>

namespace mpegcore {

namespace {

constexpr std::uint64_t kClock = std::uint64_t(1) << 33;  // the PTS clock wraps here

std::uint64_t wrap33(std::int64_t v)
{
    const std::int64_t m = static_cast<std::int64_t>(kClock);
    std::int64_t r = v % m;
    if (r < 0)
        r += m;
    return static_cast<std::uint64_t>(r);
}

std::uint16_t clamp16(std::uint64_t v) { return v > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(v); }

bool usable_rate(double fps) { return std::isfinite(fps) && fps > 0; }

}  // namespace

// ---------------------------------------------------------------------------
// SCTE 35 to SCTE 104

std::uint16_t scte35_pre_roll_ms(std::int64_t pts, std::uint64_t splice_time)
{
    const std::uint64_t now = wrap33(pts);
    const std::uint64_t ahead = ((splice_time % kClock) + kClock - now) % kClock;
    // Splices are announced seconds or minutes ahead; a distance of more than
    // half the clock means the moment has gone by, not that it lies a day on.
    if (ahead >= kClock / 2)
        return 0;
    return clamp16(ahead / 90);
}

std::shared_ptr<scte104_splice_request_data> scte35_si_to_scte104_srd(std::int64_t pts, const splice_insert_t& si,
                                                                      std::uint64_t pts_adjustment)
{
    auto op = std::make_shared<scte104_splice_request_data>();
    op->splice_event_id = si.splice_event_id;
    op->data_length = op->calc_data_length();
    // A cancel carries nothing after its indicator: no splice flags to look at.
    if (si.splice_event_cancel_indicator != 0) {
        op->splice_insert_type = static_cast<std::uint8_t>(scte104_splice_insert_type::splice_cancel);
        return op;
    }
    if (si.program_splice_flag == 0)
        return nullptr;

    const bool out = si.out_of_network_indicator != 0;
    const bool immediate = si.splice_immediate_flag != 0;
    scte104_splice_insert_type type;
    if (immediate)
        type = out ? scte104_splice_insert_type::spliceStart_immediate : scte104_splice_insert_type::spliceEnd_immediate;
    else
        type = out ? scte104_splice_insert_type::spliceStart_normal : scte104_splice_insert_type::spliceEnd_normal;
    op->splice_insert_type = static_cast<std::uint8_t>(type);

    if (out && si.duration_flag != 0) {
        op->break_duration = clamp16(si.break_duration.duration / 9000);  // tenths of a second
        op->auto_return_flag = si.break_duration.auto_return != 0 ? 1 : 0;
    }
    if (!immediate && si.splice_time.time_specified_flag != 0)
        op->pre_roll_time = scte35_pre_roll_ms(pts, (si.splice_time.pts_time + pts_adjustment) % kClock);

    op->unique_program_id = si.unique_program_id;
    op->avail_num = si.avail_num;
    op->avails_expected = si.avails_expected;
    return op;
}

std::shared_ptr<scte104_time_signal_request_data> scte35_time_signal_to_scte104_time_signal(
    std::int64_t pts, const splice_time_t& st, std::uint64_t pts_adjustment)
{
    auto op = std::make_shared<scte104_time_signal_request_data>();
    op->data_length = op->calc_data_length();
    if (st.time_specified_flag != 0)
        op->pre_roll_time = scte35_pre_roll_ms(pts, (st.pts_time + pts_adjustment) % kClock);
    return op;
}

// ---------------------------------------------------------------------------
// SCTE 104 to SCTE 35

std::int64_t pre_roll_time_to_pts(std::uint16_t pre_roll_ms, double fps)
{
    const std::int64_t plain = std::int64_t(pre_roll_ms) * 90;
    if (!usable_rate(fps))
        return plain;
    const double frames_d = std::trunc(pre_roll_ms * fps / 1000.0 + 0.499);
    if (!(frames_d < 4294967296.0))
        return plain;
    const std::uint32_t frames = static_cast<std::uint32_t>(frames_d);
    const double ms = std::trunc(frames * 1000.0 / fps + 0.499);
    return static_cast<std::int64_t>(ms) * 90;
}

std::unique_ptr<splice_insert_t> scte104_srd_to_scte35_si(std::int64_t pts, double dFps,
                                                          const std::shared_ptr<scte104_splice_request_data>& pSrc)
{
    if (!pSrc || !usable_rate(dFps))
        return nullptr;
    const auto& src = *pSrc;
    auto si = std::make_unique<splice_insert_t>();
    si->splice_event_id = src.splice_event_id;
    si->splice_event_cancel_indicator = 0;

    auto splice_time = [&] {
        const std::int64_t ticks =
            std::trunc(dFps) != 0 ? pre_roll_time_to_pts(src.pre_roll_time, dFps) : std::int64_t(src.pre_roll_time) * 90;
        splice_time_t t;
        t.time_specified_flag = 1;
        t.reserved = 0x3F;
        t.pts_time = (wrap33(pts) + static_cast<std::uint64_t>(ticks)) % kClock;
        return t;
    };

    switch (static_cast<scte104_splice_insert_type>(src.splice_insert_type)) {
    case scte104_splice_insert_type::spliceStart_normal:
        si->out_of_network_indicator = 1;
        si->program_splice_flag = 1;
        si->splice_immediate_flag = 0;
        si->duration_flag = src.break_duration != 0 ? 1 : 0;
        si->splice_time = splice_time();
        break;
    case scte104_splice_insert_type::spliceStart_immediate:
        si->out_of_network_indicator = 1;
        si->program_splice_flag = 1;
        si->splice_immediate_flag = 1;
        si->duration_flag = src.break_duration != 0 ? 1 : 0;
        break;
    case scte104_splice_insert_type::spliceEnd_normal:
        si->out_of_network_indicator = 0;
        si->program_splice_flag = 1;
        si->duration_flag = 0;
        si->splice_immediate_flag = 0;
        si->splice_time = splice_time();
        break;
    case scte104_splice_insert_type::spliceEnd_immediate:
        si->out_of_network_indicator = 0;
        si->program_splice_flag = 1;
        si->duration_flag = 0;
        si->splice_immediate_flag = 1;
        break;
    case scte104_splice_insert_type::splice_cancel:
        si->splice_event_cancel_indicator = 1;
        return si;
    default:
        // reserved, or a type this system does not know
        return nullptr;
    }
    if (si->duration_flag) {
        si->break_duration.auto_return = src.auto_return_flag != 0 ? 1 : 0;
        si->break_duration.reserved = 0x3F;
        si->break_duration.duration = std::uint64_t(src.break_duration) * 9000;
    }
    si->unique_program_id = src.unique_program_id;
    si->avail_num = src.avail_num;
    si->avails_expected = src.avails_expected;
    return si;
}

}  // namespace mpegcore

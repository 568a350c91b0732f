#include "mpegcore/scte/scte35_commands.h"

namespace mpegcore {

bool splice_time_t::operator==(const splice_time_t& o) const
{
    return time_specified_flag == o.time_specified_flag && reserved == o.reserved && pts_time == o.pts_time;
}

bool break_duration_t::operator==(const break_duration_t& o) const
{
    return auto_return == o.auto_return && reserved == o.reserved && duration == o.duration;
}

bool splice_insert_t::operator==(const splice_insert_t& o) const
{
    return splice_event_id == o.splice_event_id && splice_event_cancel_indicator == o.splice_event_cancel_indicator &&
           reserved == o.reserved && out_of_network_indicator == o.out_of_network_indicator &&
           program_splice_flag == o.program_splice_flag && duration_flag == o.duration_flag &&
           splice_immediate_flag == o.splice_immediate_flag && reserved1 == o.reserved1 &&
           splice_time == o.splice_time && component_count == o.component_count && components == o.components &&
           break_duration == o.break_duration && unique_program_id == o.unique_program_id && avail_num == o.avail_num &&
           avails_expected == o.avails_expected;
}

void splice_insert_t::copyTo(splice_insert_t* target) const
{
    if (target)
        *target = *this;
}

bool splice_event_t::operator==(const splice_event_t& o) const
{
    return splice_event_id == o.splice_event_id && splice_event_cancel_indicator == o.splice_event_cancel_indicator &&
           reserved == o.reserved && out_of_network_indicator == o.out_of_network_indicator &&
           program_splice_flag == o.program_splice_flag && duration_flag == o.duration_flag &&
           reserved1 == o.reserved1 && utc_splice_time == o.utc_splice_time && component_count == o.component_count &&
           components == o.components && break_duration == o.break_duration &&
           unique_program_id == o.unique_program_id && avail_num == o.avail_num && avails_expected == o.avails_expected;
}

namespace scte35_cmd {

namespace {

// Resets a record to its defaults but keeps the capacity of its lists, so a
// section read again and again into the same record stops allocating.
void reset(splice_insert_t& c)
{
    std::vector<component_insert_t> keep;
    keep.swap(c.components);
    c = splice_insert_t{};
    keep.clear();
    c.components.swap(keep);
}

void reset(splice_event_t& e)
{
    std::vector<component_t> keep;
    keep.swap(e.components);
    e = splice_event_t{};
    keep.clear();
    e.components.swap(keep);
}

}  // namespace

bool splice_time_f(ts_reader& r, splice_time_t& out)
{
    out = splice_time_t{};
    r.getBits<1>(out.time_specified_flag);
    if (out.time_specified_flag == 1) {
        r.getBits<6>(out.reserved);
        r.getBits<33>(out.pts_time);
    } else {
        r.getBits<7>(out.reserved);
    }
    return !r.failed();
}

bool break_duration_f(ts_reader& r, break_duration_t& out)
{
    r.getBits<1>(out.auto_return);
    r.getBits<6>(out.reserved);
    r.getBits<33>(out.duration);
    return !r.failed();
}

namespace {

bool read_insert(ts_reader& r, splice_insert_t& c)
{
    reset(c);
    r.getBits<32>(c.splice_event_id);
    r.getBits<1>(c.splice_event_cancel_indicator);
    r.getBits<7>(c.reserved);
    if (r.failed() || c.splice_event_cancel_indicator)
        return !r.failed();
    r.getBits<1>(c.out_of_network_indicator);
    r.getBits<1>(c.program_splice_flag);
    r.getBits<1>(c.duration_flag);
    r.getBits<1>(c.splice_immediate_flag);
    r.getBits<4>(c.reserved1);
    if (c.program_splice_flag == 1 && c.splice_immediate_flag == 0)
        splice_time_f(r, c.splice_time);
    if (c.program_splice_flag == 0) {
        r.getBits<8>(c.component_count);
        for (unsigned i = 0; i < c.component_count && !r.failed(); ++i) {
            component_insert_t comp;
            r.getBits<8>(comp.component_tag);
            if (c.splice_immediate_flag == 0)
                splice_time_f(r, comp.splice_time);
            c.components.push_back(comp);
        }
    }
    if (c.duration_flag == 1)
        break_duration_f(r, c.break_duration);
    r.getBits<16>(c.unique_program_id);
    r.getBits<8>(c.avail_num);
    r.getBits<8>(c.avails_expected);
    return !r.failed();
}

bool read_event(ts_reader& r, splice_event_t& e)
{
    reset(e);
    r.getBits<32>(e.splice_event_id);
    r.getBits<1>(e.splice_event_cancel_indicator);
    r.getBits<7>(e.reserved);
    if (r.failed() || e.splice_event_cancel_indicator)
        return !r.failed();
    r.getBits<1>(e.out_of_network_indicator);
    r.getBits<1>(e.program_splice_flag);
    r.getBits<1>(e.duration_flag);
    r.getBits<5>(e.reserved1);
    if (e.program_splice_flag == 1) {
        r.getBits<32>(e.utc_splice_time);
    } else {
        r.getBits<8>(e.component_count);
        for (unsigned k = 0; k < e.component_count && !r.failed(); ++k) {
            component_t comp;
            r.getBits<8>(comp.component_tag);
            r.getBits<32>(comp.utc_splice_time);
            e.components.push_back(comp);
        }
    }
    if (e.duration_flag == 1)
        break_duration_f(r, e.break_duration);
    r.getBits<16>(e.unique_program_id);
    r.getBits<8>(e.avail_num);
    r.getBits<8>(e.avails_expected);
    return !r.failed();
}

bool read_schedule(ts_reader& r, splice_schedule_t& s)
{
    s.splice_count = 0;
    if (!r.getBits<8>(s.splice_count))
        return false;
    // Entries beyond the count are dropped; those within keep their storage.
    if (s.splice_event.size() > s.splice_count)
        s.splice_event.resize(s.splice_count);
    for (unsigned i = 0; i < s.splice_count; ++i) {
        if (i == s.splice_event.size())
            s.splice_event.emplace_back();
        if (!read_event(r, s.splice_event[i]))
            return false;
    }
    return true;
}

}  // namespace

// A failed read leaves an empty record, never a partial one.
bool splice_insert_f(ts_reader& r, splice_insert_t& c)
{
    if (read_insert(r, c))
        return true;
    reset(c);
    return false;
}

bool splice_schedule_f(ts_reader& r, splice_schedule_t& s)
{
    if (read_schedule(r, s))
        return true;
    s.splice_count = 0;
    s.splice_event.clear();
    return false;
}

bool time_signal_f(ts_reader& r, splice_time_t& out)
{
    return splice_time_f(r, out);
}

bool private_command_f(ts_reader& r, std::size_t length, private_command_t& p)
{
    p.identifier = 0;
    p.private_bytes.clear();
    if (length < 4 || length > r.getLength())
        return false;
    r.getBits<32>(p.identifier);
    return r.getBytes(p.private_bytes, length - 4);
}

bool put_splice_time_f(ts_writer& w, const splice_time_t& t)
{
    w.putBits<1>(t.time_specified_flag);
    if (t.time_specified_flag == 1) {
        w.putBits<6>(t.reserved);
        w.putBits<33>(t.pts_time);
    } else {
        w.putBits<7>(t.reserved);
    }
    return !w.failed();
}

bool put_break_duration_f(ts_writer& w, const break_duration_t& b)
{
    w.putBits<1>(b.auto_return);
    w.putBits<6>(b.reserved);
    w.putBits<33>(b.duration);
    return !w.failed();
}

bool put_splice_insert_f(ts_writer& w, const splice_insert_t& c)
{
    if (!c.splice_event_cancel_indicator && c.program_splice_flag == 0 && c.component_count != c.components.size())
        return false;
    w.putBits<32>(c.splice_event_id);
    w.putBits<1>(c.splice_event_cancel_indicator);
    w.putBits<7>(c.reserved);
    if (c.splice_event_cancel_indicator)
        return !w.failed();
    w.putBits<1>(c.out_of_network_indicator);
    w.putBits<1>(c.program_splice_flag);
    w.putBits<1>(c.duration_flag);
    w.putBits<1>(c.splice_immediate_flag);
    w.putBits<4>(c.reserved1);
    if (c.program_splice_flag == 1 && c.splice_immediate_flag == 0)
        put_splice_time_f(w, c.splice_time);
    if (c.program_splice_flag == 0) {
        w.putBits<8>(c.component_count);
        for (const component_insert_t& comp : c.components) {
            w.putBits<8>(comp.component_tag);
            if (c.splice_immediate_flag == 0)
                put_splice_time_f(w, comp.splice_time);
        }
    }
    if (c.duration_flag == 1)
        put_break_duration_f(w, c.break_duration);
    w.putBits<16>(c.unique_program_id);
    w.putBits<8>(c.avail_num);
    w.putBits<8>(c.avails_expected);
    return !w.failed();
}

bool put_splice_schedule_f(ts_writer& w, const splice_schedule_t& s)
{
    if (s.splice_count != s.splice_event.size())
        return false;
    for (const splice_event_t& e : s.splice_event)
        if (!e.splice_event_cancel_indicator && e.program_splice_flag == 0 && e.component_count != e.components.size())
            return false;
    w.putBits<8>(s.splice_count);
    for (const splice_event_t& e : s.splice_event) {
        w.putBits<32>(e.splice_event_id);
        w.putBits<1>(e.splice_event_cancel_indicator);
        w.putBits<7>(e.reserved);
        if (e.splice_event_cancel_indicator)
            continue;
        w.putBits<1>(e.out_of_network_indicator);
        w.putBits<1>(e.program_splice_flag);
        w.putBits<1>(e.duration_flag);
        w.putBits<5>(e.reserved1);
        if (e.program_splice_flag == 1) {
            w.putBits<32>(e.utc_splice_time);
        } else if (e.program_splice_flag == 0) {
            w.putBits<8>(e.component_count);
            for (const component_t& comp : e.components) {
                w.putBits<8>(comp.component_tag);
                w.putBits<32>(comp.utc_splice_time);
            }
        }
        if (e.duration_flag == 1)
            put_break_duration_f(w, e.break_duration);
        w.putBits<16>(e.unique_program_id);
        w.putBits<8>(e.avail_num);
        w.putBits<8>(e.avails_expected);
    }
    return !w.failed();
}

bool put_time_signal_f(ts_writer& w, const splice_time_t& t)
{
    return put_splice_time_f(w, t);
}

bool put_private_command_f(ts_writer& w, const private_command_t& c)
{
    w.putBits<32>(c.identifier);
    return w.putBytes(c.private_bytes.data(), c.private_bytes.size());
}

std::size_t splice_time_size(const splice_time_t& t)
{
    return t.time_specified_flag == 1 ? 5 : 1;
}

std::size_t splice_insert_size(const splice_insert_t& c)
{
    std::size_t n = 5;
    if (c.splice_event_cancel_indicator)
        return n;
    n += 1;
    if (c.program_splice_flag == 1 && c.splice_immediate_flag == 0)
        n += splice_time_size(c.splice_time);
    if (c.program_splice_flag == 0) {
        n += 1;
        for (const component_insert_t& comp : c.components)
            n += 1 + (c.splice_immediate_flag == 0 ? splice_time_size(comp.splice_time) : 0);
    }
    if (c.duration_flag == 1)
        n += 5;
    return n + 4;
}

std::size_t splice_schedule_size(const splice_schedule_t& s)
{
    std::size_t n = 1;
    for (const splice_event_t& e : s.splice_event) {
        n += 5;
        if (e.splice_event_cancel_indicator)
            continue;
        n += 1;
        if (e.program_splice_flag == 1)
            n += 4;
        else if (e.program_splice_flag == 0)
            n += 1 + 5 * e.components.size();
        if (e.duration_flag == 1)
            n += 5;
        n += 4;
    }
    return n;
}

}  // namespace scte35_cmd

}  // namespace mpegcore

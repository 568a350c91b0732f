#include "mpegcore/scte/scte35_commands.h"

#include "mpegcore/field_codec.h"

namespace mpegcore {

bool splice_time_t::operator==(const splice_time_t& o) const
{
    return time_specified_flag == o.time_specified_flag && reserved == o.reserved &&
           pts_time == o.pts_time;
}

bool break_duration_t::operator==(const break_duration_t& o) const
{
    return auto_return == o.auto_return && reserved == o.reserved && duration == o.duration;
}

bool splice_insert_t::operator==(const splice_insert_t& o) const
{
    return splice_event_id == o.splice_event_id &&
           splice_event_cancel_indicator == o.splice_event_cancel_indicator &&
           reserved == o.reserved && out_of_network_indicator == o.out_of_network_indicator &&
           program_splice_flag == o.program_splice_flag && duration_flag == o.duration_flag &&
           splice_immediate_flag == o.splice_immediate_flag && reserved1 == o.reserved1 &&
           splice_time == o.splice_time && component_count == o.component_count &&
           components == o.components && break_duration == o.break_duration &&
           unique_program_id == o.unique_program_id && avail_num == o.avail_num &&
           avails_expected == o.avails_expected;
}

void splice_insert_t::copyTo(splice_insert_t* target) const
{
    if (target)
        *target = *this;
}

bool splice_event_t::operator==(const splice_event_t& o) const
{
    return splice_event_id == o.splice_event_id &&
           splice_event_cancel_indicator == o.splice_event_cancel_indicator &&
           reserved == o.reserved && out_of_network_indicator == o.out_of_network_indicator &&
           program_splice_flag == o.program_splice_flag && duration_flag == o.duration_flag &&
           reserved1 == o.reserved1 && utc_splice_time == o.utc_splice_time &&
           component_count == o.component_count && components == o.components &&
           break_duration == o.break_duration && unique_program_id == o.unique_program_id &&
           avail_num == o.avail_num && avails_expected == o.avails_expected;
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

bool splice_time_f(scte_reader& r, splice_time_t& out)
{
    out = splice_time_t{};
    bit_get g(r);
    g.get<1>(out.time_specified_flag);
    if (out.time_specified_flag == 1) {
        g.get<6>(out.reserved);
        g.get<33>(out.pts_time);
    } else {
        g.get<7>(out.reserved);
    }
    return g.ok();
}

bool break_duration_f(scte_reader& r, break_duration_t& out)
{
    bit_get g(r);
    g.get<1>(out.auto_return);
    g.get<6>(out.reserved);
    g.get<33>(out.duration);
    return g.ok();
}

namespace {

bool read_insert(scte_reader& r, splice_insert_t& c)
{
    reset(c);
    bit_get g(r);
    g.get<32>(c.splice_event_id);
    g.get<1>(c.splice_event_cancel_indicator);
    g.get<7>(c.reserved);
    if (!g.ok())
        return false;
    if (c.splice_event_cancel_indicator)
        return true;
    g.get<1>(c.out_of_network_indicator);
    g.get<1>(c.program_splice_flag);
    g.get<1>(c.duration_flag);
    g.get<1>(c.splice_immediate_flag);
    g.get<4>(c.reserved1);
    if (!g.ok())
        return false;
    if (c.program_splice_flag == 1 && c.splice_immediate_flag == 0) {
        if (!splice_time_f(r, c.splice_time))
            return false;
    }
    if (c.program_splice_flag == 0) {
        if (!g.get<8>(c.component_count))
            return false;
        for (unsigned i = 0; i < c.component_count; ++i) {
            component_insert_t comp;
            if (!g.get<8>(comp.component_tag))
                return false;
            if (c.splice_immediate_flag == 0 && !splice_time_f(r, comp.splice_time))
                return false;
            c.components.push_back(comp);
        }
    }
    if (c.duration_flag == 1 && !break_duration_f(r, c.break_duration))
        return false;
    g.get<16>(c.unique_program_id);
    g.get<8>(c.avail_num);
    g.get<8>(c.avails_expected);
    return g.ok();
}

bool read_schedule(scte_reader& r, splice_schedule_t& s)
{
    s.splice_count = 0;
    bit_get g(r);
    if (!g.get<8>(s.splice_count))
        return false;
    // Entries beyond the count are dropped; those within keep their storage.
    if (s.splice_event.size() > s.splice_count)
        s.splice_event.resize(s.splice_count);
    for (unsigned i = 0; i < s.splice_count; ++i) {
        if (i == s.splice_event.size())
            s.splice_event.emplace_back();
        splice_event_t& e = s.splice_event[i];
        reset(e);
        g.get<32>(e.splice_event_id);
        g.get<1>(e.splice_event_cancel_indicator);
        g.get<7>(e.reserved);
        if (!g.ok())
            return false;
        if (e.splice_event_cancel_indicator)
            continue;
        g.get<1>(e.out_of_network_indicator);
        g.get<1>(e.program_splice_flag);
        g.get<1>(e.duration_flag);
        g.get<5>(e.reserved1);
        if (e.program_splice_flag == 1) {
            g.get<32>(e.utc_splice_time);
        } else {
            g.get<8>(e.component_count);
            for (unsigned k = 0; g.ok() && k < e.component_count; ++k) {
                component_t comp;
                g.get<8>(comp.component_tag);
                g.get<32>(comp.utc_splice_time);
                e.components.push_back(comp);
            }
        }
        if (!g.ok())
            return false;
        if (e.duration_flag == 1 && !break_duration_f(r, e.break_duration))
            return false;
        g.get<16>(e.unique_program_id);
        g.get<8>(e.avail_num);
        g.get<8>(e.avails_expected);
        if (!g.ok())
            return false;
    }
    return true;
}

}  // namespace

// A failed read leaves an empty record, never a partial one.
bool splice_insert_f(scte_reader& r, splice_insert_t& c)
{
    if (read_insert(r, c))
        return true;
    reset(c);
    return false;
}

bool splice_schedule_f(scte_reader& r, splice_schedule_t& s)
{
    if (read_schedule(r, s))
        return true;
    s.splice_count = 0;
    s.splice_event.clear();
    return false;
}

bool time_signal_f(scte_reader& r, splice_time_t& out) { return splice_time_f(r, out); }

bool private_command_f(scte_reader& r, std::size_t length, private_command_t& p)
{
    p.identifier = 0;
    p.private_bytes.clear();
    if (length < 4 || length > r.getLength())
        return false;
    bit_get g(r);
    if (!g.get<32>(p.identifier))
        return false;
    const std::size_t n = length - 4;
    p.private_bytes.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        g.get<8>(p.private_bytes[i]);
    if (!g.ok())
        p.private_bytes.clear();
    return g.ok();
}

bool put_splice_time_f(scte_writer& w, const splice_time_t& t)
{
    bit_put p(w);
    p.put<1>(t.time_specified_flag);
    if (t.time_specified_flag == 1) {
        p.put<6>(t.reserved);
        p.put<33>(t.pts_time);
    } else {
        p.put<7>(t.reserved);
    }
    return p.ok();
}

bool put_break_duration_f(scte_writer& w, const break_duration_t& b)
{
    bit_put p(w);
    p.put<1>(b.auto_return);
    p.put<6>(b.reserved);
    p.put<33>(b.duration);
    return p.ok();
}

bool put_splice_insert_f(scte_writer& w, const splice_insert_t& c)
{
    bit_put p(w);
    p.put<32>(c.splice_event_id);
    p.put<1>(c.splice_event_cancel_indicator);
    p.put<7>(c.reserved);
    if (!p.ok())
        return false;
    if (c.splice_event_cancel_indicator)
        return true;
    p.put<1>(c.out_of_network_indicator);
    p.put<1>(c.program_splice_flag);
    p.put<1>(c.duration_flag);
    p.put<1>(c.splice_immediate_flag);
    p.put<4>(c.reserved1);
    if (!p.ok())
        return false;
    if (c.program_splice_flag == 1 && c.splice_immediate_flag == 0 &&
        !put_splice_time_f(w, c.splice_time))
        return false;
    if (c.program_splice_flag == 0) {
        if (c.component_count != c.components.size())
            return false;
        if (!p.put<8>(c.component_count))
            return false;
        for (const component_insert_t& comp : c.components) {
            if (!p.put<8>(comp.component_tag))
                return false;
            if (c.splice_immediate_flag == 0 && !put_splice_time_f(w, comp.splice_time))
                return false;
        }
    }
    if (c.duration_flag == 1 && !put_break_duration_f(w, c.break_duration))
        return false;
    p.put<16>(c.unique_program_id);
    p.put<8>(c.avail_num);
    p.put<8>(c.avails_expected);
    return p.ok();
}

bool put_splice_schedule_f(scte_writer& w, const splice_schedule_t& s)
{
    if (s.splice_count != s.splice_event.size())
        return false;
    bit_put p(w);
    p.put<8>(s.splice_count);
    for (const splice_event_t& e : s.splice_event) {
        p.put<32>(e.splice_event_id);
        p.put<1>(e.splice_event_cancel_indicator);
        p.put<7>(e.reserved);
        if (!p.ok())
            return false;
        if (e.splice_event_cancel_indicator)
            continue;
        p.put<1>(e.out_of_network_indicator);
        p.put<1>(e.program_splice_flag);
        p.put<1>(e.duration_flag);
        p.put<5>(e.reserved1);
        if (e.program_splice_flag == 1) {
            p.put<32>(e.utc_splice_time);
        } else if (e.program_splice_flag == 0) {
            if (e.component_count != e.components.size())
                return false;
            p.put<8>(e.component_count);
            for (const component_t& comp : e.components) {
                p.put<8>(comp.component_tag);
                p.put<32>(comp.utc_splice_time);
            }
        }
        if (!p.ok())
            return false;
        if (e.duration_flag == 1 && !put_break_duration_f(w, e.break_duration))
            return false;
        p.put<16>(e.unique_program_id);
        p.put<8>(e.avail_num);
        p.put<8>(e.avails_expected);
    }
    return p.ok();
}

bool put_time_signal_f(scte_writer& w, const splice_time_t& t) { return put_splice_time_f(w, t); }

bool put_private_command_f(scte_writer& w, const private_command_t& c)
{
    bit_put p(w);
    p.put<32>(c.identifier);
    for (unsigned char b : c.private_bytes) {
        if (!p.put<8>(b))
            return false;
    }
    return p.ok();
}

std::size_t splice_time_size(const splice_time_t& t) { return t.time_specified_flag == 1 ? 5 : 1; }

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

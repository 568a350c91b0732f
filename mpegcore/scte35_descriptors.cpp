#include "mpegcore/scte35_descriptors.h"

#include <algorithm>

#include "mpegcore/field_codec.h"
#include "mpegcore/vtdescriptorregistry.h"

namespace mpegcore {

namespace {

template <class T>
T* same_class(base_descriptor* target)
{
    return dynamic_cast<T*>(target);
}

// Reads tag and length, then hands the body to `fields` through a reader
// bounded to descriptor_length bytes; the body must be used up exactly, and
// the outer reader ends behind the descriptor whatever the outcome.
template <class Fields>
bool read_body(base_descriptor& d, ts_reader& r, Fields&& fields)
{
    if (!d.base_descriptor::read(r))
        return false;
    ts_reader body = bounded_reader(r, d.descriptor_length);
    const bool ok = fields(body) && body.getLength() == 0;
    r.skipBytes(d.descriptor_length);
    return ok;
}

// Puts tag and length, then the fields; the fields must fill exactly
// descriptor_length bytes, so a stale length can never write a descriptor
// that reads back differently.
template <class Fields>
bool write_body(const base_descriptor& d, ts_writer& w, Fields&& fields)
{
    bit_put p(w);
    p.put<8>(d.descriptor_tag);
    p.put<8>(d.descriptor_length);
    if (!p.ok())
        return false;
    const std::size_t before = w.getWritedBytes();
    return fields(w) && w.getWritedBytes() - before == d.descriptor_length;
}

}  // namespace

void register_scte35_descriptors(VTDescriptorRegistry& r)
{
    r.add<avail_descriptor>(e_scte35_desc_type, avail_descriptor::kTag);
    r.add<scte35_dtmf_descriptor>(e_scte35_desc_type, scte35_dtmf_descriptor::kTag);
    r.add<scte35_segmentation_descriptor>(e_scte35_desc_type, scte35_segmentation_descriptor::kTag);
    r.add<scte35_time_descriptor>(e_scte35_desc_type, scte35_time_descriptor::kTag);
    // Tag 0x00 is reserved in ISO/IEC 13818-1 and met as the avail descriptor.
    r.add<avail_descriptor>(e_ts_desc_type, avail_descriptor::kTag);
    r.add<cue_identifier_descriptor>(e_ts_desc_type, cue_identifier_descriptor::kTag);
}

// ---- avail_descriptor (0x00)

std::shared_ptr<base_descriptor> avail_descriptor::create() const
{
    return std::make_shared<avail_descriptor>();
}

void avail_descriptor::copyTo(base_descriptor* target) const
{
    base_descriptor::copyTo(target);
    if (auto* t = same_class<avail_descriptor>(target)) {
        t->identifier = identifier;
        t->provider_avail_id = provider_avail_id;
    }
}

bool avail_descriptor::read(ts_reader& r)
{
    return read_body(*this, r, [this](ts_reader& b) {
        bit_get g(b);
        g.get<32>(identifier);
        g.get<32>(provider_avail_id);
        return g.ok();
    });
}

bool avail_descriptor::write(ts_writer& w) const
{
    return write_body(*this, w, [this](ts_writer& o) {
        bit_put p(o);
        p.put<32>(identifier);
        p.put<32>(provider_avail_id);
        return p.ok();
    });
}

// ---- scte35_dtmf_descriptor (0x01)

std::shared_ptr<base_descriptor> scte35_dtmf_descriptor::create() const
{
    return std::make_shared<scte35_dtmf_descriptor>();
}

void scte35_dtmf_descriptor::copyTo(base_descriptor* target) const
{
    base_descriptor::copyTo(target);
    if (auto* t = same_class<scte35_dtmf_descriptor>(target)) {
        t->identifier = identifier;
        t->preroll = preroll;
        t->dtmf_count = dtmf_count;
        t->reserved = reserved;
        t->DTMF_chars = DTMF_chars;
    }
}

bool scte35_dtmf_descriptor::read(ts_reader& r)
{
    DTMF_chars.clear();
    return read_body(*this, r, [this](ts_reader& b) {
        bit_get g(b);
        g.get<32>(identifier);
        g.get<8>(preroll);
        g.get<3>(dtmf_count);
        g.get<5>(reserved);
        DTMF_chars.reserve(dtmf_count);
        for (unsigned i = 0; g.ok() && i < dtmf_count; ++i) {
            unsigned char c = 0;
            if (g.get<8>(c))
                DTMF_chars.push_back(c);
        }
        return g.ok();
    });
}

bool scte35_dtmf_descriptor::write(ts_writer& w) const
{
    // A count above the characters held would write a descriptor that takes
    // the next descriptor's bytes as characters.
    if (DTMF_chars.size() < dtmf_count)
        return false;
    return write_body(*this, w, [this](ts_writer& o) {
        bit_put p(o);
        p.put<32>(identifier);
        p.put<8>(preroll);
        p.put<3>(dtmf_count);
        p.put<5>(reserved);
        for (unsigned i = 0; i < (dtmf_count & 7u); ++i)
            p.put<8>(DTMF_chars[i]);
        return p.ok();
    });
}

// ---- scte35_segmentation_descriptor (0x02)

std::shared_ptr<base_descriptor> scte35_segmentation_descriptor::create() const
{
    return std::make_shared<scte35_segmentation_descriptor>();
}

void scte35_segmentation_descriptor::copyTo(base_descriptor* target) const
{
    base_descriptor::copyTo(target);
    // Every field is copied, whatever the flags and the type id say: the copy
    // writes exactly what the source writes.
    if (auto* t = same_class<scte35_segmentation_descriptor>(target)) {
        t->identifier = identifier;
        t->segmentation_event_id = segmentation_event_id;
        t->segmentation_event_cancel_indicator = segmentation_event_cancel_indicator;
        t->reserved1 = reserved1;
        t->program_segmentation_flag = program_segmentation_flag;
        t->segmentation_duration_flag = segmentation_duration_flag;
        t->delivery_not_restricted_flag = delivery_not_restricted_flag;
        t->web_delivery_allowed_flag = web_delivery_allowed_flag;
        t->no_regional_blackout_flag = no_regional_blackout_flag;
        t->archive_allowed_flag = archive_allowed_flag;
        t->device_restrictions = device_restrictions;
        t->reserved2 = reserved2;
        t->component_count = component_count;
        t->components = components;
        t->segmentation_duration = segmentation_duration;
        t->segmentation_upid_type = segmentation_upid_type;
        t->segmentation_upid_length = segmentation_upid_length;
        t->segmentation_upid = segmentation_upid;
        t->segmentation_type_id = segmentation_type_id;
        t->segment_num = segment_num;
        t->segments_expected = segments_expected;
        t->sub_segment_num = sub_segment_num;
        t->sub_segments_expected = sub_segments_expected;
    }
}

std::size_t scte35_segmentation_descriptor::fixed_body_size() const
{
    std::size_t n = 9;  // identifier, event id, cancel indicator and reserved1
    if (segmentation_event_cancel_indicator)
        return n;
    n += 1;  // flags and restrictions
    if (program_segmentation_flag == 0)
        n += 1 + 6 * components.size();
    if (segmentation_duration_flag)
        n += 5;
    n += 2 + segmentation_upid.size();
    return n + 3;  // type id, segment number, segments expected
}

bool scte35_segmentation_descriptor::read(ts_reader& r)
{
    components.clear();
    segmentation_upid.clear();
    return read_body(*this, r, [this](ts_reader& b) {
        bit_get g(b);
        g.get<32>(identifier);
        g.get<32>(segmentation_event_id);
        g.get<1>(segmentation_event_cancel_indicator);
        g.get<7>(reserved1);
        if (!g.ok())
            return false;
        if (segmentation_event_cancel_indicator)
            return true;
        g.get<1>(program_segmentation_flag);
        g.get<1>(segmentation_duration_flag);
        g.get<1>(delivery_not_restricted_flag);
        if (delivery_not_restricted_flag == 0) {
            g.get<1>(web_delivery_allowed_flag);
            g.get<1>(no_regional_blackout_flag);
            g.get<1>(archive_allowed_flag);
            g.get<2>(device_restrictions);
        } else {
            g.get<5>(reserved2);
        }
        if (program_segmentation_flag == 0) {
            g.get<8>(component_count);
            // One allocation for the lot; the count is bounded by the body.
            components.reserve(std::min<std::size_t>(component_count, b.getLength() / 6));
            for (unsigned i = 0; g.ok() && i < component_count; ++i) {
                component c;
                g.get<8>(c.component_tag);
                g.get<7>(c.reserved);
                g.get<33>(c.pts_offset);
                if (g.ok())
                    components.push_back(c);
            }
        }
        if (segmentation_duration_flag)
            g.get<40>(segmentation_duration);
        g.get<8>(segmentation_upid_type);
        g.get<8>(segmentation_upid_length);
        segmentation_upid.reserve(std::min<std::size_t>(segmentation_upid_length, b.getLength()));
        for (unsigned i = 0; g.ok() && i < segmentation_upid_length; ++i) {
            unsigned char c = 0;
            if (g.get<8>(c))
                segmentation_upid.push_back(c);
        }
        g.get<8>(segmentation_type_id);
        g.get<8>(segment_num);
        g.get<8>(segments_expected);
        if (!g.ok())
            return false;
        // The declared length, not the type id, says whether they are there.
        if (b.getLength() >= 2) {
            g.get<8>(sub_segment_num);
            g.get<8>(sub_segments_expected);
        }
        return g.ok();
    });
}

bool scte35_segmentation_descriptor::write(ts_writer& w) const
{
    if (!segmentation_event_cancel_indicator) {
        if ((program_segmentation_flag == 0 && component_count != components.size()) ||
            segmentation_upid_length != segmentation_upid.size())
            return false;
    }
    const bool sub = descriptor_length >= fixed_body_size() + 2;
    return write_body(*this, w, [this, sub](ts_writer& o) {
        bit_put p(o);
        p.put<32>(identifier);
        p.put<32>(segmentation_event_id);
        p.put<1>(segmentation_event_cancel_indicator);
        p.put<7>(reserved1);
        if (segmentation_event_cancel_indicator)
            return p.ok();
        p.put<1>(program_segmentation_flag);
        p.put<1>(segmentation_duration_flag);
        p.put<1>(delivery_not_restricted_flag);
        if (delivery_not_restricted_flag == 0) {
            p.put<1>(web_delivery_allowed_flag);
            p.put<1>(no_regional_blackout_flag);
            p.put<1>(archive_allowed_flag);
            p.put<2>(device_restrictions);
        } else {
            p.put<5>(reserved2);
        }
        if (program_segmentation_flag == 0) {
            p.put<8>(component_count);
            for (const component& c : components) {
                p.put<8>(c.component_tag);
                p.put<7>(c.reserved);
                p.put<33>(c.pts_offset);
            }
        }
        if (segmentation_duration_flag)
            p.put<40>(segmentation_duration);
        p.put<8>(segmentation_upid_type);
        p.put<8>(segmentation_upid_length);
        for (unsigned char c : segmentation_upid)
            p.put<8>(c);
        p.put<8>(segmentation_type_id);
        p.put<8>(segment_num);
        p.put<8>(segments_expected);
        if (sub) {
            p.put<8>(sub_segment_num);
            p.put<8>(sub_segments_expected);
        }
        return p.ok();
    });
}

// ---- scte35_time_descriptor (0x03)

std::shared_ptr<base_descriptor> scte35_time_descriptor::create() const
{
    return std::make_shared<scte35_time_descriptor>();
}

void scte35_time_descriptor::copyTo(base_descriptor* target) const
{
    base_descriptor::copyTo(target);
    if (auto* t = same_class<scte35_time_descriptor>(target)) {
        t->identifier = identifier;
        t->TAI_seconds = TAI_seconds;
        t->TAI_ns = TAI_ns;
        t->UTC_offset = UTC_offset;
    }
}

bool scte35_time_descriptor::read(ts_reader& r)
{
    return read_body(*this, r, [this](ts_reader& b) {
        bit_get g(b);
        g.get<32>(identifier);
        g.get<48>(TAI_seconds);
        g.get<32>(TAI_ns);
        g.get<16>(UTC_offset);
        return g.ok();
    });
}

bool scte35_time_descriptor::write(ts_writer& w) const
{
    return write_body(*this, w, [this](ts_writer& o) {
        bit_put p(o);
        p.put<32>(identifier);
        p.put<48>(TAI_seconds);
        p.put<32>(TAI_ns);
        p.put<16>(UTC_offset);
        return p.ok();
    });
}

// ---- cue_identifier_descriptor (0x8A)

std::shared_ptr<base_descriptor> cue_identifier_descriptor::create() const
{
    return std::make_shared<cue_identifier_descriptor>();
}

void cue_identifier_descriptor::copyTo(base_descriptor* target) const
{
    base_descriptor::copyTo(target);
    if (auto* t = same_class<cue_identifier_descriptor>(target))
        t->cue_stream_type = cue_stream_type;
}

bool cue_identifier_descriptor::read(ts_reader& r)
{
    return read_body(*this, r, [this](ts_reader& b) { return b.getBits<8>(cue_stream_type); });
}

bool cue_identifier_descriptor::write(ts_writer& w) const
{
    return write_body(*this, w, [this](ts_writer& o) { return o.putBits<8>(cue_stream_type); });
}

}  // namespace mpegcore

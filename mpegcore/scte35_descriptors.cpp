#include "mpegcore/scte35_descriptors.h"

#include <algorithm>

#include "mpegcore/vtdescriptorregistry.h"

namespace mpegcore {

// ---- avail_descriptor (0x00)

bool avail_descriptor::readBody(ts_reader& r)
{
    r.getBits<32>(identifier);
    r.getBits<32>(provider_avail_id);
    return !r.failed();
}

bool avail_descriptor::writeBody(ts_writer& w) const
{
    w.putBits<32>(identifier);
    w.putBits<32>(provider_avail_id);
    return !w.failed();
}

static const registered_descriptor<avail_descriptor> kAvail{e_scte35_desc_type};
// Tag 0x00 is reserved in ISO/IEC 13818-1 and met as the avail descriptor.
static const registered_descriptor<avail_descriptor> kTsAvail{e_ts_desc_type};

// ---- scte35_dtmf_descriptor (0x01)

bool scte35_dtmf_descriptor::readBody(ts_reader& r)
{
    r.getBits<32>(identifier);
    r.getBits<8>(preroll);
    r.getBits<3>(dtmf_count);
    r.getBits<5>(reserved);
    r.getBytes(DTMF_chars, dtmf_count);
    return !r.failed();
}

bool scte35_dtmf_descriptor::writeBody(ts_writer& w) const
{
    // A count above the characters held would write a descriptor that takes
    // the next descriptor's bytes as characters.
    if (DTMF_chars.size() < dtmf_count)
        return false;
    w.putBits<32>(identifier);
    w.putBits<8>(preroll);
    w.putBits<3>(dtmf_count);
    w.putBits<5>(reserved);
    w.putBytes(DTMF_chars.data(), dtmf_count & 7u);
    return !w.failed();
}

static const registered_descriptor<scte35_dtmf_descriptor> kDtmf{e_scte35_desc_type};

// ---- scte35_segmentation_descriptor (0x02)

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

bool scte35_segmentation_descriptor::readBody(ts_reader& r)
{
    components.clear();
    segmentation_upid.clear();
    r.getBits<32>(identifier);
    r.getBits<32>(segmentation_event_id);
    r.getBits<1>(segmentation_event_cancel_indicator);
    r.getBits<7>(reserved1);
    if (r.failed() || segmentation_event_cancel_indicator)
        return !r.failed();
    r.getBits<1>(program_segmentation_flag);
    r.getBits<1>(segmentation_duration_flag);
    r.getBits<1>(delivery_not_restricted_flag);
    if (delivery_not_restricted_flag == 0) {
        r.getBits<1>(web_delivery_allowed_flag);
        r.getBits<1>(no_regional_blackout_flag);
        r.getBits<1>(archive_allowed_flag);
        r.getBits<2>(device_restrictions);
    } else {
        r.getBits<5>(reserved2);
    }
    if (program_segmentation_flag == 0) {
        r.getBits<8>(component_count);
        // One allocation for the lot; the count is bounded by the body.
        components.reserve(std::min<std::size_t>(component_count, r.getLength() / 6));
        for (unsigned i = 0; i < component_count && !r.failed(); ++i) {
            component c;
            r.getBits<8>(c.component_tag);
            r.getBits<7>(c.reserved);
            r.getBits<33>(c.pts_offset);
            components.push_back(c);
        }
    }
    if (segmentation_duration_flag)
        r.getBits<40>(segmentation_duration);
    r.getBits<8>(segmentation_upid_type);
    r.getBits<8>(segmentation_upid_length);
    r.getBytes(segmentation_upid, segmentation_upid_length);
    r.getBits<8>(segmentation_type_id);
    r.getBits<8>(segment_num);
    r.getBits<8>(segments_expected);
    // The declared length, not the type id, says whether they are there.
    if (r.getLength() >= 2) {
        r.getBits<8>(sub_segment_num);
        r.getBits<8>(sub_segments_expected);
    }
    return !r.failed();
}

bool scte35_segmentation_descriptor::writeBody(ts_writer& w) const
{
    if (!segmentation_event_cancel_indicator) {
        if ((program_segmentation_flag == 0 && component_count != components.size()) ||
            segmentation_upid_length != segmentation_upid.size())
            return false;
    }
    w.putBits<32>(identifier);
    w.putBits<32>(segmentation_event_id);
    w.putBits<1>(segmentation_event_cancel_indicator);
    w.putBits<7>(reserved1);
    if (segmentation_event_cancel_indicator)
        return !w.failed();
    w.putBits<1>(program_segmentation_flag);
    w.putBits<1>(segmentation_duration_flag);
    w.putBits<1>(delivery_not_restricted_flag);
    if (delivery_not_restricted_flag == 0) {
        w.putBits<1>(web_delivery_allowed_flag);
        w.putBits<1>(no_regional_blackout_flag);
        w.putBits<1>(archive_allowed_flag);
        w.putBits<2>(device_restrictions);
    } else {
        w.putBits<5>(reserved2);
    }
    if (program_segmentation_flag == 0) {
        w.putBits<8>(component_count);
        for (const component& c : components) {
            w.putBits<8>(c.component_tag);
            w.putBits<7>(c.reserved);
            w.putBits<33>(c.pts_offset);
        }
    }
    if (segmentation_duration_flag)
        w.putBits<40>(segmentation_duration);
    w.putBits<8>(segmentation_upid_type);
    w.putBits<8>(segmentation_upid_length);
    w.putBytes(segmentation_upid.data(), segmentation_upid.size());
    w.putBits<8>(segmentation_type_id);
    w.putBits<8>(segment_num);
    w.putBits<8>(segments_expected);
    if (descriptor_length >= fixed_body_size() + 2) {
        w.putBits<8>(sub_segment_num);
        w.putBits<8>(sub_segments_expected);
    }
    return !w.failed();
}

static const registered_descriptor<scte35_segmentation_descriptor> kSegmentation{e_scte35_desc_type};

// ---- scte35_time_descriptor (0x03)

bool scte35_time_descriptor::readBody(ts_reader& r)
{
    r.getBits<32>(identifier);
    r.getBits<48>(TAI_seconds);
    r.getBits<32>(TAI_ns);
    r.getBits<16>(UTC_offset);
    return !r.failed();
}

bool scte35_time_descriptor::writeBody(ts_writer& w) const
{
    w.putBits<32>(identifier);
    w.putBits<48>(TAI_seconds);
    w.putBits<32>(TAI_ns);
    w.putBits<16>(UTC_offset);
    return !w.failed();
}

static const registered_descriptor<scte35_time_descriptor> kTime{e_scte35_desc_type};

// ---- cue_identifier_descriptor (0x8A)

bool cue_identifier_descriptor::readBody(ts_reader& r)
{
    return r.getBits<8>(cue_stream_type);
}

bool cue_identifier_descriptor::writeBody(ts_writer& w) const
{
    return w.putBits<8>(cue_stream_type);
}

static const registered_descriptor<cue_identifier_descriptor> kCueIdentifier{e_ts_desc_type};

}  // namespace mpegcore

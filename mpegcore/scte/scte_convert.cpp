#include "mpegcore/scte/scte_convert.h"

#include <algorithm>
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

std::uint16_t clamp16(std::uint64_t v)
{
    return v > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(v);
}

std::uint8_t clamp8(double v)
{
    return v >= 255.0 ? 255 : static_cast<std::uint8_t>(v);
}

bool usable_rate(double fps)
{
    return std::isfinite(fps) && fps > 0;
}

std::uint8_t bit(std::uint8_t byte_flag)
{
    return byte_flag != 0 ? 1 : 0;
}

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
        type =
            out ? scte104_splice_insert_type::spliceStart_immediate : scte104_splice_insert_type::spliceEnd_immediate;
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

std::shared_ptr<scte104_time_signal_request_data>
scte35_time_signal_to_scte104_time_signal(std::int64_t pts, const splice_time_t& st, std::uint64_t pts_adjustment)
{
    auto op = std::make_shared<scte104_time_signal_request_data>();
    op->data_length = op->calc_data_length();
    if (st.time_specified_flag != 0)
        op->pre_roll_time = scte35_pre_roll_ms(pts, (st.pts_time + pts_adjustment) % kClock);
    return op;
}

namespace {

std::shared_ptr<scte104_insert_time_descriptor> scte35_time_desc_to_scte104_time_desc(const scte35_time_descriptor& td)
{
    auto op = std::make_shared<scte104_insert_time_descriptor>();
    op->TAI_seconds = td.TAI_seconds & ((std::uint64_t(1) << 48) - 1);
    op->TAI_ns = td.TAI_ns;
    op->UTC_offset = td.UTC_offset;
    op->data_length = op->calc_data_length();
    return op;
}

}  // namespace

std::shared_ptr<scte104_insert_segmentation_descriptor_request_data>
scte35_seg_desc_to_scte104_seg_desc(double fps, const scte35_segmentation_descriptor& sd)
{
    auto op = std::make_shared<scte104_insert_segmentation_descriptor_request_data>();
    op->segmentation_event_id = sd.segmentation_event_id;
    op->segmentation_event_cancel_indicator = bit(sd.segmentation_event_cancel_indicator);
    if (sd.segmentation_duration_flag != 0) {
        const std::uint64_t ticks = sd.segmentation_duration;
        op->duration = clamp16(ticks / 90000);
        if (usable_rate(fps)) {
            // A hair of tolerance so that 1000/1001 rates give the frame
            // count they were made from rather than one less.
            const double frames = std::floor(double(ticks % 90000) * fps / 90000.0 + 1e-6);
            op->duration_extension_frames = clamp8(frames);
        }
    }
    // A UPID longer than an operation can announce cannot have been read; the
    // length and the bytes stay in step whatever the record holds.
    const std::size_t upid = sd.segmentation_upid.size() > 255 ? 255 : sd.segmentation_upid.size();
    op->segmentation_upid_type = sd.segmentation_upid_type;
    op->segmentation_upid.assign(sd.segmentation_upid.begin(), sd.segmentation_upid.begin() + upid);
    op->segmentation_upid_length = static_cast<std::uint8_t>(upid);
    op->segmentation_type_id = sd.segmentation_type_id;
    op->segment_num = sd.segment_num;
    op->segments_expected = sd.segments_expected;
    op->delivery_not_restricted_flag = bit(sd.delivery_not_restricted_flag);
    op->web_delivery_allowed_flag = bit(sd.web_delivery_allowed_flag);
    op->no_regional_blackout_flag = bit(sd.no_regional_blackout_flag);
    op->archive_allowed_flag = bit(sd.archive_allowed_flag);
    op->device_restrictions = sd.device_restrictions & 3;
    // The sub-segment pair is there when the descriptor's length carries it.
    if (sd.segmentation_event_cancel_indicator == 0 && sd.descriptor_length >= sd.fixed_body_size() + 2) {
        op->insert_sub_segment_info = 1;
        op->sub_segment_num = sd.sub_segment_num;
        op->sub_segments_expected = sd.sub_segments_expected;
    }
    op->data_length = op->calc_data_length();
    return op;
}

std::shared_ptr<scte104_insert_avail_descriptor_request_data>
scte35_avail_desc_to_scte104_avail_desc(const avail_descriptor& availDesc)
{
    auto op = std::make_shared<scte104_insert_avail_descriptor_request_data>();
    op->num_provider_avails = 1;
    op->provider_avail_ids.push_back(availDesc.provider_avail_id);
    op->data_length = op->calc_data_length();
    return op;
}

std::shared_ptr<scte104_insert_DTMF_descriptor_request_data>
scte35_dtmf_desc_to_scte104_dtmf_desc(const scte35_dtmf_descriptor& dtmfDesc)
{
    auto op = std::make_shared<scte104_insert_DTMF_descriptor_request_data>();
    op->pre_roll = dtmfDesc.preroll;
    const std::size_t n = std::min<std::size_t>(dtmfDesc.dtmf_count, dtmfDesc.DTMF_chars.size());
    op->DTMF_char.assign(dtmfDesc.DTMF_chars.begin(), dtmfDesc.DTMF_chars.begin() + n);
    op->dtmf_length = static_cast<std::uint8_t>(n);
    op->data_length = op->calc_data_length();
    return op;
}

std::shared_ptr<scte104_multiple_operation_message> to_scte104(std::int64_t pts, double fps,
                                                               const splice_info_section& is)
{
    const bool insert = is.splice_command_type == splice_insert_command_type;
    const bool signal = is.splice_command_type == time_signal_command_type;
    if (!insert && !signal)
        return nullptr;

    auto mom = std::make_shared<scte104_multiple_operation_message>(0, 0, 0, 0, is.protocol_version);
    if (insert) {
        const splice_insert_t* si = is.command<splice_insert_t>();
        if (!si)
            return nullptr;
        auto request = scte35_si_to_scte104_srd(pts, *si, is.pts_adjustment);
        if (!request)
            return nullptr;  // a component splice: nothing SCTE 104 can say
        mom->add_message(request);
    } else {
        const splice_time_t* st = is.command<splice_time_t>();
        if (!st)
            return nullptr;
        mom->add_message(scte35_time_signal_to_scte104_time_signal(pts, *st, is.pts_adjustment));
    }

    // Only the first descriptor of each kind goes over, in this order.
    if (auto sd = is.descriptors.find_as<scte35_segmentation_descriptor>(scte35_segmentation_descriptor::kTag))
        mom->add_message(scte35_seg_desc_to_scte104_seg_desc(fps, *sd));
    if (insert) {
        if (auto ad = is.descriptors.find_as<avail_descriptor>(avail_descriptor::kTag))
            mom->add_message(scte35_avail_desc_to_scte104_avail_desc(*ad));
        if (auto dd = is.descriptors.find_as<scte35_dtmf_descriptor>(scte35_dtmf_descriptor::kTag))
            mom->add_message(scte35_dtmf_desc_to_scte104_dtmf_desc(*dd));
    }
    if (auto td = is.descriptors.find_as<scte35_time_descriptor>(scte35_time_descriptor::kTag))
        mom->add_message(scte35_time_desc_to_scte104_time_desc(*td));
    return mom;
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
        const std::int64_t ticks = std::trunc(dFps) != 0 ? pre_roll_time_to_pts(src.pre_roll_time, dFps)
                                                         : std::int64_t(src.pre_roll_time) * 90;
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

namespace mpegcore {

namespace {

std::shared_ptr<splice_info_section> open_section(const scte104_multiple_operation_message& mom)
{
    auto s = std::make_shared<splice_info_section>(nullptr, 1024);
    s->protocol_version = mom.SCTE35_protocol_version;
    s->encrypted_packet = 0;
    s->encryption_algorithm = 0;
    s->pts_adjustment = 0;
    s->cw_index = 0;
    s->reserved1 = 0xFFF;
    return s;
}

std::shared_ptr<base_descriptor> dtmf_descriptor(const scte104_insert_DTMF_descriptor_request_data& op)
{
    // dtmf_count has three bits: a longer sequence cannot be carried whole.
    if (op.DTMF_char.size() > 7)
        return nullptr;
    auto d = std::make_shared<scte35_dtmf_descriptor>();
    d->identifier = kSpliceDescriptorIdentifier;
    d->preroll = op.pre_roll;
    d->dtmf_count = static_cast<std::uint8_t>(op.DTMF_char.size());
    d->reserved = 0;
    d->DTMF_chars.assign(op.DTMF_char.begin(), op.DTMF_char.end());
    d->descriptor_length = static_cast<std::uint8_t>(d->DTMF_chars.size() + 6);
    return d;
}

std::vector<std::shared_ptr<base_descriptor>> avail_descriptors(const scte104_insert_avail_descriptor_request_data& op)
{
    // One avail descriptor per provider avail id.
    std::vector<std::shared_ptr<base_descriptor>> out;
    for (std::uint32_t id : op.provider_avail_ids) {
        auto d = std::make_shared<avail_descriptor>();
        d->identifier = kSpliceDescriptorIdentifier;
        d->provider_avail_id = id;
        d->descriptor_length = 8;
        out.push_back(std::move(d));
    }
    return out;
}

std::shared_ptr<base_descriptor> segmentation_descriptor(double fps,
                                                         const scte104_insert_segmentation_descriptor_request_data& op)
{
    auto d = std::make_shared<scte35_segmentation_descriptor>();
    d->identifier = kSpliceDescriptorIdentifier;
    d->segmentation_event_id = op.segmentation_event_id;
    d->reserved1 = 0x7F;
    d->segmentation_event_cancel_indicator = bit(op.segmentation_event_cancel_indicator);
    if (d->segmentation_event_cancel_indicator) {
        d->descriptor_length = 9;
        return d;
    }
    d->program_segmentation_flag = 1;
    if (op.duration != 0) {
        d->segmentation_duration_flag = 1;
        d->segmentation_duration =
            std::uint64_t(op.duration) * 90000 +
            static_cast<std::uint64_t>(std::trunc(op.duration_extension_frames * 90000.0 / fps + 0.5));
    }
    d->reserved2 = 0x1F;
    d->delivery_not_restricted_flag = bit(op.delivery_not_restricted_flag);
    if (d->delivery_not_restricted_flag == 0) {
        d->web_delivery_allowed_flag = bit(op.web_delivery_allowed_flag);
        d->no_regional_blackout_flag = bit(op.no_regional_blackout_flag);
        d->archive_allowed_flag = bit(op.archive_allowed_flag);
        d->device_restrictions = op.device_restrictions & 3;
    }
    d->segmentation_upid_type = op.segmentation_upid_type;
    d->segmentation_upid.assign(op.segmentation_upid.begin(), op.segmentation_upid.end());
    d->segmentation_upid_length = static_cast<std::uint8_t>(d->segmentation_upid.size());
    d->segmentation_type_id = op.segmentation_type_id;
    d->segment_num = op.segment_num;
    d->segments_expected = op.segments_expected;
    std::size_t length = d->fixed_body_size();
    if (op.insert_sub_segment_info == 1) {
        d->sub_segment_num = op.sub_segment_num;
        d->sub_segments_expected = op.sub_segments_expected;
        length += 2;
    }
    // A descriptor says its length in one byte; a UPID too long for that
    // cannot travel in a segmentation descriptor.
    if (op.segmentation_upid.size() > 255 || length > 255)
        return nullptr;
    d->descriptor_length = static_cast<std::uint8_t>(length);
    return d;
}

std::shared_ptr<base_descriptor> time_descriptor(const scte104_insert_time_descriptor& op)
{
    auto d = std::make_shared<scte35_time_descriptor>();
    d->identifier = kSpliceDescriptorIdentifier;
    d->TAI_seconds = op.TAI_seconds & ((std::uint64_t(1) << 48) - 1);
    d->TAI_ns = op.TAI_ns;
    d->UTC_offset = op.UTC_offset;
    d->descriptor_length = 16;
    return d;
}

}  // namespace

std::vector<std::shared_ptr<splice_info_section>> to_scte35(std::int64_t pts, double fps,
                                                            const scte104_multiple_operation_message& mom)
{
    std::vector<std::shared_ptr<splice_info_section>> sections;
    if (!usable_rate(fps))
        return sections;
    // The section of the last request met; descriptor operations belong to it.
    std::shared_ptr<splice_info_section> current;

    for (const auto& op : mom.opIDs) {
        if (!op)
            continue;
        std::vector<std::shared_ptr<base_descriptor>> add;
        switch (op->opID) {
        case scte104_opID::splice_request: {
            current.reset();
            auto request = std::dynamic_pointer_cast<scte104_splice_request_data>(op);
            auto si = scte104_srd_to_scte35_si(pts, fps, request);
            if (!si)
                continue;
            auto s = open_section(mom);
            s->splice_command_type = splice_insert_command_type;
            s->splice_command_length = static_cast<std::uint16_t>(scte35_cmd::splice_insert_size(*si));
            s->splice_command = std::move(*si);
            sections.push_back(s);
            current = s;
            continue;
        }
        case scte104_opID::time_signal_request: {
            current.reset();
            auto request = std::dynamic_pointer_cast<scte104_time_signal_request_data>(op);
            if (!request)
                continue;
            splice_time_t t;
            t.time_specified_flag = 1;
            t.reserved = 0x7F;
            t.pts_time = (wrap33(pts) + std::uint64_t(request->pre_roll_time) * 90) % kClock;
            auto s = open_section(mom);
            s->splice_command_type = time_signal_command_type;
            s->splice_command_length = 5;
            s->splice_command = t;
            sections.push_back(s);
            current = s;
            continue;
        }
        case scte104_opID::insert_DTMF_descriptor:
            if (auto d = std::dynamic_pointer_cast<scte104_insert_DTMF_descriptor_request_data>(op))
                add.push_back(dtmf_descriptor(*d));
            break;
        case scte104_opID::insert_avail_descriptor:
            if (auto d = std::dynamic_pointer_cast<scte104_insert_avail_descriptor_request_data>(op))
                add = avail_descriptors(*d);
            break;
        case scte104_opID::insert_segmentation_descriptor:
            if (auto d = std::dynamic_pointer_cast<scte104_insert_segmentation_descriptor_request_data>(op))
                add.push_back(segmentation_descriptor(fps, *d));
            break;
        case scte104_opID::insert_time_descriptor:
            if (auto d = std::dynamic_pointer_cast<scte104_insert_time_descriptor>(op))
                add.push_back(time_descriptor(*d));
            break;
        default:
            continue;
        }
        if (!current)
            continue;
        for (auto& d : add) {
            if (d)
                current->descriptors.descriptor.push_back(std::move(d));
        }
        current->descriptor_loop_length = current->descriptors.getSize();
    }
    return sections;
}

}  // namespace mpegcore

#include "mpegcore/scte/scte104.h"

namespace mpegcore {

namespace {

// Header bytes of a multiple operation message before its time bytes:
// Reserved through SCTE35_protocol_version (10), time_type (1), num_ops (1).
constexpr std::size_t kMultipleHeaderBytes = 12;
// opID, messageSize, result, result_extension, protocol_version, AS_index,
// message_number, DPI_PID_index.
constexpr std::size_t kSingleHeaderBytes = 13;
constexpr std::size_t kAliveRequestBytes = 8;

template <typename T>
const T* same_kind(const scte104_multiple_message_t* self, const scte104_multiple_message_t* other)
{
    if (!other || !self->scte104_multiple_message_t::isEqual(other))
        return nullptr;
    return dynamic_cast<const T*>(other);
}

}  // namespace

// ---------------------------------------------------------------------------
// Time stamp

std::size_t scte104_timestamp_t::time_bytes_of(std::uint8_t type)
{
    switch (type) {
    case utc_time:
        return 6;
    case vitc_time:
        return 4;
    case gpi_time:
        return 2;
    default:
        return 0;
    }
}

bool scte104_timestamp_t::read(ts_reader& r)
{
    r.getBits<8>(time_type);
    switch (time_type) {
    case utc_time:
        r.getBits<32>(time.utc.UTC_seconds);
        r.getBits<16>(time.utc.UTC_microseconds);
        break;
    case vitc_time:
        r.getBits<8>(time.vitc.hours);
        r.getBits<8>(time.vitc.minutes);
        r.getBits<8>(time.vitc.seconds);
        r.getBits<8>(time.vitc.frames);
        break;
    case gpi_time:
        r.getBits<8>(time.gpi.GPI_number);
        r.getBits<8>(time.gpi.GPI_edge);
        break;
    default:
        break;
    }
    return !r.failed();
}

bool scte104_timestamp_t::write(ts_writer& w) const
{
    w.putBits<8>(time_type);
    switch (time_type) {
    case utc_time:
        w.putBits<32>(time.utc.UTC_seconds);
        w.putBits<16>(time.utc.UTC_microseconds);
        break;
    case vitc_time:
        w.putBits<8>(time.vitc.hours);
        w.putBits<8>(time.vitc.minutes);
        w.putBits<8>(time.vitc.seconds);
        w.putBits<8>(time.vitc.frames);
        break;
    case gpi_time:
        w.putBits<8>(time.gpi.GPI_number);
        w.putBits<8>(time.gpi.GPI_edge);
        break;
    default:
        break;
    }
    return !w.failed();
}

bool scte104_timestamp_t::isEqual(const scte104_timestamp_t& o) const
{
    if (time_type != o.time_type)
        return false;
    switch (time_type) {
    case utc_time:
        return time.utc.UTC_seconds == o.time.utc.UTC_seconds &&
               time.utc.UTC_microseconds == o.time.utc.UTC_microseconds;
    case vitc_time:
        return time.vitc.hours == o.time.vitc.hours && time.vitc.minutes == o.time.vitc.minutes &&
               time.vitc.seconds == o.time.vitc.seconds && time.vitc.frames == o.time.vitc.frames;
    case gpi_time:
        return time.gpi.GPI_number == o.time.gpi.GPI_number && time.gpi.GPI_edge == o.time.gpi.GPI_edge;
    default:
        return true;
    }
}

// ---------------------------------------------------------------------------
// Operations

bool scte104_multiple_message_t::isEqual(const scte104_multiple_message_t* other) const
{
    return other && opID == other->opID && data_length == other->data_length;
}

// Splice request

bool scte104_splice_request_data::isEqual(const scte104_multiple_message_t* other) const
{
    const auto* o = same_kind<scte104_splice_request_data>(this, other);
    return o && splice_insert_type == o->splice_insert_type && splice_event_id == o->splice_event_id &&
           unique_program_id == o->unique_program_id && pre_roll_time == o->pre_roll_time &&
           break_duration == o->break_duration && avail_num == o->avail_num && avails_expected == o->avails_expected &&
           auto_return_flag == o->auto_return_flag;
}

bool scte104_splice_request_data::read(ts_reader& r)
{
    r.getBits<8>(splice_insert_type);
    r.getBits<32>(splice_event_id);
    r.getBits<16>(unique_program_id);
    r.getBits<16>(pre_roll_time);
    r.getBits<16>(break_duration);
    r.getBits<8>(avail_num);
    r.getBits<8>(avails_expected);
    r.getBits<8>(auto_return_flag);
    return !r.failed();
}

bool scte104_splice_request_data::write(ts_writer& w) const
{
    w.putBits<8>(splice_insert_type);
    w.putBits<32>(splice_event_id);
    w.putBits<16>(unique_program_id);
    w.putBits<16>(pre_roll_time);
    w.putBits<16>(break_duration);
    w.putBits<8>(avail_num);
    w.putBits<8>(avails_expected);
    w.putBits<8>(auto_return_flag);
    return !w.failed();
}

// Time signal request

bool scte104_time_signal_request_data::isEqual(const scte104_multiple_message_t* other) const
{
    const auto* o = same_kind<scte104_time_signal_request_data>(this, other);
    return o && pre_roll_time == o->pre_roll_time;
}

bool scte104_time_signal_request_data::read(ts_reader& r)
{
    return r.getBits<16>(pre_roll_time);
}

bool scte104_time_signal_request_data::write(ts_writer& w) const
{
    return w.putBits<16>(pre_roll_time);
}

// Insert DTMF descriptor

bool scte104_insert_DTMF_descriptor_request_data::isEqual(const scte104_multiple_message_t* other) const
{
    const auto* o = same_kind<scte104_insert_DTMF_descriptor_request_data>(this, other);
    return o && pre_roll == o->pre_roll && dtmf_length == o->dtmf_length && DTMF_char == o->DTMF_char;
}

std::uint16_t scte104_insert_DTMF_descriptor_request_data::calc_data_length() const
{
    const std::size_t n = 2 + DTMF_char.size();
    return n > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(n);
}

bool scte104_insert_DTMF_descriptor_request_data::read(ts_reader& r)
{
    r.getBits<8>(pre_roll);
    r.getBits<8>(dtmf_length);
    // The bounded reader caps the count at what the operation holds.
    return r.getBytes(DTMF_char, dtmf_length);
}

bool scte104_insert_DTMF_descriptor_request_data::write(ts_writer& w) const
{
    if (dtmf_length != DTMF_char.size())
        return false;
    w.putBits<8>(pre_roll);
    w.putBits<8>(dtmf_length);
    return w.putBytes(DTMF_char.data(), DTMF_char.size());
}

// Insert avail descriptor

bool scte104_insert_avail_descriptor_request_data::isEqual(const scte104_multiple_message_t* other) const
{
    const auto* o = same_kind<scte104_insert_avail_descriptor_request_data>(this, other);
    return o && num_provider_avails == o->num_provider_avails && provider_avail_ids == o->provider_avail_ids;
}

std::uint16_t scte104_insert_avail_descriptor_request_data::calc_data_length() const
{
    const std::size_t n = 1 + 4 * provider_avail_ids.size();
    return n > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(n);
}

bool scte104_insert_avail_descriptor_request_data::read(ts_reader& r)
{
    r.getBits<8>(num_provider_avails);
    // The count is checked against what the operation holds before it sizes
    // the list.
    if (std::size_t(num_provider_avails) * 4 > r.getLength())
        return false;
    provider_avail_ids.resize(num_provider_avails);
    for (std::uint32_t& id : provider_avail_ids)
        r.getBits<32>(id);
    return !r.failed();
}

bool scte104_insert_avail_descriptor_request_data::write(ts_writer& w) const
{
    if (num_provider_avails != provider_avail_ids.size())
        return false;
    w.putBits<8>(num_provider_avails);
    for (std::uint32_t id : provider_avail_ids)
        w.putBits<32>(id);
    return !w.failed();
}

// Insert segmentation descriptor

bool scte104_insert_segmentation_descriptor_request_data::isEqual(const scte104_multiple_message_t* other) const
{
    const auto* o = same_kind<scte104_insert_segmentation_descriptor_request_data>(this, other);
    return o && segmentation_event_id == o->segmentation_event_id &&
           segmentation_event_cancel_indicator == o->segmentation_event_cancel_indicator && duration == o->duration &&
           segmentation_upid_type == o->segmentation_upid_type &&
           segmentation_upid_length == o->segmentation_upid_length && segmentation_upid == o->segmentation_upid &&
           segmentation_type_id == o->segmentation_type_id && segment_num == o->segment_num &&
           segments_expected == o->segments_expected && duration_extension_frames == o->duration_extension_frames &&
           delivery_not_restricted_flag == o->delivery_not_restricted_flag &&
           web_delivery_allowed_flag == o->web_delivery_allowed_flag &&
           no_regional_blackout_flag == o->no_regional_blackout_flag &&
           archive_allowed_flag == o->archive_allowed_flag && device_restrictions == o->device_restrictions &&
           insert_sub_segment_info == o->insert_sub_segment_info && sub_segment_num == o->sub_segment_num &&
           sub_segments_expected == o->sub_segments_expected;
}

// The pair goes out when the flag asks for it and also when the operation's
// declared length carries it (which is when a read took it): what was read
// is written back, not replaced by padding.
bool scte104_insert_segmentation_descriptor_request_data::carries_sub_segment_info() const
{
    return insert_sub_segment_info == 1 || data_length >= 21 + segmentation_upid.size();
}

std::uint16_t scte104_insert_segmentation_descriptor_request_data::calc_data_length() const
{
    const std::size_t n = 19 + segmentation_upid.size() + (carries_sub_segment_info() ? 2 : 0);
    return n > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(n);
}

bool scte104_insert_segmentation_descriptor_request_data::read(ts_reader& r)
{
    r.getBits<32>(segmentation_event_id);
    r.getBits<8>(segmentation_event_cancel_indicator);
    r.getBits<16>(duration);
    r.getBits<8>(segmentation_upid_type);
    r.getBits<8>(segmentation_upid_length);
    r.getBytes(segmentation_upid, segmentation_upid_length);
    r.getBits<8>(segmentation_type_id);
    r.getBits<8>(segment_num);
    r.getBits<8>(segments_expected);
    r.getBits<8>(duration_extension_frames);
    r.getBits<8>(delivery_not_restricted_flag);
    r.getBits<8>(web_delivery_allowed_flag);
    r.getBits<8>(no_regional_blackout_flag);
    r.getBits<8>(archive_allowed_flag);
    r.getBits<8>(device_restrictions);
    r.getBits<8>(insert_sub_segment_info);
    // The sub-segment pair is an appendix that senders add by lengthening the
    // operation; the flag alone cannot be trusted to say it is there.
    sub_segment_num = 0;
    sub_segments_expected = 0;
    if (r.getLength() >= 2) {
        r.getBits<8>(sub_segment_num);
        r.getBits<8>(sub_segments_expected);
    }
    return !r.failed();
}

bool scte104_insert_segmentation_descriptor_request_data::write(ts_writer& w) const
{
    if (segmentation_upid_length != segmentation_upid.size())
        return false;
    w.putBits<32>(segmentation_event_id);
    w.putBits<8>(segmentation_event_cancel_indicator);
    w.putBits<16>(duration);
    w.putBits<8>(segmentation_upid_type);
    w.putBits<8>(segmentation_upid_length);
    w.putBytes(segmentation_upid.data(), segmentation_upid.size());
    w.putBits<8>(segmentation_type_id);
    w.putBits<8>(segment_num);
    w.putBits<8>(segments_expected);
    w.putBits<8>(duration_extension_frames);
    w.putBits<8>(delivery_not_restricted_flag);
    w.putBits<8>(web_delivery_allowed_flag);
    w.putBits<8>(no_regional_blackout_flag);
    w.putBits<8>(archive_allowed_flag);
    w.putBits<8>(device_restrictions);
    w.putBits<8>(insert_sub_segment_info);
    if (carries_sub_segment_info()) {
        w.putBits<8>(sub_segment_num);
        w.putBits<8>(sub_segments_expected);
    }
    return !w.failed();
}

// Insert time descriptor

bool scte104_insert_time_descriptor::isEqual(const scte104_multiple_message_t* other) const
{
    const auto* o = same_kind<scte104_insert_time_descriptor>(this, other);
    return o && TAI_seconds == o->TAI_seconds && TAI_ns == o->TAI_ns && UTC_offset == o->UTC_offset;
}

bool scte104_insert_time_descriptor::read(ts_reader& r)
{
    r.getBits<48>(TAI_seconds);
    r.getBits<32>(TAI_ns);
    r.getBits<16>(UTC_offset);
    return !r.failed();
}

bool scte104_insert_time_descriptor::write(ts_writer& w) const
{
    w.putBits<48>(TAI_seconds);
    w.putBits<32>(TAI_ns);
    w.putBits<16>(UTC_offset);
    return !w.failed();
}

// ---------------------------------------------------------------------------
// Multiple operation message

scte104_multiple_operation_message::scte104_multiple_operation_message(std::uint8_t protocol_version_,
                                                                       std::uint8_t AS_index_,
                                                                       std::uint8_t message_number_,
                                                                       std::uint16_t DPI_PID_index_,
                                                                       std::uint8_t SCTE35_protocol_version_)
    : protocol_version(protocol_version_),
      AS_index(AS_index_),
      message_number(message_number_),
      DPI_PID_index(DPI_PID_index_),
      SCTE35_protocol_version(SCTE35_protocol_version_)
{
}

namespace {

std::shared_ptr<scte104_multiple_message_t> make_operation(std::uint16_t id)
{
    switch (id) {
    case scte104_opID::splice_request:
        return std::make_shared<scte104_splice_request_data>();
    case scte104_opID::time_signal_request:
        return std::make_shared<scte104_time_signal_request_data>();
    case scte104_opID::insert_DTMF_descriptor:
        return std::make_shared<scte104_insert_DTMF_descriptor_request_data>();
    case scte104_opID::insert_avail_descriptor:
        return std::make_shared<scte104_insert_avail_descriptor_request_data>();
    case scte104_opID::insert_segmentation_descriptor:
        return std::make_shared<scte104_insert_segmentation_descriptor_request_data>();
    case scte104_opID::insert_time_descriptor:
        return std::make_shared<scte104_insert_time_descriptor>();
    default:
        return nullptr;
    }
}

}  // namespace

bool scte104_multiple_operation_message::read(ts_reader& r)
{
    opIDs.clear();
    num_ops = 0;
    if (read_body(r))
        return true;
    opIDs.clear();
    num_ops = 0;
    return false;
}

bool scte104_multiple_operation_message::read_body(ts_reader& r)
{
    r.getBits<16>(Reserved);
    r.getBits<16>(messageSize);
    if (r.failed() || Reserved != scte104_opID::multiple_operation || messageSize < kMultipleHeaderBytes)
        return false;
    // Everything after messageSize is read within the size the message
    // declares, so an operation can never take bytes that follow it.
    ts_reader m = r.sub(std::size_t(messageSize) - 4);
    m.getBits<8>(protocol_version);
    m.getBits<8>(AS_index);
    m.getBits<8>(message_number);
    m.getBits<16>(DPI_PID_index);
    m.getBits<8>(SCTE35_protocol_version);
    timestamp.read(m);
    std::uint8_t count = 0;
    m.getBits<8>(count);
    for (unsigned i = 0; i < count && !m.failed(); ++i) {
        std::uint16_t id = 0, length = 0;
        m.getBits<16>(id);
        m.getBits<16>(length);
        // Operations may carry fields after those we read (later revisions
        // append them); the next one starts at the declared end.
        ts_reader data = m.sub(length);
        if (m.failed())
            return false;
        if (auto op = make_operation(id)) {
            op->data_length = length;
            if (!op->read(data))
                return false;
            opIDs.push_back(std::move(op));
        }
    }
    // messageSize must be the sum of what it frames.
    if (m.failed() || m.getLength() != 0)
        return false;
    num_ops = count;
    return true;
}

bool scte104_multiple_operation_message::read(const unsigned char* data, std::size_t size)
{
    if (!data || size == 0) {
        opIDs.clear();
        num_ops = 0;
        return false;
    }
    ts_reader r(data, size);
    return read(r);
}

std::size_t scte104_multiple_operation_message::total_size() const
{
    std::size_t n = kMultipleHeaderBytes + timestamp.time_bytes();
    for (const auto& op : opIDs)
        n += 4 + (op ? op->data_length : 0);
    return n;
}

std::uint16_t scte104_multiple_operation_message::calc_section_length() const
{
    const std::size_t n = total_size();
    return n > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(n);
}

bool scte104_multiple_operation_message::write(ts_writer& w) const
{
    // A message whose framing disagrees with its content would be refused by
    // every receiver (ours included): refuse it here, before writing.
    if (Reserved != scte104_opID::multiple_operation || num_ops != opIDs.size() || total_size() != messageSize)
        return false;
    for (const auto& op : opIDs)
        if (!op || op->calc_data_length() > op->data_length)
            return false;

    w.putBits<16>(Reserved);
    w.putBits<16>(messageSize);
    w.putBits<8>(protocol_version);
    w.putBits<8>(AS_index);
    w.putBits<8>(message_number);
    w.putBits<16>(DPI_PID_index);
    w.putBits<8>(SCTE35_protocol_version);
    timestamp.write(w);
    w.putBits<8>(num_ops);
    for (const auto& op : opIDs) {
        w.putBits<16>(op->opID);
        w.putBits<16>(op->data_length);
        const std::size_t start = w.getWritedBytes();
        if (w.failed() || !op->write(w))
            return false;
        const std::size_t written = w.getWritedBytes() - start;
        if (written > op->data_length)
            return false;
        // Keep the declared framing: bytes this system does not model go out
        // as zeros.
        for (std::size_t k = written; k < op->data_length; ++k)
            w.putBits<8>(std::uint8_t(0));
    }
    return !w.failed();
}

bool scte104_multiple_operation_message::write(unsigned char* data, std::size_t size) const
{
    // A buffer too small for the whole message gets nothing rather than a
    // message cut somewhere inside an operation.
    if (!data || size == 0 || size < messageSize)
        return false;
    ts_writer w(data, size);
    const bool ok = write(w);
    w.flush();
    return ok;
}

bool scte104_multiple_operation_message::isEqual(const scte104_multiple_operation_message& o) const
{
    if (Reserved != o.Reserved || messageSize != o.messageSize || protocol_version != o.protocol_version ||
        AS_index != o.AS_index || message_number != o.message_number || DPI_PID_index != o.DPI_PID_index ||
        SCTE35_protocol_version != o.SCTE35_protocol_version || !timestamp.isEqual(o.timestamp) ||
        num_ops != o.num_ops || opIDs.size() != num_ops || o.opIDs.size() != num_ops)
        return false;
    for (std::size_t i = 0; i < opIDs.size(); ++i) {
        if (!opIDs[i] || !o.opIDs[i])
            return false;
        if (!opIDs[i]->isEqual(o.opIDs[i].get()))
            return false;
    }
    return true;
}

std::shared_ptr<scte104_multiple_message_t> scte104_multiple_operation_message::find_opID(std::uint16_t id) const
{
    for (const auto& op : opIDs)
        if (op && op->opID == id)
            return op;
    return nullptr;
}

bool scte104_multiple_operation_message::add_operation(std::shared_ptr<scte104_multiple_message_t> op)
{
    if (!op || opIDs.size() >= 255 || num_ops != opIDs.size())
        return false;
    if (total_size() + 4 + op->data_length > 0xFFFF)
        return false;
    opIDs.push_back(std::move(op));
    num_ops = static_cast<std::uint8_t>(opIDs.size());
    messageSize = calc_section_length();
    return true;
}

// ---------------------------------------------------------------------------
// Single operation message

template <>
bool scte104_single_operation_message::read<scte104_alive_request_data>(ts_reader& r, scte104_alive_request_data& data)
{
    r.getBits<32>(data.time.seconds);
    r.getBits<32>(data.time.microseconds);
    return !r.failed();
}

bool scte104_single_operation_message::read(ts_reader& r)
{
    r.getBits<16>(opID);
    r.getBits<16>(messageSize);
    if (r.failed() || opID == scte104_opID::multiple_operation || messageSize < kSingleHeaderBytes)
        return false;
    ts_reader m = r.sub(std::size_t(messageSize) - 4);
    m.getBits<16>(result);
    m.getBits<16>(result_extension);
    m.getBits<8>(protocol_version);
    m.getBits<8>(AS_index);
    m.getBits<8>(message_number);
    m.getBits<16>(DPI_PID_index);
    if (m.failed())
        return false;
    if (opID == scte104_opID::alive_request) {
        auto alive = std::make_shared<scte104_alive_request_data>();
        if (!read<scte104_alive_request_data>(m, *alive))
            return false;
        pOpID = std::move(alive);
    }
    return true;
}

bool scte104_single_operation_message::read(const unsigned char* data, std::size_t size)
{
    if (!data || size == 0)
        return false;
    ts_reader r(data, size);
    return read(r);
}

std::uint16_t scte104_single_operation_message::calc_section_length() const
{
    const bool alive =
        opID == scte104_opID::alive_request && dynamic_cast<const scte104_alive_request_data*>(pOpID.get());
    return static_cast<std::uint16_t>(kSingleHeaderBytes + (alive ? kAliveRequestBytes : 0));
}

bool scte104_single_operation_message::write(ts_writer& w) const
{
    if (opID == scte104_opID::multiple_operation || messageSize != calc_section_length())
        return false;
    w.putBits<16>(opID);
    w.putBits<16>(messageSize);
    w.putBits<16>(result);
    w.putBits<16>(result_extension);
    w.putBits<8>(protocol_version);
    w.putBits<8>(AS_index);
    w.putBits<8>(message_number);
    w.putBits<16>(DPI_PID_index);
    if (messageSize != kSingleHeaderBytes) {
        const auto* alive = static_cast<const scte104_alive_request_data*>(pOpID.get());
        w.putBits<32>(alive->time.seconds);
        w.putBits<32>(alive->time.microseconds);
    }
    return !w.failed();
}

bool scte104_single_operation_message::write(unsigned char* data, std::size_t size) const
{
    if (!data || size == 0)
        return false;
    ts_writer w(data, size);
    const bool ok = write(w);
    w.flush();
    return ok;
}

}  // namespace mpegcore

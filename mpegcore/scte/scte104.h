#pragma once
// SCTE 104 messages as they travel between automation and the splicer: the
// multiple operation message with its time stamp and operations, and the
// single operation message, of which only the alive request carries data we
// parse. Everything on the wire is big-endian, most significant bit first.
#include "mpegcore/mpeg_bitstream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

namespace mpegcore {

// The operation identifiers this system knows.
struct scte104_opID {
    static constexpr std::uint16_t alive_request = 0x0003;
    static constexpr std::uint16_t splice_request = 0x0101;
    static constexpr std::uint16_t splice_null_request = 0x0102;
    static constexpr std::uint16_t time_signal_request = 0x0104;
    static constexpr std::uint16_t insert_DTMF_descriptor = 0x0109;
    static constexpr std::uint16_t insert_avail_descriptor = 0x010A;
    static constexpr std::uint16_t insert_segmentation_descriptor = 0x010B;
    static constexpr std::uint16_t insert_time_descriptor = 0x0110;
    // The first two bytes of a multiple operation message.
    static constexpr std::uint16_t multiple_operation = 0xFFFF;
};

// ---------------------------------------------------------------------------
// Time stamp

struct scte104_time_type_1 {
    std::uint32_t UTC_seconds;
    std::uint16_t UTC_microseconds;
};

struct scte104_time_type_2 {
    std::uint8_t hours;
    std::uint8_t minutes;
    std::uint8_t seconds;
    std::uint8_t frames;
};

struct scte104_time_type_3 {
    std::uint8_t GPI_number;
    std::uint8_t GPI_edge;
};

class scte104_timestamp_t {
public:
    enum : std::uint8_t { none = 0, utc_time = 1, vitc_time = 2, gpi_time = 3 };

    scte104_timestamp_t() { time.utc = {0, 0}; }
    virtual ~scte104_timestamp_t() = default;

    virtual bool read(ts_reader& r);
    virtual bool write(ts_writer& w) const;

    // Bytes after time_type: 6, 4 or 2 for types 1 to 3, none otherwise.
    std::size_t time_bytes() const { return time_bytes_of(time_type); }
    static std::size_t time_bytes_of(std::uint8_t type);

    // Same type and the same time bytes of that type.
    bool isEqual(const scte104_timestamp_t& other) const;

    std::uint8_t time_type = none;
    union {
        scte104_time_type_1 utc;
        scte104_time_type_2 vitc;
        scte104_time_type_3 gpi;
    } time;
};
using scte104_timestamp = scte104_timestamp_t;

// ---------------------------------------------------------------------------
// Operations of a multiple operation message

class scte104_multiple_message_t {
public:
    explicit scte104_multiple_message_t(std::uint16_t id) : opID(id) {}
    virtual ~scte104_multiple_message_t() = default;

    // Same operation with equal fields; the base part is opID and data_length.
    virtual bool isEqual(const scte104_multiple_message_t* other) const;
    // Bytes the data takes on the wire, from the current fields.
    virtual std::uint16_t calc_data_length() const = 0;
    // The data only; opID and data_length belong to the message.
    virtual bool write(ts_writer& w) const = 0;
    // The data only, from a reader bounded to the operation's data_length.
    virtual bool read(ts_reader& r) = 0;

    std::uint16_t opID;
    std::uint16_t data_length = 0;

protected:
    scte104_multiple_message_t(const scte104_multiple_message_t&) = default;
    scte104_multiple_message_t& operator=(const scte104_multiple_message_t&) = default;
};

enum class scte104_splice_insert_type : std::uint8_t {
    reserved = 0,
    spliceStart_normal = 1,
    spliceStart_immediate = 2,
    spliceEnd_normal = 3,
    spliceEnd_immediate = 4,
    splice_cancel = 5,
};

class scte104_splice_request_data : public scte104_multiple_message_t {
public:
    scte104_splice_request_data() : scte104_multiple_message_t(scte104_opID::splice_request) {}
    bool isEqual(const scte104_multiple_message_t* other) const override;
    std::uint16_t calc_data_length() const override { return 14; }
    bool write(ts_writer& w) const override;
    bool read(ts_reader& r) override;

    std::uint8_t splice_insert_type = 0;  // a scte104_splice_insert_type
    std::uint32_t splice_event_id = 0;
    std::uint16_t unique_program_id = 0;
    std::uint16_t pre_roll_time = 0;   // milliseconds
    std::uint16_t break_duration = 0;  // tenths of a second
    std::uint8_t avail_num = 0;
    std::uint8_t avails_expected = 0;
    std::uint8_t auto_return_flag = 0;
};

class scte104_time_signal_request_data : public scte104_multiple_message_t {
public:
    scte104_time_signal_request_data() : scte104_multiple_message_t(scte104_opID::time_signal_request) {}
    bool isEqual(const scte104_multiple_message_t* other) const override;
    std::uint16_t calc_data_length() const override { return 2; }
    bool write(ts_writer& w) const override;
    bool read(ts_reader& r) override;

    std::uint16_t pre_roll_time = 0;  // milliseconds
};

class scte104_insert_DTMF_descriptor_request_data : public scte104_multiple_message_t {
public:
    scte104_insert_DTMF_descriptor_request_data() : scte104_multiple_message_t(scte104_opID::insert_DTMF_descriptor) {}
    bool isEqual(const scte104_multiple_message_t* other) const override;
    std::uint16_t calc_data_length() const override;
    // Fails unless dtmf_length counts exactly the characters held.
    bool write(ts_writer& w) const override;
    bool read(ts_reader& r) override;

    std::uint8_t pre_roll = 0;
    std::uint8_t dtmf_length = 0;
    std::vector<std::uint8_t> DTMF_char;
};

class scte104_insert_avail_descriptor_request_data : public scte104_multiple_message_t {
public:
    scte104_insert_avail_descriptor_request_data() : scte104_multiple_message_t(scte104_opID::insert_avail_descriptor)
    {
    }
    bool isEqual(const scte104_multiple_message_t* other) const override;
    std::uint16_t calc_data_length() const override;
    // Fails unless num_provider_avails counts exactly the ids held.
    bool write(ts_writer& w) const override;
    bool read(ts_reader& r) override;

    std::uint8_t num_provider_avails = 0;
    std::vector<std::uint32_t> provider_avail_ids;
};

class scte104_insert_segmentation_descriptor_request_data : public scte104_multiple_message_t {
public:
    scte104_insert_segmentation_descriptor_request_data()
        : scte104_multiple_message_t(scte104_opID::insert_segmentation_descriptor)
    {
    }
    bool isEqual(const scte104_multiple_message_t* other) const override;
    std::uint16_t calc_data_length() const override;
    // Fails unless segmentation_upid_length counts exactly the UPID bytes
    // held. The sub-segment pair goes out with insert_sub_segment_info 1 and
    // whenever data_length carries it, so a request writes back as read.
    bool write(ts_writer& w) const override;
    // The sub-segment pair is read when the operation's length carries it.
    bool read(ts_reader& r) override;
    // True when the sub-segment pair is part of the operation's data.
    bool carries_sub_segment_info() const;

    std::uint32_t segmentation_event_id = 0;
    std::uint8_t segmentation_event_cancel_indicator = 0;
    std::uint16_t duration = 0;  // whole seconds
    std::uint8_t segmentation_upid_type = 0;
    std::uint8_t segmentation_upid_length = 0;
    std::vector<std::uint8_t> segmentation_upid;
    std::uint8_t segmentation_type_id = 0;
    std::uint8_t segment_num = 0;
    std::uint8_t segments_expected = 0;
    std::uint8_t duration_extension_frames = 0;
    std::uint8_t delivery_not_restricted_flag = 0;
    std::uint8_t web_delivery_allowed_flag = 0;
    std::uint8_t no_regional_blackout_flag = 0;
    std::uint8_t archive_allowed_flag = 0;
    std::uint8_t device_restrictions = 0;
    std::uint8_t insert_sub_segment_info = 0;
    std::uint8_t sub_segment_num = 0;
    std::uint8_t sub_segments_expected = 0;
};

class scte104_insert_time_descriptor : public scte104_multiple_message_t {
public:
    scte104_insert_time_descriptor() : scte104_multiple_message_t(scte104_opID::insert_time_descriptor) {}
    bool isEqual(const scte104_multiple_message_t* other) const override;
    std::uint16_t calc_data_length() const override { return 12; }
    bool write(ts_writer& w) const override;
    bool read(ts_reader& r) override;

    std::uint64_t TAI_seconds = 0;  // 48 bits on the wire
    std::uint32_t TAI_ns = 0;
    std::uint16_t UTC_offset = 0;
};

// ---------------------------------------------------------------------------
// Multiple operation message

class scte104_multiple_operation_message {
public:
    // Empty message for read to fill (already consistent: 12 bytes, no
    // operation).
    scte104_multiple_operation_message() = default;
    // The header of a message that builders then fill with add_message.
    scte104_multiple_operation_message(std::uint8_t protocol_version, std::uint8_t AS_index,
                                       std::uint8_t message_number, std::uint16_t DPI_PID_index,
                                       std::uint8_t SCTE35_protocol_version);
    virtual ~scte104_multiple_operation_message() = default;

    // Reads one message standing at the reader's position. Reserved must be
    // 0xFFFF and messageSize must be exactly the bytes that the header, the
    // time stamp and the operations' declared lengths add up to. Each
    // operation is read within its own data_length and the reader then moves
    // to the operation's declared end; unknown operations are passed over.
    // On failure no operation is kept and num_ops is 0.
    bool read(ts_reader& r);
    bool read(const unsigned char* data, std::size_t size);

    // Fails, writing nothing, when the message is not consistent (Reserved,
    // num_ops, messageSize or an operation's data_length not covering its
    // data); an operation's data shorter than its data_length is padded with
    // zero bytes. A failure part-way leaves a partial message in the buffer.
    bool write(ts_writer& w) const;
    bool write(unsigned char* data, std::size_t size) const;

    // 12 + time bytes + 4 + data_length per operation (saturates at 0xFFFF;
    // add_message never lets a message grow that far).
    std::uint16_t calc_section_length() const;

    bool isEqual(const scte104_multiple_operation_message& other) const;

    std::shared_ptr<scte104_multiple_message_t> find_opID(std::uint16_t id) const;

    // Appends an operation and keeps num_ops and messageSize current. Refuses
    // a null operation, a 256th operation, or one that would make the message
    // longer than messageSize can say.
    template <typename T>
    bool add_message(const std::shared_ptr<T>& op)
    {
        static_assert(std::is_base_of<scte104_multiple_message_t, T>::value,
                      "only operations go into a multiple operation message");
        return add_operation(std::static_pointer_cast<scte104_multiple_message_t>(op));
    }

    std::uint16_t Reserved = scte104_opID::multiple_operation;
    std::uint16_t messageSize = 12;
    std::uint8_t protocol_version = 0;
    std::uint8_t AS_index = 0;
    std::uint8_t message_number = 0;
    std::uint16_t DPI_PID_index = 0;
    std::uint8_t SCTE35_protocol_version = 0;
    scte104_timestamp_t timestamp;
    std::uint8_t num_ops = 0;
    std::vector<std::shared_ptr<scte104_multiple_message_t>> opIDs;

private:
    bool add_operation(std::shared_ptr<scte104_multiple_message_t> op);
    bool read_body(ts_reader& r);
    std::size_t total_size() const;
};

// ---------------------------------------------------------------------------
// Single operation message

struct scte104_single_message {
    virtual ~scte104_single_message() = default;
};

struct scte104_time {
    std::uint32_t seconds = 0;
    std::uint32_t microseconds = 0;
};

struct scte104_alive_request_data : scte104_single_message {
    scte104_time time;
};

class scte104_single_operation_message {
public:
    virtual ~scte104_single_operation_message() = default;

    // The 13-byte header, then for an alive request its time; messageSize
    // must cover the header and lie within the data. The data of other
    // operations is not parsed and pOpID is left alone.
    bool read(ts_reader& r);
    bool read(const unsigned char* data, std::size_t size);

    template <typename T>
    bool read(ts_reader& r, T& data);

    // The header as stored and, for an alive request held in pOpID, its
    // time. Fails when messageSize does not match calc_section_length().
    bool write(ts_writer& w) const;
    bool write(unsigned char* data, std::size_t size) const;

    // Header bytes plus the data this system writes (8 for an alive request).
    std::uint16_t calc_section_length() const;

    std::uint16_t opID = 0;
    std::uint16_t messageSize = 13;
    std::uint16_t result = 0;
    std::uint16_t result_extension = 0;
    std::uint8_t protocol_version = 0;
    std::uint8_t AS_index = 0;
    std::uint8_t message_number = 0;
    std::uint16_t DPI_PID_index = 0;
    std::shared_ptr<scte104_single_message> pOpID;
};

template <>
bool scte104_single_operation_message::read<scte104_alive_request_data>(ts_reader& r, scte104_alive_request_data& data);

}  // namespace mpegcore

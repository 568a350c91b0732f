#pragma once
// Splice command records of an SCTE 35 splice_info_section and their codecs.
// Plain value records: copying one is a deep copy, and nothing here owns a raw
// pointer. Lists keep stream order and repeated entries, so that what was read
// writes back byte for byte.
#include "mpegcore/mpeg_bitstream.h"

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

namespace mpegcore {

enum esplice_command_type : std::uint8_t {
    splice_null_command_type = 0,
    splice_schedule_command_type = 4,
    splice_insert_command_type = 5,
    time_signal_command_type = 6,
    bandwidth_reservation_command_type = 7,
    private_command_command_type = 255,
};

// splice_time(): the PTS is there only when time_specified_flag is 1.
struct splice_time_t {
    std::uint8_t time_specified_flag = 0;
    std::uint8_t reserved = 0x7F;  // 7 bits without a PTS, its low 6 with one
    std::uint64_t pts_time = 0;    // 33 bits, 90 kHz

    bool operator==(const splice_time_t& o) const;
    bool operator!=(const splice_time_t& o) const { return !(*this == o); }
};

// break_duration()
struct break_duration_t {
    std::uint8_t auto_return = 0;
    std::uint8_t reserved = 0x3F;  // 6 bits
    std::uint64_t duration = 0;    // 33 bits, 90 kHz

    bool operator==(const break_duration_t& o) const;
    bool operator!=(const break_duration_t& o) const { return !(*this == o); }
};

// One component of a schedule event.
struct component_t {
    std::uint8_t component_tag = 0;
    std::uint32_t utc_splice_time = 0;

    bool operator==(const component_t& o) const
    {
        return component_tag == o.component_tag && utc_splice_time == o.utc_splice_time;
    }
};

// One component of a splice_insert(); splice_time is absent for an
// immediate splice.
struct component_insert_t {
    std::uint8_t component_tag = 0;
    splice_time_t splice_time;

    bool operator==(const component_insert_t& o) const
    {
        return component_tag == o.component_tag && splice_time == o.splice_time;
    }
};

struct splice_insert_t {
    std::uint32_t splice_event_id = 0;
    std::uint8_t splice_event_cancel_indicator = 0;
    std::uint8_t reserved = 0x7F;  // 7 bits
    std::uint8_t out_of_network_indicator = 0;
    std::uint8_t program_splice_flag = 0;
    std::uint8_t duration_flag = 0;
    std::uint8_t splice_immediate_flag = 0;
    std::uint8_t reserved1 = 0x0F;  // 4 bits
    splice_time_t splice_time;
    std::uint8_t component_count = 0;            // must equal components.size() to write
    std::vector<component_insert_t> components;  // stream order, repeats kept
    break_duration_t break_duration;
    std::uint16_t unique_program_id = 0;
    std::uint8_t avail_num = 0;
    std::uint8_t avails_expected = 0;

    // Makes the target equal to this record (a deep copy).
    void copyTo(splice_insert_t* target) const;

    bool operator==(const splice_insert_t& o) const;
    bool operator!=(const splice_insert_t& o) const { return !(*this == o); }
};

// One event of a splice_schedule(). The two reserved groups of an event are
// kept apart so that both write back as read.
struct splice_event_t {
    std::uint32_t splice_event_id = 0;
    std::uint8_t splice_event_cancel_indicator = 0;
    std::uint8_t reserved = 0x7F;  // 7 bits after the cancel indicator
    std::uint8_t out_of_network_indicator = 0;
    std::uint8_t program_splice_flag = 0;
    std::uint8_t duration_flag = 0;
    std::uint8_t reserved1 = 0x1F;  // 5 bits after duration_flag
    std::uint32_t utc_splice_time = 0;
    std::uint8_t component_count = 0;  // must equal components.size() to write
    std::vector<component_t> components;
    break_duration_t break_duration;
    std::uint16_t unique_program_id = 0;
    std::uint8_t avail_num = 0;
    std::uint8_t avails_expected = 0;

    bool operator==(const splice_event_t& o) const;
    bool operator!=(const splice_event_t& o) const { return !(*this == o); }
};

struct splice_schedule_t {
    std::uint8_t splice_count = 0;             // must equal splice_event.size() to write
    std::vector<splice_event_t> splice_event;  // stream order, repeated ids kept

    bool operator==(const splice_schedule_t& o) const
    {
        return splice_count == o.splice_count && splice_event == o.splice_event;
    }
};

struct private_command_t {
    std::uint32_t identifier = 0;
    std::vector<unsigned char> private_bytes;

    std::size_t private_length() const { return private_bytes.size(); }

    bool operator==(const private_command_t& o) const
    {
        return identifier == o.identifier && private_bytes == o.private_bytes;
    }
};

// A command of a type this library does not model (1, 2, 3, 8 to 254), kept
// as its bytes so that a section carrying one is passed on unchanged.
struct unknown_command_t {
    std::vector<unsigned char> command_bytes;

    bool operator==(const unknown_command_t& o) const { return command_bytes == o.command_bytes; }
};

// What a section holds for its command: nothing for splice_null and
// bandwidth_reservation, else the record of the command's type.
using splice_command_holder = std::variant<std::monostate, splice_schedule_t, splice_insert_t, splice_time_t,
                                           private_command_t, unknown_command_t>;

// Readers fill the record they are given (emptied first, its vectors keeping
// their capacity) and fail when the reader runs dry inside the command.
// Writers fail when the writer takes a field only in part or not at all, or
// when a stored count disagrees with the entries held.
namespace scte35_cmd {

bool splice_time_f(ts_reader& r, splice_time_t& out);
bool break_duration_f(ts_reader& r, break_duration_t& out);
bool splice_insert_f(ts_reader& r, splice_insert_t& out);
bool splice_schedule_f(ts_reader& r, splice_schedule_t& out);
bool time_signal_f(ts_reader& r, splice_time_t& out);
// length is the command's byte length; below 4 there is no room for the
// identifier and the read fails.
bool private_command_f(ts_reader& r, std::size_t length, private_command_t& out);

bool put_splice_time_f(ts_writer& w, const splice_time_t& in);
bool put_break_duration_f(ts_writer& w, const break_duration_t& in);
bool put_splice_insert_f(ts_writer& w, const splice_insert_t& in);
bool put_splice_schedule_f(ts_writer& w, const splice_schedule_t& in);
bool put_time_signal_f(ts_writer& w, const splice_time_t& in);
bool put_private_command_f(ts_writer& w, const private_command_t& in);

// Byte size each record takes when written.
std::size_t splice_time_size(const splice_time_t& t);
std::size_t splice_insert_size(const splice_insert_t& c);
std::size_t splice_schedule_size(const splice_schedule_t& c);

}  // namespace scte35_cmd

}  // namespace mpegcore

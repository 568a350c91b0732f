#pragma once
// One SCTE 35 splice_info_section (table_id 0xFC): the header, the splice
// command, the splice descriptor loop and the CRC-32.
#include <cstddef>
#include <cstdint>

#include "mpegcore/BaseMpegTable.h"
#include "mpegcore/scte/scte35_commands.h"
#include "mpegcore/scte35_descriptors.h"
#include "mpegcore/vtdescriptorlist.h"

namespace mpegcore {

class splice_info_section : public CBaseMpegTable {
public:
    static constexpr std::uint8_t kTableId = 0xFC;
    // A section is at most 4096 bytes.
    static constexpr std::uint16_t kMaxSectionLength = 4093;
    // protocol_version to splice_command_type (11), the loop length (2), CRC (4).
    static constexpr std::uint16_t kMinSectionLength = 17;
    // splice_command_length of legacy senders that did not give it.
    static constexpr std::uint16_t kUnknownCommandLength = 0xFFF;

    std::uint8_t protocol_version = 0;
    std::uint8_t encrypted_packet = 0;
    std::uint8_t encryption_algorithm = 0;  // 6 bits
    std::uint64_t pts_adjustment = 0;       // 33 bits, 90 kHz
    std::uint8_t cw_index = 0xFF;
    std::uint16_t reserved1 = 0xFFF;  // the tier, 12 bits
    std::uint16_t splice_command_length = 0;
    std::uint8_t splice_command_type = splice_null_command_type;
    // The command of splice_command_type: none for splice_null and
    // bandwidth_reservation, splice_schedule_t, splice_insert_t,
    // splice_time_t (time_signal), private_command_t, or unknown_command_t
    // for a type this library does not model. Held by value.
    splice_command_holder splice_command;
    std::uint16_t descriptor_loop_length = 0;
    VTDescriptorList descriptors{e_scte35_desc_type};
    std::uint8_t alignment_stuffing = 0;  // stuffing bytes met before the CRC (not written)
    std::uint32_t E_CRC_32 = 0;
    std::uint32_t CRC_32 = 0;

    // A null buffer makes the section allocate and own `size` bytes for
    // RenderTable.
    splice_info_section(unsigned char* buffer = nullptr, std::size_t size = 1024);
    ~splice_info_section() override;

    // Releases the command and the descriptors, zero-fills the table buffer;
    // header fields, lengths and splice_command_type keep their values.
    void Clear() override;

    // Reads the section the reader stands on (byte aligned) and moves the
    // reader behind it. Whatever the section held before is replaced; a
    // failed read leaves no command and no descriptor behind. Fails on a
    // table_id other than 0xFC, a private indicator of 1, a section_length
    // above 4093 or past the data, a bad CRC, an encrypted section, and a
    // command or descriptor loop that does not parse within its length.
    bool read(ts_reader& reader) override;
    bool read(const unsigned char* data, std::size_t size);

    // Writes the section with its CRC through the writer (byte aligned).
    // section_length, splice_command_length (unless the legacy 0xFFF is held)
    // and descriptor_loop_length are set from what is written. False, with
    // nothing put past the writer's buffer, when the section does not fit,
    // when the command held is not of splice_command_type or its counts
    // disagree with its lists, when a descriptor's bytes disagree with its
    // length, or for an encrypted section (its command cannot be produced
    // here).
    bool write(ts_writer& writer) override;
    // The same into bytes; the section takes section_length + 3 of them.
    bool write(unsigned char* data, std::size_t size);

    // Renders into the table buffer (zero-filled first); GetSizeBuffer() is
    // then the section's length in bytes, or 0 when rendering failed.
    bool RenderTable();

    // Makes target an equal, independent section (its command and
    // descriptors are replaced). The table buffer is not copied.
    void copyTo(splice_info_section* target) const;

    // The command taken as T, or null when the section holds another kind.
    template <class T>
    T* command()
    {
        return std::get_if<T>(&splice_command);
    }
    template <class T>
    const T* command() const
    {
        return std::get_if<T>(&splice_command);
    }

    // Bytes the command held takes when written.
    std::size_t command_size() const;

    // section_length of the content held: the command's byte size, the
    // descriptor list's size and 17.
    std::uint16_t calc_section_length() override;

    // Command codecs, by the names the conversions use.
    static bool splice_time_f(ts_reader& r, splice_time_t& t) { return scte35_cmd::splice_time_f(r, t); }
    static bool break_duration_f(ts_reader& r, break_duration_t& b) { return scte35_cmd::break_duration_f(r, b); }
    static bool splice_insert_f(ts_reader& r, splice_insert_t& c) { return scte35_cmd::splice_insert_f(r, c); }
    static bool splice_schedule_f(ts_reader& r, splice_schedule_t& c) { return scte35_cmd::splice_schedule_f(r, c); }
    static bool time_signal_f(ts_reader& r, splice_time_t& t) { return scte35_cmd::time_signal_f(r, t); }
    static bool private_command_f(ts_reader& r, std::size_t length, private_command_t& c)
    {
        return scte35_cmd::private_command_f(r, length, c);
    }
    static bool put_splice_time_f(ts_writer& w, const splice_time_t& t) { return scte35_cmd::put_splice_time_f(w, t); }
    static bool put_break_duration_f(ts_writer& w, const break_duration_t& b)
    {
        return scte35_cmd::put_break_duration_f(w, b);
    }
    static bool put_splice_insert_f(ts_writer& w, const splice_insert_t& c)
    {
        return scte35_cmd::put_splice_insert_f(w, c);
    }
    static bool put_splice_schedule_f(ts_writer& w, const splice_schedule_t& c)
    {
        return scte35_cmd::put_splice_schedule_f(w, c);
    }
    static bool put_time_signal_f(ts_writer& w, const splice_time_t& t) { return scte35_cmd::put_time_signal_f(w, t); }
    static bool put_private_command_f(ts_writer& w, const private_command_t& c)
    {
        return scte35_cmd::put_private_command_f(w, c);
    }

private:
    bool readCommand(ts_reader& body);
    bool writeCommand(ts_writer& w) const;
    bool readFields(ts_reader& reader);
};

}  // namespace mpegcore

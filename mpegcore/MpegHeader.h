#pragma once
// The decoded form of one 188-byte transport stream packet and of its
// adaptation field (ISO/IEC 13818-1, 2.4.3.2 and 2.4.3.4), as the parser hands
// them to its handlers. Plain records; the parser fills them.
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace mpegcore {

constexpr std::size_t kTsPacketSize = 188;
constexpr std::uint8_t kTsSyncByte = 0x47;
constexpr std::uint16_t kNullPID = 0x1FFF;

struct adaptation_field {
    std::uint8_t adaptation_field_length;
    std::uint8_t discontinuity_indicator;
    std::uint8_t random_access_indicator;
    std::uint8_t elementary_stream_priority_indicator;
    // A flag reads 1 only when its field lay wholly inside the field's
    // declared length; a field cut by that length is dropped with its flag.
    std::uint8_t PCR_flag;
    std::uint8_t OPCR_flag;
    std::uint8_t splicing_point_flag;
    std::uint8_t transport_private_data_flag;
    std::uint8_t adaptation_field_extension_flag;
    std::uint64_t program_clock_reference_base;  // 33 bits, 90 kHz
    std::uint8_t reserved;
    std::uint16_t program_clock_reference_extension;  // 9 bits, 27 MHz
    std::int64_t original_program_clock_reference_base;
    std::uint8_t reserved1;
    std::uint16_t original_program_clock_reference_extension;
    std::uint8_t splice_countdown;
    std::uint8_t transport_private_data_length;
    // The first transport_private_data_length bytes are the data, the rest 0.
    std::uint8_t private_data_byte[188];
    std::uint8_t adaptation_field_extension_length;
    std::uint8_t ltw_flag;
    std::uint8_t piecewise_rate_flag;
    std::uint8_t seamless_splice_flag;
    std::uint8_t reserved2;
    std::uint8_t ltw_valid_flag;
    std::uint16_t ltw_offset;
    std::uint8_t reserved3;
    std::uint32_t piecewise_rate;
    std::uint8_t splice_type;
    std::uint8_t DTS_next_AU;  // bits 32..30
    std::uint8_t marker_bit;
    std::uint16_t DTS_next_AU1;  // bits 29..15
    std::uint8_t marker_bit1;
    std::uint16_t DTS_next_AU2;  // bits 14..0
    std::uint8_t marker_bit2;
};

struct transport_packet {
    std::uint8_t sync_byte;
    std::uint8_t transport_error_indicator;
    std::uint8_t payload_unit_start_indicator;
    std::uint8_t transport_priority;
    std::uint16_t PID;
    std::uint8_t transport_scrambling_control;
    std::uint8_t adaptation_field_control;
    std::uint8_t continuity_counter;
    // This packet's own field: all zero (length 0) when the packet has none
    // or its field was rejected.
    adaptation_field af;
    // The packet and its payload window point into memory valid for the
    // handler call only; keep a copy of what is needed later.
    const std::uint8_t* pStartDataPkt;
    std::int64_t lSizePkt;
    const std::uint8_t* pCurrDataPkt;
    std::int64_t lCurrSizePkt;
};

static_assert(std::is_trivially_copyable<transport_packet>::value && std::is_standard_layout<transport_packet>::value,
              "the packet records are plain data");

// The stream faults a parser reports. Every operation has an empty default in
// the parser; a derived class overrides those it raises alarms for.
class vt_mpeg_alarm_event {
public:
    virtual ~vt_mpeg_alarm_event() = default;
    virtual void on_scrambler_pid(std::uint16_t pid) = 0;
    virtual void on_tei_pid(std::uint16_t pid) = 0;
    // Sync was held and the byte at a packet boundary was not 0x47.
    virtual void on_ts_sync_lost() = 0;
    // One byte skipped while hunting for the packet grid.
    virtual void on_sync_byte_error() = 0;
    virtual void on_pat_error(std::uint16_t pid) = 0;
    virtual void on_cc_error(std::uint16_t pid) = 0;
    virtual void on_pmt_error(std::uint16_t pid, std::uint16_t program_number) = 0;
    virtual void on_pid_error(std::uint16_t pid) = 0;
};

// Decodes the adaptation field that starts at `field` (its length byte) into
// `af`, which holds zeros. False, with `af` untouched, for a length above
// 183; otherwise every field that lies wholly inside the declared length is
// read, and a field cut by it is dropped with its flag and every field after
// it (whose place is then unknown). The extension's own length bounds the
// extension's fields as well.
bool decode_adaptation_field(const std::uint8_t* field, adaptation_field& af);

// PCR of a decoded field in 27 MHz ticks.
inline std::uint64_t pcr_27mhz(const adaptation_field& af)
{
    return af.program_clock_reference_base * 300u + af.program_clock_reference_extension;
}

}  // namespace mpegcore

#pragma once
// Sections shared by the splice section tests: the public sample messages of
// ANSI/SCTE 35 (decoded from their base64 form) and sections built here with a
// CRC computed bit by bit, independently of the library's table-driven one.
#include <cstdint>
#include <string>
#include <vector>

#include "common/test_util.h"

namespace sctetest {

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t crc32_bitwise(const std::uint8_t* p, std::size_t n)
{
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= std::uint32_t(p[i]) << 24;
        for (int k = 0; k < 8; ++k)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    }
    return c;
}

// Hex of a section without its CRC -> the section with its CRC appended.
inline Bytes with_crc(const std::string& text)
{
    Bytes s = vttest::hex(text);
    const std::uint32_t c = crc32_bitwise(s.data(), s.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back(static_cast<std::uint8_t>(c >> shift));
    return s;
}

// time_signal, Placement Opportunity Start: one segmentation descriptor
// with a duration and a TI UPID, type 0x34, no sub-segment bytes.
inline Bytes sample_time_signal_po_start()
{
    return vttest::hex(
        "fc3034000000000000fffff00506fe72bd0050001e021c435545494800008e7fcf0001a599b00808000000002ca0a18a"
        "3402009ac9d17e");
}

// splice_insert with a splice time and a break duration, and an avail
// descriptor.
inline Bytes sample_splice_insert()
{
    return vttest::hex("fc302f000000000000fffff014054800008f7feffe7369c02efe0052ccf500000000000a0008435545490000013562"
                       "dba30a");
}

// time_signal, Placement Opportunity End (type 0x35, restrictions set).
inline Bytes sample_time_signal_po_end()
{
    return vttest::hex("fc302f000000000000fffff00506fe746290a000190217435545494800008e7f9f0808000000002ca0a18a350200a9"
                       "cc6758");
}

// time_signal, Program Start/End: two segmentation descriptors.
inline Bytes sample_time_signal_program_start_end()
{
    return vttest::hex("fc3048000000000000fffff00506fe7a4d88b60032021743554549480000187f9f0808000000002ccbc34411000002"
                       "1743554549480000197f9f0808000000002ca4dba01000009972e343");
}

// time_signal with three segmentation descriptors.
inline Bytes sample_time_signal_three_descriptors()
{
    return vttest::hex(
        "fc3061000000000000fffff00506fea8cd44ed004b021743554549480000ad7f9f0808000000002cb2d79d35020002"
        "1743554549480000267f9f0808000000002cb2d79d110000021743554549480000277f9f0808000000002cb2d7b31000"
        "008a18869f");
}

// splice_null without descriptors.
inline Bytes built_splice_null()
{
    return with_crc("fc 30 11 00 00 00 00 00 00 ff ff f0 00 00 00 00");
}

// splice_insert cancelling event 0x1234.
inline Bytes built_splice_insert_cancel()
{
    return with_crc("fc 30 16 00 00 00 00 00 00 ff ff f0 05 05 00 00 12 34 ff 00 00");
}

// splice_schedule cancelling event 7, then one program event.
inline Bytes built_splice_schedule()
{
    return with_crc("fc 30 25 00 00 00 00 00 00 ff ff f0 14 04 02 00 00 00 07 ff"
                    " 00 00 00 08 7f df 5f 00 00 01 00 01 02 03 00 00");
}

// private_command with identifier CUEI and three bytes.
inline Bytes built_private_command()
{
    return with_crc("fc 30 18 00 00 00 00 00 00 ff ff f0 07 ff 43 55 45 49 01 02 03 00 00");
}

// bandwidth_reservation with a time descriptor.
inline Bytes built_bandwidth_with_time_descriptor()
{
    return with_crc("fc 30 23 00 00 00 00 00 00 ff ff f0 00 07 00 12"
                    " 03 10 43 55 45 49 00 00 5f 00 00 01 00 00 00 05 00 25");
}

}  // namespace sctetest

#pragma once
// Program association section (ISO/IEC 13818-1, PID 0x0000).
#include <cstdint>
#include <map>

#include "mpegcore/BaseMpegTable.h"

namespace mpegcore {

union MAP_PID {
    std::uint16_t network_PID;      // when program_number is 0
    std::uint16_t program_map_PID;  // otherwise
};

class CBaseMpegProgram {
public:
    std::uint16_t program_number = 0;
    std::uint8_t reserved = 0;
    MAP_PID map_PID{0};

    CBaseMpegProgram() = default;
    void copyTo(CBaseMpegProgram* target) const;
    BOOL IsValid() const { return m_bValid; }
    void SetValid(BOOL valid) { m_bValid = valid; }

private:
    BOOL m_bValid = 1;
};

class CPAT : public CBaseMpegTable {
public:
    std::uint16_t transport_stream_id = 0;
    std::uint8_t reserved1 = 0;
    std::uint8_t version_number = 0;
    std::uint8_t current_next_indicator = 0;
    std::uint8_t section_number = 0;
    std::uint8_t last_section_number = 0;
    // Keyed by map_PID (not by program number), so in ascending PID order.
    std::map<std::uint16_t, CBaseMpegProgram> program_map;
    std::uint32_t CRC = 0;

    CPAT(unsigned char* buffer, std::size_t size);
    ~CPAT() override;

    void Clear() override;
    // Reads one section; false when it is incomplete, shorter than its fixed
    // fields, or its CRC does not check. Appends to program_map.
    bool read(ts_reader& reader) override;
    // Renders the section with a fresh CRC into the table's buffer; false
    // (and an empty used size) when it does not fit.
    bool RenderTable();
    void copyTo(CPAT* target) const;
    // Header, numbering and entry count; not the entries' contents.
    bool operator!=(const CPAT& other) const;

protected:
    std::uint16_t calc_section_length() override;
};

}  // namespace mpegcore

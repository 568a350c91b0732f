#pragma once
// TS program map section (ISO/IEC 13818-1, table_id 0x02).
#include <cstdint>
#include <map>
#include <memory>

#include "mpegcore/BaseMpegTable.h"
#include "mpegcore/vtdescriptorlist.h"

namespace mpegcore {

// One entry of the elementary stream loop.
class CBaseStreamTypeMap {
public:
    std::uint8_t stream_type = 0;
    std::uint8_t reserved1 = 0;
    std::uint16_t elementary_PID = 0;
    std::uint8_t reserved2 = 0;
    std::uint16_t ES_info_length = 0;
    VTDescriptorList descriptors{e_ts_desc_type};

    CBaseStreamTypeMap() = default;
    virtual ~CBaseStreamTypeMap();

    // Appends deep copies of the descriptors to the target's list.
    void copyTo(CBaseStreamTypeMap* target) const;
    // 5 plus the size of its descriptors.
    std::uint16_t getSize() const;
};

class CPMT : public CBaseMpegTable {
public:
    std::uint16_t program_number = 0;
    std::uint8_t reserved1 = 0;
    std::uint8_t version_number = 0;
    std::uint8_t current_next_indicator = 0;
    std::uint8_t section_number = 0;
    std::uint8_t last_section_number = 0;
    std::uint8_t reserved2 = 0;
    std::uint16_t PCR_PID = 0;
    std::uint8_t reserved3 = 0;
    std::uint16_t program_info_length = 0;
    VTDescriptorList descriptors{e_ts_desc_type};
    // Keyed by elementary_PID, so in ascending PID order.
    std::map<std::uint16_t, std::shared_ptr<CBaseStreamTypeMap>> stream_map;
    std::uint32_t CRC = 0;

    static constexpr std::uint16_t kMinSectionLength = 13;

    CPMT(unsigned char* buffer, std::size_t size);
    ~CPMT() override;

    void Clear() override;
    // Reads one section; false for a table_id other than 0x02, a '0' bit of
    // 1, an incomplete or too short section, a CRC mismatch, and a loop
    // length that runs past the section.
    bool read(ts_reader& reader) override;
    // Renders with loop lengths taken from the descriptor lists; false (and an
    // empty used size) when the section does not fit.
    bool RenderTable();
    void copyTo(CPMT* target) const;
    BOOL operator!=(const CPMT& other) const;

protected:
    std::uint16_t calc_section_length() override;
};

}  // namespace mpegcore

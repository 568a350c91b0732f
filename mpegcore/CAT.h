#pragma once
// Conditional access section (ISO/IEC 13818-1, PID 0x0001): one descriptor loop whose CA descriptors name the EMM PIDs.
#include <cstdint>

#include "mpegcore/BaseMpegTable.h"
#include "mpegcore/vtdescriptorlist.h"

namespace mpegcore {

class CCAT : public CBaseMpegTable {
public:
    std::uint32_t reserved1 = 0;  // 18 reserved bits, written back as read
    std::uint8_t version_number = 0;
    std::uint8_t current_next_indicator = 0;
    std::uint8_t section_number = 0;
    std::uint8_t last_section_number = 0;
    VTDescriptorList descriptors{e_ts_desc_type};
    std::uint32_t CRC = 0;

    CCAT(unsigned char* buffer, std::size_t size);
    ~CCAT() override;

    void Clear() override;
    // Reads one section; false when it is incomplete, shorter than its fixed
    // fields, or its CRC does not check. A descriptor the loop cannot parse
    // does not fail the section: the descriptors before it stay.
    bool read(ts_reader& reader) override;
    // Renders with a fresh CRC; false (and an empty used size) when the
    // section does not fit.
    bool RenderTable();
    // Appends deep copies of the descriptors to the target's list.
    void copyTo(CCAT* target) const;

protected:
    std::uint16_t calc_section_length() override;
};

}  // namespace mpegcore

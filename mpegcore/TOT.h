#pragma once
// Time offset section (EN 300 468, PID 0x0014, table_id 0x73): the current
// UTC time and the local time offset descriptors, with a CRC.
#include <cstdint>

#include "mpegcore/BaseMpegTable.h"
#include "mpegcore/vtdescriptorlist.h"

namespace mpegcore {

class CTOT : public CBaseMpegTable {
public:
    std::uint64_t UTC_time = 0;  // 40 bits: MJD + BCD hh mm ss, see CEventInfo
    std::uint8_t reserved1 = 0;
    std::uint16_t descriptors_loop_length = 0;
    VTDescriptorList descriptors{e_ts_desc_type};
    std::uint32_t CRC = 0;

    // Five bytes of UTC_time, two of reserved and loop length, four of CRC.
    static constexpr std::uint16_t kMinSectionLength = 11;

    CTOT(unsigned char* buffer, std::size_t size);
    ~CTOT() override;

    void Clear() override;
    // False for an incomplete or short section, a bad CRC, or a descriptor
    // loop that runs past the section. Appends to the list.
    bool read(ts_reader& reader) override;
    // Renders with descriptors_loop_length from the list and a fresh CRC;
    // false (used size 0) when it does not fit.
    bool RenderTable();
    void copyTo(CTOT* target) const;

    std::uint16_t calc_section_length() override;
};

}  // namespace mpegcore

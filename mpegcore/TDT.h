#pragma once
// Time and date section (EN 300 468, PID 0x0014, table_id 0x70): the current
// UTC time, no CRC.
#include <cstdint>

#include "mpegcore/BaseMpegTable.h"

namespace mpegcore {

class CTDT : public CBaseMpegTable {
public:
    std::uint64_t UTC_time = 0;  // 40 bits: MJD + BCD hh mm ss, see CEventInfo

    static constexpr std::uint16_t kSectionLength = 5;

    CTDT(unsigned char* buffer, std::size_t size);
    // A table ready to render: table_id 0x70, section_syntax_indicator 0,
    // reserved_future_use 1, reserved 3, section_length 5.
    CTDT(std::uint64_t utc_time, unsigned char* buffer, std::size_t size);
    ~CTDT() override;

    // Reads the five bytes of UTC_time after the header. False when the
    // section is incomplete or its section_length is below 5; bytes beyond
    // the first five of a longer section are skipped.
    bool read(ts_reader& reader) override;
    bool RenderTable();
    void copyTo(CTDT* target) const;

    std::uint16_t calc_section_length() override { return kSectionLength; }
};

}  // namespace mpegcore

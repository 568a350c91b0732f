#pragma once
// Service description section (EN 300 468, PID 0x0011, table_id 0x42 actual
// transport stream, 0x46 other transport stream).
#include <cstdint>
#include <map>
#include <memory>

#include "mpegcore/BaseMpegTable.h"
#include "mpegcore/vtdescriptorlist.h"

namespace mpegcore {

// One service of the service loop.
class CServiceDescriptionSection {
public:
    std::uint16_t service_id = 0;
    std::uint8_t reserved_future_use = 0;
    std::uint8_t EIT_schedule_flag = 0;
    std::uint8_t EIT_present_following_flag = 0;
    std::uint8_t running_status = 0;
    std::uint8_t free_CA_mode = 0;
    // Rendering sets it from the list.
    std::uint16_t descriptors_loop_length = 0;
    VTDescriptorList descriptors{e_ts_desc_type};

    CServiceDescriptionSection() = default;
    virtual ~CServiceDescriptionSection() = default;
    void copyTo(CServiceDescriptionSection* target) const;
};

class CSDT : public CBaseMpegTable {
public:
    std::uint16_t transport_stream_id = 0;
    std::uint8_t reserved1 = 0;
    std::uint8_t version_number = 0;
    std::uint8_t current_next_indicator = 0;
    std::uint8_t section_number = 0;
    std::uint8_t last_section_number = 0;
    std::uint16_t original_network_id = 0;
    std::uint8_t reserved_future_use1 = 0;
    // Ascending by service_id; a later service with the same id replaces the
    // earlier one.
    std::map<std::uint16_t, std::shared_ptr<CServiceDescriptionSection>> sds;
    std::uint32_t CRC = 0;

    // Five bytes up to last_section_number, three of original_network_id and
    // reserved_future_use, four of CRC.
    static constexpr std::uint16_t kMinSectionLength = 12;

    CSDT(unsigned char* buffer, std::size_t size);
    ~CSDT() override;

    void Clear() override;
    // False for an incomplete or short section, a bad CRC, or a service whose
    // descriptor loop runs past the section. Adds to the map.
    bool read(ts_reader& reader) override;
    // Renders the services in ascending service_id order with every length
    // computed from the lists and a fresh CRC; false when it does not fit.
    bool RenderTable();
    void copyTo(CSDT* target) const;

    std::uint16_t calc_section_length() override;
};

}  // namespace mpegcore

#pragma once
// Network information section (EN 300 468, PID 0x0010, table_id 0x40 actual
// network, 0x41 other network).
#include <cstdint>
#include <list>
#include <memory>

#include "mpegcore/BaseMpegTable.h"
#include "mpegcore/vtdescriptorlist.h"

namespace mpegcore {

// One entry of the transport stream loop.
class CBaseTransportStream {
public:
    std::uint16_t transport_stream_id = 0;
    std::uint16_t original_network_id = 0;
    std::uint8_t reserved_future_use = 0x0F;
    // The entry's transport_descriptors_length; rendering sets it from the list.
    std::uint16_t network_descriptors_length = 0;
    VTDescriptorList descriptors{e_ts_desc_type};

    CBaseTransportStream() = default;
    virtual ~CBaseTransportStream() = default;
    void copyTo(CBaseTransportStream* target) const;
};

class CNIT : public CBaseMpegTable {
public:
    std::uint16_t network_id = 0;
    std::uint8_t reserved1 = 0;
    std::uint8_t version_number = 0;
    std::uint8_t current_next_indicator = 0;
    std::uint8_t section_number = 0;
    std::uint8_t last_section_number = 0;
    std::uint8_t reserved_future_use = 0;
    std::uint16_t network_descriptors_length = 0;
    VTDescriptorList descriptors{e_ts_desc_type};
    std::uint8_t reserved_future_use1 = 0;
    std::uint16_t transport_stream_loop_length = 0;
    std::list<std::shared_ptr<CBaseTransportStream>> transport_stream;
    std::uint32_t CRC = 0;

    // Fixed part: five bytes up to last_section_number, two loop length
    // fields of two bytes each, four of CRC.
    static constexpr std::uint16_t kMinSectionLength = 13;

    CNIT(unsigned char* buffer, std::size_t size);
    ~CNIT() override;

    void Clear() override;
    // False for an incomplete or short section, a bad CRC, or a loop whose
    // length runs past the section. Appends to both lists.
    bool read(ts_reader& reader) override;
    // Renders with every length computed from the lists and a fresh CRC;
    // false (used size 0) when the section does not fit.
    bool RenderTable();
    void copyTo(CNIT* target) const;

    std::uint16_t calc_section_length() override;
};

}  // namespace mpegcore

#pragma once
// Bouquet association section (EN 300 468, PID 0x0011, table_id 0x4A).
#include <cstdint>
#include <list>
#include <memory>

#include "mpegcore/BaseMpegTable.h"
#include "mpegcore/vtdescriptorlist.h"

namespace mpegcore {

// One entry of the transport stream loop. The inherited list is not used;
// the entry's descriptors are in `descriptors`.
class CBouquetAssociationStream : public VTDescriptorList {
public:
    std::uint16_t transport_stream_id = 0;
    std::uint16_t original_network_id = 0;
    std::uint8_t reserved_future_use = 0;
    // Rendering sets it from the list.
    std::uint16_t transport_descriptors_length = 0;
    VTDescriptorList descriptors{e_ts_desc_type};

    CBouquetAssociationStream() : VTDescriptorList(e_ts_desc_type) {}
    ~CBouquetAssociationStream() override = default;
    // Appends copies of the descriptors to the target's.
    void copyTo(CBouquetAssociationStream* target) const;
};

class CBAT : public CBaseMpegTable {
public:
    std::uint16_t bouquet_id = 0;
    std::uint8_t reserved1 = 0;
    std::uint8_t version_number = 0;
    std::uint8_t current_next_indicator = 0;
    std::uint8_t section_number = 0;
    std::uint8_t last_section_number = 0;
    std::uint8_t reserved_future_use2 = 0;
    std::uint16_t bouquet_descriptors_length = 0;
    VTDescriptorList descriptors{e_ts_desc_type};
    std::uint8_t reserved_future_use3 = 0;
    std::uint16_t transport_stream_loop_length = 0;
    std::list<std::unique_ptr<CBouquetAssociationStream>> BouquetAssociationStreamList;
    std::uint32_t CRC = 0;

    static constexpr std::uint16_t kMinSectionLength = 13;

    CBAT(unsigned char* buffer, std::size_t size);
    ~CBAT() override;

    void Clear() override;
    // False for an incomplete or short section, a bad CRC, a loop that runs
    // past the section, or a descriptor loop that does not parse.
    bool read(ts_reader& reader) override;
    // Renders with every length computed from the lists and a fresh CRC;
    // false (used size 0) when the section does not fit.
    bool RenderTable();
    void copyTo(CBAT* target) const;

    std::uint16_t calc_transport_stream_loop_length() const;
    std::uint16_t calc_section_length() override;
};

template <>
struct table_capacity<CBAT> {
    static constexpr std::size_t value = 4096;
};

}  // namespace mpegcore

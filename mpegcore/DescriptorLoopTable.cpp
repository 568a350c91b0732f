#include "mpegcore/DescriptorLoopTable.h"

namespace mpegcore {

CDescriptorLoopTable::CDescriptorLoopTable(unsigned char* buffer, std::size_t size) : CBaseMpegTable(buffer, size)
{
}

CDescriptorLoopTable::~CDescriptorLoopTable() = default;

void CDescriptorLoopTable::Clear()
{
    descriptors.clear();
    CBaseMpegTable::Clear();
}

bool CDescriptorLoopTable::read(ts_reader& reader)
{
    ts_reader body;
    if (!frameSection(reader, kMinLongSectionLength, true, body, CRC))
        return false;
    // Where other long sections have table_id_extension, 18 reserved bits.
    std::uint16_t high = 0;
    std::uint8_t low = 0;
    readLongHeader(body, high, low, version_number, current_next_indicator, section_number, last_section_number);
    reserved1 = std::uint32_t(high) << 2 | low;
    // The body reader ends where the CRC begins, so the loop is exactly the
    // section's remaining bytes.
    descriptors.read(body);
    return true;
}

std::uint16_t CDescriptorLoopTable::calc_section_length()
{
    return static_cast<std::uint16_t>(9u + descriptors.getSize());
}

bool CDescriptorLoopTable::RenderTable()
{
    return renderSection(
        [this](ts_writer& w) {
            writeLongHeader(w, static_cast<std::uint16_t>(reserved1 >> 2), static_cast<std::uint8_t>(reserved1 & 3),
                            version_number, current_next_indicator, section_number, last_section_number);
            return descriptors.write(w) && !w.failed();
        },
        true, CRC);
}

void CDescriptorLoopTable::copyLoopTableTo(CDescriptorLoopTable* target) const
{
    if (!target || target == this)
        return;
    copyHeaderTo(target);
    target->section_length = section_length;
    target->reserved1 = reserved1;
    target->version_number = version_number;
    target->current_next_indicator = current_next_indicator;
    target->section_number = section_number;
    target->last_section_number = last_section_number;
    descriptors.copyTo(target->descriptors);
    target->CRC = CRC;
    target->section_length = static_cast<std::uint16_t>(9u + descriptors.getSize());
}

}  // namespace mpegcore

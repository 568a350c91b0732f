#include "mpegcore/DescriptorLoopTable.h"

namespace mpegcore {

CDescriptorLoopTable::CDescriptorLoopTable(unsigned char* buffer, std::size_t size) : CBaseMpegTable(buffer, size) {}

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
    body.getBits<18>(reserved1);
    body.getBits<5>(version_number);
    body.getBits<1>(current_next_indicator);
    body.getBits<8>(section_number);
    body.getBits<8>(last_section_number);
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
            return w.putBits<18>(reserved1) && w.putBits<5>(version_number) && w.putBits<1>(current_next_indicator) &&
                   w.putBits<8>(section_number) && w.putBits<8>(last_section_number) && descriptors.write(w);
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

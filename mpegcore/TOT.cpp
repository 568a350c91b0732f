#include "mpegcore/TOT.h"

namespace mpegcore {

CTOT::CTOT(unsigned char* buffer, std::size_t size) : CBaseMpegTable(buffer, size)
{
}

CTOT::~CTOT() = default;

void CTOT::Clear()
{
    descriptors.clear();
    CBaseMpegTable::Clear();
}

bool CTOT::read(ts_reader& reader)
{
    ts_reader body;
    if (!frameSection(reader, kMinSectionLength, true, body, CRC))
        return false;
    body.getBits<40>(UTC_time);
    body.getBits<4>(reserved1);
    body.getBits<12>(descriptors_loop_length);
    ts_reader loop = body.sub(descriptors_loop_length);
    if (body.failed())
        return false;
    descriptors.read(loop);  // a bad descriptor fails alone
    return true;
}

std::uint16_t CTOT::calc_section_length()
{
    return static_cast<std::uint16_t>(descriptors.getSize() + 11u > 0xFFFF ? 0xFFFF : descriptors.getSize() + 11u);
}

bool CTOT::RenderTable()
{
    if (descriptors.getSize() + 11u > 0xFFF)
        return false;
    return renderSection(
        [this](ts_writer& w) {
            descriptors_loop_length = descriptors.getSize();
            w.putBits<40>(UTC_time);
            w.putBits<4>(reserved1);
            w.putBits<12>(descriptors_loop_length);
            return descriptors.write(w) && !w.failed();
        },
        true, CRC);
}

void CTOT::copyTo(CTOT* target) const
{
    if (!target || target == this)
        return;
    copyHeaderTo(target);
    target->UTC_time = UTC_time;
    target->reserved1 = reserved1;
    descriptors.copyTo(target->descriptors);
    target->descriptors_loop_length = target->descriptors.getSize();
    target->CRC = CRC;
    target->section_length = static_cast<std::uint16_t>(target->descriptors_loop_length + 11u);
}

}  // namespace mpegcore

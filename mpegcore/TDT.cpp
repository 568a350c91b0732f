#include "mpegcore/TDT.h"

namespace mpegcore {

CTDT::CTDT(unsigned char* buffer, std::size_t size) : CBaseMpegTable(buffer, size)
{
}

CTDT::CTDT(std::uint64_t utc_time, unsigned char* buffer, std::size_t size) : CBaseMpegTable(buffer, size)
{
    UTC_time = utc_time;
    table_id = 0x70;
    section_syntax_indicator = 0;
    zero = 1;  // reserved_future_use in this section, defined as 1
    reserved = 3;
    section_length = kSectionLength;
}

CTDT::~CTDT() = default;

bool CTDT::read(ts_reader& reader)
{
    ts_reader body;
    std::uint32_t noCrc = 0;
    if (!frameSection(reader, kSectionLength, false, body, noCrc))
        return false;
    return body.getBits<40>(UTC_time);
}

bool CTDT::RenderTable()
{
    std::uint32_t noCrc = 0;
    return renderSection([this](ts_writer& w) { return w.putBits<40>(UTC_time); }, false, noCrc);
}

void CTDT::copyTo(CTDT* target) const
{
    if (!target || target == this)
        return;
    copyHeaderTo(target);
    target->UTC_time = UTC_time;
    target->section_length = kSectionLength;
}

}  // namespace mpegcore

#include "mpegcore/PMT.h"

namespace mpegcore {

CBaseStreamTypeMap::~CBaseStreamTypeMap() = default;

void CBaseStreamTypeMap::copyTo(CBaseStreamTypeMap* target) const
{
    if (!target || target == this)
        return;
    target->stream_type = stream_type;
    target->reserved1 = reserved1;
    target->elementary_PID = elementary_PID;
    target->reserved2 = reserved2;
    descriptors.copyTo(target->descriptors);
    target->ES_info_length = target->descriptors.getSize();
}

std::uint16_t CBaseStreamTypeMap::getSize() const
{
    return static_cast<std::uint16_t>(5 + descriptors.getSize());
}

CPMT::CPMT(unsigned char* buffer, std::size_t size) : CBaseMpegTable(buffer, size)
{
}

CPMT::~CPMT() = default;

void CPMT::Clear()
{
    stream_map.clear();
    descriptors.clear();
    CBaseMpegTable::Clear();
}

bool CPMT::read(ts_reader& reader)
{
    if (reader.getLength() < 3)
        return false;
    // table_id and the '0' bit decide before anything else is looked at.
    const unsigned char* p = reader.getData();
    if (p[0] != 0x02 || (p[1] & 0x40))
        return false;
    ts_reader body;
    if (!frameSection(reader, kMinSectionLength, true, body, CRC))
        return false;
    readLongHeader(body, program_number, reserved1, version_number, current_next_indicator, section_number,
                   last_section_number);
    body.getBits<3>(reserved2);
    body.getBits<13>(PCR_PID);
    body.getBits<4>(reserved3);
    body.getBits<12>(program_info_length);
    // A bad descriptor fails alone; the loop's own bounds hold.
    ts_reader info = body.sub(program_info_length);
    descriptors.read(info);
    // Up to four stray bytes behind the last entry are not an entry.
    while (body.getLength() > 4) {
        auto entry = std::make_shared<CBaseStreamTypeMap>();
        body.getBits<8>(entry->stream_type);
        body.getBits<3>(entry->reserved1);
        body.getBits<13>(entry->elementary_PID);
        body.getBits<4>(entry->reserved2);
        body.getBits<12>(entry->ES_info_length);
        ts_reader es = body.sub(entry->ES_info_length);
        if (body.failed())
            return false;
        entry->descriptors.read(es);
        stream_map[entry->elementary_PID] = std::move(entry);
    }
    return !body.failed();
}

std::uint16_t CPMT::calc_section_length()
{
    std::uint32_t length = 13u + descriptors.getSize();
    for (const auto& entry : stream_map)
        length += entry.second->getSize();
    return static_cast<std::uint16_t>(length);
}

bool CPMT::RenderTable()
{
    // Loop lengths are 12-bit and the section length must not wrap: refuse a
    // content that cannot be described rather than write a wrong length.
    std::size_t total = 13u + descriptors.getSize();
    if (descriptors.getSize() > 0xFFF)
        return false;
    for (const auto& entry : stream_map) {
        if (entry.second->descriptors.getSize() > 0xFFF)
            return false;
        total += entry.second->getSize();
    }
    if (total > 0xFFF || stream_map.size() > 0xFFF)
        return false;
    return renderSection(
        [this](ts_writer& w) {
            program_info_length = descriptors.getSize();
            writeLongHeader(w, program_number, reserved1, version_number, current_next_indicator, section_number,
                            last_section_number);
            w.putBits<3>(reserved2);
            w.putBits<13>(PCR_PID);
            w.putBits<4>(reserved3);
            w.putBits<12>(program_info_length);
            if (!descriptors.write(w))
                return false;
            for (const auto& item : stream_map) {
                CBaseStreamTypeMap& e = *item.second;
                e.ES_info_length = e.descriptors.getSize();
                w.putBits<8>(e.stream_type);
                w.putBits<3>(e.reserved1);
                w.putBits<13>(e.elementary_PID);
                w.putBits<4>(e.reserved2);
                w.putBits<12>(e.ES_info_length);
                if (!e.descriptors.write(w))
                    return false;
            }
            return !w.failed();
        },
        true, CRC);
}

void CPMT::copyTo(CPMT* target) const
{
    if (!target || target == this)
        return;
    copyHeaderTo(target);
    target->section_length = section_length;
    target->program_number = program_number;
    target->reserved1 = reserved1;
    target->version_number = version_number;
    target->current_next_indicator = current_next_indicator;
    target->section_number = section_number;
    target->last_section_number = last_section_number;
    target->reserved2 = reserved2;
    target->PCR_PID = PCR_PID;
    target->reserved3 = reserved3;
    descriptors.copyTo(target->descriptors);
    target->program_info_length = target->descriptors.getSize();
    std::uint32_t sum = 0;
    for (const auto& item : stream_map) {
        auto entry = std::make_shared<CBaseStreamTypeMap>();
        item.second->copyTo(entry.get());
        sum += 5u + entry->ES_info_length;
        target->stream_map[entry->elementary_PID] = std::move(entry);
    }
    target->CRC = CRC;
    target->section_length = static_cast<std::uint16_t>(13u + target->program_info_length + sum);
}

BOOL CPMT::operator!=(const CPMT& o) const
{
    return table_id != o.table_id || section_syntax_indicator != o.section_syntax_indicator || zero != o.zero ||
           section_length != o.section_length || program_number != o.program_number || reserved1 != o.reserved1 ||
           version_number != o.version_number || current_next_indicator != o.current_next_indicator ||
           last_section_number != o.last_section_number || reserved2 != o.reserved2 || PCR_PID != o.PCR_PID ||
           reserved3 != o.reserved3 || program_info_length != o.program_info_length ||
           stream_map.size() != o.stream_map.size();
}

}  // namespace mpegcore

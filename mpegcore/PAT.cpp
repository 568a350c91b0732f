#include "mpegcore/PAT.h"

namespace mpegcore {

void CBaseMpegProgram::copyTo(CBaseMpegProgram* target) const
{
    if (!target)
        return;
    target->program_number = program_number;
    target->reserved = reserved;
    target->map_PID = map_PID;
}

CPAT::CPAT(unsigned char* buffer, std::size_t size) : CBaseMpegTable(buffer, size)
{
}

CPAT::~CPAT() = default;

void CPAT::Clear()
{
    program_map.clear();
    CBaseMpegTable::Clear();
}

bool CPAT::read(ts_reader& reader)
{
    ts_reader body;
    if (!frameSection(reader, kMinLongSectionLength, true, body, CRC))
        return false;
    readLongHeader(body, transport_stream_id, reserved1, version_number, current_next_indicator, section_number,
                   last_section_number);
    // One to three stray bytes behind the last whole entry are not an entry.
    while (body.getLength() >= 4) {
        CBaseMpegProgram program;
        body.getBits<16>(program.program_number);
        body.getBits<3>(program.reserved);
        body.getBits<13>(program.map_PID.program_map_PID);
        program_map[program.map_PID.program_map_PID] = program;
    }
    return true;
}

std::uint16_t CPAT::calc_section_length()
{
    return static_cast<std::uint16_t>(9 + 4 * program_map.size());
}

bool CPAT::RenderTable()
{
    if (program_map.size() > 0x3FF)  // more entries than a 12-bit length can count
        return false;
    return renderSection(
        [this](ts_writer& w) {
            writeLongHeader(w, transport_stream_id, reserved1, version_number, current_next_indicator, section_number,
                            last_section_number);
            for (const auto& entry : program_map) {
                const CBaseMpegProgram& p = entry.second;
                w.putBits<16>(p.program_number);
                w.putBits<3>(p.reserved);
                w.putBits<13>(p.map_PID.program_map_PID);
            }
            return !w.failed();
        },
        true, CRC);
}

void CPAT::copyTo(CPAT* target) const
{
    if (!target || target == this)
        return;
    copyHeaderTo(target);
    target->section_length = section_length;
    target->transport_stream_id = transport_stream_id;
    target->reserved1 = reserved1;
    target->version_number = version_number;
    target->current_next_indicator = current_next_indicator;
    target->section_number = section_number;
    target->last_section_number = last_section_number;
    for (const auto& entry : program_map) {
        CBaseMpegProgram copy;
        entry.second.copyTo(&copy);
        target->program_map[entry.second.map_PID.program_map_PID] = copy;
    }
    target->CRC = CRC;
    target->section_length = target->calc_section_length();
}

bool CPAT::operator!=(const CPAT& o) const
{
    return table_id != o.table_id || section_syntax_indicator != o.section_syntax_indicator || zero != o.zero ||
           section_length != o.section_length || transport_stream_id != o.transport_stream_id ||
           version_number != o.version_number || current_next_indicator != o.current_next_indicator ||
           section_number != o.section_number || last_section_number != o.last_section_number ||
           program_map.size() != o.program_map.size();
}

}  // namespace mpegcore

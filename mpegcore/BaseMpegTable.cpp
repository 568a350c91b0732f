#include "mpegcore/BaseMpegTable.h"

#include <cstring>

namespace mpegcore {

CBaseMpegTable::CBaseMpegTable(unsigned char* buffer, std::size_t size) : m_lMaxSize(size)
{
    if (buffer) {
        m_pDataTable = buffer;
    } else if (size) {
        m_ownBuffer.alloc(size, 8);
        m_pDataTable = m_ownBuffer.get();
        m_bSelfAlloc = 1;
    }
}

CBaseMpegTable::~CBaseMpegTable() = default;

void CBaseMpegTable::Clear()
{
    if (m_pDataTable)
        std::memset(m_pDataTable, 0, m_lMaxSize);
    m_lSizeTable = 0;
}

bool CBaseMpegTable::read(ts_reader& reader)
{
    // Fields cut off by the end of the data keep what was read of them.
    reader.getBits<8>(table_id);
    reader.getBits<1>(section_syntax_indicator);
    reader.getBits<1>(zero);
    reader.getBits<2>(reserved);
    reader.getBits<12>(section_length);
    return true;
}

bool CBaseMpegTable::write(ts_writer& writer)
{
    section_length = calc_section_length();
    writer.putBits<8>(table_id);
    writer.putBits<1>(section_syntax_indicator);
    writer.putBits<1>(zero);
    writer.putBits<2>(reserved);
    writer.putBits<12>(section_length);
    return !writer.failed();
}

BOOL CBaseMpegTable::AddData(const unsigned char* pData, std::size_t size)
{
    if (!m_pDataTable || size >= m_lMaxSize - m_lSizeTable)
        return 0;
    if (size)
        std::memcpy(m_pDataTable + m_lSizeTable, pData, size);
    m_lSizeTable += size;
    return 1;
}

bool CBaseMpegTable::frameSection(ts_reader& reader, std::uint16_t minLength, bool hasCrc, ts_reader& body,
                                  std::uint32_t& crc)
{
    const unsigned char* start = reader.getData();
    const std::size_t available = reader.getLength();
    if (available < 3)
        return false;
    CBaseMpegTable::read(reader);
    const std::size_t total = std::size_t(section_length) + 3;
    if (available < total || section_length < minLength || (hasCrc && section_length < 4))
        return false;
    if (hasCrc && mpeg2_crc32(start, total) != 0)
        return false;
    body = reader.sub(section_length - (hasCrc ? 4u : 0u));
    if (hasCrc) {
        const unsigned char* c = start + total - 4;
        crc = std::uint32_t(c[0]) << 24 | std::uint32_t(c[1]) << 16 | std::uint32_t(c[2]) << 8 | c[3];
        reader.skipBytes(4);
    }
    return true;
}

}  // namespace mpegcore

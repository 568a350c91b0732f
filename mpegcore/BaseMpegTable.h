#pragma once
// Section table base: the common three-byte header, the render buffer, the
// shared "frame a section" and "render with CRC" steps, and the double-buffered
// holder the transport stream parser keeps per table kind.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "mpegcore/mpeg_bitstream.h"
#include "mpegcore/mpeg_crc32.h"
#include "vtcore/vtalignmemory.h"

namespace mpegcore {

class CBaseMpegTable {
public:
    std::uint8_t table_id = 0;
    std::uint8_t section_syntax_indicator = 0;
    std::uint8_t zero = 0;
    std::uint8_t reserved = 0;
    std::uint16_t section_length = 0;

    // A null buffer makes the table allocate and own `size` bytes; otherwise
    // the caller's buffer is used and must outlive the table.
    CBaseMpegTable(unsigned char* buffer, std::size_t size);
    virtual ~CBaseMpegTable();

    CBaseMpegTable(const CBaseMpegTable&) = delete;
    CBaseMpegTable& operator=(const CBaseMpegTable&) = delete;

    // Zero-fills the buffer and forgets the rendered section; header fields stay.
    virtual void Clear();
    // Reads the common header; never fails (fields cut off by the end of the
    // data keep what was read of them).
    virtual bool read(ts_reader& reader);
    // Settles section_length from the content and writes the common header.
    // False when the writer ran out of room.
    virtual bool write(ts_writer& writer);

    // Appends bytes behind the used part of the buffer; refuses (0) when they
    // would reach the capacity.
    BOOL AddData(const unsigned char* pData, std::size_t size);

    unsigned char* GetBuffer() { return m_pDataTable; }
    const unsigned char* GetBuffer() const { return m_pDataTable; }
    // Bytes of the buffer in use: the length of the last rendered section.
    std::size_t GetSizeBuffer() const { return m_lSizeTable; }
    std::size_t GetMaxSize() const { return m_lMaxSize; }

    // Minimum section_length of a section with the long header and a CRC:
    // five bytes of table_id_extension, version and numbering, four of CRC.
    static constexpr std::uint16_t kMinLongSectionLength = 9;

protected:
    // Copies the four header fields every section starts with (its
    // section_length is set by each table from what the target holds).
    void copyHeaderTo(CBaseMpegTable* target) const
    {
        target->table_id = table_id;
        target->section_syntax_indicator = section_syntax_indicator;
        target->zero = zero;
        target->reserved = reserved;
    }

    virtual std::uint16_t calc_section_length() = 0;

    // The five bytes of a long section after section_length:
    // table_id_extension, reserved, version_number, current_next_indicator,
    // section_number, last_section_number.
    static void readLongHeader(ts_reader& r, std::uint16_t& extension, std::uint8_t& reserved2, std::uint8_t& version,
                               std::uint8_t& current_next, std::uint8_t& section, std::uint8_t& last_section)
    {
        r.getBits<16>(extension);
        r.getBits<2>(reserved2);
        r.getBits<5>(version);
        r.getBits<1>(current_next);
        r.getBits<8>(section);
        r.getBits<8>(last_section);
    }
    static void writeLongHeader(ts_writer& w, std::uint16_t extension, std::uint8_t reserved2, std::uint8_t version,
                                std::uint8_t current_next, std::uint8_t section, std::uint8_t last_section)
    {
        w.putBits<16>(extension);
        w.putBits<2>(reserved2);
        w.putBits<5>(version);
        w.putBits<1>(current_next);
        w.putBits<8>(section);
        w.putBits<8>(last_section);
    }

    // Frames the section the reader stands on: reads the common header,
    // checks that section_length + 3 bytes are there, that section_length is
    // at least `minLength`, and (with `hasCrc`) that the CRC over the whole
    // section is 0. On success `body` covers the bytes after section_length up
    // to the CRC field (or the section's end without CRC), `crc` holds the
    // CRC field as found at the section's declared end, and `reader` stands
    // behind the section.
    bool frameSection(ts_reader& reader, std::uint16_t minLength, bool hasCrc, ts_reader& body, std::uint32_t& crc);

    // Renders the section into the table's buffer: the common header through
    // write(), then writeBody(writer) -> bool, then (with `hasCrc`) the CRC
    // over everything before it. Fails, with m_lSizeTable 0 and nothing
    // written past the buffer, when the section does not fit, when its
    // length does not fit in 12 bits, or when the bytes written disagree with
    // the section_length computed from the content.
    template <class WriteBody>
    bool renderSection(WriteBody&& writeBody, bool hasCrc, std::uint32_t& crc)
    {
        m_lSizeTable = 0;
        if (!m_pDataTable)
            return false;
        const std::size_t length = calc_section_length();
        const std::size_t total = length + 3;
        if (length > 0xFFF || total > m_lMaxSize || (hasCrc && length < 4))
            return false;
        std::size_t bodyEnd = total - (hasCrc ? 4 : 0);
        {
            ts_writer w(m_pDataTable, bodyEnd);
            if (!write(w) || !writeBody(w) || w.failed())
                return false;
            w.flush();
            if (w.getWritedBytes() != bodyEnd)
                return false;
        }
        if (hasCrc) {
            crc = mpeg2_crc32(m_pDataTable, bodyEnd);
            m_pDataTable[bodyEnd] = static_cast<unsigned char>(crc >> 24);
            m_pDataTable[bodyEnd + 1] = static_cast<unsigned char>(crc >> 16);
            m_pDataTable[bodyEnd + 2] = static_cast<unsigned char>(crc >> 8);
            m_pDataTable[bodyEnd + 3] = static_cast<unsigned char>(crc);
        }
        m_lSizeTable = total;
        return true;
    }

    unsigned char* m_pDataTable = nullptr;
    std::size_t m_lSizeTable = 0;
    std::size_t m_lMaxSize = 0;
    BOOL m_bSelfAlloc = 0;

private:
    VTSDK::VTAlignMemory<unsigned char> m_ownBuffer;
};

// Capacity of the buffer each table in a CPacketWrapper allocates; tables
// whose sections run longer specialise it.
template <class T>
struct table_capacity {
    static constexpr std::size_t value = 1024;
};

template <class T>
class CPacketWrapper {
public:
    std::unique_ptr<T> m_pCurrent;
    std::unique_ptr<T> m_pLast;

    CPacketWrapper()
        : m_pCurrent(new T(nullptr, table_capacity<T>::value)), m_pLast(new T(nullptr, table_capacity<T>::value))
    {
    }
    ~CPacketWrapper() { Clear(); }

    CPacketWrapper(const CPacketWrapper&) = delete;
    CPacketWrapper& operator=(const CPacketWrapper&) = delete;

    // Reads one section into the current table. The table is emptied before
    // the attempt, and again after a failed one, so a section that fails
    // half-way leaves no entries behind; the last good table is untouched.
    BOOL Parser(ts_reader& reader)
    {
        m_pCurrent->Clear();
        if (!m_pCurrent->read(reader)) {
            m_pCurrent->Clear();
            return 0;
        }
        std::swap(m_pCurrent, m_pLast);
        m_pCurrent->Clear();
        m_IsValid = 1;
        m_lastBytes = 0;  // remembered only by ParseChanged
        return 1;
    }

    // As Parser, for a caller that sees the same section repeated (a PMT
    // every 100 ms): when the section the reader stands on is the one that
    // last parsed here, nothing is parsed or allocated, `changed` is false,
    // m_pLast stays as it is (with any change a caller made to it) and the
    // reader moves behind the section; otherwise Parser runs and `changed`
    // is its result. Same means byte for byte: a repeat damaged in transit
    // is parsed again (and fails its CRC) rather than taken for the last one.
    BOOL ParseChanged(ts_reader& reader, bool& changed)
    {
        changed = false;
        const std::size_t available = reader.getLength();
        const unsigned char* p = reader.getData();
        const std::size_t total = available >= 3 ? (std::size_t(p[1] & 0x0F) << 8 | p[2]) + 3 : 0;
        if (m_IsValid && m_lastBytes && total == m_lastBytes && available >= total &&
            std::memcmp(p, m_last.get(), total) == 0) {
            reader.skipBytes(total);
            return 1;
        }
        if (!Parser(reader))
            return 0;
        changed = true;
        if (total && total <= available) {
            m_last.alloc(total, 8);
            std::memcpy(m_last.get(), p, total);
            m_lastBytes = total;
        }
        return 1;
    }

    BOOL IsValid() const { return m_IsValid; }

    void Clear()
    {
        m_pCurrent->Clear();
        m_pLast->Clear();
        m_IsValid = 0;
        m_lastBytes = 0;
    }

private:
    BOOL m_IsValid = 0;
    VTSDK::VTAlignMemory<unsigned char> m_last;  // bytes of the last section ParseChanged parsed
    std::size_t m_lastBytes = 0;
};

}  // namespace mpegcore

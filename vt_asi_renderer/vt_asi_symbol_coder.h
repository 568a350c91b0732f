#pragma once
// Writes transport stream packets as 10-bit DVB-ASI symbols into one device
// buffer: a data byte b is the symbol 0x100 | b, an idle symbol 0; four
// symbols fill five bytes as a 40-bit little-endian value. Each packet starts
// at the first symbol whose time is not before its own, two idle symbols
// follow every packet, and a packet that runs over the end of the buffer
// continues at the start of the next one.
//
// The start symbol of a packet is computed once per packet, not symbol by
// symbol; runs of data and idle symbols are written four at a time.
#include <cstddef>
#include <cstdint>

#include "mpegcore/fifo/vt_mpegts_item_list.h"

class vt_asi_symbol_coder {
public:
    // Room for the longest packet that can be carried (204-byte packets).
    static constexpr std::size_t kCarrySize = 204;
    // Idle symbols after the last byte of each packet.
    static constexpr std::size_t kGap = 2;

    vt_asi_symbol_coder() = default;

    // Forgets the carried packet and the idle symbols owed.
    void clear()
    {
        m_nSizeSrc = 0;
        m_nStuffing = 0;
        m_bCarriedWhole = false;
    }
    // At a stop: a packet cut at the end of the last buffer is given up (its
    // head is on the wire already); a whole packet that had not begun there
    // waits for the first buffer after the next start.
    void drop_cut_packet()
    {
        if (!m_bCarriedWhole)
            m_nSizeSrc = 0;
    }
    // The carried packet is a whole one that has not begun.
    bool carries_whole_packet() const { return m_nSizeSrc != 0 && m_bCarriedWhole; }
    // A packet tail or idle symbols wait for the next buffer.
    bool pending() const { return m_nSizeSrc != 0 || m_nStuffing != 0; }
    std::size_t carried_bytes() const { return m_nSizeSrc; }
    std::size_t owed_idle() const { return m_nStuffing; }

    struct result {
        std::size_t dropped = 0;    // items that did not fit and were not carried
        bool carried_tail = false;  // a packet in progress was cut at the end
    };

    // Fills `symbols` symbols (a multiple of 4) at `data` (symbols / 4 * 5
    // bytes) for the stream-time span [t0, t1] from the due items, in order.
    // The items stay in the list.
    result fill(std::int64_t t0, std::int64_t t1, std::uint8_t* data, std::uint64_t symbols,
                const mpegcore::vt_mpegts_item_list& items);

    // Stream time of symbol i of a buffer spanning [t0, t1] of `symbols`.
    static std::int64_t index_to_time(std::int64_t t0, std::int64_t t1, std::uint64_t i, std::uint64_t symbols);
    // The first symbol whose time is not before t; `symbols` when none is.
    static std::uint64_t start_symbol(std::int64_t t0, std::int64_t t1, std::int64_t t, std::uint64_t symbols);

private:
    std::uint8_t m_pDataSrc[kCarrySize] = {};
    std::size_t m_nSizeSrc = 0;
    std::size_t m_nStuffing = 0;
    bool m_bCarriedWhole = false;
};

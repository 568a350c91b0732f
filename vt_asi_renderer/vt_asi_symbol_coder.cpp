#include "vt_asi_renderer/vt_asi_symbol_coder.h"

#include <glib.h>

#include <algorithm>
#include <cstring>

#include "vt_shared/vt_console_limit.h"

namespace {

using mpegcore::vt_mpegts_item;
using mpegcore::vt_mpegts_item_list;

// Appends symbols to a buffer of five-byte groups. Symbols of an unfinished
// group wait in an accumulator; whole groups of data or idle symbols are
// stored directly.
class symbol_writer {
public:
    explicit symbol_writer(std::uint8_t* p) : m_p(p) {}

    void idle(std::uint64_t n)
    {
        while (n && m_n) {
            put(0);
            --n;
        }
        const std::uint64_t groups = n / 4;
        std::memset(m_p, 0, static_cast<std::size_t>(groups * 5));
        m_p += groups * 5;
        for (n %= 4; n; --n)
            put(0);
    }

    void data(const std::uint8_t* b, std::size_t n)
    {
        while (n && m_n) {
            put(static_cast<std::uint16_t>(0x100 | *b++));
            --n;
        }
        // Bit 8 of every symbol of a group.
        constexpr std::uint64_t kMarks = 0x100ULL | 0x100ULL << 10 | 0x100ULL << 20 | 0x100ULL << 30;
        for (; n >= 4; n -= 4, b += 4) {
            const std::uint64_t v = kMarks | static_cast<std::uint64_t>(b[0]) | static_cast<std::uint64_t>(b[1]) << 10 |
                                    static_cast<std::uint64_t>(b[2]) << 20 | static_cast<std::uint64_t>(b[3]) << 30;
            store(v);
        }
        for (; n; --n)
            put(static_cast<std::uint16_t>(0x100 | *b++));
    }

private:
    void put(std::uint16_t symbol)
    {
        m_acc |= static_cast<std::uint64_t>(symbol) << (10 * m_n);
        if (++m_n == 4) {
            store(m_acc);
            m_acc = 0;
            m_n = 0;
        }
    }
    // One group, least significant byte first.
    void store(std::uint64_t v)
    {
        m_p[0] = static_cast<std::uint8_t>(v);
        m_p[1] = static_cast<std::uint8_t>(v >> 8);
        m_p[2] = static_cast<std::uint8_t>(v >> 16);
        m_p[3] = static_cast<std::uint8_t>(v >> 24);
        m_p[4] = static_cast<std::uint8_t>(v >> 32);
        m_p += 5;
    }

    std::uint8_t* m_p;
    std::uint64_t m_acc = 0;
    unsigned m_n = 0;
};

vt_console_limit g_logSkipInProgress;
vt_console_limit g_logSkipCarried;

}  // namespace

std::int64_t vt_asi_symbol_coder::index_to_time(std::int64_t t0, std::int64_t t1, std::uint64_t i,
                                                std::uint64_t symbols)
{
    return t0 + static_cast<std::int64_t>(static_cast<__int128>(t1 - t0) * static_cast<__int128>(i) /
                                          static_cast<__int128>(symbols));
}

std::uint64_t vt_asi_symbol_coder::start_symbol(std::int64_t t0, std::int64_t t1, std::int64_t t, std::uint64_t symbols)
{
    // index_to_time(i) >= t  <=>  span * i / symbols >= t - t0 (truncated)
    //                         <=>  i >= ceil((t - t0) * symbols / span).
    const __int128 d = static_cast<__int128>(t) - t0;
    if (d <= 0)
        return 0;
    const __int128 span = static_cast<__int128>(t1) - t0;
    if (span <= 0)
        return symbols;
    const __int128 i = (d * static_cast<__int128>(symbols) + span - 1) / span;
    return i >= static_cast<__int128>(symbols) ? symbols : static_cast<std::uint64_t>(i);
}

vt_asi_symbol_coder::result vt_asi_symbol_coder::fill(std::int64_t t0, std::int64_t t1, std::uint8_t* data,
                                                      std::uint64_t symbols, const vt_mpegts_item_list& items)
{
    result res;
    symbol_writer out(data);
    // The packet in progress: the carried tail first.
    const std::uint8_t* cur = m_nSizeSrc ? m_pDataSrc : nullptr;
    std::size_t rest = m_nSizeSrc;
    std::uint64_t owed = m_nStuffing;
    m_nSizeSrc = 0;
    m_nStuffing = 0;
    m_bCarriedWhole = false;
    const vt_mpegts_item* next = items.front();

    std::uint64_t i = 0;
    while (i < symbols) {
        if (owed) {
            const std::uint64_t k = std::min(owed, symbols - i);
            out.idle(k);
            i += k;
            owed -= k;
        } else if (cur) {
            const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(rest, symbols - i));
            out.data(cur, k);
            i += k;
            cur += k;
            rest -= k;
            if (rest == 0) {
                cur = nullptr;
                owed = kGap;
            }
        } else if (next) {
            const std::uint64_t s = start_symbol(t0, t1, next->time(), symbols);
            if (s > i) {
                out.idle(s - i);
                i = s;
                if (i >= symbols)
                    break;
            }
            const vt_mpegts_item* item = next;
            next = vt_mpegts_item_list::next(next);
            if (item->get_length() == 0) {
                out.idle(1);
                ++i;
            } else {
                cur = item->get_data();
                rest = item->get_length();
            }
        } else {
            out.idle(symbols - i);
            i = symbols;
        }
    }

    std::size_t not_started = 0;
    for (const vt_mpegts_item* p = next; p; p = vt_mpegts_item_list::next(p))
        ++not_started;
    if (cur) {
        // The tail of the packet in progress opens the next buffer; it may
        // lie in the carry buffer itself.
        std::memmove(m_pDataSrc, cur, std::min(rest, kCarrySize));
        m_nSizeSrc = std::min(rest, kCarrySize);
        res.carried_tail = true;
        res.dropped = not_started;
        if (not_started && g_logSkipInProgress.pass())
            g_print("vt_asi_rendere: 1: skip pkt = %zu\n", not_started);
    } else if (next) {
        // The first packet that did not start goes out first in the next
        // buffer, whatever its time; the others are lost.
        m_nSizeSrc = std::min(next->get_length(), kCarrySize);
        std::memcpy(m_pDataSrc, next->get_data(), m_nSizeSrc);
        m_bCarriedWhole = true;
        res.dropped = not_started - 1;
        if (res.dropped && g_logSkipCarried.pass())
            g_print("vt_asi_rendere: 2: skip pkt = %zu\n", res.dropped);
    }
    m_nStuffing = static_cast<std::size_t>(owed);
    return res;
}

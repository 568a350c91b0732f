#pragma once
// Check values recomputed after mutation, so that a fuzz target's input gets
// past the CRCs and checksums and the fuzzer explores what the parsers do
// with the fields behind them. Each fix follows the lengths the (mutated)
// bytes declare, as the parser will; it never writes outside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "mpegcore/mpeg_crc32.h"

namespace fuzzfix {

// A failed property of a fuzz target: abort, so libFuzzer keeps the input.
inline void check(bool ok)
{
    if (!ok)
        std::abort();
}

inline void put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// The MPEG-2 CRC-32 of the section at p (within size bytes) at its declared
// end. False when the declared section does not fit or has no room for one.
inline bool fix_section_crc(std::uint8_t* p, std::size_t size)
{
    if (size < 3)
        return false;
    const std::size_t total = (std::size_t(p[1] & 0x0F) << 8 | p[2]) + 3;
    if (total < 7 || total > size)
        return false;
    put32(p + total - 4, mpegcore::mpeg2_crc32(p, total - 4));
    return true;
}

// CRC-8 of a DVB-T2 BBHEADER: generator 0xD5, initial 0, MSB first.
inline std::uint8_t bbheader_crc8(const std::uint8_t* p, std::size_t n)
{
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0xD5 : crc << 1);
    }
    return crc;
}

// ---------------------------------------------------------------------------
// Transport streams

constexpr std::size_t kTsPacket = 188;

// The payload bytes of one PID in packet order, each known by its place in
// the input, and where the payload unit starts (behind the pointer field)
// point into them. Continuity is not checked: a fix on bytes the parser
// will not join costs nothing.
struct PidStream {
    std::vector<std::uint8_t*> at;
    std::vector<std::size_t> starts;

    std::size_t size() const { return at.size(); }
    std::uint8_t operator[](std::size_t i) const { return *at[i]; }
    void gather(std::size_t from, std::size_t n, std::vector<std::uint8_t>& out) const
    {
        out.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = *at[from + i];
    }
    void scatter32(std::size_t to, std::uint32_t v) const
    {
        for (int i = 0; i < 4; ++i)
            *at[to + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    }
};

// Packets where the parser will most likely frame them: a sync byte with
// another one packet later (or the end of the data there).
template <class F>
void for_each_packet(std::uint8_t* ts, std::size_t n, F&& f)
{
    std::size_t i = 0;
    while (i + kTsPacket <= n) {
        if (ts[i] == 0x47 && (i + kTsPacket == n || i + 2 * kTsPacket > n || ts[i + kTsPacket] == 0x47)) {
            f(ts + i);
            i += kTsPacket;
        } else {
            ++i;
        }
    }
}

inline std::uint16_t packet_pid(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>((p[1] & 0x1F) << 8 | p[2]);
}

inline PidStream gather_pid(std::uint8_t* ts, std::size_t n, std::uint16_t pid)
{
    PidStream s;
    for_each_packet(ts, n, [&](std::uint8_t* p) {
        if (packet_pid(p) != pid || !(p[3] & 0x10))
            return;
        std::size_t o = 4;
        if (p[3] & 0x20)
            o += 1 + std::size_t(p[4]);
        if (o >= kTsPacket)
            return;
        if (p[1] & 0x40) {
            const std::size_t pointer = p[o++];
            // The bytes before the pointed-to start end the previous unit.
            if (o + pointer < kTsPacket)
                s.starts.push_back(s.at.size() + pointer);
        }
        for (; o < kTsPacket; ++o)
            s.at.push_back(p + o);
    });
    return s;
}

// Walks the items of each unit, from each start to the stuffing, and calls
// f(first byte, total bytes) for every whole one; an item needs `header`
// bytes before `total_of(first byte)` can tell its length.
template <class Total, class F>
void for_each_item(const PidStream& s, std::size_t header, Total&& total_of, F&& f)
{
    for (std::size_t start : s.starts) {
        std::size_t pos = start;
        while (pos + header <= s.size() && s[pos] != 0xFF) {
            const std::size_t total = total_of(pos);
            if (pos + total > s.size())
                break;
            f(pos, total);
            pos += total;
        }
    }
}

// Every whole section: f(first byte, total bytes).
template <class F>
void for_each_section(const PidStream& s, F&& f)
{
    for_each_item(
        s, 3, [&s](std::size_t pos) { return (std::size_t(s[pos + 1] & 0x0F) << 8 | s[pos + 2]) + 3; }, f);
}

// Sections that end in a CRC-32: those with the long syntax, the TOT and
// the splice information section.
inline bool section_has_crc(std::uint8_t table_id, std::uint8_t flags)
{
    return (flags & 0x80) || table_id == 0x73 || table_id == 0xFC;
}

inline void fix_pid_sections(std::uint8_t* ts, std::size_t n, std::uint16_t pid)
{
    const PidStream s = gather_pid(ts, n, pid);
    std::vector<std::uint8_t> sec;
    for_each_section(s, [&](std::size_t pos, std::size_t total) {
        if (total < 7 || !section_has_crc(s[pos], s[pos + 1]))
            return;
        s.gather(pos, total - 4, sec);
        s.scatter32(pos + total - 4, mpegcore::mpeg2_crc32(sec.data(), sec.size()));
    });
}

// The PMT PIDs the PAT sections in the stream name (program_number != 0).
inline std::set<std::uint16_t> pmt_pids(std::uint8_t* ts, std::size_t n)
{
    std::set<std::uint16_t> pids;
    const PidStream s = gather_pid(ts, n, 0);
    for_each_section(s, [&](std::size_t pos, std::size_t total) {
        if (s[pos] != 0x00 || total < 12)
            return;
        for (std::size_t e = pos + 8; e + 4 <= pos + total - 4; e += 4)
            if ((s[e] | s[e + 1]) != 0)
                pids.insert(static_cast<std::uint16_t>((s[e + 2] & 0x1F) << 8 | s[e + 3]));
    });
    return pids;
}

// Elementary PIDs of PMTs with exactly one stream of the given type.
inline std::set<std::uint16_t> single_stream_pids(std::uint8_t* ts, std::size_t n, const std::set<std::uint16_t>& pmts,
                                                  std::uint8_t stream_type)
{
    std::set<std::uint16_t> out;
    for (std::uint16_t pmt : pmts) {
        const PidStream s = gather_pid(ts, n, pmt);
        for_each_section(s, [&](std::size_t pos, std::size_t total) {
            if (s[pos] != 0x02 || total < 16)
                return;
            const std::size_t end = pos + total - 4;
            std::size_t e = pos + 12 + (std::size_t(s[pos + 10] & 0x0F) << 8 | s[pos + 11]);
            std::size_t count = 0;
            std::uint16_t pid = 0;
            std::uint8_t type = 0;
            while (e + 5 <= end) {
                type = s[e];
                pid = static_cast<std::uint16_t>((s[e + 1] & 0x1F) << 8 | s[e + 2]);
                ++count;
                e += 5 + (std::size_t(s[e + 3] & 0x0F) << 8 | s[e + 4]);
            }
            if (count == 1 && type == stream_type)
                out.insert(pid);
        });
    }
    return out;
}

// CRCs of the PSI/SI sections on the fixed PIDs and on the PMT PIDs the
// (fixed) PAT names. Returns those PMT PIDs.
inline std::set<std::uint16_t> fix_psi(std::uint8_t* ts, std::size_t n)
{
    for (std::uint16_t pid : {0x0000, 0x0001, 0x0002, 0x0010, 0x0011, 0x0012, 0x0014})
        fix_pid_sections(ts, n, pid);
    std::set<std::uint16_t> pmts = pmt_pids(ts, n);
    for (std::uint16_t pid : pmts)
        if (pid > 0x0014 && pid != 0x1FFF)
            fix_pid_sections(ts, n, pid);
    return pmts;
}

// Every whole T2-MI packet: f(first byte, total bytes with the CRC).
template <class F>
void for_each_t2mi_packet(const PidStream& s, F&& f)
{
    for_each_item(
        s, 10, [&s](std::size_t pos) { return 6 + ((std::size_t(s[pos + 4]) << 8 | s[pos + 5]) + 7) / 8 + 4; }, f);
}

// The T2-MI packets on a PID: the BBHEADER's CRC-8 of each BB frame packet
// (keeping the mode the field carries, or taking it from the field's low
// bit once the header was changed) and each packet's CRC-32.
inline void fix_t2mi(std::uint8_t* ts, std::size_t n, std::uint16_t pid)
{
    const PidStream s = gather_pid(ts, n, pid);
    std::vector<std::uint8_t> pkt;
    for_each_t2mi_packet(s, [&](std::size_t pos, std::size_t total) {
        s.gather(pos, total - 4, pkt);
        // type 0: frame_idx, plp_id, flags, then the 10-byte BBHEADER.
        if (pkt[0] == 0x00 && total - 4 >= 6 + 3 + 10) {
            const std::uint8_t crc = bbheader_crc8(&pkt[9], 9);
            std::uint8_t mode = static_cast<std::uint8_t>(crc ^ pkt[18]);
            if (mode > 1)
                mode = pkt[18] & 1;
            pkt[18] = static_cast<std::uint8_t>(crc ^ mode);
            *s.at[pos + 18] = pkt[18];
        }
        s.scatter32(pos + total - 4, mpegcore::mpeg2_crc32(pkt.data(), pkt.size()));
    });
}

// ---------------------------------------------------------------------------
// SMPTE 291 ancillary packets in 10-bit words

// Bit 8 makes bits 0-7 and itself even, bit 9 is its inverse.
inline unsigned with_parity(unsigned w)
{
    const unsigned b8 = __builtin_popcount(w & 0xFFu) & 1u;
    return (w & 0xFFu) | b8 << 8 | (b8 ^ 1u) << 9;
}

// Parity of DID, SDID and DC (when asked) and the checksum of every packet
// whose data fits, over `count` words: `get(i)` gives the 10-bit word i,
// `set(i, v)` stores the 10-bit value v there (the caller keeps any other
// bits of its storage).
template <class Get, class Set>
void fix_anc_packets(std::size_t count, Get&& get, Set&& set, bool parity)
{
    std::size_t p = 0;
    while (p + 7 <= count) {
        if (get(p) != 0x000 || get(p + 1) != 0x3FF || get(p + 2) != 0x3FF) {
            ++p;
            continue;
        }
        if (parity)
            for (std::size_t k = 3; k < 6; ++k)
                set(p + k, with_parity(get(p + k)));
        const std::size_t dc = get(p + 5) & 0xFF;
        const std::size_t cs_at = p + 6 + dc;
        if (cs_at >= count) {
            ++p;
            continue;
        }
        unsigned sum = 0;
        for (std::size_t i = p + 3; i < cs_at; ++i)
            sum += get(i);
        sum &= 0x1FF;
        set(cs_at, sum | ((~sum >> 8) & 1u) << 9);
        p = cs_at + 1;
    }
}

}  // namespace fuzzfix

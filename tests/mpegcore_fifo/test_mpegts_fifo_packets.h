#pragma once
// Transport stream packets made by hand for the playout fifo and renderer
// tests: a PID, a continuity counter, an optional PCR in the adaptation field
// and a 32-bit serial number in the payload, so that a packet can be
// recognised wherever it comes out.
#include <cstdint>
#include <cstring>
#include <vector>

namespace vttest {

struct ts_packet_fields {
    std::uint16_t pid = 0x100;
    std::uint8_t cc = 0;
    bool has_pcr = false;
    std::uint64_t pcr = 0;       // 27 MHz ticks: base x 300 + extension
    bool discontinuity = false;  // discontinuity_indicator, with the PCR
    std::uint32_t serial = 0;
};

inline void make_ts_packet(const ts_packet_fields& s, std::uint8_t* p)
{
    std::memset(p, 0xFF, 188);
    p[0] = 0x47;
    p[1] = static_cast<std::uint8_t>((s.pid >> 8) & 0x1F);
    p[2] = static_cast<std::uint8_t>(s.pid & 0xFF);
    std::size_t pos = 4;
    if (s.has_pcr) {
        p[3] = static_cast<std::uint8_t>(0x30 | (s.cc & 0x0F));  // adaptation field and payload
        const std::uint64_t base = s.pcr / 300;
        const std::uint32_t ext = static_cast<std::uint32_t>(s.pcr % 300);
        p[4] = 7;                              // adaptation_field_length
        p[5] = s.discontinuity ? 0x90 : 0x10;  // PCR_flag, discontinuity_indicator
        p[6] = static_cast<std::uint8_t>(base >> 25);
        p[7] = static_cast<std::uint8_t>(base >> 17);
        p[8] = static_cast<std::uint8_t>(base >> 9);
        p[9] = static_cast<std::uint8_t>(base >> 1);
        p[10] = static_cast<std::uint8_t>(((base & 1) << 7) | 0x7E | ((ext >> 8) & 1));
        p[11] = static_cast<std::uint8_t>(ext & 0xFF);
        pos = 12;
    } else {
        p[3] = static_cast<std::uint8_t>(0x10 | (s.cc & 0x0F));  // payload only
    }
    p[pos + 0] = static_cast<std::uint8_t>(s.serial >> 24);
    p[pos + 1] = static_cast<std::uint8_t>(s.serial >> 16);
    p[pos + 2] = static_cast<std::uint8_t>(s.serial >> 8);
    p[pos + 3] = static_cast<std::uint8_t>(s.serial);
}

inline std::vector<std::uint8_t> ts_packet(const ts_packet_fields& s)
{
    std::vector<std::uint8_t> p(188);
    make_ts_packet(s, p.data());
    return p;
}

// The serial number a packet made above carries.
inline std::uint32_t ts_serial(const std::uint8_t* p)
{
    const bool af = (p[3] & 0x20) != 0;
    const std::size_t pos = af ? 5u + p[4] : 4u;
    if (pos + 4 > 188)
        return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(p[pos]) << 24 | static_cast<std::uint32_t>(p[pos + 1]) << 16 |
           static_cast<std::uint32_t>(p[pos + 2]) << 8 | p[pos + 3];
}

inline std::uint16_t ts_pid(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>((p[1] & 0x1F) << 8 | p[2]);
}

// The PCR of a packet made above, or -1.
inline std::int64_t ts_pcr(const std::uint8_t* p)
{
    if (!(p[3] & 0x20) || p[4] < 7 || !(p[5] & 0x10))
        return -1;
    const std::uint64_t base = static_cast<std::uint64_t>(p[6]) << 25 | static_cast<std::uint64_t>(p[7]) << 17 |
                               static_cast<std::uint64_t>(p[8]) << 9 | static_cast<std::uint64_t>(p[9]) << 1 |
                               (p[10] >> 7);
    const std::uint64_t ext = static_cast<std::uint64_t>(p[10] & 1) << 8 | p[11];
    return static_cast<std::int64_t>(base * 300 + ext);
}

// A stream as one byte vector, packet after packet.
class ts_stream {
public:
    void add(const ts_packet_fields& s)
    {
        const std::size_t at = m_bytes.size();
        m_bytes.resize(at + 188);
        make_ts_packet(s, m_bytes.data() + at);
    }
    // A packet on `pid` with its own running continuity counter.
    void add(std::uint16_t pid, std::uint32_t serial, bool has_pcr = false, std::uint64_t pcr = 0,
             bool discontinuity = false)
    {
        ts_packet_fields s;
        s.pid = pid;
        s.cc = m_cc[pid & 0x1FFF]++;
        s.has_pcr = has_pcr;
        s.pcr = pcr;
        s.discontinuity = discontinuity;
        s.serial = serial;
        add(s);
    }
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }
    std::size_t packets() const { return m_bytes.size() / 188; }
    const std::uint8_t* packet(std::size_t i) const { return m_bytes.data() + i * 188; }

private:
    std::vector<std::uint8_t> m_bytes;
    std::uint8_t m_cc[8192] = {};
};

}  // namespace vttest

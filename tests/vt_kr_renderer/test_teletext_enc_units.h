#pragma once
// "application/x-teletext" payloads for the teletext encoder tests: the data
// identifier, then one 46-byte data unit per packet, then the stuffing units
// that round the payload up as the capture element writes it.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tt_test {

using std::size_t;

struct Unit {
    uint8_t id = 0x02;
    bool first_field = true;
    uint8_t line = 21;           // line offset, 5 bits
    std::vector<uint8_t> bytes;  // framing code and 42 bytes, DVB bit order
};

inline uint8_t reverse(uint8_t b)
{
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1 << i))
            r |= (uint8_t)(0x80 >> i);
    return r;
}

// 43 bytes: framing code 0xE4, then 42 bytes that vary with the seed.
inline std::vector<uint8_t> packet_bytes(unsigned seed, uint8_t framing = 0xE4)
{
    std::vector<uint8_t> b(43);
    b[0] = framing;
    uint32_t x = 0x9E3779B9u * (seed + 1);
    for (size_t i = 1; i < b.size(); ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b[i] = (uint8_t)x;
    }
    return b;
}

inline Unit unit(unsigned seed, bool first_field = true, uint8_t line = 21)
{
    return Unit{0x02, first_field, line, packet_bytes(seed)};
}

inline std::vector<uint8_t> unit_bytes(const Unit& u)
{
    std::vector<uint8_t> b{u.id, 0x2C, (uint8_t)(0xC0 | (u.first_field ? 0x20 : 0x00) | (u.line & 0x1F))};
    b.insert(b.end(), u.bytes.begin(), u.bytes.end());
    return b;
}

inline std::vector<uint8_t> payload(const std::vector<Unit>& units, bool stuffing = true)
{
    std::vector<uint8_t> p{0x10};
    for (const auto& u : units) {
        const auto b = unit_bytes(u);
        p.insert(p.end(), b.begin(), b.end());
    }
    if (stuffing) {
        const size_t s = p.size();
        const size_t l = 184 * ((s + 45 + 183) / 184) - 45;
        while (p.size() < l) {
            p.push_back(0xFF);
            p.push_back(0x2C);
            p.insert(p.end(), 44, 0xFF);
        }
    }
    return p;
}

}  // namespace tt_test

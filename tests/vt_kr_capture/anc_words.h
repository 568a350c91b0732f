#pragma once
// Builders of SMPTE 291 words for the tests: packets with parity and
// checksum, embedded audio in the ST 299-1 and ST 272 layouts, the board's
// ancillary plane and v210 lines for GStreamer.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace anc_test {

// 8-bit value with even parity in bit 8 and its inverse in bit 9.
inline uint16_t P(uint8_t v)
{
    const unsigned p = __builtin_popcount(v) & 1u;
    return (uint16_t)(v | (p << 8) | ((p ^ 1u) << 9));
}

inline uint16_t checksum(const std::vector<uint16_t>& from_did)
{
    unsigned sum = 0;
    for (uint16_t w : from_did)
        sum += w & 0x1FF;
    sum &= 0x1FF;
    return (uint16_t)(sum | ((~sum >> 8 & 1u) << 9));
}

// Flag, DID, SDID, DC, the user words as given, checksum.
inline std::vector<uint16_t> packet(uint8_t did, uint8_t sdid, const std::vector<uint16_t>& udw)
{
    std::vector<uint16_t> body{P(did), P(sdid), P((uint8_t)udw.size())};
    body.insert(body.end(), udw.begin(), udw.end());
    std::vector<uint16_t> w{0x000, 0x3FF, 0x3FF};
    w.insert(w.end(), body.begin(), body.end());
    w.push_back(checksum(body));
    return w;
}

inline std::vector<uint16_t> bytes_to_words(const std::vector<uint8_t>& b)
{
    std::vector<uint16_t> w;
    for (uint8_t v : b)
        w.push_back(P(v));
    return w;
}

inline void append(std::vector<uint16_t>& to, const std::vector<uint16_t>& w)
{
    to.insert(to.end(), w.begin(), w.end());
}

// Sets bit 9 to the inverse of bit 8 and bit 8 to the even parity of 0-7.
inline uint16_t with_b8_parity(unsigned low8)
{
    return P((uint8_t)low8);
}

// ST 299-1 audio data packet of one group: clock words, 4 channels of 24-bit
// samples (with V, U, C bits set so that they must be masked away), ECC.
inline std::vector<uint16_t> st299_packet(int group, const uint32_t s[4], bool z = false)
{
    std::vector<uint16_t> u{with_b8_parity(0x5A), with_b8_parity(0x12)};
    for (int k = 0; k < 4; ++k) {
        const uint32_t a = s[k] & 0xFFFFFF;
        u.push_back(with_b8_parity(((a & 0xF) << 4) | (z && k == 0 ? 0x8 : 0)));
        u.push_back(with_b8_parity((a >> 4) & 0xFF));
        u.push_back(with_b8_parity((a >> 12) & 0xFF));
        u.push_back(with_b8_parity(((a >> 20) & 0xF) | 0x70));  // V, U, C set
    }
    for (int i = 0; i < 6; ++i)
        u.push_back(with_b8_parity(0x33));
    return packet((uint8_t)(0xE7 - group), 0x01, u);
}

// ST 272 sample triplet: Z, channel, 20 audio bits, V U C P, bit 9 = !bit 8.
inline void st272_triplet(std::vector<uint16_t>& u, int ch, uint32_t a20, bool z = false)
{
    auto nb8 = [](unsigned w) { return (uint16_t)((w & 0x1FF) | ((~w >> 8 & 1u) << 9)); };
    u.push_back(nb8((z ? 1u : 0u) | ((unsigned)ch << 1) | ((a20 & 0x3F) << 3)));
    u.push_back(nb8((a20 >> 6) & 0x1FF));
    u.push_back(nb8(((a20 >> 15) & 0x1F) | 0xE0));  // V, U, C set
}

// Board plane: one little-endian 16-bit word each, stream id in bits 10-12,
// bits 13-15 set to show they are ignored.
inline void to_plane(std::vector<uint8_t>& plane, const std::vector<uint16_t>& words, unsigned stream)
{
    for (uint16_t w : words) {
        const uint16_t v = (uint16_t)((w & 0x3FF) | (stream << 10) | 0xE000);
        plane.push_back((uint8_t)v);
        plane.push_back((uint8_t)(v >> 8));
    }
}

// HD timing reference with the ST 292 line number words.
inline std::vector<uint16_t> trs_hd(unsigned line)
{
    const unsigned ln0 = (line & 0x7F) << 2, ln1 = ((line >> 7) & 0xF) << 2;
    return {0x3FF, 0x000, 0x000, 0x274, (uint16_t)(ln0 | ((~ln0 >> 8 & 1) << 9)), (uint16_t)(ln1 | 0x200)};
}

// v210: six pixels (12 components Cb Y Cr Y ...) in four little-endian
// 32-bit words, lines padded to 128 pixels (48 words).
inline std::size_t v210_stride(unsigned width)
{
    return ((width + 47) / 48) * 128;
}

inline std::vector<uint16_t> v210_unpack(const uint8_t* line, unsigned width)
{
    std::vector<uint16_t> comp;
    const unsigned words32 = (width * 2 + 2) / 3;
    for (unsigned i = 0; i < words32; ++i) {
        const uint32_t v =
            line[4 * i] | (line[4 * i + 1] << 8) | (line[4 * i + 2] << 16) | ((uint32_t)line[4 * i + 3] << 24);
        comp.push_back(v & 0x3FF);
        comp.push_back((v >> 10) & 0x3FF);
        comp.push_back((v >> 20) & 0x3FF);
    }
    comp.resize(width * 2);
    return comp;
}

inline std::vector<uint8_t> v210_pack(const std::vector<uint16_t>& comp, unsigned width)
{
    std::vector<uint8_t> line(v210_stride(width), 0);
    std::vector<uint16_t> c(comp);
    c.resize(((width * 2 + 2) / 3) * 3, 0);
    for (std::size_t i = 0; i < c.size() / 3; ++i) {
        const uint32_t v =
            (c[3 * i] & 0x3FFu) | (uint32_t)(c[3 * i + 1] & 0x3FF) << 10 | (uint32_t)(c[3 * i + 2] & 0x3FF) << 20;
        for (int b = 0; b < 4; ++b)
            line[4 * i + b] = (uint8_t)(v >> (8 * b));
    }
    return line;
}

}  // namespace anc_test

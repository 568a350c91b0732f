#include "mpegcore/mpeg_crc32.h"

#include <array>

namespace mpegcore {

namespace {

constexpr std::array<std::uint32_t, 256> make_crc_table()
{
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : (c << 1);
        t[i] = c;
    }
    return t;
}

constexpr std::array<std::uint32_t, 256> kTable = make_crc_table();
static_assert(kTable[1] == 0x04C11DB7u, "table entry 1 is the polynomial");

// Slicing by 8: table k gives the CRC contribution of a byte followed by k
// zero bytes, so eight bytes fold in with eight lookups and no serial chain.
constexpr std::array<std::array<std::uint32_t, 256>, 8> make_slices()
{
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    t[0] = make_crc_table();
    for (int k = 1; k < 8; ++k)
        for (int i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    return t;
}

constexpr std::array<std::array<std::uint32_t, 256>, 8> kSlices = make_slices();

inline std::uint32_t be32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

#define VT_CRC_ROW(i)                                                                                                  \
    kTable[i], kTable[i + 1], kTable[i + 2], kTable[i + 3], kTable[i + 4], kTable[i + 5], kTable[i + 6], kTable[i + 7]
#define VT_CRC_ROWS(i) VT_CRC_ROW(i), VT_CRC_ROW(i + 8), VT_CRC_ROW(i + 16), VT_CRC_ROW(i + 24)
const std::uint32_t g_MPEG2_PSI_CRC_32_Lookup[256] = {
    VT_CRC_ROWS(0),   VT_CRC_ROWS(32),  VT_CRC_ROWS(64),  VT_CRC_ROWS(96),
    VT_CRC_ROWS(128), VT_CRC_ROWS(160), VT_CRC_ROWS(192), VT_CRC_ROWS(224),
};
#undef VT_CRC_ROWS
#undef VT_CRC_ROW

std::uint32_t mpeg2_crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc)
{
    const auto& t = kSlices;
    for (; size >= 8; size -= 8, data += 8) {
        const std::uint32_t a = crc ^ be32(data);
        const std::uint32_t b = be32(data + 4);
        crc = t[7][a >> 24] ^ t[6][(a >> 16) & 0xFF] ^ t[5][(a >> 8) & 0xFF] ^ t[4][a & 0xFF] ^ t[3][b >> 24] ^
              t[2][(b >> 16) & 0xFF] ^ t[1][(b >> 8) & 0xFF] ^ t[0][b & 0xFF];
    }
    for (std::size_t i = 0; i < size; ++i)
        crc = (crc << 8) ^ g_MPEG2_PSI_CRC_32_Lookup[(crc >> 24) ^ data[i]];
    return crc;
}

}  // namespace mpegcore

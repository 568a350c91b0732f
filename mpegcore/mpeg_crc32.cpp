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

}  // namespace

#define VT_CRC_ROW(i) kTable[i], kTable[i + 1], kTable[i + 2], kTable[i + 3], kTable[i + 4], kTable[i + 5], kTable[i + 6], kTable[i + 7]
#define VT_CRC_ROWS(i) VT_CRC_ROW(i), VT_CRC_ROW(i + 8), VT_CRC_ROW(i + 16), VT_CRC_ROW(i + 24)
const std::uint32_t g_MPEG2_PSI_CRC_32_Lookup[256] = {
    VT_CRC_ROWS(0),   VT_CRC_ROWS(32),  VT_CRC_ROWS(64),  VT_CRC_ROWS(96),
    VT_CRC_ROWS(128), VT_CRC_ROWS(160), VT_CRC_ROWS(192), VT_CRC_ROWS(224),
};
#undef VT_CRC_ROWS
#undef VT_CRC_ROW

std::uint32_t mpeg2_crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc)
{
    for (std::size_t i = 0; i < size; ++i)
        crc = (crc << 8) ^ g_MPEG2_PSI_CRC_32_Lookup[(crc >> 24) ^ data[i]];
    return crc;
}

}  // namespace mpegcore

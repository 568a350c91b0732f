#pragma once
// MPEG-2 CRC-32 (ISO/IEC 13818-1 Annex A): polynomial 0x04C11DB7, most
// significant bit first, initial value all ones, no reflection, no final
// inversion. A received section is intact when the CRC over all of it, its
// CRC_32 field included, is 0.
#include <cstddef>
#include <cstdint>

namespace mpegcore {

extern const std::uint32_t g_MPEG2_PSI_CRC_32_Lookup[256];

std::uint32_t mpeg2_crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0xFFFFFFFFu);

}  // namespace mpegcore

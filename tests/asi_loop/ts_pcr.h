#pragma once
// Writes a 27 MHz PCR value (33-bit base x 300 + 9-bit extension) into the
// six PCR bytes of an adaptation field, at p.
#include <cstdint>

namespace asiloop {

inline void put_pcr(std::uint8_t* p, std::uint64_t pcr)
{
    const std::uint64_t base = pcr / 300, ext = pcr % 300;
    p[0] = static_cast<std::uint8_t>(base >> 25);
    p[1] = static_cast<std::uint8_t>(base >> 17);
    p[2] = static_cast<std::uint8_t>(base >> 9);
    p[3] = static_cast<std::uint8_t>(base >> 1);
    p[4] = static_cast<std::uint8_t>(((base & 1) << 7) | 0x7E | ((ext >> 8) & 1));
    p[5] = static_cast<std::uint8_t>(ext);
}

}  // namespace asiloop

#pragma once
// A colour kept both as BGRA bytes and as studio-range YUVA bytes, so a fill
// of any pixel format writes precomputed bytes.
#include <array>
#include <cstdint>
#include <cstring>

namespace VTSDK {

class VTColor {
public:
    using Bytes = std::array<std::uint8_t, 4>;

    // Opaque black.
    VTColor() : VTColor(0, 0, 0) {}
    VTColor(std::uint8_t R, std::uint8_t G, std::uint8_t B, std::uint8_t A = 255)
    {
        // BT.601 studio range in 15-bit fixed point: 0x80000 is 16.0 and
        // 0x404000 is 128.5 (offset plus rounding). No sum can go negative.
        const std::int32_t r = R, g = G, b = B;
        const std::uint32_t y = static_cast<std::uint32_t>(8453 * r + 16594 * g + 3223 * b + 0x80000) >> 15;
        const std::uint32_t u = static_cast<std::uint32_t>(-4878 * r - 9578 * g + 14456 * b + 0x404000) >> 15;
        const std::uint32_t v = static_cast<std::uint32_t>(14456 * r - 12105 * g - 2351 * b + 0x404000) >> 15;
        m_bgra = {B, G, R, A};
        m_yuva = {static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(v), A};
    }

    static VTColor black() { return VTColor(0, 0, 0, 255); }
    static VTColor transparentBlack() { return VTColor(0, 0, 0, 0); }

    const Bytes& getBGRA() const { return m_bgra; }
    const Bytes& getYUVA() const { return m_yuva; }
    // One 4:2:2 pixel pair in memory order.
    Bytes getUYVY() const { return {m_yuva[1], m_yuva[0], m_yuva[2], m_yuva[0]}; }
    Bytes getYUY2() const { return {m_yuva[0], m_yuva[1], m_yuva[0], m_yuva[2]}; }
    Bytes getYVYU() const { return {m_yuva[0], m_yuva[2], m_yuva[0], m_yuva[1]}; }

    // Four bytes as the 32-bit word that stores them in memory order.
    static std::uint32_t word(const Bytes& b)
    {
        std::uint32_t w;
        std::memcpy(&w, b.data(), 4);
        return w;
    }

    bool operator==(const VTColor& o) const { return m_bgra == o.m_bgra && m_yuva == o.m_yuva; }
    bool operator!=(const VTColor& o) const { return !(*this == o); }

    Bytes m_bgra;
    Bytes m_yuva;
};

}  // namespace VTSDK

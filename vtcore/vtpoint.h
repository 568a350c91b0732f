#pragma once
// A point of two signed 32-bit coordinates.
#include <cstdint>

namespace VTSDK {

class VTPoint {
public:
    VTPoint() = default;
    VTPoint(std::int32_t x, std::int32_t y) : m_x(x), m_y(y) {}

    std::int32_t x() const { return m_x; }
    std::int32_t y() const { return m_y; }
    void set(std::int32_t x, std::int32_t y)
    {
        m_x = x;
        m_y = y;
    }
    void setX(std::int32_t x) { m_x = x; }
    void setY(std::int32_t y) { m_y = y; }

    bool operator==(const VTPoint& o) const { return m_x == o.m_x && m_y == o.m_y; }
    bool operator!=(const VTPoint& o) const { return !(*this == o); }

    std::int32_t m_x = 0;
    std::int32_t m_y = 0;
};

}  // namespace VTSDK

#pragma once
// A rectangle by its corners: x2, y2 lie one past the last pixel.
#include <cstdint>
#include <string>
#include <vector>

#include "vtcore/vtpoint.h"
#include "vtcore/vtsize.h"

namespace VTSDK {

// Horizontal choice in the low byte, vertical choice in the second byte.
enum VTAlignMode : std::int32_t {
    AlignMode_center_all = 0,
    AlignMode_center_h = 0,
    AlignMode_left = 1,
    AlignMode_right = 2,
    AlignMode_mask_h = 0xFF,
    AlignMode_center_v = 0,
    AlignMode_top = 0x100,
    AlignMode_bottom = 0x200,
    AlignMode_mask_v = 0xFF00,
};

class VTRect {
public:
    VTRect() = default;
    VTRect(const VTRect&) = default;
    VTRect& operator=(const VTRect&) = default;
    explicit VTRect(const VTSize& size) : x2(size.width()), y2(size.height()) {}
    VTRect(std::int32_t nX, std::int32_t nY, std::int32_t nWidth, std::int32_t nHeight)
    {
        setRect(nX, nY, nWidth, nHeight);
    }
    virtual ~VTRect() = default;

    void setRect(std::int32_t nX, std::int32_t nY, std::int32_t nWidth, std::int32_t nHeight);
    void setRect(const VTRect& rcRect) { *this = rcRect; }
    void getCoords(std::int32_t* left, std::int32_t* top, std::int32_t* right, std::int32_t* bottom) const;
    void setCoords(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);

    bool IsValid() const { return x2 > x1 && y2 > y1; }
    std::int32_t width() const;
    std::int32_t height() const;
    std::int32_t left() const { return x1; }
    std::int32_t top() const { return y1; }
    std::int32_t right() const { return x2; }
    std::int32_t bottom() const { return y2; }
    VTPoint center() const;

    VTRect& offset(std::int32_t nX, std::int32_t nY);
    VTRect& moveCenter(const VTPoint& point);
    VTRect& moveLeft(std::int32_t x);
    VTRect& moveRight(std::int32_t x);
    VTRect& moveTop(std::int32_t x);
    VTRect& moveBottom(std::int32_t x);

    // Reflected inside rc: vertically top to bottom, horizontally left to right.
    VTRect mirrored(const VTRect& rc, bool bHorisontal, bool bVertical) const;
    VTRect intersect(const VTRect& rc) const;
    // The bands of this rectangle outside rc: top, left, right, bottom.
    std::vector<VTRect> subtract(const VTRect& rc) const;
    VTRect& alignTo(const VTRect& rcDst, VTAlignMode eAlignMode);
    VTRect& alignTo(const VTRect& rcDst, std::int32_t eAlignMode)
    {
        return alignTo(rcDst, static_cast<VTAlignMode>(eAlignMode));
    }
    // "(x1,y1,x2,y2{width,height})"
    std::string toString() const;

    bool operator==(const VTRect& o) const { return x1 == o.x1 && y1 == o.y1 && x2 == o.x2 && y2 == o.y2; }
    bool operator!=(const VTRect& o) const { return !(*this == o); }

    std::int32_t x1 = 0;
    std::int32_t y1 = 0;
    std::int32_t x2 = 0;
    std::int32_t y2 = 0;
};

}  // namespace VTSDK

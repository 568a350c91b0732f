#include "vtcore/vtrect.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace VTSDK {

namespace {

// Coordinates come from sizes and offsets that callers combine freely; the
// sums are taken in 64 bits and held at the 32-bit range instead of wrapping.
std::int32_t saturate32(std::int64_t v)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

std::int32_t sum(std::int64_t a, std::int64_t b)
{
    return saturate32(a + b);
}

std::int32_t half(std::int64_t a, std::int64_t b)
{
    return static_cast<std::int32_t>((a + b) / 2);
}

struct Span {
    std::int32_t lo;
    std::int32_t hi;
};

// An edge pair inverted by more than one is taken the other way round.
Span span(std::int32_t a, std::int32_t b)
{
    if (static_cast<std::int64_t>(b) - a < -1)
        return {b, a};
    return {a, b};
}

}  // namespace

void VTRect::setRect(std::int32_t nX, std::int32_t nY, std::int32_t nWidth, std::int32_t nHeight)
{
    x1 = nX;
    y1 = nY;
    x2 = sum(nX, nWidth);
    y2 = sum(nY, nHeight);
}

void VTRect::getCoords(std::int32_t* left, std::int32_t* top, std::int32_t* right, std::int32_t* bottom) const
{
    if (left)
        *left = x1;
    if (top)
        *top = y1;
    if (right)
        *right = x2;
    if (bottom)
        *bottom = y2;
}

void VTRect::setCoords(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom)
{
    x1 = left;
    y1 = top;
    x2 = right;
    y2 = bottom;
}

std::int32_t VTRect::width() const
{
    return sum(x2, -static_cast<std::int64_t>(x1));
}
std::int32_t VTRect::height() const
{
    return sum(y2, -static_cast<std::int64_t>(y1));
}

VTPoint VTRect::center() const
{
    return VTPoint(half(x1, x2), half(y1, y2));
}

VTRect& VTRect::offset(std::int32_t nX, std::int32_t nY)
{
    x1 = sum(x1, nX);
    x2 = sum(x2, nX);
    y1 = sum(y1, nY);
    y2 = sum(y2, nY);
    return *this;
}

VTRect& VTRect::moveCenter(const VTPoint& point)
{
    const VTPoint c = center();
    return offset(sum(point.x(), -static_cast<std::int64_t>(c.x())), sum(point.y(), -static_cast<std::int64_t>(c.y())));
}

VTRect& VTRect::moveLeft(std::int32_t x)
{
    const std::int64_t w = static_cast<std::int64_t>(x2) - x1;
    x1 = x;
    x2 = sum(x, w);
    return *this;
}

VTRect& VTRect::moveRight(std::int32_t x)
{
    const std::int64_t w = static_cast<std::int64_t>(x2) - x1;
    x2 = x;
    x1 = sum(x, -w);
    return *this;
}

VTRect& VTRect::moveTop(std::int32_t x)
{
    const std::int64_t h = static_cast<std::int64_t>(y2) - y1;
    y1 = x;
    y2 = sum(x, h);
    return *this;
}

VTRect& VTRect::moveBottom(std::int32_t x)
{
    const std::int64_t h = static_cast<std::int64_t>(y2) - y1;
    y2 = x;
    y1 = sum(x, -h);
    return *this;
}

VTRect VTRect::mirrored(const VTRect& rc, bool bHorisontal, bool bVertical) const
{
    VTRect r(*this);
    if (bVertical) {
        const std::int64_t s = static_cast<std::int64_t>(rc.y1) + rc.y2;
        r.y1 = saturate32(s - y2);
        r.y2 = saturate32(s - y1);
    }
    if (bHorisontal) {
        const std::int64_t s = static_cast<std::int64_t>(rc.x1) + rc.x2;
        r.x1 = saturate32(s - x2);
        r.x2 = saturate32(s - x1);
    }
    return r;
}

VTRect VTRect::intersect(const VTRect& rc) const
{
    const Span h = span(x1, x2), v = span(y1, y2);
    const Span rh = span(rc.x1, rc.x2), rv = span(rc.y1, rc.y2);
    // Touching spans meet: the result may have zero width or height.
    if (rh.hi < h.lo || rh.lo > h.hi || rv.hi < v.lo || rv.lo > v.hi)
        return VTRect();
    VTRect r;
    r.setCoords(std::max(h.lo, rh.lo), std::max(v.lo, rv.lo), std::min(h.hi, rh.hi), std::min(v.hi, rv.hi));
    return r;
}

std::vector<VTRect> VTRect::subtract(const VTRect& rc) const
{
    const Span h = span(x1, x2), v = span(y1, y2);
    const Span rh = span(rc.x1, rc.x2), rv = span(rc.y1, rc.y2);
    // Disjoint: bands computed against an empty intersection would be
    // meaningless, and all of this rectangle lies outside rc.
    if (rh.hi < h.lo || rh.lo > h.hi || rv.hi < v.lo || rv.lo > v.hi)
        return {*this};

    const VTRect i = intersect(rc);
    auto dist = [](std::int32_t a, std::int32_t b) { return saturate32(std::llabs(static_cast<long long>(a) - b)); };
    std::vector<VTRect> bands;
    if (y1 != i.y1)
        bands.emplace_back(x1, y1, width(), dist(y1, i.y1));
    if (x1 != i.x1)
        bands.emplace_back(x1, i.y1, dist(x1, i.x1), i.height());
    if (x2 != i.x2)
        bands.emplace_back(i.x2, i.y1, dist(x2, i.x2), i.height());
    if (y2 != i.y2)
        bands.emplace_back(x1, i.y2, width(), dist(y2, i.y2));
    return bands;
}

VTRect& VTRect::alignTo(const VTRect& rcDst, VTAlignMode eAlignMode)
{
    moveCenter(rcDst.center());
    const std::int32_t mode = static_cast<std::int32_t>(eAlignMode);
    switch (mode & AlignMode_mask_h) {
    case AlignMode_left:
        moveLeft(rcDst.x1);
        break;
    case AlignMode_right:
        moveRight(rcDst.x2);
        break;
    default:
        break;
    }
    switch (mode & AlignMode_mask_v) {
    case AlignMode_top:
        moveTop(rcDst.y1);
        break;
    case AlignMode_bottom:
        moveBottom(rcDst.y2);
        break;
    default:
        break;
    }
    return *this;
}

std::string VTRect::toString() const
{
    return "(" + std::to_string(x1) + "," + std::to_string(y1) + "," + std::to_string(x2) + "," + std::to_string(y2) +
           "{" + std::to_string(width()) + "," + std::to_string(height()) + "})";
}

}  // namespace VTSDK

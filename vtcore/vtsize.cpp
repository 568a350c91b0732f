#include "vtcore/vtsize.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace VTSDK {

namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();

std::int32_t saturate32(std::int64_t v)
{
    return static_cast<std::int32_t>(std::clamp(v, kInt32Min, kInt32Max));
}

// Truncates toward zero; NaN and values beyond the 32-bit range cannot be
// converted directly without undefined behaviour.
std::int32_t truncate32(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= static_cast<double>(kInt32Max))
        return static_cast<std::int32_t>(kInt32Max);
    if (v <= static_cast<double>(kInt32Min))
        return static_cast<std::int32_t>(kInt32Min);
    return static_cast<std::int32_t>(v);
}

std::int32_t even(std::int32_t v)
{
    return v & ~1;
}

std::uint64_t magnitude(std::int64_t v)
{
    // Unsigned negation, so the most negative value has a magnitude too.
    return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

std::uint64_t gcd(std::uint64_t a, std::uint64_t b)
{
    while (b) {
        const std::uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

int sign(std::int64_t v)
{
    return (v > 0) - (v < 0);
}

}  // namespace

int VTRational::reduce(std::int32_t& dst_num, std::int32_t& dst_den, std::int64_t num, std::int64_t den,
                       std::int64_t max_)
{
    // Products of a partial quotient and a convergent term can pass 64 bits
    // on large inputs; 128-bit intermediates keep the walk exact.
    using u128 = unsigned __int128;
    const std::uint64_t max = static_cast<std::uint64_t>(std::clamp<std::int64_t>(max_, 1, kInt32Max));
    const bool negative = (num < 0) != (den < 0);
    std::uint64_t n = magnitude(num);
    std::uint64_t d = magnitude(den);
    const std::uint64_t g = gcd(n, d);
    if (g) {
        n /= g;
        d /= g;
    }

    // Convergents a0 = 0/1, a1 = 1/0; every term kept stays within max.
    std::uint64_t a0n = 0, a0d = 1, a1n = 1, a1d = 0;
    if (n <= max && d <= max) {
        a1n = n;
        a1d = d;
        d = 0;
    }
    while (d) {
        std::uint64_t x = n / d;
        const std::uint64_t next = n % d;
        const u128 a2n = static_cast<u128>(x) * a1n + a0n;
        const u128 a2d = static_cast<u128>(x) * a1d + a0d;
        if (a2n > max || a2d > max) {
            // The largest partial quotient that keeps both terms in bounds;
            // take that semiconvergent when it is closer than a1.
            if (a1n)
                x = (max - a0n) / a1n;
            if (a1d)
                x = std::min(x, (max - a0d) / a1d);
            if (static_cast<u128>(d) * (2 * static_cast<u128>(x) * a1d + a0d) > static_cast<u128>(n) * a1d) {
                a1n = x * a1n + a0n;
                a1d = x * a1d + a0d;
            }
            break;
        }
        a0n = a1n;
        a0d = a1d;
        a1n = static_cast<std::uint64_t>(a2n);
        a1d = static_cast<std::uint64_t>(a2d);
        n = d;
        d = next;
    }
    const auto rn = static_cast<std::int32_t>(a1n);
    dst_num = negative ? -rn : rn;
    dst_den = static_cast<std::int32_t>(a1d);
    return d == 0;
}

int VTRational::reduce(std::int32_t* dst_num, std::int32_t* dst_den, std::int64_t num, std::int64_t den,
                       std::int64_t max_)
{
    std::int32_t n = 0, d = 1;
    const int exact = reduce(n, d, num, den, max_);
    if (dst_num)
        *dst_num = n;
    if (dst_den)
        *dst_den = d;
    return exact;
}

VTRational VTRational::reduce(std::int64_t num, std::int64_t den, std::int64_t max)
{
    VTRational r;
    reduce(r.num, r.den, num, den, max);
    return r;
}

VTRational::VTRational(double d, int max_)
{
    if (std::isnan(d))
        return;  // 0/1: a NaN frame rate or aspect must not turn into 0/0
    if (std::fabs(d) > 2147483650.0) {
        num = d < 0 ? -1 : 1;
        den = 0;
        return;
    }
    int exponent = 0;
    std::frexp(d, &exponent);
    exponent = std::max(exponent - 1, 0);
    // Scale to 62 significant bits so the reduction sees the double exactly.
    const std::int64_t scale = std::int64_t{1} << (61 - exponent);
    const auto scaled = static_cast<std::int64_t>(std::floor(d * static_cast<double>(scale) + 0.5));
    reduce(num, den, scaled, scale, max_);
    if ((num == 0 || den == 0) && d != 0 && max_ > 0 && max_ < kInt32Max)
        reduce(num, den, scaled, scale, kInt32Max);
}

bool VTRational::operator==(const VTRational& o) const
{
    if (den == 0 || o.den == 0)
        return den == o.den && sign(num) == sign(o.num);
    return static_cast<std::int64_t>(num) * o.den == static_cast<std::int64_t>(o.num) * den;
}

VTAspectRatio::VTAspectRatio(std::int64_t x, std::int64_t y)
{
    reduce(num, den, x, y, 1048576);
    if (num == 0 || den == 0) {
        num = 1;
        den = 1;
    }
}

void VTSize::setSize(std::int32_t width, std::int32_t height)
{
    m_nWidth = width;
    m_nHeight = height;
    m_sampleAspect = VTAspectRatio(1, 1);
}

void VTSize::setSize(std::int32_t width, std::int32_t height, const VTAspectRatio& pictureAspect)
{
    m_nWidth = width;
    m_nHeight = height;
    m_sampleAspect = calcSampleAspectRatio(width, height, pictureAspect);
}

void VTSize::setSize(const VTAspectRatio& sampleAspect, std::int32_t width, std::int32_t height)
{
    m_nWidth = width;
    m_nHeight = height;
    m_sampleAspect = sampleAspect;
}

VTAspectRatio VTSize::par() const
{
    return VTAspectRatio(static_cast<std::int64_t>(m_nWidth) * m_sampleAspect.num,
                         static_cast<std::int64_t>(m_nHeight) * m_sampleAspect.den);
}

VTAspectRatio VTSize::calcPictureAspectRatio(std::int32_t width, std::int32_t height)
{
    return VTAspectRatio(width, height);
}

VTAspectRatio VTSize::calcSampleAspectRatio(std::int32_t width, std::int32_t height, const VTAspectRatio& par)
{
    return VTAspectRatio(static_cast<std::int64_t>(par.num) * height, static_cast<std::int64_t>(par.den) * width);
}

// A zero aspect term (only possible when the fields were set by hand) is
// taken as square pixels instead of dividing by zero.
VTSize VTSize::toSquarePixelConstHeight() const
{
    if (m_sampleAspect.num == 0 || m_sampleAspect.den == 0)
        return VTSize(m_nWidth, m_nHeight);
    return VTSize(saturate32(static_cast<std::int64_t>(m_nWidth) * m_sampleAspect.num / m_sampleAspect.den), m_nHeight);
}

VTSize VTSize::toSquarePixelConstWidth() const
{
    if (m_sampleAspect.num == 0 || m_sampleAspect.den == 0)
        return VTSize(m_nWidth, m_nHeight);
    return VTSize(m_nWidth, saturate32(static_cast<std::int64_t>(m_nHeight) * m_sampleAspect.den / m_sampleAspect.num));
}

void VTSize::widthAlignment(std::int32_t nRatio)
{
    if (nRatio != 0)
        m_nWidth = saturate32(static_cast<std::int64_t>(m_nWidth) / nRatio * nRatio);
}

void VTSize::heightAlignment(std::int32_t nRatio)
{
    if (nRatio != 0)
        m_nHeight = saturate32(static_cast<std::int64_t>(m_nHeight) / nRatio * nRatio);
}

VTSize VTSize::scaled(const VTSize& size, VTAspectRatioMode mode) const
{
    if (mode == AspectRatio_Ignore)
        return size;
    const VTSize a = toSquarePixelConstHeight();
    const VTSize b = size.toSquarePixelConstHeight();
    if (a.width() == 0 || a.height() == 0 || b.width() == 0 || b.height() == 0)
        return VTSize(0, 0);
    // Fit to the target height, or to its width when that is too wide.
    std::int32_t w = newWidth(a.width(), b.height(), a.height());
    std::int32_t h = b.height();
    if (w > b.width()) {
        w = b.width();
        h = newHeight(b.width(), a.height(), a.width());
    }
    // Back to the target's pixel shape.
    const std::int32_t wTarget = truncate32(static_cast<double>(size.width()) / b.width() * w);
    return VTSize(wTarget, h, par());
}

bool VTSize::operator==(const VTSize& compare) const
{
    return m_nWidth == compare.m_nWidth && m_nHeight == compare.m_nHeight &&
           static_cast<double>(m_sampleAspect) == static_cast<double>(compare.m_sampleAspect);
}

std::int32_t newWidth(std::int32_t w1, std::int32_t h1, std::int32_t h2)
{
    if (h2 == 0)
        return 0;
    return even(truncate32(static_cast<double>(h1) / h2 * w1));
}

std::int32_t newHeight(std::int32_t w1, std::int32_t h1, std::int32_t w2)
{
    if (w2 == 0)
        return 0;
    return even(truncate32(static_cast<double>(w1) / w2 * h1));
}

}  // namespace VTSDK

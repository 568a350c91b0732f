#include "mpegcore/fifo/vt_mpeg_time.h"

namespace mpegcore {

namespace {

using i128 = __int128;
using u128 = unsigned __int128;
using mpeg_time::kPcrRange;
using mpeg_time::kPtsMask;
using mpeg_time::kPtsRange;

// The magnitude of a signed value, also for the most negative one.
std::uint64_t magnitude(std::int64_t v)
{
    return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

// Products are formed in 128 bits so that no input overflows them; the result
// is truncated toward zero, as a signed 64-bit division would be.
std::int64_t scale(std::int64_t v, std::int64_t num, std::int64_t den)
{
    return static_cast<std::int64_t>(static_cast<i128>(v) * num / den);
}

std::uint64_t scale_abs(std::int64_t v, std::uint64_t num, std::uint64_t den)
{
    return static_cast<std::uint64_t>(static_cast<u128>(magnitude(v)) * num / den);
}

// a > b on a circle of `range`: a lies 1 .. range/2 - 1 ahead of b.
bool later(std::uint64_t a, std::uint64_t b, std::uint64_t range)
{
    a %= range;
    b %= range;
    return (a + range + range / 2 - b) % range > range / 2;
}

// a - b the short way round, in (-range/2, range/2].
std::int64_t distance(std::uint64_t a, std::uint64_t b, std::uint64_t range)
{
    a %= range;
    b %= range;
    const std::uint64_t x = (a + range - b) % range;
    return x <= range / 2 ? static_cast<std::int64_t>(x)
                          : static_cast<std::int64_t>(x) - static_cast<std::int64_t>(range);
}

// (p + d) modulo range, for any signed d.
std::uint64_t wrap_add(std::uint64_t p, std::int64_t d, std::uint64_t range)
{
    i128 r = (static_cast<i128>(p % range) + d) % static_cast<i128>(range);
    if (r < 0)
        r += range;
    return static_cast<std::uint64_t>(r);
}

}  // namespace

// ---------------------------------------------------------------- PTS

VTPtsDuration VTPtsDuration::fromUnit(std::int64_t units)
{
    const std::int64_t ticks = static_cast<std::int64_t>(scale_abs(units, 9, 1000) & kPtsMask);
    return VTPtsDuration(units < 0 ? -ticks : ticks);
}

std::int64_t VTPtsDuration::toUnit() const
{
    return scale(m_duration, 1000, 9);
}

std::uint64_t VTPtsStamp::make(std::uint32_t low, std::uint32_t middle, std::uint32_t top)
{
    return (static_cast<std::uint64_t>(middle) << 15) + low + (static_cast<std::uint64_t>(top) << 30);
}

void VTPtsStamp::setUnit(std::int64_t units)
{
    m_pts = scale_abs(units, 9, 1000) & kPtsMask;
}

std::int64_t VTPtsStamp::toUnit() const
{
    return static_cast<std::int64_t>(m_pts * 1000 / 9);
}

bool VTPtsStamp::operator>(const VTPtsStamp& o) const
{
    return later(m_pts, o.m_pts, kPtsRange);
}

VTPtsStamp VTPtsStamp::operator+(const VTPtsDuration& d) const
{
    return VTPtsStamp(m_pts + static_cast<std::uint64_t>(d.m_duration));
}

VTPtsStamp VTPtsStamp::operator-(const VTPtsDuration& d) const
{
    return VTPtsStamp(m_pts - static_cast<std::uint64_t>(d.m_duration));
}

VTPtsDuration VTPtsStamp::operator-(const VTPtsStamp& o) const
{
    return VTPtsDuration(distance(m_pts, o.m_pts, kPtsRange));
}

// ---------------------------------------------------------------- PCR

VTPcrDuration VTPcrDuration::fromUnit(std::int64_t units)
{
    const std::int64_t ticks = static_cast<std::int64_t>(scale_abs(units, 27, 10) % kPcrRange);
    return VTPcrDuration(units < 0 ? -ticks : ticks);
}

std::int64_t VTPcrDuration::toUnit() const
{
    return scale(m_duration, 10, 27);
}

void VTPcrStamp::setUnit(std::int64_t units)
{
    m_pcr = scale_abs(units, 27, 10) % kPcrRange;
}

std::int64_t VTPcrStamp::toUnit() const
{
    return static_cast<std::int64_t>(static_cast<u128>(m_pcr) * 10 / 27);
}

bool VTPcrStamp::operator>(const VTPcrStamp& o) const
{
    return later(m_pcr, o.m_pcr, kPcrRange);
}

VTPcrStamp VTPcrStamp::operator+(const VTPcrDuration& d) const
{
    return VTPcrStamp(wrap_add(m_pcr, d.m_duration, kPcrRange));
}

VTPcrStamp VTPcrStamp::operator-(const VTPcrDuration& d) const
{
    // Negating the most negative duration would overflow; it is a whole
    // number of ranges away from its successor's negation plus one.
    if (d.m_duration == INT64_MIN)
        return VTPcrStamp(wrap_add(wrap_add(m_pcr, INT64_MAX, kPcrRange), 1, kPcrRange));
    return VTPcrStamp(wrap_add(m_pcr, -d.m_duration, kPcrRange));
}

VTPcrDuration VTPcrStamp::operator-(const VTPcrStamp& o) const
{
    return VTPcrDuration(distance(m_pcr, o.m_pcr, kPcrRange));
}

// ---------------------------------------------------------------- monotonic PCR

void VTMonotonicPCR::next_stamp(const VTPcrStamp& pcr)
{
    // A PCR read from a field may exceed the range when its extension is out
    // of range; it counts in its own wrap position.
    const std::uint64_t p = pcr.m_pcr % kPcrRange;
    const std::uint64_t wraps = m_pcr / kPcrRange + (p < m_pcr % kPcrRange ? 1 : 0);
    m_pcr = wraps * kPcrRange + p;
}

void VTMonotonicPCR::next_stamp(std::uint64_t base, std::uint32_t extension)
{
    next_stamp(VTPcrStamp(base, extension));
}

std::int64_t VTMonotonicPCR::toUnit() const
{
    return static_cast<std::int64_t>(static_cast<u128>(m_pcr) * 10 / 27);
}

// ---------------------------------------------------------------- conversions

VTPcrStamp stamp_pts_to_pcr(const VTPtsStamp& pts)
{
    return VTPcrStamp(pts.m_pts * 300);
}

VTPtsStamp stamp_pcr_to_pts(const VTPcrStamp& pcr)
{
    return VTPtsStamp(pcr.m_pcr / 300);
}

VTPcrDuration duration_pts_to_pcr(const VTPtsDuration& d)
{
    return VTPcrDuration(d.m_duration * 300);
}

VTPtsDuration duration_pcr_to_pts(const VTPcrDuration& d)
{
    return VTPtsDuration(d.m_duration / 300);
}

}  // namespace mpegcore

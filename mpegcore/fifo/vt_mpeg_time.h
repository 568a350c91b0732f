#pragma once
// MPEG-2 system times (ISO/IEC 13818-1) and their conversion to and from the
// system's unit of 100 ns: PTS and durations at 90 kHz, PCR and durations at
// 27 MHz, and a PCR count that goes on across the wrap of the 33-bit base.
//
// Stamps wrap; their order and difference are taken the short way round the
// circle. Durations are plain signed tick counts.
#include <cstdint>

namespace mpegcore {

namespace mpeg_time {
constexpr std::uint64_t kPtsRange = 1ULL << 33;  // 8589934592 ticks
constexpr std::uint64_t kPtsMask = kPtsRange - 1;
constexpr std::uint64_t kPcrRange = kPtsRange * 300;  // W = 2576980377600 ticks
constexpr std::int64_t kUnitsPerSecond = 10000000;
constexpr std::int64_t kPtsPerSecond = 90000;
constexpr std::int64_t kPcrPerSecond = 27000000;
}  // namespace mpeg_time

// A span in 90 kHz ticks.
class VTPtsDuration {
public:
    VTPtsDuration() = default;
    explicit VTPtsDuration(std::int64_t ticks) : m_duration(ticks) {}

    // Units to ticks, truncated; the magnitude is kept within 33 bits and the
    // sign is kept, so a negative span stays negative.
    static VTPtsDuration fromUnit(std::int64_t units);
    std::int64_t toUnit() const;

    bool operator==(const VTPtsDuration& o) const { return m_duration == o.m_duration; }
    bool operator!=(const VTPtsDuration& o) const { return m_duration != o.m_duration; }
    bool operator<(const VTPtsDuration& o) const { return m_duration < o.m_duration; }
    bool operator>(const VTPtsDuration& o) const { return m_duration > o.m_duration; }
    bool operator<=(const VTPtsDuration& o) const { return !(*this > o); }
    bool operator>=(const VTPtsDuration& o) const { return !(*this < o); }
    VTPtsDuration operator+(const VTPtsDuration& o) const { return VTPtsDuration(m_duration + o.m_duration); }
    VTPtsDuration operator-(const VTPtsDuration& o) const { return VTPtsDuration(m_duration - o.m_duration); }
    VTPtsDuration& operator+=(const VTPtsDuration& o)
    {
        m_duration += o.m_duration;
        return *this;
    }
    VTPtsDuration& operator-=(const VTPtsDuration& o)
    {
        m_duration -= o.m_duration;
        return *this;
    }

    std::int64_t m_duration = 0;
};

// A PTS in 90 kHz ticks, always below 2^33.
class VTPtsStamp {
public:
    VTPtsStamp() = default;
    explicit VTPtsStamp(std::uint64_t ticks) : m_pts(ticks & mpeg_time::kPtsMask) {}
    // The three PTS fields of a PES header: PTS[14..0], PTS[29..15], PTS[32..30].
    VTPtsStamp(std::uint32_t low, std::uint32_t middle, std::uint32_t top) : m_pts(make(low, middle, top)) {}

    static std::uint64_t make(std::uint32_t low, std::uint32_t middle, std::uint32_t top);

    // Units to ticks of the absolute value, within 33 bits.
    void setUnit(std::int64_t units);
    std::int64_t toUnit() const;

    bool operator==(const VTPtsStamp& o) const { return m_pts == o.m_pts; }
    bool operator!=(const VTPtsStamp& o) const { return m_pts != o.m_pts; }
    // Later when less than half the range ahead.
    bool operator>(const VTPtsStamp& o) const;
    bool operator<(const VTPtsStamp& o) const { return o > *this; }
    bool operator>=(const VTPtsStamp& o) const { return *this == o || *this > o; }
    bool operator<=(const VTPtsStamp& o) const { return *this == o || *this < o; }

    VTPtsStamp operator+(const VTPtsDuration& d) const;
    VTPtsStamp operator-(const VTPtsDuration& d) const;
    VTPtsStamp& operator+=(const VTPtsDuration& d) { return *this = *this + d; }
    VTPtsStamp& operator-=(const VTPtsDuration& d) { return *this = *this - d; }
    // The short way round: in (-2^32, 2^32].
    VTPtsDuration operator-(const VTPtsStamp& o) const;

    std::uint64_t m_pts = 0;
};

// A span in 27 MHz ticks.
class VTPcrDuration {
public:
    VTPcrDuration() = default;
    explicit VTPcrDuration(std::int64_t ticks) : m_duration(ticks) {}

    // Units to ticks, truncated; the magnitude is reduced modulo the PCR
    // range and the sign is kept.
    static VTPcrDuration fromUnit(std::int64_t units);
    std::int64_t toUnit() const;

    bool operator==(const VTPcrDuration& o) const { return m_duration == o.m_duration; }
    bool operator!=(const VTPcrDuration& o) const { return m_duration != o.m_duration; }
    bool operator<(const VTPcrDuration& o) const { return m_duration < o.m_duration; }
    bool operator>(const VTPcrDuration& o) const { return m_duration > o.m_duration; }
    bool operator<=(const VTPcrDuration& o) const { return !(*this > o); }
    bool operator>=(const VTPcrDuration& o) const { return !(*this < o); }
    VTPcrDuration operator+(const VTPcrDuration& o) const { return VTPcrDuration(m_duration + o.m_duration); }
    VTPcrDuration operator-(const VTPcrDuration& o) const { return VTPcrDuration(m_duration - o.m_duration); }
    VTPcrDuration& operator+=(const VTPcrDuration& o)
    {
        m_duration += o.m_duration;
        return *this;
    }
    VTPcrDuration& operator-=(const VTPcrDuration& o)
    {
        m_duration -= o.m_duration;
        return *this;
    }

    std::int64_t m_duration = 0;
};

// A PCR, base x 300 + extension, in 27 MHz ticks.
class VTPcrStamp {
public:
    VTPcrStamp() = default;
    explicit VTPcrStamp(std::uint64_t ticks) : m_pcr(ticks % mpeg_time::kPcrRange) {}
    // As read from an adaptation field; not reduced.
    VTPcrStamp(std::uint64_t base, std::uint32_t extension) : m_pcr(base * 300 + extension) {}

    void setUnit(std::int64_t units);
    std::int64_t toUnit() const;

    bool operator==(const VTPcrStamp& o) const { return m_pcr == o.m_pcr; }
    bool operator!=(const VTPcrStamp& o) const { return m_pcr != o.m_pcr; }
    bool operator>(const VTPcrStamp& o) const;
    bool operator<(const VTPcrStamp& o) const { return o > *this; }
    bool operator>=(const VTPcrStamp& o) const { return *this == o || *this > o; }
    bool operator<=(const VTPcrStamp& o) const { return *this == o || *this < o; }

    VTPcrStamp operator+(const VTPcrDuration& d) const;
    VTPcrStamp operator-(const VTPcrDuration& d) const;
    VTPcrStamp& operator+=(const VTPcrDuration& d) { return *this = *this + d; }
    VTPcrStamp& operator-=(const VTPcrDuration& d) { return *this = *this - d; }
    // The short way round: in (-W/2, W/2].
    VTPcrDuration operator-(const VTPcrStamp& o) const;

    std::uint64_t base() const { return m_pcr / 300; }
    std::uint64_t ext() const { return m_pcr % 300; }

    std::uint64_t m_pcr = 0;
};

// A PCR count that keeps rising across wraps: wraps x W + the current PCR.
class VTMonotonicPCR {
public:
    explicit VTMonotonicPCR(std::uint64_t ticks = 0) : m_pcr(ticks % mpeg_time::kPcrRange) {}
    VTMonotonicPCR(std::uint64_t base, std::uint32_t extension) : m_pcr(base * 300 + extension) {}

    // Continues the count with the next PCR: one below the previous PCR (in
    // the current wrap) starts the next wrap.
    void next_stamp(const VTPcrStamp& pcr);
    void next_stamp(std::uint64_t base, std::uint32_t extension);

    VTPcrDuration toDuration() const { return VTPcrDuration(static_cast<std::int64_t>(m_pcr)); }
    VTPcrStamp toStamp() const { return VTPcrStamp(m_pcr); }
    std::int64_t toUnit() const;

    VTMonotonicPCR& operator=(const VTPcrStamp& pcr)
    {
        m_pcr = pcr.m_pcr;
        return *this;
    }
    VTMonotonicPCR& operator=(std::uint64_t ticks)
    {
        m_pcr = ticks;
        return *this;
    }

    std::uint64_t m_pcr = 0;
};

VTPcrStamp stamp_pts_to_pcr(const VTPtsStamp& pts);
VTPtsStamp stamp_pcr_to_pts(const VTPcrStamp& pcr);
VTPcrDuration duration_pts_to_pcr(const VTPtsDuration& d);
VTPtsDuration duration_pcr_to_pts(const VTPcrDuration& d);

}  // namespace mpegcore

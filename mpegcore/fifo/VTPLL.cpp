#include "mpegcore/fifo/VTPLL.h"

#include <cmath>
#include <limits>

CVTPLL::CVTPLL() : m_Filter(0)
{
    clear();
}

void CVTPLL::clear()
{
    m_dRegulator = 0;
    m_dError = 0;
    m_dK = kGain;
    m_Filter.Reset(0);
    m_dIRegulator = 0;
    m_nIRegulatorHead = 0;
    m_nIRegulator = 0;
}

void CVTPLL::ResetPLL(std::int64_t llSystemTime, std::int64_t llStreamTime)
{
    m_dSystemTimeStart = ToSeconds(llSystemTime);
    m_dStreamTimeStart = ToSeconds(llStreamTime);
    clear();
}

long double CVTPLL::Regulate(long double ds, long double dt)
{
    // How far the device has run ahead of the stream plus the correction.
    const long double e = ds - (m_dRegulator + dt);
    m_dError = e;
    const long double f = m_Filter.DigFil(e);
    m_dRegulator = m_dRegulator + m_dK * f;

    // The history: the new value joins, the oldest of a full ring leaves.
    m_dIRegulator += m_dRegulator;
    if (m_nIRegulator < kHistory) {
        m_aIRegulator[(m_nIRegulatorHead + m_nIRegulator) % kHistory] = m_dRegulator;
        ++m_nIRegulator;
    } else {
        const long double oldest = m_aIRegulator[m_nIRegulatorHead];
        m_aIRegulator[m_nIRegulatorHead] = m_dRegulator;
        m_nIRegulatorHead = (m_nIRegulatorHead + 1) % kHistory;
        m_dIRegulator -= oldest;
    }

    // Once enough history is kept, I becomes a running quantity: divided by
    // the history length on every step and kept divided for the next one.
    if (m_nIRegulator > kIntegralFrom) {
        m_dIRegulator = m_dIRegulator / static_cast<long double>(m_nIRegulator);
        m_dRegulator = m_dRegulator + static_cast<long double>(kIntegralGain) * m_dIRegulator;
    }
    return m_dRegulator;
}

std::int64_t CVTPLL::SetTimeToPLL(std::int64_t llSystemTime, std::int64_t llStreamTime)
{
    const long double ds = ToSeconds(llSystemTime) - m_dSystemTimeStart;
    const long double dt = ToSeconds(llStreamTime) - m_dStreamTimeStart;
    Regulate(ds, dt);
    return ToUnits(dt + m_dStreamTimeStart + m_dRegulator);
}

long double CVTPLL::ToSeconds(std::int64_t units)
{
    return static_cast<long double>(static_cast<double>(units) / 1e7);
}

std::int64_t CVTPLL::ToUnits(long double seconds)
{
    const long double units = std::trunc(seconds * 1e7L);
    // 2^63 is exact in extended precision; anything at or beyond it (or NaN)
    // would make the conversion undefined.
    constexpr long double kLimit = 9223372036854775808.0L;
    if (!(units < kLimit))
        return units != units ? 0 : std::numeric_limits<std::int64_t>::max();
    if (units < -kLimit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(units);
}

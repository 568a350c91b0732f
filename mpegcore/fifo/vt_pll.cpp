#include "mpegcore/fifo/vt_pll.h"

namespace mpegcore {

std::int64_t vt_pll::set_stamp(std::int64_t system_time, std::int64_t stream_time)
{
    if (m_bFirstStamp) {
        ResetPLL(system_time, stream_time);
        m_bFirstStamp = false;
        return stream_time;
    }
    return SetTimeToPLL(system_time, stream_time);
}

void vt_pll::ResetPLL(std::int64_t system_time, std::int64_t stream_time)
{
    m_regulator.ResetPLL(system_time, stream_time);
    // The second stamp of a run always steps.
    m_nSystemTimeLast = -(kStepInterval + 1);
}

std::int64_t vt_pll::map(long double dt) const
{
    // R + dt first, then the origin: the order the sum is formed in matters
    // in the last bit.
    return CVTPLL::ToUnits(m_regulator.GetStreamTimeStart() + (m_regulator.GetRegulator() + dt));
}

std::int64_t vt_pll::SetTimeToPLL(std::int64_t system_time, std::int64_t stream_time)
{
    const long double dt = CVTPLL::ToSeconds(stream_time) - m_regulator.GetStreamTimeStart();
    if (system_time - m_nSystemTimeLast < kStepInterval)
        return map(dt);
    const long double ds = CVTPLL::ToSeconds(system_time) - m_regulator.GetSystemTimeStart();
    m_regulator.Regulate(ds, dt);
    m_nSystemTimeLast = system_time;
    return map(dt);
}

}  // namespace mpegcore

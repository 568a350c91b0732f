#include "vt_kr_renderer/vt_time_starter.h"

vt_time_starter::result vt_time_starter::set_time_stamp(std::int64_t pts, std::int64_t end)
{
    if (m_bFirst) {
        m_time_start = pts;
        m_bFirst = false;
        return {end - pts, 0, true};
    }
    const std::int64_t start = m_time_start;
    return {end - start, pts - start, start <= pts};
}

void vt_time_starter::reset()
{
    m_time_start = 0;
    m_bFirst = true;
}

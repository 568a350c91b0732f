#include "vt_kr_capture/vt_frame_clock.h"

#include "vt_shared/vt_board_timing.h"

vt_frame_clock::vt_frame_clock(vt_v4l2_enum_video_format mode)
{
    const vt_board_rate r = vt_board_exact_rate(mode);
    m_num = r.num > 0 ? static_cast<uint32_t>(r.num) : 25u;
    m_den = r.den > 0 ? static_cast<uint32_t>(r.den) : 1u;
}

#include "vt_kr_capture/vt_frame_clock.h"

vt_board_rate vt_frame_clock::exact_rate(const vt_board_format_full& row)
{
    // The two-decimal stand-ins of the 1000/1001 rates, as fractions.
    struct pair {
        int64_t hundredths;  // the stored rate × 100
        int32_t num;
    };
    static constexpr pair rates[] = {{2398, 24000}, {2997, 30000}, {5994, 60000}};
    const int64_t num = row.fps_r.num, den = row.fps_r.den;
    for (const pair& p : rates)
        if (den > 0 && num * 100 == p.hundredths * den)
            return vt_board_rate{p.num, 1001};
    return row.fps_r;
}

vt_frame_clock::vt_frame_clock(vt_v4l2_enum_video_format mode)
{
    const int index = static_cast<int>(mode);
    const vt_board_format_full& row =
        vt_board_formats_full[index >= 0 && index < static_cast<int>(vt_board_format_count) ? index : 0];
    const vt_board_rate r = exact_rate(row);
    m_num = r.num > 0 ? static_cast<uint32_t>(r.num) : 25u;
    m_den = r.den > 0 ? static_cast<uint32_t>(r.den) : 1u;
}

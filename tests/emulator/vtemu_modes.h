// Digital-video timings the emulated board offers, one per SDI mode.
#pragma once

#include <cstdint>
#include <linux/videodev2.h>

namespace vtemu {

constexpr int mode_count = 20;

// BT.656/1120 timing of an SDI mode; the 1000/1001 modes carry the
// reduced-rate flag on the integer-rate clock, as broadcast boards report them.
v4l2_dv_timings mode_timings(int mode);

// Mode whose timing equals the given one, or -1.
int mode_of_timings(const v4l2_bt_timings& bt);

// Frame period in ns as an exact fraction num/den.
struct period {
    uint64_t num;
    uint64_t den;
};
period frame_period(const v4l2_bt_timings& bt);

// Lines of VBI per field the board delivers before the picture.
inline uint32_t vbi_lines(const v4l2_bt_timings& bt, int field)
{
    return field == 0 ? bt.vsync + bt.vbackporch : (bt.interlaced ? bt.il_vsync + bt.il_vbackporch : 0);
}

}  // namespace vtemu

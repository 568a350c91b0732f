#include "vtemu_modes.h"

#include <cstring>

namespace vtemu {
namespace {

struct row {
    uint32_t w, h;
    bool il;
    uint64_t clock;
    uint32_t hfp, hs, hbp;
    uint32_t vfp, vs, vbp;
    uint32_t ivfp, ivs, ivbp;
    bool reduced;
};

// Vertical sync + back porch of each field equals the VBI line count the
// board delivers for that mode; totals reproduce the nominal rates exactly.
const row rows[mode_count] = {
    {720, 576, true, 13500000, 12, 64, 68, 2, 3, 19, 2, 3, 20, false},
    {720, 576, true, 16018560, 12, 64, 68, 2, 3, 16, 2, 3, 16, false},
    {1920, 1080, true, 74250000, 528, 44, 148, 2, 5, 15, 3, 5, 15, false},
    {1920, 1080, true, 74250000, 88, 44, 148, 2, 5, 15, 3, 5, 15, false},
    {1920, 1080, false, 148500000, 528, 44, 148, 4, 5, 36, 0, 0, 0, false},
    {1920, 1080, false, 148500000, 88, 44, 148, 4, 5, 36, 0, 0, 0, false},
    {1280, 720, false, 74250000, 440, 40, 220, 5, 5, 20, 0, 0, 0, false},
    {1280, 720, false, 74250000, 110, 40, 220, 5, 5, 20, 0, 0, 0, true},
    {1280, 720, false, 74250000, 110, 40, 220, 5, 5, 20, 0, 0, 0, false},
    {1920, 1080, false, 74250000, 638, 44, 148, 4, 5, 36, 0, 0, 0, true},
    {1920, 1080, false, 74250000, 638, 44, 148, 4, 5, 36, 0, 0, 0, false},
    {1920, 1080, false, 74250000, 528, 44, 148, 4, 5, 36, 0, 0, 0, false},
    {1920, 1080, false, 74250000, 88, 44, 148, 4, 5, 36, 0, 0, 0, true},
    {1920, 1080, false, 148500000, 88, 44, 148, 4, 5, 36, 0, 0, 0, true},
    {3840, 2160, false, 297000000, 1056, 88, 296, 8, 10, 72, 0, 0, 0, false},
    {3840, 2160, false, 297000000, 176, 88, 296, 8, 10, 72, 0, 0, 0, true},
    {3840, 2160, false, 297000000, 176, 88, 296, 8, 10, 72, 0, 0, 0, false},
    {3840, 2160, false, 594000000, 1056, 88, 296, 8, 10, 72, 0, 0, 0, false},
    {3840, 2160, false, 594000000, 176, 88, 296, 8, 10, 72, 0, 0, 0, true},
    {3840, 2160, false, 594000000, 176, 88, 296, 8, 10, 72, 0, 0, 0, false},
};

}  // namespace

v4l2_dv_timings mode_timings(int mode)
{
    v4l2_dv_timings t;
    std::memset(&t, 0, sizeof t);
    if (mode < 0 || mode >= mode_count)
        return t;
    const row& r = rows[mode];
    t.type = V4L2_DV_BT_656_1120;
    v4l2_bt_timings& bt = t.bt;
    bt.width = r.w;
    bt.height = r.h;
    bt.interlaced = r.il ? 1 : 0;
    bt.polarities = V4L2_DV_VSYNC_POS_POL | V4L2_DV_HSYNC_POS_POL;
    bt.pixelclock = r.clock;
    bt.hfrontporch = r.hfp;
    bt.hsync = r.hs;
    bt.hbackporch = r.hbp;
    bt.vfrontporch = r.vfp;
    bt.vsync = r.vs;
    bt.vbackporch = r.vbp;
    bt.il_vfrontporch = r.ivfp;
    bt.il_vsync = r.ivs;
    bt.il_vbackporch = r.ivbp;
    bt.standards = V4L2_DV_BT_STD_CEA861;
    bt.flags = r.reduced ? V4L2_DV_FL_REDUCED_FPS : 0;
    return t;
}

int mode_of_timings(const v4l2_bt_timings& bt)
{
    for (int m = 0; m < mode_count; ++m) {
        const v4l2_bt_timings o = mode_timings(m).bt;
        if (o.width == bt.width && o.height == bt.height && o.interlaced == bt.interlaced &&
            o.pixelclock == bt.pixelclock && o.hfrontporch == bt.hfrontporch && o.hsync == bt.hsync &&
            o.hbackporch == bt.hbackporch && o.vfrontporch == bt.vfrontporch && o.vsync == bt.vsync &&
            o.vbackporch == bt.vbackporch && o.il_vfrontporch == bt.il_vfrontporch && o.il_vsync == bt.il_vsync &&
            o.il_vbackporch == bt.il_vbackporch &&
            (o.flags & V4L2_DV_FL_REDUCED_FPS) == (bt.flags & V4L2_DV_FL_REDUCED_FPS))
            return m;
    }
    return -1;
}

period frame_period(const v4l2_bt_timings& bt)
{
    uint64_t htotal = bt.width + bt.hfrontporch + bt.hsync + bt.hbackporch;
    uint64_t vtotal = bt.height + bt.vfrontporch + bt.vsync + bt.vbackporch;
    if (bt.interlaced)
        vtotal += bt.il_vfrontporch + bt.il_vsync + bt.il_vbackporch;
    const uint64_t scale = (bt.flags & V4L2_DV_FL_REDUCED_FPS) ? 1001 : 1000;
    period p{htotal * vtotal * 1000000000ull / 1000 * scale, bt.pixelclock ? bt.pixelclock : 1};
    return p;
}

}  // namespace vtemu

#include "vt_shared/vt_board_timing.h"

#include <cstdint>
#include <cstdio>

vt_board_rate vt_board_exact_rate(vt_v4l2_enum_sdi_mode mode)
{
    const std::size_t index = static_cast<std::size_t>(mode) < vt_board_format_count ? mode : 0;
    const vt_board_rate r = vt_board_formats_full[index].fps_r;
    if (r.den <= 0 || r.num % r.den == 0)
        return r.den > 0 ? vt_board_rate{r.num / r.den, 1} : vt_board_rate{25, 1};
    // A two-decimal rate stands for the whole rate nearest to it times
    // 1000/1001: 29.97 × 1.001 is 30.
    const int64_t whole =
        (static_cast<int64_t>(r.num) * 1001 + static_cast<int64_t>(r.den) * 500) / (static_cast<int64_t>(r.den) * 1000);
    return vt_board_rate{static_cast<int32_t>(whole * 1000), 1001};
}

namespace {

// Pixels of a whole frame, blanking included: both fields when interlaced.
uint64_t frame_pixels(const v4l2_bt_timings& bt)
{
    const uint64_t tw = uint64_t{bt.width} + bt.hfrontporch + bt.hsync + bt.hbackporch;
    uint64_t th = uint64_t{bt.height} + bt.vfrontporch + bt.vsync + bt.vbackporch;
    if (bt.interlaced)
        th += uint64_t{bt.il_vfrontporch} + bt.il_vsync + bt.il_vbackporch;
    return tw * th;
}

}  // namespace

bool vt_board_timing_matches(const v4l2_bt_timings& bt, vt_v4l2_enum_sdi_mode mode)
{
    if (static_cast<std::size_t>(mode) >= vt_board_format_count)
        return false;
    const vt_board_format_full& r = vt_board_formats_full[static_cast<std::size_t>(mode)];
    if (static_cast<int64_t>(bt.width) != r.width || static_cast<int64_t>(bt.height) != r.height ||
        (bt.interlaced != 0) != r.bInterlace)
        return false;
    const uint64_t pixels = frame_pixels(bt);
    if (pixels == 0 || bt.pixelclock == 0)
        return false;
    // rate = pixelclock / (tw × th), times 1000/1001 with the reduced flag.
    unsigned __int128 rn = bt.pixelclock;
    unsigned __int128 rd = pixels;
    if (bt.flags & V4L2_DV_FL_REDUCED_FPS) {
        rn *= 1000;
        rd *= 1001;
    }
    const vt_board_rate rate = vt_board_exact_rate(mode);
    return rn * static_cast<uint64_t>(rate.den) == rd * static_cast<uint64_t>(rate.num);
}

double vt_dv_timing_fps(const v4l2_bt_timings& bt)
{
    const uint64_t pixels = frame_pixels(bt);
    const double fps = pixels ? static_cast<double>(bt.pixelclock) / static_cast<double>(pixels) : 0.0;
    return bt.flags & V4L2_DV_FL_REDUCED_FPS ? fps * 1000.0 / 1001.0 : fps;
}

std::string vt_board_mode_text(vt_v4l2_enum_sdi_mode mode)
{
    const std::size_t row = static_cast<std::size_t>(mode) < vt_board_format_count ? static_cast<std::size_t>(mode) : 0;
    const vt_board_format_full& r = vt_board_formats_full[row];
    char t[96];
    std::snprintf(t, sizeof t, "mode %d (%dx%d%s, %.2f fps)", static_cast<int>(mode), r.width, r.height,
                  r.bInterlace ? "i" : "p", static_cast<double>(r.fps));
    return t;
}

std::string vt_dv_timing_text(const v4l2_bt_timings& bt)
{
    char t[64];
    std::snprintf(t, sizeof t, "%ux%u%s, %.2f fps", bt.width, bt.height, bt.interlaced ? "i" : "p",
                  vt_dv_timing_fps(bt));
    return t;
}

// The board's 20 SDI video formats, indexed by the SDI mode (the "mode"
// property of both SDI elements). One table holds every figure; the playout
// element's short rows and the capture element's full rows are both derived
// from it at compile time, so the two forms cannot drift apart.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

enum vt_v4l2_enum_sdi_mode : int32_t {
    vt_720x576_25i = 0,
    vt_720x576_30i = 1,
    vt_1920x1080_25i = 2,
    vt_1920x1080_30i = 3,
    vt_1920x1080_50p = 4,
    vt_1920x1080_60p = 5,
    vt_1280x720_50p = 6,
    vt_1280x720_5994p = 7,
    vt_1280x720_60p = 8,
    vt_1920x1080_2398p = 9,
    vt_1920x1080_24p = 10,
    vt_1920x1080_25p = 11,
    vt_1920x1080_2997p = 12,
    vt_1920x1080_5994p = 13,
    vt_3840x2160_25p = 14,
    vt_3840x2160_2997p = 15,
    vt_3840x2160_30p = 16,
    vt_3840x2160_50p = 17,
    vt_3840x2160_5994p = 18,
    vt_3840x2160_60p = 19,
};

// The capture element names the same enumerators by another type name.
using vt_v4l2_enum_video_format = vt_v4l2_enum_sdi_mode;

constexpr std::size_t vt_board_format_count = 20;

// Frame rate as a fraction, stored as listed (not reduced in every row).
struct vt_board_rate {
    int32_t num;
    int32_t den;
};

// Short row: what the playout element reads.
struct vt_board_format_short {
    int32_t width;
    int32_t height;  // whole frame, also for interlaced formats
    float fps;       // frame rate (half the field rate when interlaced)
    bool isProgressive;
    bool isHD;  // every format but the two SD ones
};

// Full row: what the capture element reads.
struct vt_board_format_full {
    int32_t width;
    int32_t height;
    float fps;
    vt_board_rate fps_r;
    bool bInterlace;
    int32_t vbi_count[2];         // VBI lines of the first and second field
    int32_t vbi_sample_per_line;  // chroma and luma samples: 2 x width
    int32_t vbi_start[2];         // first VBI line of each field
};

namespace vt_board_detail {

struct source_row {
    int32_t width, height;
    float fps;
    int32_t num, den;
    bool progressive;
    int32_t vbi0, vbi1;
    int32_t start0, start1;
};

// The rates 23.98, 29.97 and 59.94 are the two-decimal display values, both
// as float and as fraction (1199/50, not 24000/1001); the signal's exact
// rates, by which driver timings are matched and caps are stated, come from
// vt_board_exact_rate (vt_shared/vt_board_timing.h).
constexpr source_row rows[vt_board_format_count] = {
    {720, 576, 25.0f, 25, 1, false, 22, 23, 1, 313},    {720, 576, 30.0f, 30, 1, false, 19, 19, 1, 261},
    {1920, 1080, 25.0f, 25, 1, false, 20, 20, 1, 564},  {1920, 1080, 30.0f, 30, 1, false, 20, 20, 1, 564},
    {1920, 1080, 50.0f, 50, 1, true, 41, 0, 1, 1},      {1920, 1080, 60.0f, 60, 1, true, 41, 0, 1, 1},
    {1280, 720, 50.0f, 50, 1, true, 25, 0, 1, 1},       {1280, 720, 59.94f, 2997, 50, true, 25, 0, 1, 1},
    {1280, 720, 60.0f, 60, 1, true, 25, 0, 1, 1},       {1920, 1080, 23.98f, 1199, 50, true, 41, 0, 1, 1},
    {1920, 1080, 24.0f, 24, 1, true, 41, 0, 1, 1},      {1920, 1080, 25.0f, 25, 1, true, 41, 0, 1, 1},
    {1920, 1080, 29.97f, 2997, 100, true, 41, 0, 1, 1}, {1920, 1080, 59.94f, 5994, 100, true, 41, 0, 1, 1},
    {3840, 2160, 25.0f, 25, 1, true, 82, 0, 1, 1},      {3840, 2160, 29.97f, 2997, 100, true, 82, 0, 1, 1},
    {3840, 2160, 30.0f, 30, 1, true, 82, 0, 1, 1},      {3840, 2160, 50.0f, 50, 1, true, 82, 0, 1, 1},
    {3840, 2160, 59.94f, 5994, 100, true, 82, 0, 1, 1}, {3840, 2160, 60.0f, 60, 1, true, 82, 0, 1, 1},
};

constexpr bool is_hd(const source_row& r)
{
    return r.width > 720;
}

constexpr std::array<vt_board_format_short, vt_board_format_count> make_short()
{
    std::array<vt_board_format_short, vt_board_format_count> out{};
    for (std::size_t i = 0; i < vt_board_format_count; ++i) {
        const source_row& r = rows[i];
        out[i] = vt_board_format_short{r.width, r.height, r.fps, r.progressive, is_hd(r)};
    }
    return out;
}

constexpr std::array<vt_board_format_full, vt_board_format_count> make_full()
{
    std::array<vt_board_format_full, vt_board_format_count> out{};
    for (std::size_t i = 0; i < vt_board_format_count; ++i) {
        const source_row& r = rows[i];
        out[i] = vt_board_format_full{r.width,        r.height,         r.fps,       {r.num, r.den},
                                      !r.progressive, {r.vbi0, r.vbi1}, 2 * r.width, {r.start0, r.start1}};
    }
    return out;
}

}  // namespace vt_board_detail

// Lookup is by index; callers pass only valid modes (the property is bounded).
inline constexpr std::array<vt_board_format_short, vt_board_format_count> vt_board_formats_short =
    vt_board_detail::make_short();
inline constexpr std::array<vt_board_format_full, vt_board_format_count> vt_board_formats_full =
    vt_board_detail::make_full();

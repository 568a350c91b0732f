#pragma once
// Output frame numbers of time stamps and back, shared by the fifos that key
// their items by frame number.
#include <cstdint>

namespace vt_frame_clock {

// The nearest frame: trunc(pts * fps / 1e9 + 0.5), pts taken as unsigned,
// worked in extended precision.
inline std::int64_t pts_to_image_number(std::uint64_t pts, float fps)
{
    const long double n = static_cast<long double>(pts) * static_cast<long double>(fps) / 1e9L + 0.5L;
    return static_cast<std::int64_t>(n);
}

// The start of frame n: trunc(n * 1e9 / fps), n * 1e9 formed exactly.
inline std::uint64_t number_to_pts(std::uint64_t n, float fps)
{
    if (!(fps > 0.0f))
        return 0;
    const unsigned __int128 scaled = static_cast<unsigned __int128>(n) * 1000000000u;
    const long double t = static_cast<long double>(scaled) / static_cast<long double>(fps);
    return static_cast<std::uint64_t>(t);
}

}  // namespace vt_frame_clock

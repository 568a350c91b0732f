#pragma once
// Media of the SDI element tests: a mode's exact frame rate, frame times and
// first samples, numbered pictures and byte buffers.
#include <gst/gst.h>

#include <cstdint>
#include <vector>

#include "platform/vt_board_formats.h"
#include "tests/emulator/vtemu_content.h"

namespace sdimedia {

// The rate a pipeline gives a mode: the two-decimal rates of the board
// table are the 1000/1001 rates.
inline void exact_rate(int mode, int& n, int& d)
{
    const vt_board_rate r = vt_board_formats_full[mode].fps_r;
    if (r.num % r.den == 0) {
        n = r.num / r.den;
        d = 1;
    } else {
        n = static_cast<int>((static_cast<long long>(r.num) * 1001 / r.den + 500) / 1000) * 1000;
        d = 1001;
    }
}

inline std::uint64_t frame_pts(std::uint64_t k, int fps_n, int fps_d)
{
    return gst_util_uint64_scale(k, static_cast<std::uint64_t>(fps_d) * GST_SECOND, static_cast<std::uint64_t>(fps_n));
}

// First audio sample of frame k at 48 kHz.
inline std::uint64_t frame_sample(std::uint64_t k, int fps_n, int fps_d)
{
    return gst_util_uint64_scale(k, 48000ull * static_cast<std::uint64_t>(fps_d), static_cast<std::uint64_t>(fps_n));
}

// The numbered picture k: luma that depends on k and the row, `tag | k` in
// the marker blocks of rows 0 and 1 (the first row of each field).
inline std::vector<std::uint8_t> picture(int width, int height, std::uint32_t k, std::uint32_t tag = 0)
{
    std::vector<std::uint8_t> p(static_cast<std::size_t>(width) * height * 2);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = p.data() + static_cast<std::size_t>(y) * width * 2;
        const std::uint8_t luma = static_cast<std::uint8_t>(32 + (k * 7 + static_cast<std::uint32_t>(y) * 3) % 180);
        for (int x = 0; x < width; ++x) {
            row[2 * x] = static_cast<std::uint8_t>(x & 1 ? 160 : 96);
            row[2 * x + 1] = luma;
        }
    }
    vtemu::draw_marker(p.data(), width, tag | k);
    if (height > 1)
        vtemu::draw_marker(p.data() + width * 2, width, tag | k);
    return p;
}

inline GstBuffer* bytes_buffer(const std::vector<std::uint8_t>& b, GstClockTime pts, GstClockTime dur)
{
    GstBuffer* buf = gst_buffer_new_allocate(nullptr, b.size() ? b.size() : 1, nullptr);
    if (!b.empty())
        gst_buffer_fill(buf, 0, b.data(), b.size());
    else
        gst_buffer_set_size(buf, 0);
    GST_BUFFER_PTS(buf) = pts;
    GST_BUFFER_DURATION(buf) = dur;
    return buf;
}

}  // namespace sdimedia

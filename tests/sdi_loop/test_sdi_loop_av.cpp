// Pictures, sound and time code through the SDI loop: every numbered
// picture the playout element aired comes out of the capture element once,
// in order, with both fields of its own frame; each picture's buffers on the
// two audio lines hold exactly the 24-bit ramp samples the playout element
// was given with that picture (the playout side's alignment, frame for
// frame); its time code is the one it was played with. Single-planar
// nodes are looped for pictures only (their sound goes through ALSA).
#include <algorithm>

#include "sdi_loop.h"

namespace {

using namespace sdiloop;

struct av_case {
    const char* name;
    int mode;
    bool mplane;
    int audio_lines;
    bool vbi;  // raw VBI rows and time code beside each picture
};

TEST(SdiLoop, PicturesSoundAndTimeCodeComeBackFrameForFrame)
{
    ASSERT_TRUE(load_plugins());
    const av_case cases[] = {{"multi-planar 1080i25, 2 lines", 2, true, 2, true},
                             {"multi-planar 720p50, 2 lines", 6, true, 2, true},
                             {"single-planar 1080i25, pictures", 2, false, 0, false},
                             {"single-planar 576i25, pictures", 0, false, 0, false}};
    for (const av_case& c : cases) {
        SCOPED_TRACE(c.name);
        board b;
        ASSERT_TRUE(b.nodes(c.mplane, c.mode));
        const output_report report(b);
        feed f;
        f.mode = c.mode;
        f.audio_lines = c.audio_lines;
        f.timecode = c.vbi;
        const loop_result r = run_loop(b, f, c.vbi ? std::vector<std::string>{"src_vbi"} : std::vector<std::string>{});
        int fps_n = 0, fps_d = 0;
        exact_rate(c.mode, fps_n, fps_d);

        // The captured pictures the playout element aired, in order.
        std::vector<const got_buffer*> shown;
        std::uint32_t first = 0;
        ASSERT_NO_FATAL_FAILURE(expect_pictures_in_order(r, f.frames, shown, first));
        for (int i = 0; i < f.frames; ++i) {
            const got_buffer& g = *shown[static_cast<std::size_t>(i)];
            const std::uint32_t k = first + static_cast<std::uint32_t>(i);
            SCOPED_TRACE(k);
            // The picture's VBI rows and time code, at the picture's time.
            if (c.vbi) {
                ASSERT_NO_FATAL_FAILURE(
                    expect_vbi_of_picture(r, g, static_cast<int>(k), vbi_geometry_of(c.mode), fps_n, fps_d));
            }
            // The sound of picture k on each line: the ramp from its first
            // sample to the next picture's, delivered with the picture's time.
            const std::uint64_t s0 = frame_sample(k, fps_n, fps_d), s1 = frame_sample(k + 1, fps_n, fps_d);
            for (int l = 0; l < c.audio_lines; ++l) {
                SCOPED_TRACE(l);
                const auto& line = r.audio[static_cast<std::size_t>(l)];
                const auto a =
                    std::find_if(line.begin(), line.end(), [&](const got_buffer& x) { return x.pts == g.pts; });
                ASSERT_NE(a, line.end()) << "no sound at the picture's time";
                ASSERT_EQ(a->bytes.size(), (s1 - s0) * 8);
                for (std::uint64_t s = s0; s < s1; ++s)
                    for (int ch = 0; ch < 2; ++ch) {
                        std::uint32_t x;
                        std::memcpy(&x, a->bytes.data() + (s - s0) * 8 + 4 * static_cast<std::uint64_t>(ch), 4);
                        ASSERT_EQ(x, ramp24(s, l, ch) << 8) << "sample " << s - s0 << " channel " << ch;
                    }
            }
        }
    }
}

}  // namespace

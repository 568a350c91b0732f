// Teletext through the SDI loop: the "application/x-teletext" payload
// pushed with picture k on the playout element's teletext pad comes out of
// the capture element's teletext pad with the same picture's time, holding
// the same data units (field, line and packet bytes) - on an HD output
// carried as an OP-47 subtitling packet, on an SD output as the System B
// waveform that the capture side slices again. Pictures without teletext
// give no teletext buffer.
#include <algorithm>
#include <set>

#include "sdi_loop.h"
#include "tests/vt_kr_renderer/test_teletext_enc_units.h"

namespace {

using namespace sdiloop;
using tt_test::unit;

struct ttx_case {
    const char* name;
    int mode;
    bool mplane;
    std::vector<int> lines;  // the playout element's teletext lines
};

// What frame k carries. On SD each packet sits on the line its unit names
// (the first field's lines in order, then the second's), so the units the
// capture side reads back name the same lines; HD keeps the units' own.
std::map<int, std::vector<tt_test::Unit>> teletext_of_frames()
{
    return {
        {4, {unit(1, true, 7), unit(2, true, 8), unit(3, false, 7)}},
        {5, {unit(4, true, 7)}},
        {9, {unit(5, true, 7), unit(6, true, 8), unit(7, true, 9), unit(8, false, 7), unit(9, false, 8)}},
        {10, {unit(10, false, 7)}},
    };
}

TEST(SdiLoop, TeletextComesBackAsTheSameDataUnitsFrameForFrame)
{
    ASSERT_TRUE(load_plugins());
    const ttx_case cases[] = {
        {"HD OP-47, multi-planar 1080i25, line 16", 2, true, {16}},
        {"HD OP-47, multi-planar 720p50, line 21", 6, true, {21}},
        {"SD waveform, multi-planar 576i25, lines 7 to 10", 0, true, {7, 8, 9, 10}},
        {"SD waveform, single-planar 576i25, lines 7 to 10", 0, false, {7, 8, 9, 10}},
    };
    const auto units = teletext_of_frames();
    for (const ttx_case& c : cases) {
        SCOPED_TRACE(c.name);
        board b;
        ASSERT_TRUE(b.nodes(c.mplane, c.mode));
        const output_report report(b);
        feed f;
        f.mode = c.mode;
        f.audio_lines = 0;
        for (int l : c.lines)
            f.vbi_lines[l - 1] = 1;
        for (const auto& [k, u] : units)
            f.teletext[k] = tt_test::payload(u);
        const loop_result r = run_loop(b, f, {"src_teletext"});
        EXPECT_TRUE(r.capture_stopped);
        EXPECT_TRUE(r.player_stopped);
        const auto shown = played_pictures(r);
        ASSERT_GE(shown.size(), static_cast<std::size_t>(f.frames));
        // Every picture that carried teletext was captured.
        std::set<std::uint32_t> numbers;
        for (const got_buffer* g : shown)
            numbers.insert(g->marker[0] & ~kTag);
        for (const auto& kv : units)
            ASSERT_TRUE(numbers.count(static_cast<std::uint32_t>(kv.first)))
                << "picture " << kv.first << " not captured";

        // Each teletext buffer belongs to a played picture, the one its
        // payload was pushed with.
        std::set<int> seen;
        for (const got_buffer& t : r.more.at("src_teletext")) {
            const auto pic =
                std::find_if(shown.begin(), shown.end(), [&](const got_buffer* g) { return g->pts == t.pts; });
            ASSERT_NE(pic, shown.end()) << "teletext at " << t.pts << " with no played picture";
            const int k = static_cast<int>((*pic)->marker[0] & ~kTag);
            SCOPED_TRACE(k);
            const auto want = units.find(k);
            ASSERT_NE(want, units.end()) << "teletext with a picture that had none";
            EXPECT_TRUE(seen.insert(k).second) << "teletext of a picture twice";
            EXPECT_TRUE(t.bytes == tt_test::payload(want->second)) << "the data units differ";
        }
        EXPECT_EQ(seen.size(), units.size()) << "teletext of a picture lost";
    }
}

}  // namespace

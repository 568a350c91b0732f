// The single-planar SDI loop with sound: the playout element plays its
// pictures, raw VBI rows and time codes on the single-planar video and VBI
// nodes and its two audio lines on the paced ALSA device "vt_paced"; the
// capture element reads the looped input and the ALSA device looped to that
// playback ("vt_paced_loop"). Every picture comes back once, in order, with
// its own VBI rows and time code; the sound comes back sample for sample
// (the 16-bit device keeps the top half of each word), without a gap or a
// repeat. On the wire, each picture's first sample airs at the start of the
// slot the picture airs in (to a few samples), picture for picture; and the
// capture side places the sound against the pictures as the wire carried it:
// the capture time of picture k's first sample less picture k's capture time
// equals, in board time, the air time of that sample less the start of the
// slot picture k aired in.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>

#include "sdi_loop.h"

namespace {

using namespace sdiloop;

// ALSA through the test configuration; the playout's device recorded.
class alsa_env {
public:
    explicit alsa_env(const std::string& record)
    {
        setenv("ALSA_CONFIG_PATH", vtemu::harness::alsa_test_config().c_str(), 1);
        setenv("VT_ALSA_PLUGIN", vtemu::harness::alsa_plugin_library().c_str(), 1);
        setenv("VT_ALSA_RECORD", record.c_str(), 1);
        unsetenv("VT_ALSA_LOOP_RECORD");
        unsetenv("VT_ALSA_SOURCE");
        snd_config_update_free_global();
    }
    ~alsa_env()
    {
        unsetenv("VT_ALSA_RECORD");
        snd_config_update_free_global();
    }
    alsa_env(const alsa_env&) = delete;
    alsa_env& operator=(const alsa_env&) = delete;
};

// One audio line as the capture element delivered it: the words of its two
// channels by sample position (the buffers' times on the 48 kHz grid).
struct captured_line {
    std::vector<std::uint32_t> words;  // two a sample
    std::string gap;                   // the first buffer that did not follow on its predecessor
};

captured_line join(const std::vector<got_buffer>& buffers)
{
    captured_line c;
    bool first = true;
    for (const got_buffer& b : buffers) {
        const std::uint64_t at = static_cast<std::uint64_t>(std::llround(static_cast<double>(b.pts) * 48000 / 1e9));
        if (!first && at != c.words.size() / 2 && c.gap.empty())
            c.gap = "buffer at sample " + std::to_string(at) + " after " + std::to_string(c.words.size() / 2);
        c.words.resize(std::max<std::size_t>(c.words.size(), (at * 8 + b.bytes.size()) / 4));
        std::memcpy(c.words.data() + at * 2, b.bytes.data(), b.bytes.size() / 4 * 4);
        first = false;
    }
    return c;
}

struct sp_case {
    const char* name;
    int mode;
};

TEST(SdiLoop, SinglePlanarSoundVbiRowsAndTimeCodeComeBackFrameForFrame)
{
    ASSERT_TRUE(load_plugins());
    const sp_case cases[] = {{"single-planar 1080i25", 2}, {"single-planar 720p50", 6}};
    for (const sp_case& c : cases) {
        SCOPED_TRACE(c.name);
        board b;
        ASSERT_TRUE(b.single_planar_recorded(c.mode));
        const output_report report(b);
        const std::string audio_rec = b.dir.file("audio.rec");
        const alsa_env alsa(audio_rec);
        feed f;
        f.mode = c.mode;
        f.audio_lines = 2;
        f.alsa = "vt_paced";
        f.alsa_in = "vt_paced_loop";
        f.top16 = true;
        f.timecode = true;
        f.vbi = vbi_node_geometry(c.mode);
        const loop_result r = run_loop(b, f, {"src_vbi"});
        int fps_n = 0, fps_d = 0;
        exact_rate(c.mode, fps_n, fps_d);

        std::vector<const got_buffer*> shown;
        std::uint32_t first = 0;
        ASSERT_NO_FATAL_FAILURE(expect_pictures_in_order(r, f.frames, shown, first));
        // The input ran before the output started: the first picture the
        // playout element was given aired first.
        EXPECT_EQ(first, 0u) << "the first pictures were lost";
        for (int i = 0; i < f.frames; ++i) {
            const got_buffer& g = *shown[static_cast<std::size_t>(i)];
            const std::uint32_t k = first + static_cast<std::uint32_t>(i);
            SCOPED_TRACE(k);
            ASSERT_NO_FATAL_FAILURE(expect_vbi_of_picture(r, g, static_cast<int>(k), f.vbi, fps_n, fps_d));
        }

        // The wire: which slot each picture aired in (its end), and when
        // each ALSA frame aired, both on CLOCK_MONOTONIC.
        std::map<std::uint32_t, std::int64_t> slot_end;
        for (const auto& x : vtemu::read_records(b.rec))
            if (!(x.header.flags & vtemu::record_repeat) && (x.header.flags & vtemu::record_marker) &&
                !slot_end.count(x.header.marker))
                slot_end[x.header.marker] = static_cast<std::int64_t>(x.header.time_ns);
        const int slowdown = slowdown_for(c.mode);
        const double slot_ns = 1e9 * fps_d / fps_n * slowdown;  // monotonic
        std::vector<std::uint16_t> aired;                       // top halves of line 0, channel 0, by wire position
        std::int64_t aired_t0 = 0;                              // wire position 0's time
        for (const auto& x : vtemu::read_records(audio_rec)) {
            const auto blob = x.blobs.find(vtemu::blob_type::pcm);
            if (blob == x.blobs.end() || x.header.height != 16 || x.header.width != 4)
                continue;
            if (aired.empty())
                aired_t0 = static_cast<std::int64_t>(x.header.time_ns) -
                           std::llround(static_cast<double>(x.header.slot) * 1e9 / 48000 * slowdown);
            aired.resize(std::max<std::size_t>(aired.size(), x.header.slot + x.header.sequence));
            for (std::uint32_t i = 0; i < x.header.sequence; ++i)
                std::memcpy(&aired[x.header.slot + i], blob->second.data() + i * 8u, 2);
        }
        ASSERT_FALSE(aired.empty()) << "the playout's ALSA device aired nothing in 16-bit, 4 channels";
        const auto aired_first = std::find_if(aired.begin(), aired.end(), [](std::uint16_t w) { return w != 0; });
        ASSERT_NE(aired_first, aired.end());
        const std::uint64_t w_first = static_cast<std::uint64_t>(aired_first - aired.begin());

        // The sound of each line, sample for sample, from its first sound on.
        std::int64_t capture_offset = 0;
        for (int l = 0; l < f.audio_lines; ++l) {
            SCOPED_TRACE(l);
            const captured_line line = join(r.audio[static_cast<std::size_t>(l)]);
            EXPECT_TRUE(line.gap.empty()) << line.gap;
            std::size_t c0 = 0;
            while (c0 < line.words.size() / 2 && line.words[2 * c0] == 0)
                ++c0;
            ASSERT_LT(c0, line.words.size() / 2) << "no sound captured";
            // The playout element places the sound once it knows the output's
            // slots, so the sound of the first pictures, which aired before,
            // is not played: the first sound is some sample of an early
            // picture. The sample count (12 bits) names it up to a multiple
            // of 4096; of those, the one whose picture aired when it aired.
            const std::uint64_t s_first = line.words[2 * c0] >> 20;
            const std::uint64_t k_last = first + static_cast<std::uint64_t>(f.frames) - 1;
            const std::uint64_t s_end = frame_sample(k_last + 1, fps_n, fps_d);
            const double air_first = static_cast<double>(aired_t0) +
                                     static_cast<double>(w_first) * 1e9 / 48000 * static_cast<double>(slowdown);
            std::uint64_t s0 = 0;
            double best = 0;
            bool found = false;
            for (std::uint64_t s = s_first; s < s_end; s += 4096) {
                std::uint64_t k = 0;
                while (frame_sample(k + 1, fps_n, fps_d) <= s)
                    ++k;
                if (!slot_end.count(kTag | static_cast<std::uint32_t>(k)))
                    continue;
                const double expected = static_cast<double>(slot_end[kTag | static_cast<std::uint32_t>(k)]) - slot_ns +
                                        static_cast<double>(s - frame_sample(k, fps_n, fps_d)) * 1e9 / 48000 *
                                            static_cast<double>(slowdown);
                if (!found || std::fabs(air_first - expected) < best) {
                    best = std::fabs(air_first - expected);
                    s0 = s;
                    found = true;
                }
            }
            ASSERT_TRUE(found) << "the first sound (count " << s_first << ") belongs to no picture that aired";
            // Only the sound of the pictures queued before the first slots
            // came back may be missing.
            ASSERT_LT(s0, frame_sample(first + 8, fps_n, fps_d)) << "the sound of more than the first pictures is lost";
            ASSERT_LE(c0 + (s_end - s0), line.words.size() / 2) << "the sound of the checked pictures was not captured";
            for (std::uint64_t s = s0; s < s_end; ++s)
                for (int ch = 0; ch < 2; ++ch)
                    ASSERT_EQ(line.words[2 * (c0 + (s - s0)) + static_cast<std::uint64_t>(ch)],
                              ramp_word(s, l, ch, true) & 0xFFFF0000u)
                        << "sample " << s << " channel " << ch << ": lost, repeated or shifted";
            if (l != 0)
                continue;
            // Against the pictures: the capture side's offset of each
            // picture's first sample from the picture equals the wire's.
            bool have_offset = false;
            int checked = 0;
            for (int i = 0; i < f.frames; ++i) {
                const got_buffer& g = *shown[static_cast<std::size_t>(i)];
                const std::uint32_t k = first + static_cast<std::uint32_t>(i);
                SCOPED_TRACE(k);
                const std::uint64_t s_k = frame_sample(k, fps_n, fps_d);
                if (s_k < s0)
                    continue;  // its first sample did not air
                ++checked;
                const std::int64_t t_sound = std::llround(static_cast<double>(c0 + (s_k - s0)) * 1e9 / 48000);
                const std::int64_t offset = t_sound - static_cast<std::int64_t>(g.pts);
                if (!have_offset)
                    capture_offset = offset;
                have_offset = true;
                ASSERT_EQ(offset, capture_offset) << "the sound drifts against the pictures";
                ASSERT_TRUE(slot_end.count(kTag | k)) << "picture not in the output's record";
                const double air_sound =
                    static_cast<double>(aired_t0) + static_cast<double>(w_first + (s_k - s0)) * 1e9 / 48000 * slowdown;
                const double air_picture = static_cast<double>(slot_end[kTag | k]) - slot_ns;
                const double wire_offset = (air_sound - air_picture) / slowdown;  // board time
                // The picture's first sample airs with its slot's start.
                ASSERT_NEAR(wire_offset, 0.0, 8e9 / 48000)
                    << "wire offset " << wire_offset << " ns: the sound airs apart from its picture";
                // The ALSA device's first frame follows its trigger time stamp
                // by up to a sample, and a loaded machine may delay the stamp
                // a little more: a few samples' grace, far below any shift of
                // a read block or a frame.
                ASSERT_NEAR(static_cast<double>(offset), wire_offset, 8e9 / 48000)
                    << "capture offset " << offset << " ns, wire offset " << wire_offset << " ns";
            }
            EXPECT_GE(checked, f.frames - 8) << "too few pictures with their sound";
        }
    }
}

}  // namespace

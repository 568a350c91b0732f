// The playout element end to end on the board emulator: numbered pictures
// and audio ramps pushed on the pads come out of the emulated SDI outputs as
// recorded on the "wire": every picture in order, each exactly the picture
// of its number, the sound of each picture with it, sample for sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "playout_run.h"

using playout::board;
using playout::feed;
using playout::outcome;

namespace {

struct shown {
    std::size_t first = 0;     // index in outcome::played of the first picture's first buffer
    std::uint32_t number = 0;  // its picture number
    bool ok = false;
};

// The played buffers from the first on: pictures `first_number`,
// `first_number` + 1, ... in order, `n` of them, each exactly that picture
// (both fields of it, in their parity, on interlaced multi-planar nodes),
// and no slot between them in which the board had nothing new to play.
shown expect_pictures(const outcome& o, const board& b, int mode, int n, std::uint32_t first_number)
{
    const vt_board_format_full& row = vt_board_formats_full[mode];
    const int per = playout::buffers_per_picture(b, mode);
    shown s;
    s.number = first_number;
    EXPECT_TRUE(o.reached) << "the board did not play the pictures in time\n" << o.console;
    EXPECT_GE(o.played.size(), static_cast<std::size_t>(n * per)) << o.console;
    if (o.played.size() < static_cast<std::size_t>(n * per))
        return s;
    // Repeated slots between the first and the last picture looked for.
    std::size_t at = 0;
    while (at < o.all.size() && o.all[at].header.buffer < 0)
        ++at;
    for (int i = 0; i < n * per; ++i, ++at) {
        if (at >= o.all.size()) {
            ADD_FAILURE() << "records end at buffer " << i;
            return s;
        }
        const vtemu::record_header& h = o.all[at].header;
        if (h.buffer < 0 || (h.flags & vtemu::record_repeat)) {
            ADD_FAILURE() << "slot " << h.slot << " repeated before picture " << first_number + i / per << "\n"
                          << o.console;
            return s;
        }
        const std::uint32_t k = first_number + static_cast<std::uint32_t>(i / per);
        EXPECT_EQ(h.marker, k) << "buffer " << i;
        const auto pic = playout::picture(row.width, row.height, k);
        if (per == 2) {
            EXPECT_EQ(h.field, i % 2 == 0 ? V4L2_FIELD_TOP : V4L2_FIELD_BOTTOM) << "buffer " << i;
            EXPECT_EQ(std::uint64_t{h.picture_hash}, playout::rows_hash(pic, row.width, row.height, i % 2, 2))
                << "picture " << k;
        } else {
            EXPECT_EQ(std::uint64_t{h.picture_hash}, playout::rows_hash(pic, row.width, row.height, 0, 1))
                << "picture " << k;
        }
        if (::testing::Test::HasFailure())
            return s;
    }
    s.ok = true;
    return s;
}

// The first picture on the wire is the first picture of the stream, on both
// node kinds (the multi-planar node counts its slots from 0, the
// single-planar one from 1; neither loses the first picture).
std::uint32_t first_picture(const board&)
{
    return 0u;
}

struct ModeCase {
    const char* name;
    int mode;
    int lines;
};

}  // namespace

TEST(PlayoutSinglePlanar, NumberedPicturesComeOutInOrder)
{
    const ModeCase cases[] = {{"576i25", 0, 0}, {"576i30", 1, 0}, {"720p59.94", 7, 0}, {"1080i25", 2, 0}};
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        board b;
        ASSERT_TRUE(b.single_planar(c.mode));
        feed f;
        f.mode = c.mode;
        const outcome o = playout::play(b, f);
        EXPECT_TRUE(o.stopped);
        expect_pictures(o, b, c.mode, f.frames, first_picture(b));
        EXPECT_EQ(o.console.find("fifo underflow"), std::string::npos) << o.console;
        EXPECT_EQ(o.console.find("drop"), std::string::npos) << o.console;
    }
}

TEST(PlayoutMultiPlanar, PicturesAndEmbeddedAudioComeOutSampleExact)
{
    const ModeCase cases[] = {
        {"576i25, 2 lines", 0, 2}, {"720p50, 1 line", 6, 1}, {"1080p29.97, 1 line", 12, 1}, {"576i30, no audio", 1, 0}};
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        board b;
        ASSERT_TRUE(b.multi_planar(c.mode));
        feed f;
        f.mode = c.mode;
        f.audio_lines = c.lines;
        const outcome o = playout::play(b, f);
        EXPECT_TRUE(o.stopped);
        const shown s = expect_pictures(o, b, c.mode, f.frames, first_picture(b));
        EXPECT_EQ(o.console.find("must be 16 or 32 bits"), std::string::npos) << o.console;
        if (!s.ok)
            continue;
        int fps_n = 0, fps_d = 0;
        playout::exact_rate(c.mode, fps_n, fps_d);
        // The words of every buffer in order: the ramps from the first
        // sample of the first picture played, without a gap or a repeat,
        // each picture's sound in that picture's buffers.
        std::uint64_t sample = playout::frame_sample(s.number, fps_n, fps_d);
        const int per = playout::buffers_per_picture(b, c.mode);
        std::uint64_t frame_samples = 0;
        for (int i = 0; i < f.frames * per; ++i) {
            const auto& blobs = o.played[s.first + static_cast<std::size_t>(i)].blobs;
            auto it = blobs.find(vtemu::blob_type::audio);
            ASSERT_NE(it, blobs.end());
            const std::vector<std::uint32_t> words = vtemu::audio_words(it->second);
            ASSERT_EQ(words.size() % 4, 0u);
            const std::uint64_t n = words.size() / 4;
            frame_samples += n;
            for (std::uint64_t k = 0; k < n; ++k)
                for (int ch = 0; ch < 4; ++ch) {
                    const int line = ch / 2;
                    const std::uint32_t want = line < c.lines ? static_cast<std::uint32_t>(static_cast<std::uint16_t>(
                                                                    playout::ramp(sample + k, line, ch % 2)))
                                                                    << 8
                                                              : 0u;
                    ASSERT_EQ(words[k * 4 + static_cast<std::uint64_t>(ch)], want)
                        << "buffer " << i << " sample " << k << " channel " << ch;
                }
            sample += n;
            if ((i + 1) % per == 0) {
                // Samples of one picture: 1920 at 25 fps (two field halves
                // on interlaced nodes), 960 at 50, the 1601/1602 cadence at
                // 29.97; silence of the picture's length without a line.
                const std::uint64_t k = s.number + static_cast<std::uint64_t>(i / per);
                EXPECT_EQ(frame_samples,
                          playout::frame_sample(k + 1, fps_n, fps_d) - playout::frame_sample(k, fps_n, fps_d))
                    << "picture " << k;
                frame_samples = 0;
            }
        }
    }
}

// ALSA beside the single-planar node, on the emulator's paced device: the
// sound that reached the wire is silence until the output's slots are known,
// then the ramp without a gap from a sample of one of the first pictures
// played, and each picture's first sample airs as that picture's slot begins
// (to a few samples). A video node whose played buffers carry no slot time
// (none, or the stamp they were queued with) cannot give the slots: after a
// few played buffers the sound starts with the pictures still queued, as
// written with each picture, and the element says so once; it then airs
// within a frame of its pictures.
TEST(PlayoutSinglePlanar, AlsaLinesComeOutSampleExactInStepWithTheirPictures)
{
    const struct {
        const char* name;
        int lines;
        const char* stamps;  // the video node's output_timestamp
        bool placed;
    } cases[] = {
        {"one line", 1, "slot", true},
        {"two lines", 2, "slot", true},
        {"one line, no time stamps", 1, "zero", false},
        {"two lines, copied time stamps", 2, "copy", false},
    };
    const std::string unplaced =
        "vt_kr_renderer: video device gives no slot times: sound is written with its pictures, not placed on their "
        "slots\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int lines = c.lines;
        board b;
        const int mode = 0;
        const int slowdown = playout::slowdown_for(mode);
        ASSERT_TRUE(b.single_planar(mode, 0,
                                    [&](vtemu::harness::board_config& cfg) { cfg.set("output_timestamp", c.stamps); }));
        const std::string pcm = b.file("alsa.rec");
        setenv("ALSA_CONFIG_PATH", vtemu::harness::alsa_test_config().c_str(), 1);
        setenv("VT_ALSA_PLUGIN", vtemu::harness::alsa_plugin_library().c_str(), 1);
        setenv("VT_ALSA_RECORD", pcm.c_str(), 1);
        feed f;
        f.mode = mode;
        f.audio_lines = lines;
        f.alsa = "vt_paced";
        // Without slot times the first pictures' sound waits longer.
        if (!c.placed)
            f.frames = 24;
        const outcome o = playout::play(b, f);
        unsetenv("VT_ALSA_RECORD");
        EXPECT_TRUE(o.stopped);
        const shown s = expect_pictures(o, b, mode, f.frames, first_picture(b));
        if (!s.ok)
            continue;
        EXPECT_EQ(o.console.find("snd_pcm_writei"), std::string::npos) << o.console;
        const std::size_t said = o.console.find(unplaced);
        if (c.placed) {
            EXPECT_EQ(said, std::string::npos) << o.console;
        } else {
            EXPECT_NE(said, std::string::npos) << o.console;
            if (said != std::string::npos) {
                EXPECT_EQ(o.console.find(unplaced, said + 1), std::string::npos) << "said more than once\n"
                                                                                 << o.console;
            }
        }

        const auto records = vtemu::read_records(pcm);
        ASSERT_FALSE(records.empty()) << o.console;
        const std::size_t frame_bytes = static_cast<std::size_t>(4 * lines);
        const std::uint64_t first_sample = playout::frame_sample(s.number, 25, 1);
        // The wire by stream position: the ramp index of each frame, -1 for
        // silence (what the device played while nothing was written is not
        // recorded).
        std::vector<std::int64_t> wire;
        for (const auto& r : records) {
            ASSERT_GE(r.header.slot, wire.size()) << "stream position " << r.header.slot << " recorded twice";
            wire.resize(r.header.slot, -1);
            ASSERT_EQ(r.header.width, static_cast<std::uint32_t>(2 * lines));
            const auto it = r.blobs.find(vtemu::blob_type::pcm);
            ASSERT_NE(it, r.blobs.end());
            for (std::size_t i = 0; i < it->second.size() / frame_bytes; ++i) {
                std::int16_t x[4];
                std::memcpy(x, it->second.data() + i * frame_bytes, frame_bytes);
                wire.push_back(playout::ramp_index(x, lines));
            }
        }
        std::size_t w0 = 0;
        while (w0 < wire.size() && wire[w0] < 0)
            ++w0;
        ASSERT_LT(w0, wire.size()) << "no sound aired\n" << o.console;
        // The sound starts at sample s0 of the stream counted from the first
        // picture played: only the sound of the first pictures, queued
        // before the slots were known (or found not to be given), may be
        // missing.
        const std::uint64_t s0 = (static_cast<std::uint64_t>(wire[w0]) - first_sample) & 0xFFFF;
        ASSERT_LT(s0, (c.placed ? 8u : 12u) * 1920) << "the sound of more than the first pictures is lost";
        const std::uint64_t need = static_cast<std::uint64_t>(f.frames) * 1920 - s0;
        ASSERT_GE(wire.size() - w0, need) << o.console;
        for (std::uint64_t i = 0; i < need; ++i)
            ASSERT_EQ(wire[w0 + i], static_cast<std::int64_t>((first_sample + s0 + i) & 0xFFFF))
                << "stream position " << w0 + i;

        // Each picture's first sample airs as its slot begins: a few
        // samples' grace for the moment the ALSA device's delay is read, a
        // frame where the sound only follows its pictures as written.
        const double period = 40e6 * slowdown;
        const double sample = 1e9 / 48000.0 * slowdown;
        const double grace = (c.placed ? 8 : 1920) * sample;
        int checked = 0;
        double worst = 0;
        for (int k = 0; k < f.frames; ++k) {
            const std::uint64_t first_of_k = static_cast<std::uint64_t>(k) * 1920;
            if (first_of_k < s0)
                continue;
            ++checked;
            const vtemu::record_header& v = o.played[s.first + static_cast<std::size_t>(k)].header;
            const double slot_start = static_cast<double>(v.time_ns) - period;
            const std::uint64_t p = w0 + (first_of_k - s0);
            const vtemu::record* at = nullptr;
            for (const auto& r : records)
                if (r.header.slot <= p)
                    at = &r;
            ASSERT_NE(at, nullptr);
            const double audio =
                static_cast<double>(at->header.time_ns) + static_cast<double>(p - at->header.slot) * sample;
            if (std::fabs(audio - slot_start) > std::fabs(worst))
                worst = audio - slot_start;
            EXPECT_NEAR(audio, slot_start, grace) << "picture " << s.number + static_cast<std::uint32_t>(k)
                                                  << ": audio " << (audio - slot_start) / 1e6 << " ms off";
        }
        std::printf("%s: sound from sample %llu, at most %.1f samples from its pictures' slots\n", c.name,
                    static_cast<unsigned long long>(s0), worst / sample);
        EXPECT_GE(checked, f.frames - (c.placed ? 8 : 12));
    }
}

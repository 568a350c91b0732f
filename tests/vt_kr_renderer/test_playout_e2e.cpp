// The playout element end to end on the board emulator: numbered pictures,
// audio ramps, time code, VBI lines, SCTE-35 and teletext pushed on the pads
// come out of the emulated SDI outputs as recorded on the "wire".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mpegcore/scte/scte_convert.h"
#include "playout_run.h"
#include "scte/scte35_fixtures.h"
#include "test_teletext_enc_units.h"
#include "test_vanc_lines.h"

using playout::board;
using playout::feed;
using playout::outcome;

namespace {

std::string single_planar(int mode, const std::string& rec, const std::string& vbi_rec, const std::string& extra = "")
{
    return "[node /dev/vtp_video0]\nkind = sdi-out\nmode = " + std::to_string(mode) + "\nrecord = " + rec + "\n" +
           extra + "[node /dev/vtp_vbi0]\nkind = sdi-out-vbi\nvideo = /dev/vtp_video0\nrecord = " + vbi_rec + "\n";
}

std::string multi_planar(int mode, const std::string& rec, const std::string& extra = "")
{
    return "[node /dev/vtp_mplane0]\nkind = sdi-out-mplane\nmode = " + std::to_string(mode) + "\nrecord = " + rec +
           "\n" + extra;
}

// Where the pictures come out in order: the longest stretch of played
// records whose numbers go up by one (both fields of a picture on interlaced
// multi-planar nodes). A loaded machine may make the first frames of a run
// late, and the output then skips to keep time; that stretch must hold at
// least `n` pictures, each exactly the picture of its number.
struct run {
    std::size_t first = 0;  // record index
    int frames = 0;
    std::uint32_t number = 0;  // picture number of the first
};

run expect_pictures_in_order(const outcome& o, int mode, int n, bool fields)
{
    const vt_board_format_full& row = vt_board_formats_full[mode];
    const std::size_t per = fields ? 2 : 1;
    run best, cur;
    for (std::size_t i = 0; i + per <= o.played.size(); i += per) {
        const auto& h = o.played[i].header;
        bool ok = (h.flags & vtemu::record_marker) != 0;
        if (fields)
            ok = ok && o.played[i + 1].header.marker == h.marker && h.field == V4L2_FIELD_TOP &&
                 o.played[i + 1].header.field == V4L2_FIELD_BOTTOM;
        if (ok && cur.frames > 0 && h.marker == cur.number + static_cast<std::uint32_t>(cur.frames)) {
            ++cur.frames;
        } else {
            cur = run{i, ok ? 1 : 0, h.marker};
        }
        if (cur.frames > best.frames)
            best = cur;
    }
    EXPECT_GE(best.frames, n) << o.console;
    for (int f = 0; f < best.frames; ++f) {
        const std::uint32_t k = best.number + static_cast<std::uint32_t>(f);
        const auto pic = playout::picture(row.width, row.height, k);
        for (std::size_t p = 0; p < per; ++p) {
            const vtemu::record_header& h = o.played[best.first + static_cast<std::size_t>(f) * per + p].header;
            const std::uint64_t want = fields ? playout::rows_hash(pic, row.width, row.height, static_cast<int>(p), 2)
                                              : playout::rows_hash(pic, row.width, row.height, 0, 1);
            EXPECT_EQ(h.picture_hash, want) << "picture " << k << " buffer " << p;
        }
    }
    return best;
}

struct ModeCase {
    const char* name;
    int mode;
    int lines;
};

}  // namespace

TEST(PlayoutSinglePlanar, NumberedPicturesComeOutInOrder)
{
    const ModeCase cases[] = {{"1080i25", 2, 0}, {"1080p29.97", 12, 0}, {"1080p50", 4, 0}};
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        board b;
        const std::string rec = b.file("video.rec"), vrec = b.file("vbi.rec");
        ASSERT_TRUE(b.configure(single_planar(c.mode, rec, vrec)));
        feed f;
        f.mode = c.mode;
        f.frames = 12;
        const outcome o = playout::play("/dev/vtp_video0", rec, f);
        EXPECT_TRUE(o.stopped);
        expect_pictures_in_order(o, c.mode, f.frames, false);
        // No audio line: nothing printed per frame about audio.
        EXPECT_EQ(o.console.find("must be 16 or 32 bits"), std::string::npos) << o.console;
        EXPECT_EQ(o.console.find("drop"), std::string::npos) << o.console;
    }
}

TEST(PlayoutMultiPlanar, PicturesAndEmbeddedAudioComeOutSampleExact)
{
    const ModeCase cases[] = {{"1080i25, 2 lines", 2, 2}, {"1080p29.97, 1 line", 12, 1}, {"1080p50, 1 line", 4, 1},
                              {"1080i25, no audio", 2, 0}};
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        board b;
        const std::string rec = b.file("mplane.rec");
        ASSERT_TRUE(b.configure(multi_planar(c.mode, rec)));
        feed f;
        f.mode = c.mode;
        f.frames = 12;
        f.audio_lines = c.lines;
        const outcome o = playout::play("/dev/vtp_mplane0", rec, f);
        EXPECT_TRUE(o.stopped);
        const bool fields = vt_board_formats_full[c.mode].bInterlace;
        const run r = expect_pictures_in_order(o, c.mode, f.frames, fields);
        EXPECT_EQ(o.console.find("must be 16 or 32 bits"), std::string::npos) << o.console;
        if (::testing::Test::HasFatalFailure() || r.frames == 0)
            continue;
        const std::uint32_t first = r.number;
        int fps_n = 0, fps_d = 0;
        playout::exact_rate(c.mode, fps_n, fps_d);
        // The words of every buffer in order: the ramps from the first
        // sample of the first picture played, without a gap or a repeat.
        std::uint64_t sample = playout::frame_sample(first, fps_n, fps_d);
        const int per = fields ? 2 : 1;
        std::uint64_t frame_samples = 0;
        for (int i = 0; i < r.frames * per; ++i) {
            const auto& blobs = o.played[r.first + static_cast<std::size_t>(i)].blobs;
            auto it = blobs.find(vtemu::blob_type::audio);
            ASSERT_NE(it, blobs.end());
            const std::vector<std::uint32_t> words = vtemu::audio_words(it->second);
            ASSERT_EQ(words.size() % 4, 0u);
            const std::uint64_t n = words.size() / 4;
            frame_samples += n;
            for (std::uint64_t s = 0; s < n; ++s)
                for (int ch = 0; ch < 4; ++ch) {
                    const int line = ch / 2;
                    const std::uint32_t want =
                        line < c.lines
                            ? static_cast<std::uint32_t>(static_cast<std::uint16_t>(playout::ramp(sample + s, line, ch % 2)))
                                  << 8
                            : 0u;
                    ASSERT_EQ(words[s * 4 + static_cast<std::uint64_t>(ch)], want)
                        << "buffer " << i << " sample " << s << " channel " << ch;
                }
            sample += n;
            if ((i + 1) % per == 0) {
                // Samples of one picture: 1920 at 25 and 50 fps halves, the
                // 1601/1602 cadence at 29.97.
                const std::uint64_t k = first + static_cast<std::uint64_t>(i / per);
                if (c.lines > 0)
                    EXPECT_EQ(frame_samples, playout::frame_sample(k + 1, fps_n, fps_d) - playout::frame_sample(k, fps_n, fps_d))
                        << "picture " << k;
                else
                    EXPECT_GT(frame_samples, 0u);
                frame_samples = 0;
            }
        }
    }
}

TEST(PlayoutSinglePlanar, AlsaLinesComeOutSampleExactFromTheFirstPicture)
{
    for (int lines : {1, 2}) {
        SCOPED_TRACE(lines);
        board b;
        const std::string rec = b.file("video.rec"), vrec = b.file("vbi.rec"), raw = b.file("alsa.raw");
        ASSERT_TRUE(b.configure(single_planar(2, rec, vrec)));
        // A file PCM that appends: a restart of the output under load
        // reopens the device, and what was played before must stay.
        const std::string conf = b.file("alsa.conf");
        std::ofstream(conf) << "pcm.null_sink { type null }\n"
                               "pcm.vt_append { type file slave.pcm \"null_sink\" file \""
                            << raw << "\" format \"raw\" truncate false }\n";
        setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
        feed f;
        f.mode = 2;
        f.frames = 15;
        f.audio_lines = lines;
        f.alsa = "vt_append";
        const outcome o = playout::play("/dev/vtp_video0", rec, f);
        EXPECT_TRUE(o.stopped);
        expect_pictures_in_order(o, 2, f.frames, false);
        std::ifstream in(raw, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t frame_bytes = static_cast<std::size_t>(4 * lines);
        ASSERT_GE(bytes.size(), static_cast<std::size_t>(f.frames) * 1920 * frame_bytes) << o.console;
        // Each sample frame carries the ramp index of every channel; the
        // stream is the ramp frame by frame: it starts on a picture's first
        // sample and moves on only by whole pictures when the output skips.
        std::uint64_t expect = 0, longest = 0, stretch = 0;
        for (std::size_t s = 0; s < bytes.size() / frame_bytes; ++s) {
            std::uint64_t index = 0;
            for (int ch = 0; ch < 2 * lines; ++ch) {
                std::int16_t x;
                std::memcpy(&x, bytes.data() + s * frame_bytes + 2 * static_cast<std::size_t>(ch), 2);
                // 43691 is the inverse of 3 modulo 65536.
                const std::uint64_t i = (static_cast<std::uint16_t>(x - (ch / 2) * 1000 - (ch % 2) * 17) * 43691ull) & 0xFFFF;
                if (ch == 0)
                    index = i;
                ASSERT_EQ(i, index) << "sample " << s << " channel " << ch;
            }
            if (s == 0 || index != expect) {
                ASSERT_EQ(index % 1920, 0u) << "sample " << s << " starts mid-picture";
                stretch = 0;
            }
            expect = index + 1;
            longest = std::max(longest, ++stretch);
        }
        EXPECT_GE(longest, static_cast<std::uint64_t>(f.frames) * 1920);
    }
}

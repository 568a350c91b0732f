// Embedded audio of the multi-planar node: the board's ramps (each sample
// names its channel and counts the samples) reach the audio pads sample by
// sample, one buffer per frame at the frame's time, in the frame's share of
// 48 kHz (1920 at 25 Hz, 1601 or 1602 at 29.97 Hz), at the width the peer
// takes.
#include "capture_fixture.h"
#include "test_sink_pad.h"

#include <cmath>

#include "tests/emulator/harness/vtemu_harness.h"
#include "tests/emulator/vtemu_content.h"
#include "vt_kr_capture/vt_frame_clock.h"

namespace {

using captest::element;
using captest::test_sink;
namespace harness = vtemu::harness;

struct audio_case {
    const char* name;
    int mode;
    int bits;
    const char* accept;
};

// The ramp's sample count and channel out of one delivered sample.
struct ramp_value {
    uint32_t sample;
    int channel;  // -1: the width does not carry it
};

ramp_value read_sample(const uint8_t* p, int bits)
{
    if (bits == 32) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        // 24 board bits at the top: the count above the channel nibble.
        return {v >> 16, static_cast<int>((v >> 12) & 0xF)};
    }
    uint16_t v;
    std::memcpy(&v, p, 2);
    return {v, -1};
}

TEST(CaptureEmbeddedAudio, RampsArriveSampleExactPerFrame)
{
    const audio_case cases[] = {
        {"1080i25 HD audio, 32 bits", 2, 32, "audio/x-raw, format=S32LE"},
        {"1080p29.97 HD audio, 32 bits", 12, 32, "audio/x-raw, format=S32LE"},
        {"576i25 SD audio, 16 bits", 0, 16, "audio/x-raw, format=S16LE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness::temp_dir dir;
        harness::board_config cfg;
        cfg.node(captest::kMplaneNode, vtemu::kind::sdi_in_mplane).mode(c.mode).set("audio_channels", 8);
        ASSERT_TRUE(cfg.load(dir));

        element el;
        {
            captest::stdout_capture quiet;
            g_object_set(el.e, "v4l2", captest::kMplaneNode, "mode", static_cast<guint>(c.mode),
                         "number_of_audio_lines", 2u, nullptr);
        }
        test_sink video, pair0(c.accept), pair1(c.accept);
        pair0.keep_data();
        pair1.keep_data();
        video.inspect([](const uint8_t*, size_t, test_sink::kept&) {});
        GstPad* pads[3] = {el.pad("src_video"), el.pad("src_audio0"), el.pad("src_audio1")};
        ASSERT_TRUE(video.link_from(pads[0]));
        ASSERT_TRUE(pair0.link_from(pads[1]));
        ASSERT_TRUE(pair1.link_from(pads[2]));
        for (GstPad* p : pads)
            gst_object_unref(p);
        {
            captest::stdout_capture quiet;
            ASSERT_NE(gst_element_set_state(el.e, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
            EXPECT_TRUE(captest::wait_for([&] { return pair0.buffers() >= 12 && pair1.buffers() >= 12; },
                                          captest::kMediaBound));
            gst_element_set_state(el.e, GST_STATE_NULL);
        }
        const std::string format = c.bits == 32 ? "S32LE" : "S16LE";
        const size_t block = static_cast<size_t>(c.bits / 8 * 2);
        const vt_frame_clock clock(static_cast<vt_v4l2_enum_video_format>(c.mode));
        const bool fractional = clock.den() == 1001;
        int pair = 0;
        for (const test_sink* sink : {&pair0, &pair1}) {
            SCOPED_TRACE(pair);
            EXPECT_EQ(sink->caps(), "audio/x-raw, format=(string)" + format +
                                        ", rate=(int)48000, channels=(int)2, layout=(string)interleaved, "
                                        "channel-mask=(bitmask)0x0000000000000003");
            const auto got = sink->data();
            ASSERT_GE(got.size(), 12u);
            uint32_t next = 0;
            uint64_t in_five = 0;
            for (size_t k = 0; k < got.size(); ++k) {
                SCOPED_TRACE(k);
                const auto& b = got[k];
                // The frame of the buffer, from its time.
                const double exact = static_cast<double>(b.pts) * clock.num() / (1e9 * clock.den());
                const uint64_t n = static_cast<uint64_t>(std::llround(exact));
                EXPECT_EQ(b.pts, clock.frame_time(n));
                EXPECT_EQ(b.duration, clock.frame_time(n + 1) - clock.frame_time(n));
                ASSERT_EQ(b.bytes.size() % block, 0u);
                const size_t samples = b.bytes.size() / block;
                if (fractional) {
                    EXPECT_TRUE(samples == 1601 || samples == 1602) << samples;
                    in_five += samples;
                    if (k % 5 == 4) {
                        EXPECT_EQ(in_five, 8008u);
                        in_five = 0;
                    }
                } else {
                    EXPECT_EQ(samples, 1920u);
                }
                // Offsets count the pair's bytes at the width it carries,
                // without gaps.
                if (k > 0) {
                    EXPECT_EQ(b.offset, got[k - 1].offset_end);
                }
                EXPECT_EQ(b.offset_end - b.offset, b.bytes.size());
                for (size_t s = 0; s < samples; ++s) {
                    const uint8_t* p = b.bytes.data() + s * block;
                    const ramp_value l = read_sample(p, c.bits), r = read_sample(p + block / 2, c.bits);
                    if (k == 0 && s == 0)
                        next = l.sample;
                    ASSERT_EQ(l.sample, next & 0xFFFF) << "sample " << s;
                    ASSERT_EQ(r.sample, next & 0xFFFF) << "sample " << s;
                    if (l.channel >= 0) {
                        ASSERT_EQ(l.channel, 2 * pair);
                        ASSERT_EQ(r.channel, 2 * pair + 1);
                    }
                    ++next;
                }
            }
            // The first frame's audio is the board's audio of its first
            // frame, sequence 1.
            const vt_board_rate rate = vt_board_formats_full[c.mode].fps_r;
            EXPECT_EQ(got[0].bytes.empty() ? 0u : read_sample(got[0].bytes.data(), c.bits).sample,
                      vtemu::audio_start(1, static_cast<uint32_t>(rate.num), static_cast<uint32_t>(rate.den)) & 0xFFFF);
            ++pair;
        }
    }
}

}  // namespace

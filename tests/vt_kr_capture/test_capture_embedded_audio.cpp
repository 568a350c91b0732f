// Embedded audio of the multi-planar node: the board's ramps (each sample
// names its channel and counts the samples) reach the audio pads sample by
// sample, one buffer per frame at the frame's time, in the frame's share of
// 48 kHz (1920 at 25 Hz, 1601 or 1602 at 29.97 Hz), at the width the peer
// takes.
#include "alsa_file.h"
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

// AC-3 in an embedded pair reaches its pad as the multi-planar video thread
// hands it over: each frame's 32-bit samples at the pair's byte position
// (8 bytes a sample frame). Every burst is one buffer holding its AC-3
// frame, stamped with the 48 kHz time of its place in the pair.
TEST(CaptureEmbeddedAudio, Ac3BurstsInFramesOf32BitSamples)
{
    const auto s = ac3_test::make("5.1", 384, 0.4);
    const auto frames = s.frames();
    ASSERT_GE(frames.size(), 8u);
    emutest::load_config(captest::board_config(0));
    // The pair's type comes from the ALSA device named when the pads are made.
    alsa_test::raw_file narrow(alsa_test::ac3_beside_pcm(s, 16));
    element el;
    {
        captest::stdout_capture quiet;
        g_object_set(el.e, "v4l2", captest::kSeparateNode, "alsa", "vt_in_file", "number_of_audio_lines", 2u, nullptr);
        // Pads active, no capture thread: the test plays the video thread.
        ASSERT_NE(gst_element_set_state(el.e, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    }
    test_sink sink;
    sink.keep_data();
    ASSERT_TRUE(sink.link_from(el.e, "src_audio0"));
    vt_capture* engine = el.engine();
    ASSERT_TRUE(engine->neogation());
    auto pads = engine->audio_pads();
    ASSERT_EQ(pads.size(), 2u);
    ASSERT_EQ(pads.front()->m_psdi_burst->get_data_type(), vt_sdi_burst_ac3);
    // What the detection left waiting goes, as at every start.
    pads.front()->m_psdi_burst->flash();
    // The bursts go downstream from the sound's sender, as in a run.
    ASSERT_TRUE(engine->sound_sender().start());

    // The bursts as the board's 32-bit samples (the 16-bit words on top),
    // one frame of 1920 sample frames at a time.
    const size_t total = s.spdif.size() / 4;
    const VTSDK::VTSoundFormat pair(0, 48000, 32, 2);
    for (size_t first = 0; first + 1920 <= total; first += 1920) {
        VTSDK::VTSound sound;
        ASSERT_TRUE(sound.init(1920 * 8, pair));
        for (size_t f = 0; f < 1920; ++f)
            for (size_t ch = 0; ch < 2; ++ch) {
                uint8_t* out = sound.data() + f * 8 + ch * 4;
                out[0] = out[1] = 0;
                out[2] = s.spdif[(first + f) * 4 + 2 * ch];
                out[3] = s.spdif[(first + f) * 4 + 2 * ch + 1];
            }
        sound.markFilled(1920);
        const uint64_t n = first / 1920;
        engine->push_audio_frame(*pads.front(), n * 40 * GST_MSECOND, (n + 1) * 40 * GST_MSECOND, first * 8,
                                 (first + 1920) * 8, sound);
    }
    const size_t whole = (total / 1920 * 1920) / 1536;
    const size_t expected = std::min(whole, frames.size()) - 1;
    EXPECT_TRUE(captest::wait_for([&] { return sink.buffers() >= expected; }, captest::kMediaBound))
        << "the sender pushed " << sink.buffers() << " of " << expected << " bursts";
    {
        captest::stdout_capture quiet;
        gst_element_set_state(el.e, GST_STATE_NULL);
    }
    const auto got = sink.data();
    ASSERT_GE(got.size(), expected);
    for (size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(got[k].bytes == frames[k]);
        EXPECT_EQ(got[k].pts, k * 32 * GST_MSECOND);
    }
}

}  // namespace

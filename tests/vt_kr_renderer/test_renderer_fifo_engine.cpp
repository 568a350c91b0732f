// The fifo engine as the pads and the playout thread use it: dropped
// stamps, sticky overflow, SCTE-35 input checks, and the software PLL
// correcting a stream whose clock drifts against the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "vt_kr_renderer/vt_alarms_dispatcher.h"
#include "vt_kr_renderer/vt_fifo_engine.h"
#include "vt_kr_renderer/vt_frame_clock.h"

namespace {

constexpr std::uint64_t ms = 1000000;

struct FifoEngine : ::testing::Test {
    vt_renderer_statistics stats;
    vt_alarms_dispatcher alarms;
    vt_fifo_engine fifo{stats, alarms};
    VTSDK::VTImage picture;
    VTSDK::VTImage out_image;
    VTSDK::VTSound out_sound;
    std::vector<std::uint8_t> teletext, scte104;

    void make(std::uint32_t lines, std::uint64_t frames = 8)
    {
        fifo.create_video_stream(25.0f, VTSDK::FORMAT_UYVY, VTSDK::VTSize(16, 8), VTSDK::FieldOrder_Upper_First);
        fifo.create_sound_stream(lines, VTSDK::VTSoundFormat(0, 48000, 16, 2));
        fifo.create_teletext_stream(25.0f);
        fifo.create_scte104_stream(25.0f);
        fifo.create_vbi_stream(25.0f);
        fifo.alloc_fifo(frames);
        picture.InitImage(VTSDK::VTSize(16, 8), VTSDK::FieldOrder_Upper_First, VTSDK::FORMAT_UYVY);
        std::memset(picture.data(), 0x80, static_cast<size_t>(picture.size()));
    }
    bool video(std::uint64_t pts, std::uint64_t sys = 0)
    {
        return fifo.add_video_frame(pts, pts + 40 * ms, pts, sys, picture, 0);
    }
    vt_fifo_state map(std::uint32_t n)
    {
        teletext.clear();
        scte104.clear();
        return fifo.map_next_data(n, out_image, out_sound, teletext, scte104);
    }
};

TEST_F(FifoEngine, UntimedVideoAndUnknownLinesAreDroppedAsSuccess)
{
    make(1);
    EXPECT_TRUE(video(vt_fifo_engine::kNoTime));
    EXPECT_TRUE(fifo.video_indexes().empty());
    VTSDK::VTSound s(7680, VTSDK::VTSoundFormat(0, 48000, 16, 2));
    EXPECT_TRUE(fifo.add_audio_frame(5, 0, 40 * ms, 0, s));
    EXPECT_TRUE(fifo.add_audio_frame(0, vt_fifo_engine::kNoTime, 0, 0, s));
    EXPECT_EQ(fifo.get_state(), fifo_ok);
}

TEST_F(FifoEngine, OverflowIsStickyUntilReset)
{
    make(0, 2);
    EXPECT_TRUE(video(0));
    EXPECT_TRUE(video(40 * ms));
    // The pictures refused until the reset are the same fault, which one
    // line reports: the output restarts once for it.
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(video(80 * ms));
    EXPECT_FALSE(video(120 * ms));
    EXPECT_FALSE(video(160 * ms));
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "vt_kr_renderer: fifo overflow, video fifo overflow\n");
    EXPECT_EQ(fifo.get_state(), fifo_overflow);
    out_image = VTSDK::VTImage();
    EXPECT_EQ(map(0), fifo_overflow);
    EXPECT_TRUE(out_image.isEmpty());  // untouched
    fifo.reset();
    EXPECT_EQ(fifo.get_state(), fifo_ok);
    EXPECT_TRUE(video(0));
    EXPECT_EQ(map(0), fifo_ok);
    // Without audio lines the sound output is left as it was.
    EXPECT_EQ(out_sound.size(), 0u);
    // The queue is empty now: the repeat makes it an underflow.
    EXPECT_EQ(map(1), fifo_underflow);
}

// A pause keeps the queue and its numbering; a flush empties it and says
// so to the playout thread, which must not map a frame of the old numbering
// on what comes after, until it has taken the flush.
TEST_F(FifoEngine, PauseKeepsTheQueueAndAFlushIsReportedUntilTaken)
{
    make(0);
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(video(static_cast<std::uint64_t>(k) * 40 * ms));
    EXPECT_EQ(fifo.start(), 0);
    EXPECT_EQ(map(0), fifo_ok);
    fifo.pause();
    EXPECT_FALSE(fifo.started());
    EXPECT_EQ(fifo.video_indexes(), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(fifo.start(), 1);

    fifo.flush();
    EXPECT_TRUE(fifo.video_indexes().empty());
    EXPECT_TRUE(video(0));  // the new position, from its own origin
    out_image = VTSDK::VTImage();
    EXPECT_EQ(map(2), fifo_flushed);
    EXPECT_TRUE(out_image.isEmpty());  // nothing mapped
    EXPECT_EQ(fifo.get_state(), fifo_flushed);
    fifo.flush_taken();
    EXPECT_EQ(fifo.get_state(), fifo_ok);
    EXPECT_EQ(fifo.start(), 0);
    EXPECT_EQ(map(0), fifo_ok);
}

// After the end of a stream the output holds the last picture in silence:
// that silence must be what a mapped frame's sound is (the ALSA device
// refuses any other format), also for a playout thread that never mapped one.
TEST_F(FifoEngine, TheHeldSilenceIsShapedAsTheMappedSound)
{
    make(2);
    EXPECT_TRUE(video(0));
    VTSDK::VTSound s(7680, VTSDK::VTSoundFormat(0, 48000, 16, 2));
    s.silense(1920);
    std::memset(s.data(), 0x11, s.size());  // sound, not silence
    for (std::uint32_t line = 0; line < 2; ++line)
        EXPECT_TRUE(fifo.add_audio_frame(line, 0, 40 * ms, 0, s));
    fifo.start();
    ASSERT_EQ(map(0), fifo_ok);

    VTSDK::VTSound held;  // as a thread started after the end holds it
    ASSERT_TRUE(fifo.silent_frame(1, held));
    EXPECT_EQ(held.format().channels(), out_sound.format().channels());
    EXPECT_EQ(held.format().frequency(), out_sound.format().frequency());
    EXPECT_EQ(held.format().bit_per_sample(), out_sound.format().bit_per_sample());
    EXPECT_EQ(held.samples(), out_sound.samples());
    const std::size_t bytes = static_cast<std::size_t>(held.samples()) * held.format().block_align();
    ASSERT_GT(bytes, 0u);
    EXPECT_TRUE(std::all_of(held.data(), held.data() + bytes, [](unsigned char b) { return b == 0; }));

    // Without a sound line the output has no sound: nothing is made.
    vt_fifo_engine silent{stats, alarms};
    silent.create_video_stream(25.0f, VTSDK::FORMAT_UYVY, VTSDK::VTSize(16, 8), VTSDK::FieldOrder_Upper_First);
    silent.create_sound_stream(0, VTSDK::VTSoundFormat(0, 48000, 16, 2));
    VTSDK::VTSound none;
    EXPECT_TRUE(silent.silent_frame(1, none));
    EXPECT_FALSE(none.format().isValid());
}

// The output's start waits for the sound of the first pictures on the
// linked lines only, and up to the end of the pictures asked for.
TEST_F(FifoEngine, TheSoundOfTheFirstPicturesIsThereOnEveryLineAskedFor)
{
    make(2);
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(video(static_cast<std::uint64_t>(k) * 40 * ms));
    EXPECT_TRUE(fifo.sound_of_first_pictures(0u, 4));  // no line linked
    EXPECT_FALSE(fifo.sound_of_first_pictures(1u, 1));
    VTSDK::VTSound s(7680, VTSDK::VTSoundFormat(0, 48000, 16, 2));
    s.silense(1920);
    for (int k = 0; k < 2; ++k)
        EXPECT_TRUE(fifo.add_audio_frame(0, static_cast<std::uint64_t>(k) * 40 * ms, (k + 1) * 40 * ms, 0, s));
    EXPECT_TRUE(fifo.sound_of_first_pictures(1u, 1));
    EXPECT_TRUE(fifo.sound_of_first_pictures(1u, 2));
    EXPECT_FALSE(fifo.sound_of_first_pictures(1u, 3));
    EXPECT_FALSE(fifo.sound_of_first_pictures(3u, 1));  // line 1 has none yet
    EXPECT_TRUE(fifo.add_audio_frame(1, 0, 40 * ms, 0, s));
    EXPECT_TRUE(fifo.sound_of_first_pictures(3u, 1));
}

TEST_F(FifoEngine, AudioOfAnotherChannelCountIsAnOverflow)
{
    make(1);
    VTSDK::VTSound six(1920 * 12, VTSDK::VTSoundFormat(0, 48000, 16, 6));
    std::memset(six.data(), 0, six.size());
    EXPECT_FALSE(fifo.add_audio_frame(0, 0, 40 * ms, 0, six));
    EXPECT_EQ(fifo.get_state(), fifo_overflow);
}

TEST_F(FifoEngine, Scte35InputIsCheckedBeforeItIsRead)
{
    make(0);
    const std::uint8_t pointer_past_end[] = {5, 0, 0, 0, 0};
    EXPECT_FALSE(fifo.add_scte35_frame(pointer_past_end, sizeof pointer_past_end));
    EXPECT_FALSE(fifo.add_scte35_frame(nullptr, 4));
    const std::uint8_t not_a_section[] = {0, 0xFC, 0x30, 0x11, 0, 0, 0, 0};
    EXPECT_TRUE(fifo.add_scte35_frame(not_a_section, sizeof not_a_section));
    EXPECT_EQ(map(0), fifo_underflow);  // nothing was queued anywhere
    EXPECT_TRUE(scte104.empty());
}

TEST_F(FifoEngine, NoCorrectionBeforeStartOrWithThePllOff)
{
    make(0);
    EXPECT_TRUE(video(123456789, 5000000));
    EXPECT_EQ(stats.m_video.nFrameArrivalTime.get(), 123456789u);
    fifo.start();
    fifo.set_use_pll(false);
    EXPECT_TRUE(video(163456789, 5400000));
    EXPECT_EQ(stats.m_video.nFrameArrivalTime.get(), 163456789u);
}

TEST_F(FifoEngine, FirstCorrectedStampIsTheInputOnTheHundredNanosecondGrid)
{
    make(0);
    fifo.start();
    // Device time 0: no PLL step, no offset yet.
    EXPECT_TRUE(video(1000000099, 0));
    EXPECT_EQ(stats.m_video.nFrameArrivalTime.get(), 1000000099u);
    // The first frame with a device time resets the PLL: zero error.
    EXPECT_TRUE(video(1040000099, 400000));
    const std::uint64_t got = stats.m_video.nFrameArrivalTime.get();
    EXPECT_TRUE(got == 1040000000u || got == 1039999900u) << got;
    EXPECT_EQ(fifo.pll_regulator(), 0);
}

// A stream whose clock runs ppm away from the device: the PLL pulls the
// corrected stamps onto the device's time line with the loop's steady lag
// (e - v, see the PLL's own tests), and the other streams get the same
// regulator offset.
TEST_F(FifoEngine, PllPullsADriftingStreamOntoTheDeviceClock)
{
    make(0, 4);
    fifo.start();
    const double ppm = -200;            // the stream's clock runs fast
    const std::int64_t frame = 400000;  // 40 ms in 100 ns units
    const std::int64_t stream_frame = frame - static_cast<std::int64_t>(frame * ppm * 1e-6);
    const double v = static_cast<double>(frame - stream_frame) / 1e7;
    const double steady_lag_ms = (v * (1 - 0.01 * 1000 / 999) / 1e-4 - v) * 1e3;
    const std::int64_t sys0 = 10000000;
    const std::uint64_t pts0 = 3 * 1000 * ms;
    const int steps = 150000;
    std::uint64_t first = 0;
    double lag_ms = 0, uncorrected_ms = 0;
    for (int k = 0; k < steps; ++k) {
        const std::int64_t sys = sys0 + k * frame;
        const std::uint64_t pts = pts0 + static_cast<std::uint64_t>(k) * static_cast<std::uint64_t>(stream_frame) * 100;
        ASSERT_TRUE(video(pts, static_cast<std::uint64_t>(sys)));
        const std::uint64_t corrected = stats.m_video.nFrameArrivalTime.get();
        if (k == 0)
            first = corrected;
        const auto n = vt_frame_clock::pts_to_image_number(corrected, 25.0f);
        ASSERT_EQ(map(static_cast<std::uint32_t>(n)), fifo_ok) << k;
        lag_ms = (static_cast<double>(sys - sys0) * 100 - static_cast<double>(corrected - first)) / 1e6;
        uncorrected_ms = (static_cast<double>(sys - sys0) * 100 - static_cast<double>(pts - pts0)) / 1e6;
    }
    EXPECT_GT(std::fabs(uncorrected_ms), 10 * std::fabs(steady_lag_ms));
    EXPECT_NEAR(lag_ms, steady_lag_ms, std::fabs(steady_lag_ms) * 0.1);
    // Teletext on the stream's clock gets the same offset: a packet stamped
    // with the last video stamp lands on the last video frame.
    const long double r = fifo.pll_regulator();
    EXPECT_GT(std::fabs(static_cast<double>(r)), 0.5);
    const std::uint64_t last_pts = pts0 + static_cast<std::uint64_t>(steps - 1) * stream_frame * 100;
    const std::uint8_t byte = 0x42;
    ASSERT_TRUE(fifo.add_teletext_frame(last_pts, last_pts, &byte, 1));
    const std::uint64_t corrected = stats.m_teletext.nSampleArrivalTime.get();
    EXPECT_NEAR(static_cast<double>(corrected), static_cast<double>(stats.m_video.nFrameArrivalTime.get()), 1e6);
}

// What a run of the playout showed: pictures whose sound was checked, those
// whose sound belonged to another picture, and new pictures in silence.
struct av_run {
    long checked = 0, mismatched = 0, silent = 0;
    std::string first_mismatch;
};

// Each shown picture's first sample against its own frame's first sample;
// the sound of picture k is a ramp from k * 1920.
struct av_case {
    const char* what;
    bool use_pll;
    int device_jump;   // slots the device's counter jumps at jump_at
    int input_gap_at;  // input frame never fed (-1: none)
};

class FifoEngineAv : public FifoEngine, public ::testing::WithParamInterface<av_case> {
protected:
    static constexpr std::uint64_t frame_ns = 40 * ms;
    static constexpr std::int64_t frame = 400000;  // 100 ns units
    static constexpr std::uint64_t samples = 1920;
    static constexpr int latency = 8, jump_at = 200;

    av_run play(const av_case& c, int steps)
    {
        make(1, 64);
        fifo.set_use_pll(c.use_pll);
        const std::uint64_t pts0 = 5 * 1000 * ms;
        const std::int64_t sys0 = 7 * 10000000;
        VTSDK::VTSound sound(samples * 4, VTSDK::VTSoundFormat(0, 48000, 16, 2));
        auto feed = [&](std::uint32_t k, std::uint64_t sys) {
            if (static_cast<int>(k) == c.input_gap_at)
                return;
            std::memcpy(picture.data(), &k, sizeof k);
            const std::uint64_t pts = pts0 + k * frame_ns;
            ASSERT_TRUE(video(pts, sys));
            auto* pcm = reinterpret_cast<std::uint16_t*>(sound.data());
            for (std::uint64_t i = 0; i < samples; ++i) {
                const std::uint64_t s = k * samples + i;
                pcm[2 * i] = static_cast<std::uint16_t>(s);
                pcm[2 * i + 1] = static_cast<std::uint16_t>(s + 1);
            }
            ASSERT_TRUE(fifo.add_audio_frame(0, pts, pts + frame_ns, sys, sound));
        };
        av_run r;
        for (std::uint32_t k = 0; k < latency; ++k)
            feed(k, 0);
        const std::int64_t first = fifo.start();
        EXPECT_EQ(first, vt_frame_clock::pts_to_image_number(pts0, 25.0f));
        std::uint32_t shown = UINT32_MAX;
        for (int j = 0; j < steps; ++j) {
            const std::int64_t slot = j + (j >= jump_at ? c.device_jump : 0);
            feed(static_cast<std::uint32_t>(latency + j), static_cast<std::uint64_t>(sys0 + slot * frame));
            const vt_fifo_state st = map(static_cast<std::uint32_t>(first + slot));
            if (st != fifo_ok && st != fifo_underflow) {
                ADD_FAILURE() << "step " << j << ": state " << st;
                return r;
            }
            std::uint32_t id = 0;
            std::memcpy(&id, out_image.data(), sizeof id);
            if (id == shown)
                continue;  // a repeated picture has no sound of its own
            shown = id;
            if (out_sound.size() < 4) {
                ADD_FAILURE() << "step " << j << ": no sound";
                return r;
            }
            const auto* pcm = reinterpret_cast<const std::uint16_t*>(out_sound.data());
            if (pcm[0] == 0 && pcm[1] == 0) {
                ++r.silent;
                continue;
            }
            ++r.checked;
            const std::uint16_t own = static_cast<std::uint16_t>(id * samples);
            if (pcm[0] != own && r.mismatched++ == 0)
                r.first_mismatch = "step " + std::to_string(j) + ": picture " + std::to_string(id) + " with sample " +
                                   std::to_string(static_cast<std::int16_t>(pcm[0] - own)) + " off";
        }
        return r;
    }
};

// The device's frame counter jumps ahead after a stall (with the PLL on, it
// then spends minutes pulling the stream's stamps onto the device again and
// pictures move by whole frames), or the input misses a frame: every new
// picture must still go out with the sound of its own frame.
TEST_P(FifoEngineAv, EveryPictureGoesOutWithItsOwnSound)
{
    const av_case& c = GetParam();
    const int steps = c.use_pll ? 40000 : 2000;
    const av_run r = play(c, steps);
    EXPECT_EQ(r.mismatched, 0) << r.first_mismatch << " (" << r.checked << " checked)";
    // Nearly every picture was checked: the test did not pass on silence.
    EXPECT_GT(r.checked, steps * 9 / 10);
    EXPECT_LT(r.silent, 10);
    if (c.use_pll && c.device_jump) {  // the PLL did pull: the regulator moved most of the jump
        EXPECT_GT(static_cast<double>(fifo.pll_regulator()), 0.5 * c.device_jump * 0.04);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FifoEngineAv,
                         ::testing::Values(av_case{"PllDeviceJump", true, 3, -1}, av_case{"PllInputGap", true, 0, 300},
                                           av_case{"NoPllDeviceJump", false, 3, -1},
                                           av_case{"NoPllInputGap", false, 0, 300},
                                           av_case{"NoPllJumpAndGap", false, 2, 250}),
                         [](const ::testing::TestParamInfo<av_case>& i) { return std::string(i.param.what); });

}  // namespace

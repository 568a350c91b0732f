// The playout fifos on their own: frame numbering, repeats and skips of the
// video fifo, byte placement of the audio line fifo, packet keying of the
// timed packet fifo.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "vt_kr_renderer/vt_alarms_dispatcher.h"
#include "vt_kr_renderer/vt_audio_fifo.h"
#include "vt_kr_renderer/vt_frame_clock.h"
#include "vt_kr_renderer/vt_renderer_statistics.h"
#include "vt_kr_renderer/vt_template_fifo.h"
#include "vt_kr_renderer/vt_video_fifo.h"

namespace {

// Stamps and periods in these tests are in nanoseconds, so one 25 fps frame is 40 * ms = 40000000.
constexpr std::uint64_t ms = 1000000;

// The fifo is built from stats.m_video and alarms, so both must stay declared above it: members
// are built in order of declaration and destroyed in reverse. Each test gets a fresh fixture, so
// the counters start anew.
struct VideoFifo : ::testing::Test {
    vt_renderer_statistics stats;
    vt_alarms_dispatcher alarms;
    vt_video_fifo fifo{stats.m_video, alarms};
    VTSDK::VTImage picture;

    void SetUp() override
    {
        // The format and size given here must match the picture made below. Eight slots is also
        // the number of pictures the engine test adds.
        fifo.init(25.0f, VTSDK::FORMAT_UYVY, VTSDK::VTSize(16, 8), VTSDK::FieldOrder_Upper_First);
        ASSERT_TRUE(fifo.alloc(8));
        picture.InitImage(VTSDK::VTSize(16, 8), VTSDK::FieldOrder_Upper_First, VTSDK::FORMAT_UYVY);
    }
    // A picture whose first byte tells it apart.
    bool add(std::uint64_t pts, std::uint8_t mark, std::uint32_t hw = 0)
    {
        // One picture object is refilled on each call, so a test that reads an older mark back
        // needs the slot to hold its own pixels.
        std::memset(picture.data(), mark, static_cast<size_t>(picture.size()));
        return fifo.add_image(pts, pts + 40 * ms, pts, pts, picture, hw);
    }
};

// A stamp divided by the 40 ms period and rounded gives the number: 59.9 / 40 = 1.4975, so frame
// 1, and 200 / 40 = 5. The fourth case steps back from 5 to 0 and expects 0, so numbers may fall.
TEST_F(VideoFifo, StampsGiveFrameNumbersWithoutGapsForSmallJitter)
{
    struct Case {
        std::vector<std::uint64_t> stamps;
        std::vector<std::int64_t> frames;
    } cases[] = {
        {{0, 40 * ms, 80 * ms}, {0, 1, 2}},
        {{0, 59900000, 80 * ms}, {0, 1, 2}},  // 59.9 ms rounds to 1
        {{0, 40 * ms, 200 * ms}, {0, 1, 5}},  // a jump takes its own number
        {{0, 40 * ms, 200 * ms, 0}, {0, 1, 5, 0}},
        {{120 * ms, 160 * ms}, {3, 4}},  // the first after a restart keeps its own number
    };
    for (const Case& c : cases) {
        // The five cases add 15 pictures to eight slots, so reset has to free the slots as well as
        // forget the last number.
        fifo.reset();
        for (std::size_t i = 0; i < c.stamps.size(); ++i)
            ASSERT_TRUE(add(c.stamps[i], static_cast<std::uint8_t>(i)));
        // The numbers come in order of arrival, not sorted: the fourth case ends in 0 after 5.
        EXPECT_EQ(fifo.indexes(), c.frames);
    }
}

TEST_F(VideoFifo, MapShowsNewestDueRepeatsAndSkips)
{
    for (std::uint64_t f : {3, 4, 5})
        ASSERT_TRUE(add(f * 40 * ms, static_cast<std::uint8_t>(f)));
    VTSDK::VTImage out;
    // Nothing due yet: the current picture is repeated, true.
    EXPECT_TRUE(fifo.map_image(2, out));
    // Frame 2 lies before the oldest queued picture, 3, so the call counts a repeat and takes
    // nothing from the queue. The pixels of out are not checked, as no picture has been shown yet.
    EXPECT_EQ(stats.m_video.nRepeatedFrame.get(), 1u);
    EXPECT_EQ(fifo.indexes().size(), 3u);
    // Frame 5: 3 and 4 are skipped, 5 shown.
    EXPECT_TRUE(fifo.map_image(5, out));
    EXPECT_EQ(out.data()[0], 5);
    EXPECT_EQ(stats.m_video.nSkipFrame.get(), 2u);
    // The render time is that of the picture shown: 5 * 40 ms.
    EXPECT_EQ(stats.m_video.nFrameRendererTime.get(), 200 * ms);
    // Empty queue: repeat and false.
    EXPECT_FALSE(fifo.map_image(6, out));
    // A repeat on an empty queue still leaves the last shown picture in out; only the return value
    // tells it from a repeat with later pictures waiting.
    EXPECT_EQ(out.data()[0], 5);
    EXPECT_EQ(stats.m_video.nRepeatedFrame.get(), 2u);
}

TEST_F(VideoFifo, RefusesPictureWhenNoSlotIsFreeAndReportsHardwareTimes)
{
    // This replaces the eight slots of SetUp by three, so the fourth picture below is refused.
    fifo.alloc(3);
    EXPECT_TRUE(add(0, 0, 100));
    EXPECT_TRUE(add(40 * ms, 1, 0));
    EXPECT_TRUE(add(80 * ms, 2, 300));
    EXPECT_FALSE(add(120 * ms, 3, 400));
    // The picture added with hardware time 0 is left out of the list. The index is the frame
    // number, not the place in the list, so the second entry has index 2.
    const auto hw = fifo.getHWstat();
    ASSERT_EQ(hw.size(), 2u);
    EXPECT_EQ(hw[0].index, 0);
    EXPECT_EQ(hw[0].hw_time, 100u);
    EXPECT_EQ(hw[1].index, 2);
    EXPECT_EQ(hw[1].hw_time, 300u);
}

// Each picture arrives as a fresh image, as from a pad: a slot that made its
// own conversion engine on its first picture would allocate while streaming.
TEST_F(VideoFifo, EverySlotConvertsThroughOneEngineMadeWithTheSlots)
{
    // One picture for each of the eight slots, none taken out in between, so no slot is used
    // twice.
    for (std::uint8_t f = 0; f < 8; ++f) {
        VTSDK::VTImage fresh;
        fresh.InitImage(VTSDK::VTSize(16, 8), VTSDK::FieldOrder_Upper_First, VTSDK::FORMAT_UYVY);
        std::memset(fresh.data(), f, static_cast<size_t>(fresh.size()));
        const std::uint64_t pts = f * 40 * ms;
        ASSERT_TRUE(fifo.add_image(pts, pts + 40 * ms, pts, pts, fresh, 0));
    }
    // The addresses are only compared, never followed, so it does not matter that out moves on to
    // another picture.
    std::set<const void*> engines;
    VTSDK::VTImage out;
    for (std::uint8_t f = 0; f < 8; ++f) {
        ASSERT_TRUE(fifo.map_image(f, out));
        EXPECT_EQ(out.data()[0], f);
        engines.insert(out.getEngine().get());
    }
    EXPECT_EQ(engines.size(), 1u);
    // Eight null engines would also give a set of size 1, so null is ruled out separately.
    EXPECT_EQ(engines.count(nullptr), 0u);
}

TEST(FrameClock, StampsAtTheBoardRates)
{
    struct Case {
        float fps;
        std::uint64_t num, den;  // the frame period is den/num seconds
    } cases[] = {{25.0f, 25, 1}, {29.97f, 30000, 1001}, {50.0f, 50, 1}, {59.94f, 60000, 1001}};
    for (const Case& c : cases) {
        for (std::uint64_t k = 0; k < 2000; k += 7) {
            // Multiplying before dividing keeps the fraction of the period. The division still
            // cuts downwards: frame 7 at 29.97 gives 233566666 ns, just under seven periods, so
            // the clock has to round to nearest; rounding down would give 6.
            const std::uint64_t pts = k * 1000000000ull * c.den / c.num;
            EXPECT_EQ(vt_frame_clock::pts_to_image_number(pts, c.fps), static_cast<std::int64_t>(k))
                << "fps " << c.fps << " frame " << k;
        }
    }
    EXPECT_EQ(vt_frame_clock::number_to_pts(25, 25.0f), 1000000000u);
}

struct AudioFifo : ::testing::Test {
    vt_audio_fifo line;
    std::shared_ptr<vt_audio_statistics> record = std::make_shared<vt_audio_statistics>();
    // Two channels of 16 bits make 4 bytes per sample frame, 192000 bytes per second and 7680
    // bytes per 40 ms frame. The positions expected below rest on these numbers.
    VTSDK::VTSoundFormat format{0, 48000, 16, 2};

    void SetUp() override
    {
        line.init(25.0f, format);
        line.set_statistics(record);
        ASSERT_TRUE(line.alloc(50));
    }
    // 16-bit stereo whose every sample holds `value`.
    VTSDK::VTSound sound(std::size_t frames, std::int16_t value)
    {
        VTSDK::VTSound s(frames * 4, format);
        auto* p = reinterpret_cast<std::int16_t*>(s.data());
        for (std::size_t i = 0; i < frames * 2; ++i)
            p[i] = value;
        // The count is in sample frames, not bytes or single samples: 1920 for a buffer of 7680
        // bytes.
        s.markFilled(frames);
        return s;
    }
};

TEST_F(AudioFifo, StampsPlaceSoundOnWholeSampleFrames)
{
    struct Case {
        std::uint64_t pts, pos;
    } cases[] = {{0, 0}, {10416, 0}, {10417, 4}, {1000000000, 192000}, {40 * ms, 7680}};
    for (const Case& c : cases)
        EXPECT_EQ(line.pts_to_pos(c.pts), c.pos) << c.pts;
    EXPECT_EQ(line.frame_start(25), 192000u);
    EXPECT_EQ(line.frame_start(26), 199680u);
}

// A frame holds 48000 / 29.97 = 1601.6 sample frames, so sizes must alternate between 1601 (6404
// bytes) and 1602 (6408 bytes).
TEST(AudioFifoRates, FramesAt2997HoldTheFrameGrid)
{
    vt_audio_fifo line;
    line.init(29.97f, VTSDK::VTSoundFormat(0, 48000, 16, 2));
    std::vector<std::uint64_t> sizes;
    for (std::uint64_t n = 0; n < 10; ++n)
        sizes.push_back(line.frame_start(n + 1) - line.frame_start(n));
    for (std::uint64_t s : sizes)
        EXPECT_TRUE(s == 6404 || s == 6408) << s;
}

TEST_F(AudioFifo, MapHandsOutTheFrameSkipsLagAndSilencesJumpBack)
{
    // One second of sound at 400 ms, each 40 ms block marked with its frame.
    for (std::int16_t f = 10; f < 35; ++f)
        ASSERT_TRUE(line.add_audio_frame(static_cast<std::uint64_t>(f) * 40 * ms, 0, sound(1920, f)));
    VTSDK::VTSound out;
    // Render position 0, frame 10 asked: skip to 76800, 7680 bytes of frame 10.
    ASSERT_TRUE(line.map_sound_frame(10, out));
    EXPECT_EQ(out.size(), 7680u);
    EXPECT_EQ(reinterpret_cast<const std::int16_t*>(out.data())[0], 10);
    // The position is now 76800 + 7680, the start of frame 11.
    EXPECT_EQ(line.render_pos(), 84480u);
    // Frame 10 again: before what was handed out, silence; position kept.
    ASSERT_TRUE(line.map_sound_frame(10, out));
    EXPECT_EQ(out.size(), 7680u);
    EXPECT_EQ(reinterpret_cast<const std::int16_t*>(out.data())[0], 0);
    EXPECT_EQ(line.render_pos(), 84480u);
    // Frame 11 follows on.
    ASSERT_TRUE(line.map_sound_frame(11, out));
    EXPECT_EQ(reinterpret_cast<const std::int16_t*>(out.data())[0], 11);
    // The time is the end of the sound handed out: byte 92160 at 192000 bytes per second is 480
    // ms.
    EXPECT_EQ(record->nSampleRenderTime.get(), 480 * ms);
}

TEST_F(AudioFifo, OneSampleFrameBehindHandsOutOneMore)
{
    // A sound starting at byte 76796; trimming to no latency brings the
    // render position there, one sample frame before frame 10.
    ASSERT_TRUE(line.add_audio_frame(399979167, 0, sound(4000, 3)));
    EXPECT_EQ(line.arrival_pos(), 76796u);
    line.check_fifo_fullness(0);
    EXPECT_EQ(line.render_pos(), 76796u);
    VTSDK::VTSound out;
    ASSERT_TRUE(line.map_sound_frame(10, out));
    // The lag of 4 bytes is handed out in front of the frame's 7680 instead of being skipped, so
    // the position still ends on the start of frame 11.
    EXPECT_EQ(out.size(), 7684u);
    EXPECT_EQ(line.render_pos(), 84480u);
    EXPECT_EQ(reinterpret_cast<const std::int16_t*>(out.data())[0], 3);
}

TEST_F(AudioFifo, TrimKeepsLatencyAndWorksForLongLatencies)
{
    ASSERT_TRUE(line.add_audio_frame(0, 0, sound(1920 * 25, 1)));
    ASSERT_TRUE(line.add_audio_frame(1000 * ms, 0, sound(1920, 2)));
    line.check_fifo_fullness(200);
    // The newest sound starts at byte 192000, and 200 ms of latency is 38400 bytes; what lies
    // before the difference is dropped.
    EXPECT_EQ(line.render_pos(), 192000u - 38400u);
    // 60 s of latency: the product with the byte rate does not fit 32 bits,
    // and nothing is trimmed.
    vt_audio_fifo big;
    // At 8 bytes per sample frame the rate is 384000 bytes per second, and 60000 * 384000 =
    // 23040000000. Cut to 32 bits that is 1565163520, a latency of about 4 s, and the fifo would
    // be trimmed. The true latency, 23040000 bytes, exceeds the arrival position of 22656000.
    big.init(25.0f, VTSDK::VTSoundFormat(0, 48000, 32, 2));
    ASSERT_TRUE(big.alloc(2000));
    VTSDK::VTSound s(384000 * 2, VTSDK::VTSoundFormat(0, 48000, 32, 2));
    std::memset(s.data(), 0, s.size());
    s.markFilled(96000);
    ASSERT_TRUE(big.add_audio_frame(59 * 1000 * ms, 0, s));
    big.check_fifo_fullness(60000);
    EXPECT_EQ(big.render_pos(), 0u);
}

TEST_F(AudioFifo, RefusesOtherChannelCountsAndFormatsGrowOnlyOnAlloc)
{
    VTSDK::VTSound mono(1920 * 2, VTSDK::VTSoundFormat(0, 48000, 16, 1));
    std::memset(mono.data(), 0, mono.size());
    EXPECT_FALSE(line.add_audio_frame(0, 0, mono));
    vt_audio_fifo small;
    small.init(25.0f, format);
    ASSERT_TRUE(small.alloc(10));
    // Ten frames of 7680 bytes fill the fifo exactly, and an exact fit is accepted.
    EXPECT_TRUE(small.add_audio_frame(0, 0, sound(1920 * 10, 1)));
    EXPECT_FALSE(small.add_audio_frame(400 * ms, 0, sound(1920, 1)));  // 76800 bytes already held
}

struct PacketFifo : ::testing::Test {
    vt_renderer_statistics stats;
    vt_template_fifo fifo{stats, stats.m_teletext};
    void SetUp() override
    {
        fifo.init(25.0f);
        fifo.alloc(4);
    }
    bool add(std::uint64_t pts, std::uint8_t byte, bool timed = true)
    {
        // The byte is a parameter and gone after the call, so map can return it later only from
        // the fifo's own copy.
        return fifo.add_data(timed, pts, pts, &byte, 1, nullptr);
    }
    std::vector<std::uint8_t> map(std::uint64_t n)
    {
        std::vector<std::uint8_t> out;
        fifo.map_data(n, out, nullptr);
        return out;
    }
};

// In the fourth case 280 ms is frame 7 by its stamp, but only two frames after 5, so the packet
// gets the next number, 6. In the last case 400 ms is five frames on, and the packet takes its own
// number, 10.
TEST_F(PacketFifo, PacketsAreKeyedFromTheFirstPacketsOwnFrame)
{
    struct Case {
        std::vector<std::uint64_t> stamps;
        std::vector<std::uint64_t> frames;
    } cases[] = {
        {{40 * ms, 80 * ms, 120 * ms}, {1, 2, 3}},
        {{0, 40 * ms}, {0, 1}},  // a stamp of 0 is frame 0, not "untimed"
        {{80 * ms}, {2}},
        {{160 * ms, 200 * ms, 280 * ms}, {4, 5, 6}},  // two frames of wander keep the count
        {{160 * ms, 200 * ms, 400 * ms}, {4, 5, 10}},
    };
    for (const Case& c : cases) {
        fifo.reset();
        for (std::size_t i = 0; i < c.stamps.size(); ++i)
            ASSERT_TRUE(add(c.stamps[i], static_cast<std::uint8_t>(i + 1)));
        for (std::size_t i = 0; i < c.frames.size(); ++i)
            EXPECT_EQ(map(c.frames[i]), std::vector<std::uint8_t>{static_cast<std::uint8_t>(i + 1)}) << "packet " << i;
    }
}

TEST_F(PacketFifo, UntimedBytesJoinTheNewestPacket)
{
    // The call returns true although the byte is dropped; that it is gone shows only in the map
    // below, which lacks 0xAA.
    EXPECT_TRUE(add(0, 0xAA, false));  // nothing queued: dropped
    ASSERT_TRUE(add(40 * ms, 1));
    ASSERT_TRUE(add(0, 2, false));
    EXPECT_EQ(map(1), (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(fifo.queued(), 0u);
}

TEST_F(PacketFifo, OlderPacketsAreSkippedAndLaterOnesWait)
{
    for (std::uint64_t f : {5, 6, 7})
        ASSERT_TRUE(add(f * 40 * ms, static_cast<std::uint8_t>(f)));
    EXPECT_TRUE(map(4).empty());
    EXPECT_EQ(fifo.queued(), 3u);
    // Packets 5 and 6 are dropped, not joined to 7, and counted as skipped.
    EXPECT_EQ(map(7), std::vector<std::uint8_t>{7});
    EXPECT_EQ(stats.m_teletext.nSkippedSample.get(), 2u);
    EXPECT_EQ(stats.m_teletext.nSampleRenderTime.get(), 280 * ms);
}

TEST_F(PacketFifo, FullFifoRefusesWithItsText)
{
    vt_template_fifo small(stats, stats.m_vbi);
    small.init(25.0f);
    small.alloc(2);
    const std::uint8_t b = 1;
    EXPECT_TRUE(small.add_data(true, 40 * ms, 0, &b, 1, nullptr));
    EXPECT_TRUE(small.add_data(true, 80 * ms, 0, &b, 1, nullptr));
    EXPECT_FALSE(small.add_data(true, 120 * ms, 0, &b, 1, nullptr));
    // The refusal leaves its text as the last item of the statistics object that this fifo shares
    // with the fixture's.
    EXPECT_EQ(stats.get_items().back().second, "No place in gst fifo.");
}

}  // namespace

// The sink pads driven through GstHarness: every template format and rate
// keyed to its output frame, audio placed by byte position, teletext, SCTE-35
// and VBI keyed by time, SCTE-35 sections turned into SCTE-104 messages.
// The element runs without a board ("input without device"), so what the
// pads deliver is read back from the fifos through the playout calls.
#include <gtest/gtest.h>

#include <gst/check/gstharness.h>
#define GST_USE_UNSTABLE_API 1
#include <gst/mpegts/mpegts.h>
#include <gst/video/video.h>

#include <cstring>
#include <string>
#include <vector>

#include "mpegcore/scte/scte_convert.h"
#include "renderer_test_util.h"

namespace {

struct Pads : ::testing::Test {
    GstElement* element = nullptr;
    vt_renderer* engine = nullptr;
    std::vector<GstHarness*> harnesses;

    void SetUp() override
    {
        element = vttest::make_renderer();
        ASSERT_NE(element, nullptr);
        engine = vttest::engine_of(element);
        engine->set_input_without_device(true);
        g_object_set(element, "buffer_capacity", 600ul, nullptr);
    }
    void TearDown() override
    {
        for (GstHarness* h : harnesses)
            gst_harness_teardown(h);
        gst_element_set_state(element, GST_STATE_NULL);
        gst_object_unref(element);
    }
    GstHarness* harness(const char* pad, const std::string& caps)
    {
        GstHarness* h = gst_harness_new_with_element(element, pad, nullptr);
        gst_harness_set_src_caps_str(h, caps.c_str());
        gst_harness_play(h);
        harnesses.push_back(h);
        return h;
    }
    static void push(GstHarness* h, std::vector<std::uint8_t> bytes, GstClockTime pts,
                     GstClockTime duration = GST_CLOCK_TIME_NONE)
    {
        GstBuffer* b = gst_buffer_new_allocate(nullptr, bytes.size(), nullptr);
        gst_buffer_fill(b, 0, bytes.data(), bytes.size());
        GST_BUFFER_PTS(b) = pts;
        GST_BUFFER_DURATION(b) = duration;
        ASSERT_EQ(gst_harness_push(h, b), GST_FLOW_OK);
    }
    struct Frame {
        VTSDK::VTImage image;
        VTSDK::VTSound sound;
        std::vector<std::uint8_t> teletext, scte104;
        vt_fifo_state state = fifo_ok;
    };
    Frame map(std::uint32_t n)
    {
        Frame f;
        f.state = engine->fifo().map_next_data(n, f.image, f.sound, f.teletext, f.scte104);
        return f;
    }
};

std::string video_caps(const char* format, int w, int h, const char* rate)
{
    return std::string("video/x-raw, format=") + format + ", width=" + std::to_string(w) +
           ", height=" + std::to_string(h) + ", framerate=" + rate +
           ", pixel-aspect-ratio=1/1, interlace-mode=progressive";
}

// One frame of a flat colour in a caps format: Y 200 for the YUV formats,
// white for the RGB forms (Y 235 once converted).
std::vector<std::uint8_t> flat_frame(const char* format, int w, int h)
{
    GstVideoInfo info;
    gst_video_info_set_format(&info, gst_video_format_from_string(format), w, h);
    std::vector<std::uint8_t> bytes(GST_VIDEO_INFO_SIZE(&info), 255);
    const std::string f = format;
    if (f == "UYVY" || f == "YVYU") {
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            const bool uyvy = f == "UYVY";
            bytes[i + 0] = uyvy ? 128 : 200;
            bytes[i + 1] = uyvy ? 200 : 128;
            bytes[i + 2] = uyvy ? 128 : 200;
            bytes[i + 3] = uyvy ? 200 : 128;
        }
    } else if (f == "NV12") {
        const std::size_t luma = GST_VIDEO_INFO_PLANE_OFFSET(&info, 1);
        std::memset(bytes.data(), 200, luma);
        std::memset(bytes.data() + luma, 128, bytes.size() - luma);
    }
    return bytes;
}

TEST_F(Pads, EveryVideoFormatIsConvertedAndKeyedAt25)
{
    struct Case {
        const char* format;
        int luma;
    } cases[] = {{"UYVY", 200}, {"YVYU", 200}, {"NV12", 200}, {"BGR", 235}, {"RGB", 235},
                 {"BGRA", 235}, {"BGRx", 235}, {"ARGB", 235}, {"xRGB", 235}};
    GstHarness* h = harness("sink_video", video_caps("UYVY", 64, 32, "25/1"));
    for (const Case& c : cases) {
        ASSERT_EQ(gst_element_set_state(element, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
        ASSERT_EQ(gst_element_set_state(element, GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
        gst_harness_set_src_caps_str(h, video_caps(c.format, 64, 32, "25/1").c_str());
        for (int k = 0; k < 3; ++k)
            push(h, flat_frame(c.format, 64, 32), 1000 * GST_MSECOND + k * 40 * GST_MSECOND, 40 * GST_MSECOND);
        EXPECT_EQ(engine->fifo().video_indexes(), (std::vector<std::int64_t>{0, 1, 2})) << c.format;
        engine->fifo().start();
        const Frame f = map(1);
        ASSERT_EQ(f.state, fifo_ok) << c.format;
        ASSERT_EQ(f.image.width(), 720);
        ASSERT_EQ(f.image.height(), 576);
        const int y = f.image.data()[f.image.stride() * 100 + 1];
        EXPECT_NEAR(y, c.luma, 3) << c.format;
        EXPECT_NEAR(f.image.data()[f.image.stride() * 100], 128, 3) << c.format;
    }
}

TEST_F(Pads, FramesAreKeyedAtEveryBoardRate)
{
    struct Case {
        gulong mode;
        const char* rate;
        std::uint64_t num, den;
    } cases[] = {
        {0, "25/1", 25, 1}, {12, "30000/1001", 30000, 1001}, {6, "50/1", 50, 1}, {7, "60000/1001", 60000, 1001}};
    GstHarness* h = harness("sink_video", video_caps("NV12", 32, 16, "25/1"));
    for (const Case& c : cases) {
        for (const char* format : {"UYVY", "NV12"}) {
            ASSERT_EQ(gst_element_set_state(element, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
            g_object_set(element, "mode", c.mode, nullptr);
            ASSERT_EQ(gst_element_set_state(element, GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
            gst_harness_set_src_caps_str(h, video_caps(format, 32, 16, c.rate).c_str());
            std::vector<std::int64_t> expected;
            // Frames 0..9 after an origin of 10 s, each stamp cut to whole ns.
            for (std::uint64_t k = 0; k < 10; ++k) {
                push(h, flat_frame(format, 32, 16), 10 * GST_SECOND + k * GST_SECOND * c.den / c.num);
                expected.push_back(static_cast<std::int64_t>(k));
            }
            EXPECT_EQ(engine->fifo().video_indexes(), expected) << c.rate << " " << format;
        }
    }
}

TEST_F(Pads, VideoWithoutPixelAspectIsRefusedAndZeroAspectTaken)
{
    GstHarness* h = harness("sink_video", "video/x-raw, format=UYVY, width=32, height=16, framerate=25/1, "
                                          "interlace-mode=progressive");
    GstBuffer* b = gst_buffer_new_allocate(nullptr, 32 * 16 * 2, nullptr);
    GST_BUFFER_PTS(b) = 0;
    EXPECT_EQ(gst_harness_push(h, b), GST_FLOW_ERROR);
    gst_harness_set_src_caps_str(h, "video/x-raw, format=UYVY, width=32, height=16, framerate=25/1, "
                                    "pixel-aspect-ratio=0/1, interlace-mode=progressive");
    push(h, std::vector<std::uint8_t>(32 * 16 * 2, 16), 0);
    EXPECT_EQ(engine->fifo().video_indexes().size(), 1u);
    // A buffer shorter than its caps say is refused.
    GstBuffer* short_buffer = gst_buffer_new_allocate(nullptr, 100, nullptr);
    GST_BUFFER_PTS(short_buffer) = 40 * GST_MSECOND;
    EXPECT_EQ(gst_harness_push(h, short_buffer), GST_FLOW_ERROR);
    EXPECT_EQ(engine->fifo().video_indexes().size(), 1u);
}

// 16-bit value of a line's output sample frame i, channel c.
int sample16(const VTSDK::VTSound& s, std::size_t frame, int channel)
{
    return reinterpret_cast<const std::int16_t*>(s.data())[frame * s.format().channels() + channel];
}

TEST_F(Pads, AudioOfEveryFormIsPlacedByBytePosition)
{
    struct Case {
        const char* format;
        int channels;
        int bytes;
    } cases[] = {{"S16LE", 2, 2}, {"S32LE", 2, 4}, {"S8", 2, 1}, {"S16LE", 1, 2}, {"S8", 1, 1}, {"S32LE", 1, 4}};
    GstHarness* v = harness("sink_video", video_caps("UYVY", 32, 16, "25/1"));
    GstHarness* a = harness("src_audio0", "audio/x-raw, format=S16LE, rate=48000, channels=2, layout=interleaved");
    for (const Case& c : cases) {
        ASSERT_EQ(gst_element_set_state(element, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
        ASSERT_EQ(gst_element_set_state(element, GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
        gst_harness_set_src_caps_str(a, (std::string("audio/x-raw, format=") + c.format + ", rate=48000, channels=" +
                                         std::to_string(c.channels) + ", layout=interleaved")
                                            .c_str());
        for (int k = 0; k < 12; ++k)
            push(v, std::vector<std::uint8_t>(32 * 16 * 2, 16), k * 40 * GST_MSECOND);
        // 40 ms of left = 1, right = 2 (in the top byte) at 0, and again at
        // 400 ms: far enough to start a run of its own at byte 76800.
        auto block = [&](int left, int right) {
            std::vector<std::uint8_t> bytes(1920u * c.channels * c.bytes, 0);
            for (std::size_t i = 0; i < 1920; ++i)
                for (int ch = 0; ch < c.channels; ++ch)
                    bytes[(i * c.channels + ch) * c.bytes + c.bytes - 1] = static_cast<std::uint8_t>(ch ? right : left);
            return bytes;
        };
        push(a, block(1, 2), 0, 40 * GST_MSECOND);
        push(a, block(3, 4), 400 * GST_MSECOND, 40 * GST_MSECOND);
        engine->fifo().start();
        const int right0 = c.channels == 2 ? 2 : 1;
        const int right10 = c.channels == 2 ? 4 : 3;
        Frame f = map(0);
        ASSERT_EQ(f.state, fifo_ok) << c.format << c.channels;
        ASSERT_EQ(f.sound.size(), 7680u);
        EXPECT_EQ(sample16(f.sound, 0, 0), 1 << 8) << c.format << c.channels;
        EXPECT_EQ(sample16(f.sound, 1919, 1), right0 << 8) << c.format << c.channels;
        for (std::uint32_t n = 1; n < 10; ++n) {
            f = map(n);
            ASSERT_EQ(f.state, fifo_ok);
            EXPECT_EQ(sample16(f.sound, 500, 0), 0) << "gap reads as silence, frame " << n;
        }
        f = map(10);
        EXPECT_EQ(sample16(f.sound, 0, 0), 3 << 8) << c.format << c.channels;
        EXPECT_EQ(sample16(f.sound, 0, 1), right10 << 8) << c.format << c.channels;
    }
}

TEST_F(Pads, TwoAudioLinesShareOneOutputSound)
{
    g_object_set(element, "number_of_audio_lines", 2ul, nullptr);
    GstHarness* v = harness("sink_video", video_caps("UYVY", 32, 16, "25/1"));
    GstHarness* a0 = harness("src_audio0", "audio/x-raw, format=S16LE, rate=48000, channels=2, layout=interleaved");
    GstHarness* a1 = harness("src_audio1", "audio/x-raw, format=S16LE, rate=48000, channels=2, layout=interleaved");
    push(v, std::vector<std::uint8_t>(32 * 16 * 2, 16), 0);
    std::vector<std::uint8_t> ones(7680, 0), twos(7680, 0);
    for (std::size_t i = 1; i < 7680; i += 2) {
        ones[i] = 1;
        twos[i] = 2;
    }
    push(a0, ones, 0, 40 * GST_MSECOND);
    push(a1, twos, 0, 40 * GST_MSECOND);
    engine->fifo().start();
    const Frame f = map(0);
    ASSERT_EQ(f.state, fifo_ok);
    ASSERT_EQ(f.sound.format().channels(), 4);
    EXPECT_EQ(sample16(f.sound, 10, 0), 1 << 8);
    EXPECT_EQ(sample16(f.sound, 10, 1), 1 << 8);
    EXPECT_EQ(sample16(f.sound, 10, 2), 2 << 8);
    EXPECT_EQ(sample16(f.sound, 10, 3), 2 << 8);
}

TEST_F(Pads, TeletextIsKeyedByTimeAndUntimedBytesJoinTheLastPacket)
{
    GstHarness* v = harness("sink_video", video_caps("UYVY", 32, 16, "25/1"));
    GstHarness* t = harness("sink_teletext", "application/x-teletext");
    for (int k = 0; k < 6; ++k)
        push(v, std::vector<std::uint8_t>(32 * 16 * 2, 16), 5 * GST_SECOND + k * 40 * GST_MSECOND);
    push(t, {0x10}, 5 * GST_SECOND);
    push(t, {0x11}, 5 * GST_SECOND + 40 * GST_MSECOND);
    push(t, {0x12}, GST_CLOCK_TIME_NONE);
    // Before the origin: dropped.
    push(t, {0x13}, 4 * GST_SECOND);
    // Three frames ahead of the running count: keyed by its own time.
    push(t, {0x14}, 5 * GST_SECOND + 200 * GST_MSECOND);
    engine->fifo().start();
    EXPECT_EQ(map(0).teletext, std::vector<std::uint8_t>{0x10});
    EXPECT_EQ(map(1).teletext, (std::vector<std::uint8_t>{0x11, 0x12}));
    EXPECT_TRUE(map(2).teletext.empty());
    EXPECT_TRUE(map(3).teletext.empty());
    EXPECT_TRUE(map(4).teletext.empty());
    EXPECT_EQ(map(5).teletext, std::vector<std::uint8_t>{0x14});
}

// A SCTE-35 splice insert as GStreamer's MPEG-TS library writes it, with the
// pointer field in front. The library writes the splice time as given: 90 kHz
// ticks.
std::vector<std::uint8_t> splice_insert_section(std::uint32_t event_id, std::uint64_t splice_time)
{
    GstMpegtsSCTESIT* sit = gst_mpegts_scte_splice_out_new(event_id, splice_time, 30 * GST_SECOND);
    GstMpegtsSection* section = gst_mpegts_section_from_scte_sit(sit, 500);
    gsize size = 0;
    guint8* data = gst_mpegts_section_packetize(section, &size);
    std::vector<std::uint8_t> out(size + 1, 0);
    std::memcpy(out.data() + 1, data, size);
    gst_mpegts_section_unref(section);
    return out;
}

TEST_F(Pads, Scte35SectionsBecomeTheConvertedScte104Messages)
{
    gst_mpegts_initialize();
    GstHarness* v = harness("sink_video", video_caps("UYVY", 32, 16, "25/1"));
    GstHarness* s = harness("sink_scte35", "application/x-scte35");
    // The video's own clock: 20 s, then 20.04 s.
    push(v, std::vector<std::uint8_t>(32 * 16 * 2, 16), 20 * GST_SECOND);
    push(v, std::vector<std::uint8_t>(32 * 16 * 2, 16), 20 * GST_SECOND + 40 * GST_MSECOND);
    const std::vector<std::uint8_t> section = splice_insert_section(1234, 22 * 90000);
    push(s, section, GST_CLOCK_TIME_NONE);

    // What the conversion makes of it with "now" = 20.04 s in 90 kHz ticks.
    mpegcore::splice_info_section parsed(nullptr, 1024);
    ASSERT_TRUE(parsed.read(section.data() + 1, section.size() - 1));
    const auto message = mpegcore::to_scte104((20 * 90000) + 3600, 25.0, parsed);
    ASSERT_TRUE(message);
    std::vector<std::uint8_t> expected(4096);
    ASSERT_TRUE(message->write(expected.data(), expected.size()));
    expected.resize(message->messageSize);

    engine->fifo().start();
    EXPECT_TRUE(map(0).scte104.empty());
    const Frame f = map(1);
    EXPECT_EQ(f.scte104, expected);
    mpegcore::scte104_multiple_operation_message read;
    ASSERT_TRUE(read.read(f.scte104.data(), f.scte104.size()));
    const auto request = std::dynamic_pointer_cast<mpegcore::scte104_splice_request_data>(read.find_opID(0x0101));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->splice_event_id, 1234u);
    // The splice lies about 1.96 s ahead of the newest video frame.
    EXPECT_NEAR(request->pre_roll_time, 1960, 40);

    // A section with a broken CRC and one whose pointer field runs past the
    // buffer are dropped; the pad still reports OK.
    std::vector<std::uint8_t> broken = section;
    broken.back() ^= 0xFF;
    push(s, broken, GST_CLOCK_TIME_NONE);
    push(s, {5, 0, 0, 0, 0}, GST_CLOCK_TIME_NONE);
}

TEST_F(Pads, VbiIsKeyedByTimeWithItsTimeCode)
{
    g_object_set(element, "use_vbi", TRUE, nullptr);
    GstHarness* v = harness("sink_video", video_caps("UYVY", 32, 16, "25/1"));
    GstHarness* vbi = harness("sink_vbi", "application/x-vbi, format=Y10, width=720, height=2, framerate=25/1, "
                                          "interlace-mode=progressive, count-0=1, count-1=1, start-0=7, start-1=320, "
                                          "sample-per-line=1440");
    for (int k = 0; k < 3; ++k)
        push(v, std::vector<std::uint8_t>(32 * 16 * 2, 16), k * 40 * GST_MSECOND);
    GstBuffer* b = gst_buffer_new_allocate(nullptr, 8, nullptr);
    gst_buffer_memset(b, 0, 0x5A, 8);
    GST_BUFFER_PTS(b) = 40 * GST_MSECOND;
    gst_buffer_add_video_time_code_meta_full(b, 25, 1, nullptr, GST_VIDEO_TIME_CODE_FLAGS_NONE, 10, 20, 30, 4, 0);
    ASSERT_EQ(gst_harness_push(vbi, b), GST_FLOW_OK);
    push(vbi, std::vector<std::uint8_t>(8, 0x33), 80 * GST_MSECOND);

    engine->fifo().start();
    std::vector<std::uint8_t> bytes;
    VTSDK::VTImage image;
    VTSDK::VTSound sound;
    vt_timecode tc;
    ASSERT_EQ(engine->fifo().map_next_data_vbi(1, image, sound, bytes, tc), fifo_ok);
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(8, 0x5A));
    ASSERT_TRUE(tc.bValid);
    EXPECT_EQ(tc.timecode.hours, 10);
    EXPECT_EQ(tc.timecode.minutes, 20);
    EXPECT_EQ(tc.timecode.seconds, 30);
    EXPECT_EQ(tc.timecode.frames, 4);
    bytes.clear();
    tc = vt_timecode{};
    ASSERT_EQ(engine->fifo().map_next_data_vbi(2, image, sound, bytes, tc), fifo_ok);
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(8, 0x33));
    EXPECT_FALSE(tc.bValid);
    bool found = false;
    for (const auto& item : engine->get_statistics()->get_items())
        if (item.first == "Timecode")
            found = item.second == "10:20:30:04";
    EXPECT_TRUE(found);
}

TEST_F(Pads, WithoutAnOpenDeviceEverythingIsDropped)
{
    engine->set_input_without_device(false);
    GstHarness* v = harness("sink_video", video_caps("UYVY", 32, 16, "25/1"));
    GstHarness* t = harness("sink_teletext", "application/x-teletext");
    GstHarness* a = harness("src_audio0", "audio/x-raw, format=S16LE, rate=48000, channels=2, layout=interleaved");
    push(v, std::vector<std::uint8_t>(32 * 16 * 2, 16), 0);
    push(t, {1}, 0);
    push(a, std::vector<std::uint8_t>(7680, 1), 0);
    EXPECT_TRUE(engine->fifo().video_indexes().empty());
    engine->fifo().start();
    EXPECT_EQ(map(0).state, fifo_underflow);
}

}  // namespace

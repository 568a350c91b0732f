// The V4L2 ASI output device on the emulated board: opening and its
// failures, pre-fill and the start of streaming, frame numbers and passed
// over frames, zero fill of what was not written, the hardware clock.
#include <gtest/gtest.h>

#include <time.h>

#include <cstring>
#include <string>

#include "asi_test_env.h"
#include "vt_asi_renderer/vt_v4l2_asi_output_device.h"

namespace {

const char* kNode = "/dev/vtemu-asi-out0";

std::string capture_stdout_end()
{
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

class AsiOutputDevice : public testing::Test {
protected:
    void board(const std::string& extra = "")
    {
        asitest::load_board(m_dir,
                            std::string("[node ") + kNode + "]\nkind = asi-out\nrecord = " + record() + "\n" + extra);
    }
    std::string record() const { return m_dir.path() + "/out.rec"; }
    // Hands out and queues back n buffers.
    static void cycle(vt_v4l2_asi_output_device& dev, int n, int timeout_ms = 2000)
    {
        for (int i = 0; i < n; ++i) {
            std::int64_t t0, t1;
            std::uint8_t* data = nullptr;
            std::size_t size = 0;
            ASSERT_EQ(dev.map(t0, t1, data, size, timeout_ms), vt_map_result::ok);
            ASSERT_TRUE(dev.unmap());
        }
    }

    asitest::temp_folder m_dir;
};

TEST_F(AsiOutputDevice, OpensSingleAndMultiPlanarNodes)
{
    struct node_case {
        const char* extra;
        v4l2_buf_type type;
    };
    for (const auto& c :
         {node_case{"", V4L2_BUF_TYPE_VIDEO_OUTPUT}, node_case{"mplane = 1\n", V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE}}) {
        board(c.extra);
        vt_v4l2_asi_output_device dev;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(dev.open_device(kNode));
        EXPECT_EQ(capture_stdout_end(), std::string("vt_asi_renderer: Open asi device: ") + kNode + "\n");
        EXPECT_TRUE(dev.is_open());
        EXPECT_EQ(dev.device_type(), c.type);
        EXPECT_EQ(dev.buffer_count(), 6u);
        EXPECT_EQ(dev.get_samples_per_frame(), 540000u);
        dev.close_device();
        EXPECT_FALSE(dev.is_open());
    }
}

TEST_F(AsiOutputDevice, OpenFailsCleanlyOnAMissingNodeAndOnUnusableBuffers)
{
    struct fail_case {
        const char* extra;
        const char* path;
        const char* printed;
    };
    const fail_case cases[] = {
        {"", "/dev/vtemu-asi-none", "vt_asi_renderer: Can't open asi device: /dev/vtemu-asi-none\n"},
        {"buffer_size = 600000\n", kNode,
         "vt_asi_renderer: Open asi device: /dev/vtemu-asi-out0\n"
         "vt_asi_renderer: buffer[0] has size 600000 < 675000=limit !!!!!\n"
         "vt_asi_renderer: buffer[1] has size 600000 < 675000=limit !!!!!\n"
         "vt_asi_renderer: buffer[2] has size 600000 < 675000=limit !!!!!\n"
         "vt_asi_renderer: buffer[3] has size 600000 < 675000=limit !!!!!\n"
         "vt_asi_renderer: buffer[4] has size 600000 < 675000=limit !!!!!\n"
         "vt_asi_renderer: buffer[5] has size 600000 < 675000=limit !!!!!\n"},
        {"fail_mmap = 2\nmplane = 1\n", kNode,
         "vt_asi_renderer: Open asi device: /dev/vtemu-asi-out0\n"
         "vt_asi_renderer: Can't map field[0] for bufer[2<6]\n"
         "vt_asi_renderer: buffer[2] has size 0 < 675000=limit !!!!!\n"},
        {"fail_ioctl = VIDIOC_REQBUFS\n", kNode,
         "vt_asi_renderer: Open asi device: /dev/vtemu-asi-out0\n"
         "vt_asi_renderer: Can't request asi buffers\n"},
        {"fail_ioctl = VIDIOC_S_FMT\n", kNode,
         "vt_asi_renderer: Open asi device: /dev/vtemu-asi-out0\n"
         "vt_asi_renderer: Can't get VIDIOC_S_FMT\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        board(c.extra);
        vt_v4l2_asi_output_device dev;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(dev.open_device(c.path));
        EXPECT_EQ(capture_stdout_end(), c.printed);
        EXPECT_FALSE(dev.is_open());
        std::int64_t t0, t1;
        std::uint8_t* data = nullptr;
        std::size_t size = 0;
        EXPECT_EQ(dev.map(t0, t1, data, size, 10), vt_map_result::error);
        // The node is free again for the next open.
        EXPECT_GE(vtemu_reload(), 0);
    }
}

TEST_F(AsiOutputDevice, PrefillsThenStreamsAndNumbersFramesOnFromTheSequence)
{
    for (std::uint32_t granted : {6u, 3u}) {
        SCOPED_TRACE(granted);
        board(granted == 6 ? "" : "grant_buffers = 3\n");
        vt_v4l2_asi_output_device dev;
        ASSERT_TRUE(dev.open_device(kNode));
        ASSERT_EQ(dev.buffer_count(), granted);
        for (std::uint32_t f = 0; f < granted; ++f) {
            std::int64_t t0 = -1, t1 = -1;
            std::uint8_t* data = nullptr;
            std::size_t size = 0;
            ASSERT_EQ(dev.map(t0, t1, data, size, 1000), vt_map_result::ok);
            EXPECT_EQ(t0, f * 200000);
            EXPECT_EQ(t1, (f + 1) * 200000);
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(size, 675000u);
            EXPECT_FALSE(dev.is_streaming());
            EXPECT_TRUE(dev.unmap());
            // Streaming starts once all six, or all the driver granted, are queued.
            EXPECT_EQ(dev.is_streaming(), f + 1 == granted);
            EXPECT_EQ(vtemu_stat(kNode, "played"), 0);
        }
        // The first buffer back from the hardware takes the frame after the
        // pre-filled ones (and a frame more for each one the hardware had to
        // pass over, should this test fall behind on a loaded machine).
        for (std::uint32_t f = granted; f < granted + 3; ++f) {
            std::int64_t t0 = -1, t1 = -1;
            std::uint8_t* data = nullptr;
            std::size_t size = 0;
            ASSERT_EQ(dev.map(t0, t1, data, size, 2000), vt_map_result::ok);
            const std::uint32_t want = f + static_cast<std::uint32_t>(dev.get_skip_frames());
            EXPECT_EQ(dev.frame_counter(), want);
            EXPECT_EQ(t0, static_cast<std::int64_t>(want) * 200000);
            EXPECT_TRUE(dev.unmap());
        }
        dev.close_device();
    }
}

TEST_F(AsiOutputDevice, FramesPlayedWithoutAFreshBufferAreCounted)
{
    // Tick 8 completes no buffer: the buffer queued for it plays one frame late.
    board("drop_at = 8\n");
    vt_v4l2_asi_output_device dev;
    ASSERT_TRUE(dev.open_device(kNode));
    std::uint32_t last = 0;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 16; ++i) {
        std::int64_t t0, t1;
        std::uint8_t* data = nullptr;
        std::size_t size = 0;
        ASSERT_EQ(dev.map(t0, t1, data, size, 2000), vt_map_result::ok);
        EXPECT_EQ(t0, static_cast<std::int64_t>(dev.frame_counter()) * 200000);
        if (i > 0) {
            EXPECT_GT(dev.frame_counter(), last);
        }
        last = dev.frame_counter();
        ASSERT_TRUE(dev.unmap());
    }
    const std::string printed = capture_stdout_end();
    // The dropped tick, and any the test itself was too late for on a loaded
    // machine: every frame is either a buffer or counted.
    const std::uint64_t skipped = dev.get_skip_frames();
    EXPECT_GE(skipped, 1u);
    EXPECT_EQ(last, 15u + skipped);
    EXPECT_NE(printed.find("vt_asi_renderer: skip frame = "), std::string::npos) << printed;
}

TEST_F(AsiOutputDevice, WhatWasNotWrittenGoesOutIdle)
{
    board();
    {
        vt_v4l2_asi_output_device dev;
        ASSERT_TRUE(dev.open_device(kNode));
        const std::size_t written[] = {0, 5, 675000, 1000, 0, 0};
        for (std::size_t n : written) {
            std::int64_t t0, t1;
            std::uint8_t* data = nullptr;
            std::size_t size = 0;
            ASSERT_EQ(dev.map(t0, t1, data, size, 1000), vt_map_result::ok);
            std::memset(data, 0x5A, size);
            dev.set_data_size(n);
            ASSERT_TRUE(dev.unmap());
        }
        // Let the six play.
        cycle(dev, 6);
    }
    const auto played = asitest::read_played(record());
    ASSERT_GE(played.size(), 4u);
    const std::size_t written[] = {0, 5, 675000, 1000};
    for (std::size_t b = 0; b < 4; ++b) {
        ASSERT_EQ(played[b].symbols.size(), 675000u);
        std::size_t kept = 0, zero = 0;
        for (std::size_t i = 0; i < 675000; ++i) {
            kept += played[b].symbols[i] == 0x5A && i < written[b];
            zero += played[b].symbols[i] == 0 && i >= written[b];
        }
        EXPECT_EQ(kept, written[b]) << "buffer " << b;
        EXPECT_EQ(zero, 675000 - written[b]) << "buffer " << b;
    }
}

TEST_F(AsiOutputDevice, MapWaitsNoLongerThanAskedOnAStalledDevice)
{
    board("stall_after = 1\n");
    vt_v4l2_asi_output_device dev;
    ASSERT_TRUE(dev.open_device(kNode));
    cycle(dev, 6 + 1);  // the pre-fill and the one frame played
    std::int64_t t0, t1;
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    EXPECT_EQ(dev.map(t0, t1, data, size, 50), vt_map_result::timeout);
    EXPECT_EQ(dev.map(t0, t1, data, size, 0), vt_map_result::timeout);
}

TEST_F(AsiOutputDevice, ClockFollowsTheBoardCounterAcrossItsWrap)
{
    // The 148.5 MHz counter wraps 50 ms after the node opens.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const unsigned __int128 now_ns =
        static_cast<unsigned __int128>(ts.tv_sec) * 1000000000 + static_cast<unsigned>(ts.tv_nsec);
    const std::uint32_t now_ticks = static_cast<std::uint32_t>(static_cast<std::uint64_t>(now_ns * 297 / 2000));
    const std::uint32_t base = static_cast<std::uint32_t>(0u - now_ticks - 7425000u);
    board("hw_clock_base = " + std::to_string(base) + "\n");
    vt_v4l2_asi_output_device dev;
    ASSERT_TRUE(dev.open_device(kNode));
    auto mono_units = [] {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<std::int64_t>(t.tv_sec) * 10000000 + t.tv_nsec / 100;
    };
    const std::int64_t first = dev.get_clock_time();
    const std::int64_t real0 = mono_units();
    std::int64_t last = first;
    for (int i = 0; i < 30; ++i) {
        usleep(5000);
        const std::int64_t c = dev.get_clock_time();
        ASSERT_GE(c, last);
        last = c;
    }
    const std::int64_t real1 = mono_units();
    // The clock advanced by the real time between the first and the last
    // reading: no more than the time around them, and across the wrap.
    EXPECT_LE(last - first, real1 - real0 + 20000 + 2);
    EXPECT_GE(last - first, 150 * 10000 - 2);
}

TEST_F(AsiOutputDevice, ClockFallsBackToTheFrameTimeWhenTheCounterCannotBeRead)
{
    board("refuse_controls = all\n");
    vt_v4l2_asi_output_device dev;
    ASSERT_TRUE(dev.open_device(kNode));
    cycle(dev, 4);
    testing::internal::CaptureStdout();
    EXPECT_EQ(dev.get_clock_time(), 3 * 200000);
    EXPECT_EQ(capture_stdout_end(), "vt_asi_renderer: -1 == nErr\n");
    // A large frame count stays exact (no float rounding).
    EXPECT_EQ(vt_v4l2_asi_output_device::frame_to_unit(123456789), 123456789LL * 200000);
    dev.close_device();
    EXPECT_EQ(dev.get_clock_time(), 3 * 200000);
}

}  // namespace

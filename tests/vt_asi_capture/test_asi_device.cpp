// The ASI input device against the emulated board.
#include <gtest/gtest.h>

#include <string>

#include "tests/vt_asi_capture/asi_test_util.h"
#include "vt_asi_capture/vt_v4l2_asi_input_device.h"

namespace {

using namespace asitest;

const char* kNode = "/dev/video300";

// There is no SetUp here: each test calls load() itself, before it opens the device, because the
// node's options differ from test to test. The temporary directory belongs to the fixture, so a
// test starts with its own configuration.
class AsiDevice : public ::testing::Test {
protected:
    void load(const std::string& extra)
    {
        // `extra` lands inside the node's own section, as whole lines ending in a newline, so an
        // option given there applies to kNode and to no other node.
        load_emulator(m_dir, std::string("[node ") + kNode + "]\nkind = asi-in\n" + extra);
    }
    // The next block, waiting for it as long as the machine needs.
    bool next_block(vt_v4l2_asi_input_device& dev, std::uint64_t& tStart, std::uint64_t& tStop, std::uint64_t& seq,
                    std::uint8_t*& data, std::size_t& size)
    {
        // map_data() does not wait, so it is called again until it gives a block. True means only
        // that a block came, not that it holds data: an empty one also counts, with a size of 0.
        return wait_for([&] { return dev.map_data(tStart, tStop, seq, &data, size); });
    }

    temp_dir m_dir;
};

TEST_F(AsiDevice, MissingNodeFailsWithItsMessage)
{
    load("");
    vt_v4l2_asi_input_device dev;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(dev.open_device("/dev/video399"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "vtasicapture: Can't open asi device: /dev/video399\n");
    EXPECT_FALSE(dev.is_open());
    // A device that never opened has no node to ask about its signal and answers vt_unknown, the
    // same state an open one gives for an errno without a state of its own.
    EXPECT_EQ(dev.get_signal_state(), vt_unknown);
}

TEST_F(AsiDevice, OpensMapsThirtyTwoBuffersAndStreams)
{
    load("buffer_size = 65536\n");
    vt_v4l2_asi_input_device dev;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(dev.open_device(kNode));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("vtasicapture: Open asi device: ") + kNode + "\n");
    EXPECT_EQ(dev.device_type(), V4L2_BUF_TYPE_VIDEO_CAPTURE);
    EXPECT_EQ(dev.buffer_count(), 32u);
    EXPECT_EQ(dev.get_buffer_size(), 65536u);
    // The emulator's count is compared with the device's own, so a buffer that is counted but not
    // mapped would show.
    EXPECT_EQ(vtemu_stat(kNode, "mapped"), 32);

    // Nothing is dequeued before streaming; the call does not wait.
    std::uint64_t tStart = 0, tStop = 0, seq = 0;
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    EXPECT_FALSE(dev.map_data(tStart, tStop, seq, &data, size));

    ASSERT_TRUE(dev.start_capture());
    // Blocks 0, 1 and 2 come out empty, then block 3 spans [60 ms, 80 ms).
    for (std::uint64_t expect = 0; expect < 5; ++expect) {
        ASSERT_TRUE(next_block(dev, tStart, tStop, seq, data, size));
        EXPECT_EQ(seq, expect);
        // A block's time follows from its sequence number alone, at 20,000,000 ns a block: number
        // 3 starts at 60,000,000 and stops at 80,000,000, where number 4 starts. Neighbouring
        // blocks leave no gap and no overlap.
        EXPECT_EQ(tStart, expect * 20000000u);
        EXPECT_EQ(tStop, (expect + 1) * 20000000u);
        ASSERT_NE(data, nullptr);
        if (expect < 3) {
            EXPECT_EQ(size, 0u);
        } else {
            EXPECT_GT(size, 0u);
            // The data is whole transport stream packets of 188 bytes, and the block begins on a
            // packet boundary, where the sync byte 0x47 stands.
            EXPECT_EQ(size % 188, 0u);
            EXPECT_EQ(data[0], 0x47);
        }
    }
    dev.stop_capture();
    dev.close_device();
    EXPECT_FALSE(dev.is_open());
    EXPECT_EQ(dev.buffer_count(), 0u);
}

TEST_F(AsiDevice, MultiPlanarOnlyNodeUsesThatTypeThroughout)
{
    // Numbering from 3 passes over the empty blocks 0 to 2, so the loop below can ask for data in
    // every block.
    load("mplane = 1\nsequence_base = 3\n");
    vt_v4l2_asi_input_device dev;
    ASSERT_TRUE(dev.open_device(kNode));
    EXPECT_EQ(dev.device_type(), V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE);
    ASSERT_TRUE(dev.start_capture());
    std::uint64_t tStart = 0, tStop = 0, seq = 0;
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    // Several blocks in a row: the held buffer goes back each time.
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(next_block(dev, tStart, tStop, seq, data, size));
        // Forty blocks are more than a queue of 32 buffers holds, so from i = 32 on a block can
        // only arrive in a buffer that was given back. The sequence numbers must also run on
        // without a gap, from 3 to 42.
        EXPECT_EQ(seq, 3u + static_cast<unsigned>(i));
        EXPECT_GT(size, 0u);
        EXPECT_EQ(data[0], 0x47);
    }
    dev.close_device();
}

TEST_F(AsiDevice, AFailedMappingFailsTheOpen)
{
    // A buffer that cannot be read would lose its block on every round of
    // the queue: the open fails, naming the buffer, and closes the node.
    load("fail_mmap = 2\ngrant_buffers = 4\nbuffer_size = 32768\n");
    vt_v4l2_asi_input_device dev;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(dev.open_device(kNode));
    const std::string out = testing::internal::GetCapturedStdout();
    // The console line counts buffers from one and the failure text from zero: the refused buffer
    // 2 of the 4 granted reads as "#3/4" here and as "buffer 2" below.
    EXPECT_NE(out.find("vtasicapture: Can't map field[0] for bufer #3/4\n"), std::string::npos) << out;
    EXPECT_EQ(dev.failure().text, "Input device /dev/video300 cannot map buffer 2 (Cannot allocate memory)");
    EXPECT_EQ(dev.failure().detail, "vtasicapture: Can't map field[0] for bufer #3/4");
    EXPECT_FALSE(dev.is_open());
    EXPECT_EQ(dev.buffer_count(), 0u);
    EXPECT_GE(vtemu_reload(), 0) << "the node is still open";
}

TEST_F(AsiDevice, RefusedFormatFailsTheOpen)
{
    load("fail_ioctl = VIDIOC_S_FMT\n");
    vt_v4l2_asi_input_device dev;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(dev.open_device(kNode));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("vtasicapture: Can't get VIDIOC_S_FMT\n"), std::string::npos) << out;
    EXPECT_FALSE(dev.is_open());
    // One open is counted, so the node itself opened and the failure came afterwards, at the
    // format. Together with is_open() being false, this shows the device gave up a node it already
    // had.
    EXPECT_EQ(vtemu_stat(kNode, "opens"), 1);
}

TEST_F(AsiDevice, RefusedBufferRequestFailsTheOpen)
{
    load("fail_ioctl = VIDIOC_REQBUFS\n");
    vt_v4l2_asi_input_device dev;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(dev.open_device(kNode));
    // Both lines are looked for as one string, which also fixes their order: the refused request
    // first, then the general failure, with nothing printed between them.
    EXPECT_NE(
        testing::internal::GetCapturedStdout().find("vtasicapture: Can't map video buffers - VIDIOC_REQBUFS error\n"
                                                    "vtasicapture: Can't map video buffers\n"),
        std::string::npos);
}

TEST_F(AsiDevice, SignalStateFromTheTimingsQuery)
{
    load("");
    vt_v4l2_asi_input_device dev;
    ASSERT_TRUE(dev.open_device(kNode));
    EXPECT_EQ(dev.get_signal_state(), vt_ok);
    // Each errno the timings query can fail with is paired with the state reported for it. EIO
    // stands for an errno that has no state of its own and falls back to vt_unknown.
    const std::pair<const char*, vt_signal_state> cases[] = {
        {"ENODATA", vt_no_data}, {"ENOLINK", vt_no_link}, {"ENOLCK", vt_no_lock},
        {"ERANGE", vt_range},    {"EIO", vt_unknown},
    };
    for (const auto& c : cases) {
        // The signal changes while the device stays open, so every call has to ask the node again.
        // A state remembered from the first query would fail at the second row.
        ASSERT_EQ(vtemu_set(kNode, "signal", c.first), 0) << c.first;
        EXPECT_EQ(dev.get_signal_state(), c.second) << c.first;
    }
    dev.close_device();
    EXPECT_EQ(dev.get_signal_state(), vt_unknown);
}

TEST(AsiDeviceTime, BlockSpansInNanoseconds)
{
    EXPECT_EQ(vt_v4l2_asi_input_device::frame_num_to_time(0), 0u);
    EXPECT_EQ(vt_v4l2_asi_input_device::frame_num_to_time(3), 60000000u);
    EXPECT_EQ(vt_v4l2_asi_input_device::frame_num_to_time(50), 1000000000u);
    // Exact up to the largest block number whose time fits.
    const std::uint64_t n = UINT64_MAX / 20000000u;
    // Here n is 922337203685 and its time 18446744073700000000; one block more would wrap around
    // 64 bits. The product must be exact to the nanosecond, which arithmetic in double would miss,
    // as doubles of this size lie 2048 apart.
    EXPECT_EQ(vt_v4l2_asi_input_device::frame_num_to_time(n), n * 20000000u);
}

}  // namespace

// Raw V4L2 against every emulated node kind: capabilities, formats, DV
// timings, buffer rules, pacing, poll/select and the private controls.
#include <sys/select.h>

#include <cmath>
#include <cstring>

#include "emu_fixture.h"
#include "platform/corvane_v4l2_ioctl.h"
#include "platform/vt_board_formats.h"
#include "tests/emulator/vtemu_modes.h"

using emutest::node;
using emutest::xioctl;

namespace {

const char* const all_nodes = R"(
[node /dev/vtemu-video0]
kind = sdi-out
mode = 2
[node /dev/vtemu-vbi0]
kind = sdi-out-vbi
video = /dev/vtemu-video0
[node /dev/vtemu-video1]
kind = sdi-out-mplane
mode = 4
[node /dev/vtemu-video2]
kind = sdi-in
mode = 11
[node /dev/vtemu-vbi2]
kind = sdi-in-vbi
video = /dev/vtemu-video2
[node /dev/vtemu-video3]
kind = sdi-in-mplane
mode = 2
[node /dev/vtemu-video4]
kind = asi-in
[node /dev/vtemu-video5]
kind = asi-out
)";

class EmulatorNodes : public ::testing::Test {
protected:
    void SetUp() override { emutest::load_config(all_nodes); }
};

struct kind_case {
    const char* path;
    uint32_t caps;
    uint32_t type;
    uint32_t pixfmt;  // 0: VBI node
};

const kind_case kinds[] = {
    {"/dev/vtemu-video0", V4L2_CAP_VIDEO_OUTPUT, V4L2_BUF_TYPE_VIDEO_OUTPUT, V4L2_PIX_FMT_UYVY},
    {"/dev/vtemu-vbi0", V4L2_CAP_VBI_OUTPUT, V4L2_BUF_TYPE_VBI_OUTPUT, 0},
    {"/dev/vtemu-video1", V4L2_CAP_VIDEO_OUTPUT_MPLANE, V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE, V4L2_PIX_FMT_CORVANE_VTC8},
    {"/dev/vtemu-video2", V4L2_CAP_VIDEO_CAPTURE, V4L2_BUF_TYPE_VIDEO_CAPTURE, V4L2_PIX_FMT_UYVY},
    {"/dev/vtemu-vbi2", V4L2_CAP_VBI_CAPTURE, V4L2_BUF_TYPE_VBI_CAPTURE, 0},
    {"/dev/vtemu-video3", V4L2_CAP_VIDEO_CAPTURE_MPLANE, V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE, V4L2_PIX_FMT_CORVANE_VTC8},
    {"/dev/vtemu-video4", V4L2_CAP_VIDEO_CAPTURE, V4L2_BUF_TYPE_VIDEO_CAPTURE, V4L2_PIX_FMT_MPEG},
    {"/dev/vtemu-video5", V4L2_CAP_VIDEO_OUTPUT, V4L2_BUF_TYPE_VIDEO_OUTPUT, V4L2_PIX_FMT_CORVANE_VTRA},
};

TEST_F(EmulatorNodes, EachKindReportsItsCapabilityBufferTypeAndFormat)
{
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.path);
        node n(k.path, k.type);
        ASSERT_GE(n.fd(), 0);
        v4l2_capability cap{};
        ASSERT_EQ(xioctl(n.fd(), VIDIOC_QUERYCAP, &cap), 0);
        EXPECT_EQ(cap.device_caps, k.caps | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT);
        EXPECT_TRUE(cap.capabilities & V4L2_CAP_DEVICE_CAPS);
        v4l2_format f{};
        f.type = k.type;
        ASSERT_EQ(xioctl(n.fd(), VIDIOC_G_FMT, &f), 0);
        if (k.pixfmt == 0)
            EXPECT_GT(f.fmt.vbi.samples_per_line, 0u);
        else if (n.mplane())
            EXPECT_EQ(f.fmt.pix_mp.pixelformat, k.pixfmt);
        else
            EXPECT_EQ(f.fmt.pix.pixelformat, k.pixfmt);
        // Any other buffer type is refused.
        f.type = k.type == V4L2_BUF_TYPE_VIDEO_CAPTURE ? V4L2_BUF_TYPE_VIDEO_OUTPUT : V4L2_BUF_TYPE_VIDEO_CAPTURE;
        EXPECT_EQ(xioctl(n.fd(), VIDIOC_G_FMT, &f), -1);
        EXPECT_EQ(errno, EINVAL);
    }
}

TEST_F(EmulatorNodes, MultiPlanarFormatFollowsTheTimingOneFieldPerBuffer)
{
    struct c {
        int mode;
        uint32_t field;
        uint32_t plane0;  // packed VBI of the larger field + its picture rows
    } cases[] = {
        {2, V4L2_FIELD_ALTERNATE, 1920 * 20 * 20 / 8 + 540 * 3840},
        {4, V4L2_FIELD_NONE, 1920 * 20 * 41 / 8 + 1080 * 3840},
        {0, V4L2_FIELD_ALTERNATE, 720 * 20 * 23 / 8 + 288 * 1440},
        {14, V4L2_FIELD_NONE, 3840 * 20 * 82 / 8 + 2160 * 7680},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.mode);
        node n("/dev/vtemu-video3", V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE);
        v4l2_dv_timings t = vtemu::mode_timings(k.mode);
        ASSERT_EQ(xioctl(n.fd(), VIDIOC_S_DV_TIMINGS, &t), 0);
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
        ASSERT_EQ(xioctl(n.fd(), VIDIOC_G_FMT, &f), 0);
        f.fmt.pix_mp.pixelformat = V4L2_PIX_FMT_UYVY;  // corrected to the board's format
        f.fmt.pix_mp.quantization = V4L2_QUANTIZATION_FULL_RANGE;
        ASSERT_EQ(xioctl(n.fd(), VIDIOC_S_FMT, &f), 0);
        EXPECT_EQ(f.fmt.pix_mp.pixelformat, V4L2_PIX_FMT_CORVANE_VTC8);
        EXPECT_EQ(f.fmt.pix_mp.field, k.field);
        EXPECT_EQ(f.fmt.pix_mp.num_planes, 3);
        EXPECT_EQ(f.fmt.pix_mp.plane_fmt[0].sizeimage, k.plane0);
        EXPECT_EQ(f.fmt.pix_mp.plane_fmt[2].sizeimage, sizeof(corvane_v4l2_complex_info));
        EXPECT_EQ(f.fmt.pix_mp.quantization, V4L2_QUANTIZATION_FULL_RANGE);
    }
}

TEST_F(EmulatorNodes, VbiNodeFormatIsTheBoardTableGeometryOfItsVideoNode)
{
    node v("/dev/vtemu-video2", V4L2_BUF_TYPE_VIDEO_CAPTURE);
    node vbi("/dev/vtemu-vbi2", V4L2_BUF_TYPE_VBI_CAPTURE);
    for (int mode : {11, 0, 2, 6, 14}) {
        SCOPED_TRACE(mode);
        v4l2_dv_timings t = vtemu::mode_timings(mode);
        ASSERT_EQ(xioctl(v.fd(), VIDIOC_S_DV_TIMINGS, &t), 0);
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VBI_CAPTURE;
        ASSERT_EQ(xioctl(vbi.fd(), VIDIOC_G_FMT, &f), 0);
        const vt_board_format_full& row = vt_board_formats_full[static_cast<size_t>(mode)];
        EXPECT_EQ(f.fmt.vbi.samples_per_line, static_cast<uint32_t>(row.vbi_sample_per_line));
        EXPECT_EQ(f.fmt.vbi.count[0], static_cast<uint32_t>(row.vbi_count[0]));
        EXPECT_EQ(f.fmt.vbi.count[1], static_cast<uint32_t>(row.vbi_count[1]));
        EXPECT_EQ(f.fmt.vbi.start[1], static_cast<uint32_t>(row.vbi_start[1]));
    }
}

// The rate a client computes from an enumerated timing, as the elements do.
float timing_rate(const v4l2_bt_timings& bt)
{
    const uint32_t ht = bt.width + bt.hfrontporch + bt.hsync + bt.hbackporch;
    uint32_t vt = bt.height + bt.vfrontporch + bt.vsync + bt.vbackporch;
    if (bt.interlaced)
        vt += bt.il_vfrontporch + bt.il_vsync + bt.il_vbackporch;
    float fps = static_cast<float>(bt.pixelclock) / static_cast<float>(ht * vt);
    if (bt.flags & V4L2_DV_FL_REDUCED_FPS)
        fps = static_cast<float>(fps / 1.001);
    return fps;
}

TEST_F(EmulatorNodes, TwentyTimingsOneBySdiModeWithReducedRateFlagForThe1001Modes)
{
    node n("/dev/vtemu-video0", V4L2_BUF_TYPE_VIDEO_OUTPUT);
    for (uint32_t i = 0; i < 21; ++i) {
        v4l2_enum_dv_timings e{};
        e.index = i;
        const int r = xioctl(n.fd(), VIDIOC_ENUM_DV_TIMINGS, &e);
        if (i == 20) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(errno, EINVAL);
            break;
        }
        ASSERT_EQ(r, 0) << i;
        const vt_board_format_full& row = vt_board_formats_full[i];
        const v4l2_bt_timings& bt = e.timings.bt;
        EXPECT_EQ(bt.width, static_cast<uint32_t>(row.width)) << i;
        EXPECT_EQ(bt.height, static_cast<uint32_t>(row.height)) << i;
        EXPECT_EQ(bt.interlaced != 0, row.bInterlace) << i;
        // VBI lines: sync plus back porch of each field.
        EXPECT_EQ(bt.vsync + bt.vbackporch, static_cast<uint32_t>(row.vbi_count[0])) << i;
        if (row.bInterlace) {
            EXPECT_EQ(bt.il_vsync + bt.il_vbackporch, static_cast<uint32_t>(row.vbi_count[1])) << i;
        }
        const bool fractional = row.fps_r.den != 1;
        EXPECT_EQ((bt.flags & V4L2_DV_FL_REDUCED_FPS) != 0, fractional) << i;
        const double exact = static_cast<double>(row.fps_r.num) / row.fps_r.den;
        // 23.98 is stored for what the wire carries at 24/1.001 = 23.976.
        EXPECT_NEAR(timing_rate(bt), exact, 0.005) << i;
        if (!fractional) {
            EXPECT_EQ(timing_rate(bt), row.fps) << i;
        }
    }
}

TEST_F(EmulatorNodes, DvTimingsSetGetAndRefusals)
{
    node n("/dev/vtemu-video1", V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE);
    v4l2_dv_timings t = vtemu::mode_timings(13);
    ASSERT_EQ(xioctl(n.fd(), VIDIOC_S_DV_TIMINGS, &t), 0);
    v4l2_dv_timings g{};
    ASSERT_EQ(xioctl(n.fd(), VIDIOC_G_DV_TIMINGS, &g), 0);
    EXPECT_EQ(vtemu::mode_of_timings(g.bt), 13);
    // A timing the board does not know.
    v4l2_dv_timings odd = vtemu::mode_timings(4);
    odd.bt.hfrontporch += 1;
    EXPECT_EQ(xioctl(n.fd(), VIDIOC_S_DV_TIMINGS, &odd), -1);
    EXPECT_EQ(errno, EINVAL);
    // Not while buffers exist.
    ASSERT_GT(n.request(3, false), 0);
    t = vtemu::mode_timings(4);
    EXPECT_EQ(xioctl(n.fd(), VIDIOC_S_DV_TIMINGS, &t), -1);
    EXPECT_EQ(errno, EBUSY);
    // Output nodes do not sense a signal.
    EXPECT_EQ(xioctl(n.fd(), VIDIOC_QUERY_DV_TIMINGS, &g), -1);
}

TEST_F(EmulatorNodes, OfferedTimingsComeFromTheConfiguration)
{
    emutest::load_config("[node /dev/vtemu-video0]\nkind = sdi-out\nmode = 4\ntimings = 4, 11\n");
    node n("/dev/vtemu-video0", V4L2_BUF_TYPE_VIDEO_OUTPUT);
    v4l2_enum_dv_timings e{};
    e.index = 1;
    ASSERT_EQ(xioctl(n.fd(), VIDIOC_ENUM_DV_TIMINGS, &e), 0);
    EXPECT_EQ(vtemu::mode_of_timings(e.timings.bt), 11);
    e.index = 2;
    EXPECT_EQ(xioctl(n.fd(), VIDIOC_ENUM_DV_TIMINGS, &e), -1);
    v4l2_dv_timings t = vtemu::mode_timings(2);
    EXPECT_EQ(xioctl(n.fd(), VIDIOC_S_DV_TIMINGS, &t), -1);
}

TEST_F(EmulatorNodes, BuffersFollowVb2Rules)
{
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.path);
        node n(k.path, k.type);
        v4l2_buffer b{};
        // Nothing to queue, dequeue or stream before buffers exist.
        EXPECT_EQ(n.qbuf(0), -1);
        EXPECT_EQ(n.streamon(), -1);
        ASSERT_EQ(n.request(4), 4);
        EXPECT_EQ(n.map_errno(), 0);
        EXPECT_EQ(n.dqbuf(b), -1);  // not streaming
        EXPECT_EQ(errno, EINVAL);
        // Streaming with nothing queued: a non-blocking dequeue finds nothing.
        ASSERT_EQ(n.streamon(), 0);
        EXPECT_EQ(n.dqbuf(b), -1);
        EXPECT_EQ(errno, EAGAIN);
        ASSERT_EQ(n.queue_all(), 0);
        EXPECT_EQ(n.qbuf(1), -1);  // already queued
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(n.qbuf(4), -1);  // no such buffer
        ASSERT_EQ(n.wait_dqbuf(b), 0);
        const uint32_t first = b.sequence;
        EXPECT_EQ(b.flags & V4L2_BUF_FLAG_QUEUED, 0u);
        ASSERT_EQ(n.wait_dqbuf(b), 0);
        if (b.field == V4L2_FIELD_BOTTOM)
            EXPECT_EQ(b.sequence, first);  // the second field of the same frame
        else
            EXPECT_EQ(b.sequence, first + 1);
        // Stream off takes every buffer back.
        ASSERT_EQ(n.streamoff(), 0);
        for (uint32_t i = 0; i < 4; ++i) {
            v4l2_buffer q = n.describe(i);
            ASSERT_EQ(xioctl(n.fd(), VIDIOC_QUERYBUF, &q), 0);
            EXPECT_EQ(q.flags & (V4L2_BUF_FLAG_QUEUED | V4L2_BUF_FLAG_DONE), 0u) << i;
        }
        EXPECT_EQ(n.dqbuf(b), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(n.qbuf(0), 0);  // queueable again
    }
}

TEST_F(EmulatorNodes, BufferPlanesLieAtDistinctPageAlignedOffsets)
{
    node n("/dev/vtemu-video3", V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE);
    ASSERT_EQ(n.request(4), 4);
    std::vector<uint32_t> offsets;
    for (uint32_t i = 0; i < 4; ++i) {
        v4l2_buffer b = n.describe(i);
        ASSERT_EQ(xioctl(n.fd(), VIDIOC_QUERYBUF, &b), 0);
        ASSERT_EQ(b.length, 3u);
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(n.last_plane(p).m.mem_offset % 4096, 0u);
            offsets.push_back(n.last_plane(p).m.mem_offset);
            EXPECT_NE(n.plane(i, static_cast<uint32_t>(p)), nullptr);
        }
    }
    std::sort(offsets.begin(), offsets.end());
    EXPECT_EQ(std::unique(offsets.begin(), offsets.end()), offsets.end());
    // A plane array too short for the buffer is refused.
    v4l2_plane one[1]{};
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
    b.memory = V4L2_MEMORY_MMAP;
    b.m.planes = one;
    b.length = 1;
    EXPECT_EQ(xioctl(n.fd(), VIDIOC_QUERYBUF, &b), -1);
    // Mapping at an offset that names no plane fails.
    EXPECT_EQ(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, n.fd(), 4096 * 1000000ll), MAP_FAILED);
}

TEST_F(EmulatorNodes, MoreBuffersThanTheBoardHoldsAreCut)
{
    emutest::load_config("[node /dev/vtemu-video4]\nkind = asi-in\nmax_buffers = 32\n");
    node n("/dev/vtemu-video4", V4L2_BUF_TYPE_VIDEO_CAPTURE);
    EXPECT_EQ(n.request(40, false), 32);
    EXPECT_EQ(n.request(0, false), 0);  // release
}

TEST_F(EmulatorNodes, BlockingDequeueWaitsForThePeriod)
{
    node n("/dev/vtemu-video2", V4L2_BUF_TYPE_VIDEO_CAPTURE, false);
    ASSERT_EQ(n.request(3), 3);
    ASSERT_EQ(n.queue_all(), 0);
    ASSERT_EQ(n.streamon(), 0);
    v4l2_buffer b{};
    ASSERT_EQ(n.dqbuf(b), 0);
    EXPECT_EQ(b.sequence, 1u);  // inputs count from 1
    ASSERT_EQ(n.qbuf(b.index), 0);
    ASSERT_EQ(n.dqbuf(b), 0);
    EXPECT_EQ(b.sequence, 2u);
}

TEST_F(EmulatorNodes, PollAndSelectReportReadinessAndErrors)
{
    node n("/dev/vtemu-video4", V4L2_BUF_TYPE_VIDEO_CAPTURE);
    ASSERT_EQ(n.request(2), 2);
    pollfd p{n.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 0), 1);  // not streaming: error
    EXPECT_TRUE(p.revents & POLLERR);
    ASSERT_EQ(n.queue_all(), 0);
    ASSERT_EQ(n.streamon(), 0);
    // A pipe beside the node: both kinds of descriptor in one call.
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    pollfd both[2] = {{pipefd[0], POLLIN, 0}, {n.fd(), POLLIN, 0}};
    ASSERT_EQ(::poll(both, 2, 2000), 1);
    EXPECT_EQ(both[0].revents, 0);
    EXPECT_TRUE(both[1].revents & POLLIN);
    ASSERT_EQ(::write(pipefd[1], "x", 1), 1);
    ASSERT_EQ(::poll(both, 2, 0), 2);
    EXPECT_TRUE(both[0].revents & POLLIN);
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(n.fd(), &rd);
    timeval tv{2, 0};
    ASSERT_EQ(::select(n.fd() + 1, &rd, nullptr, nullptr, &tv), 1);
    EXPECT_TRUE(FD_ISSET(n.fd(), &rd));
    ::close(pipefd[0]);
    ::close(pipefd[1]);
}

TEST_F(EmulatorNodes, OutputReturnsPlayedBuffersNumberedAsTheElementsCountThem)
{
    struct c {
        const char* path;
        uint32_t type;
        uint32_t first_sequence;
    } cases[] = {
        {"/dev/vtemu-video0", V4L2_BUF_TYPE_VIDEO_OUTPUT, 1},
        {"/dev/vtemu-video1", V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE, 0},  // progressive multi-planar
        {"/dev/vtemu-video5", V4L2_BUF_TYPE_VIDEO_OUTPUT, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        node n(k.path, k.type);
        ASSERT_EQ(n.request(3), 3);
        ASSERT_EQ(n.queue_all(), 0);
        ASSERT_EQ(n.streamon(), 0);
        v4l2_buffer b{};
        ASSERT_EQ(n.wait_dqbuf(b), 0);
        EXPECT_EQ(b.sequence, k.first_sequence);
        EXPECT_EQ(b.index, 0u);
    }
}

TEST_F(EmulatorNodes, InterlacedMultiPlanarOutputNumbersFieldsAsThePlayoutCountsThem)
{
    // The playout device pre-fills N field buffers (even index top, odd
    // bottom) and then expects each dequeued field at
    // N + (bottom ? 1 : 0) + (sequence == 0 ? 0 : 2 * sequence - 2).
    emutest::load_config("[node /dev/vtemu-o]\nkind = sdi-out-mplane\nmode = 2\n");
    node n("/dev/vtemu-o", V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE);
    const uint32_t count = 6;
    ASSERT_EQ(n.request(count), static_cast<int>(count));
    for (uint32_t i = 0; i < count; ++i) {
        v4l2_buffer b = n.describe(i);
        b.field = (i % 2) ? V4L2_FIELD_BOTTOM : V4L2_FIELD_TOP;
        ASSERT_EQ(xioctl(n.fd(), VIDIOC_QBUF, &b), 0);
    }
    ASSERT_EQ(n.streamon(), 0);
    uint64_t next = count;
    for (uint32_t k = 0; k < 4; ++k) {
        v4l2_buffer b{};
        ASSERT_EQ(n.wait_dqbuf(b), 0);
        const bool bottom = b.field == V4L2_FIELD_BOTTOM;
        EXPECT_EQ(bottom, (k % 2) == 1) << k;
        const uint64_t expected = count + (bottom ? 1 : 0) + (b.sequence == 0 ? 0 : 2ull * b.sequence - 2);
        EXPECT_EQ(expected, next) << k;
        ++next;
        corvane_v4l2_complex_info info;
        std::memcpy(&info, n.plane(b.index, 2), sizeof info);
        EXPECT_EQ(info.field, bottom ? 1 : 0);
    }
}

TEST_F(EmulatorNodes, ControlsAcceptTheirRangesAndRefuseWritesToReadOnlyOnes)
{
    node n("/dev/vtemu-video1", V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE);
    struct c {
        uint32_t id;
        int32_t value;
        int err;  // 0: accepted
    } cases[] = {
        {V4L2_CID_CORVANE_ENABLE_VANC, 1, 0},
        {V4L2_CID_CORVANE_TIMECODE_TYPE, 3, 0},
        {V4L2_CID_CORVANE_TIMECODE_TYPE, 4, ERANGE},
        {V4L2_CID_CORVANE_DV_APPLY, 1, 0},
        {V4L2_CID_CORVANE_WATCHDOG_ENABLE, 1, 0},
        {V4L2_CID_CORVANE_WATCHDOG_ON_STOP, 1, 0},
        {V4L2_CID_CORVANE_WATCHDOG_TIMEOUT, 170, 0},
        {V4L2_CID_CORVANE_AUDIO_GROUPS, 4, 0},
        {V4L2_CID_CORVANE_AUDIO_GROUPS, 3, ERANGE},
        {V4L2_CID_CORVANE_GENLOCK_STATE, 1, EACCES},
        {V4L2_CID_CORVANE_COMPLEX_AUDIO_FORMAT, 1, EACCES},
        {0x00981D99, 1, EINVAL},
    };
    for (const auto& k : cases) {
        v4l2_control ctl{k.id, k.value};
        const int r = xioctl(n.fd(), VIDIOC_S_CTRL, &ctl);
        if (k.err == 0) {
            EXPECT_EQ(r, 0) << std::hex << k.id;
            if (k.id != V4L2_CID_CORVANE_DV_APPLY) {
                v4l2_control back{k.id, -1};
                ASSERT_EQ(xioctl(n.fd(), VIDIOC_G_CTRL, &back), 0);
                EXPECT_EQ(back.value, k.value) << std::hex << k.id;
            }
        } else {
            EXPECT_EQ(r, -1) << std::hex << k.id;
            EXPECT_EQ(errno, k.err) << std::hex << k.id;
        }
    }
}

TEST_F(EmulatorNodes, GenlockAndAudioFormatReadTheConfiguredBoard)
{
    emutest::load_config(
        "[node /dev/a]\nkind = sdi-out\ngenlock_state = 4\ngenlock_source = 1\n"
        "[node /dev/b]\nkind = sdi-in-mplane\nmode = 0\n[node /dev/c]\nkind = sdi-in-mplane\nmode = 4\n");
    struct c {
        const char* path;
        uint32_t id;
        int32_t value;
    } cases[] = {
        {"/dev/a", V4L2_CID_CORVANE_GENLOCK_STATE, V4L2_CORVANE_GENLOCK_HOLDOVER},
        {"/dev/a", V4L2_CID_CORVANE_GENLOCK_SOURCE, V4L2_CORVANE_GENLOCK_SRC_ANALOG},
        {"/dev/b", V4L2_CID_CORVANE_COMPLEX_AUDIO_FORMAT, V4L_CORVANE_COMPLEX_AUDIO_ST272},
        {"/dev/c", V4L2_CID_CORVANE_COMPLEX_AUDIO_FORMAT, V4L_CORVANE_COMPLEX_AUDIO_ST299},
    };
    for (const auto& k : cases) {
        const int fd = ::open(k.path, O_RDWR);
        ASSERT_GE(fd, 0);
        v4l2_control ctl{k.id, -1};
        EXPECT_EQ(xioctl(fd, VIDIOC_G_CTRL, &ctl), 0);
        EXPECT_EQ(ctl.value, k.value) << k.path;
        ::close(fd);
    }
}

uint32_t read_hw_clock(int fd)
{
    uint32_t value = 0;
    v4l2_ext_control c{};
    c.id = V4L2_CID_CORVANE_HW_CLOCK;
    c.size = 4;
    c.p_u32 = &value;
    v4l2_ext_controls x{};
    x.which = 0;
    x.count = 1;
    x.controls = &c;
    EXPECT_EQ(xioctl(fd, VIDIOC_G_EXT_CTRLS, &x), 0);
    return value;
}

uint64_t ticks(uint64_t ns)
{
    return static_cast<uint64_t>(static_cast<unsigned __int128>(ns) * 297 / 2000);
}

TEST_F(EmulatorNodes, HardwareClockIsAWrappingCounterAt148_5MHz)
{
    emutest::load_config("[node /dev/vtemu-video5]\nkind = asi-out\n");
    int fd = ::open("/dev/vtemu-video5", O_RDWR);
    const auto a = emutest::clock_pair(fd);
    EXPECT_EQ(a.first, static_cast<uint32_t>(ticks(a.second)));
    // Move the counter so that it wraps 5 ms after the first reading.
    const uint32_t base = static_cast<uint32_t>(0x100000000ull - (ticks(a.second + 5000000) & 0xFFFFFFFFull));
    ASSERT_EQ(vtemu_set("/dev/vtemu-video5", "hw_clock_base", std::to_string(base).c_str()), 0);
    const uint32_t before_wrap = static_cast<uint32_t>(ticks(a.second) + base);
    timespec ts{0, 20000000};
    nanosleep(&ts, nullptr);
    const auto b = emutest::clock_pair(fd);
    EXPECT_EQ(b.first, static_cast<uint32_t>(ticks(b.second) + base));
    EXPECT_LT(b.first, before_wrap);  // wrapped
    // The modular difference still measures the time between the readings.
    EXPECT_NEAR(static_cast<double>(static_cast<uint32_t>(b.first - before_wrap)),
                static_cast<double>(ticks(b.second) - ticks(a.second)), 1.0);
    // The clock control itself reads the same counter.
    const uint32_t direct = read_hw_clock(fd);
    EXPECT_LT(direct - b.first, 0x80000000u);  // at or after b, modulo 2^32
    // Too small a payload is answered with the size it needs.
    uint8_t small[2];
    v4l2_ext_control c{};
    c.id = V4L2_CID_CORVANE_HW_CLOCK;
    c.size = 2;
    c.ptr = small;
    v4l2_ext_controls x{};
    x.count = 1;
    x.controls = &c;
    EXPECT_EQ(xioctl(fd, VIDIOC_G_EXT_CTRLS, &x), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(c.size, 4u);
    ::close(fd);
}

TEST_F(EmulatorNodes, AnalogReceiveTimeStampPairsBoardAndSystemClocks)
{
    for (const char* valid : {"1", "0"}) {
        ASSERT_EQ(vtemu_set("/dev/vtemu-video1", "rx_timestamp_valid", valid), 0);
        const int fd = ::open("/dev/vtemu-video1", O_RDWR);
        v4l2_corvane_analog_rx_timestamp ts{};
        v4l2_ext_control c{};
        c.id = V4L2_CID_CORVANE_ANALOG_RX_TIMESTAMP;
        c.size = sizeof ts;
        c.ptr = &ts;
        v4l2_ext_controls x{};
        x.which = 0x00980000;
        x.count = 1;
        x.controls = &c;
        timespec before;
        clock_gettime(CLOCK_MONOTONIC, &before);
        ASSERT_EQ(xioctl(fd, VIDIOC_G_EXT_CTRLS, &x), 0);
        const uint32_t v = ts.valid;
        EXPECT_EQ(v, valid[0] == '1' ? 1u : 0u);
        const uint64_t b = static_cast<uint64_t>(before.tv_sec) * 1000000000ull + static_cast<uint64_t>(before.tv_nsec);
        // Copies: the record is packed, its members are not aligned.
        const uint64_t sys = ts.cur_sys_time;
        const uint32_t hw = ts.cur_hw_time;
        EXPECT_GE(sys, b);
        // The board clock and the system clock describe the same instant.
        const uint32_t expect_hw = static_cast<uint32_t>(static_cast<unsigned __int128>(sys) * 297 / 2000);
        EXPECT_EQ(hw, expect_hw);
        ::close(fd);
    }
}

TEST_F(EmulatorNodes, QuerySignalStateMapsTheConfiguredCondition)
{
    struct c {
        const char* signal;
        int err;
    } cases[] = {
        {"ok", 0}, {"ENOLINK", ENOLINK}, {"ENODATA", ENODATA}, {"ENOLCK", ENOLCK}, {"ERANGE", ERANGE}, {"EIO", EIO},
        {"4", 0}};
    for (const char* path : {"/dev/vtemu-video3", "/dev/vtemu-video4"}) {
        for (const auto& k : cases) {
            ASSERT_EQ(vtemu_set(path, "signal", k.signal), 0);
            const int fd = ::open(path, O_RDWR);
            v4l2_dv_timings t{};
            const int r = xioctl(fd, VIDIOC_QUERY_DV_TIMINGS, &t);
            if (k.err) {
                EXPECT_EQ(r, -1) << path << " " << k.signal;
                EXPECT_EQ(errno, k.err) << path << " " << k.signal;
            } else {
                EXPECT_EQ(r, 0) << path << " " << k.signal;
            }
            ::close(fd);
        }
    }
}

TEST_F(EmulatorNodes, OtherDescriptorsAndPathsPassThrough)
{
    const std::string file = emutest::temp_dir() + "/plain.txt";
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "hello", 5), 5);
    int avail = -1;
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    ASSERT_EQ(::write(pipefd[1], "abc", 3), 3);
    EXPECT_EQ(::ioctl(pipefd[0], FIONREAD, &avail), 0);
    EXPECT_EQ(avail, 3);
    v4l2_capability cap{};
    EXPECT_EQ(::ioctl(fd, VIDIOC_QUERYCAP, &cap), -1);  // a file is no V4L2 node
    EXPECT_EQ(errno, ENOTTY);
    void* m = ::mmap(nullptr, 5, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(m, MAP_FAILED);
    EXPECT_EQ(std::memcmp(m, "hello", 5), 0);
    ::munmap(m, 5);
    EXPECT_EQ(::close(fd), 0);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    // A configured directory's other names are not emulated.
    EXPECT_EQ(::open("/dev/vtemu-video99", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(EmulatorNodes, TwoOpensShareTheNodeButOnlyTheOwnerStreams)
{
    node a("/dev/vtemu-video4", V4L2_BUF_TYPE_VIDEO_CAPTURE);
    node b("/dev/vtemu-video4", V4L2_BUF_TYPE_VIDEO_CAPTURE, false);
    ASSERT_EQ(a.request(2), 2);
    EXPECT_EQ(b.request(2), -1);
    EXPECT_EQ(errno, EBUSY);
    // O_NONBLOCK belongs to each descriptor.
    EXPECT_TRUE(fcntl(a.fd(), F_GETFL) & O_NONBLOCK);
    EXPECT_FALSE(fcntl(b.fd(), F_GETFL) & O_NONBLOCK);
}

}  // namespace

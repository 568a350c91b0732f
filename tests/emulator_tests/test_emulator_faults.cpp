// Injected faults: each is configured, exercised through raw V4L2 and seen
// the way an element would see it.
#include <cstring>

#include "emu_fixture.h"
#include "platform/corvane_v4l2_ioctl.h"
#include "tests/emulator/vtemu_config.h"
#include "tests/emulator/vtemu_wire.h"

using emutest::node;
using emutest::xioctl;

namespace {

constexpr const char* in_path = "/dev/vtemu-fin";
constexpr const char* out_path = "/dev/vtemu-fout";

// Writes both nodes each time, with the extra lines placed inside the section of the node they
// belong to. Several settings for one node are joined with line breaks, and an empty string leaves
// that node without faults.
void load(const std::string& in_extra, const std::string& out_extra = "")
{
    emutest::load_config(std::string("[node ") + in_path + "]\nkind = sdi-in\nmode = 10\n" + in_extra + "\n[node " +
                         out_path + "]\nkind = sdi-out\nmode = 10\n" + out_extra + "\n");
}

// Sequences and flags of the first n captured buffers.
std::vector<std::pair<uint32_t, uint32_t>> capture(node& n, int count)
{
    // The list is shorter than count when a wait fails, so callers check its size before they
    // index it. The second value is the masked flag bit, zero or not, rather than a plain 1.
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (int i = 0; i < count; ++i) {
        v4l2_buffer b{};
        if (n.wait_dqbuf(b, 1000) != 0)
            break;
        out.push_back({b.sequence, b.flags & V4L2_BUF_FLAG_ERROR});
        // Queued again at once so that the device does not run out of buffers; a tick without one
        // would leave a gap in the sequences that the tests would take for a fault.
        n.qbuf(b.index);
    }
    return out;
}

// Pairs a refused control with one left alone under the same setting, so that a refusal spreading
// to other controls is noticed, then covers a list of two and the words all and none.
TEST(EmulatorFaults, RefusedControlsFailOnlyThoseControls)
{
    struct c {
        const char* setting;
        uint32_t id;
        bool refused;
    } cases[] = {
        {"0x009E1C01", V4L2_CID_CORVANE_ENABLE_VANC, true},
        {"0x009E1C01", V4L2_CID_CORVANE_TIMECODE_TYPE, false},
        {"0x00981D15, 0x00A01C05", V4L2_CID_CORVANE_TIMECODE_TYPE, true},
        {"all", V4L2_CID_CORVANE_WATCHDOG_ENABLE, true},
        {"none", V4L2_CID_CORVANE_WATCHDOG_ENABLE, false},
    };
    for (const auto& k : cases) {
        // Loaded before the node is opened, so that each case runs on a descriptor opened under
        // its own setting.
        load(std::string("refuse_controls = ") + k.setting);
        const int fd = ::open(in_path, O_RDWR);
        v4l2_control ctl{k.id, 1};
        const int r = xioctl(fd, VIDIOC_S_CTRL, &ctl);
        EXPECT_EQ(r, k.refused ? -1 : 0) << k.setting << " " << std::hex << k.id;
        if (k.refused) {
            EXPECT_EQ(errno, EINVAL);
        }
        ::close(fd);
    }
    // Refused extended controls name the failing control.
    load("refuse_controls = 0x00A01C02");
    const int fd = ::open(in_path, O_RDWR);
    uint32_t clock = 0;
    // The value travels through a pointer, so size must give the four bytes that p_u32 points to.
    v4l2_ext_control c{};
    c.id = V4L2_CID_CORVANE_HW_CLOCK;
    c.size = 4;
    c.p_u32 = &clock;
    v4l2_ext_controls x{};
    x.count = 1;
    x.controls = &c;
    EXPECT_EQ(xioctl(fd, VIDIOC_G_EXT_CTRLS, &x), -1);
    // Index 0 is the one control in the list; an index equal to count would mean that no
    // particular control was to blame.
    EXPECT_EQ(x.error_idx, 0u);
    ::close(fd);
}

// The setting lists buffer indices, not a number of failures: "1" fails the second buffer alone,
// and "0, 2" fails two of the four.
TEST(EmulatorFaults, FailedMappingOfChosenBuffers)
{
    struct c {
        const char* setting;
        int failing;  // buffers whose mapping fails
    } cases[] = {{"1", 1}, {"0, 2", 2}, {"all", 4}, {"none", 0}};
    for (const auto& k : cases) {
        load(std::string("fail_mmap = ") + k.setting);
        node n(in_path, V4L2_BUF_TYPE_VIDEO_CAPTURE);
        ASSERT_EQ(n.request(4), 4);
        int failed = 0;
        // A buffer whose mapping failed has no plane address. The buffers are still granted by the
        // request above, as the fault strikes only when they are mapped.
        for (uint32_t i = 0; i < 4; ++i)
            failed += n.plane(i, 0) == nullptr ? 1 : 0;
        EXPECT_EQ(failed, k.failing) << k.setting;
        if (k.failing) {
            EXPECT_EQ(n.map_errno(), ENOMEM);
        }
    }
}

TEST(EmulatorFaults, FewerBuffersGranted)
{
    load("grant_buffers = 2");
    node n(in_path, V4L2_BUF_TYPE_VIDEO_CAPTURE);
    EXPECT_EQ(n.request(8), 2);
    // Indices run from 0, so with two buffers granted 2 is the first that does not exist and the
    // query has to fail.
    v4l2_buffer q = n.describe(2);
    EXPECT_EQ(xioctl(n.fd(), VIDIOC_QUERYBUF, &q), -1);
}

// Flagged buffers are still delivered with their sequence number. Sequences start at 1, so
// error_every = 3 marks 3 and 6 among the first six.
TEST(EmulatorFaults, ErrorFlaggedBuffers)
{
    struct c {
        const char* setting;
        std::vector<uint32_t> flagged;  // sequences among 1..6
    } cases[] = {{"error_at = 2, 5", {2, 5}}, {"error_every = 3", {3, 6}}};
    for (const auto& k : cases) {
        load(k.setting);
        node n(in_path, V4L2_BUF_TYPE_VIDEO_CAPTURE);
        // As many buffers as frames read: all six are queued before the stream starts, so the
        // result does not depend on how fast capture queues them again.
        ASSERT_EQ(n.request(6), 6);
        ASSERT_EQ(n.queue_all(), 0);
        ASSERT_EQ(n.streamon(), 0);
        const auto got = capture(n, 6);
        ASSERT_EQ(got.size(), 6u);
        std::vector<uint32_t> flagged;
        for (const auto& g : got)
            if (g.second)
                flagged.push_back(g.first);
        EXPECT_EQ(flagged, k.flagged) << k.setting;
    }
}

TEST(EmulatorFaults, DroppedTicksSkipSequenceNumbers)
{
    load("drop_at = 2, 3");
    node n(in_path, V4L2_BUF_TYPE_VIDEO_CAPTURE);
    ASSERT_EQ(n.request(4), 4);
    ASSERT_EQ(n.queue_all(), 0);
    ASSERT_EQ(n.streamon(), 0);
    // Ticks 2 and 3 deliver nothing but still count, so the three buffers read carry 1, 4 and 5.
    const auto got = capture(n, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].first, 1u);
    EXPECT_EQ(got[1].first, 4u);
    EXPECT_EQ(got[2].first, 5u);
    // More ticks may pass without a queued buffer before the count is read.
    EXPECT_GE(vtemu_stat(in_path, "lost"), 2);
}

// On an output the dropped slot consumes no buffer: the one due in slot 2 is played in slot 3
// instead, so the sequences returned are 1 and 3.
TEST(EmulatorFaults, DroppedOutputSlotRepeatsAndTheNextBufferJumps)
{
    const std::string rec = emutest::temp_dir() + "/drop.rec";
    std::remove(rec.c_str());
    load("", "drop_at = 2\nrecord = " + rec);
    node n(out_path, V4L2_BUF_TYPE_VIDEO_OUTPUT);
    ASSERT_EQ(n.request(3), 3);
    ASSERT_EQ(n.queue_all(), 0);
    ASSERT_EQ(n.streamon(), 0);
    v4l2_buffer a{}, b{};
    ASSERT_EQ(n.wait_dqbuf(a), 0);
    ASSERT_EQ(n.wait_dqbuf(b), 0);
    EXPECT_EQ(a.sequence, 1u);
    EXPECT_EQ(b.sequence, 3u);  // slot 2 played nothing fresh
    // A lower bound, because nothing is queued again here and slots after the last buffer may
    // repeat too.
    EXPECT_GE(vtemu_stat(out_path, "repeats"), 1);
}

// The time stamp of a played output buffer: the end of its slot on the
// monotonic clock, or, as drivers that give none, the one it was queued with
// (flagged as a copy) or 0.
TEST(EmulatorFaults, OutputTimeStampsOfTheSlotCopiedOrNone)
{
    struct c {
        const char* setting;
        uint32_t source;  // V4L2_BUF_FLAG_TIMESTAMP_*
        bool slot_end;    // else the stamp below
        long sec, usec;
    } cases[] = {
        {"", V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC, true, 0, 0},
        {"output_timestamp = copy", V4L2_BUF_FLAG_TIMESTAMP_COPY, false, 7, 5},
        {"output_timestamp = zero", V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC, false, 0, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.setting);
        load("", k.setting);
        node n(out_path, V4L2_BUF_TYPE_VIDEO_OUTPUT);
        ASSERT_EQ(n.request(2), 2);
        for (uint32_t i = 0; i < 2; ++i) {
            v4l2_buffer q = n.describe(i);
            // Both buffers get the same recognisable stamp, 7 s and 5 us, so whichever comes back
            // first shows whether it was copied, replaced or cleared.
            q.timestamp = {7, 5};
            ASSERT_EQ(xioctl(n.fd(), VIDIOC_QBUF, &q), 0);
        }
        ASSERT_EQ(n.streamon(), 0);
        v4l2_buffer b{};
        ASSERT_EQ(n.wait_dqbuf(b), 0);
        timespec now{};
        // Read after the buffer came back, so the end of its slot cannot lie later than this.
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The zero case still reports the monotonic source, so the flag alone does not tell a real
        // stamp from a missing one.
        EXPECT_EQ(b.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK, k.source);
        if (k.slot_end) {
            const long long ns = b.timestamp.tv_sec * 1000000000LL + b.timestamp.tv_usec * 1000LL;
            const long long at = now.tv_sec * 1000000000LL + now.tv_nsec;
            // One second of slack allows for a slow machine, yet still rejects the queued stamp or
            // a zero on a system that has been up for longer than a few seconds.
            EXPECT_GT(ns, at - 1000000000LL);
            EXPECT_LE(ns, at);
        } else {
            EXPECT_EQ(b.timestamp.tv_sec, k.sec);
            EXPECT_EQ(b.timestamp.tv_usec, k.usec);
        }
    }
}

TEST(EmulatorFaults, StalledDeviceCompletesNothingThenResumesWithAJump)
{
    load("stall_after = 2\nstall_for = 3");
    node n(in_path, V4L2_BUF_TYPE_VIDEO_CAPTURE);
    ASSERT_EQ(n.request(4), 4);
    ASSERT_EQ(n.queue_all(), 0);
    ASSERT_EQ(n.streamon(), 0);
    // Two ticks complete and three stall, so the third buffer read is tick 2 + 3 + 1 = 6. The
    // count goes on during the stall, which is how a reader can see the gap.
    const auto got = capture(n, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].first, 2u);
    EXPECT_EQ(got[2].first, 6u);  // ticks 3 to 5 stalled
}

TEST(EmulatorFaults, StalledForEverLeavesPollTimingOut)
{
    // Without stall_for the stall has no end.
    load("stall_after = 1");
    node n(in_path, V4L2_BUF_TYPE_VIDEO_CAPTURE);
    ASSERT_EQ(n.request(4), 4);
    ASSERT_EQ(n.queue_all(), 0);
    ASSERT_EQ(n.streamon(), 0);
    // Reading one buffer also queues it again, so the silence that follows comes from the stall
    // and not from an empty queue.
    ASSERT_EQ(capture(n, 1).size(), 1u);
    pollfd p{n.fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 150), 0);
    v4l2_buffer b{};
    // The node does not block, so an empty dequeue returns at once with EAGAIN, the ordinary
    // answer when nothing is ready and not a device error.
    EXPECT_EQ(n.dqbuf(b), -1);
    EXPECT_EQ(errno, EAGAIN);
}

// A name alone fails with EIO, and an errno after a colon replaces that. The last case shows that
// an entry works with a second one behind it in the list.
TEST(EmulatorFaults, NamedIoctlsFailWithTheirErrno)
{
    struct c {
        const char* setting;
        unsigned long request;
        int err;
    } cases[] = {
        {"VIDIOC_STREAMON", VIDIOC_STREAMON, EIO},
        {"VIDIOC_G_DV_TIMINGS:ENODATA", VIDIOC_G_DV_TIMINGS, ENODATA},
        {"VIDIOC_QUERYCAP:ENODEV, VIDIOC_STREAMON:EBUSY", VIDIOC_QUERYCAP, ENODEV},
    };
    for (const auto& k : cases) {
        load(std::string("fail_ioctl = ") + k.setting);
        node n(in_path, V4L2_BUF_TYPE_VIDEO_CAPTURE);
        ASSERT_EQ(n.request(2), 2);
        // One argument large enough for each request in the table. Only VIDIOC_STREAMON reads the
        // type set below; the other two would fill the storage if they succeeded.
        union {
            uint32_t type;
            v4l2_dv_timings t;
            v4l2_capability cap;
        } arg{};
        arg.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        EXPECT_EQ(xioctl(n.fd(), k.request, &arg), -1) << k.setting;
        EXPECT_EQ(errno, k.err) << k.setting;
    }
}

TEST(EmulatorFaults, FaultsAndSignalChangeWhileStreaming)
{
    load("");
    node n(in_path, V4L2_BUF_TYPE_VIDEO_CAPTURE);
    ASSERT_EQ(n.request(4), 4);
    ASSERT_EQ(n.queue_all(), 0);
    ASSERT_EQ(n.streamon(), 0);
    // Waits for one buffer so that the signal is changed on a stream that is really running.
    ASSERT_EQ(capture(n, 1).size(), 1u);
    ASSERT_EQ(vtemu_set(in_path, "signal", "ENOLINK"), 0);
    v4l2_dv_timings t{};
    EXPECT_EQ(xioctl(n.fd(), VIDIOC_QUERY_DV_TIMINGS, &t), -1);
    EXPECT_EQ(errno, ENOLINK);
    ASSERT_EQ(vtemu_set(in_path, "signal", "ok"), 0);
    EXPECT_EQ(xioctl(n.fd(), VIDIOC_QUERY_DV_TIMINGS, &t), 0);
    // An unknown errno name or an unknown node is reported to the caller with -1.
    EXPECT_EQ(vtemu_set(in_path, "signal", "EWHAT"), -1);
    EXPECT_EQ(vtemu_set("/dev/none", "signal", "ok"), -1);
}

// The three buffers are queued once and never again. After they have been played, no queueing call
// comes within the timeout of 30, and the watchdog has to fire during the 120 ms sleep.
TEST(EmulatorFaults, WatchdogFiresWhenNoBufferIsQueuedInTime)
{
    load("", "");
    node n(out_path, V4L2_BUF_TYPE_VIDEO_OUTPUT);
    ASSERT_EQ(n.request(3), 3);
    ASSERT_EQ(n.queue_all(), 0);
    v4l2_control on{V4L2_CID_CORVANE_WATCHDOG_ENABLE, 1};
    v4l2_control timeout{V4L2_CID_CORVANE_WATCHDOG_TIMEOUT, 30};
    // Both controls are set before the stream starts, so the watchdog is armed with the short
    // timeout from the first slot.
    ASSERT_EQ(xioctl(n.fd(), VIDIOC_S_CTRL, &on), 0);
    ASSERT_EQ(xioctl(n.fd(), VIDIOC_S_CTRL, &timeout), 0);
    ASSERT_EQ(n.streamon(), 0);
    timespec ts{0, 120000000};
    nanosleep(&ts, nullptr);
    EXPECT_GE(vtemu_stat(out_path, "watchdog_fired"), 1);
}

// Calls the parser directly, without loading an emulator configuration. The texts cover a value
// too large for a byte (0x141), a digit that is not hexadecimal (0g) and an odd number of digits
// (012), as well as a repeated vanc key and a trailing remark, which are accepted.
TEST(EmulatorConfig, BadLinesAreReportedWithTheirNumber)
{
    struct c {
        const char* text;
        const char* error;  // empty: accepted
    } cases[] = {
        {"[node /dev/a]\nkind = sdi-in\n", ""},
        {"kind = sdi-in\n", "line 1: 'kind' outside a node"},
        {"[node /dev/a]\nkind = hdmi\n", "line 2: bad value 'hdmi' for 'kind'"},
        {"[node /dev/a]\nmode = 20\n", "line 2: bad value '20' for 'mode'"},
        {"[node /dev/a]\ncolour = red\n", "line 2: unknown key 'colour'"},
        {"[node a]\n", "line 1: node path must be absolute"},
        {"[node /dev/a]\n[node /dev/a]\n", "node /dev/a given twice"},
        {"[node /dev/a]\nfail_ioctl = STREAMON\n", "line 2: bad value 'STREAMON' for 'fail_ioctl'"},
        {"[node /dev/a]\nsignal = ENOLINK # no cable\n", ""},
        {"[node /dev/a]\njust words\n", "line 2: expected key = value"},
        {"[node /dev/a]\nvanc = 9, 0x41, 0x07, 0102\nvanc = 10, 0x43, 0x02, ff\n", ""},
        {"[node /dev/a]\nvanc = 9, 0x141, 0x07, 01\n", "line 2: bad value '9, 0x141, 0x07, 01' for 'vanc'"},
        {"[node /dev/a]\nvanc = 9, 0x41, 0x07, 0g\n", "line 2: bad value '9, 0x41, 0x07, 0g' for 'vanc'"},
        {"[node /dev/a]\nvanc = 9, 0x41, 0x07, 012\n", "line 2: bad value '9, 0x41, 0x07, 012' for 'vanc'"},
    };
    for (const auto& k : cases) {
        // A fresh configuration and error text for each case, so that nothing left from the one
        // before can cause or hide a message.
        vtemu::config cfg;
        std::string error;
        const bool ok = vtemu::parse_config(k.text, cfg, error);
        EXPECT_EQ(ok, k.error[0] == '\0') << k.text;
        EXPECT_EQ(error, k.error) << k.text;
    }
}

TEST(EmulatorFaults, SeparateVideoAndVbiOutputsShareTheirSlots)
{
    const std::string rv = emutest::temp_dir() + "/pair-video.rec";
    const std::string rb = emutest::temp_dir() + "/pair-vbi.rec";
    std::remove(rv.c_str());
    std::remove(rb.c_str());
    emutest::load_config("[node /dev/vtemu-pv]\nkind = sdi-out\nmode = 2\nrecord = " + rv +
                         "\n[node /dev/vtemu-pb]\nkind = sdi-out-vbi\nvideo = /dev/vtemu-pv\nrecord = " + rb + "\n");
    {
        // The nodes live in a block of their own, so both are closed before the records are read
        // back.
        node vbi("/dev/vtemu-pb", V4L2_BUF_TYPE_VBI_OUTPUT);
        node video("/dev/vtemu-pv", V4L2_BUF_TYPE_VIDEO_OUTPUT);
        ASSERT_EQ(vbi.request(3), 3);
        ASSERT_EQ(video.request(3), 3);
        for (uint32_t i = 0; i < 3; ++i) {
            auto* lines = reinterpret_cast<uint16_t*>(vbi.plane(i, 0));
            // Each buffer pair is marked with its index, in the first VBI word here and in the
            // timecode frames of the video buffer below, so the records can be matched up
            // afterwards.
            lines[0] = static_cast<uint16_t>(0x100 + i);
            ASSERT_EQ(vbi.qbuf(i), 0);
            v4l2_buffer b = video.describe(i);
            b.flags = V4L2_BUF_FLAG_TIMECODE;
            b.timecode.frames = static_cast<uint8_t>(i);
            b.timecode.type = V4L2_TC_TYPE_25FPS;
            ASSERT_EQ(xioctl(video.fd(), VIDIOC_QBUF, &b), 0);
        }
        // The VBI node starts first, as the playout element does.
        ASSERT_EQ(vbi.streamon(), 0);
        ASSERT_EQ(video.streamon(), 0);
        v4l2_buffer b{};
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(video.wait_dqbuf(b), 0);
            ASSERT_EQ(vbi.wait_dqbuf(b), 0);
        }
    }
    const auto v = vtemu::read_records(rv);
    const auto l = vtemu::read_records(rb);
    // At least three, since slots played after the last queued buffer may be recorded as well;
    // only the first three are compared.
    ASSERT_GE(v.size(), 3u);
    ASSERT_GE(l.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(v[i].header.time_ns, l[i].header.time_ns) << i;  // one clock for the pair
        EXPECT_EQ(v[i].header.timecode.frames, i);
        EXPECT_TRUE(v[i].header.buf_flags & V4L2_BUF_FLAG_TIMECODE);
        const auto& lines = l[i].blobs.at(vtemu::blob_type::vbi16);
        ASSERT_GE(lines.size(), 2u);
        // Puts the low byte first: the third buffer's 0x102 is stored as 0x02, 0x01. The shift
        // binds tighter than the or.
        EXPECT_EQ(lines[0] | lines[1] << 8, static_cast<int>(0x100 + i));
    }
}

}  // namespace

// The board as a whole: its clock running a few ppm off CLOCK_MONOTONIC,
// controls that change what is recorded or delivered, the information
// record of a played buffer against a looped input, and faults scheduled by
// slot or time.
#include <algorithm>
#include <cstring>
#include <set>
#include <thread>

#include "emu_fixture.h"
#include "platform/corvane_v4l2_ioctl.h"
#include "tests/emulator/vtemu_content.h"
#include "tests/emulator/vtemu_modes.h"
#include "tests/emulator/vtemu_wire.h"

using emutest::node;
using emutest::xioctl;
using vtemu::harness::board_config;

namespace {

TEST(BoardClock, DriftRunsTheCounterAndThePacingFastOrSlow)
{
    for (long long ppm : {100LL, -250LL, 0LL}) {
        SCOPED_TRACE(ppm);
        vtemu::harness::temp_dir dir;
        const std::string rec = dir.file("drift.rec");
        board_config cfg;
        cfg.drift_ppm(ppm);
        cfg.node("/dev/vtemu-drift", vtemu::kind::sdi_out).mode(6).record(rec);
        ASSERT_TRUE(cfg.load(dir));
        {
            node n("/dev/vtemu-drift", V4L2_BUF_TYPE_VIDEO_OUTPUT);
            const auto a = emutest::clock_pair(n.fd());
            ASSERT_EQ(n.request(4), 4);
            ASSERT_EQ(n.queue_all(), 0);
            ASSERT_EQ(n.streamon(), 0);
            for (int i = 0; i < 12; ++i) {
                v4l2_buffer b{};
                ASSERT_EQ(n.wait_dqbuf(b), 0);
                ASSERT_EQ(n.qbuf(b.index), 0);
            }
            const auto b = emutest::clock_pair(n.fd());
            // The 148.5 MHz counter against the system clock between two readings.
            const double sys = static_cast<double>(b.second - a.second);
            const double hw = static_cast<double>(static_cast<uint32_t>(b.first - a.first)) / 148.5e6 * 1e9;
            EXPECT_NEAR((hw / sys - 1.0) * 1e6, static_cast<double>(ppm), 1.0);
        }
        // Slots of 20 ms board time, recorded in CLOCK_MONOTONIC.
        const auto played = vtemu::harness::played(vtemu::read_records(rec));
        ASSERT_GE(played.size(), 10u);
        const auto& first = played.front().header;
        const auto& last = played.back().header;
        const double mono = static_cast<double>(last.time_ns - first.time_ns);
        const double board = 20e6 * static_cast<double>(last.slot - first.slot);
        EXPECT_NEAR((board / mono - 1.0) * 1e6, static_cast<double>(ppm), 1.0);
    }
}

TEST(BoardClock, DriftChangedAtRunTimeKeepsTheClockContinuous)
{
    vtemu::harness::temp_dir dir;
    board_config cfg;
    cfg.node("/dev/vtemu-drift", vtemu::kind::asi_out);
    ASSERT_TRUE(cfg.load(dir));
    const long long before = vtemu_board_ns();
    ASSERT_EQ(vtemu_set(nullptr, "drift_ppm", "500"), 0);
    const long long after = vtemu_board_ns();
    EXPECT_GE(after, before);
    EXPECT_LT(after - before, 50000000);  // no jump, only the time between the calls
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long long m0 = vtemu_mono_ns(after);
    const long long later = vtemu_board_ns();
    EXPECT_NEAR(static_cast<double>(vtemu_mono_ns(later) - m0), (later - after) / 1.0005, 1000.0);
    EXPECT_EQ(vtemu_set(nullptr, "drift_ppm", "lots"), -1);
}

TEST(BoardClock, SlowdownStretchesSlotsCounterAndRunsOnWithoutAJump)
{
    vtemu::harness::temp_dir dir;
    const std::string rec = dir.file("slow.rec");
    board_config cfg;
    cfg.slowdown(4);
    cfg.node("/dev/vtemu-slow", vtemu::kind::sdi_out).mode(6).record(rec);
    ASSERT_TRUE(cfg.load(dir));
    {
        node n("/dev/vtemu-slow", V4L2_BUF_TYPE_VIDEO_OUTPUT);
        const auto a = emutest::clock_pair(n.fd());
        ASSERT_EQ(n.request(3), 3);
        ASSERT_EQ(n.queue_all(), 0);
        ASSERT_EQ(n.streamon(), 0);
        for (int i = 0; i < 6; ++i) {
            v4l2_buffer b{};
            ASSERT_EQ(n.wait_dqbuf(b), 0);
            ASSERT_EQ(n.qbuf(b.index), 0);
        }
        const auto b = emutest::clock_pair(n.fd());
        const double sys = static_cast<double>(b.second - a.second);
        const double hw = static_cast<double>(static_cast<uint32_t>(b.first - a.first)) / 148.5e6 * 1e9;
        EXPECT_NEAR(hw / sys, 0.25, 1e-6);
    }
    // Slots of 20 ms board time last 80 ms of CLOCK_MONOTONIC.
    const auto played = vtemu::harness::played(vtemu::read_records(rec));
    ASSERT_GE(played.size(), 5u);
    const auto& first = played.front().header;
    const auto& last = played.back().header;
    EXPECT_NEAR(static_cast<double>(last.time_ns - first.time_ns) / static_cast<double>(last.slot - first.slot), 80e6,
                1e3);
    // Changed at run time: the clock runs on from where it is, at the new rate.
    const long long before = vtemu_board_ns();
    ASSERT_EQ(vtemu_set(nullptr, "slowdown", "2"), 0);
    const long long after = vtemu_board_ns();
    EXPECT_GE(after, before);
    EXPECT_LT(after - before, 50000000);
    const long long later = after + 10000000;
    EXPECT_NEAR(static_cast<double>(vtemu_mono_ns(later) - vtemu_mono_ns(after)), 20e6, 2.0);
    for (const char* bad : {"0", "1001", "slow"})
        EXPECT_EQ(vtemu_set(nullptr, "slowdown", bad), -1) << bad;
    ASSERT_EQ(vtemu_set(nullptr, "slowdown", "1"), 0);
}

// ------------------------------------------------------------ controls

int set_ctrl(int fd, uint32_t id, int32_t v)
{
    v4l2_control c{id, v};
    return xioctl(fd, VIDIOC_S_CTRL, &c);
}

// Packets of the first field's VBI rows of a captured multi-planar buffer.
std::vector<vtemu::anc_packet> vanc_packets(node& n, const v4l2_buffer& b, uint32_t rows, uint32_t spl)
{
    std::vector<uint8_t> packed(n.plane(b.index, 0), n.plane(b.index, 0) + rows * spl * 10 / 8);
    const auto lines = vtemu::unpack_vbi10(packed);
    std::vector<vtemu::anc_packet> all;
    for (uint32_t r = 0; r < rows; ++r) {
        const auto found = vtemu::find_anc_packets(&lines[r * spl], spl, 2, 1);
        all.insert(all.end(), found.begin(), found.end());
    }
    return all;
}

TEST(BoardControls, VancCaptureTimeCodeAndAudioGroupsChangeWhatAnInputDelivers)
{
    struct c {
        const char* name;
        uint32_t id;
        int32_t value;
        size_t vanc;        // packets in the VBI rows
        size_t audio_dids;  // audio groups in the ancillary plane
        int timecode;       // -1 none, else DBB1 of the time code packet
    } cases[] = {
        {"defaults", 0, 0, 2, 4, 0x01},
        {"vanc off", V4L2_CID_CORVANE_ENABLE_VANC, 0, 0, 4, 0x01},
        {"time code off", V4L2_CID_CORVANE_TIMECODE_TYPE, V4L2_CORVANE_TIMECODE_DISABLED, 2, 4, -1},
        {"LTC", V4L2_CID_CORVANE_TIMECODE_TYPE, V4L2_CORVANE_TIMECODE_LTC, 2, 4, 0x00},
        {"one group", V4L2_CID_CORVANE_AUDIO_GROUPS, 1, 2, 1, 0x01},
        {"two groups", V4L2_CID_CORVANE_AUDIO_GROUPS, 2, 2, 2, 0x01},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        vtemu::harness::temp_dir dir;
        board_config cfg;
        cfg.node("/dev/vtemu-ctl", vtemu::kind::sdi_in_mplane).mode(2).set("vanc", "11, 0x41, 0x07, 0102");
        ASSERT_TRUE(cfg.load(dir));
        node n("/dev/vtemu-ctl", V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE);
        if (k.id) {
            ASSERT_EQ(set_ctrl(n.fd(), k.id, k.value), 0);
        }
        ASSERT_EQ(n.request(4), 4);
        ASSERT_EQ(n.queue_all(), 0);
        ASSERT_EQ(n.streamon(), 0);
        v4l2_buffer b{};
        ASSERT_EQ(n.wait_dqbuf(b), 0);
        ASSERT_EQ(b.field, static_cast<uint32_t>(V4L2_FIELD_TOP));
        EXPECT_EQ(vanc_packets(n, b, 20, 3840).size(), k.vanc);
        std::vector<uint16_t> words[2];
        const uint8_t* p1 = n.plane(b.index, 1);
        for (uint32_t i = 0; i + 1 < b.m.planes[1].bytesused; i += 2) {
            const uint16_t v = static_cast<uint16_t>(p1[i] | p1[i + 1] << 8);
            words[(v >> 10) & 1].push_back(v & 0x3FF);
        }
        std::set<uint8_t> dids;
        for (const auto& p : vtemu::find_anc_packets(words[0].data(), words[0].size()))
            dids.insert(p.did);
        EXPECT_EQ(dids.size(), k.audio_dids);
        const auto tc = vtemu::find_anc_packets(words[1].data(), words[1].size());
        if (k.timecode < 0) {
            EXPECT_TRUE(tc.empty());
        } else {
            ASSERT_EQ(tc.size(), 1u);
            EXPECT_EQ((tc[0].udw[0] >> 3) & 1u, static_cast<unsigned>(k.timecode & 1));
        }
    }
}

TEST(BoardControls, VancAndTimeCodeInsertionOffChangeWhatAnOutputRecords)
{
    struct c {
        const char* name;
        uint32_t id;
        int32_t value;
        bool vanc_aired;
        bool timecode_aired;
    } cases[] = {
        {"defaults", 0, 0, true, true},
        {"vanc off", V4L2_CID_CORVANE_ENABLE_VANC, 0, false, true},
        {"time code off", V4L2_CID_CORVANE_TIMECODE_TYPE, V4L2_CORVANE_TIMECODE_DISABLED, true, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        vtemu::harness::temp_dir dir;
        const std::string rec = dir.file("out.rec");
        board_config cfg;
        cfg.node("/dev/vtemu-ctl", vtemu::kind::sdi_out_mplane).mode(6).record(rec);
        ASSERT_TRUE(cfg.load(dir));
        const uint32_t vbi_bytes = 1280 * 20 * 25 / 8;
        {
            node n("/dev/vtemu-ctl", V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE);
            if (k.id) {
                ASSERT_EQ(set_ctrl(n.fd(), k.id, k.value), 0);
            }
            ASSERT_EQ(n.request(3), 3);
            for (uint32_t i = 0; i < 3; ++i) {
                std::vector<uint16_t> line(2560);
                vtemu::black_line(line.data(), 2560);
                const uint8_t data[2] = {0xAB, static_cast<uint8_t>(i)};
                std::vector<uint16_t> scratch;
                vtemu::put_packet(line.data(), 2560, false, 0x41, 0x07, data, 2, scratch);
                std::memset(n.plane(i, 0), 0, vbi_bytes);
                vtemu::pack10(line.data(), line.size(), n.plane(i, 0));
                v4l2_buffer b = n.describe(i);
                b.flags = V4L2_BUF_FLAG_TIMECODE;
                b.timecode.frames = static_cast<uint8_t>(i + 1);
                ASSERT_EQ(xioctl(n.fd(), VIDIOC_QBUF, &b), 0);
            }
            ASSERT_EQ(n.streamon(), 0);
            v4l2_buffer b{};
            for (int i = 0; i < 3; ++i)
                ASSERT_EQ(n.wait_dqbuf(b), 0);
        }
        const auto played = vtemu::harness::played(vtemu::read_records(rec));
        ASSERT_EQ(played.size(), 3u);
        for (const auto& r : played) {
            const auto vbi = vtemu::unpack_vbi10(r.blobs.at(vtemu::blob_type::vbi10));
            EXPECT_EQ(vtemu::find_anc_packets(vbi.data(), 2560, 2, 1).size(), k.vanc_aired ? 1u : 0u);
            EXPECT_EQ((r.header.flags & vtemu::record_vanc_off) == 0, k.vanc_aired);
            EXPECT_EQ((r.header.buf_flags & V4L2_BUF_FLAG_TIMECODE) != 0, k.timecode_aired);
            EXPECT_EQ(r.header.timecode.frames != 0, k.timecode_aired);
        }
    }
}

TEST(BoardControls, WatchdogRecordsItsActionWhenTheClientStopsQueueing)
{
    struct c {
        const char* name;
        bool enable;
        bool on_stop;
        bool starve;
        size_t records;  // watchdog records
    } cases[] = {
        {"starved", true, false, true, 1},
        {"fed", true, false, false, 0},
        {"disabled", false, false, true, 0},
        {"on stop", true, true, false, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        vtemu::harness::temp_dir dir;
        const std::string rec = dir.file("wd.rec");
        board_config cfg;
        cfg.node("/dev/vtemu-wd", vtemu::kind::sdi_out).mode(6).record(rec);
        ASSERT_TRUE(cfg.load(dir));
        uint64_t last_queue = 0;
        {
            node n("/dev/vtemu-wd", V4L2_BUF_TYPE_VIDEO_OUTPUT);
            ASSERT_EQ(set_ctrl(n.fd(), V4L2_CID_CORVANE_WATCHDOG_ON_STOP, k.on_stop ? 1 : 0), 0);
            ASSERT_EQ(set_ctrl(n.fd(), V4L2_CID_CORVANE_WATCHDOG_ENABLE, k.enable ? 1 : 0), 0);
            ASSERT_EQ(set_ctrl(n.fd(), V4L2_CID_CORVANE_WATCHDOG_TIMEOUT, 1000), 0);
            ASSERT_EQ(n.request(3), 3);
            ASSERT_EQ(n.queue_all(), 0);
            ASSERT_EQ(n.streamon(), 0);
            for (int i = 0; i < (k.starve ? 2 : 15); ++i) {
                v4l2_buffer b{};
                ASSERT_EQ(n.wait_dqbuf(b), 0);
                if (!k.starve) {
                    ASSERT_EQ(n.qbuf(b.index), 0);
                }
            }
            timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            last_queue = static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
            if (k.starve)
                std::this_thread::sleep_for(std::chrono::milliseconds(1300));
            vtemu_stat("/dev/vtemu-wd", "played");  // the board looks at its timer
        }
        const auto wd = vtemu::harness::flagged(vtemu::read_records(rec), vtemu::record_watchdog);
        ASSERT_EQ(wd.size(), k.records);
        if (k.records && k.starve) {
            // Fired one time-out after the last buffer was queued, not later.
            EXPECT_LE(wd[0].header.time_ns, last_queue + 1000000000);
        }
    }
}

// ------------------------------------------------------------ information record

struct geometry_probe {
    uint32_t width;
    bool interlaced;
    uint32_t vbi_bytes[2];
    static geometry_probe of(int mode)
    {
        const v4l2_bt_timings bt = vtemu::mode_timings(mode).bt;
        geometry_probe g{bt.width, bt.interlaced != 0, {0, 0}};
        for (int f = 0; f < 2; ++f)
            g.vbi_bytes[f] = bt.width * 20 * vtemu::vbi_lines(bt, f) / 8;
        if (!g.interlaced)
            g.vbi_bytes[1] = g.vbi_bytes[0];
        return g;
    }
};

TEST(InformationRecord, APlayedFieldAndItsCaptureOnALoopedInputCarryTheSameHardwareTime)
{
    for (int mode : {2, 6}) {
        SCOPED_TRACE(mode);
        vtemu::harness::temp_dir dir;
        const std::string rec = dir.file("loop.rec");
        board_config cfg;
        cfg.node("/dev/vtemu-lo", vtemu::kind::sdi_out_mplane)
            .mode(mode)
            .clock("house")
            .record(rec)
            .set("hw_clock_base", 12345);
        cfg.node("/dev/vtemu-li", vtemu::kind::sdi_in_mplane)
            .mode(mode)
            .clock("house")
            .set("loop", "/dev/vtemu-lo")
            .set("hw_clock_base", 12345);
        ASSERT_TRUE(cfg.load(dir));
        const geometry_probe geo = geometry_probe::of(mode);
        node out("/dev/vtemu-lo", V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE);
        node in("/dev/vtemu-li", V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE);
        ASSERT_EQ(out.request(8), 8);
        ASSERT_EQ(in.request(8), 8);
        for (uint32_t i = 0; i < 8; ++i) {
            vtemu::draw_marker(out.plane(i, 0) + geo.vbi_bytes[i & 1], static_cast<int>(geo.width), 1000 + i);
            v4l2_buffer b = out.describe(i);
            b.field = geo.interlaced ? ((i & 1) ? V4L2_FIELD_BOTTOM : V4L2_FIELD_TOP) : V4L2_FIELD_NONE;
            ASSERT_EQ(xioctl(out.fd(), VIDIOC_QBUF, &b), 0);
        }
        ASSERT_EQ(in.queue_all(), 0);
        ASSERT_EQ(out.streamon(), 0);
        ASSERT_EQ(in.streamon(), 0);
        std::map<uint32_t, corvane_v4l2_complex_info> played, captured;
        for (int i = 0; i < 6; ++i) {
            v4l2_buffer b{};
            ASSERT_EQ(out.wait_dqbuf(b), 0);
            corvane_v4l2_complex_info info;
            std::memcpy(&info, out.plane(b.index, 2), sizeof info);
            played[1000 + b.index] = info;
            ASSERT_EQ(in.wait_dqbuf(b), 0);
            std::memcpy(&info, in.plane(b.index, 2), sizeof info);
            uint32_t marker = 0;
            if (vtemu::read_marker(in.plane(b.index, 0) + info.vbi_size, static_cast<int>(geo.width), marker))
                captured[marker] = info;
            ASSERT_EQ(in.qbuf(b.index), 0);
        }
        size_t matched = 0;
        for (const auto& p : played) {
            const auto c = captured.find(p.first);
            if (c == captured.end())
                continue;
            ++matched;
            EXPECT_EQ(p.second.hw_timestamp, c->second.hw_timestamp) << p.first;
            EXPECT_EQ(p.second.field, c->second.field) << p.first;
            EXPECT_EQ(p.second.timestamp, c->second.timestamp) << p.first;
        }
        EXPECT_GE(matched, 4u);

        // Both fields of a frame share `seq`; the hardware time moves by a field.
        if (geo.interlaced) {
            const auto& a = played[1000];
            const auto& b = played[1001];
            EXPECT_EQ(a.seq, b.seq);
            EXPECT_EQ(b.field, 1);
            EXPECT_NEAR(static_cast<double>(b.hw_timestamp - a.hw_timestamp), 148.5e6 / 50, 1.0);
        }
    }
}

// ------------------------------------------------------------ scheduled faults

struct schedule_case {
    const char* name;
    const char* at;     // "<when>, key = value" for the input node
    const char* query;  // what to look for
};

TEST(ScheduledFaults, EachFaultKindSwitchesOnAtItsSlotOrTime)
{
    vtemu::harness::temp_dir dir;
    board_config cfg;
    cfg.node("/dev/vtemu-sf", vtemu::kind::sdi_in)
        .mode(6)
        .at_slot(4, "error_at", "6")       // buffer 6 flagged
        .at_slot(8, "drop_at", "9")        // slot 9 completes nothing
        .at_ms(240, "stalled", "1")        // from slot 13 nothing, ...
        .at_ms(300, "stalled", "0")        // ... until slot 16
        .at_slot(20, "signal", "ENOLINK")  // no signal from slot 20 ...
        .at_slot(22, "signal", "ok")       // ... to 22
        .at_slot(25, "fail_ioctl", "VIDIOC_G_DV_TIMINGS:EIO")
        .at_slot(26, "refuse_controls", "all");
    ASSERT_TRUE(cfg.valid());
    ASSERT_TRUE(cfg.load(dir));
    node n("/dev/vtemu-sf", V4L2_BUF_TYPE_VIDEO_CAPTURE);
    ASSERT_EQ(n.request(32), 32);  // room for a client held up by a loaded machine
    ASSERT_EQ(n.queue_all(), 0);
    ASSERT_EQ(n.streamon(), 0);
    std::vector<uint32_t> seqs, flagged;
    while (seqs.empty() || seqs.back() < 28) {
        v4l2_buffer b{};
        ASSERT_EQ(n.wait_dqbuf(b, 3000), 0) << "after " << (seqs.empty() ? 0 : seqs.back());
        seqs.push_back(b.sequence);
        if (b.flags & V4L2_BUF_FLAG_ERROR)
            flagged.push_back(b.sequence);
        ASSERT_EQ(n.qbuf(b.index), 0);
    }
    EXPECT_EQ(flagged, std::vector<uint32_t>{6});
    std::vector<uint32_t> missing;
    for (uint32_t s = 1; s <= 28; ++s)
        if (std::find(seqs.begin(), seqs.end(), s) == seqs.end())
            missing.push_back(s);
    const std::vector<uint32_t> faulted = {9, 13, 14, 15, 20, 21};
    // Ticks lost to the faults: the drop and the two without a signal (a
    // stall completes nothing and loses nothing). More lost ticks mean the
    // client itself fell behind; then the faulted slots are missing among others.
    if (vtemu_stat("/dev/vtemu-sf", "lost") == 3) {
        EXPECT_EQ(missing, faulted);
    } else {
        for (uint32_t s : faulted)
            EXPECT_NE(std::find(missing.begin(), missing.end(), s), missing.end()) << s;
    }
    v4l2_dv_timings t{};
    EXPECT_EQ(xioctl(n.fd(), VIDIOC_G_DV_TIMINGS, &t), -1);
    EXPECT_EQ(errno, EIO);
    v4l2_control ctl{V4L2_CID_CORVANE_ENABLE_VANC, 1};
    EXPECT_EQ(xioctl(n.fd(), VIDIOC_S_CTRL, &ctl), -1);
    // A schedule with a change the node refuses is no configuration.
    board_config bad;
    bad.node("/dev/vtemu-sf", vtemu::kind::sdi_in).at_slot(3, "signal", "EWHAT");
    std::string error;
    EXPECT_FALSE(bad.valid(&error));
    EXPECT_NE(error.find("'at'"), std::string::npos) << error;
}

#if !defined(VT_EMULATOR_NO_PRELOAD)
TEST(ScheduledFaults, ApplyUnderGstLaunchFromTheConfigurationFile)
{
    if (std::system("command -v gst-launch-1.0 > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "gst-launch-1.0 is not installed";
    vtemu::harness::temp_dir dir;
    const std::string rec = dir.file("sched.rec");
    board_config cfg;
    cfg.node("/dev/vtemu-sg", vtemu::kind::sdi_out)
        .mode(11)
        .max_buffers(4)
        .record(rec)
        .at_slot(5, "drop_at", "6, 7")
        .at_ms(400, "stalled", "1");
    const std::string file = cfg.write(dir);
    const auto r = vtemu::harness::run_command(
        "gst-launch-1.0 videotestsrc num-buffers=30 ! video/x-raw,format=UYVY,width=1920,height=1080,framerate=25/1 ! "
        "v4l2sink sync=false device=/dev/vtemu-sg",
        vtemu::harness::emulator_env(file), std::chrono::milliseconds(2500));
    EXPECT_TRUE(r.timed_out) << r.output;  // stalled: the sink never finishes
    const auto all = vtemu::read_records(rec);
    // Slots 6 and 7 aired no fresh buffer (a slow gst-launch may miss others
    // too: only the scheduled ones are certain).
    std::set<uint64_t> repeated_slots;
    for (const auto& slot : vtemu::harness::repeated(all))
        repeated_slots.insert(slot.header.slot);
    EXPECT_TRUE(repeated_slots.count(6) && repeated_slots.count(7));
    uint64_t last = 0;
    for (const auto& p : vtemu::harness::played(all)) {
        EXPECT_NE(p.header.slot, 6u);
        EXPECT_NE(p.header.slot, 7u);
        last = std::max(last, p.header.slot);
    }
    EXPECT_LE(last, 10u);  // nothing played from 400 ms (slot 11) on
}
#endif

}  // namespace

// A board that misbehaves: buffers flagged bad, ticks without a buffer, a
// device that stalls, a lost signal, a dequeue that keeps failing. The video
// goes on with repeated or black frames as the policy says, the alarms count
// what happened, repeated lines stay few, and the element stops promptly.
#include "capture_fixture.h"
#include "common/fake_alarm_host.h"
#include "test_sink_pad.h"

#include "tests/emulator/harness/vtemu_harness.h"
#include "tests/emulator/vtemu_content.h"

namespace {

using captest::element;
using captest::test_sink;
namespace harness = vtemu::harness;
using clock_type = std::chrono::steady_clock;

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// One run of the element on a faulty node, video linked, alarms on.
struct fault_run {
    vttest::fake_alarm_manager host;
    element el;
    test_sink video;
    std::string console;
    double to_null = 0;  // seconds the change to NULL took

    fault_run(const char* node, int mode, bool generate, int policy)
    {
        g_object_set(el.e, "v4l2", node, "mode", static_cast<guint>(mode), "generate_frames", generate ? TRUE : FALSE,
                     "bad_frame_usage", static_cast<guint>(policy), "alarm-source-name", "SDI 1", "alarm-manager",
                     static_cast<vt_i_alarm_manager*>(&host), nullptr);
        // The first word of a picture (black is 0x10801080 in UYVY) and the
        // marker of its first row.
        video.inspect([](const uint8_t* d, size_t n, test_sink::kept& k) {
            uint32_t w = 0, marker = 0xFFFFFFFFu;
            if (n >= 4)
                std::memcpy(&w, d, 4);
            k.found = w;
            if (n >= 1920 * 2 && vtemu::read_marker(d, 1920, marker))
                k.found2 = marker;
            else
                k.found2 = 0xFFFFFFFFu;
        });
        EXPECT_TRUE(video.link_from(el.e, "src_video"));
    }
    ~fault_run() { g_object_set(el.e, "alarm-manager", nullptr, nullptr); }

    // Plays until `frames` video buffers arrived, and `also` holds when
    // given, then stops.
    void play(size_t frames, const std::function<bool()>& also = nullptr)
    {
        captest::stdout_capture out;
        EXPECT_NE(gst_element_set_state(el.e, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        EXPECT_TRUE(
            captest::wait_for([&] { return video.buffers() >= frames && (!also || also()); }, captest::kMediaBound))
            << video.buffers() << " buffers";
        const auto t0 = clock_type::now();
        gst_element_set_state(el.e, GST_STATE_NULL);
        to_null = std::chrono::duration<double>(clock_type::now() - t0).count();
        console = out.take();
    }
    vt_capture_statistics& stats() { return captest::engine(el.e)->statistics(); }
    uint32_t alarm_count(const std::shared_ptr<vt_i_alarm_event>& a) const { return a ? a->get_data().count : 0u; }
    vt_alarms_manager& alarms() { return captest::engine(el.e)->alarms(); }
};

constexpr uint32_t kBlackUYVY = 0x10801080u;
const double kStateSeconds = std::chrono::duration<double>(captest::kStateBound).count();

TEST(CaptureFaults, BadBuffersAreRefusedAndTheVideoGoesOn)
{
    harness::temp_dir dir;
    harness::board_config cfg;
    // Every seventh field flagged bad: pairs break on both parities.
    cfg.node(captest::kMplaneNode, vtemu::kind::sdi_in_mplane).mode(2).set("error_every", 7);
    ASSERT_TRUE(cfg.load(dir));
    fault_run r(captest::kMplaneNode, 2, true, 0);
    r.play(30);

    const uint64_t bad = r.stats().m_video.nErrorBuffer;
    EXPECT_GE(bad, 3u);
    EXPECT_LT(bad, 103u);
    // Three lines for the condition, and the accepted fields after each
    // printed refusal announced (at most four each).
    EXPECT_EQ(count_of(r.console, "vtkrcapture: skip bad data (new_field="), 3u) << r.console;
    EXPECT_LE(count_of(r.console, "after bad data"), 12u) << r.console;
    EXPECT_GE(count_of(r.console, "vtkrcapture: new field #1/4 after bad data"), 1u) << r.console;
    // Every frame is pushed in order, the repeated ones numbered in.
    const auto got = r.video.data();
    for (size_t k = 1; k < got.size(); ++k)
        EXPECT_EQ(got[k].offset, got[k - 1].offset + 1) << k;
    EXPECT_GE(r.alarm_count(r.alarms().repeat()), 1u);
    EXPECT_LT(r.to_null, kStateSeconds);
}

TEST(CaptureFaults, TicksWithoutBuffers)
{
    struct drop_case {
        const char* name;
        vtemu::kind kind;
        const char* node;
    };
    const drop_case cases[] = {
        // The multi-planar device fills a jump of the board's numbering with
        // a repeated frame, generation on or off.
        {"multi-planar: a repeated frame in each gap", vtemu::kind::sdi_in_mplane, captest::kMplaneNode},
        // The separate-node device numbers by the board: the gaps show and
        // are counted as dropped frames.
        {"separate nodes: gaps counted as drops", vtemu::kind::sdi_in, captest::kSeparateNode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool mplane = c.kind == vtemu::kind::sdi_in_mplane;
        harness::temp_dir dir;
        harness::board_config cfg;
        cfg.node(c.node, c.kind).mode(11).set("drop_every", 4);
        ASSERT_TRUE(cfg.load(dir));
        fault_run r(c.node, 11, false, 0);
        auto repeats_in = [](const std::vector<test_sink::kept>& got) {
            uint64_t n = 0;
            for (size_t k = 1; k < got.size(); ++k)
                n += got[k].found2 == got[k - 1].found2 ? 1 : 0;
            return n;
        };
        // The device repeats a frame for a gap it reads later than the frame
        // before it; a thread that a busy machine held back reads both at
        // once and that gap goes by. The later gaps show.
        if (mplane)
            r.play(24, [&] { return repeats_in(r.video.data()) >= 3; });
        else
            r.play(24);

        const auto got = r.video.data();
        ASSERT_GE(got.size(), 24u);
        uint64_t gaps = 0;
        const uint64_t repeats = repeats_in(got);
        for (size_t k = 1; k < got.size(); ++k) {
            SCOPED_TRACE(k);
            ASSERT_GT(got[k].offset, got[k - 1].offset);
            gaps += got[k].offset - got[k - 1].offset - 1;
            EXPECT_EQ(got[k].pts, got[k].offset * 40 * GST_MSECOND);
            if (got[k].found2 != got[k - 1].found2) {
                EXPECT_GT(got[k].found2, got[k - 1].found2);
            }
        }
        if (mplane) {
            EXPECT_EQ(gaps, 0u);
            EXPECT_GE(repeats, 3u);
            EXPECT_GE(r.stats().m_video.nFakeFrames.load(), repeats);
            EXPECT_GE(r.alarm_count(r.alarms().repeat()), 3u);
            // One drop line and one jump line for each of the first three
            // gaps, whatever follows.
            EXPECT_EQ(count_of(r.console, "vtkrcapture: drop data (new_field="), 3u) << r.console;
            EXPECT_EQ(count_of(r.console, "vtkrcapture: add fake image #4 for new_frame="), 3u) << r.console;
        } else {
            EXPECT_EQ(repeats, 0u);
            EXPECT_GE(gaps, 3u);
            EXPECT_GE(r.stats().m_video.nDroppedFrame.load(), gaps);
            EXPECT_GE(r.alarm_count(r.alarms().drop()), 1u);
        }
    }
}

TEST(CaptureFaults, StalledDeviceRepeatsTheLastPictureOrShowsBlack)
{
    struct stall_case {
        const char* name;
        int mode;
        int policy;
        bool black;
    };
    const stall_case cases[] = {
        {"interlaced, repeat the last frame", 2, 0, false},
        {"interlaced, black", 2, 1, true},
        {"progressive, repeat the last frame", 11, 0, false},
        {"progressive, black", 11, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness::temp_dir dir;
        harness::board_config cfg;
        // Ten frames, then nothing for ever.
        cfg.node(captest::kMplaneNode, vtemu::kind::sdi_in_mplane)
            .mode(c.mode)
            .set("stall_after", c.mode == 2 ? 20 : 10);
        ASSERT_TRUE(cfg.load(dir));
        fault_run r(captest::kMplaneNode, c.mode, true, c.policy);
        r.play(25);

        const auto got = r.video.data();
        ASSERT_GE(got.size(), 25u);
        size_t board = 0;
        for (size_t k = 0; k < got.size(); ++k) {
            SCOPED_TRACE(k);
            if (k > 0) {
                EXPECT_EQ(got[k].offset, got[k - 1].offset + 1);
            }
            EXPECT_EQ(got[k].pts, got[k].offset * 40 * GST_MSECOND);
            if (got[k].has_board_time) {
                ++board;  // a board frame carries its hardware time
                continue;
            }
            // Generated: black, or the last board picture again.
            if (c.black)
                EXPECT_EQ(got[k].found, kBlackUYVY);
            else
                EXPECT_EQ(got[k].found2, static_cast<uint32_t>(board) << 1);
        }
        EXPECT_EQ(board, 10u);
        EXPECT_GE(r.stats().m_video.nFakeFrames.load(), 15u);
        EXPECT_GE(r.alarm_count(r.alarms().repeat()), 15u);
        EXPECT_EQ(r.stats().m_video.nDroppedFrame.load(), 0u);
        // Fifteen or more generated frames: three lines, and the rest quiet.
        EXPECT_EQ(count_of(r.console, "vtkrcapture: Fake Frame "), 3u) << r.console;
        EXPECT_LT(r.to_null, kStateSeconds);
    }
}

TEST(CaptureFaults, LostSignalIsReportedOnceAndRaisesSyncLost)
{
    harness::temp_dir dir;
    harness::board_config cfg;
    cfg.node(captest::kMplaneNode, vtemu::kind::sdi_in_mplane).mode(2).at_slot(20, "signal", "ENOLINK");
    ASSERT_TRUE(cfg.load(dir));
    fault_run r(captest::kMplaneNode, 2, true, 0);
    r.play(30);

    EXPECT_EQ(count_of(r.console, "vtkrcapture: input signal state no link\n"), 1u) << r.console;
    EXPECT_EQ(r.stats().m_video.nSignalNoLink.load(), 1u);
    EXPECT_EQ(r.stats().m_video.signal_state.load(), vt_no_link);
    EXPECT_GE(r.alarm_count(r.alarms().sync_lost()), 1u);
    // Generated frames carry on where the board stopped.
    const auto got = r.video.data();
    for (size_t k = 1; k < got.size(); ++k)
        EXPECT_EQ(got[k].offset, got[k - 1].offset + 1) << k;
    EXPECT_LT(r.to_null, kStateSeconds);
}

TEST(CaptureFaults, FailingDequeueIsReportedAtItsRate)
{
    struct dq_case {
        const char* name;
        int mode;
        const char* line;
    };
    const dq_case cases[] = {
        {"fields", 2, "vtkrcapture: ERROR - can't receive field[2] from device '/dev/vtcap-video300', res=5\n"},
        {"frames", 11, "vtkrcapture: ERROR - can't receive frame[1] from device '/dev/vtcap-video300', res=5\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness::temp_dir dir;
        harness::board_config cfg;
        cfg.node(captest::kMplaneNode, vtemu::kind::sdi_in_mplane).mode(c.mode).set("fail_ioctl", "VIDIOC_DQBUF:EIO");
        ASSERT_TRUE(cfg.load(dir));
        fault_run r(captest::kMplaneNode, c.mode, true, 1);
        // Black frames from the start, and a dequeue failing on every turn.
        r.play(20);
        const size_t lines = count_of(r.console, c.line);
        EXPECT_GE(lines, 3u) << r.console;
        EXPECT_LE(lines, 6u) << r.console;
        for (const auto& b : r.video.data())
            EXPECT_EQ(b.found, kBlackUYVY);
        EXPECT_LT(r.to_null, kStateSeconds);
    }
}

// A node that cannot run the mode's timing: capturing it would read every
// picture with the wrong geometry or stamp it at the wrong rate, so the
// element refuses to open and says which device and which mode.
TEST(CaptureFaults, NodeThatDoesNotTakeTheModesTimingIsRefused)
{
    struct refusal_case {
        const char* name;
        vtemu::kind kind;
        int node_mode;
        const char* key;
        const char* value;
        guint mode;
        const char* console;
    };
    const std::string separate = captest::kSeparateNode, mplane = captest::kMplaneNode;
    const refusal_case cases[] = {
        {"separate nodes offering no timing", vtemu::kind::sdi_in, 0, "timings", "none", 2,
         "does not take the timing of mode 2 (1920x1080i, 25.00fps); it runs 720x576i, 25.00fps\n"
         "vt_kr_capture: m_video.init_device ERROR !!!\n"},
        {"multi-planar node without the 59.94 timing", vtemu::kind::sdi_in_mplane, 2, "timings", "0,2", 13,
         "does not take the timing of mode 13 (1920x1080p, 59.94fps); it runs 1920x1080i, 25.00fps\n"
         "vt_kr_capture: m_complex.init_device ERROR !!!\n"},
        {"multi-planar node refusing the switch", vtemu::kind::sdi_in_mplane, 2, "fail_ioctl",
         "VIDIOC_S_DV_TIMINGS:EBUSY", 7,
         "does not take the timing of mode 7 (1280x720p, 59.94fps); it runs 1920x1080i, 25.00fps\n"
         "vt_kr_capture: m_complex.init_device ERROR !!!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string node = c.kind == vtemu::kind::sdi_in ? separate : mplane;
        harness::temp_dir dir;
        harness::board_config cfg;
        cfg.node(node, c.kind).mode(c.node_mode).set(c.key, c.value);
        ASSERT_TRUE(cfg.load(dir));
        element el;
        g_object_set(el.e, "v4l2", node.c_str(), "mode", c.mode, nullptr);
        captest::stdout_capture out;
        EXPECT_EQ(gst_element_set_state(el.e, GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
        const std::string console = out.take();
        EXPECT_NE(console.find("vtkrcapture: device " + node + " " + c.console), std::string::npos) << console;
        gst_element_set_state(el.e, GST_STATE_NULL);
        EXPECT_GE(vtemu_reload(), 0);
    }
}

}  // namespace

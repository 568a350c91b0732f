// Faults the emulated board injects while the element plays: refused
// controls, fewer buffers than asked for, buffers returned with the error
// flag, a stalled device, a failing dequeue (failed mappings are in
// ElementConsole's table). The element says what happened, plays on where
// it can (every picture it shows is the right one, in order), and PLAYING
// to NULL waits for no device also while the fault lasts. A fault that
// lasts longer than the element's bound ends the run with an error naming
// the output and what failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "playout_run.h"

using playout::board;
using playout::feed;
using playout::outcome;
using vtemu::harness::board_config;

namespace {

// Played buffers from the first on: picture numbers that only go up (the
// output may skip pictures to keep time after a fault, never go back or
// show one twice), each buffer exactly its picture (its field on interlaced
// multi-planar nodes). Returns how many pictures were shown.
int expect_increasing(const outcome& o, const board& b, int mode)
{
    const vt_board_format_full& row = vt_board_formats_full[mode];
    const int per = playout::buffers_per_picture(b, mode);
    int shown = 0;
    std::int64_t last = -1;
    for (std::size_t i = 0; i + static_cast<std::size_t>(per) <= o.played.size(); i += static_cast<std::size_t>(per)) {
        const std::uint32_t k = o.played[i].header.marker;
        if (static_cast<std::int64_t>(k) <= last) {
            ADD_FAILURE() << "picture " << k << " after " << last << " at buffer " << i << "\n" << o.console;
            break;
        }
        last = k;
        const auto pic = playout::picture(row.width, row.height, k);
        bool exact = true;
        for (int f = 0; f < per; ++f) {
            const vtemu::record_header& h = o.played[i + static_cast<std::size_t>(f)].header;
            const std::uint64_t want = per == 2 ? playout::rows_hash(pic, row.width, row.height, f, 2)
                                                : playout::rows_hash(pic, row.width, row.height, 0, 1);
            if (h.marker != k || h.picture_hash != want) {
                ADD_FAILURE() << "picture " << k << " buffer " << i + static_cast<std::size_t>(f)
                              << " is not that picture";
                exact = false;
            }
        }
        if (!exact)
            break;
        ++shown;
    }
    return shown;
}

struct Fault {
    const char* name;
    bool mplane;
    int mode;
    std::function<void(board_config&)> inject;
    const char* says;  // a line (or its start) the element prints; "" for none
    bool plays;        // the element keeps a device and plays; false: NULL to READY fails
    long wait_played;  // buffers to wait for (0: the feed's default)
    int frames;        // pictures pushed
    int linger_ms;     // playing on in the fault before stopping
    std::function<void(GstElement*)> configure;
    // A fault that lasts: the run ends with this error (the start of its
    // text when it ends in "..."), of this code, the device's line in its
    // detail; the picture pad refuses (`live`: pictures keep coming) and no
    // end of stream is posted. Without: no error at all.
    const char* error = nullptr;
    GstResourceError code = GST_RESOURCE_ERROR_FAILED;
    const char* detail = nullptr;
    bool live = true;
    // The ALSA device beside a single-planar node, with one sound line.
    const char* alsa = nullptr;
    // A fault set (and cleared) at run time once the first buffers played;
    // then `played_after` more buffers must play.
    std::function<void(const board&)> during = nullptr;
    long played_after = 0;
};

// The element's bound for an output that plays nothing, shortened for the
// rows that wait for it: the rule is the same, the row short.
constexpr std::chrono::milliseconds kDeadFor{150};

void run_fault(const Fault& c)
{
    SCOPED_TRACE(c.name);
    board b;
    // A row that waits for the element to give up judges only the order of
    // what aired before: slots twice as fast as the content rows' keep it
    // short.
    const int slowdown = c.error ? std::max(1, playout::slowdown_for(c.mode) / 2) : 0;
    ASSERT_TRUE(c.mplane ? b.multi_planar(c.mode, slowdown, c.inject) : b.single_planar(c.mode, slowdown, c.inject));
    if (!c.plays) {
        // A node that cannot be set up fails NULL to READY, in the device's
        // words on the console, and airs nothing.
        vttest::register_renderer();
        GstElement* e = vttest::make_renderer();
        g_object_set(e, "v4l2", b.path.c_str(), "mode", static_cast<gulong>(c.mode), nullptr);
        if (c.configure)
            c.configure(e);
        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
        const GstStateChangeReturn r = gst_element_set_state(e, GST_STATE_READY);
        std::fflush(stdout);
        const std::string console = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, GST_STATE_CHANGE_FAILURE) << console;
        EXPECT_NE(console.find(c.says), std::string::npos) << console;
        EXPECT_EQ(gst_element_set_state(e, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
        gst_object_unref(e);
        EXPECT_EQ(vtemu_stat(b.path.c_str(), "played"), 0);
        return;
    }
    feed f;
    f.mode = c.mode;
    f.frames = c.frames;
    f.wait_played = c.wait_played;
    f.linger = std::chrono::milliseconds(c.linger_ms);
    f.configure = c.configure;
    f.until_error = c.error != nullptr;
    f.keep_pushing = (c.error && c.live) || c.during;
    f.during = c.during;
    f.played_after = c.played_after;
    if (!c.error && !c.during) {
        // A passing fault lasts its slots of the board's clock, which runs
        // `slowdown` times slower than real time here: the element's bound
        // is stretched alike, so that the row judges the fault against the
        // bound as a board at real speed would.
        const int slow = slowdown > 0 ? slowdown : playout::slowdown_for(c.mode);
        f.dead_for = std::chrono::duration_cast<std::chrono::milliseconds>(vt_device_watch::kDeadFor * slow);
    }
    if (c.error || c.during) {
        f.dead_for = kDeadFor;
        // The output starts soon, so that what is pushed while it fails
        // makes it start again after each restart.
        f.latency_frames = 3;
        f.timeout = std::chrono::seconds(20);
    }
    if (c.alsa) {
        setenv("ALSA_CONFIG_PATH", vtemu::harness::alsa_test_config().c_str(), 1);
        setenv("VT_ALSA_PLUGIN", vtemu::harness::alsa_plugin_library().c_str(), 1);
        f.alsa = c.alsa;
        f.audio_lines = 1;
    }
    const outcome o = playout::play(b, f);
    EXPECT_TRUE(o.stopped);
    // The stop waits for no device, stalled or failing: it lets none play
    // what it holds (a pause's only), and a state change that blocked would
    // have ended the program.
    EXPECT_EQ(o.drains, 0u) << o.console;
    if (*c.says) {
        EXPECT_NE(o.console.find(c.says), std::string::npos) << o.console;
    }
    EXPECT_TRUE(o.reached) << o.console;
    EXPECT_GE(expect_increasing(o, b, c.mode), 8) << o.console;
    if (!c.error) {
        EXPECT_EQ(o.error.count, 0) << o.error.text << "\n" << o.console;
        if (c.during) {
            EXPECT_TRUE(o.played_on) << "waited 20 s for " << c.played_after << " more played buffers\n" << o.console;
        }
        return;
    }
    ASSERT_EQ(o.error.count, 1) << "waited 20 s for the error\n" << o.console;
    EXPECT_TRUE(o.error.is(GST_RESOURCE_ERROR, c.code)) << o.error.text;
    const std::string text = c.error;
    const bool start_only = text.size() > 3 && text.compare(text.size() - 3, 3, "...") == 0;
    if (start_only)
        EXPECT_EQ(o.error.text.rfind(text.substr(0, text.size() - 3), 0), 0u) << o.error.text;
    else
        EXPECT_EQ(o.error.text, text);
    EXPECT_NE(o.error.debug.find(c.detail), std::string::npos) << o.error.debug;
    EXPECT_NE(o.console.find(c.detail), std::string::npos) << o.console;
    if (c.live) {
        EXPECT_EQ(o.flow_after, GST_FLOW_ERROR) << "a picture pushed after the error";
    }
    EXPECT_FALSE(o.eos_posted) << "an end of stream for what never aired";
}

std::function<void(board_config&)> keys(std::vector<std::pair<std::string, std::string>> kv)
{
    return [kv](board_config& cfg) {
        for (const auto& p : kv)
            cfg.set(p.first, p.second);
    };
}

}  // namespace

// Controls the board refuses: the VANC switch and the audio groups are
// needed (NULL to READY fails), the watchdog and the genlock
// reads are not (it plays, showing the genlock figures it could not read
// as -1).
TEST(PlayoutFaults, RefusedControls)
{
    const Fault cases[] = {
        {"VANC on a single-planar node", false, 0, keys({{"refuse_controls", "0x009E1C01"}}),
         "vkkrrenderer: Can't enable vanc, device=/dev/vtp_video0\n", false, 4, 12, 0, nullptr},
        {"audio groups on a multi-planar node", true, 0, keys({{"refuse_controls", "0x00981D15"}}),
         "vkkrrenderer: [mmap] Can't set 1 audio groups, device = /dev/vtp_mplane0, err=22/'Invalid argument'\n"
         "vtkrrenderer: m_mpln_device.init_device ERROR !!!\n",
         false, 4, 12, 0, nullptr},
        {"watchdog, with the watchdog on", true, 6, keys({{"refuse_controls", "0x00981D06,0x00A01C0B,0x00981D07"}}), "",
         true, 0, 12, 0, [](GstElement* e) { g_object_set(e, "watchdog", TRUE, nullptr); }},
        {"genlock state and source", false, 0, keys({{"refuse_controls", "0x00A01C08,0x00A01C06"}}),
         "vtkrrenderer: genlock lock state changed 0 => -1\nvtkrrenderer: genlock lock source changed 0 => -1\n", true,
         0, 12, 0, nullptr},
    };
    for (const Fault& c : cases)
        run_fault(c);
}

// Fewer buffers than "hw-buffers" asks for: the output runs on what the
// board grants, every picture in order.
TEST(PlayoutFaults, FewerBuffersThanAskedFor)
{
    for (bool mplane : {false, true}) {
        SCOPED_TRACE(mplane ? "multi-planar" : "single-planar");
        board b;
        ASSERT_TRUE(mplane ? b.multi_planar(6, 0, keys({{"grant_buffers", "2"}}))
                           : b.single_planar(6, 0, keys({{"grant_buffers", "2"}})));
        feed f;
        f.mode = 6;
        f.configure = [](GstElement* e) { g_object_set(e, "hw-buffers", 5ul, nullptr); };
        const outcome o = playout::play(b, f);
        EXPECT_TRUE(o.stopped);
        EXPECT_TRUE(o.reached) << o.console;
        std::uint32_t next = o.played.empty() ? 0 : o.played.front().header.marker;
        for (const auto& r : o.played) {
            if (next >= static_cast<std::uint32_t>(f.frames))
                break;
            EXPECT_EQ(r.header.marker, next++) << o.console;
        }
        EXPECT_GE(next, static_cast<std::uint32_t>(f.frames));
    }
}

// Buffers the board returns with the error flag, a device that stops
// completing buffers for a while, a dequeue that fails for a while: the
// element reports it, waits without blocking its stop, and plays on in
// order once the board works again.
TEST(PlayoutFaults, ErrorBuffersStallsAndFailingDequeues)
{
    const Fault cases[] = {
        {"error buffers, multi-planar", true, 6, keys({{"error_every", "7"}}),
         "vt_kr_renderer: video device[/dev/vtp_mplane0] skip frame buffer[", true, 24, 30, 0, nullptr},
        {"error buffers, single-planar", false, 6, keys({{"error_every", "7"}}), "", true, 24, 30, 0, nullptr},
        {"stall of 8 slots, multi-planar", true, 6, keys({{"stall_after", "10"}, {"stall_for", "8"}}),
         "vt_kr_renderer: device is not ready for next frame\n", true, 22, 40, 0, nullptr},
        {"stall of 8 slots, single-planar", false, 6, keys({{"stall_after", "10"}, {"stall_for", "8"}}),
         "vt_kr_renderer: can't map buffer from device\n", true, 22, 40, 0, nullptr},
        {"failing dequeue for 8 slots, multi-planar", true, 6,
         keys({{"at", "10, fail_ioctl = VIDIOC_DQBUF:EIO"}, {"at", "18, fail_ioctl ="}}),
         "vt_kr_renderer: video device VIDIOC_DQBUF error\n", true, 22, 40, 0, nullptr},
        {"failing dequeue for 8 slots, single-planar", false, 6,
         keys({{"at", "10, fail_ioctl = VIDIOC_DQBUF:EIO"}, {"at", "18, fail_ioctl ="}}),
         "vt_kr_renderer: video device VIDIOC_DQBUF error\n", true, 22, 40, 0, nullptr},
        // A stall restarts the output (past the bound, shortened here), and
        // the node refuses its stream-on at that restart and the next one:
        // tried again while its buffers wait, it streams once the refusal
        // ends, and the output plays on without an error.
        {"stream-on refused through two restarts, multi-planar", true, 0, nullptr,
         "vtkrrenderer: Can't stream on, device = /dev/vtp_mplane0\n", true, 10, 30, 0, nullptr, nullptr,
         GST_RESOURCE_ERROR_FAILED, nullptr, true, nullptr,
         [](const board& b) {
             const long opens = vtemu_stat(b.path.c_str(), "opens");
             EXPECT_EQ(vtemu_set(b.path.c_str(), "fail_ioctl", "VIDIOC_STREAMON"), 0);
             EXPECT_EQ(vtemu_set(b.path.c_str(), "stalled", "1"), 0);
             const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             while (vtemu_stat(b.path.c_str(), "opens") < opens + 1 && std::chrono::steady_clock::now() < until)
                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
             EXPECT_EQ(vtemu_stat(b.path.c_str(), "opens"), opens + 1) << "waited 10 s for the first restart";
             EXPECT_EQ(vtemu_set(b.path.c_str(), "stalled", "0"), 0);
             while (vtemu_stat(b.path.c_str(), "opens") < opens + 2 && std::chrono::steady_clock::now() < until)
                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
             EXPECT_EQ(vtemu_stat(b.path.c_str(), "opens"), opens + 2) << "waited 10 s for the second restart";
             EXPECT_EQ(vtemu_set(b.path.c_str(), "fail_ioctl", ""), 0);
         },
         10},
    };
    for (const Fault& c : cases)
        run_fault(c);
}

// A fault that does not end: PLAYING to NULL while the playout thread waits
// on a stalled device or a dequeue that keeps failing.
TEST(PlayoutFaults, StopWhileTheFaultLasts)
{
    const Fault cases[] = {
        {"stalled for ever, multi-planar", true, 6, keys({{"stall_after", "10"}, {"stall_for", "0"}}),
         "vt_kr_renderer: device is not ready for next frame\n", true, 10, 30, 800, nullptr},
        {"stalled for ever, single-planar", false, 6, keys({{"stall_after", "10"}, {"stall_for", "0"}}),
         "vt_kr_renderer: can't map buffer from device\n", true, 10, 30, 800, nullptr},
        {"dequeue failing for ever, multi-planar", true, 6, keys({{"at", "10, fail_ioctl = VIDIOC_DQBUF:EIO"}}),
         "vt_kr_renderer: video device VIDIOC_DQBUF error\n", true, 10, 30, 800, nullptr},
        {"dequeue failing for ever, interlaced multi-planar", true, 0,
         keys({{"at", "20, fail_ioctl = VIDIOC_DQBUF:EIO"}}),
         "vt_kr_renderer: mp_video device VIDIOC_DQBUF error=5, field=", true, 20, 30, 800, nullptr},
        // ... past the element's bound: it restarts the output, which plays
        // nothing through three restarts in a row, and the run ends with an
        // error naming the node and the step it refused.
        {"queueing refused for good, multi-planar", true, 0, keys({{"at", "10, fail_ioctl = VIDIOC_QBUF"}}), "", true,
         10, 30, 0, nullptr,
         "Output device /dev/vtp_mplane0 cannot queue its first buffer (VIDIOC_QBUF: Input/output error)",
         GST_RESOURCE_ERROR_FAILED,
         "vt_kr_renderer: mp_video device '/dev/vtp_mplane0' VIDIOC_QBUF 1/2 error=5  buf[0]"},
        {"queueing refused for good, single-planar", false, 0, keys({{"at", "10, fail_ioctl = VIDIOC_QBUF"}}), "", true,
         10, 30, 0, nullptr,
         "Output device /dev/vtp_video0 cannot queue its first buffer (VIDIOC_QBUF: Input/output error)",
         GST_RESOURCE_ERROR_FAILED, "vt_kr_renderer: video device VIDIOC_QBUF error"},
        {"dequeue and stream-on refused for good, multi-planar", true, 0,
         keys({{"at", "20, fail_ioctl = VIDIOC_DQBUF,VIDIOC_STREAMON"}}), "", true, 20, 30, 0, nullptr,
         "Output device /dev/vtp_mplane0 cannot start streaming (VIDIOC_STREAMON: Input/output error)",
         GST_RESOURCE_ERROR_FAILED, "vtkrrenderer: Can't stream on, device = /dev/vtp_mplane0"},
        // A node that refuses nothing and plays nothing: the element says so.
        {"stalled for good, single-planar", false, 0, keys({{"at", "10, stalled = 1"}}), "", true, 8, 30, 0, nullptr,
         "Output device /dev/vtp_video0 has played nothing for ...", GST_RESOURCE_ERROR_FAILED,
         "vt_kr_renderer: output device /dev/vtp_video0 has played nothing for "},
        // The ALSA device beside a pair refuses its hardware parameters when
        // the restart after the stream ran dry opens it again: pictures
        // without their sound would go on in silence.
        {"ALSA device refused when opened again, single-planar", false, 0, nullptr, "", true, 10, 16, 0, nullptr,
         "ALSA device vt_paced_fail_hw_params_reopened could not be reopened: cannot be opened for 1 sound line (2 "
         "channels at 48000 Hz)",
         GST_RESOURCE_ERROR_OPEN_WRITE, "vt_alsa_output_device: snd_pcm_hw_params error", false,
         "vt_paced_fail_hw_params_reopened"},
    };
    for (const Fault& c : cases)
        run_fault(c);
}

namespace {

struct DropCase {
    const char* name;
    int mode;
    bool use_pll;
};

constexpr int kDropAt = 8;     // the frame of the wire whose slots the board drops
constexpr int kHwBuffers = 3;  // frames queued in the device, late by the drop
constexpr int kChecked = 8;    // frames played after those

// Plays numbered pictures, handed over as a live source on the board's clock
// would (picture k once the wire has played picture k - lead), while the
// board drops the slots of one frame. Returns, for every frame of the wire
// that played one whole picture, the frame's number minus the picture's.
std::map<int, std::int64_t> play_through_a_drop(const DropCase& c, std::string& console)
{
    const vt_board_format_full& row = vt_board_formats_full[c.mode];
    const int per = row.bInterlace ? 2 : 1;  // ticks (buffers) of one frame
    board b;
    const int first_tick = kDropAt * per + 1;
    std::string drop = std::to_string(first_tick);
    if (per == 2)
        drop += ", " + std::to_string(first_tick + 1);
    EXPECT_TRUE(b.multi_planar(c.mode, 0, keys({{"drop_at", drop}})));
    vttest::register_renderer();
    int fps_n = 0, fps_d = 0;
    playout::exact_rate(c.mode, fps_n, fps_d);
    GstElement* e = vttest::make_renderer();
    g_object_set(e, "v4l2", b.path.c_str(), "mode", static_cast<gulong>(c.mode), "hw-buffers",
                 static_cast<gulong>(kHwBuffers), "latency", static_cast<gulong>(200), "buffer_capacity",
                 static_cast<gulong>(4000), "use_pll", c.use_pll ? TRUE : FALSE, "number_of_audio_lines",
                 static_cast<gulong>(0), nullptr);
    GstHarness* h = gst_harness_new_with_element(e, "sink_video", nullptr);
    const std::string caps = vttest::uyvy_caps(row, fps_n, fps_d);
    gst_harness_set_src_caps_str(h, caps.c_str());
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    gst_harness_play(h);

    // Enough queued to pass the latency and fill the device, with room.
    const int lead = 12;
    const long want = static_cast<long>(kDropAt + kHwBuffers + 2 + kChecked) * per;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int k = 0; vtemu_stat(b.path.c_str(), "played") < want && std::chrono::steady_clock::now() < deadline;) {
        if (k >= lead && vtemu_stat(b.path.c_str(), "played") < static_cast<long>(k - lead) * per) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        const std::uint64_t pts = playout::frame_pts(static_cast<std::uint64_t>(k), fps_n, fps_d);
        gst_harness_push(h,
                         playout::bytes_buffer(playout::picture(row.width, row.height, static_cast<std::uint32_t>(k)),
                                               pts, playout::frame_pts(k + 1, fps_n, fps_d) - pts));
        ++k;
    }
    EXPECT_GE(vtemu_stat(b.path.c_str(), "played"), want) << "the output did not keep playing";
    gst_element_set_state(e, GST_STATE_NULL);
    gst_harness_teardown(h);
    gst_object_unref(e);
    std::fflush(stdout);
    console = ::testing::internal::GetCapturedStdout();

    // Frame f of the wire is ticks per * f + 1 ... per * f + per; both of
    // its buffers must show one picture.
    std::map<int, std::vector<std::uint32_t>> frames;
    for (const auto& r : vtemu::read_records(b.rec)) {
        if (r.header.buffer < 0 || (r.header.flags & vtemu::record_repeat) || !(r.header.flags & vtemu::record_marker))
            continue;
        frames[static_cast<int>((r.header.slot - 1) / static_cast<std::uint64_t>(per))].push_back(r.header.marker);
    }
    std::map<int, std::int64_t> offsets;
    for (const auto& [f, markers] : frames) {
        if (static_cast<int>(markers.size()) != per)
            continue;
        EXPECT_EQ(markers.front(), markers.back()) << "frame " << f << " shows two pictures";
        offsets[f] = static_cast<std::int64_t>(f) - static_cast<std::int64_t>(markers.front());
    }
    return offsets;
}

}  // namespace

// The board drops the slots of one frame (on interlaced nodes both field
// buffers of it): the buffers queued then air one frame late, and once they
// have, each picture airs in the frame it aired in before the drop, one
// picture skipped to make up, with the PLL on or off.
TEST(PlayoutFaults, AfterADroppedFrameThePicturesAirInTheirFramesAgain)
{
    const DropCase cases[] = {
        {"1080p25", 11, false}, {"1080i25", 2, false},    {"1080i25, PLL", 2, true},
        {"576i25", 0, false},   {"576i25, PLL", 0, true},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string console;
        const std::map<int, std::int64_t> offsets = play_through_a_drop(c, console);
        EXPECT_NE(console.find(vt_board_formats_full[c.mode].bInterlace ? "drop 2 fields" : "drop 1 frames"),
                  std::string::npos)
            << console;
        // The frames before the drop and those after the buffers queued
        // at the drop have aired.
        std::vector<std::int64_t> before, after;
        for (const auto& [f, d] : offsets) {
            if (f < kDropAt)
                before.push_back(d);
            else if (f > kDropAt + kHwBuffers)
                after.push_back(d);
        }
        ASSERT_GE(before.size(), 3u) << console;
        ASSERT_GE(after.size(), static_cast<std::size_t>(kChecked - 2)) << console;
        EXPECT_EQ(before, std::vector<std::int64_t>(before.size(), before.front())) << console;
        EXPECT_EQ(after, std::vector<std::int64_t>(after.size(), before.front()))
            << "frame minus picture after the drop, against " << before.front() << " before it";
    }
}

namespace {

std::size_t occurrences(const std::string& text, const std::string& line)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size()))
        ++n;
    return n;
}

}  // namespace

// A feed that comes in bursts runs the fifo empty after each: the last
// picture is repeated and the output restarts, five times. Every line a
// restart prints (its cause, the reset, the start after it, the devices'
// own) comes for the same restarts, the first three, as the rule for
// repeated lines has it, while the statistics count all five: the console
// never shows more faults than resets or starts.
TEST(PlayoutFaults, TheLinesOfEachRestartComeTogetherAsTheStatisticsCountThem)
{
    const struct {
        const char* name;
        bool mplane;
        int lines;  // sound lines (through ALSA on the single-planar node)
        const char* device_start;
    } cases[] = {
        {"multi-planar", true, 0, "vt_kr_renderer: v4l2 multi-plane start: "},
        {"single-planar with ALSA", false, 1, "vt_kr_renderer: v4l2 start: "},
    };
    const int restarts = 5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        board b;
        const int mode = 0;
        // Real time: what is looked at is what the console says, not what
        // the wire carried.
        ASSERT_TRUE(c.mplane ? b.multi_planar(mode, 1) : b.single_planar(mode, 1));
        setenv("ALSA_CONFIG_PATH", vtemu::harness::alsa_test_config().c_str(), 1);
        setenv("VT_ALSA_PLUGIN", vtemu::harness::alsa_plugin_library().c_str(), 1);
        vttest::register_renderer();
        GstElement* e = vttest::make_renderer();
        g_object_set(e, "v4l2", b.path.c_str(), "mode", static_cast<gulong>(mode), "hw-buffers", 3ul, "latency", 100ul,
                     "buffer_capacity", 2000ul, "use_pll", FALSE, "number_of_audio_lines", static_cast<gulong>(c.lines),
                     nullptr);
        if (!c.mplane)
            g_object_set(e, "alsa", "vt_paced", nullptr);
        vt_renderer* engine = vttest::engine_of(e);
        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
        GstHarness* v = gst_harness_new_with_element(e, "sink_video", nullptr);
        gst_harness_set_src_caps_str(v, "video/x-raw, format=UYVY, width=720, height=576, framerate=25/1, "
                                        "pixel-aspect-ratio=1/1, interlace-mode=interleaved");
        GstHarness* a = nullptr;
        if (c.lines) {
            a = gst_harness_new_with_element(e, "src_audio0", nullptr);
            gst_harness_set_src_caps_str(a, "audio/x-raw, format=S16LE, rate=48000, channels=2, layout=interleaved");
            gst_harness_play(a);
        }
        gst_harness_play(v);
        // Bursts of eight pictures (with their sound), each once the output
        // has restarted after the one before.
        int k = 0;
        std::uint64_t seen = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (seen < restarts && std::chrono::steady_clock::now() < deadline) {
            for (int i = 0; i < 8; ++i, ++k) {
                const std::uint64_t pts = playout::frame_pts(static_cast<std::uint64_t>(k), 25, 1);
                gst_harness_push(v, playout::bytes_buffer(playout::picture(720, 576, static_cast<std::uint32_t>(k)),
                                                          pts, GST_SECOND / 25));
                if (a)
                    gst_harness_push(a,
                                     playout::bytes_buffer(std::vector<std::uint8_t>(1920 * 4), pts, GST_SECOND / 25));
            }
            while (engine->get_statistics()->m_nFifoResetCount.get() == seen &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            seen = engine->get_statistics()->m_nFifoResetCount.get();
        }
        EXPECT_EQ(gst_element_set_state(e, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
        const std::uint64_t counted = engine->get_statistics()->m_nFifoResetCount.get();
        if (a)
            gst_harness_teardown(a);
        gst_harness_teardown(v);
        gst_object_unref(e);
        std::fflush(stdout);
        const std::string console = ::testing::internal::GetCapturedStdout();

        ASSERT_GE(counted, static_cast<std::uint64_t>(restarts)) << console;
        const std::size_t printed = 3;  // restarts 1 to 3 of 5
        EXPECT_EQ(occurrences(console, "vt_kr_renderer: fifo underflow, video and audio fifo underflow\n"), printed)
            << console;
        EXPECT_LE(occurrences(console, "vt_kr_renderer: [fifo empty] repeat render image"), printed) << console;
        EXPECT_EQ(occurrences(console, "vtkrrenderer: start reset\n"), printed) << console;
        EXPECT_EQ(occurrences(console, "vtkrrenderer: stop reset\n"), printed) << console;
        // The run's start and the starts after the printed restarts (the
        // last restart's start never came).
        EXPECT_EQ(occurrences(console, "vtkrrenderer: start device\n"), 1 + printed) << console;
        EXPECT_EQ(occurrences(console, c.device_start), 1 + printed) << console;
        if (!c.mplane) {
            EXPECT_EQ(occurrences(console, "vt_kr_renderer: alsa prepare: "), 1 + printed) << console;
            // Opened by the run, again by each printed reset.
            EXPECT_EQ(occurrences(console, "vt_alsa_output_device: nBufferSize = "), 1 + printed) << console;
        }
    }
}

// The element's state changes against nodes it cannot use (what it prints,
// and that every change returns), and the end of a stream: the element posts
// EOS once the last picture has played, so gst-launch-1.0 ends by itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "common/bus_error.h"
#include "playout_run.h"

namespace {

using vtemu::harness::board_config;

std::string captured(const std::function<void()>& f)
{
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

// The VBI node beside a single-planar video node; "" for any other node.
std::string vbi_of(const std::string& node)
{
    const std::string video = "/dev/vtp_video";
    return node.rfind(video, 0) == 0 ? "/dev/vtp_vbi" + node.substr(video.size()) : "";
}

// The pictures a node aired, in the order it aired them: one entry for a
// picture that filled several buffers (fields) or slots in a row.
std::vector<std::uint32_t> pictures_aired(const std::string& rec)
{
    std::vector<std::uint32_t> shown;
    for (const auto& r : vtemu::harness::played(vtemu::read_records(rec)))
        if ((r.header.flags & vtemu::record_marker) && (shown.empty() || shown.back() != r.header.marker))
            shown.push_back(r.header.marker);
    return shown;
}

// Waits until `slots` frame slots of mode 0 (40 ms each) have passed on the
// board's clock, which always runs.
void wait_board_slots(int slots)
{
    const long long end = vtemu_board_ns() + slots * 40000000LL;
    while (vtemu_board_ns() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// One state change, with what it printed.
GstStateChangeReturn change(GstElement* e, GstState to, std::string& printed)
{
    GstStateChangeReturn r{};
    printed = captured([&] { r = gst_element_set_state(e, to); });
    return r;
}

}  // namespace

// Every fault of a named output at the start of a run, one emulator fault
// at a time, and what the element makes of it.
//
// Set-up (NULL to READY): a node that is missing, is no V4L2 node, is an
// input, refuses the board's VANC control, offers no timing of the mode,
// refuses the mode's timing while it runs another one, grants fewer buffers
// than a frame takes, or refuses a request, query or mapping of its buffers
// (the VBI node beside a single-planar one included), or an ALSA device that
// does not exist. The device says which in its own words on the console, NULL
// to READY fails and posts a resource error (open for writing) naming the
// node (the VBI node by its own path) or ALSA device and what failed, the
// device's line as its detail, and nothing stays open.
//
// Start (the run's first frame, on the playout thread): the first queueing
// of a node's buffers, a node's stream-on or the ALSA device's start fails.
// The thread posts a resource error (failed) naming the node or device, the
// device's line as its detail, and ends; the pads then answer with a flow
// error, and the change to NULL returns at once with nothing left open.
//
// A node that cannot be set up airs nothing: neither device can play
// without all its buffers (one it could not map or write would air whatever
// it held). Nor does a node whose start failed, up to the close, on either
// node of a pair: the rows hold the nodes' slots (stalled) until the element
// has taken its buffers back, so that what a node still held would air once
// they run again, however late a busy machine let the element stop them.
//
// Faults that do no harm play as before: a refused time code type, a timing
// the node refuses while it runs it already, fewer buffers than asked but a
// frame's worth, and a stream-off that fails at the stop (said on the
// console). A stream-off refused at a pause (PLAYING to PAUSED and back) or
// on a restart through READY, by the video node, the VBI node beside it or a
// multi-planar node, costs nothing either: it is said, and the pictures
// pushed after the resume air right after it, in order (after a pause,
// behind what the fifo still held), with no restart of the output and no
// error. The node is closed at such a stop, which makes the driver let go of
// its queue, and set up again once, by the start that follows (none on the
// way to NULL).
//
// A node closed so that cannot be set up again (its buffers or its VANC
// switch refused then) fails the resumed start, PAUSED to PLAYING, with a
// resource error (open for writing) naming the node (the VBI node by its own
// path) and the step, the step's line as its detail; the pads refuse what
// comes, and nothing airs. A restart of the output (the fifo ran dry) sets
// the node up once as well; when that fails, the error says that it could
// not be reopened, and why, in the same words. With the fault gone, a run
// from NULL plays.
TEST(ElementConsole, MessagesOfNodesItCannotUse)
{
    vtemu::harness::temp_dir dir;
    board_config cfg;
    // Every output node records what it airs, in a file named after it.
    auto record_of = [&dir](const std::string& node) { return dir.file(node.substr(node.rfind('/') + 1) + ".rec"); };
    auto pair = [&cfg, &record_of](int n, int mode, const char* key = nullptr, const char* value = nullptr,
                                   const char* vbi_key = nullptr, const char* vbi_value = nullptr) {
        const std::string video = "/dev/vtp_video" + std::to_string(n);
        cfg.node(video, vtemu::kind::sdi_out).mode(mode).record(record_of(video));
        if (key)
            cfg.set(key, value);
        cfg.node("/dev/vtp_vbi" + std::to_string(n), vtemu::kind::sdi_out_vbi).video(video);
        if (vbi_key)
            cfg.set(vbi_key, vbi_value);
    };
    auto mplane = [&cfg, &record_of](int n, int mode, const char* key = nullptr, const char* value = nullptr) {
        const std::string node = "/dev/vtp_mplane" + std::to_string(n);
        cfg.node(node, vtemu::kind::sdi_out_mplane).mode(mode).record(record_of(node));
        if (key)
            cfg.set(key, value);
    };
    cfg.node("/dev/vtp_in0", vtemu::kind::sdi_in).mode(0);
    cfg.node("/dev/vtp_video1", vtemu::kind::sdi_out).mode(0).set("refuse_controls", "0x009E1C01");
    mplane(2, 0, "refuse_controls", "0x009E1C01");
    cfg.node("/dev/vtp_video3", vtemu::kind::sdi_out).mode(0).set("refuse_controls", "0x00A01C05");
    mplane(4, 0, "timings", "4");
    pair(5, 0);
    // The mode's timing refused by a node in mode 1 (576i30: the same
    // picture at another rate) and by one in mode 0 already.
    pair(6, 1, "fail_ioctl", "VIDIOC_S_DV_TIMINGS");
    mplane(7, 1, "fail_ioctl", "VIDIOC_S_DV_TIMINGS");
    pair(8, 0, "fail_ioctl", "VIDIOC_S_DV_TIMINGS");
    mplane(9, 0, "fail_ioctl", "VIDIOC_S_DV_TIMINGS");
    // Buffers: an interlaced multi-planar frame is a pair of field buffers;
    // a single-planar node plays with one.
    mplane(10, 0, "grant_buffers", "1");
    mplane(11, 0, "grant_buffers", "2");
    pair(12, 0, "grant_buffers", "1", "grant_buffers", "1");
    mplane(13, 0, "fail_mmap", "1");
    mplane(14, 0, "fail_mmap", "all");
    mplane(15, 0, "fail_ioctl", "VIDIOC_REQBUFS");
    mplane(16, 0, "fail_ioctl", "VIDIOC_QUERYBUF");
    pair(17, 0, "fail_mmap", "all");
    pair(18, 0, nullptr, nullptr, "fail_ioctl", "VIDIOC_G_FMT");
    pair(19, 0, nullptr, nullptr, "fail_ioctl", "VIDIOC_REQBUFS");
    pair(20, 0, nullptr, nullptr, "fail_ioctl", "VIDIOC_QUERYBUF");
    pair(21, 0, nullptr, nullptr, "fail_mmap", "all");
    // The start of a run.
    mplane(22, 0, "fail_ioctl", "VIDIOC_QBUF");
    mplane(23, 0, "fail_ioctl", "VIDIOC_STREAMON");
    pair(24, 0, "fail_ioctl", "VIDIOC_QBUF");
    pair(25, 0, "fail_ioctl", "VIDIOC_STREAMON");
    pair(26, 0, nullptr, nullptr, "fail_ioctl", "VIDIOC_QBUF");
    pair(27, 0, nullptr, nullptr, "fail_ioctl", "VIDIOC_STREAMON");
    pair(28, 0);
    // The stop, a pause and a restart through READY.
    mplane(29, 0, "fail_ioctl", "VIDIOC_STREAMOFF");
    pair(30, 0, "fail_ioctl", "VIDIOC_STREAMOFF");
    pair(31, 0, nullptr, nullptr, "fail_ioctl", "VIDIOC_STREAMOFF");
    mplane(32, 0, "fail_ioctl", "VIDIOC_STREAMOFF");
    pair(33, 0, "fail_ioctl", "VIDIOC_STREAMOFF");
    pair(34, 0, nullptr, nullptr, "fail_ioctl", "VIDIOC_STREAMOFF");
    mplane(35, 0, "fail_ioctl", "VIDIOC_STREAMOFF");
    // A node set up again in vain: its faults come once it plays.
    for (int n = 36; n <= 39; ++n)
        mplane(n, 0);
    for (int n = 40; n <= 42; ++n)
        pair(n, 0);
    mplane(43, 0, "fail_ioctl", "VIDIOC_STREAMOFF");
    pair(44, 0, "fail_ioctl", "VIDIOC_STREAMOFF");
    // ... and tried again without NULL.
    for (int n = 45; n <= 49; n += 2)
        mplane(n, 0);
    for (int n = 46; n <= 48; n += 2)
        pair(n, 0);
    ASSERT_TRUE(cfg.load(dir));
    ASSERT_EQ(::setenv("ALSA_CONFIG_PATH", vtemu::harness::alsa_test_config().c_str(), 1), 0);
    ASSERT_EQ(::setenv("VT_ALSA_PLUGIN", vtemu::harness::alsa_plugin_library().c_str(), 1), 0);

    // lost: plays, and the node cannot be set up again after the break.
    enum outcome_t { fails_open, fails_start, plays, lost };
    // How a row that plays breaks its run before it goes on with more
    // pictures: not at all, a pause, a restart through READY, a restart of
    // the output when the fifo runs dry, or a flush.
    enum class broken { no, by_pause, through_ready, by_reset, by_flush };
    // lost: how the application tries again after the failure: from NULL;
    // with the fault cleared, PLAYING again at once or through READY (the
    // pictures of a source that is not live, pushed before, air in order);
    // with the fault still there, each start (at once, then through READY)
    // tries the set-up again and fails with that attempt's error.
    enum class retry { from_null, at_once, through_ready, fault_stays };
    const struct {
        const char* node;
        const char* alsa;
        outcome_t outcome;
        const char* ready;  // what NULL to READY prints (the start of it, for ALSA)
        const char* error;  // what the error says (plays: none)
        // fails_start: the device's line the error's detail carries (the
        // first line of `ready` for fails_open); plays: what PLAYING to
        // PAUSED and READY to NULL print before the thread's stop line and
        // at the close.
        const char* detail = "";
        const char* closing = "";
        broken run = broken::no;
        // lost: the fault of the node (or of the VBI node beside it) from the
        // first picture on.
        const char* later = "";
        bool later_on_vbi = false;
        retry again = retry::from_null;
    } cases[] = {
        {"/dev/vtp_missing0", "", fails_open, "vkkrrenderer: Can't open video device, device=/dev/vtp_missing0\n",
         "Output device /dev/vtp_missing0 cannot be opened: No such file or directory"},
        {"/dev/null", "", fails_open, "vkkrrenderer: Can't obtain device caps, device=/dev/null\n",
         "Output device /dev/null is no video device (VIDIOC_QUERYCAP: Inappropriate ioctl for device)"},
        {"/dev/vtp_in0", "", fails_open, "vkkrrenderer: device /dev/vtp_in0 is not output device\n",
         "Output device /dev/vtp_in0 is not a video output"},
        {"/dev/vtp_video1", "", fails_open, "vkkrrenderer: Can't enable vanc, device=/dev/vtp_video1\n",
         "Output device /dev/vtp_video1 cannot be set up for mode 0 (720x576i, 25.00 fps)"},
        {"/dev/vtp_mplane2", "", fails_open,
         "vkkrrenderer: Can't enable vanc, device=/dev/vtp_mplane2\n"
         "vtkrrenderer: m_mpln_device.init_device ERROR !!!\n",
         "Output device /dev/vtp_mplane2 cannot be set up for mode 0 (720x576i, 25.00 fps)"},
        {"/dev/vtp_mplane4", "", fails_open,
         "vkkrrenderer: no dv timing of the device matches mode 0 (720x576i, 25.00fps), device = /dev/vtp_mplane4\n"
         "vtkrrenderer: m_mpln_device.init_device ERROR !!!\n",
         "Output device /dev/vtp_mplane4 cannot be set up for mode 0 (720x576i, 25.00 fps)"},
        {"/dev/vtp_video5", "vt_no_such_pcm", fails_open, "vt_alsa_output_device: open_device error ",
         "ALSA device vt_no_such_pcm cannot be opened for 1 sound line (2 channels at 48000 Hz)"},
        {"/dev/vtp_video6", "", fails_open,
         "vkkrrenderer: Can't set dv timing 720x576, 25.00fps, device = /dev/vtp_video6\n",
         "Output device /dev/vtp_video6 runs 720x576i, 30.00 fps and refuses mode 0 (720x576i, 25.00 fps) "
         "(VIDIOC_S_DV_TIMINGS: Input/output error)"},
        {"/dev/vtp_mplane7", "", fails_open,
         "vkkrrenderer: Can't set dv timing 720x576, 25.00fps, device = /dev/vtp_mplane7\n"
         "vtkrrenderer: m_mpln_device.init_device ERROR !!!\n",
         "Output device /dev/vtp_mplane7 runs 720x576i, 30.00 fps and refuses mode 0 (720x576i, 25.00 fps) "
         "(VIDIOC_S_DV_TIMINGS: Input/output error)"},
        {"/dev/vtp_mplane10", "", fails_open,
         "vkkrrenderer: [mmap] Can't obtain buffers number, device = /dev/vtp_mplane10\n"
         "vtkrrenderer: m_mpln_device.init_device ERROR !!!\n",
         "Output device /dev/vtp_mplane10 grants 1 buffer, 2 needed"},
        {"/dev/vtp_mplane13", "", fails_open,
         "vkkrrenderer: [mmap] Can't map field[0] for bufer[1<6], device = /dev/vtp_mplane13\n"
         "vtkrrenderer: m_mpln_device.init_device ERROR !!!\n",
         "Output device /dev/vtp_mplane13 cannot map buffer 1 (Cannot allocate memory)"},
        {"/dev/vtp_mplane14", "", fails_open,
         "vkkrrenderer: [mmap] Can't map field[0] for bufer[0<6], device = /dev/vtp_mplane14\n"
         "vtkrrenderer: m_mpln_device.init_device ERROR !!!\n",
         "Output device /dev/vtp_mplane14 cannot map buffer 0 (Cannot allocate memory)"},
        {"/dev/vtp_mplane15", "", fails_open,
         "vkkrrenderer: [mmap] Can't obtain buffers number, device = /dev/vtp_mplane15\n"
         "vtkrrenderer: m_mpln_device.init_device ERROR !!!\n",
         "Output device /dev/vtp_mplane15 cannot get buffers (VIDIOC_REQBUFS: Input/output error)"},
        {"/dev/vtp_mplane16", "", fails_open,
         "vkkrrenderer: [mmap] Can't init buffer[0<6], device = /dev/vtp_mplane16\n"
         "vtkrrenderer: m_mpln_device.init_device ERROR !!!\n",
         "Output device /dev/vtp_mplane16 cannot query buffer 0 (VIDIOC_QUERYBUF: Input/output error)"},
        {"/dev/vtp_video17", "", fails_open, "vkkrrenderer: [mmap] Can't mmap buffer, device = /dev/vtp_video17\n",
         "Output device /dev/vtp_video17 cannot map buffer 0 (Cannot allocate memory)"},
        {"/dev/vtp_video18", "", fails_open, "vkkrrenderer: [mmap] Can't get format, device = /dev/vtp_vbi18\n",
         "Output device /dev/vtp_vbi18 cannot be set up for mode 0 (720x576i, 25.00 fps)"},
        {"/dev/vtp_video19", "", fails_open, "vkkrrenderer: [mmap] Can't mmap buffer, device = /dev/vtp_vbi19\n",
         "Output device /dev/vtp_vbi19 cannot get buffers (VIDIOC_REQBUFS: Input/output error)"},
        {"/dev/vtp_video20", "", fails_open, "vkkrrenderer: [mmap] Can't mmap buffer, device = /dev/vtp_vbi20\n",
         "Output device /dev/vtp_vbi20 cannot query buffer 0 (VIDIOC_QUERYBUF: Input/output error)"},
        {"/dev/vtp_video21", "", fails_open, "vkkrrenderer: [mmap] Can't mmap buffer, device = /dev/vtp_vbi21\n",
         "Output device /dev/vtp_vbi21 cannot map buffer 0 (Cannot allocate memory)"},
        {"/dev/vtp_mplane22", "", fails_start, "",
         "Output device /dev/vtp_mplane22 cannot queue its first buffer (VIDIOC_QBUF: Input/output error)",
         "vt_kr_renderer: mp_video device '/dev/vtp_mplane22' VIDIOC_QBUF 1/2 error=5  buf[0]"},
        {"/dev/vtp_mplane23", "", fails_start, "",
         "Output device /dev/vtp_mplane23 cannot start streaming (VIDIOC_STREAMON: Input/output error)",
         "vtkrrenderer: Can't stream on, device = /dev/vtp_mplane23"},
        {"/dev/vtp_video24", "", fails_start, "",
         "Output device /dev/vtp_video24 cannot queue its first buffer (VIDIOC_QBUF: Input/output error)",
         "vt_kr_renderer: video device VIDIOC_QBUF error"},
        {"/dev/vtp_video25", "", fails_start, "",
         "Output device /dev/vtp_video25 cannot start streaming (VIDIOC_STREAMON: Input/output error)",
         "vtkrrenderer: [mmap] Can't stream on, device = /dev/vtp_video25"},
        {"/dev/vtp_video26", "", fails_start, "",
         "Output device /dev/vtp_vbi26 cannot queue its first buffer (VIDIOC_QBUF: Input/output error)",
         "vt_kr_renderer: vbi device VIDIOC_QBUF error 'Input/output error'"},
        {"/dev/vtp_video27", "", fails_start, "",
         "Output device /dev/vtp_vbi27 cannot start streaming (VIDIOC_STREAMON: Input/output error)",
         "vtkrrenderer: [mmap] Can't stream on, device = /dev/vtp_vbi27"},
        {"/dev/vtp_video28", "vt_paced_fail_start", fails_start, "vt_alsa_output_device: nBufferSize = ",
         "ALSA device vt_paced_fail_start cannot start playing (snd_pcm_start: Input/output error)",
         "vt_alsa_output_device: snd_pcm_start error Input/output error"},
        {"/dev/vtp_video3", "", plays, "vkkrrenderer: Can't set timecode type, device=/dev/vtp_video3\n", nullptr},
        {"/dev/vtp_video8", "", plays,
         "vkkrrenderer: Can't set dv timing 720x576, 25.00fps, device = /dev/vtp_video8\n", nullptr},
        {"/dev/vtp_mplane9", "", plays,
         "vkkrrenderer: Can't set dv timing 720x576, 25.00fps, device = /dev/vtp_mplane9\n", nullptr},
        {"/dev/vtp_mplane11", "", plays, "", nullptr},
        {"/dev/vtp_video12", "", plays, "", nullptr},
        {"/dev/vtp_mplane29", "", plays, "", nullptr, "vtkrrenderer: Can't stream off, device = /dev/vtp_mplane29\n",
         "vtkrrenderer: [mmap] Can't stream off, device = /dev/vtp_mplane29\n"},
        // The stream-off refused at a pause or on the way to READY: by the
        // video node, by the VBI node beside it, by a multi-planar node.
        {"/dev/vtp_video30", "", plays, "", nullptr,
         "vtkrrenderer: [mmap] Can't stream off, device = /dev/vtp_video30\n",
         "vtkrrenderer: [mmap] Can't stream off, device = /dev/vtp_video30\n", broken::by_pause},
        {"/dev/vtp_video31", "", plays, "", nullptr, "vtkrrenderer: [mmap] Can't stream off, device = /dev/vtp_vbi31\n",
         "vtkrrenderer: [mmap] Can't stream off, device = /dev/vtp_vbi31\n", broken::by_pause},
        {"/dev/vtp_mplane32", "", plays, "", nullptr, "vtkrrenderer: Can't stream off, device = /dev/vtp_mplane32\n",
         "vtkrrenderer: [mmap] Can't stream off, device = /dev/vtp_mplane32\n", broken::by_pause},
        {"/dev/vtp_video33", "", plays, "", nullptr,
         "vtkrrenderer: [mmap] Can't stream off, device = /dev/vtp_video33\n",
         "vtkrrenderer: [mmap] Can't stream off, device = /dev/vtp_video33\n", broken::through_ready},
        {"/dev/vtp_video34", "", plays, "", nullptr, "vtkrrenderer: [mmap] Can't stream off, device = /dev/vtp_vbi34\n",
         "vtkrrenderer: [mmap] Can't stream off, device = /dev/vtp_vbi34\n", broken::through_ready},
        {"/dev/vtp_mplane35", "", plays, "", nullptr, "vtkrrenderer: Can't stream off, device = /dev/vtp_mplane35\n",
         "vtkrrenderer: [mmap] Can't stream off, device = /dev/vtp_mplane35\n", broken::through_ready},
        // The stream-off refused, then the buffers when the node is set up
        // again: at a pause, a restart through READY, a restart of the
        // output, a flush; by the video node or the VBI node beside it.
        {"/dev/vtp_mplane36", "", lost, "",
         "Output device /dev/vtp_mplane36 cannot get buffers (VIDIOC_REQBUFS: Input/output error)",
         "vkkrrenderer: [mmap] Can't obtain buffers number, device = /dev/vtp_mplane36", "", broken::by_pause,
         "fail_ioctl = VIDIOC_STREAMOFF,VIDIOC_REQBUFS"},
        {"/dev/vtp_mplane37", "", lost, "",
         "Output device /dev/vtp_mplane37 cannot get buffers (VIDIOC_REQBUFS: Input/output error)",
         "vkkrrenderer: [mmap] Can't obtain buffers number, device = /dev/vtp_mplane37", "", broken::through_ready,
         "fail_ioctl = VIDIOC_STREAMOFF,VIDIOC_REQBUFS"},
        {"/dev/vtp_mplane38", "", lost, "",
         "Output device /dev/vtp_mplane38 could not be reopened: cannot get buffers (VIDIOC_REQBUFS: Input/output "
         "error)",
         "vkkrrenderer: [mmap] Can't obtain buffers number, device = /dev/vtp_mplane38", "", broken::by_reset,
         "fail_ioctl = VIDIOC_STREAMOFF,VIDIOC_REQBUFS"},
        {"/dev/vtp_mplane39", "", lost, "",
         "Output device /dev/vtp_mplane39 cannot get buffers (VIDIOC_REQBUFS: Input/output error)",
         "vkkrrenderer: [mmap] Can't obtain buffers number, device = /dev/vtp_mplane39", "", broken::by_flush,
         "fail_ioctl = VIDIOC_STREAMOFF,VIDIOC_REQBUFS"},
        {"/dev/vtp_video40", "", lost, "",
         "Output device /dev/vtp_video40 cannot get buffers (VIDIOC_REQBUFS: Input/output error)",
         "vkkrrenderer: [mmap] Can't mmap buffer, device = /dev/vtp_video40", "", broken::by_pause,
         "fail_ioctl = VIDIOC_STREAMOFF,VIDIOC_REQBUFS"},
        {"/dev/vtp_video41", "", lost, "",
         "Output device /dev/vtp_video41 cannot get buffers (VIDIOC_REQBUFS: Input/output error)",
         "vkkrrenderer: [mmap] Can't mmap buffer, device = /dev/vtp_video41", "", broken::through_ready,
         "fail_ioctl = VIDIOC_STREAMOFF,VIDIOC_REQBUFS"},
        {"/dev/vtp_video42", "", lost, "",
         "Output device /dev/vtp_vbi42 cannot get buffers (VIDIOC_REQBUFS: Input/output error)",
         "vkkrrenderer: [mmap] Can't mmap buffer, device = /dev/vtp_vbi42", "", broken::by_pause,
         "fail_ioctl = VIDIOC_STREAMOFF,VIDIOC_REQBUFS", true},
        // ... and its VANC switch, on a node that refuses every stream-off.
        {"/dev/vtp_mplane43", "", lost, "",
         "Output device /dev/vtp_mplane43 cannot be set up for mode 0 (720x576i, 25.00 fps)",
         "vkkrrenderer: Can't enable vanc, device=/dev/vtp_mplane43", "", broken::by_pause,
         "refuse_controls = 0x009E1C01"},
        {"/dev/vtp_video44", "", lost, "",
         "Output device /dev/vtp_video44 cannot be set up for mode 0 (720x576i, 25.00 fps)",
         "vkkrrenderer: Can't enable vanc, device=/dev/vtp_video44", "", broken::through_ready,
         "refuse_controls = 0x009E1C01"},
        // The resume fails, and the application tries again without NULL.
        {"/dev/vtp_mplane45", "", lost, "",
         "Output device /dev/vtp_mplane45 cannot get buffers (VIDIOC_REQBUFS: Input/output error)",
         "vkkrrenderer: [mmap] Can't obtain buffers number, device = /dev/vtp_mplane45", "", broken::by_pause,
         "fail_ioctl = VIDIOC_STREAMOFF,VIDIOC_REQBUFS", false, retry::through_ready},
        {"/dev/vtp_video46", "", lost, "",
         "Output device /dev/vtp_video46 cannot get buffers (VIDIOC_REQBUFS: Input/output error)",
         "vkkrrenderer: [mmap] Can't mmap buffer, device = /dev/vtp_video46", "", broken::by_pause,
         "fail_ioctl = VIDIOC_STREAMOFF,VIDIOC_REQBUFS", false, retry::through_ready},
        {"/dev/vtp_mplane47", "", lost, "",
         "Output device /dev/vtp_mplane47 cannot get buffers (VIDIOC_REQBUFS: Input/output error)",
         "vkkrrenderer: [mmap] Can't obtain buffers number, device = /dev/vtp_mplane47", "", broken::by_pause,
         "fail_ioctl = VIDIOC_STREAMOFF,VIDIOC_REQBUFS", false, retry::at_once},
        {"/dev/vtp_video48", "", lost, "",
         "Output device /dev/vtp_video48 cannot get buffers (VIDIOC_REQBUFS: Input/output error)",
         "vkkrrenderer: [mmap] Can't mmap buffer, device = /dev/vtp_video48", "", broken::by_pause,
         "fail_ioctl = VIDIOC_STREAMOFF,VIDIOC_REQBUFS", false, retry::at_once},
        {"/dev/vtp_mplane49", "", lost, "",
         "Output device /dev/vtp_mplane49 cannot get buffers (VIDIOC_REQBUFS: Input/output error)",
         "vkkrrenderer: [mmap] Can't obtain buffers number, device = /dev/vtp_mplane49", "", broken::by_pause,
         "fail_ioctl = VIDIOC_STREAMOFF,VIDIOC_REQBUFS", false, retry::fault_stays},
    };
    const char* caps = "video/x-raw, format=UYVY, width=720, height=576, framerate=25/1, pixel-aspect-ratio=1/1, "
                       "interlace-mode=interleaved";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node);
        GstElement* e = vttest::make_renderer();
        GstBus* bus = gst_bus_new();
        gst_element_set_bus(e, bus);
        // Sound only through ALSA: a multi-planar node and a pair without
        // ALSA take none.
        g_object_set(e, "v4l2", c.node, "alsa", c.alsa, "mode", 0ul, "buffer_capacity", 2000ul, "latency", 0ul,
                     "hw-buffers", 3ul, "use_pll", FALSE, "number_of_audio_lines", *c.alsa ? 1ul : 0ul, nullptr);
        vt_renderer* engine = vttest::engine_of(e);
        std::string text;
        if (c.outcome == fails_open) {
            EXPECT_EQ(change(e, GST_STATE_READY, text), GST_STATE_CHANGE_FAILURE);
            EXPECT_EQ(text.rfind(c.ready, 0), 0u) << text;
            const vttest::bus_error error = vttest::pop_bus_errors(bus);
            EXPECT_EQ(error.count, 1);
            EXPECT_TRUE(error.is(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_WRITE)) << error.text;
            EXPECT_EQ(error.text, c.error);
            // The detail holds the device's own line (its first, for ALSA).
            const std::string said = std::string(c.ready).substr(0, std::string(c.ready).find('\n'));
            EXPECT_NE(error.debug.find(said), std::string::npos) << error.debug;
            EXPECT_EQ(GST_STATE(e), GST_STATE_NULL);
            EXPECT_FALSE(engine->video_device().is_open() || engine->mpln_device().is_open() ||
                         engine->audio_device().is_open());
            EXPECT_EQ(change(e, GST_STATE_NULL, text), GST_STATE_CHANGE_SUCCESS);
            // Nothing aired (-1: no emulated node): a buffer the element
            // could not map or write would air whatever it held.
            EXPECT_LE(vtemu_stat(c.node, "played"), 0);
            EXPECT_LE(vtemu_stat(vbi_of(c.node).c_str(), "played"), 0);
        } else if (c.outcome == plays) {
            // Every state change succeeds without media, printing nothing
            // but the node's own lines and the thread's stop.
            const auto t0 = std::chrono::steady_clock::now();
            bool open_in_ready = false;
            std::vector<std::string> printed;
            for (GstState to : {GST_STATE_READY, GST_STATE_PAUSED, GST_STATE_PLAYING, GST_STATE_PAUSED, GST_STATE_READY,
                                GST_STATE_NULL}) {
                EXPECT_EQ(change(e, to, text), GST_STATE_CHANGE_SUCCESS)
                    << "to " << gst_element_state_get_name(to) << " after " << printed.size() << " changes";
                printed.push_back(text);
                if (printed.size() == 1)
                    open_in_ready = engine->video_device().is_open() || engine->mpln_device().is_open();
            }
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
            const std::vector<std::string> want = {
                c.ready, "", "", std::string(c.detail) + "vt_kr_renderer: stop renderer thread\n", "", c.closing};
            EXPECT_EQ(printed, want);
            EXPECT_TRUE(open_in_ready);
            EXPECT_EQ(vttest::pop_bus_errors(bus).text, "");
        }
        if (c.outcome == fails_start || c.outcome == lost) {
            EXPECT_EQ(change(e, GST_STATE_READY, text), GST_STATE_CHANGE_SUCCESS);
            EXPECT_EQ(text.rfind(c.ready, 0), 0u) << text;
        }
        if (c.outcome != fails_open) {
            // A run with pictures: the start fails, pictures air, or they air
            // before and after a break. What happened is checked once the
            // console is no longer captured.
            // Judged by the wire: slots slow enough that a busy machine
            // misses none.
            if (c.run != broken::no) {
                EXPECT_EQ(vtemu_set(nullptr, "slowdown", std::to_string(playout::slowdown_for(0)).c_str()), 0);
            }
            const std::string vbi = vbi_of(c.node);
            // A failed start: the nodes complete nothing until the element
            // has stopped them, however late a busy machine lets it.
            if (c.outcome == fails_start) {
                EXPECT_EQ(vtemu_set(c.node, "stalled", "1"), 0);
                if (!vbi.empty()) {
                    EXPECT_EQ(vtemu_set(vbi.c_str(), "stalled", "1"), 0);
                }
            }
            const long played_before = vtemu_stat(c.node, "played");
            const long vbi_played_before = vtemu_stat(vbi.c_str(), "played");
            const long opens_before = vtemu_stat(c.node, "opens");
            long opens = 0;
            bool taken_back = false;
            vttest::bus_error error;
            GstFlowReturn after = GST_FLOW_OK;
            long played = 0, vbi_played = 0;
            GstStateChangeReturn stopped = GST_STATE_CHANGE_FAILURE;
            // A break: the pictures pushed before it and after the resume,
            // what it and the resume returned, what the console said from
            // the resume on, what the pushes after it returned, the EOS
            // after them and the restarts counted from the resume on.
            const std::uint32_t before = 6, resumed = 3;
            bool aired_before = false;
            GstStateChangeReturn broke = GST_STATE_CHANGE_FAILURE, back = GST_STATE_CHANGE_FAILURE;
            std::string after_resume;
            std::vector<GstFlowReturn> flows;
            GstMessage* eos = nullptr;
            std::uint64_t restarts = 0;
            // lost: the node's set-ups from the first picture on, and at the
            // stop alone; what had aired when it failed and a while later;
            // the run from NULL.
            long set_up = -1, set_up_at_stop = -1;
            long played_at_failure = 0, played_later = -1, vbi_at_failure = 0, vbi_later = -1, from_null = 0;
            vttest::bus_error error_from_null;
            // A retry without NULL: what each start returned, the error it
            // posted and the node's set-ups it made; with the fault cleared,
            // the pictures pushed for it, the pictures that aired once the
            // retry began, and the output's restarts.
            std::vector<GstStateChangeReturn> retried;
            std::vector<vttest::bus_error> retry_errors;
            std::vector<long> retry_set_ups;
            std::vector<std::uint32_t> retry_pushed;
            std::size_t aired_before_retry = 0;
            bool retry_aired = false;
            std::uint64_t retry_restarts = 0;
            GstHarness* h = nullptr;
            auto push = [&h](std::uint32_t k) {
                return gst_harness_push(h, playout::bytes_buffer(playout::picture(720, 576, k),
                                                                 playout::frame_pts(k, 25, 1), GST_SECOND / 25));
            };
            auto finish = [&] {
                stopped = vttest::set_state_bounded(e, GST_STATE_NULL, std::chrono::seconds(10));
                gst_harness_teardown(h);
                played = vtemu_stat(c.node, "played") - played_before;
                vbi_played = vtemu_stat(vbi.c_str(), "played") - vbi_played_before;
                opens = vtemu_stat(c.node, "opens") - opens_before;
            };
            text = captured([&] {
                h = gst_harness_new_with_element(e, "sink_video", nullptr);
                gst_harness_set_src_caps_str(h, caps);
                // The retry's pictures come from a source that is not live
                // (a file): the element holds it, rather than trimming.
                if (c.again != retry::from_null)
                    gst_harness_set_live(h, FALSE);
                gst_harness_play(h);
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                if (c.outcome == lost) {
                    // The fault matters only from the next stop on: the
                    // stream-off, and the set-up that follows it.
                    const std::string faulted = c.later_on_vbi ? vbi : std::string(c.node);
                    const std::string later = c.later;
                    const std::size_t at = later.find(" = ");
                    const std::string key = later.substr(0, at);
                    EXPECT_EQ(vtemu_set(faulted.c_str(), key.c_str(), later.substr(at + 3).c_str()), 0);
                    engine->set_drain_bound(std::chrono::seconds(10));
                    // Read before the pictures: the fifo that runs dry after
                    // them may restart the output at once.
                    const long opened = vtemu_stat(c.node, "opens");
                    for (std::uint32_t k = 0; k < before; ++k)
                        push(k);
                    while (vtemu_stat(c.node, "played") == played_before && std::chrono::steady_clock::now() < deadline)
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    aired_before = vtemu_stat(c.node, "played") > played_before;
                    if (c.run == broken::by_reset) {
                        // No more pictures: the fifo runs dry, and the
                        // output restarts.
                        error = vttest::pop_bus_errors(bus, 10 * GST_SECOND);
                    } else if (c.run == broken::by_flush) {
                        // The run ends with the error, and then the pads
                        // refuse.
                        gst_harness_push_event(h, gst_event_new_flush_start());
                        gst_harness_push_event(h, gst_event_new_flush_stop(TRUE));
                        GstSegment segment;
                        gst_segment_init(&segment, GST_FORMAT_TIME);
                        gst_harness_push_event(h, gst_event_new_segment(&segment));
                        error = vttest::pop_bus_errors(bus, 10 * GST_SECOND);
                        // The pads refuse once the error is out.
                        const auto refusing = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                        while (!engine->failed() && std::chrono::steady_clock::now() < refusing)
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        for (std::uint32_t k = before; k < before + resumed; ++k)
                            flows.push_back(push(k));
                    } else {
                        broke =
                            vttest::set_state_bounded(e, c.run == broken::by_pause ? GST_STATE_PAUSED : GST_STATE_READY,
                                                      std::chrono::seconds(10));
                        set_up_at_stop = vtemu_stat(c.node, "opens") - opened;
                        back = vttest::set_state_bounded(e, GST_STATE_PLAYING, std::chrono::seconds(10));
                        error = vttest::pop_bus_errors(bus);
                        for (std::uint32_t k = before; k < before + resumed; ++k)
                            flows.push_back(push(k));
                    }
                    set_up = vtemu_stat(c.node, "opens") - opened;
                    played_at_failure = vtemu_stat(c.node, "played");
                    vbi_at_failure = vtemu_stat(vbi.c_str(), "played");
                    wait_board_slots(3);
                    played_later = vtemu_stat(c.node, "played");
                    vbi_later = vtemu_stat(vbi.c_str(), "played");
                    if (c.again == retry::fault_stays) {
                        for (bool through_ready : {false, true}) {
                            const long o = vtemu_stat(c.node, "opens");
                            if (through_ready) {
                                EXPECT_EQ(vttest::set_state_bounded(e, GST_STATE_READY, std::chrono::seconds(10)),
                                          GST_STATE_CHANGE_SUCCESS);
                                EXPECT_NE(vttest::set_state_bounded(e, GST_STATE_PAUSED, std::chrono::seconds(10)),
                                          GST_STATE_CHANGE_FAILURE);
                            }
                            retried.push_back(
                                vttest::set_state_bounded(e, GST_STATE_PLAYING, std::chrono::seconds(10)));
                            retry_errors.push_back(vttest::pop_bus_errors(bus));
                            retry_set_ups.push_back(vtemu_stat(c.node, "opens") - o);
                        }
                        EXPECT_EQ(vtemu_set(faulted.c_str(), key.c_str(), ""), 0);
                        finish();
                        return;
                    }
                    if (c.again != retry::from_null) {
                        // With the fault gone, PLAYING again without NULL:
                        // the pictures pushed meanwhile (in PAUSED after
                        // READY) or right after the start air in order,
                        // without a restart of the output.
                        EXPECT_EQ(vtemu_set(faulted.c_str(), key.c_str(), ""), 0);
                        aired_before_retry = pictures_aired(record_of(c.node)).size();
                        const std::uint32_t first = c.again == retry::through_ready ? 100 : before + resumed;
                        for (std::uint32_t k = first; k < first + 6; ++k)
                            retry_pushed.push_back(k);
                        const long o = vtemu_stat(c.node, "opens");
                        if (c.again == retry::through_ready) {
                            EXPECT_EQ(vttest::set_state_bounded(e, GST_STATE_READY, std::chrono::seconds(10)),
                                      GST_STATE_CHANGE_SUCCESS);
                            EXPECT_NE(vttest::set_state_bounded(e, GST_STATE_PAUSED, std::chrono::seconds(10)),
                                      GST_STATE_CHANGE_FAILURE);
                            for (std::uint32_t k : retry_pushed) {
                                EXPECT_EQ(push(k), GST_FLOW_OK);
                            }
                        }
                        retried.push_back(vttest::set_state_bounded(e, GST_STATE_PLAYING, std::chrono::seconds(10)));
                        if (c.again == retry::at_once) {
                            for (std::uint32_t k : retry_pushed) {
                                EXPECT_EQ(push(k), GST_FLOW_OK);
                            }
                        }
                        retry_set_ups.push_back(vtemu_stat(c.node, "opens") - o);
                        // The end of the stream: once its last picture has
                        // aired, the output holds it (no fifo running dry
                        // restarts it) and says so.
                        gst_harness_push_event(h, gst_event_new_eos());
                        if (GstMessage* m = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, GST_MESSAGE_EOS)) {
                            retry_aired = true;
                            gst_message_unref(m);
                        }
                        retry_restarts = engine->get_statistics()->m_nFifoResetCount.get();
                        retry_errors.push_back(vttest::pop_bus_errors(bus));
                        finish();
                        return;
                    }
                    // With the fault gone, a run from NULL.
                    EXPECT_EQ(vtemu_set(faulted.c_str(), key.c_str(), ""), 0);
                    EXPECT_EQ(vttest::set_state_bounded(e, GST_STATE_NULL, std::chrono::seconds(10)),
                              GST_STATE_CHANGE_SUCCESS);
                    const long played_at_null = vtemu_stat(c.node, "played");
                    EXPECT_EQ(vttest::set_state_bounded(e, GST_STATE_PLAYING, std::chrono::seconds(10)),
                              GST_STATE_CHANGE_SUCCESS);
                    const auto again = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    for (std::uint32_t k = 0; k < before; ++k)
                        push(k);
                    while (vtemu_stat(c.node, "played") < played_at_null + 3 &&
                           std::chrono::steady_clock::now() < again)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    from_null = vtemu_stat(c.node, "played") - played_at_null;
                    error_from_null = vttest::pop_bus_errors(bus);
                    finish();
                    return;
                }
                if (c.run != broken::no) {
                    // The pause lets the device play what it holds, on the
                    // board's slots however late the machine wakes it.
                    engine->set_drain_bound(std::chrono::seconds(10));
                    for (std::uint32_t k = 0; k < before; ++k)
                        push(k);
                    // Broken as soon as the output has started, while the
                    // fifo still holds pictures.
                    while (vtemu_stat(c.node, "played") == played_before && std::chrono::steady_clock::now() < deadline)
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    aired_before = vtemu_stat(c.node, "played") > played_before;
                    broke = vttest::set_state_bounded(e, c.run == broken::by_pause ? GST_STATE_PAUSED : GST_STATE_READY,
                                                      std::chrono::seconds(10));
                    back = vttest::set_state_bounded(e, GST_STATE_PLAYING, std::chrono::seconds(10));
                    return;
                }
                for (std::uint32_t k = 0; k < 8; ++k)
                    push(k);
                if (c.outcome == fails_start) {
                    error = vttest::pop_bus_errors(bus, 10 * GST_SECOND);
                    // The pads refuse from then on, so that upstream stops.
                    while (!engine->failed() && std::chrono::steady_clock::now() < deadline)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    after = push(8);
                    // The element stops its nodes, which gives back what it
                    // had queued; then their slots run again, and whatever
                    // a node still held would air.
                    while (
                        !(taken_back = vtemu_stat(c.node, "queued") <= 0 && vtemu_stat(vbi.c_str(), "queued") <= 0) &&
                        std::chrono::steady_clock::now() < deadline)
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    EXPECT_EQ(vtemu_set(c.node, "stalled", "0"), 0);
                    if (!vbi.empty()) {
                        EXPECT_EQ(vtemu_set(vbi.c_str(), "stalled", "0"), 0);
                    }
                    wait_board_slots(3);
                } else {
                    while (vtemu_stat(c.node, "played") < played_before + 3 &&
                           std::chrono::steady_clock::now() < deadline)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    error = vttest::pop_bus_errors(bus);
                }
                finish();
            });
            if (c.outcome == plays && c.run != broken::no) {
                after_resume = captured([&] {
                    for (std::uint32_t k = before; k < before + resumed; ++k)
                        flows.push_back(push(k));
                    // The end of the stream: the output holds the last
                    // picture, no fifo running dry restarts it.
                    gst_harness_push_event(h, gst_event_new_eos());
                    eos = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, GST_MESSAGE_EOS);
                    restarts = engine->get_statistics()->m_nFifoResetCount.get();
                    error = vttest::pop_bus_errors(bus);
                    finish();
                });
            }
            EXPECT_EQ(stopped, GST_STATE_CHANGE_SUCCESS);
            if (c.outcome == fails_start) {
                EXPECT_TRUE(error.is(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_FAILED))
                    << "no error of the start within 10 s: " << error.text;
                EXPECT_EQ(error.count, 1);
                EXPECT_EQ(error.text, c.error);
                EXPECT_NE(error.debug.find(c.detail), std::string::npos) << error.debug;
                EXPECT_NE(text.find(c.detail), std::string::npos) << text;
                EXPECT_EQ(after, GST_FLOW_ERROR) << "a picture after the error (waited 10 s for the pads to refuse)";
                // Nothing aired, up to the close: not a buffer queued
                // before the failure, on either node of a pair.
                EXPECT_TRUE(taken_back) << "waited 10 s for the nodes to give back their buffers";
                EXPECT_EQ(played, 0) << text;
                EXPECT_EQ(vbi_played, 0) << text;
            } else if (c.outcome == lost) {
                EXPECT_TRUE(aired_before) << "waited 10 s for the first picture before the break\n" << text;
                EXPECT_EQ(error.count, 1) << "waited 10 s for the error\n" << text;
                EXPECT_TRUE(error.is(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_WRITE)) << error.text;
                EXPECT_EQ(error.text, c.error);
                // The detail is the failed step's own line, not one printed
                // after it (the close's refused stream-off).
                EXPECT_NE(error.debug.find(c.detail), std::string::npos) << error.debug;
                EXPECT_NE(text.find(c.detail), std::string::npos) << text;
                // Set up once: by the start after the break, the flush or
                // the restart, never at the stop.
                EXPECT_EQ(set_up, 1) << text;
                if (c.run == broken::by_pause || c.run == broken::through_ready) {
                    EXPECT_EQ(broke, GST_STATE_CHANGE_SUCCESS);
                    EXPECT_EQ(set_up_at_stop, 0) << text;
                    EXPECT_EQ(back, GST_STATE_CHANGE_FAILURE) << "the start after the break";
                }
                if (c.run != broken::by_reset) {
                    EXPECT_EQ(flows, std::vector<GstFlowReturn>(resumed, GST_FLOW_ERROR));
                }
                // Nothing airs after the failure, on either node of a pair.
                EXPECT_EQ(played_later, played_at_failure);
                EXPECT_EQ(vbi_later, vbi_at_failure);
                if (c.again == retry::from_null) {
                    EXPECT_GE(from_null, 3) << "waited 10 s for 3 played buffers in the run from NULL\n" << text;
                    EXPECT_EQ(error_from_null.count, 0) << error_from_null.text;
                } else if (c.again == retry::fault_stays) {
                    // Each start set the node up once more, and said why
                    // that attempt failed.
                    EXPECT_EQ(retried, std::vector<GstStateChangeReturn>(2, GST_STATE_CHANGE_FAILURE));
                    EXPECT_EQ(retry_set_ups, std::vector<long>(2, 1));
                    ASSERT_EQ(retry_errors.size(), 2u);
                    for (const vttest::bus_error& r : retry_errors) {
                        EXPECT_EQ(r.count, 1);
                        EXPECT_EQ(r.text, c.error);
                        EXPECT_NE(r.debug.find(c.detail), std::string::npos) << r.debug;
                    }
                } else {
                    EXPECT_EQ(retried, std::vector<GstStateChangeReturn>{GST_STATE_CHANGE_SUCCESS});
                    EXPECT_EQ(retry_set_ups, std::vector<long>{1});
                    EXPECT_TRUE(retry_aired) << "waited 10 s for the end of the stream\n" << text;
                    EXPECT_EQ(retry_restarts, 0u) << text;
                    ASSERT_EQ(retry_errors.size(), 1u);
                    EXPECT_EQ(retry_errors[0].count, 0) << retry_errors[0].text;
                    // What aired since the retry began: whatever the pause
                    // left in the fifo (a resume goes on with it), then
                    // every picture pushed for the retry, in order.
                    const std::vector<std::uint32_t> shown = pictures_aired(record_of(c.node));
                    const std::vector<std::uint32_t> since(
                        shown.begin() + static_cast<std::ptrdiff_t>(std::min(aired_before_retry, shown.size())),
                        shown.end());
                    const auto at = std::find(since.begin(), since.end(), retry_pushed.front());
                    EXPECT_EQ(std::vector<std::uint32_t>(at, since.end()), retry_pushed) << text;
                    EXPECT_TRUE(std::is_sorted(since.begin(), since.end())) << text;
                }
            } else if (c.run == broken::no) {
                EXPECT_GE(played, 3) << "waited 10 s for 3 played buffers\n" << text;
                EXPECT_EQ(error.text, "");
                // Opened once, at NULL to READY: a node that refused its
                // stream-off at the stop is not set up again on the way to
                // NULL.
                EXPECT_EQ(opens, 1);
            } else {
                // The refused stream-off is said, and costs nothing: the
                // pictures pushed after the resume air, in order, with no
                // restart of the output and no error.
                EXPECT_TRUE(aired_before) << "waited 10 s for the first picture before the break\n" << text;
                EXPECT_EQ(broke, GST_STATE_CHANGE_SUCCESS);
                EXPECT_EQ(back, GST_STATE_CHANGE_SUCCESS);
                EXPECT_NE(text.find(c.detail), std::string::npos) << text;
                EXPECT_EQ(flows, std::vector<GstFlowReturn>(resumed, GST_FLOW_OK));
                EXPECT_NE(eos, nullptr) << "waited 10 s for the end of the stream after the pictures pushed after the "
                                           "resume\n"
                                        << after_resume;
                if (eos)
                    gst_message_unref(eos);
                EXPECT_EQ(restarts, 0u) << after_resume;
                EXPECT_EQ(after_resume.find("vtkrrenderer: start reset\n"), std::string::npos) << after_resume;
                EXPECT_EQ(error.count, 0) << error.text;
                // A pause goes on with the next picture; a restart through
                // READY starts with the pictures pushed after it.
                const std::vector<std::uint32_t> shown = pictures_aired(record_of(c.node));
                std::vector<std::uint32_t> want;
                for (std::uint32_t k = c.run == broken::by_pause ? 0 : before; k < before + resumed; ++k)
                    want.push_back(k);
                std::vector<std::uint32_t> tail = shown;
                if (c.run == broken::through_ready) {
                    // Before the break the first pictures, in order.
                    const auto cut = std::find(shown.begin(), shown.end(), before);
                    const std::vector<std::uint32_t> head(shown.begin(), cut);
                    std::vector<std::uint32_t> first(std::max<std::size_t>(head.size(), 1));
                    std::iota(first.begin(), first.end(), 0u);
                    EXPECT_EQ(head, first) << "pictures aired before the break";
                    tail.assign(cut, shown.end());
                }
                EXPECT_EQ(tail, want) << "pictures aired, in order\n" << text << after_resume;
                // Opened at NULL to READY, and set up again once, for the
                // resumed run.
                EXPECT_EQ(opens, 2);
            }
        }
        EXPECT_FALSE(engine->video_device().is_open() || engine->mpln_device().is_open());
        gst_element_set_bus(e, nullptr);
        gst_object_unref(bus);
        gst_object_unref(e);
        // Every descriptor went back (the emulator reloads only then).
        EXPECT_GE(vtemu_reload(), 0);
    }
}

// A stream shorter than the latency, then EOS: the output starts all the
// same, every picture plays, and EOS is posted once the last one has aired,
// not before; the output then holds the last picture without restarting.
TEST(ElementEos, PostedOnceTheLastPictureHasPlayed)
{
    for (bool mplane : {false, true}) {
        SCOPED_TRACE(mplane ? "multi-planar" : "single-planar");
        playout::board b;
        const int mode = 0;
        ASSERT_TRUE(mplane ? b.multi_planar(mode) : b.single_planar(mode));
        vttest::register_renderer();
        GstElement* e = vttest::make_renderer();
        GstBus* bus = gst_bus_new();
        gst_element_set_bus(e, bus);
        const int n = 6;
        g_object_set(e, "v4l2", b.path.c_str(), "mode", static_cast<gulong>(mode), "latency", 2000ul, "buffer_capacity",
                     1000ul, "use_pll", FALSE, "number_of_audio_lines", 0ul, nullptr);
        std::string console;
        GstMessage* eos = nullptr;
        long played_at_eos = -1;
        console = captured([&] {
            GstHarness* h = gst_harness_new_with_element(e, "sink_video", nullptr);
            gst_harness_set_src_caps_str(h, "video/x-raw, format=UYVY, width=720, height=576, framerate=25/1, "
                                            "pixel-aspect-ratio=1/1, interlace-mode=interleaved");
            gst_harness_play(h);
            for (int k = 0; k < n; ++k)
                gst_harness_push(h, playout::bytes_buffer(playout::picture(720, 576, static_cast<std::uint32_t>(k)),
                                                          playout::frame_pts(k, 25, 1), GST_SECOND / 25));
            GstEvent* ev = gst_event_new_eos();
            const guint32 seqnum = gst_event_get_seqnum(ev);
            gst_harness_push_event(h, ev);
            eos = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND, GST_MESSAGE_EOS);
            played_at_eos = vtemu_stat(b.path.c_str(), "played");
            if (eos) {
                EXPECT_EQ(gst_message_get_seqnum(eos), seqnum);
            }
            // Held: no restart while the element stays PLAYING.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(gst_element_set_state(e, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
            gst_harness_teardown(h);
        });
        ASSERT_NE(eos, nullptr) << console;
        EXPECT_EQ(GST_MESSAGE_SRC(eos), GST_OBJECT(e));
        gst_message_unref(eos);
        EXPECT_EQ(gst_bus_pop_filtered(bus, GST_MESSAGE_EOS), nullptr) << "EOS posted twice";
        EXPECT_EQ(console.find("fifo underflow"), std::string::npos) << console;
        EXPECT_EQ(console.find("start reset"), std::string::npos) << console;
        gst_element_set_bus(e, nullptr);
        gst_object_unref(bus);
        gst_object_unref(e);

        // Every picture of the stream was on the wire by the time EOS came.
        const int per = playout::buffers_per_picture(b, mode);
        const auto records = vtemu::harness::played(vtemu::read_records(b.rec));
        std::vector<std::uint32_t> shown;
        for (std::size_t i = 0; i < records.size() && i < static_cast<std::size_t>(played_at_eos); i += per)
            shown.push_back(records[i].header.marker);
        // Both node kinds begin with the stream's first picture.
        const std::uint32_t first = 0u;
        ASSERT_GE(shown.size(), static_cast<std::size_t>(n) - first);
        for (std::uint32_t k = first; k < static_cast<std::uint32_t>(n); ++k)
            EXPECT_EQ(shown[k - first], k);
        // After the last picture the same picture again.
        for (std::size_t i = n - first; i < shown.size(); ++i)
            EXPECT_EQ(shown[i], static_cast<std::uint32_t>(n - 1));
    }
}

// gst-launch-1.0 with num-buffers on its sources ends by itself on both
// kinds of node, with audio through ALSA beside the single-planar one and
// embedded on the multi-planar one.
TEST(ElementEos, GstLaunchEndsByItself)
{
    vtemu::harness::temp_dir dir;
    board_config cfg;
    cfg.slowdown(playout::slowdown_for(0));
    cfg.node("/dev/video0", vtemu::kind::sdi_out).mode(0).record(dir.file("video.rec"));
    cfg.node("/dev/vbi0", vtemu::kind::sdi_out_vbi).video("/dev/video0");
    cfg.node("/dev/video1", vtemu::kind::sdi_out_mplane).mode(0).record(dir.file("mplane.rec"));
    const std::string conf = cfg.write(dir);
    auto env = vtemu::harness::emulator_env(conf, true, VT_PLUGIN_DIR);
    env["GST_REGISTRY"] = dir.file("registry.bin");
    env["VT_ALSA_OUT"] = dir.file("alsa.raw");
    const std::string video =
        "videotestsrc num-buffers=25 ! video/x-raw,format=UYVY,width=720,height=576,framerate=25/1,"
        "interlace-mode=interleaved ! ";
    const std::string audio =
        " audiotestsrc num-buffers=50 ! audio/x-raw,format=S16LE,rate=48000,channels=2 ! r.src_audio0";
    const struct {
        const char* name;
        std::string pipeline;
        std::string rec;
        long buffers;  // at least this many played
    } cases[] = {
        {"single-planar with ALSA",
         video + "vtkrrenderer name=r v4l2=/dev/video0 mode=0 alsa=vt_out latency=200 buffer_capacity=2000" + audio,
         dir.file("video.rec"), 24},
        {"multi-planar", video + "vtkrrenderer name=r v4l2=/dev/video1 mode=0 latency=200 buffer_capacity=2000" + audio,
         dir.file("mplane.rec"), 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = vtemu::harness::run_command("gst-launch-1.0 " + c.pipeline, env, std::chrono::seconds(120));
        EXPECT_FALSE(r.timed_out) << r.output;
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("Got EOS from element \"pipeline0\""), std::string::npos) << r.output;
        const auto played = vtemu::harness::played(vtemu::read_records(c.rec));
        EXPECT_GE(static_cast<long>(played.size()), c.buffers) << r.output;
    }
}

// The input node failing at the start of a run, one fault at a time: every
// failure the element cannot capture with reaches the application as an
// error naming the node, fails its state change and leaves nothing open or
// mapped; the faults it can live with still capture, also after a pause or
// a restart through READY.
#include <dirent.h>
#include <unistd.h>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/common/bus_error.h"
#include "tests/vt_asi_capture/asi_pipeline.h"
#include "tests/vt_asi_capture/asi_test_util.h"

namespace {

using namespace asitest;

const std::string kNode = "/dev/video300";
// What /proc shows for an emulated node's descriptors and buffer mappings.
const std::string kNodeMemory = "/memfd:vtemu (deleted)";

enum class outcome {
    fails_open,   // NULL to READY fails: resource error, open for reading
    fails_start,  // PAUSED to PLAYING fails: resource error, failed
    plays,        // captures as ever, no error, and again after each of two pauses or restarts
};

// How a run that plays is stopped and played again.
enum class again {
    pause,    // PLAYING to PAUSED to PLAYING
    restart,  // PLAYING to PAUSED to READY to PAUSED to PLAYING
};

struct fault_case {
    const char* name;
    std::string node;    // lines of the ASI input's section
    std::string path;    // the element's v4l2
    std::string others;  // further nodes
    outcome result;
    std::string text;     // fails: the error's message
    std::string console;  // fails: the device's line, also the error's detail ("" none)
    std::string met;      // plays: the emulator's log line of the fault met
    std::string mid_run;  // plays: an ioctl that fails (EIO) for a while, from the middle of the run
    again then = again::pause;
    // plays: ioctls that fail (EIO) from the middle of the run on, through
    // the pauses or restarts; cleared for a run from NULL, which captures.
    std::string held{};
};

void PrintTo(const fault_case& c, std::ostream* os)
{
    *os << c.name;
}

// Descriptors of this process open on `target`, as /proc names them.
std::size_t descriptors_on(const std::string& target)
{
    std::size_t n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d)
        return 0;
    while (dirent* e = readdir(d)) {
        char link[512];
        const std::string fd = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t len = readlink(fd.c_str(), link, sizeof link - 1);
        if (len > 0 && std::string(link, static_cast<std::size_t>(len)) == target)
            ++n;
    }
    closedir(d);
    return n;
}

// Mappings of this process of `target`.
std::size_t mappings_of(const std::string& target)
{
    std::ifstream maps("/proc/self/maps");
    std::size_t n = 0;
    for (std::string line; std::getline(maps, line);)
        n += line.size() >= target.size() && line.compare(line.size() - target.size(), target.size(), target) == 0;
    return n;
}

std::size_t lines_with(const std::string& file, const std::string& text)
{
    std::ifstream in(file);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.find(text) != std::string::npos;
    return n;
}

// The element's error messages on the pipeline's bus.
vttest::bus_error bus_errors(GstElement* pipeline)
{
    GstBus* bus = gst_element_get_bus(pipeline);
    const vttest::bus_error out = vttest::pop_bus_errors(bus);
    gst_object_unref(bus);
    return out;
}

class AsiCaptureFaults : public ::testing::TestWithParam<fault_case> {
protected:
    void SetUp() override
    {
        const fault_case& c = GetParam();
        m_log = m_dir.file("ioctl.log");
        load_emulator(m_dir, "log = " + m_log + "\n[node " + kNode + "]\nkind = asi-in\nsequence_base = 3\n" + c.node +
                                 c.others);
    }
    temp_dir m_dir;
    std::string m_log;
};

TEST_P(AsiCaptureFaults, ReachesTheApplicationOrPlays)
{
    const fault_case& c = GetParam();
    pipeline p("vtasicapture name=src v4l2=\"" + c.path + "\" ! fakesink");
    GstElement* src = p.element("src");
    ASSERT_NE(src, nullptr);
    const std::size_t pathDescriptors = descriptors_on(c.path);

    testing::internal::CaptureStdout();
    GstStateChangeReturn ret = p.set_state(GST_STATE_READY);
    if (c.result != outcome::fails_open && ret != GST_STATE_CHANGE_FAILURE) {
        EXPECT_EQ(p.set_state(GST_STATE_PAUSED), GST_STATE_CHANGE_NO_PREROLL);
        ret = p.set_state(GST_STATE_PLAYING);
    }
    std::string console = testing::internal::GetCapturedStdout();
    const vttest::bus_error error = bus_errors(p.get());

    if (c.result == outcome::plays) {
        ASSERT_NE(ret, GST_STATE_CHANGE_FAILURE) << console;
        EXPECT_EQ(error.count, 0) << error.text;
        // Ten blocks with packets: the run captures.
        ASSERT_TRUE(wait_for([&] { return stat_number(src, "Asi capture frames") >= 10; }))
            << "waited for 10 blocks captured";
        EXPECT_GT(stat_number(src, "Data counter"), 0u);
        if (!c.mid_run.empty()) {
            // The fault for a while, then gone: the capture goes on.
            ASSERT_EQ(vtemu_set(kNode.c_str(), "fail_ioctl", (c.mid_run + ":EIO").c_str()), 0);
            ASSERT_TRUE(wait_for([&] { return lines_with(m_log, c.met) >= 3; }))
                << "waited for the element to meet the fault three times";
            ASSERT_EQ(vtemu_set(kNode.c_str(), "fail_ioctl", ""), 0);
            const std::uint64_t before = stat_number(src, "Asi capture frames");
            ASSERT_TRUE(wait_for([&] { return stat_number(src, "Asi capture frames") >= before + 10; }))
                << "waited for 10 more blocks after the fault";
        }
        if (!c.held.empty()) {
            ASSERT_EQ(vtemu_set(kNode.c_str(), "fail_ioctl", c.held.c_str()), 0);
        }
        // Stopped and played again, twice (a fault dealt with only once
        // shows at the second): each next run captures at once, no error.
        const pad_recorder blocks(src);
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(std::string(c.then == again::restart ? "restart " : "resume ") + std::to_string(run));
            ASSERT_NE(p.set_state(GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
            if (c.then == again::restart) {
                ASSERT_EQ(p.set_state(GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
                ASSERT_NE(p.set_state(GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
            }
            if (run == 1) {
                EXPECT_GT(lines_with(m_log, c.met), 0u) << "the element had not met the fault when it stopped";
            }
            const std::size_t before = blocks.buffer_count();
            const GstStateChangeReturn resumed = p.set_state(GST_STATE_PLAYING);
            const vttest::bus_error failed = bus_errors(p.get());
            ASSERT_NE(resumed, GST_STATE_CHANGE_FAILURE) << failed.text;
            EXPECT_EQ(failed.count, 0) << failed.text;
            ASSERT_TRUE(wait_for([&] {
                return stat_number(src, "Asi capture frames") >= 10 && blocks.buffer_count() >= before + 3;
            })) << "waited for 10 blocks captured and 3 pushed after PLAYING again, "
                << blocks.buffer_count() - before << " pushed";
            EXPECT_EQ(bus_errors(p.get()).count, 0);
        }
        if (!c.held.empty()) {
            // The fault gone, a run from NULL sets the node up again and
            // captures.
            ASSERT_EQ(vtemu_set(kNode.c_str(), "fail_ioctl", ""), 0);
            ASSERT_EQ(p.set_state(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
            const std::size_t before = blocks.buffer_count();
            const GstStateChangeReturn played = p.set_state(GST_STATE_PLAYING);
            const vttest::bus_error failed = bus_errors(p.get());
            ASSERT_NE(played, GST_STATE_CHANGE_FAILURE) << failed.text;
            EXPECT_EQ(failed.count, 0) << failed.text;
            ASSERT_TRUE(wait_for([&] { return blocks.buffer_count() >= before + 3; }))
                << "waited for 3 buffers pushed after PLAYING from NULL, " << blocks.buffer_count() - before
                << " pushed";
            EXPECT_EQ(bus_errors(p.get()).count, 0);
        }
        EXPECT_EQ(p.set_state(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    } else {
        EXPECT_EQ(ret, GST_STATE_CHANGE_FAILURE) << console;
        ASSERT_EQ(error.count, 1) << console;
        EXPECT_EQ(error.source, GST_OBJECT(src));
        EXPECT_EQ(error.domain, GST_RESOURCE_ERROR);
        EXPECT_EQ(error.code,
                  c.result == outcome::fails_open ? GST_RESOURCE_ERROR_OPEN_READ : GST_RESOURCE_ERROR_FAILED);
        EXPECT_EQ(error.text, c.text);
        if (!c.console.empty()) {
            // The device's own line, on the console as ever and as the detail.
            EXPECT_NE(console.find(c.console + "\n"), std::string::npos) << console;
            const std::string tail = "\n" + c.console;
            EXPECT_TRUE(error.debug.size() >= tail.size() &&
                        error.debug.compare(error.debug.size() - tail.size(), tail.size(), tail) == 0)
                << error.debug;
        } else {
            EXPECT_EQ(error.debug.find("vtasicapture:"), std::string::npos) << error.debug;
        }
        // The element stays where it was, its run not started.
        GstState state = GST_STATE_VOID_PENDING;
        gst_element_get_state(src, &state, nullptr, 0);
        EXPECT_EQ(state, c.result == outcome::fails_open ? GST_STATE_NULL : GST_STATE_PAUSED);
        EXPECT_FALSE(engine_of(src)->thread_running());
        EXPECT_EQ(engine_of(src)->pool(), nullptr);
        if (c.result == outcome::fails_start) {
            EXPECT_EQ(p.set_state(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
        }
    }
    // Nothing open or mapped (the emulator forgets its nodes only when no
    // descriptor of theirs is open, and then drops its own memory).
    EXPECT_EQ(descriptors_on(c.path), pathDescriptors);
    ASSERT_GE(vtemu_reload(), 0) << "a descriptor of an emulated node is still open";
    EXPECT_EQ(descriptors_on(kNodeMemory), 0u);
    EXPECT_EQ(mappings_of(kNodeMemory), 0u);
}

const fault_case kCases[] = {
    // Opening and setting up the node (NULL to READY).
    {"MissingNode", "", "/dev/video399", "", outcome::fails_open,
     "Input device /dev/video399 cannot be opened: No such file or directory",
     "vtasicapture: Can't open asi device: /dev/video399", "", ""},
    {"NoNodeNamed", "", "", "", outcome::fails_open, "No input device is named (the v4l2 property is empty)",
     "vtasicapture: Can't open asi device: ", "", ""},
    {"NoVideoDevice", "", "/dev/null", "", outcome::fails_open,
     "Input device /dev/null is no video capture device (VIDIOC_G_FMT: Inappropriate ioctl for device)",
     "vtasicapture: Can't get VIDIOC_G_FMT", "", ""},
    {"AnAsiOutput", "", "/dev/video301", "[node /dev/video301]\nkind = asi-out\n", outcome::fails_open,
     "Input device /dev/video301 is no video capture device (VIDIOC_G_FMT: Invalid argument)",
     "vtasicapture: Can't get VIDIOC_G_FMT", "", ""},
    {"AnSdiInput", "", "/dev/video200", "[node /dev/video200]\nkind = sdi-in\n", outcome::fails_open,
     "Input device /dev/video200 is no ASI input (VIDIOC_S_FMT gives pixel format UYVY, not MPEG)", "", "", ""},
    {"FormatUnknown", "fail_ioctl = VIDIOC_G_FMT:EIO\n", kNode, "", outcome::fails_open,
     "Input device /dev/video300 is no video capture device (VIDIOC_G_FMT: Input/output error)",
     "vtasicapture: Can't get VIDIOC_G_FMT", "", ""},
    {"FormatRefused", "fail_ioctl = VIDIOC_S_FMT:EBUSY\n", kNode, "", outcome::fails_open,
     "Input device /dev/video300 refuses the transport stream format (VIDIOC_S_FMT: Device or resource busy)",
     "vtasicapture: Can't get VIDIOC_S_FMT", "", ""},
    {"BuffersRefused", "fail_ioctl = VIDIOC_REQBUFS:ENOMEM\n", kNode, "", outcome::fails_open,
     "Input device /dev/video300 cannot request its buffers (VIDIOC_REQBUFS: Cannot allocate memory)",
     "vtasicapture: Can't map video buffers - VIDIOC_REQBUFS error", "", ""},
    {"OneBufferGranted", "grant_buffers = 1\n", kNode, "", outcome::fails_open,
     "Input device /dev/video300 grants 1 buffer, 2 needed", "vtasicapture: Can't map video buffers", "", ""},
    {"BufferQueryFails", "fail_ioctl = VIDIOC_QUERYBUF\n", kNode, "", outcome::fails_open,
     "Input device /dev/video300 cannot query buffer 0 (VIDIOC_QUERYBUF: Input/output error)",
     "vtasicapture: Can't map splane buffer #1/32 - VIDIOC_QUERYBUF error", "", ""},
    {"NoBufferMaps", "fail_mmap = all\n", kNode, "", outcome::fails_open,
     "Input device /dev/video300 cannot map buffer 0 (Cannot allocate memory)",
     "vtasicapture: Can't map field[0] for bufer #1/32", "", ""},
    {"OneBufferDoesNotMap", "fail_mmap = 1\n", kNode, "", outcome::fails_open,
     "Input device /dev/video300 cannot map buffer 1 (Cannot allocate memory)",
     "vtasicapture: Can't map field[0] for bufer #2/32", "", ""},
    {"MultiPlanarBufferDoesNotMap", "mplane = 1\nfail_mmap = 31\n", kNode, "", outcome::fails_open,
     "Input device /dev/video300 cannot map buffer 31 (Cannot allocate memory)",
     "vtasicapture: Can't map field[0] for bufer #32/32", "", ""},
    // Queueing the buffers and streaming (PAUSED to PLAYING).
    {"QueueRefused", "fail_ioctl = VIDIOC_QBUF\n", kNode, "", outcome::fails_start,
     "Input device /dev/video300 cannot queue buffer 0 (VIDIOC_QBUF: Input/output error)",
     "vtasicapture: Can't queue buffer 0, device = /dev/video300", "", ""},
    {"StreamOnRefused", "fail_ioctl = VIDIOC_STREAMON\n", kNode, "", outcome::fails_start,
     "Input device /dev/video300 cannot start streaming (VIDIOC_STREAMON: Input/output error)",
     "vtasicapture: Can't stream on, device = /dev/video300", "", ""},
    {"MultiPlanarStreamOnRefused", "mplane = 1\nfail_ioctl = VIDIOC_STREAMON:EBUSY\n", kNode, "", outcome::fails_start,
     "Input device /dev/video300 cannot start streaming (VIDIOC_STREAMON: Device or resource busy)",
     "vtasicapture: Can't stream on, device = /dev/video300", "", ""},
    // What the element lives with.
    {"TwoBuffersGranted", "grant_buffers = 2\n", kNode, "", outcome::plays, "", "", "granted 2 buffers of", ""},
    {"SignalQueryFails", "fail_ioctl = VIDIOC_QUERY_DV_TIMINGS\n", kNode, "", outcome::plays, "", "",
     "VIDIOC_QUERY_DV_TIMINGS = -1 Input/output error", ""},
    // Stream-off refused at each pause or restart: the node keeps its
    // buffers queued and goes on streaming, and the next run captures.
    {"StreamOffFails", "fail_ioctl = VIDIOC_STREAMOFF\n", kNode, "", outcome::plays, "", "",
     "VIDIOC_STREAMOFF = -1 Input/output error", ""},
    {"StreamOffFailsAtARestart", "fail_ioctl = VIDIOC_STREAMOFF\n", kNode, "", outcome::plays, "", "",
     "VIDIOC_STREAMOFF = -1 Input/output error", "", again::restart},
    {"MultiPlanarStreamOffFails", "mplane = 1\nfail_ioctl = VIDIOC_STREAMOFF\n", kNode, "", outcome::plays, "", "",
     "VIDIOC_STREAMOFF = -1 Input/output error", ""},
    {"MultiPlanarStreamOffFailsAtARestart", "mplane = 1\nfail_ioctl = VIDIOC_STREAMOFF\n", kNode, "", outcome::plays,
     "", "", "VIDIOC_STREAMOFF = -1 Input/output error", "", again::restart},
    // ... also when it refuses its buffer request too from the middle of
    // the run on: it is never set up again before NULL.
    {"StreamOffAndBuffersRefusedMidRun", "", kNode, "", outcome::plays, "", "",
     "VIDIOC_STREAMOFF = -1 Input/output error", "", again::pause, "VIDIOC_STREAMOFF,VIDIOC_REQBUFS"},
    {"StreamOffAndBuffersRefusedMidRunAtARestart", "", kNode, "", outcome::plays, "", "",
     "VIDIOC_STREAMOFF = -1 Input/output error", "", again::restart, "VIDIOC_STREAMOFF,VIDIOC_REQBUFS"},
    {"MultiPlanarStreamOffAndBuffersRefusedMidRun", "mplane = 1\n", kNode, "", outcome::plays, "", "",
     "VIDIOC_STREAMOFF = -1 Input/output error", "", again::pause, "VIDIOC_STREAMOFF,VIDIOC_REQBUFS"},
    {"MultiPlanarStreamOffAndBuffersRefusedMidRunAtARestart", "mplane = 1\n", kNode, "", outcome::plays, "", "",
     "VIDIOC_STREAMOFF = -1 Input/output error", "", again::restart, "VIDIOC_STREAMOFF,VIDIOC_REQBUFS"},
    {"DequeueFailsWhileStreaming", "", kNode, "", outcome::plays, "", "", "VIDIOC_DQBUF = -1 Input/output error",
     "VIDIOC_DQBUF"},
};

INSTANTIATE_TEST_SUITE_P(Table, AsiCaptureFaults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<fault_case>& info) { return info.param.name; });

}  // namespace

// The input node failing, one fault at a time: every failure the element
// cannot capture with reaches the application as an error naming the node.
// At the start of a run it fails the state change and leaves nothing open
// or mapped; while the run plays, a node that keeps failing through the
// element's restarts ends the run, its capture thread gone. The faults it
// can live with, or gets over, still capture, also after a pause or a
// restart through READY.
#include <dirent.h>
#include <unistd.h>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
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
    fails_open,     // NULL to READY fails: resource error, open for reading
    fails_start,    // PAUSED to PLAYING fails: resource error, failed
    fails_playing,  // the run captures; the fault, from its middle on, ends it: resource error, failed
    plays,          // captures as ever, no error, and again after each of two pauses or restarts
};

// How a run that plays is stopped and played again.
enum class again {
    pause,    // PLAYING to PAUSED to PLAYING
    restart,  // PLAYING to PAUSED to READY to PAUSED to PLAYING
};

// A key of the emulated node changed from the middle of the run, and the
// value that undoes it.
struct node_change {
    const char* key = nullptr;  // none
    const char* value = "";
    const char* undone = "";
};

const node_change kNoChange{};

// How long a passing fault lasts: until the emulator's log shows `until`
// (the fault's own line `met` when null) `times` times.
struct lasting {
    unsigned times = 3;
    const char* until = nullptr;
};

struct fault_case {
    const char* name;
    std::string node;    // lines of the ASI input's section
    std::string path;    // the element's v4l2
    std::string others;  // further nodes
    outcome result;
    // fails: the error's message, and the device's line, also the error's
    // detail ("" none); a '*' stands for a number.
    std::string text;
    std::string console;
    std::string met;  // plays: the emulator's log line of the fault met
    // plays: a fault for a while, from the middle of the run; fails_playing:
    // the fault from the middle of the run on, undone once the run ended.
    node_change mid_run = kNoChange;
    again then = again::pause;
    // plays: ioctls that fail (EIO) from the middle of the run on, through
    // the pauses or restarts; cleared for a run from NULL, which captures.
    std::string held{};
    lasting lasts{};
    // The element's bound for a node that delivers nothing (0: the rule's
    // own), shortened where a row waits for the element to give up.
    unsigned dead_for_ms = 0;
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

std::size_t line_count(const std::string& file)
{
    std::ifstream in(file);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);)
        ++n;
    return n;
}

// `text` as `pattern` says, where each '*' stands for one or more digits.
bool matches(const std::string& pattern, const std::string& text)
{
    std::size_t t = 0;
    for (std::size_t p = 0; p < pattern.size(); ++p) {
        if (pattern[p] != '*') {
            if (t >= text.size() || text[t] != pattern[p])
                return false;
            ++t;
            continue;
        }
        const std::size_t from = t;
        while (t < text.size() && text[t] >= '0' && text[t] <= '9')
            ++t;
        if (t == from)
            return false;
    }
    return t == text.size();
}

// A line of `console` as `pattern` says.
bool has_line(const std::string& console, const std::string& pattern)
{
    std::size_t at = 0;
    while (at < console.size()) {
        const std::size_t end = std::min(console.find('\n', at), console.size());
        if (matches(pattern, console.substr(at, end - at)))
            return true;
        at = end + 1;
    }
    return false;
}

// Standard output captured from construction, handed back once by take();
// a failed ASSERT before that gives it back too.
class captured_stdout {
public:
    captured_stdout() { testing::internal::CaptureStdout(); }
    ~captured_stdout()
    {
        if (!m_taken)
            testing::internal::GetCapturedStdout();
    }
    captured_stdout(const captured_stdout&) = delete;
    captured_stdout& operator=(const captured_stdout&) = delete;
    std::string take()
    {
        m_taken = true;
        return testing::internal::GetCapturedStdout();
    }

private:
    bool m_taken = false;
};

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

// The error as the row says: from the element, a resource error with the
// row's text, the device's line on the console and as the detail.
void expect_error(const vttest::bus_error& error, GstElement* src, int code, const fault_case& c,
                  const std::string& console)
{
    EXPECT_EQ(error.source, GST_OBJECT(src));
    EXPECT_EQ(error.domain, GST_RESOURCE_ERROR);
    EXPECT_EQ(error.code, code);
    EXPECT_TRUE(matches(c.text, error.text)) << error.text;
    if (!c.console.empty()) {
        // The device's own line, on the console as ever and as the detail.
        EXPECT_TRUE(has_line(console, c.console)) << console;
        const std::size_t nl = error.debug.rfind('\n');
        EXPECT_TRUE(nl != std::string::npos && matches(c.console, error.debug.substr(nl + 1))) << error.debug;
    } else {
        EXPECT_EQ(error.debug.find("vtasicapture:"), std::string::npos) << error.debug;
    }
}

TEST_P(AsiCaptureFaults, ReachesTheApplicationOrPlays)
{
    const fault_case& c = GetParam();
    pipeline p("vtasicapture name=src v4l2=\"" + c.path + "\" ! fakesink");
    GstElement* src = p.element("src");
    ASSERT_NE(src, nullptr);
    const std::size_t pathDescriptors = descriptors_on(c.path);
    if (c.dead_for_ms != 0)
        engine_of(src)->device_watch().set_dead_for(std::chrono::milliseconds(c.dead_for_ms));

    captured_stdout out;
    GstStateChangeReturn ret = p.set_state(GST_STATE_READY);
    if (c.result != outcome::fails_open && ret != GST_STATE_CHANGE_FAILURE) {
        EXPECT_EQ(p.set_state(GST_STATE_PAUSED), GST_STATE_CHANGE_NO_PREROLL);
        ret = p.set_state(GST_STATE_PLAYING);
    }
    // A run that fails while it plays prints its lines later.
    std::string console = c.result == outcome::fails_playing ? std::string() : out.take();
    const vttest::bus_error error = bus_errors(p.get());

    if (c.result == outcome::plays) {
        ASSERT_NE(ret, GST_STATE_CHANGE_FAILURE) << console;
        EXPECT_EQ(error.count, 0) << error.text;
        // Ten blocks with packets: the run captures.
        ASSERT_TRUE(wait_for([&] { return stat_number(src, "Asi capture frames") >= 10; }))
            << "waited for 10 blocks captured";
        EXPECT_GT(stat_number(src, "Data counter"), 0u);
        if (c.mid_run.key) {
            // The fault for a while, then gone: the capture goes on.
            const char* until = c.lasts.until ? c.lasts.until : c.met.c_str();
            ASSERT_EQ(vtemu_set(kNode.c_str(), c.mid_run.key, c.mid_run.value), 0);
            ASSERT_TRUE(wait_for([&] { return lines_with(m_log, until) >= c.lasts.times; }))
                << "waited for the log to show '" << until << "' " << c.lasts.times << " times; "
                << bus_errors(p.get()).text;
            ASSERT_EQ(vtemu_set(kNode.c_str(), c.mid_run.key, c.mid_run.undone), 0);
            const std::uint64_t before = stat_number(src, "Asi capture frames");
            ASSERT_TRUE(wait_for([&] { return stat_number(src, "Asi capture frames") >= before + 10; }))
                << "waited for 10 more blocks after the fault; " << bus_errors(p.get()).text;
            EXPECT_EQ(bus_errors(p.get()).count, 0);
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
    } else if (c.result == outcome::fails_playing) {
        ASSERT_NE(ret, GST_STATE_CHANGE_FAILURE) << error.text;
        EXPECT_EQ(error.count, 0) << error.text;
        const pad_recorder blocks(src);
        ASSERT_TRUE(wait_for([&] { return stat_number(src, "Asi capture frames") >= 10; }))
            << "waited for 10 blocks captured before the fault";
        ASSERT_EQ(vtemu_set(kNode.c_str(), c.mid_run.key, c.mid_run.value), 0);
        GstBus* bus = gst_element_get_bus(p.get());
        const vttest::bus_error failed = vttest::pop_bus_errors(bus, 20 * GST_SECOND);
        gst_object_unref(bus);
        console = out.take();
        ASSERT_EQ(failed.count, 1) << "waited 20 s for the element's error\n" << console;
        expect_error(failed, src, GST_RESOURCE_ERROR_FAILED, c, console);

        // The run has ended: its thread is gone and leaves the node alone,
        // also with the fault undone, pushes nothing more and no end of a
        // stream that never ended.
        ASSERT_TRUE(wait_for([&] { return !engine_of(src)->thread_running(); }))
            << "waited for the capture thread to end after the error";
        ASSERT_EQ(vtemu_set(kNode.c_str(), c.mid_run.key, c.mid_run.undone), 0);
        const std::size_t pushed = blocks.buffer_count();
        const std::size_t calls = line_count(m_log);
        const long long from = vtemu_board_ns();
        ASSERT_TRUE(wait_for([&] { return vtemu_board_ns() >= from + 10 * 20000000LL; }))
            << "waited for 10 blocks' time on the board's clock";
        EXPECT_EQ(blocks.buffer_count(), pushed);
        EXPECT_EQ(blocks.count(GST_EVENT_EOS), 0u);
        EXPECT_EQ(line_count(m_log), calls) << "the element used the node after it gave up on it";
        EXPECT_EQ(bus_errors(p.get()).count, 0) << "a second error";

        // The next run tries again, and captures with the fault gone.
        ASSERT_NE(p.set_state(GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
        const GstStateChangeReturn resumed = p.set_state(GST_STATE_PLAYING);
        const vttest::bus_error again = bus_errors(p.get());
        ASSERT_NE(resumed, GST_STATE_CHANGE_FAILURE) << again.text;
        EXPECT_EQ(again.count, 0) << again.text;
        ASSERT_TRUE(wait_for([&] { return blocks.buffer_count() >= pushed + 3; }))
            << "waited for 3 buffers pushed by the next run, " << blocks.buffer_count() - pushed << " pushed";
        EXPECT_EQ(bus_errors(p.get()).count, 0);
        EXPECT_EQ(p.set_state(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    } else {
        EXPECT_EQ(ret, GST_STATE_CHANGE_FAILURE) << console;
        ASSERT_EQ(error.count, 1) << console;
        expect_error(error, src,
                     c.result == outcome::fails_open ? GST_RESOURCE_ERROR_OPEN_READ : GST_RESOURCE_ERROR_FAILED, c,
                     console);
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

// Faults from the middle of the run: an ioctl that fails, the input's
// signal lost, the node stalled.
node_change failing(const char* ioctl)
{
    return {"fail_ioctl", ioctl, ""};
}
const node_change kSignalLost{"signal", "ENOLINK", "ok"};
const node_change kStalled{"stalled", "1", "0"};

// A passing fault lasts until the log shows `until` `times` times.
lasting seen(unsigned times, const char* until = nullptr)
{
    return {times, until};
}
const lasting kThreeTimes{};

const fault_case kCases[] = {
    // Opening and setting up the node (NULL to READY).
    {"MissingNode", "", "/dev/video399", "", outcome::fails_open,
     "Input device /dev/video399 cannot be opened: No such file or directory",
     "vtasicapture: Can't open asi device: /dev/video399", ""},
    {"NoNodeNamed", "", "", "", outcome::fails_open, "No input device is named (the v4l2 property is empty)",
     "vtasicapture: Can't open asi device: ", ""},
    {"NoVideoDevice", "", "/dev/null", "", outcome::fails_open,
     "Input device /dev/null is no video capture device (VIDIOC_G_FMT: Inappropriate ioctl for device)",
     "vtasicapture: Can't get VIDIOC_G_FMT", ""},
    {"AnAsiOutput", "", "/dev/video301", "[node /dev/video301]\nkind = asi-out\n", outcome::fails_open,
     "Input device /dev/video301 is no video capture device (VIDIOC_G_FMT: Invalid argument)",
     "vtasicapture: Can't get VIDIOC_G_FMT", ""},
    {"AnSdiInput", "", "/dev/video200", "[node /dev/video200]\nkind = sdi-in\n", outcome::fails_open,
     "Input device /dev/video200 is no ASI input (VIDIOC_S_FMT gives pixel format UYVY, not MPEG)", "", ""},
    {"FormatUnknown", "fail_ioctl = VIDIOC_G_FMT:EIO\n", kNode, "", outcome::fails_open,
     "Input device /dev/video300 is no video capture device (VIDIOC_G_FMT: Input/output error)",
     "vtasicapture: Can't get VIDIOC_G_FMT", ""},
    {"FormatRefused", "fail_ioctl = VIDIOC_S_FMT:EBUSY\n", kNode, "", outcome::fails_open,
     "Input device /dev/video300 refuses the transport stream format (VIDIOC_S_FMT: Device or resource busy)",
     "vtasicapture: Can't get VIDIOC_S_FMT", ""},
    {"BuffersRefused", "fail_ioctl = VIDIOC_REQBUFS:ENOMEM\n", kNode, "", outcome::fails_open,
     "Input device /dev/video300 cannot request its buffers (VIDIOC_REQBUFS: Cannot allocate memory)",
     "vtasicapture: Can't map video buffers - VIDIOC_REQBUFS error", ""},
    {"OneBufferGranted", "grant_buffers = 1\n", kNode, "", outcome::fails_open,
     "Input device /dev/video300 grants 1 buffer, 2 needed", "vtasicapture: Can't map video buffers", ""},
    {"BufferQueryFails", "fail_ioctl = VIDIOC_QUERYBUF\n", kNode, "", outcome::fails_open,
     "Input device /dev/video300 cannot query buffer 0 (VIDIOC_QUERYBUF: Input/output error)",
     "vtasicapture: Can't map splane buffer #1/32 - VIDIOC_QUERYBUF error", ""},
    {"NoBufferMaps", "fail_mmap = all\n", kNode, "", outcome::fails_open,
     "Input device /dev/video300 cannot map buffer 0 (Cannot allocate memory)",
     "vtasicapture: Can't map field[0] for bufer #1/32", ""},
    {"OneBufferDoesNotMap", "fail_mmap = 1\n", kNode, "", outcome::fails_open,
     "Input device /dev/video300 cannot map buffer 1 (Cannot allocate memory)",
     "vtasicapture: Can't map field[0] for bufer #2/32", ""},
    {"MultiPlanarBufferDoesNotMap", "mplane = 1\nfail_mmap = 31\n", kNode, "", outcome::fails_open,
     "Input device /dev/video300 cannot map buffer 31 (Cannot allocate memory)",
     "vtasicapture: Can't map field[0] for bufer #32/32", ""},
    // Queueing the buffers and streaming (PAUSED to PLAYING).
    {"QueueRefused", "fail_ioctl = VIDIOC_QBUF\n", kNode, "", outcome::fails_start,
     "Input device /dev/video300 cannot queue buffer 0 (VIDIOC_QBUF: Input/output error)",
     "vtasicapture: Can't queue buffer 0, device = /dev/video300", ""},
    {"StreamOnRefused", "fail_ioctl = VIDIOC_STREAMON\n", kNode, "", outcome::fails_start,
     "Input device /dev/video300 cannot start streaming (VIDIOC_STREAMON: Input/output error)",
     "vtasicapture: Can't stream on, device = /dev/video300", ""},
    {"MultiPlanarStreamOnRefused", "mplane = 1\nfail_ioctl = VIDIOC_STREAMON:EBUSY\n", kNode, "", outcome::fails_start,
     "Input device /dev/video300 cannot start streaming (VIDIOC_STREAMON: Device or resource busy)",
     "vtasicapture: Can't stream on, device = /dev/video300", ""},
    // A node that keeps failing while the run plays, through the element's
    // restarts (each streams off, queues every buffer again and streams on),
    // a bound of 100 ms: the error names the step it refused last, or says
    // how long it has captured nothing.
    {"QueueRefusedFromTheMiddleOn", "", kNode, "", outcome::fails_playing,
     "Input device /dev/video300 cannot queue buffer 0 (VIDIOC_QBUF: Input/output error)",
     "vtasicapture: Can't queue buffer 0, device = /dev/video300", "", failing("VIDIOC_QBUF:EIO"), again::pause, "",
     kThreeTimes, 100},
    {"MultiPlanarQueueRefusedFromTheMiddleOn", "mplane = 1\n", kNode, "", outcome::fails_playing,
     "Input device /dev/video300 cannot queue buffer 0 (VIDIOC_QBUF: Input/output error)",
     "vtasicapture: Can't queue buffer 0, device = /dev/video300", "", failing("VIDIOC_QBUF:EIO"), again::pause, "",
     kThreeTimes, 100},
    {"DequeueFailsFromTheMiddleOn", "", kNode, "", outcome::fails_playing,
     "Input device /dev/video300 cannot dequeue a buffer (VIDIOC_DQBUF: Input/output error)",
     "vtasicapture: Can't dequeue buffer, device = /dev/video300", "", failing("VIDIOC_DQBUF:EIO"), again::pause, "",
     kThreeTimes, 100},
    {"StalledFromTheMiddleOn", "", kNode, "", outcome::fails_playing,
     "Input device /dev/video300 has captured nothing for * s, through 3 restarts",
     "vtasicapture: Asi device /dev/video300 has captured nothing for * s, through 3 restarts, capture stopped", "",
     kStalled, again::pause, "", kThreeTimes, 100},
    // What the element lives with.
    {"TwoBuffersGranted", "grant_buffers = 2\n", kNode, "", outcome::plays, "", "", "granted 2 buffers of"},
    {"SignalQueryFails", "fail_ioctl = VIDIOC_QUERY_DV_TIMINGS\n", kNode, "", outcome::plays, "", "",
     "VIDIOC_QUERY_DV_TIMINGS = -1 Input/output error"},
    // Stream-off refused at each pause or restart: the node keeps its
    // buffers queued and goes on streaming, and the next run captures.
    {"StreamOffFails", "fail_ioctl = VIDIOC_STREAMOFF\n", kNode, "", outcome::plays, "", "",
     "VIDIOC_STREAMOFF = -1 Input/output error"},
    {"StreamOffFailsAtARestart", "fail_ioctl = VIDIOC_STREAMOFF\n", kNode, "", outcome::plays, "", "",
     "VIDIOC_STREAMOFF = -1 Input/output error", kNoChange, again::restart},
    {"MultiPlanarStreamOffFails", "mplane = 1\nfail_ioctl = VIDIOC_STREAMOFF\n", kNode, "", outcome::plays, "", "",
     "VIDIOC_STREAMOFF = -1 Input/output error"},
    {"MultiPlanarStreamOffFailsAtARestart", "mplane = 1\nfail_ioctl = VIDIOC_STREAMOFF\n", kNode, "", outcome::plays,
     "", "", "VIDIOC_STREAMOFF = -1 Input/output error", kNoChange, again::restart},
    // ... also when it refuses its buffer request too from the middle of
    // the run on: it is never set up again before NULL.
    {"StreamOffAndBuffersRefusedMidRun", "", kNode, "", outcome::plays, "", "",
     "VIDIOC_STREAMOFF = -1 Input/output error", kNoChange, again::pause, "VIDIOC_STREAMOFF,VIDIOC_REQBUFS"},
    {"StreamOffAndBuffersRefusedMidRunAtARestart", "", kNode, "", outcome::plays, "", "",
     "VIDIOC_STREAMOFF = -1 Input/output error", kNoChange, again::restart, "VIDIOC_STREAMOFF,VIDIOC_REQBUFS"},
    {"MultiPlanarStreamOffAndBuffersRefusedMidRun", "mplane = 1\n", kNode, "", outcome::plays, "", "",
     "VIDIOC_STREAMOFF = -1 Input/output error", kNoChange, again::pause, "VIDIOC_STREAMOFF,VIDIOC_REQBUFS"},
    {"MultiPlanarStreamOffAndBuffersRefusedMidRunAtARestart", "mplane = 1\n", kNode, "", outcome::plays, "", "",
     "VIDIOC_STREAMOFF = -1 Input/output error", kNoChange, again::restart, "VIDIOC_STREAMOFF,VIDIOC_REQBUFS"},
    // Passing faults while streaming.
    {"DequeueFailsWhileStreaming", "", kNode, "", outcome::plays, "", "", "VIDIOC_DQBUF = -1 Input/output error",
     failing("VIDIOC_DQBUF:EIO")},
    // ... for longer than the bound (800 ms) until the element's restart:
    // the capture goes on once the node delivers again.
    {"DequeueFailsThroughARestart", "", kNode, "", outcome::plays, "", "", "VIDIOC_DQBUF = -1 Input/output error",
     failing("VIDIOC_DQBUF:EIO"), again::pause, "", seen(2, "stream on"), 800},
    // Buffers refused when given back, with a queue of two: it runs dry at
    // once, and the capture goes on as the element gives them back again,
    // with no restart (the bound is far beyond the test's waits).
    {"QueueRefusedForAWhile", "grant_buffers = 2\n", kNode, "", outcome::plays, "", "",
     "VIDIOC_QBUF = -1 Input/output error", failing("VIDIOC_QBUF:EIO"), again::pause, "", kThreeTimes, 60000},
    // No signal for many times the bound (100 ms): the element waits for it
    // with its alarms, as ever (60 looks at the signal, 10 ms apart at
    // least, outlast the four bounds after which a node that delivers
    // nothing is given up).
    {"SignalLostForLongerThanTheBound", "", kNode, "", outcome::plays, "", "",
     "VIDIOC_QUERY_DV_TIMINGS = -1 Link has been severed", kSignalLost, again::pause, "", seen(60), 100},
};

INSTANTIATE_TEST_SUITE_P(Table, AsiCaptureFaults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<fault_case>& info) { return info.param.name; });

}  // namespace

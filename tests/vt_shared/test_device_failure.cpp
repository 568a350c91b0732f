// The failure record every device keeps: a node's failure names it and
// keeps the console line printed for it, and what it says of the node can be
// put in another sentence (a node a reset set up again in vain). A node set
// up again after its device closed it says what failed in the same way.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "vt_shared/vt_device_console.h"
#include "vt_shared/vt_device_failure.h"
#include "vt_shared/vt_failure_text.h"
#include "vt_shared/vt_node_set_up.h"

TEST(DeviceFailure, NamesTheNodeKeepsItsLineAndItsWords)
{
    const struct {
        const char* name;
        vt_device_way way;
        const char* node;
        const char* words;
        const char* line;  // printed before the failure is kept ("" none)
        const char* text;
    } cases[] = {
        {"input", vt_device_way::input, "/dev/video300", "cannot be opened: No such file or directory",
         "vtasicapture: Can't open asi device: /dev/video300\n",
         "Input device /dev/video300 cannot be opened: No such file or directory"},
        {"output, no line", vt_device_way::output, "/dev/vbi100", "cannot start streaming", "",
         "Output device /dev/vbi100 cannot start streaming"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStdout();
        vt_device_console_forget();
        if (*c.line)
            vt_device_console("%s", c.line);
        vt_device_failure f;
        EXPECT_FALSE(f.keep(c.way, c.node, c.words, true));
        ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(f.failed());
        EXPECT_EQ(f.text, c.text);
        EXPECT_EQ(f.words(), c.words);
        EXPECT_EQ(f.detail, std::string(c.line).substr(0, std::string(c.line).find('\n')));
        EXPECT_TRUE(f.streaming);
        // Said again in another sentence of the same node: same detail.
        const vt_device_failure again = f.restated("could not be reopened: ");
        EXPECT_EQ(again.text, std::string(c.text).substr(0, f.words_at) + "could not be reopened: " + c.words);
        EXPECT_EQ(again.words(), std::string("could not be reopened: ") + c.words);
        EXPECT_EQ(again.detail, f.detail);
        // A text that names no node is all words; a cleared record says
        // nothing.
        f.keep("ALSA device hw:0 cannot be opened");
        EXPECT_EQ(f.words(), "ALSA device hw:0 cannot be opened");
        EXPECT_FALSE(f.streaming);
        f.clear();
        EXPECT_FALSE(f.failed());
        EXPECT_EQ(f.words(), "");
        EXPECT_EQ(f.detail, "");
    }
}

namespace {

bool descriptor_open(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

}  // namespace

// Each step of setting a node up again, failing in turn: the failure holds
// that step's words and its own console line, never the line printed before
// the set-up (a refused stream-off's); a node found of another kind fails
// too; the descriptor is closed unless the set-up took it.
TEST(NodeSetUpAgain, SaysWhichStepFailedAndLeavesNoDescriptorOpen)
{
    const vt_node_kind mplane{vt_device_way::output, 2, "a multi-planar output", "vkkrrenderer"};
    const struct {
        const char* name;
        int found;     // the kind the node opens as (0: it does not open)
        bool set_up;   // the set-up succeeds (and takes the descriptor)
        bool reached;  // the set-up is tried
        const char* text;
        const char* detail;
    } cases[] = {
        {"set up", 2, true, true, "", ""},
        {"missing", 0, false, false, "Output device /dev/x cannot be opened: No such file or directory",
         "vkkrrenderer: Can't open video device, device=/dev/x"},
        {"of another kind", 1, false, false, "Output device /dev/x is no longer a multi-planar output",
         "vkkrrenderer: device /dev/x is no longer a multi-planar output"},
        {"set-up refused", 2, false, true,
         "Output device /dev/x cannot get buffers (VIDIOC_REQBUFS: Input/output error)",
         "vkkrrenderer: [mmap] Can't obtain buffers number, device = /dev/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStdout();
        vt_device_console("vtkrrenderer: Can't stream off, device = /dev/x\n");
        vt_device_failure failure;
        failure.keep("an earlier failure");
        int opened = -1, taken = -1;
        bool reached = false;
        const bool ok = vt_set_up_again(
            "/dev/x", mplane, failure,
            [&](int& fd) {
                if (c.found == 0) {
                    vt_device_console("vkkrrenderer: Can't open video device, device=/dev/x\n");
                    failure.keep(vt_device_way::output, "/dev/x", "cannot be opened: No such file or directory");
                    return 0;
                }
                fd = opened = ::open("/dev/null", O_RDWR);
                return c.found;
            },
            [&](int& fd) {
                reached = true;
                if (c.set_up) {
                    taken = fd;
                    fd = -1;
                    return true;
                }
                vt_device_console("vkkrrenderer: [mmap] Can't obtain buffers number, device = /dev/x\n");
                return failure.keep(vt_device_way::output, "/dev/x",
                                    vt_call_failed("cannot get buffers", "VIDIOC_REQBUFS", EIO));
            });
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, c.set_up);
        EXPECT_EQ(reached, c.reached);
        EXPECT_EQ(failure.text, c.text);
        EXPECT_EQ(failure.detail, c.detail);
        if (opened != -1 && taken == -1) {
            EXPECT_FALSE(descriptor_open(opened)) << "a descriptor nobody took was left open";
        }
        if (taken != -1) {
            EXPECT_TRUE(descriptor_open(taken)) << "the descriptor the set-up took was closed";
            ::close(taken);
        }
    }
}

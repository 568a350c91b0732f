// The failure record every device keeps and the sentences the four elements
// share: a node's failure names it and keeps the console line printed for
// it, and what it says of the node can be put in another sentence (the ASI
// playout's node closed at a reset).
#include <gtest/gtest.h>

#include <string>

#include "vt_shared/vt_device_console.h"
#include "vt_shared/vt_device_failure.h"
#include "vt_shared/vt_failure_text.h"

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

TEST(FailureText, SentencesSharedByTheElements)
{
    const struct {
        std::string got;
        const char* want;
    } cases[] = {
        {vt_buffers_granted(0, 1), "grants 0 buffers, 1 needed"},
        {vt_buffers_granted(1, 2), "grants 1 buffer, 2 needed"},
        {vt_buffers_granted(4, 6), "grants 4 buffers, 6 needed"},
        {vt_no_device_named(vt_device_way::input), "No input device is named (the v4l2 property is empty)"},
        {vt_no_device_named(vt_device_way::output), "No output device is named (the v4l2 property is empty)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

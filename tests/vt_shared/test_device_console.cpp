// The devices' console lines: each goes where the element's lines always
// went (stdout, or g_print and so a host's print handler), whole, and the
// thread keeps it, without its newline, as the detail of an error.
#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "vt_shared/vt_device_console.h"

namespace {

std::string g_printed;

void keep_print(const gchar* text)
{
    g_printed += text;
}

}  // namespace

TEST(DeviceConsole, EachLineGoesItsWayWholeAndIsKept)
{
    const std::string long_tail(700, 'x');
    const struct {
        const char* name;
        bool gprint;
        std::string tail;  // printed after "dev: "
        // vt_device_console_if: whether the line is let through (-1: not
        // that function).
        int print = -1;
    } cases[] = {
        {"stdout", false, "Can't open device /dev/video9"},
        {"stdout, longer than what is kept", false, long_tail},
        {"g_print", true, "Can't open asi device: /dev/video9"},
        {"g_print, longer than what is kept", true, long_tail},
        // A line the rule for repeated lines holds back is kept all the same.
        {"stdout, held back", false, "VIDIOC_QBUF error", 0},
        {"stdout, held back, longer than what is kept", false, long_tail, 0},
        {"stdout, let through", false, "VIDIOC_QBUF error", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = "dev: " + c.tail;
        g_printed.clear();
        GPrintFunc old = g_set_print_handler(keep_print);
        ::testing::internal::CaptureStdout();
        vt_device_console_forget();
        EXPECT_EQ(vt_device_console_last(), "");
        if (c.print >= 0)
            vt_device_console_if(c.print != 0, "dev: %s\n", c.tail.c_str());
        else if (c.gprint)
            vt_device_gprint("dev: %s\n", c.tail.c_str());
        else
            vt_device_console("dev: %s\n", c.tail.c_str());
        std::fflush(stdout);
        const std::string out = ::testing::internal::GetCapturedStdout();
        g_set_print_handler(old);
        EXPECT_EQ(c.gprint ? g_printed : out, c.print == 0 ? "" : line + "\n");
        EXPECT_EQ(c.gprint ? out : g_printed, "");
        // Kept without its newline, its head when it is longer than 511.
        EXPECT_EQ(vt_device_console_last(), line.substr(0, std::min<std::size_t>(line.size(), 511)));
    }
}

// The built plug-in as GStreamer's own tool shows it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/vt_asi_capture/asi_test_util.h"

namespace {

using namespace asitest;

#ifdef VT_SANITIZED_BUILD
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

std::string run(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

const char* kExpected = R"(Factory Details:
  Rank                     none (0)
  Long-name                Vantrel-Kesta KRXXX ASI Capture
  Klass                    Vantrel-Kesta Corvane
  Description              Capture for vantrel board
  Author                   VT broadcast plug-ins team

Plugin Details:
  Name                     vtasicapture
  Description              Vantrel-Kesta KRXXX ASI Capture
  Filename                 @FILE@
  Version                  1.20.1
  License                  LGPL
  Source module            vtasicapture
  Binary package           KR-A/KR-B/KR-C.. Gst asi capture
  Origin URL               VanTrel-Kesta

GObject
 +----GInitiallyUnowned
       +----GstObject
             +----GstElement
                   +----GstVtAsiCaptureType

Pad Templates:
  SRC template: 'src_asi'
    Availability: Always
    Capabilities:
      video/mpegts

Element has no clocking capabilities.
Element has no URI handling capabilities.

Pads:
  SRC: 'src_asi'
    Pad Template: 'src_asi'

Element Properties:
  alarm-manager       : Set alarm manager
                        flags: writable
                        Pointer. Write only
  alarm-source-name   : Name of source alarm for alarm manager
                        flags: readable, writable
                        String. Default: ""
  input-type          : Input stream type 0 - TS, 1 - T2MI
                        flags: readable, writable
                        Integer. Range: 0 - 1 Default: 0 
  name                : The name of the object
                        flags: readable, writable
                        String. Default: "vtasicapturetype0"
  parent              : The parent of the object
                        flags: readable, writable
                        Object of type "GstObject"
  plp                 : Index PLP
                        flags: readable, writable
                        Integer. Range: 0 - 255 Default: 0 
  statistics          : ASI capture statistics
                        flags: readable
                        Pointer.
  v4l2                : Video for linux 2 asi device, example v4l2=/dev/video0
                        flags: readable, writable
                        String. Default: ""
)";

TEST(AsiInspect, ShowsTheElementAsBuilt)
{
    if (kSanitized)
        GTEST_SKIP() << "an instrumented plug-in does not load into the plain tool";
    if (run("command -v gst-inspect-1.0").empty())
        GTEST_SKIP() << "gst-inspect-1.0 is not installed";
    temp_dir dir;
    const std::string plugin_dir = VT_PLUGIN_DIR;
    // A registry of its own, so that no cached view of another build shows.
    const std::string out = run("env GST_REGISTRY=" + dir.file("registry.bin") + " GST_PLUGIN_PATH=" + plugin_dir +
                                " gst-inspect-1.0 vtasicapture 2>&1");
    std::string expected = kExpected;
    expected.replace(expected.find("@FILE@"), 6, plugin_dir + "/libvtasicapture.so");
    EXPECT_EQ(out, expected);
}

TEST(AsiInspect, ThePluginExportsItsEntryPointsOnly)
{
    if (kSanitized)
        GTEST_SKIP() << "the sanitizer runtime adds exports of its own";
    if (run("command -v nm").empty())
        GTEST_SKIP() << "nm is not installed";
    const std::string out =
        run(std::string("nm -D --defined-only ") + VT_PLUGIN_DIR + "/libvtasicapture.so | awk '{print $3}' | sort");
    EXPECT_EQ(out, "gst_plugin_vtasicapture_get_desc\ngst_plugin_vtasicapture_register\n");
}

}  // namespace

// The statistics the host reads: item names and order for 0, 1 and 2 audio
// lines after the element has opened, texts of fresh and reset objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "renderer_test_util.h"
#include "vt_kr_renderer/vt_renderer_statistics.h"

namespace {

std::vector<std::string> names(const vt_base_statistics::items& items)
{
    std::vector<std::string> out;
    for (const auto& i : items)
        out.push_back(i.first);
    return out;
}

std::vector<std::string> expected_names(int lines)
{
    std::vector<std::string> out = {"System time",
                                    "Device time",
                                    "Device dropped frame",
                                    "Genlock state",
                                    "Genlock source",
                                    "Number of fifo restarts",
                                    "Video frame arrival time",
                                    "Video frame render time",
                                    "Video repeated frames",
                                    "Video skipped frame",
                                    "Video fifo fullness",
                                    "Video last error"};
    for (int k = 1; k <= lines; ++k)
        for (const char* s : {" sample arrival time", " sample render time", " fifo fullness", " last error"})
            out.push_back("Audio #" + std::to_string(k) + s);
    for (const char* s : {"Teletext frame arrival time", "Teletext frame render time", "Teletext fifo fullness",
                          "Teletext skipped frame", "Teletext last error", "SCTE-35 sample arriavl time",
                          "SCTE-104 sample render time", "SCTE-35 last error", "Timecode", "VBI frame arrival time",
                          "VBI frame render time", "VBI fifo fullness", "VBI skipped frame", "VBI last error"})
        out.push_back(s);
    return out;
}

TEST(Statistics, ItemsAfterOpenWithZeroOneAndTwoLines)
{
    for (int lines : {0, 1, 2}) {
        GstElement* e = vttest::make_renderer();
        g_object_set(e, "number_of_audio_lines", static_cast<gulong>(lines), "buffer_capacity", 200ul, nullptr);
        vt_renderer* engine = vttest::engine_of(e);
        engine->set_input_without_device(true);
        ASSERT_EQ(gst_element_set_state(e, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
        gpointer p = nullptr;
        g_object_get(e, "statistics", &p, nullptr);
        const auto* stats = static_cast<const vt_base_statistics*>(p);
        const auto items = stats->get_items();
        EXPECT_EQ(items.size(), 26u + 4u * lines);
        EXPECT_EQ(names(items), expected_names(lines)) << lines;
        gst_element_set_state(e, GST_STATE_NULL);
        gst_object_unref(e);
    }
}

TEST(Statistics, FreshObjectTexts)
{
    vt_renderer_statistics s;
    for (const auto& item : s.get_items()) {
        const std::string& n = item.first;
        if (n.find("time") != std::string::npos || n.find("fullness") != std::string::npos)
            EXPECT_EQ(item.second, "000:00:00.000") << n;
        else if (n.find("frame") != std::string::npos || n == "Number of fifo restarts")
            EXPECT_EQ(item.second, "0") << n;
        else if (n == "Genlock state")
            EXPECT_EQ(item.second, "No genlock (master)");
        else if (n == "Genlock source")
            EXPECT_EQ(item.second, "Master");
        else
            EXPECT_EQ(item.second, "") << n;
    }
}

std::string item(const vt_renderer_statistics& s, const std::string& name)
{
    for (const auto& i : s.get_items())
        if (i.first == name)
            return i.second;
    return "<missing>";
}

TEST(Statistics, GenlockTextsAndValues)
{
    struct Case {
        std::int32_t state, source;
        const char *state_text, *source_text;
    } cases[] = {{0, 0, "No genlock (master)", "Master"},
                 {1, 1, "Genlock enabled, but no signal present", "Analog"},
                 {2, 2, "Frequency locking", "Input 1"},
                 {3, 3, "Locked", "Input 2"},
                 {4, 4, "Output is genlocked, but input is wrong", "Input 4"},
                 {7, 5, "Unknown", "Input 5"},
                 {-1, -1, "Unknown", "Input -1"}};
    vt_renderer_statistics s;
    for (const Case& c : cases) {
        s.m_nGenlockState = c.state;
        s.m_nGenlockSource = c.source;
        EXPECT_EQ(item(s, "Genlock state"), c.state_text);
        EXPECT_EQ(item(s, "Genlock source"), c.source_text);
    }
}

TEST(Statistics, TimesCountsAndResetKeepsGenlock)
{
    vt_renderer_statistics s;
    auto line = s.create_audio_statistics();
    s.m_nSystemTime = 3723004000000ull;  // 1 h 2 min 3.004 s
    s.m_video.nRepeatedFrame = 17;
    line->nFifoFullness = -40000000;
    s.m_nGenlockState = 3;
    s.m_nGenlockSource = 2;
    s.set_text(s.m_teletext.strLastError, "No place in gst fifo.");
    EXPECT_EQ(item(s, "System time"), "001:02:03.004");
    EXPECT_EQ(item(s, "Video repeated frames"), "17");
    EXPECT_EQ(item(s, "Audio #1 fifo fullness"), "-000:00:00.040");
    EXPECT_EQ(item(s, "Teletext last error"), "No place in gst fifo.");
    s.reset();
    EXPECT_EQ(item(s, "System time"), "000:00:00.000");
    EXPECT_EQ(item(s, "Video repeated frames"), "0");
    EXPECT_EQ(item(s, "Audio #1 fifo fullness"), "000:00:00.000");
    EXPECT_EQ(item(s, "Teletext last error"), "");
    EXPECT_EQ(item(s, "Genlock state"), "Locked");
    EXPECT_EQ(item(s, "Genlock source"), "Input 1");
}

}  // namespace

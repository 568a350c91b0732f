// The statistics the host reads: item names and order, texts of the
// figures, what a reset of a new run clears and what it keeps.
#include "vt_kr_capture/vt_capture_statistics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Looks an item up by name and gives the text of the first match. The "<absent>" marker keeps a
// missing item apart from one whose text is empty, such as a last error that was not set.
std::string item(const vt_base_statistics::items& items, const std::string& name)
{
    for (const auto& i : items)
        if (i.first == name)
            return i.second;
    return "<absent>";
}

// Compares the whole list, so an added, dropped, renamed or moved item fails here. The host sees
// these names, and any change to them has to be made in this table too.
TEST(CaptureStatistics, NamesInOrder)
{
    vt_capture_statistics s;
    std::vector<std::string> names;
    for (const auto& i : s.get_items())
        names.push_back(i.first);
    const std::vector<std::string> expected = {"System time",
                                               "Thread index",
                                               "Signal state",
                                               "No data/link/lock/range/unknown",
                                               "Video capture frames",
                                               "Video sequence",
                                               "Video dropped frames",
                                               "Error buffers",
                                               "Video fake frames",
                                               "Video map delay [ms]",
                                               "Video push delay [ms]",
                                               "Video delay between frames [ms]",
                                               "Video last frame time",
                                               "Video last error",
                                               "Audio capture samples",
                                               "Audio fake frames",
                                               "Audio last sample time",
                                               "Audio map delay [ms]",
                                               "Audio push delay [ms]",
                                               "Audio delay between frames [ms]",
                                               "Audio last error",
                                               "Teletext capture frames",
                                               "Teletext last data time",
                                               "Teletext last error",
                                               "SCTE-104 capture frames",
                                               "SCTE-104 last data time",
                                               "SCTE-104 last error",
                                               "VBI capture frames",
                                               "VBI last data time",
                                               "VBI last error",
                                               "VBI TimeCode",
                                               "VBI user bits"};
    EXPECT_EQ(names, expected);
    // "Busy video [ms]" joins after "Video fake frames" once measured.
    s.m_video.nBusyMS = 12;
    s.m_video.nMaxBusyMS = 1280;
    names.clear();
    for (const auto& i : s.get_items())
        names.push_back(i.first);
    // Must be fatal, because the next check indexes into names. "Video fake frames" is at index 8,
    // which puts the new item at 9 and moves the rest down by one.
    ASSERT_EQ(names.size(), expected.size() + 1);
    EXPECT_EQ(names[9], "Busy video [ms]");
    // The current figure comes first and the maximum second, with spaces around the slash, unlike
    // the delay items.
    EXPECT_EQ(item(s.get_items(), "Busy video [ms]"), "12 / 1280");
}

TEST(CaptureStatistics, TextsOfTheFigures)
{
    // Starts with untouched statistics to fix the texts shown before any data arrives. The first
    // delay figure is then 2^64 - 1, the starting value of a minimum, which any measured delay
    // undercuts; "---" stands for no timecode yet.
    vt_capture_statistics s;
    auto items = s.get_items();
    EXPECT_EQ(item(items, "System time"), "000:00:00.000");
    EXPECT_EQ(item(items, "Signal state"), "Ok");
    EXPECT_EQ(item(items, "No data/link/lock/range/unknown"), "0/0/0/0/0");
    EXPECT_EQ(item(items, "Video map delay [ms]"), "18446744073709551615/0/0");
    EXPECT_EQ(item(items, "VBI TimeCode"), "---");
    EXPECT_EQ(item(items, "VBI user bits"), "---");

    // The values 1 to 501 sum to 125751, and 125751 / 501 = 251, so the text "1/251/501" reads as
    // smallest, mean and largest.
    for (unsigned long v = 1; v <= 501; ++v)
        s.m_audio.m_push_delay.set_value(v);
    s.m_nSystemTime = 3723004000000ull;  // 1 h 2 min 3.004 s
    s.m_nIndex = 7;
    // The figures differ from one another, so an item that reads the wrong field gives a wrong
    // text.
    s.m_video.nPushIndexFrame = 250;
    s.m_video.nSeqFromDevice = 260;
    s.m_video.nDroppedFrame = 4;
    s.m_video.nErrorBuffer = 2;
    s.m_video.nFakeFrames = 6;
    // Values 1 to 5 follow the order of the words in the item's name, so two swapped counters
    // would show.
    s.m_video.nSignalNoData = 1;
    s.m_video.nSignalNoLink = 2;
    s.m_video.nSignalNoLock = 3;
    s.m_video.nSignalRange = 4;
    s.m_video.nSignalUnknown = 5;
    // Times are in nanoseconds: 40000000 is 40 ms and prints as "000:00:00.040".
    s.m_video.nLastFrameTime = 40000000;
    s.m_audio.nSamplsFromStrat = 123456;
    s.m_teletext.nPushIndexFrame = 9;
    // 101 hours shows that the hours run on past 24 instead of wrapping into days. The ull on the
    // first factor keeps the whole product in 64 bits.
    s.m_scte104.nLastFrameTime = 1000000000ull * 3600 * 101;
    s.m_video.set_last_error("No free buffers in the buffer pool");
    // items is a copy taken before the fields were set, so the list has to be fetched again.
    items = s.get_items();
    EXPECT_EQ(item(items, "Audio push delay [ms]"), "1/251/501");
    EXPECT_EQ(item(items, "System time"), "001:02:03.004");
    EXPECT_EQ(item(items, "Thread index"), "7");
    EXPECT_EQ(item(items, "No data/link/lock/range/unknown"), "1/2/3/4/5");
    EXPECT_EQ(item(items, "Video capture frames"), "250");
    EXPECT_EQ(item(items, "Video sequence"), "260");
    EXPECT_EQ(item(items, "Video dropped frames"), "4");
    EXPECT_EQ(item(items, "Error buffers"), "2");
    EXPECT_EQ(item(items, "Video fake frames"), "6");
    EXPECT_EQ(item(items, "Video last frame time"), "000:00:00.040");
    EXPECT_EQ(item(items, "Audio capture samples"), "123456");
    EXPECT_EQ(item(items, "Teletext capture frames"), "9");
    EXPECT_EQ(item(items, "SCTE-104 last data time"), "101:00:00.000");
    EXPECT_EQ(item(items, "Video last error"), "No free buffers in the buffer pool");
}

TEST(CaptureStatistics, SignalStateTexts)
{
    // The first member is an int so that the table can also hold 6 and -1, which are outside the
    // named states. For those the item stays in the list with an empty text, not "<absent>".
    const std::pair<int, const char*> cases[] = {{vt_ok, "Ok"},
                                                 {vt_no_data, "No data"},
                                                 {vt_no_link, "No link"},
                                                 {vt_no_lock, "No lock"},
                                                 {vt_range, "No range"},
                                                 {vt_unknown, "Unknown"},
                                                 {6, ""},
                                                 {-1, ""}};
    vt_capture_statistics s;
    for (const auto& c : cases) {
        s.m_video.signal_state = static_cast<vt_signal_state>(c.first);
        EXPECT_EQ(item(s.get_items(), "Signal state"), c.second) << c.first;
    }
}

TEST(CaptureStatistics, VbiTimeCodeAndUserBits)
{
    // One timecode with its four user bytes, and the two texts it has to give.
    struct tc_case {
        uint8_t h, m, s, f;
        uint8_t user[4];
        const char* tc;
        const char* user_text;
    };
    // In the two date rows, the bytes read from the third back to the first spell the day number:
    // 04, 05, 87 is 40587 and 06, 00, 00 is 60000. The other two rows print the raw bytes in hex,
    // last one first. The all-zero time still prints as a time, not as "---".
    const tc_case cases[] = {
        {10, 20, 30, 5, {0x00, 0x00, 0x06, 0x80}, "10:20:30.05", "2023.02.25"},  // MJD 60000
        {0, 0, 0, 0, {0x87, 0x05, 0x04, 0x80}, "00:00:00.00", "1970.01.01"},     // MJD 40587
        {23, 59, 59, 24, {0x11, 0x22, 0x33, 0x44}, "23:59:59.24", "44-33-22-11"},
        {1, 2, 3, 4, {0x00, 0x00, 0x00, 0x00}, "01:02:03.04", "00-00-00-00"},
    };
    vt_capture_statistics s;
    for (const auto& c : cases) {
        // The braces zero the fields that the case does not set.
        v4l2_timecode tc{};
        tc.hours = c.h;
        tc.minutes = c.m;
        tc.seconds = c.s;
        tc.frames = c.f;
        for (int i = 0; i < 4; ++i)
            tc.userbits[i] = c.user[i];
        s.m_vbi.set_timecode(&tc);
        const auto items = s.get_items();
        EXPECT_EQ(item(items, "VBI TimeCode"), c.tc);
        EXPECT_EQ(item(items, "VBI user bits"), c.user_text);
    }
    // A null timecode takes back the one set by the last case, so both items return to the text
    // they have before any data.
    s.m_vbi.set_timecode(nullptr);
    EXPECT_EQ(item(s.get_items(), "VBI TimeCode"), "---");
    EXPECT_EQ(item(s.get_items(), "VBI user bits"), "---");
}

// Fills fields that a reset clears as well as fields that it keeps, all with values other than
// their defaults, so that both outcomes can be told from a field that was not set.
TEST(CaptureStatistics, ResetOfANewRun)
{
    vt_capture_statistics s;
    s.m_nSystemTime = 5000000000ull;
    s.m_nIndex = 4;
    s.m_video.nPushIndexFrame = 10;
    s.m_video.nBusyMS = 5;
    s.m_video.nMaxBusyMS = 99;
    s.m_video.m_map_delay.set_value(3);
    s.m_video.signal_state = vt_no_lock;
    s.m_video.nSignalNoLock = 2;
    s.m_audio.nSamplsFromStrat = 77;
    s.m_audio.m_push_delay.set_value(8);
    s.m_teletext.nPushIndexFrame = 3;
    s.m_scte104.nPushIndexFrame = 2;
    s.m_vbi.nPushIndexFrame = 6;
    s.m_video.set_last_error("video error");
    s.m_audio.set_last_error("audio error");
    s.m_teletext.set_last_error("teletext error");
    s.m_vbi.set_last_error("vbi error");
    v4l2_timecode tc{};
    // With the other fields zero this prints as "01:00:00.00", the text expected after the reset.
    tc.hours = 1;
    s.m_vbi.set_timecode(&tc);

    s.reset();
    // Fetched once after the reset; all the checks below read this one copy.
    const auto items = s.get_items();
    EXPECT_EQ(item(items, "Video capture frames"), "0");
    // The busy item leaves the list altogether instead of showing zeros, as it does before
    // anything is measured.
    EXPECT_EQ(item(items, "Busy video [ms]"), "<absent>");
    EXPECT_EQ(item(items, "Video map delay [ms]"), "18446744073709551615/0/0");
    EXPECT_EQ(item(items, "Signal state"), "Ok");
    EXPECT_EQ(item(items, "No data/link/lock/range/unknown"), "0/0/0/0/0");
    EXPECT_EQ(item(items, "Audio capture samples"), "0");
    // The delays go back to their starting values, minimum included; a minimum left at 0 would
    // hide the smallest delay of the new run.
    EXPECT_EQ(item(items, "Audio push delay [ms]"), "18446744073709551615/0/0");
    EXPECT_EQ(item(items, "Teletext capture frames"), "0");
    EXPECT_EQ(item(items, "SCTE-104 capture frames"), "0");
    // The audio error text is cleared, while the video, teletext and VBI ones below survive.
    EXPECT_EQ(item(items, "Audio last error"), "");
    // Kept across runs.
    EXPECT_EQ(item(items, "System time"), "000:00:05.000");
    EXPECT_EQ(item(items, "Thread index"), "4");
    // The last errors of the earlier run stay readable, although the video and teletext frame
    // counts start again from 0.
    EXPECT_EQ(item(items, "Video last error"), "video error");
    EXPECT_EQ(item(items, "Teletext last error"), "teletext error");
    EXPECT_EQ(item(items, "VBI last error"), "vbi error");
    // The VBI figures checked here are untouched by the reset: frame count, last error and
    // timecode all carry over, unlike the teletext and SCTE-104 counts.
    EXPECT_EQ(item(items, "VBI capture frames"), "6");
    EXPECT_EQ(item(items, "VBI TimeCode"), "01:00:00.00");
}

}  // namespace

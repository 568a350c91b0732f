// The ASI capture statistics: bit rate arithmetic, dropped-block counting,
// signal state changes and the host's name/text list.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "vt_asi_capture/vt_asi_statistics.h"

namespace {

using namespace std::chrono;

std::string item(const vt_base_statistics::items& items, const std::string& name)
{
    for (const auto& i : items)
        if (i.first == name)
            return i.second;
    ADD_FAILURE() << "no item " << name;
    return {};
}

TEST(AsiDataCounter, BitRateOverTheTimeSinceTheLastComputation)
{
    vt_data_counter c(milliseconds(1000));
    const auto t0 = steady_clock::now();
    // A first computation fixes the reference point.
    c.get_bit_rate(t0 + milliseconds(1001));
    c.add_data_count(125000);
    // Exactly the interval later nothing is recomputed.
    EXPECT_EQ(c.get_bit_rate(t0 + milliseconds(2001)), 0u);
    EXPECT_EQ(c.get_bit_rate(t0 + milliseconds(2501)), 666666u);  // 125000 * 8000 / 1500
    // The next computation covers only what came since.
    c.add_data_count(50000);
    EXPECT_EQ(c.get_bit_rate(t0 + milliseconds(3000)), 666666u);  // 499 ms: kept
    EXPECT_EQ(c.get_bit_rate(t0 + milliseconds(4501)), 200000u);  // 50000 * 8000 / 2000
    EXPECT_EQ(c.get_data_count(), 175000u);
}

TEST(AsiDataCounter, ClearStartsTheCountAgainButKeepsTheTime)
{
    vt_data_counter c(milliseconds(1000));
    const auto t0 = steady_clock::now();
    c.add_data_count(1000000);
    c.get_bit_rate(t0 + milliseconds(1500));
    c.clear();
    EXPECT_EQ(c.get_data_count(), 0u);
    EXPECT_EQ(c.get_bit_rate(t0 + milliseconds(1600)), 0u);
    c.add_data_count(1000);
    EXPECT_EQ(c.get_bit_rate(t0 + milliseconds(3500)), 4000u);  // 1000 * 8000 / 2000
}

struct SeqCase {
    const char* name;
    std::vector<std::uint64_t> seqs;
    std::uint64_t dropped;
};

class AsiSeqIndex : public ::testing::TestWithParam<SeqCase> {};

TEST_P(AsiSeqIndex, CountsTheBlocksBetween)
{
    vt_video_statistics s;
    for (std::uint64_t q : GetParam().seqs)
        s.set_seq_index(q);
    EXPECT_EQ(s.nDroppedFrame.load(), GetParam().dropped);
    EXPECT_EQ(s.nSeqFromDevice.load(), GetParam().seqs.back());
}

INSTANTIATE_TEST_SUITE_P(Cases, AsiSeqIndex,
                         ::testing::Values(SeqCase{"in_order", {3, 4, 5, 6}, 0}, SeqCase{"gap", {5, 6, 9}, 2},
                                           SeqCase{"first_after_start", {40}, 0},
                                           SeqCase{"backwards", {5, 6, 9, 7}, 5},  // 2, then |7 - 9 - 1| = 3
                                           SeqCase{"repeated", {5, 5}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AsiVideoStatistics, SignalStateCountsChangesNotPasses)
{
    vt_video_statistics s;
    s.set_signal_state(vt_ok);
    for (int i = 0; i < 10; ++i)
        s.set_signal_state(vt_no_link);
    s.set_signal_state(vt_unknown);
    s.set_signal_state(vt_no_link);
    s.set_signal_state(vt_ok);
    EXPECT_EQ(s.get_state_counter(), "0/2/0/0/1");
    EXPECT_EQ(s.get_state_string(), "Ok");
}

TEST(AsiVideoStatistics, StateTexts)
{
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {0, "Ok"}, {1, "No data"}, {2, "No link"}, {3, "No lock"}, {4, "No range"}, {5, "Unknown"}, {6, ""}, {99, ""}};
    for (const auto& c : cases) {
        vt_video_statistics s;
        s.set_signal_state(static_cast<vt_signal_state>(c.first));
        EXPECT_EQ(s.get_state_string(), c.second) << c.first;
        // A value outside the enumeration counts nothing.
        if (c.first > 5) {
            EXPECT_EQ(s.get_state_counter(), "0/0/0/0/0");
        }
    }
}

TEST(AsiVideoStatistics, ResetKeepsTheLastError)
{
    vt_video_statistics s;
    s.set_error("No free buffers in the buffer pool");
    s.nPushIndexFrame = 7;
    s.set_seq_index(5);
    s.set_seq_index(9);
    s.set_bad_bytes(33);
    s.set_data_count(188);
    s.set_raw_data_count(1000);
    s.set_signal_state(vt_no_lock);
    s.m_map_delay.set_value(4);
    s.reset();
    EXPECT_EQ(s.nPushIndexFrame.load(), 0u);
    EXPECT_EQ(s.nDroppedFrame.load(), 0u);
    EXPECT_EQ(s.nSeqFromDevice.load(), 0u);
    EXPECT_EQ(s.get_bad_bytes(), 0u);
    EXPECT_EQ(s.get_data_counter(), 0u);
    EXPECT_EQ(s.get_raw_data_count(), 0u);
    EXPECT_EQ(s.get_state_string(), "Ok");
    EXPECT_EQ(s.get_state_counter(), "0/0/0/0/0");
    EXPECT_EQ(s.m_map_delay.to_string(), "18446744073709551615/0/0");
    EXPECT_EQ(s.get_errors(), "No free buffers in the buffer pool");
}

TEST(AsiStatistics, ItemsInTheHostsOrder)
{
    vt_asi_statistics st;
    st.set_system_time(3723004000000ull);  // 1 h 2 min 3.004 s
    vt_video_statistics& s = st.asi();
    s.set_signal_state(vt_no_data);
    s.set_data_count(1316);
    s.set_raw_data_count(25000);
    s.set_bad_bytes(1000);
    s.nPushIndexFrame = 12;
    s.set_seq_index(3);
    s.set_seq_index(6);
    s.m_push_delay.set_value(2);
    s.m_push_delay.set_value(4);
    s.set_error("Can't push buffer, err = -2");

    // Every item in the host's order; the bit rates depend on the clock.
    const std::vector<std::pair<std::string, const char*>> expect = {
        {"System time", "001:02:03.004"},
        {"Signal state", "No data"},
        {"No data/link/lock/range/unknown", "1/0/0/0/0"},
        {"Bit rate [bit/sec]", nullptr},
        {"Data counter", "1316"},
        {"Raw bit rate [bit/sec]", nullptr},
        {"Raw data counter", "25000"},
        {"Bad bytes", "1000"},
        {"Asi capture frames", "12"},
        {"Asi dropped frames", "2"},
        {"Asi fake frames", "0"},
        {"Asi map delay [ms]", "18446744073709551615/0/0"},
        {"Asi push delay [ms]", "2/3/4"},
        {"Asi delay between frames [ms]", "18446744073709551615/0/0"},
        {"Asi last error", "Can't push buffer, err = -2"},
    };
    const vt_base_statistics& base = st;
    const auto items = base.get_items();
    ASSERT_EQ(items.size(), expect.size());
    for (std::size_t i = 0; i < expect.size(); ++i) {
        EXPECT_EQ(items[i].first, expect[i].first);
        if (expect[i].second) {
            EXPECT_EQ(items[i].second, expect[i].second) << expect[i].first;
        }
    }

    // A new run keeps the system time and the error.
    st.reset();
    const auto after = st.get_items();
    EXPECT_EQ(item(after, "System time"), "001:02:03.004");
    EXPECT_EQ(item(after, "Asi capture frames"), "0");
    EXPECT_EQ(item(after, "Asi last error"), "Can't push buffer, err = -2");
}

}  // namespace

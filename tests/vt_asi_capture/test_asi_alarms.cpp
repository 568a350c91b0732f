// The ASI capture element's alarms against a recording host.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/common/fake_alarm_host.h"
#include "vt_asi_capture/vt_alarms_dispatcher.h"

namespace {

using vttest::fake_alarm_manager;

std::vector<vt_alarm_data> held_with_code(const fake_alarm_manager& m, VTAlarmCode code)
{
    std::vector<vt_alarm_data> out;
    for (const auto& a : m.held()) {
        const vt_alarm_data d = a->get_data();
        if (d.code == code)
            out.push_back(d);
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.stream_pid < b.stream_pid; });
    return out;
}

TEST(AsiAlarms, StartMakesTheThreeNoDataAlarms)
{
    fake_alarm_manager host;
    vt_alarms_dispatcher d;
    d.set_alarm_manager(&host);
    d.set_source_name("asi1");
    d.start();
    struct Row {
        std::shared_ptr<vt_i_alarm_event> alarm;
        VTAlarmCode code;
        const char* description;
    };
    const Row rows[] = {{d.sync_lost_alarm(), eAlarmASIInputSyncLost, "Sync lost "},
                        {d.no_raw_input_alarm(), eAlarmASIInputRawNoInputData, "No raw input data "},
                        {d.no_input_alarm(), eAlarmASIInputNoInputData, "No input data "}};
    for (const Row& r : rows) {
        ASSERT_TRUE(r.alarm) << r.description;
        const vt_alarm_data data = r.alarm->get_data();
        EXPECT_EQ(data.code, r.code);
        EXPECT_EQ(data.level, vt_error_alarm);
        EXPECT_EQ(data.source, "asi1");
        EXPECT_EQ(data.description, r.description);
    }
    EXPECT_EQ(host.held().size(), 3u);
    d.stop();
    EXPECT_TRUE(host.held().empty());
}

TEST(AsiAlarms, ContinuityCountersPerPid)
{
    fake_alarm_manager host;
    vt_alarms_dispatcher d;
    d.set_alarm_manager(&host);
    d.set_source_name("asi1");
    d.start();
    d.cc_event(256);
    d.cc_event(256);
    d.cc_event(257);
    const auto cc = held_with_code(host, eAlarmRemuxerInputCC);
    ASSERT_EQ(cc.size(), 2u);
    EXPECT_EQ(cc[0].description, "CC error on PID 256");
    EXPECT_EQ(cc[0].count, 2u);
    EXPECT_EQ(cc[0].stream_pid, 256u);
    EXPECT_EQ(cc[0].level, vt_error_alarm);
    EXPECT_EQ(cc[0].source, "asi1");
    EXPECT_TRUE(cc[0].active);
    EXPECT_EQ(cc[1].description, "CC error on PID 257");
    EXPECT_EQ(cc[1].count, 1u);

    // Stopping unregisters them and forgets them: the next run starts empty.
    d.stop();
    EXPECT_TRUE(host.held().empty());
    d.start();
    EXPECT_TRUE(d.cc_alarms().empty());
    d.cc_event(256);
    const auto again = held_with_code(host, eAlarmRemuxerInputCC);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].count, 1u);
    d.stop();
}

TEST(AsiAlarms, SameSourceNameKeepsTheAlarmsChangedNameReplacesThem)
{
    fake_alarm_manager host;
    vt_alarms_dispatcher d;
    d.set_alarm_manager(&host);
    d.set_source_name("asi1");
    d.start();
    const auto first = d.sync_lost_alarm();
    const std::string hash = first->hash();
    d.stop();
    d.start();
    EXPECT_EQ(d.sync_lost_alarm(), first);
    EXPECT_EQ(d.sync_lost_alarm()->hash(), hash);
    EXPECT_EQ(host.held().size(), 3u);
    d.stop();

    d.set_source_name("asi2");
    d.start();
    EXPECT_NE(d.sync_lost_alarm(), first);
    EXPECT_EQ(d.sync_lost_alarm()->get_data().source, "asi2");
    // Only the new three are held by the host, and by the helper.
    const auto held = host.held();
    ASSERT_EQ(held.size(), 3u);
    for (const auto& a : held)
        EXPECT_EQ(a->get_data().source, "asi2");
    d.stop();
}

TEST(AsiAlarms, EmptySourceNameMakesNoNoDataAlarmButStillCountsContinuity)
{
    fake_alarm_manager host;
    vt_alarms_dispatcher d;
    d.set_alarm_manager(&host);
    d.start();
    EXPECT_FALSE(d.sync_lost_alarm());
    d.sync_lost_event();
    d.raw_input_data_event();
    d.input_data_event();
    d.cc_event(0x1FF);
    const auto cc = held_with_code(host, eAlarmRemuxerInputCC);
    ASSERT_EQ(cc.size(), 1u);
    EXPECT_EQ(cc[0].source, "");
    EXPECT_EQ(host.held().size(), 1u);
    d.stop();
    EXPECT_TRUE(host.held().empty());
}

TEST(AsiAlarms, ManagerSetLaterGetsEveryAlarm)
{
    vt_alarms_dispatcher d;
    d.set_source_name("asi1");
    d.start();
    d.cc_event(300);
    fake_alarm_manager host;
    d.set_alarm_manager(&host);
    EXPECT_EQ(host.held().size(), 4u);
    EXPECT_EQ(held_with_code(host, eAlarmRemuxerInputCC).size(), 1u);
    // A counter made now is registered at once.
    d.cc_event(301);
    EXPECT_EQ(held_with_code(host, eAlarmRemuxerInputCC).size(), 2u);
    d.stop();
    EXPECT_TRUE(host.held().empty());
    d.set_alarm_manager(nullptr);
}

TEST(AsiAlarms, ChangingTheManagerMovesTheCounters)
{
    fake_alarm_manager a, b;
    vt_alarms_dispatcher d;
    d.set_alarm_manager(&a);
    d.set_source_name("asi1");
    d.start();
    d.cc_event(256);
    d.set_alarm_manager(&b);
    // Nothing stays with the old host; the new one has all four.
    EXPECT_TRUE(a.held().empty());
    EXPECT_EQ(b.held().size(), 4u);
    d.cc_event(256);
    const auto cc = held_with_code(b, eAlarmRemuxerInputCC);
    ASSERT_EQ(cc.size(), 1u);
    EXPECT_EQ(cc[0].count, 2u);
    d.stop();
    EXPECT_TRUE(a.held().empty());
    EXPECT_TRUE(b.held().empty());
    d.set_alarm_manager(nullptr);
}

TEST(AsiAlarms, HeartbeatsKeepTheNoDataAlarmsQuiet)
{
    vt_alarms_dispatcher d;
    d.set_source_name("asi1");
    d.start();
    d.sync_lost_event();
    d.raw_input_data_event();
    d.input_data_event();
    EXPECT_FALSE(d.sync_lost_alarm()->check());
    EXPECT_FALSE(d.no_raw_input_alarm()->active());
    EXPECT_FALSE(d.no_input_alarm()->active());
    d.stop();
}

}  // namespace

// Registration of an element's alarms with the host, checked against two
// recording fake managers.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/fake_alarm_host.h"
#include "vt_common/vt_alarm_event.h"

namespace {

using std::chrono::seconds;
using vttest::fake_alarm_manager;

std::shared_ptr<vt_i_alarm_event> add_no_data(vt_base_alarms_helper& h, const std::string& desc)
{
    return h.add_alarm(seconds(1), eAlarmRenderNoVideoInputData, vt_error_alarm, "out1", desc, 0, 0);
}

TEST(AlarmsHelper, SameIdentityTwiceGivesTheFirstAlarmRegisteredOnce)
{
    fake_alarm_manager m;
    vt_base_alarms_helper h;
    h.set_alarm_manager(&m);
    auto a = add_no_data(h, "No video data ");
    auto b = add_no_data(h, "No video data ");
    // A counter asked for under the same hash yields the held no-data alarm.
    auto c =
        h.add_alarm_counter(seconds(3), eAlarmRenderNoVideoInputData, vt_error_alarm, "out1", "No video data ", 0, 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_NE(dynamic_cast<vt_alarm_event*>(c.get()), nullptr);
    EXPECT_EQ(m.calls().size(), 1u);
    EXPECT_EQ(h.get_alarms().size(), 1u);
}

TEST(AlarmsHelper, KindsAreMadeAsAsked)
{
    vt_base_alarms_helper h;
    auto e = add_no_data(h, "No video data ");
    auto c = h.add_alarm_counter(seconds(3), eAlarmRenderOutputRestart, vt_error_alarm, "out1", "Restart output", 0, 0);
    EXPECT_NE(dynamic_cast<vt_alarm_event*>(e.get()), nullptr);
    EXPECT_NE(dynamic_cast<vt_alarm_counter*>(c.get()), nullptr);
}

TEST(AlarmsHelper, RemovingAnAlarmNotHeldCallsNoManager)
{
    fake_alarm_manager m;
    vt_base_alarms_helper h;
    h.set_alarm_manager(&m);
    add_no_data(h, "held");
    m.clear_calls();
    h.remove_alarm(std::make_shared<vt_alarm_event>(seconds(1), eAlarmRenderNoVideoInputData, vt_error_alarm, "out1",
                                                    "not held", 0, 0));
    h.remove_alarm(nullptr);
    EXPECT_TRUE(m.calls().empty());
    EXPECT_EQ(h.get_alarms().size(), 1u);
}

TEST(AlarmsHelper, RemoveUnregistersTheHeldObjectNotTheCallersTwin)
{
    fake_alarm_manager m;
    vt_base_alarms_helper h;
    h.start();
    h.set_alarm_manager(&m);
    auto held = add_no_data(h, "No video data ");
    // Another object with the same identity, as an element holds after a
    // source rename back and forth.
    auto twin = std::make_shared<vt_alarm_event>(seconds(1), eAlarmRenderNoVideoInputData, vt_error_alarm, "out1",
                                                 "No video data ", 0, 0);
    ASSERT_NE(held, twin);
    ASSERT_EQ(held->hash(), twin->hash());
    h.remove_alarm(twin);
    EXPECT_TRUE(m.held().empty());
    EXPECT_EQ(m.unknown_unregisters(), 0u);
    EXPECT_TRUE(h.get_alarms().empty());
}

// Registration sequences across two managers. After each step: what each
// manager holds (by alarm index) and whether registration is on.
enum class op { add0, add1, add2, remove0, remove1, start, stop, set_a, set_b, set_null };
struct reg_step {
    op what;
    std::vector<int> in_a;
    std::vector<int> in_b;
    bool registered;
};
struct reg_sequence {
    const char* name;
    std::vector<reg_step> steps;
};

void PrintTo(const reg_sequence& s, std::ostream* os)
{
    *os << s.name;
}

class AlarmsHelperRegistration : public ::testing::TestWithParam<reg_sequence> {};

TEST_P(AlarmsHelperRegistration, ManagersHoldExactlyTheHeldAlarms)
{
    fake_alarm_manager a, b;
    vt_base_alarms_helper h;
    std::vector<std::shared_ptr<vt_i_alarm_event>> alarms(3);
    const char* names[] = {"No video data ", "No audio data ", "No vbi data "};

    auto hashes = [&](const std::vector<int>& idx) {
        std::vector<std::string> out;
        for (int i : idx)
            out.push_back(alarms[i]->hash());
        std::sort(out.begin(), out.end());
        return out;
    };

    const auto& steps = GetParam().steps;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        switch (steps[i].what) {
        case op::add0:
            alarms[0] = add_no_data(h, names[0]);
            break;
        case op::add1:
            alarms[1] = add_no_data(h, names[1]);
            break;
        case op::add2:
            alarms[2] =
                h.add_alarm_counter(seconds(1), eAlarmRenderOutputRepeat, vt_warning_alarm, "out1", names[2], 0, 0);
            break;
        case op::remove0:
            h.remove_alarm(alarms[0]);
            break;
        case op::remove1:
            h.remove_alarm(alarms[1]);
            break;
        case op::start:
            h.start();
            break;
        case op::stop:
            h.stop();
            break;
        case op::set_a:
            h.set_alarm_manager(&a);
            break;
        case op::set_b:
            h.set_alarm_manager(&b);
            break;
        case op::set_null:
            h.set_alarm_manager(nullptr);
            break;
        }
        EXPECT_EQ(a.held_hashes(), hashes(steps[i].in_a));
        EXPECT_EQ(b.held_hashes(), hashes(steps[i].in_b));
        EXPECT_EQ(h.is_registered(), steps[i].registered);
    }
    // Never registered twice, never asked to drop what it did not hold.
    EXPECT_EQ(a.duplicate_registrations() + b.duplicate_registrations(), 0u);
    EXPECT_EQ(a.unknown_unregisters() + b.unknown_unregisters(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sequences, AlarmsHelperRegistration,
                         ::testing::Values(reg_sequence{"StartWithoutManagerThenSet",
                                                        {
                                                            {op::add0, {}, {}, false},
                                                            {op::start, {}, {}, true},
                                                            // A manager set after a start without one gets every alarm.
                                                            {op::set_a, {0}, {}, true},
                                                            {op::add1, {0, 1}, {}, true},
                                                            {op::stop, {}, {}, false},
                                                            {op::start, {0, 1}, {}, true},
                                                            {op::stop, {}, {}, false},
                                                        }},
                                           reg_sequence{"SwitchAndClear",
                                                        {
                                                            {op::set_a, {}, {}, true},
                                                            {op::add0, {0}, {}, true},
                                                            {op::add2, {0, 2}, {}, true},
                                                            {op::set_b, {}, {0, 2}, true},
                                                            {op::set_b, {}, {0, 2}, true},
                                                            {op::set_null, {}, {}, false},
                                                            // Restart with no manager, then one arrives.
                                                            {op::start, {}, {}, true},
                                                            {op::add1, {}, {}, true},
                                                            {op::set_a, {0, 1, 2}, {}, true},
                                                            {op::remove1, {0, 2}, {}, true},
                                                            {op::stop, {}, {}, false},
                                                        }},
                                           reg_sequence{"ManagerSetWhileStopped",
                                                        {
                                                            {op::add0, {}, {}, false},
                                                            {op::add1, {}, {}, false},
                                                            {op::set_b, {}, {0, 1}, true},
                                                            // Already on: start must not register again.
                                                            {op::start, {}, {0, 1}, true},
                                                            {op::stop, {}, {}, false},
                                                            // Switching while stopped: the new one receives all.
                                                            {op::set_a, {0, 1}, {}, true},
                                                            {op::remove0, {1}, {}, true},
                                                            {op::stop, {}, {}, false},
                                                            {op::stop, {}, {}, false},
                                                            {op::remove1, {}, {}, false},
                                                            {op::start, {}, {}, true},
                                                        }}),
                         [](const ::testing::TestParamInfo<reg_sequence>& info) {
                             return std::string(info.param.name);
                         });

TEST(AlarmsHelper, SwitchMovesEveryAlarmInKeyOrder)
{
    fake_alarm_manager a, b;
    vt_base_alarms_helper h;
    h.set_alarm_manager(&a);
    for (const char* d : {"c", "a", "e", "b", "d"})
        add_no_data(h, d);
    a.clear_calls();
    h.set_alarm_manager(&b);

    std::vector<std::string> keys;
    for (const auto& al : h.get_alarms())
        keys.push_back(al->hash());
    ASSERT_TRUE(std::is_sorted(keys.begin(), keys.end()));

    std::vector<std::string> unreg, reg;
    for (const auto& c : a.calls()) {
        EXPECT_EQ(c.what, fake_alarm_manager::op::unreg);
        unreg.push_back(c.hash);
    }
    for (const auto& c : b.calls()) {
        EXPECT_EQ(c.what, fake_alarm_manager::op::reg);
        reg.push_back(c.hash);
    }
    EXPECT_EQ(unreg, keys);
    EXPECT_EQ(reg, keys);
}

TEST(AlarmsHelper, SingleAlarmCallsIgnoreStateAndMap)
{
    fake_alarm_manager m;
    vt_base_alarms_helper h;
    auto outside = std::make_shared<vt_alarm_counter>(seconds(5), eAlarmRemuxerInputCC, vt_error_alarm, "in",
                                                      "CC error on PID 256", 0, 256);
    h.reg_alarm(outside);  // no manager: nothing
    h.set_alarm_manager(&m);
    h.stop();  // registration off: single calls still go through
    h.reg_alarm(outside);
    EXPECT_EQ(m.held().size(), 1u);
    EXPECT_TRUE(h.get_alarms().empty());
    h.unreg_alarm(outside);
    EXPECT_TRUE(m.held().empty());
    // Unregistering what the host does not hold is harmless.
    h.unreg_alarm(outside);
    EXPECT_EQ(m.unknown_unregisters(), 1u);
}

TEST(AlarmsHelper, GraphLogOnlyThroughAManagerThatHasOne)
{
    vt_base_alarms_helper h;
    EXPECT_EQ(h.get_log(), nullptr);
    h.write_log("lost");  // no manager: nothing happens

    fake_alarm_manager without_log(false);
    h.set_alarm_manager(&without_log);
    EXPECT_EQ(h.get_log(), nullptr);
    h.write_log("lost too");

    fake_alarm_manager with_log;
    h.set_alarm_manager(&with_log);
    ASSERT_NE(h.get_log(), nullptr);
    h.write_log("code=301, level=2");
    EXPECT_EQ(with_log.log()->lines(), std::vector<std::string>{"code=301, level=2"});
}

TEST(AlarmsHelper, AlarmsMadeByTheHelperUseItsClock)
{
    auto clock = std::make_shared<vttest::manual_alarm_clock>(0);
    vt_base_alarms_helper h(clock);
    auto a = add_no_data(h, "No video data ");
    clock->set_ms(1999);
    EXPECT_FALSE(a->check());
    clock->set_ms(2000);
    EXPECT_TRUE(a->check());
    EXPECT_EQ(a->get_data().reg_time, "01.01.1970 00:00:02");
}

}  // namespace

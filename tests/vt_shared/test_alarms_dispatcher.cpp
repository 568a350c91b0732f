// The dispatcher base under a small element dispatcher of two slots (a
// no-data alarm and an incident counter), against the recording fake host.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/fake_alarm_host.h"
#include "vt_shared/vt_base_alarms_dispatcher.h"

namespace {

using std::chrono::seconds;
using vttest::fake_alarm_manager;
using vttest::manual_alarm_clock;

class two_slot_dispatcher : public vt_base_alarms_dispatcher {
public:
    using vt_base_alarms_dispatcher::vt_base_alarms_dispatcher;

    void start(bool video)
    {
        const std::string source = get_source_name();
        if (source.empty())
            return;
        if (video)
            add_alarm(seconds(1), eAlarmRenderNoVideoInputData, vt_error_alarm, source, "No video data ", m_aNoVideo);
        add_alarm_counter(seconds(3), eAlarmRenderOutputRestart, vt_error_alarm, source, "Restart output", m_aRestart);
        m_alarm_helper.start();
    }
    void stop() { m_alarm_helper.stop(); }
    // Source, manager, and a first run with both alarms.
    void first_run(const std::string& source, vt_i_alarm_manager* manager)
    {
        set_source_name(source);
        set_alarm_manager(manager);
        start(true);
    }
    void drop_video() { remove_alarm(m_aNoVideo); }
    void video_event() { slot_event(m_aNoVideo, 0); }
    void restart_event() { slot_event(m_aRestart, 1); }

    alarm_slot video() const { return load_slot(m_aNoVideo); }
    alarm_slot restart() const { return load_slot(m_aRestart); }

private:
    alarm_slot m_aNoVideo;
    alarm_slot m_aRestart;
};

std::vector<std::string> hashes(const std::vector<std::shared_ptr<vt_i_alarm_event>>& alarms)
{
    std::vector<std::string> out;
    for (const auto& a : alarms)
        out.push_back(a->hash());
    std::sort(out.begin(), out.end());
    return out;
}

std::size_t count_calls(const fake_alarm_manager& m, fake_alarm_manager::op what)
{
    const auto calls = m.calls();
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [what](const auto& c) { return c.what == what; }));
}

TEST(AlarmsDispatcher, SourceNameIsKeptAndCopied)
{
    two_slot_dispatcher d;
    EXPECT_EQ(d.get_source_name(), "");
    d.set_source_name("out 1");
    EXPECT_EQ(d.get_source_name(), "out 1");
}

TEST(AlarmsDispatcher, EmptySourceMakesNothing)
{
    fake_alarm_manager m;
    two_slot_dispatcher d;
    d.set_alarm_manager(&m);
    d.start(true);
    EXPECT_EQ(d.video(), nullptr);
    EXPECT_EQ(d.restart(), nullptr);
    EXPECT_TRUE(d.alarm_helper().get_alarms().empty());
    d.video_event();
    d.restart_event();
    d.stop();
    EXPECT_TRUE(m.calls().empty());
}

TEST(AlarmsDispatcher, SameManagerTwiceRegistersOnce)
{
    fake_alarm_manager m;
    two_slot_dispatcher d;
    d.set_source_name("out1");
    d.set_alarm_manager(&m);
    d.set_alarm_manager(&m);
    d.start(true);
    d.set_alarm_manager(&m);
    EXPECT_EQ(count_calls(m, fake_alarm_manager::op::reg), 2u);
    EXPECT_EQ(count_calls(m, fake_alarm_manager::op::unreg), 0u);
    EXPECT_EQ(m.duplicate_registrations(), 0u);
    EXPECT_EQ(m.held_hashes(), hashes({d.video(), d.restart()}));
}

TEST(AlarmsDispatcher, ManagerSetLaterReceivesEveryAlarm)
{
    struct c {
        const char* name;
        bool stop_first;  // set while stopped, or during a run that started without one
    } cases[] = {{"stopped", true}, {"running", false}};
    for (const auto& k : cases) {
        fake_alarm_manager m;
        two_slot_dispatcher d;
        d.set_source_name("out1");
        d.start(true);
        if (k.stop_first)
            d.stop();
        d.set_alarm_manager(&m);
        EXPECT_EQ(m.held_hashes(), hashes({d.video(), d.restart()})) << k.name;
        EXPECT_TRUE(d.alarm_helper().is_registered()) << k.name;
        // The next start registers nothing more.
        m.clear_calls();
        d.start(true);
        EXPECT_EQ(count_calls(m, fake_alarm_manager::op::reg), 0u) << k.name;
        EXPECT_EQ(m.held().size(), 2u) << k.name;
        d.stop();
        EXPECT_TRUE(m.held().empty()) << k.name;
    }
}

TEST(AlarmsDispatcher, ManagerReplacedMovesTheRegistrations)
{
    fake_alarm_manager m1, m2;
    two_slot_dispatcher d;
    d.set_source_name("out1");
    d.set_alarm_manager(&m1);
    d.start(true);
    d.set_alarm_manager(&m2);
    EXPECT_TRUE(m1.held().empty());
    EXPECT_EQ(m2.held_hashes(), hashes({d.video(), d.restart()}));
    d.set_alarm_manager(nullptr);
    EXPECT_TRUE(m2.held().empty());
    EXPECT_EQ(m1.unknown_unregisters() + m2.unknown_unregisters(), 0u);
}

TEST(AlarmsDispatcher, SameSourceKeepsTheAlarmObjectsAndResetsThem)
{
    auto clock = std::make_shared<manual_alarm_clock>();
    fake_alarm_manager m;
    two_slot_dispatcher d(clock);
    d.first_run("out1", &m);
    const auto video = d.video();
    const auto restart = d.restart();
    d.restart_event();
    d.restart_event();
    EXPECT_EQ(restart->get_data().count, 2u);
    clock->advance_ms(5000);
    EXPECT_TRUE(video->check());
    d.stop();
    EXPECT_TRUE(m.held().empty());

    d.start(true);
    EXPECT_EQ(d.video(), video);
    EXPECT_EQ(d.restart(), restart);
    EXPECT_EQ(restart->get_data().count, 0u);
    EXPECT_FALSE(video->active());
    EXPECT_EQ(m.held_hashes(), hashes({video, restart}));
    EXPECT_EQ(d.alarm_helper().get_alarms().size(), 2u);
    EXPECT_EQ(m.duplicate_registrations(), 0u);
}

TEST(AlarmsDispatcher, ChangedSourceGivesNewAlarmsAndRemovesTheOld)
{
    struct c {
        const char* name;
        bool stop_between;
    } cases[] = {{"stopped between runs", true}, {"started again while running", false}};
    for (const auto& k : cases) {
        fake_alarm_manager m;
        two_slot_dispatcher d;
        d.first_run("out1", &m);
        const auto old_video = d.video();
        const auto old_restart = d.restart();
        if (k.stop_between)
            d.stop();
        d.set_source_name("out2");
        // Old alarms keep their source until the next start.
        EXPECT_EQ(d.video()->get_data().source, "out1") << k.name;
        d.start(true);
        ASSERT_NE(d.video(), nullptr);
        EXPECT_NE(d.video(), old_video) << k.name;
        EXPECT_NE(d.restart(), old_restart) << k.name;
        EXPECT_EQ(d.video()->get_data().source, "out2") << k.name;
        EXPECT_EQ(d.restart()->get_data().source, "out2") << k.name;
        EXPECT_EQ(hashes(d.alarm_helper().get_alarms()), hashes({d.video(), d.restart()})) << k.name;
        EXPECT_EQ(m.held_hashes(), hashes({d.video(), d.restart()})) << k.name;
        EXPECT_EQ(m.unknown_unregisters(), 0u) << k.name;
    }
}

TEST(AlarmsDispatcher, RemovedSlotIsEmptiedAndUnregistered)
{
    fake_alarm_manager m;
    two_slot_dispatcher d;
    d.first_run("out1", &m);
    d.drop_video();
    EXPECT_EQ(d.video(), nullptr);
    EXPECT_EQ(m.held_hashes(), hashes({d.restart()}));
    EXPECT_EQ(hashes(d.alarm_helper().get_alarms()), hashes({d.restart()}));
    d.video_event();  // an empty slot: nothing
    d.drop_video();   // twice: nothing more
    EXPECT_EQ(count_calls(m, fake_alarm_manager::op::unreg), 1u);
    // A later run without the stream leaves the slot empty.
    d.stop();
    d.start(false);
    EXPECT_EQ(d.video(), nullptr);
    EXPECT_EQ(m.held().size(), 1u);
}

TEST(AlarmsDispatcher, EventsReachTheAlarmsInTheSlots)
{
    auto clock = std::make_shared<manual_alarm_clock>();
    two_slot_dispatcher d(clock);
    d.set_source_name("out1");
    d.start(true);
    clock->advance_ms(1500);
    d.video_event();  // data arrived: the no-data timer restarts
    clock->advance_ms(1500);
    EXPECT_FALSE(d.video()->check());
    clock->advance_ms(1000);
    EXPECT_TRUE(d.video()->check());
    d.restart_event();
    EXPECT_TRUE(d.restart()->active());
    EXPECT_EQ(d.restart()->get_data().count, 1u);
}

// Streaming threads report through the slots while the application thread
// starts runs with changing source names, which replaces the slots' alarms,
// and the host polls what it holds.
TEST(AlarmsDispatcher, SlotsReplacedWhileEventsArrive)
{
    fake_alarm_manager m;
    two_slot_dispatcher d;
    d.set_alarm_manager(&m);
    d.set_source_name("run0");
    d.start(true);
    m.start_polling();
    std::atomic<bool> done{false};
    std::atomic<long> events{0};
    std::vector<std::thread> pads;
    for (int t = 0; t < 2; ++t) {
        pads.emplace_back([&] {
            while (!done.load()) {
                d.video_event();
                d.restart_event();
                events.fetch_add(1);
            }
        });
    }
    for (int run = 1; run <= 200; ++run) {
        d.stop();
        d.set_source_name("run" + std::to_string(run % 3));
        d.start(run % 2 == 0);
    }
    done.store(true);
    for (auto& t : pads)
        t.join();
    m.stop_polling();
    EXPECT_GT(events.load(), 0);
    EXPECT_EQ(m.inconsistent_reads(), 0u);
    EXPECT_EQ(m.duplicate_registrations(), 0u);
    EXPECT_EQ(d.restart()->get_data().source, "run2");  // 200 % 3
    EXPECT_EQ(m.held_hashes(), hashes(d.alarm_helper().get_alarms()));
}

}  // namespace

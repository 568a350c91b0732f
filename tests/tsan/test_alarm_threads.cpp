// Streaming threads report to alarms while two host threads poll them and the
// element's thread starts, stops and swaps managers. Built with
// ThreadSanitizer: any access the host makes without a guard fails the run.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/fake_alarm_host.h"
#include "vt_common/vt_alarm_event.h"

namespace {

using std::chrono::seconds;
using vttest::fake_alarm_manager;

TEST(AlarmThreads, StreamingEventsAgainstPollingHosts)
{
    // Zero-second durations so the alarms really change state while polled.
    vt_base_alarms_helper helper;
    auto video =
        helper.add_alarm(seconds(0), eAlarmRenderNoVideoInputData, vt_error_alarm, "out1", "No video data ", 0, 0);
    auto audio =
        helper.add_alarm(seconds(0), eAlarmRenderNoAudioInputData, vt_error_alarm, "out1", "No audio data ", 0, 0);
    auto restart =
        helper.add_alarm_counter(seconds(0), eAlarmRenderOutputRestart, vt_error_alarm, "out1", "Restart output", 0, 0);
    auto repeat = helper.add_alarm_counter(seconds(0), eAlarmRenderOutputRepeat, vt_warning_alarm, "out1",
                                           "Repeat data on output", 0, 0);

    fake_alarm_manager a, b;
    a.start_polling();
    b.start_polling();
    helper.set_alarm_manager(&a);
    helper.start();

    constexpr int incidents_per_thread = 20000;
    std::atomic<bool> streaming{true};
    std::vector<std::thread> threads;
    for (auto& alarm : {video, audio})
        threads.emplace_back([&streaming, alarm] {
            while (streaming.load())
                alarm->event(0);
        });
    for (auto& alarm : {restart, repeat})
        threads.emplace_back([alarm] {
            for (int i = 0; i < incidents_per_thread; ++i)
                alarm->event(1);
        });

    // The element's thread: stop, start, swap and clear managers, add and
    // remove an alarm, write to the graph log, until both hosts polled a while.
    int round = 0;
    while (round < 200 || a.polls() < 500 || b.polls() < 500) {
        switch (round % 6) {
        case 0:
            helper.stop();
            break;
        case 1:
            helper.start();
            break;
        case 2:
            helper.set_alarm_manager(&b);
            break;
        case 3:
            helper.set_alarm_manager(nullptr);
            break;
        case 4:
            helper.set_alarm_manager(&a);
            break;
        case 5: {
            auto extra =
                helper.add_alarm(seconds(0), eAlarmRenderNoVBIInputData, vt_error_alarm, "out1", "No vbi data ", 0, 0);
            helper.write_log(extra->get_log_message());
            helper.remove_alarm(extra);
            video->reset();
            break;
        }
        }
        ++round;
    }
    for (std::size_t i = 2; i < threads.size(); ++i)
        threads[i].join();
    streaming.store(false);
    threads[0].join();
    threads[1].join();

    // Incidents are never lost, whatever the host did meanwhile.
    EXPECT_EQ(restart->get_data().count, static_cast<std::uint32_t>(incidents_per_thread));
    EXPECT_EQ(repeat->get_data().count, static_cast<std::uint32_t>(incidents_per_thread));
    EXPECT_EQ(a.inconsistent_reads() + b.inconsistent_reads(), 0u);

    // Whatever the order of events, the hosts agree with the helper.
    helper.stop();
    a.stop_polling();
    b.stop_polling();
    EXPECT_TRUE(a.held().empty());
    EXPECT_TRUE(b.held().empty());
    EXPECT_EQ(a.duplicate_registrations() + b.duplicate_registrations(), 0u);
    EXPECT_EQ(a.unknown_unregisters() + b.unknown_unregisters(), 0u);
    EXPECT_FALSE(a.log()->lines().empty());
}

TEST(AlarmThreads, ManyStreamsOneCounter)
{
    // Several streaming threads report incidents on one counter (per-PID
    // continuity errors from more than one provider) while the host polls.
    fake_alarm_manager host;
    vt_base_alarms_helper helper;
    helper.set_alarm_manager(&host);
    host.start_polling();

    std::vector<std::shared_ptr<vt_i_alarm_event>> counters;
    for (unsigned pid = 256; pid < 260; ++pid) {
        counters.push_back(std::make_shared<vt_alarm_counter>(seconds(0), eAlarmRemuxerInputCC, vt_error_alarm, "in",
                                                              "CC error on PID " + std::to_string(pid), 0, pid));
        helper.reg_alarm(counters.back());
    }
    constexpr int threads_per_counter = 3;
    constexpr int incidents = 5000;
    std::vector<std::thread> threads;
    for (const auto& c : counters)
        for (int t = 0; t < threads_per_counter; ++t)
            threads.emplace_back([c] {
                for (int i = 0; i < incidents; ++i)
                    c->event(2);
            });
    for (auto& t : threads)
        t.join();
    while (host.polls() < 100)
        std::this_thread::yield();
    for (const auto& c : counters) {
        helper.unreg_alarm(c);
        EXPECT_EQ(c->get_data().count, static_cast<std::uint32_t>(2 * incidents * threads_per_counter));
    }
    host.stop_polling();
    EXPECT_TRUE(host.held().empty());
}

}  // namespace

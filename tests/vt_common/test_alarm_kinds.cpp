// No-data alarms and incident counters driven by a hand-moved clock, so every
// one-second boundary is hit exactly.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <memory>
#include <string>

#include "common/fake_alarm_host.h"
#include "vt_common/vt_alarm_event.h"

namespace {

using std::chrono::seconds;
using vttest::manual_alarm_clock;

// 13.12.2026 20:45:07 UTC.
constexpr std::time_t k_wall_start = 1797194707;

enum class kind { no_data, counter };

// Builds either kind from the same arguments and returns the shared interface, so one test body
// can drive both. The defaults serve tests that care only about timing; a test that passes a null
// clock does not move time itself.
std::shared_ptr<vt_i_alarm_event> make(kind k, seconds duration, std::shared_ptr<const vt_alarm_clock> clock,
                                       VTAlarmCode code = eAlarmRenderNoVideoInputData,
                                       VTAlarmLevel level = vt_error_alarm, const std::string& source = "out1",
                                       const std::string& desc = "No signal", unsigned type = 0, unsigned pid = 0)
{
    if (k == kind::no_data)
        return std::make_shared<vt_alarm_event>(duration, code, level, source, desc, type, pid, clock);
    return std::make_shared<vt_alarm_counter>(duration, code, level, source, desc, type, pid, clock);
}

// One step of a scenario: at `at_ms` on the clock, do `what`, then expect
// the state that follows.
enum class act { check, event, reset };
struct step {
    // Absolute milliseconds after k_wall_start, not a delta from the previous step. The tables
    // never let it decrease.
    std::int64_t at_ms;
    act what;
    std::int64_t n;     // event argument
    bool check_result;  // for act::check only
    bool active;
    std::uint32_t count;
    // Expected stamp of the latest activation. A reset clears the count but leaves this text
    // standing, so rows after a reset repeat the old stamp.
    const char* reg_time;
};

// The steps of one scenario share a single alarm and clock, so each row depends on the rows before
// it; inserting or removing one can change the counts and stamps expected further down.
struct scenario {
    const char* name;
    kind k;
    int duration_s;
    std::vector<step> steps;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of scenario. Without it a failing parameter is printed as raw bytes.
void PrintTo(const scenario& s, std::ostream* os)
{
    *os << s.name;
}

class AlarmScenario : public ::testing::TestWithParam<scenario> {};

// Sets the clock, performs the action and then compares the whole visible state, also after events
// and resets, so a side effect on a field that the step was not about fails too.
TEST_P(AlarmScenario, FollowsTheClock)
{
    const scenario& sc = GetParam();
    auto clock = std::make_shared<manual_alarm_clock>(k_wall_start);
    auto alarm = make(sc.k, seconds(sc.duration_s), clock);
    for (std::size_t i = 0; i < sc.steps.size(); ++i) {
        const step& s = sc.steps[i];
        // Adds the step index and time to each failure inside the loop; the expectations are the
        // same lines for all steps and would not tell which row failed.
        SCOPED_TRACE("step " + std::to_string(i) + " at " + std::to_string(s.at_ms) + " ms");
        clock->set_ms(s.at_ms);
        switch (s.what) {
        case act::check:
            // The result of check() is a latch and can differ from active(): after data returns at
            // 3000 ms the no-data alarm is inactive, yet check() reports true until a reset.
            EXPECT_EQ(alarm->check(), s.check_result);
            break;
        case act::event:
            alarm->event(s.n);
            break;
        case act::reset:
            alarm->reset();
            break;
        }
        const vt_alarm_data d = alarm->get_data();
        // The live accessor and the copied record have to agree, so both are held against the same
        // expected value.
        EXPECT_EQ(alarm->active(), s.active);
        EXPECT_EQ(d.active, s.active);
        EXPECT_EQ(d.count, s.count);
        EXPECT_EQ(d.reg_time, s.reg_time);
    }
}

// Wall times 0, 2 and 4 seconds after k_wall_start. Stamps drop the fraction: an activation at
// 2500 ms still reads as t2.
const char* const t0 = "13.12.2026 20:45:07";
const char* const t2 = "13.12.2026 20:45:09";
const char* const t4 = "13.12.2026 20:45:11";

// Silence is counted in whole seconds and must exceed the duration: with 1 s, 1999 ms gives 1 and
// stays quiet, 2000 ms gives 2 and fires. A reset restarts that count, so after the one at 5000
// the alarm fires at 7000. In the 32-bit case 2^32 + 2 is taken as 2, and adding -1, which is
// 4294967295 unsigned, wraps the count to 1. The scenario names become test names, so they must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, AlarmScenario,
                         ::testing::Values(scenario{"NoDataOneSecond",
                                                    kind::no_data,
                                                    1,
                                                    {
                                                        {1900, act::check, 0, false, false, 0, ""},
                                                        {1999, act::check, 0, false, false, 0, ""},
                                                        {2000, act::check, 0, true, true, 1, t2},
                                                        // Polled again while active: no second count, no restamp.
                                                        {2999, act::check, 0, true, true, 1, t2},
                                                        {3000, act::event, 0, false, false, 1, t2},
                                                        // Data is back, but the latch holds until reset.
                                                        {3100, act::check, 0, true, false, 1, t2},
                                                        {4999, act::check, 0, true, false, 1, t2},
                                                        // Second silence: counts again and restamps.
                                                        {5000, act::check, 0, true, true, 2, "13.12.2026 20:45:12"},
                                                        {5000, act::reset, 0, false, false, 0, "13.12.2026 20:45:12"},
                                                        {6999, act::check, 0, false, false, 0, "13.12.2026 20:45:12"},
                                                        {7000, act::check, 0, true, true, 1, "13.12.2026 20:45:14"},
                                                    }},
                                           scenario{"NoDataEventIgnoresItsArgument",
                                                    kind::no_data,
                                                    1,
                                                    {
                                                        {500, act::event, 7, false, false, 0, ""},
                                                        {2499, act::check, 0, false, false, 0, ""},
                                                        {2500, act::check, 0, true, true, 1, t2},
                                                    }},
                                           scenario{"CounterOneSecond",
                                                    kind::counter,
                                                    1,
                                                    {
                                                        {0, act::check, 0, false, false, 0, ""},
                                                        {100, act::event, 3, false, true, 3, t0},
                                                        // Still active: counts, no restamp.
                                                        {1500, act::event, 2, false, true, 5, t0},
                                                        {3499, act::check, 0, true, true, 5, t0},
                                                        {3500, act::check, 0, true, false, 5, t0},
                                                        // Inactive: the next incident restamps.
                                                        {4000, act::event, 1, false, true, 6, t4},
                                                        {4000, act::reset, 0, false, false, 0, t4},
                                                        {9000, act::check, 0, false, false, 0, t4},
                                                    }},
                                           scenario{
                                               "CounterTakesCountAs32Bits",
                                               kind::counter,
                                               5,
                                               {
                                                   {0, act::event, (std::int64_t{1} << 32) + 2, false, true, 2, t0},
                                                   {0, act::event, -1, false, true, 1, t0},
                                               }}),
                         [](const ::testing::TestParamInfo<scenario>& info) { return std::string(info.param.name); });

// Activation boundary for several durations: active exactly from
// (duration + 1) whole seconds after the last event.
struct boundary {
    // The partner value is (duration_s + 1) * 1000 - 1, so 3 s goes with 3999 ms.
    int duration_s;
    std::int64_t last_quiet_ms;  // last instant still inactive
};

void PrintTo(const boundary& b, std::ostream* os)
{
    *os << b.duration_s << " s";
}
void PrintTo(kind k, std::ostream* os)
{
    *os << (k == kind::no_data ? "no-data" : "counter");
}

class AlarmBoundary : public ::testing::TestWithParam<std::tuple<kind, boundary>> {};

// Probes the two neighbouring milliseconds around the change. For 3 s the event is at 10000, the
// old state must hold at 13999 and the new one at 14000.
TEST_P(AlarmBoundary, ExactlyOneWholeSecondPastTheDuration)
{
    const kind k = std::get<0>(GetParam());
    const boundary b = std::get<1>(GetParam());
    auto clock = std::make_shared<manual_alarm_clock>(k_wall_start);
    // Set before the alarm is built, so construction and event fall on the same instant and the
    // offsets below count from both.
    clock->set_ms(10000);
    auto alarm = make(k, seconds(b.duration_s), clock);
    alarm->event(1);  // no-data: data arrived; counter: an incident

    // A no-data alarm turns active at the boundary, a counter inactive.
    const bool quiet_state = (k == kind::counter);
    clock->set_ms(10000 + b.last_quiet_ms);
    alarm->check();
    EXPECT_EQ(alarm->active(), quiet_state);
    clock->set_ms(10000 + b.last_quiet_ms + 1);
    alarm->check();
    EXPECT_EQ(alarm->active(), !quiet_state);
}

// Pairs both kinds with all five durations, ten tests in total. The zero duration shows that a
// full second must still pass: 999 ms is quiet, 1000 ms is not.
INSTANTIATE_TEST_SUITE_P(Durations, AlarmBoundary,
                         ::testing::Combine(::testing::Values(kind::no_data, kind::counter),
                                            ::testing::Values(boundary{0, 999}, boundary{1, 1999}, boundary{3, 3999},
                                                              boundary{5, 5999}, boundary{3600, 3600999})));

TEST(AlarmRecord, CarriesTheConstructionValues)
{
    for (kind k : {kind::no_data, kind::counter}) {
        // Each argument differs from the defaults of make, and stream type and pid differ from
        // each other, so a swapped or ignored constructor argument shows up.
        auto alarm = make(k, seconds(5), nullptr, eAlarmRemuxerInputCC, vt_warning_alarm, "asi1", "CC error on PID 256",
                          27, 256);
        const vt_alarm_data d = alarm->get_data();
        EXPECT_EQ(d.code, eAlarmRemuxerInputCC);
        EXPECT_EQ(d.level, vt_warning_alarm);
        EXPECT_EQ(d.source, "asi1");
        EXPECT_EQ(d.description, "CC error on PID 256");
        EXPECT_EQ(d.stream_type, 27u);
        EXPECT_EQ(d.stream_pid, 256u);
        EXPECT_FALSE(d.active);
        EXPECT_EQ(d.count, 0u);
        EXPECT_TRUE(d.reg_time.empty());
        EXPECT_TRUE(d.last_time.empty());
        // The record carries the same hash as the accessor, so a holder of the copied data can
        // match it to the alarm.
        EXPECT_EQ(d.hash, alarm->hash());
        // A real clock, freshly made: nothing has fired.
        EXPECT_FALSE(alarm->check());
    }
}

TEST(AlarmHash, IsTheStandardHashOfCodeLevelSourceDescription)
{
    // The host may store this text: its form must never change.
    auto alarm = make(kind::no_data, seconds(1), nullptr, eAlarmRenderNoVideoInputData, vt_error_alarm, "out1",
                      "No video data ");
    // The hashed text is code 301, level 2, source and description joined without separators,
    // trailing space included. The expected value is computed at run time because std::hash
    // results differ between standard libraries.
    EXPECT_EQ(alarm->hash(), std::to_string(std::hash<std::string>{}("3012out1No video data ")));
}

// Two alarms that differ only in kind, duration, stream type or pid share one hash. Alarms for
// separate pids therefore need a different source or description to be told apart.
TEST(AlarmHash, IgnoresKindDurationAndStream)
{
    auto a = make(kind::no_data, seconds(1), nullptr, eAlarmASIInputSyncLost, vt_error_alarm, "in", "Sync lost ", 0, 0);
    auto b =
        make(kind::counter, seconds(9), nullptr, eAlarmASIInputSyncLost, vt_error_alarm, "in", "Sync lost ", 2, 17);
    EXPECT_EQ(a->hash(), b->hash());
}

TEST(AlarmHash, DiffersWithEachIdentityField)
{
    const std::string base =
        make(kind::no_data, seconds(1), nullptr, eAlarmRenderNoAudioInputData, vt_error_alarm, "out1", "No audio data ")
            ->hash();
    // Each variant changes one field of the base, in the order code, level, source, description.
    // The last one only loses the trailing space, which must be enough to change the hash.
    const std::string variants[] = {
        make(kind::no_data, seconds(1), nullptr, eAlarmRenderNoTeletextInputData, vt_error_alarm, "out1",
             "No audio data ")
            ->hash(),
        make(kind::no_data, seconds(1), nullptr, eAlarmRenderNoAudioInputData, vt_warning_alarm, "out1",
             "No audio data ")
            ->hash(),
        make(kind::no_data, seconds(1), nullptr, eAlarmRenderNoAudioInputData, vt_error_alarm, "out2", "No audio data ")
            ->hash(),
        make(kind::no_data, seconds(1), nullptr, eAlarmRenderNoAudioInputData, vt_error_alarm, "out1", "No audio data")
            ->hash(),
    };
    // Variants are compared with the base only, not with one another.
    for (const std::string& h : variants)
        EXPECT_NE(h, base);
}

TEST(AlarmLogLine, FreshAndActivated)
{
    for (kind k : {kind::no_data, kind::counter}) {
        // A new clock for each kind, since the branch below moves it to 2000 ms and the next alarm
        // must start from zero again.
        auto clock = std::make_shared<manual_alarm_clock>(k_wall_start);
        auto alarm = make(k, seconds(1), clock, eAlarmRenderNoVideoInputData, vt_error_alarm, "out1", "No signal");
        EXPECT_EQ(alarm->get_log_message(),
                  "code=301, level=2, reg_time=, source=out1, description=No signal, count=0");
        // The kinds reach a count of 1 by different routes: the no-data alarm through two seconds
        // of silence seen by check(), the counter through an event at time zero.
        if (k == kind::no_data) {
            clock->set_ms(2000);
            alarm->check();
        } else {
            alarm->event(1);
            // Moving the clock after the event shows that the line prints the stored stamp, still
            // second 07, and not the current time, which would be 09.
            clock->set_ms(2000);
        }
        const char* expected =
            k == kind::no_data
                ? "code=301, level=2, reg_time=13.12.2026 20:45:09, source=out1, description=No signal, count=1"
                : "code=301, level=2, reg_time=13.12.2026 20:45:07, source=out1, description=No signal, count=1";
        EXPECT_EQ(alarm->get_log_message(), expected);
    }
}

}  // namespace

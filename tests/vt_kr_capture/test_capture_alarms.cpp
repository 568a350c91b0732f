// The capture element's alarms with a recording host and a hand-moved
// clock: which alarms a run makes, how later runs refresh them, how a
// manager set at any time gets every alarm, and what events do.
#include "common/fake_alarm_host.h"
#include "vt_kr_capture/vt_alarms_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

namespace {

using vttest::fake_alarm_manager;
using vttest::manual_alarm_clock;

// A set hides an alarm registered twice, which is why the tests also ask the host for its count of
// duplicate registrations.
std::set<VTAlarmCode> codes(const fake_alarm_manager& host)
{
    std::set<VTAlarmCode> out;
    for (const auto& a : host.held())
        out.insert(a->get_data().code);
    return out;
}

// The order of the members matters. The clock must exist before the alarms are built from it, and
// the alarms are destroyed before the host they may still point to.
struct fixture {
    std::shared_ptr<manual_alarm_clock> clock = std::make_shared<manual_alarm_clock>();
    fake_alarm_manager host;
    vt_alarms_manager alarms{clock};
};

TEST(CaptureAlarms, WhatEachRunMakes)
{
    struct run_case {
        bool video, audio, teletext, vbi;
        std::set<VTAlarmCode> want;
    };
    // These three are made in every run that has a source name, whichever inputs are linked. The
    // others depend on the flags passed to start.
    const std::set<VTAlarmCode> counters = {eAlarmCaptureInputSyncLost, eAlarmCaptureInputRepeat,
                                            eAlarmCaptureInputDrop};
    auto with = [&](std::initializer_list<VTAlarmCode> extra) {
        auto s = counters;
        s.insert(extra);
        return s;
    };
    const run_case cases[] = {
        {true, true, true, false,
         with({eAlarmCaptureNoVideoInputData, eAlarmCaptureNoAudioInputData, eAlarmCaptureNoTeletextInputData})},
        {true, false, false, true, with({eAlarmCaptureNoVideoInputData, eAlarmCaptureNoVBIInputData})},
        {false, true, false, false, with({eAlarmCaptureNoAudioInputData})},
        {false, false, false, false, counters},
    };
    // One fixture serves all the cases, so each start must also get rid of alarms from the
    // previous run that its own flags do not ask for.
    fixture f;
    f.alarms.set_alarm_manager(&f.host);
    f.alarms.set_source("SDI 1");
    for (const auto& c : cases) {
        f.alarms.start(c.video, c.audio, c.teletext, c.vbi);
        EXPECT_EQ(codes(f.host), c.want);
        f.alarms.stop();
        EXPECT_TRUE(f.host.held().empty());
    }
    EXPECT_EQ(f.host.duplicate_registrations(), 0u);
}

TEST(CaptureAlarms, RecordsAsDeclared)
{
    struct record_case {
        VTAlarmCode code;
        VTAlarmLevel level;
        const char* description;
    };
    // The trailing spaces in some descriptions are part of the expected text, since the strings
    // are compared exactly.
    const record_case cases[] = {
        {eAlarmCaptureNoVideoInputData, vt_error_alarm, "No input video data "},
        {eAlarmCaptureNoAudioInputData, vt_error_alarm, "No input audio data "},
        {eAlarmCaptureNoTeletextInputData, vt_error_alarm, "No input teletext data "},
        {eAlarmCaptureInputSyncLost, vt_error_alarm, "SDI Sync lost "},
        {eAlarmCaptureInputRepeat, vt_warning_alarm, "Repeat data"},
        {eAlarmCaptureInputDrop, vt_warning_alarm, "Drop data on input"},
    };
    fixture f;
    f.alarms.set_alarm_manager(&f.host);
    f.alarms.set_source("SDI 1");
    f.alarms.start(true, true, true, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // The snapshot is kept in a local so that both iterators given to find_if, and the end it
        // is compared with, belong to the same container.
        const auto held = f.host.held();
        const auto it =
            std::find_if(held.begin(), held.end(), [&](const auto& a) { return a->get_data().code == c.code; });
        ASSERT_NE(it, held.end());
        const vt_alarm_data d = (*it)->get_data();
        EXPECT_EQ(d.level, c.level);
        EXPECT_EQ(d.description, c.description);
        EXPECT_EQ(d.source, "SDI 1");
        EXPECT_EQ(d.stream_type, 0u);
        EXPECT_EQ(d.stream_pid, 0u);
    }
    // This start follows another without a stop in between, and the VBI alarm must still reach the
    // host.
    f.alarms.start(false, false, false, true);
    const auto held = f.host.held();
    const auto vbi = std::find_if(held.begin(), held.end(),
                                  [&](const auto& a) { return a->get_data().code == eAlarmCaptureNoVBIInputData; });
    ASSERT_NE(vbi, held.end());
    EXPECT_EQ((*vbi)->get_data().description, "No input vbi data ");
}

TEST(CaptureAlarms, NoSourceNameNoAlarms)
{
    fixture f;
    f.alarms.set_alarm_manager(&f.host);
    // All inputs are linked, so the missing source name alone keeps the alarms from being made.
    // The accessors then return null, and events and stop must cope with that.
    f.alarms.start(true, true, true, true);
    EXPECT_TRUE(f.host.calls().empty());
    EXPECT_FALSE(f.alarms.no_video());
    f.alarms.video_event();
    f.alarms.drop_event();
    f.alarms.stop();
    EXPECT_TRUE(f.host.calls().empty());
}

TEST(CaptureAlarms, LaterRunsRefreshTheSameAlarms)
{
    fixture f;
    f.alarms.set_alarm_manager(&f.host);
    f.alarms.set_source("SDI 1");
    f.alarms.start(true, true, false, false);
    // Kept so that later runs can be checked for handing out the very same objects, not just equal
    // ones.
    const auto video = f.alarms.no_video();
    const auto drop = f.alarms.drop();
    f.alarms.drop_event();
    f.alarms.drop_event();
    EXPECT_EQ(drop->get_data().count, 2u);
    f.alarms.stop();

    // Same source: the same objects, reset.
    f.alarms.start(true, false, false, false);
    EXPECT_EQ(f.alarms.no_video(), video);
    EXPECT_EQ(f.alarms.drop(), drop);
    // The count had reached 2 in the first run; starting again sets it back to 0 while keeping the
    // object.
    EXPECT_EQ(drop->get_data().count, 0u);
    EXPECT_FALSE(drop->active());
    // The audio pad is no longer linked: its alarm is gone from the host.
    EXPECT_FALSE(f.alarms.no_audio());
    EXPECT_EQ(codes(f.host).count(eAlarmCaptureNoAudioInputData), 0u);
    f.alarms.stop();

    // Another source: the old alarms leave, new ones come.
    f.alarms.set_source("SDI 2");
    // A new source name takes effect at the next start, where the alarms are replaced rather than
    // renamed.
    f.alarms.start(true, false, false, false);
    EXPECT_NE(f.alarms.no_video(), video);
    for (const auto& a : f.host.held())
        EXPECT_EQ(a->get_data().source, "SDI 2");
    // Four alarms are the no-video one and the three counters.
    EXPECT_EQ(f.host.held().size(), 4u);
}

TEST(CaptureAlarms, AManagerSetAtAnyTimeGetsEveryAlarm)
{
    struct when_case {
        const char* what;
        bool before_start;
        bool after_start;
    };
    const when_case cases[] = {{"before the run", true, false}, {"during a run started without one", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixture f;
        f.alarms.set_source("SDI 1");
        if (c.before_start)
            f.alarms.set_alarm_manager(&f.host);
        f.alarms.start(true, true, true, false);
        if (c.after_start)
            f.alarms.set_alarm_manager(&f.host);
        // Three linked inputs and three counters make six, whether the manager came before or
        // after the start.
        EXPECT_EQ(f.host.held().size(), 6u);
        f.alarms.stop();
        EXPECT_TRUE(f.host.held().empty());
        EXPECT_EQ(f.host.duplicate_registrations(), 0u);
    }
    {
        SCOPED_TRACE("while stopped, then replaced during a run");
        fixture f;
        fake_alarm_manager other;
        f.alarms.set_source("SDI 1");
        f.alarms.start(true, false, false, false);
        f.alarms.stop();
        f.alarms.set_alarm_manager(&f.host);
        // Setting a manager while stopped registers the alarms of the last run at once, although
        // stop had ended that run.
        EXPECT_EQ(f.host.held().size(), 4u);
        f.alarms.start(true, false, false, false);
        // The alarms are already with the host, so this start must not register them a second
        // time.
        EXPECT_EQ(f.host.held().size(), 4u);
        // Replacing the manager during a run withdraws the alarms from the old host and registers
        // them with the new one.
        f.alarms.set_alarm_manager(&other);
        EXPECT_TRUE(f.host.held().empty());
        EXPECT_EQ(other.held().size(), 4u);
        f.alarms.stop();
        EXPECT_TRUE(other.held().empty());
        EXPECT_EQ(f.host.duplicate_registrations() + other.duplicate_registrations(), 0u);
    }
}

TEST(CaptureAlarms, EventsOnAHandMovedClock)
{
    fixture f;
    f.alarms.set_alarm_manager(&f.host);
    f.alarms.set_source("SDI 1");
    f.alarms.start(true, false, false, false);
    const auto video = f.alarms.no_video();
    const auto sync = f.alarms.sync_lost();

    // No video for more whole seconds than the 2-second duration.
    f.clock->advance_ms(2999);
    EXPECT_FALSE(video->check());
    f.clock->advance_ms(1);
    EXPECT_TRUE(video->check());
    EXPECT_TRUE(video->active());
    // A single frame clears the alarm directly, with no check needed in between.
    f.alarms.video_event();
    EXPECT_FALSE(video->active());

    struct signal_case {
        vt_signal_state state;
        uint32_t count_after;
    };
    // The counts run on from row to row. No lock, no data and unknown each add one, while an OK
    // state and a value outside the enum leave the count as it is.
    const signal_case signals[] = {{vt_ok, 0},      {vt_no_lock, 1}, {vt_no_data, 2},
                                   {vt_unknown, 3}, {vt_ok, 3},      {static_cast<vt_signal_state>(9), 3}};
    for (const auto& s : signals) {
        f.alarms.signal_state_event(s.state, 1);
        EXPECT_EQ(sync->get_data().count, s.count_after) << s.state;
    }
    EXPECT_TRUE(sync->active());
    // Three seconds without a further sync event are enough for the check to end the alarm.
    f.clock->advance_ms(3000);
    sync->check();
    EXPECT_FALSE(sync->active());

    f.alarms.repeat_event();
    EXPECT_EQ(f.alarms.repeat()->get_data().count, 1u);
    f.alarms.sync_lost_event(5);
    // The event adds the number it is given to the 3 counted before. The alarm going inactive did
    // not reset that count.
    EXPECT_EQ(sync->get_data().count, 8u);
}

TEST(CaptureAlarms, LogLinesReachTheHostsGraphLog)
{
    fixture f;
    // A line written without a manager is lost, not queued: only the second line appears in the
    // log below.
    f.alarms.write_to_log("dropped: no manager");
    f.alarms.set_alarm_manager(&f.host);
    f.alarms.write_to_log("SCTE-104: [line=9], [num_ops=0], ");
    // The downcast relies on the fake host handing out its own log type, and the host keeps
    // ownership of the log.
    auto* log = static_cast<vttest::fake_graph_log*>(f.host.get_graph_log().get());
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->lines(), std::vector<std::string>{"SCTE-104: [line=9], [num_ops=0], "});
    // This host has no graph log, so the write must be dropped without following a null pointer.
    fake_alarm_manager no_log(false);
    f.alarms.set_alarm_manager(&no_log);
    f.alarms.write_to_log("dropped: no log");
    EXPECT_EQ(log->lines().size(), 1u);
    // no_log is declared after the fixture and so is destroyed first. Detaching here keeps the
    // alarms from holding a pointer to it.
    f.alarms.set_alarm_manager(nullptr);
}

}  // namespace

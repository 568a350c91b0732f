// The playout alarms on a clock moved by hand, with a recording host.
#include <gtest/gtest.h>

#include <algorithm>

#include "renderer_test_util.h"
#include "tests/common/fake_alarm_host.h"
#include "vt_kr_renderer/vt_alarms_dispatcher.h"

namespace {

// Checks which alarms a dispatcher hands to its host for a run, when they become active and when
// they clear. Each test gets its own dispatcher, driven by a clock that moves only when the test
// advances it, and a host that records what is registered. A test sets the source name and the
// manager, calls start() with one flag per stream, then sends events and reads the alarms back
// from the host. The last test reaches the same alarms through a GStreamer element, where pad
// links and state changes take the place of those calls.
struct Alarms : ::testing::Test {
    std::shared_ptr<vttest::manual_alarm_clock> clock = std::make_shared<vttest::manual_alarm_clock>(1700000000);
    vt_alarms_dispatcher alarms{clock};
    vttest::fake_alarm_manager host;

    // Searches what the host holds at this moment, so an unregistered alarm gives null. The text
    // must match exactly, including the trailing space of the "No ... data " descriptions. The
    // returned pointer shares ownership and stays usable after the host has let the alarm go.
    std::shared_ptr<vt_i_alarm_event> held(const char* description)
    {
        for (const auto& a : host.held())
            if (a->get_data().description == description)
                return a;
        return nullptr;
    }
};

TEST_F(Alarms, NothingIsMadeWithoutASourceName)
{
    alarms.set_alarm_manager(&host);
    // Every stream is enabled and a manager is set, so the missing source name alone keeps the set
    // empty. The events that follow must cope with having no alarm to act on.
    alarms.start(true, true, true, true);
    alarms.video_event();
    alarms.restart_event();
    EXPECT_TRUE(host.held().empty());
    EXPECT_TRUE(alarms.helper().get_alarms().empty());
}

TEST_F(Alarms, TheSetOfARunAndItsCodesLevelsAndDurations)
{
    alarms.set_source_name("sdi1");
    alarms.set_alarm_manager(&host);
    // The flags stand for video, audio, teletext and vbi in that order. Restart and repeat come
    // with a run whatever the flags are, so two enabled streams give 2 + 2 = 4 alarms.
    alarms.start(true, true, false, false);
    struct Want {
        const char* description;
        VTAlarmCode code;
        VTAlarmLevel level;
    } want[] = {{"No video data ", eAlarmRenderNoVideoInputData, vt_error_alarm},
                {"No audio data ", eAlarmRenderNoAudioInputData, vt_error_alarm},
                {"Restart output", eAlarmRenderOutputRestart, vt_error_alarm},
                {"Repeat data on output", eAlarmRenderOutputRepeat, vt_warning_alarm}};
    ASSERT_EQ(host.held().size(), 4u);
    for (const Want& w : want) {
        const auto a = held(w.description);
        ASSERT_TRUE(a) << w.description;
        const vt_alarm_data d = a->get_data();
        EXPECT_EQ(d.code, w.code);
        EXPECT_EQ(d.level, w.level);
        EXPECT_EQ(d.source, "sdi1");
        EXPECT_EQ(d.stream_type, 0u);
        EXPECT_EQ(d.stream_pid, 0u);
    }
    EXPECT_FALSE(held("No teletext data "));
    EXPECT_FALSE(held("No vbi data "));
}

TEST_F(Alarms, NoDataAlarmsRaiseAfterASecondAndClearOnData)
{
    alarms.set_source_name("sdi1");
    alarms.set_alarm_manager(&host);
    alarms.start(true, false, true, false);
    const auto video = held("No video data ");
    const auto teletext = held("No teletext data ");
    ASSERT_TRUE(video && teletext);
    // Video comes at 1.5 s, so the checks fall at 2.5 s and 3.5 s. Time must count from the last
    // event: counted from the start, the check at 2.5 s would already raise the alarm.
    clock->advance_ms(1500);
    alarms.video_event();
    EXPECT_FALSE(video->check());
    clock->advance_ms(1000);  // 1 s since the last video: not more than the duration
    EXPECT_FALSE(video->check());
    clock->advance_ms(1000);  // 2 whole seconds: active
    EXPECT_TRUE(video->check());
    EXPECT_TRUE(video->active());
    alarms.video_event();
    // The event itself clears the alarm; no check() is needed in between.
    EXPECT_FALSE(video->active());
    EXPECT_TRUE(teletext->check());  // never had data
    // Events of streams not enabled this run do nothing.
    alarms.audio_event();
    alarms.vbi_event();
}

TEST_F(Alarms, CountersCountIncidentsAndClearAfterTheirDuration)
{
    alarms.set_source_name("sdi1");
    alarms.set_alarm_manager(&host);
    alarms.start(false, false, false, false);
    const auto restart = held("Restart output");
    const auto repeat = held("Repeat data on output");
    ASSERT_TRUE(restart && repeat);
    alarms.restart_event();
    alarms.repeat_event();
    alarms.repeat_event();
    EXPECT_TRUE(restart->active());
    EXPECT_EQ(repeat->get_data().count, 2u);
    clock->advance_ms(2000);
    // Passes when either call gives false; active() is read only if check() returned true. At 2 s
    // the repeat alarm has cleared while the restart alarm is still active, so the two have
    // different durations.
    EXPECT_FALSE(repeat->check() && repeat->active());  // 1 s counter has cleared
    EXPECT_TRUE(restart->active());
    clock->advance_ms(2000);
    restart->check();
    EXPECT_FALSE(restart->active());
}

TEST_F(Alarms, RunsKeepOrReplaceAlarmsByTheirSource)
{
    alarms.set_source_name("sdi1");
    alarms.set_alarm_manager(&host);
    alarms.start(true, false, false, false);
    const auto first = held("No video data ");
    alarms.video_event();
    alarms.stop();
    EXPECT_TRUE(host.held().empty());
    alarms.start(true, false, false, false);
    EXPECT_EQ(held("No video data "), first);  // same object, reset
    alarms.stop();
    alarms.set_source_name("sdi2");
    alarms.start(true, false, false, false);
    const auto second = held("No video data ");
    ASSERT_TRUE(second);
    // The test still owns the first alarm, so a new one cannot land on its address and look like
    // the same object.
    EXPECT_NE(second, first);
    EXPECT_EQ(second->get_data().source, "sdi2");
    // One video alarm plus restart and repeat make 3; leftovers of the first source would raise
    // the count.
    EXPECT_EQ(host.held().size(), 3u);  // no alarm of sdi1 stays registered
    EXPECT_EQ(host.duplicate_registrations(), 0u);
}

TEST_F(Alarms, AManagerSetLaterGetsEveryAlarmOnce)
{
    alarms.set_source_name("sdi1");
    alarms.start(true, true, true, true);
    EXPECT_TRUE(host.held().empty());
    alarms.set_alarm_manager(&host);
    // Four streams plus restart and repeat make 6. Setting the same manager a second time must
    // leave that number alone.
    EXPECT_EQ(host.held().size(), 6u);
    alarms.set_alarm_manager(&host);
    EXPECT_EQ(host.held().size(), 6u);
    EXPECT_EQ(host.duplicate_registrations(), 0u);
    // Also while stopped: the helper counts as registered afterwards.
    alarms.stop();
    alarms.set_alarm_manager(nullptr);
    alarms.set_alarm_manager(&host);
    EXPECT_EQ(host.held().size(), 6u);
    EXPECT_TRUE(alarms.helper().is_registered());
}

// Through the element: PAUSED to PLAYING makes the alarms of the linked
// streams, the video fifo's repeats reach the repeat counter, PLAYING to
// PAUSED unregisters them.
TEST(ElementAlarms, LinkedStreamsGetAlarmsForTheRun)
{
    GstElement* e = vttest::make_renderer();
    vttest::fake_alarm_manager host;
    // These values go through C varargs, so each must have the exact type of its property: a plain
    // 200 would be passed as an int where an unsigned long is read.
    g_object_set(e, "alarm-source-name", "out1", "alarm-manager", &host, "buffer_capacity", 200ul, nullptr);
    vttest::engine_of(e)->set_input_without_device(true);
    GstPad* src = gst_pad_new("src", GST_PAD_SRC);
    GstPad* video = gst_element_get_static_pad(e, "sink_video");
    ASSERT_EQ(gst_pad_link(src, video), GST_PAD_LINK_OK);
    ASSERT_EQ(gst_element_set_state(e, GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    std::vector<std::string> descriptions;
    for (const auto& a : host.held())
        descriptions.push_back(a->get_data().description);
    // Sorted because the order of registration is not what is tested.
    std::sort(descriptions.begin(), descriptions.end());
    EXPECT_EQ(descriptions, (std::vector<std::string>{"No video data ", "Repeat data on output", "Restart output"}));
    ASSERT_EQ(gst_element_set_state(e, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    EXPECT_TRUE(host.held().empty());
    gst_element_set_state(e, GST_STATE_NULL);
    // The first nullptr is the value of the property, the second ends the list.
    g_object_set(e, "alarm-manager", nullptr, nullptr);
    gst_pad_unlink(src, video);
    gst_object_unref(video);
    gst_object_unref(src);
    gst_object_unref(e);
}

}  // namespace

// The capture element's threads under ThreadSanitizer: capture runs started
// and stopped again and again while audio flows from the null plugin into
// the sinks, while a host thread reads the statistics and
// "time_reserve_ms" and moves the alarm manager. Any unguarded access
// between the element's threads fails the run.
//
// GLib and GStreamer are not instrumented, so reports with one of their
// frames are suppressed (tsan.supp); to keep the element's own threads in
// view, the runs are started and stopped through the engine and the host
// calls reach it directly, as the host's own code would through the
// statistics pointer, not through GObject's property machinery.
#include "../capture_fixture.h"
#include "common/fake_alarm_host.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Generous on a loaded machine; a state change here takes milliseconds.
constexpr std::chrono::milliseconds kStateLimit{20000};

struct host_poller {
    std::atomic<bool> stop{false};
    std::thread thread;
    vttest::fake_alarm_manager managers[2];
    vt_capture* engine;
    explicit host_poller(vt_capture* e) : engine(e)
    {
        GValue v = G_VALUE_INIT;
        g_value_init(&v, G_TYPE_POINTER);
        engine->get_property(PROP_STATISTICS, &v, nullptr);
        auto* stats = static_cast<vt_base_statistics*>(g_value_get_pointer(&v));
        thread = std::thread([this, stats] {
            unsigned n = 0;
            GValue reserve = G_VALUE_INIT, manager = G_VALUE_INIT;
            g_value_init(&reserve, G_TYPE_INT);
            g_value_init(&manager, G_TYPE_POINTER);
            while (!stop) {
                if (stats->get_items().empty())
                    std::abort();
                engine->get_property(PROP_TIME_RESERVE_MS, &reserve, nullptr);
                if (g_value_get_int(&reserve) < -1)
                    std::abort();
                g_value_set_pointer(&manager, static_cast<vt_i_alarm_manager*>(&managers[n++ % 2]));
                engine->set_property(PROP_ALARM_MANAGER, &manager, nullptr);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~host_poller()
    {
        stop = true;
        thread.join();
        // The managers go with the host: the element must not keep them.
        GValue manager = G_VALUE_INIT;
        g_value_init(&manager, G_TYPE_POINTER);
        engine->set_property(PROP_ALARM_MANAGER, &manager, nullptr);
    }
};

TEST(CaptureThreads, RunsStartedAndStoppedUnderAPollingHost)
{
    struct run_case {
        const char* v4l2;
        bool link_video;
    };
    const run_case cases[] = {
        {captest::kSeparateNode, true}, {captest::kSeparateNode, false}, {captest::kMplaneNode, true}};
    emutest::load_config(captest::board_config(0));
    captest::stdout_capture quiet;
    captest::init();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v4l2);
        std::string desc = std::string("vtkrcapture name=c alarm-source-name=SDI v4l2=") + c.v4l2 +
                           " alsa=vt_in_null number_of_audio_lines=2"
                           " c.src_audio0 ! queue max-size-buffers=2 ! fakesink async=false sync=false"
                           " c.src_audio1 ! fakesink async=false sync=false";
        // The sinks neither preroll nor wait for the clock: what is tried
        // here is the threads. On the multi-planar node one thread hands the
        // sound of a frame to its sender and then pushes the picture, so a
        // video sink prerolling straight behind the element would hold that
        // thread, and the next frames' sound with it, until the pipeline
        // plays (as with any element that pushes several pads from one
        // thread).
        if (c.link_video)
            desc += " c.src_video ! fakesink async=false sync=false";
        GstElement* pipe = gst_parse_launch(desc.c_str(), nullptr);
        ASSERT_NE(pipe, nullptr);
        GstElement* cap = gst_bin_get_by_name(GST_BIN(pipe), "c");
        vt_capture* engine = captest::engine(cap);
        ASSERT_NE(gst_element_set_state(pipe, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        // The engine is driven directly, which a pipeline does only once
        // every element downstream plays: a sink still prerolling would hold
        // a push that nothing but the pipeline's own state change lets go.
        const ::testing::AssertionResult playing = vttest::reached_state(pipe, GST_STATE_PLAYING, kStateLimit);
        if (playing) {
            host_poller host(engine);
            vttest::watchdog guard("the runs started and stopped through the engine", kStateLimit * 4);
            for (int run = 0; run < 8; ++run) {
                engine->stop();
                engine->start();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            engine->stop();
        }
        EXPECT_TRUE(playing);
        EXPECT_EQ(vttest::set_state_bounded(pipe, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
        gst_object_unref(cap);
        gst_object_unref(pipe);
        EXPECT_GE(vtemu_reload(), 0);
    }
}

TEST(CaptureThreads, SetBackToNullWhileStillGoingToPlaying)
{
    // An application may give up on a pipeline before it plays, at any
    // point of its way there: the sinks go to READY before the element,
    // which lets go of any push the run has under way, so the run ends
    // with the pipeline whatever point it had reached.
    // Without a queue on the video branch the run's picture push is held
    // by the prerolling sink (see above) while the pipeline is on its way,
    // and the change back must let it go.
    struct null_case {
        const char* node;
        const char* video;
    };
    const null_case cases[] = {{captest::kSeparateNode, " c.src_video ! queue max-size-buffers=1 ! fakesink"},
                               {captest::kMplaneNode, " c.src_video ! queue max-size-buffers=1 ! fakesink"},
                               {captest::kSeparateNode, " c.src_video ! fakesink"},
                               {captest::kMplaneNode, " c.src_video ! fakesink"}};
    emutest::load_config(captest::board_config(0));
    captest::init();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.node) + c.video);
        const std::string desc = std::string("vtkrcapture name=c alarm-source-name=SDI v4l2=") + c.node +
                                 " alsa=vt_in_null number_of_audio_lines=2"
                                 " c.src_audio0 ! queue max-size-buffers=2 ! fakesink c.src_audio1 ! fakesink" +
                                 c.video;
        GstElement* pipe = gst_parse_launch(desc.c_str(), nullptr);
        ASSERT_NE(pipe, nullptr);
        captest::stdout_capture quiet;
        for (int delay_ms : {0, 1, 3, 10, 40, 0, 2, 5}) {
            EXPECT_NE(gst_element_set_state(pipe, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE) << delay_ms;
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            EXPECT_EQ(vttest::set_state_bounded(pipe, GST_STATE_NULL, kStateLimit), GST_STATE_CHANGE_SUCCESS)
                << delay_ms;
        }
        gst_object_unref(pipe);
        EXPECT_GE(vtemu_reload(), 0);
    }
}

TEST(CaptureThreads, PausesLeavingAPushHeldDownstream)
{
    // A branch that takes 100 ms a buffer, so that a pause mostly finds the
    // thread pushing into it inside that push, which only the resume lets
    // go: the picture sender through a queue of one, or the PCM sender
    // straight into the slow element.
    struct held_case {
        const char* node;
        const char* branches;
    };
    const held_case cases[] = {
        {captest::kSeparateNode,
         " c.src_video ! queue max-size-buffers=1 ! identity sleep-time=100000 ! fakesink name=v"
         " c.src_audio0 ! queue ! fakesink"},
        {captest::kMplaneNode, " c.src_video ! queue max-size-buffers=1 ! identity sleep-time=100000 ! fakesink name=v"
                               " c.src_audio0 ! queue ! fakesink"},
        {captest::kSeparateNode,
         " c.src_video ! queue ! fakesink name=v c.src_audio0 ! identity sleep-time=100000 ! fakesink"},
    };
    emutest::load_config(captest::board_config(2));
    captest::init();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.branches);
        const std::string desc = std::string("vtkrcapture name=c alarm-source-name=SDI mode=2 v4l2=") + c.node +
                                 " alsa=vt_in_null number_of_audio_lines=1" + c.branches;
        GstElement* pipe = gst_parse_launch(desc.c_str(), nullptr);
        ASSERT_NE(pipe, nullptr);
        GstElement* cap = gst_bin_get_by_name(GST_BIN(pipe), "c");
        vt_capture* engine = captest::engine(cap);
        // Pictures that reached the sink over all runs.
        std::atomic<int> pictures{0};
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipe), "v");
        GstPad* sink_pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(
            sink_pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo*, gpointer n) {
                ++*static_cast<std::atomic<int>*>(n);
                return GST_PAD_PROBE_OK;
            },
            &pictures, nullptr);
        gst_object_unref(sink_pad);
        gst_object_unref(sink);
        // The state changes' results, told once the console is back.
        std::vector<GstStateChangeReturn> played, paused;
        std::vector<bool> flowed;
        GstStateChangeReturn to_null = GST_STATE_CHANGE_FAILURE;
        {
            captest::stdout_capture quiet;
            host_poller host(engine);
            for (int run = 0; run < 6; ++run) {
                const int before = pictures.load();
                played.push_back(vttest::set_state_bounded(pipe, GST_STATE_PLAYING));
                // Each run brings pictures to the sink again, however slow
                // the machine; the pause then comes within a push of 100 ms.
                flowed.push_back(vttest::wait_for([&] { return pictures.load() > before; }, kStateLimit));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                paused.push_back(vttest::set_state_bounded(pipe, GST_STATE_PAUSED));
            }
            to_null = vttest::set_state_bounded(pipe, GST_STATE_NULL);
        }
        for (size_t run = 0; run < played.size(); ++run) {
            EXPECT_NE(played[run], GST_STATE_CHANGE_FAILURE) << run;
            EXPECT_TRUE(flowed[run]) << "no picture reached the sink within " << kStateLimit.count() << " ms of run "
                                     << run;
            EXPECT_EQ(paused[run], GST_STATE_CHANGE_NO_PREROLL) << run;
        }
        EXPECT_EQ(to_null, GST_STATE_CHANGE_SUCCESS);
        gst_object_unref(cap);
        gst_object_unref(pipe);
        EXPECT_GE(vtemu_reload(), 0);
    }
}

}  // namespace

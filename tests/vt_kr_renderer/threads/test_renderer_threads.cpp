// Pads pushing on several threads while the application sets properties and
// the host polls statistics and alarms: built with ThreadSanitizer, which
// fails the run on any unguarded access of the element's own state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gst/check/gstharness.h>
#include <gst/gst.h>

#include "tests/common/fake_alarm_host.h"
#include "vt_kr_renderer/gstvtkrrenderer.h"
#include "vt_kr_renderer/vt_renderer.h"

extern "C" gboolean gst_plugin_vtkrrenderer_register(void);

namespace {

// The casts check nothing at run time, so pass only a vtkrrenderer element.
vt_renderer* engine_of(GstElement* e)
{
    return static_cast<vt_renderer*>(reinterpret_cast<Gstvtkrrenderer*>(e)->pRenderer);
}

TEST(RendererThreads, PushingSettingAndPollingAtOnce)
{
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(gst_plugin_vtkrrenderer_register());
    GstElement* element = gst_element_factory_make("vtkrrenderer", nullptr);
    ASSERT_NE(element, nullptr);
    vttest::fake_alarm_manager host;
    // These calls are variadic: a gulong property needs an argument of exactly that width, hence
    // the ul suffixes here and the casts in the setter thread.
    g_object_set(element, "buffer_capacity", 400ul, "number_of_audio_lines", 2ul, "alarm-source-name", "sdi1", nullptr);
    engine_of(element)->set_input_without_device(true);

    GstHarness* video = gst_harness_new_with_element(element, "sink_video", nullptr);
    // Despite its name src_audio0 is an input of the element: the harness takes it as the sink pad
    // to push into. The three harnesses share the one element.
    GstHarness* audio = gst_harness_new_with_element(element, "src_audio0", nullptr);
    GstHarness* text = gst_harness_new_with_element(element, "sink_teletext", nullptr);
    gst_harness_set_src_caps_str(video, "video/x-raw, format=UYVY, width=64, height=32, framerate=25/1, "
                                        "pixel-aspect-ratio=1/1, interlace-mode=progressive");
    gst_harness_set_src_caps_str(audio, "audio/x-raw, format=S16LE, rate=48000, channels=2, layout=interleaved");
    gst_harness_set_src_caps_str(text, "application/x-teletext");
    gst_harness_play(video);
    gst_harness_play(audio);
    gst_harness_play(text);

    std::atomic<bool> stop{false};
    host.start_polling();
    std::thread poller([&] {
        // The statistics object is fetched once and read until stop is set, so it must stay valid
        // through every property change and alarm restart.
        auto* stats = engine_of(element)->get_statistics();
        while (!stop.load())
            (void)stats->get_items();
    });
    std::thread setter([&] {
        // The differing periods mix the settings: the alarm manager is detached on every third
        // pass, and the line count cycles through 1, 2 and 3, so it does not drop below the one
        // line being pushed.
        for (int i = 0; i < 200 && !stop.load(); ++i) {
            g_object_set(element, "latency", static_cast<gulong>(i), "use_pll", i % 2 == 0, nullptr);
            g_object_set(element, "alarm-manager", (i % 3 == 0) ? nullptr : static_cast<gpointer>(&host), nullptr);
            g_object_set(element, "number_of_audio_lines", static_cast<gulong>(1 + i % 3), nullptr);
            g_object_set(element, "use_vbi", i % 4 == 1, nullptr);
            gulong latency = 0;
            g_object_get(element, "latency", &latency, nullptr);
        }
    });
    std::thread restarter([&] {
        for (int i = 0; i < 20 && !stop.load(); ++i) {
            engine_of(element)->alarms().start(true, true, true, false);
            engine_of(element)->alarms().restart_event();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Each harness is pushed from one thread only. Flow returns are ignored, as the test looks for
    // races, not for output.
    auto push = [&](GstHarness* h, std::size_t bytes, int n) {
        for (int i = 0; i < n; ++i) {
            GstBuffer* b = gst_harness_create_buffer(h, bytes);
            GST_BUFFER_PTS(b) = static_cast<GstClockTime>(i) * 40 * GST_MSECOND;
            GST_BUFFER_DURATION(b) = 40 * GST_MSECOND;
            gst_harness_push(h, b);
        }
    };
    std::thread v([&] { push(video, 64 * 32 * 2, 300); });
    // 7680 bytes are 1920 stereo 16-bit samples, 40 ms at 48 kHz, matching the duration stamped on
    // each buffer.
    std::thread a([&] { push(audio, 7680, 300); });
    std::thread t([&] { push(text, 46, 300); });
    v.join();
    a.join();
    t.join();
    setter.join();
    restarter.join();
    // Set only after the setter and restarter have been joined, so both run their full counts and
    // the flag ends just the poller.
    stop = true;
    poller.join();
    host.stop_polling();

    gst_harness_teardown(text);
    gst_harness_teardown(audio);
    gst_harness_teardown(video);
    gst_element_set_state(element, GST_STATE_NULL);
    // The setter's last pass, i = 199, leaves the host attached (199 % 3 is 1). The host is a
    // local of this test, so it is detached before it goes out of scope.
    g_object_set(element, "alarm-manager", nullptr, nullptr);
    gst_object_unref(element);
}

}  // namespace

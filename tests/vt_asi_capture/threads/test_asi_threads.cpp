// The element's threads meeting: the capture thread feeds statistics and
// alarms (continuity counters made while it runs), the host polls the alarms
// and reads the statistics from threads of its own, and the application's
// thread starts and stops the element and changes its alarm properties.
// Built with ThreadSanitizer: an unguarded access fails the run.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/common/fake_alarm_host.h"
#include "tests/common/scoped_thread.h"
#include "tests/vt_asi_capture/asi_pipeline.h"
#include "tests/vt_asi_capture/asi_test_util.h"

namespace {

using namespace asitest;

TEST(AsiThreads, CaptureHostAndApplicationTogether)
{
    // A stream with a continuity error on a new PID in every block or so.
    Bytes file;
    for (unsigned i = 0; i < 4000; ++i) {
        packet_spec s;
        s.pid = static_cast<std::uint16_t>(0x100 + (i / 40) % 64);
        s.cc = static_cast<std::uint8_t>(i % 40 == 20 ? i + 5 : i);
        append(file, make_packet(s));
    }
    temp_dir dir;
    write_file(dir.file("in.ts"), file);
    load_emulator(dir, "[node /dev/video300]\nkind = asi-in\nts_file = " + dir.file("in.ts") +
                           "\nts_bitrate = " + std::to_string(bitrate_for(200)) + "\n");

    vttest::fake_alarm_manager host_a, host_b;
    host_a.start_polling();
    host_b.start_polling();
    pipeline p("vtasicapture name=src alarm-source-name=asi1 v4l2=/dev/video300 ! fakesink");
    GstElement* src = p.element("src");
    vt_base_statistics* stats = statistics_of(src);
    g_object_set(src, "alarm-manager", static_cast<gpointer>(static_cast<vt_i_alarm_manager*>(&host_a)), nullptr);

    std::atomic<unsigned> reads{0};
    // Stopped and joined however the rounds end, before the pipeline goes.
    vttest::scoped_thread reader([&](const std::atomic<bool>& done) {
        while (!done.load()) {
            for (const auto& item : stats->get_items())
                if (item.first.empty())
                    ADD_FAILURE();
            ++reads;
            std::this_thread::yield();
        }
    });

    for (int round = 0; round < 6; ++round) {
        ASSERT_NE(p.set_state(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        const std::uint64_t before = stat_number(src, "Asi capture frames");
        ASSERT_TRUE(wait_for([&] { return stat_number(src, "Asi capture frames") > before + 5; }));
        // Properties change while the thread runs.
        g_object_set(src, "alarm-source-name", round % 2 ? "asi1" : "asi2", nullptr);
        g_object_set(src, "alarm-manager",
                     static_cast<gpointer>(static_cast<vt_i_alarm_manager*>(round % 2 ? &host_a : &host_b)), nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_NE(p.set_state(round == 5 ? GST_STATE_NULL : GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    }
    reader.stop();
    EXPECT_GT(reads.load(), 0u);
    // The stop took every registration back, the counters made while the
    // capture thread ran up to its end included.
    EXPECT_TRUE(host_a.held().empty());
    EXPECT_TRUE(host_b.held().empty());
    g_object_set(src, "alarm-manager", nullptr, nullptr);
    host_a.stop_polling();
    host_b.stop_polling();
    EXPECT_EQ(host_a.inconsistent_reads(), 0u);
    EXPECT_EQ(host_b.inconsistent_reads(), 0u);
}

}  // namespace

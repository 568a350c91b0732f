// The ASI playout engine's threads at work, for the thread sanitizer: the
// worker writing buffers and resetting (reopening the device) on fifo
// overflows and PCR jumps, a streaming thread pushing (and ending the stream
// now and then) with the PLL reading the board clock,
// flushes from another thread, the host reading statistics and polling
// alarms, and the application stopping and starting the engine. On a paced
// stand-in for the board, and, where the board emulator can run (not under
// the thread sanitizer), on the emulated board with the real V4L2 device.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/scoped_thread.h"

#include "common/fake_alarm_host.h"
#include "paced_device.h"
#include "tests/vt_asi_renderer/asi_streams.h"
#include "tests/vt_asi_renderer/asi_test_env.h"
#include "vt_asi_renderer/vt_asi_process_renderer.h"

namespace {

// Runs the threads against the engine; `device_checks` looks at the device
// afterwards.
void exercise(vt_asi_process_renderer& engine, vt_alarms_dispatcher& alarms, vttest::fake_alarm_manager& host,
              const std::string& path)
{
    (void)alarms;
    // A small fifo: the stream overflows it now and then, and every overflow
    // makes the worker reopen the device under the pushing thread, which
    // reads the board clock for the PLL.
    ASSERT_TRUE(engine.init(path, 188 * 300, 20, mpegcore::pcr_time_type, true, false));
    ASSERT_TRUE(engine.start());

    // The helper threads end and are joined however the cycles end.
    vttest::scoped_thread streaming([&](const std::atomic<bool>& done) {
        std::uint64_t pcr = 0;
        std::uint32_t serial = 0;
        for (int round = 0; !done.load(); ++round) {
            // 40 ms of stream at a time, a PCR every 2 ms; every tenth round
            // 400 ms at once, more than the fifo holds. Now and then the PCR
            // jumps by 3 s (the intake starts over while the worker drains
            // the board for its reset), or the stream ends (until the next
            // flush).
            const std::size_t pcrs = round % 10 == 9 ? 200 : 20;
            if (round % 7 == 3)
                pcr += 27000000ULL * 3;
            const auto s = asitest::make_pcr_stream(pcr, 54000, pcrs, serial);
            pcr += pcrs * 54000;
            serial += static_cast<std::uint32_t>(s.ts.packets());
            const auto& b = s.ts.bytes();
            for (std::size_t at = 0; at < b.size(); at += 7 * 188)
                engine.push_data(0, b.data() + at, std::min<std::size_t>(7 * 188, b.size() - at));
            if (round % 13 == 5)
                engine.end_of_stream();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    vttest::scoped_thread flusher([&](const std::atomic<bool>& done) {
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            engine.flush();
        }
    });
    vttest::scoped_thread reader([&](const std::atomic<bool>& done) {
        while (!done.load()) {
            const auto items = engine.get_statistics()->get_items();
            EXPECT_EQ(items.size(), 7u);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    for (int cycle = 0; cycle < 4; ++cycle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto t0 = std::chrono::steady_clock::now();
        engine.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
        EXPECT_FALSE(engine.worker_running());
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ASSERT_TRUE(engine.start());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    streaming.stop();
    flusher.stop();
    reader.stop();
    engine.stop();
    EXPECT_GT(host.polls(), 0u);
}

TEST(AsiRendererThreads, EngineThreadsOnAPacedOutput)
{
    vttest::fake_alarm_manager host;
    vt_alarms_dispatcher alarms;
    alarms.set_source_name("asi-threads");
    alarms.set_alarm_manager(&host);
    host.start_polling();
    auto dev = std::make_shared<asitest::paced_device>();
    {
        vt_asi_process_renderer engine(alarms, dev);
        exercise(engine, alarms, host, "paced");
        engine.deinit();
    }
    host.stop_polling();
    EXPECT_GT(dev->played(), 0u);
    EXPECT_GT(dev->opens(), 1);  // overflow resets reopened it
    EXPECT_EQ(host.inconsistent_reads(), 0u);
    EXPECT_TRUE(host.held().empty());
}

#ifndef VT_NO_EMULATOR
TEST(AsiRendererThreads, EngineThreadsOnTheEmulatedBoard)
{
    const char* node = "/dev/vtemu-asi-threads0";
    asitest::temp_folder dir;
    asitest::load_board(dir, std::string("[node ") + node + "]\nkind = asi-out\n");
    vttest::fake_alarm_manager host;
    vt_alarms_dispatcher alarms;
    alarms.set_source_name("asi-threads");
    alarms.set_alarm_manager(&host);
    host.start_polling();
    {
        vt_asi_process_renderer engine(alarms);
        exercise(engine, alarms, host, node);
        // Overflow resets reopened the device while the stream was pushed.
        EXPECT_GT(vtemu_stat(node, "opens"), 1);
        engine.deinit();
    }
    host.stop_polling();
    EXPECT_EQ(host.inconsistent_reads(), 0u);
    EXPECT_TRUE(host.held().empty());
    EXPECT_GE(vtemu_reload(), 0) << "the node was left open";
}
#endif

}  // namespace

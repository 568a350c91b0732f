// The ASI playout engine driven pass by pass on a simulated output whose
// time the test moves: PCR and stamp pacing, the latency, fifo faults with
// their alarms and resets, the underflow alarm after the grace period, a
// flush, a device that plays nothing or cannot be opened again, and an hour
// of a stream whose clock is 50 ppm off the board's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "asi_streams.h"
#include "common/fake_alarm_host.h"
#include "sim_device.h"
#include "tests/emulator/vtemu_wire.h"
#include "vt_asi_renderer/vt_asi_process_renderer.h"

using asitest::sim_device;

namespace {

constexpr std::int64_t kFrame = 200000;  // 20 ms in 100 ns units

class sim_engine {
public:
    explicit sim_engine(std::uint64_t symbols = 540000, bool keep = true)
        : m_dev(std::make_shared<sim_device>(symbols, keep)), m_engine(m_alarms, m_dev)
    {
        m_alarms.set_source_name("asi-out-1");
        m_engine.set_failure_callback([this](const vt_device_failure& f) { failures.push_back(f); });
    }
    ~sim_engine() { m_alarms.stop(); }

    bool init(std::int64_t latency_ms, mpegcore::vt_fifo_time_control tc = mpegcore::pcr_time_type, bool pll = false,
              bool reset_when_empty = false, std::size_t capacity = 38797312)
    {
        const bool ok = m_engine.init("sim", capacity, latency_ms, tc, pll, reset_when_empty);
        m_alarms.start();
        return ok;
    }
    void push(const std::vector<std::uint8_t>& bytes, std::int64_t time = 0)
    {
        m_engine.push_data(time, bytes.data(), bytes.size());
    }
    // Runs passes until the engine has nothing more to do at this time.
    void run()
    {
        int idle = 0;
        while (idle < 2) {
            const std::uint64_t before = m_dev->frames_written();
            m_engine.run_pass(m_state);
            idle = m_dev->frames_written() == before ? idle + 1 : 0;
        }
    }
    // Moves the board time on, 20 ms at a time, running the engine.
    void play_until(std::int64_t t)
    {
        while (m_dev->time() < t) {
            m_dev->set_time(std::min(t, m_dev->time() + kFrame));
            run();
        }
    }
    std::vector<asitest::wire_packet> wire(std::size_t& bad, std::size_t& broken) const
    {
        std::vector<asitest::played_buffer> played;
        for (std::size_t i = 0; i < m_dev->frames().size(); ++i)
            played.push_back({i + 1, false, m_dev->frames()[i]});
        return asitest::wire_packets(played, m_dev->get_samples_per_frame(), bad, broken);
    }
    std::uint32_t count(const vt_base_alarms_dispatcher::alarm_slot& a) const { return a ? a->get_data().count : 0; }
    bool eos_posted() const { return m_engine.eos_played(); }

    vt_alarms_dispatcher m_alarms;
    std::shared_ptr<sim_device> m_dev;
    vt_asi_process_renderer m_engine;
    vt_asi_process_renderer::worker_state m_state;
    std::vector<vt_device_failure> failures;  // as the element would post them
};

using asitest::last_pcr_index;

TEST(AsiProcessRenderer, PacketsLeaveAtTheSymbolsTheirPcrsGive)
{
    // PCRs every 2000 ticks: one symbol is one tick of the 27 MHz clock.
    const auto s = asitest::make_pcr_stream(27000000ULL * 3600 + 1234, 2000, 3000);
    sim_engine e;
    ASSERT_TRUE(e.init(100));
    e.push(s.ts.bytes());
    e.play_until(20 * kFrame);
    std::size_t bad = 0, broken = 0;
    const auto packets = e.wire(bad, broken);
    const std::size_t n = asitest::check_pcr_playout(s, packets, bad, broken, last_pcr_index(s));
    EXPECT_EQ(n, last_pcr_index(s));
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets.front().symbol, 0u);  // the front packet opens the first buffer
    EXPECT_EQ(e.m_engine.get_statistics()->nSkipTSPackets.load(), 0u);
}

TEST(AsiProcessRenderer, PlayoutWaitsForTheLatencyAndLatencyZeroPlaysAtOnce)
{
    struct latency_case {
        std::int64_t latency_ms;
        std::size_t pcrs_first;  // spanning (pcrs - 1) * 10 ms
        bool plays_first;
        std::size_t pcrs_more;
    };
    const latency_case cases[] = {
        {1000, 50, false, 60},  // 480 ms ready is short of a second; 1.07 s is not
        {0, 2, true, 0},        // one ready packet is enough
        {100, 11, false, 1},    // 96 ms ready, then 106 ms
        {100, 12, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.latency_ms);
        sim_engine e;
        ASSERT_TRUE(e.init(c.latency_ms));
        const auto s = asitest::make_pcr_stream(0, 270000, c.pcrs_first + c.pcrs_more);
        std::size_t first_bytes = 0;
        for (std::size_t i = 0, k = 0; i < s.pcr.size(); ++i) {
            if (s.pcr[i] != UINT64_MAX && k++ == c.pcrs_first)
                break;
            first_bytes += 188;
        }
        const auto& all = s.ts.bytes();
        e.push(std::vector<std::uint8_t>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(first_bytes)));
        e.play_until(10 * kFrame);
        EXPECT_EQ(e.m_dev->frames_written() > 0, c.plays_first);
        if (c.pcrs_more) {
            e.push(std::vector<std::uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(first_bytes), all.end()));
            e.play_until(20 * kFrame);
            EXPECT_GT(e.m_dev->frames_written(), 0u);
        }
        std::size_t bad = 0, broken = 0;
        const auto packets = e.wire(bad, broken);
        if (e.m_dev->frames_written()) {
            ASSERT_FALSE(packets.empty());
            EXPECT_EQ(vttest::ts_serial(packets.front().bytes.data()), 0u);
            EXPECT_EQ(packets.front().symbol, 0u);
        }
    }
}

TEST(AsiProcessRenderer, StampedBuffersTwentyMillisecondsApartOpenConsecutiveBuffers)
{
    sim_engine e;
    ASSERT_TRUE(e.init(100, mpegcore::stamp_time_type));
    std::uint32_t serial = 0;
    std::vector<std::uint32_t> firsts;
    for (int b = 0; b < 30; ++b) {
        vttest::ts_stream s;
        firsts.push_back(serial);
        for (int i = 0; i < 7; ++i)
            s.add(0x100, serial++);
        e.push(s.bytes(), 5000000 + b * kFrame);
    }
    e.play_until(40 * kFrame);
    std::size_t bad = 0, broken = 0;
    const auto packets = e.wire(bad, broken);
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(broken, 0u);
    // The last buffer's packets wait for a next stamp.
    ASSERT_EQ(packets.size(), 29u * 7);
    for (std::size_t i = 0; i < packets.size(); ++i)
        ASSERT_EQ(vttest::ts_serial(packets[i].bytes.data()), i);
    // Buffer b's first packet opens device buffer b (the first buffer's
    // second packet shares its stamp and follows it).
    for (std::size_t b = 1; b < 29; ++b)
        EXPECT_EQ(packets[firsts[b]].symbol, b * 540000) << "buffer " << b;
    EXPECT_EQ(packets[1].symbol, 190u);
}

TEST(AsiProcessRenderer, BuffersWithoutTimeNeverUpsetThePacing)
{
    sim_engine e;
    ASSERT_TRUE(e.init(60, mpegcore::stamp_time_type));
    std::uint32_t serial = 0;
    auto buffer = [&](std::int64_t stamp) {
        vttest::ts_stream s;
        for (int i = 0; i < 4; ++i)
            s.add(0x100, serial++);
        e.push(s.bytes(), stamp);
    };
    buffer(mpegcore::vt_mpegts_fifo::kNoTime);  // no time to place it by: dropped
    for (int b = 0; b < 12; ++b)
        buffer(b % 3 == 1 ? mpegcore::vt_mpegts_fifo::kNoTime : 1000000 + b * kFrame);
    e.play_until(30 * kFrame);
    std::size_t bad = 0, broken = 0;
    const auto packets = e.wire(bad, broken);
    EXPECT_EQ(e.m_engine.get_statistics()->nSkipTSPackets.load(), 4u);
    ASSERT_GE(packets.size(), 40u);
    for (std::size_t i = 1; i < packets.size(); ++i) {
        EXPECT_EQ(vttest::ts_serial(packets[i].bytes.data()), vttest::ts_serial(packets[i - 1].bytes.data()) + 1);
        EXPECT_GT(packets[i].symbol, packets[i - 1].symbol);
    }
    // Stamped buffer b (b = 0, 2, 3, 5, ...) opens device buffer b.
    EXPECT_EQ(packets[4 * 3].symbol, 3u * 540000);
    EXPECT_EQ(packets[4 * 9].symbol, 9u * 540000);
}

TEST(AsiProcessRenderer, FifoFaultsResetTheEngineAndRaiseTheirAlarms)
{
    struct fault_case {
        const char* name;
        std::size_t capacity;
        bool reset_when_empty;
        bool gap;
        const char* error;
        std::uint32_t underflows, overflows;
    };
    const fault_case cases[] = {
        {"overflow", 188 * 40, false, false, "There is not enough memory in fifo", 0, 1},
        {"emptied", 38797312, true, false, "Fifo emptied", 1, 0},
        {"gap", 38797312, false, true, "Large gap in flow time", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim_engine e;
        ASSERT_TRUE(e.init(20, mpegcore::pcr_time_type, false, c.reset_when_empty, c.capacity));
        auto s = asitest::make_pcr_stream(0, 270000, 30);
        if (c.gap)
            s.ts.add(asitest::kPcrPid, 999, true, 30 * 270000 + 54000000);
        testing::internal::CaptureStdout();
        e.push(s.ts.bytes());
        e.play_until(40 * kFrame);
        fflush(stdout);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find(std::string("vt_asi_renderer: ") + c.error + "\n"), std::string::npos) << printed;
        const auto* st = e.m_engine.get_statistics();
        EXPECT_EQ(st->get_last_error(), c.error);
        EXPECT_EQ(st->nReset.load(), 1u);
        EXPECT_EQ(e.m_dev->opens(), 2);  // reopened by the reset
        EXPECT_EQ(e.count(e.m_alarms.underflow_alarm()), c.underflows);
        EXPECT_EQ(e.count(e.m_alarms.overflow_alarm()), c.overflows);
        // After the reset the fifo takes data again and playout resumes.
        const std::uint64_t written = e.m_dev->frames_written();
        const auto more = asitest::make_pcr_stream(27000000ULL * 100, 270000, 10);
        e.push(more.ts.bytes());
        e.play_until(80 * kFrame);
        EXPECT_GT(e.m_dev->frames_written(), written);
        EXPECT_FALSE(e.m_engine.fifo().is_reset());
    }
}

// A device that plays nothing while the output runs is restarted (closed
// and set up again), also one that a reset could not open again; when three
// restarts in a row bring nothing back, the run ends with the failure of the
// step it refused last, or how long it played nothing, and an ended stream
// is never said to have aired. One that comes back plays on. The bound is
// 0: every pass in which the device plays nothing has run out of it.
TEST(AsiProcessRenderer, ADeviceThatPlaysNothingIsRestartedThenGivenUp)
{
    struct watch_case {
        const char* name;
        bool overflow;     // an overflow's reset reopens the device at once
        int refuse_opens;  // openings refused from the reset on (-1: all)
        const char* text;  // the error's text (its start, when it ends with "for "); null: plays on
        int opens;         // opening attempts, init's included
    };
    const watch_case cases[] = {
        // Pre-filled at each restart, never played.
        {"stalls for good", false, 0, "Output device sim has played nothing for ", 4},
        // The reset's attempt and two restarts.
        {"cannot be opened again", true, -1,
         "Output device sim could not be reopened: refuses the ASI symbol format (VIDIOC_S_FMT: test)", 4},
        {"cannot be opened again at the reset only", true, 1, nullptr, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim_engine e;
        ASSERT_TRUE(e.init(20, mpegcore::pcr_time_type, false, false, c.overflow ? 188 * 40 : 38797312));
        e.m_engine.device_watch().set_dead_for(std::chrono::milliseconds(0));
        e.m_dev->refuse_opens = c.refuse_opens;
        e.push(asitest::make_pcr_stream(0, 270000, 30).ts.bytes());
        if (c.text)
            e.m_engine.end_of_stream();
        for (int pass = 0; pass < 200 && !e.m_state.failed; ++pass) {
            if (!c.text && e.m_dev->is_open() && e.m_dev->opens() == c.opens)
                break;
            e.m_engine.run_pass(e.m_state);
        }
        EXPECT_EQ(e.m_dev->opens(), c.opens);
        if (c.text) {
            ASSERT_TRUE(e.m_state.failed) << "not given up in 200 passes";
            ASSERT_EQ(e.failures.size(), 1u);
            const vt_device_failure& f = e.failures[0];
            const std::string want = c.text;
            if (want.back() == ' ') {
                EXPECT_EQ(f.text.compare(0, want.size(), want), 0) << f.text;
                const std::string tail = " s, through 3 restarts";
                EXPECT_TRUE(f.text.size() > tail.size() &&
                            f.text.compare(f.text.size() - tail.size(), tail.size(), tail) == 0)
                    << f.text;
                EXPECT_EQ(f.detail, "vt_asi_renderer: " + f.text);
            } else {
                EXPECT_EQ(f.text, want);
                EXPECT_EQ(f.detail, "sim: refused");
            }
            EXPECT_TRUE(e.m_engine.failed());
            EXPECT_FALSE(e.m_dev->is_open()) << "a device given up stays open";
            EXPECT_FALSE(e.eos_posted()) << "an end of stream posted for what never aired";
            continue;
        }
        // Back: the stream that comes after the reset plays, and ends.
        EXPECT_TRUE(e.failures.empty());
        e.m_engine.device_watch().set_dead_for(std::chrono::hours(1));
        const auto more = asitest::make_pcr_stream(27000000ULL * 100, 270000, 10, 1000);
        e.push(more.ts.bytes());
        e.m_engine.end_of_stream();
        e.play_until(40 * kFrame);
        EXPECT_TRUE(e.eos_posted());
        std::size_t bad = 0, broken = 0;
        const auto packets = e.wire(bad, broken);
        ASSERT_FALSE(packets.empty());
        EXPECT_EQ(vttest::ts_serial(packets.front().bytes.data()), 1000u);
        EXPECT_EQ(packets.size(), more.ts.packets());
    }
}

TEST(AsiProcessRenderer, UnderflowAlarmOnlyAfterTheGracePeriod)
{
    struct grace_case {
        bool grace_over;
        std::size_t pcrs;  // ready: a fifo of (pcrs - 1) * 10 ms
        std::uint32_t alarms;
    };
    const grace_case cases[] = {
        {false, 0, 0},  // empty, but within the first 31 s
        {true, 0, 1},   // empty after it
        {true, 2, 1},   // 10 ms: one hundredth of the latency
        {true, 3, 0},   // 20 ms: more than that
    };
    for (const auto& c : cases) {
        sim_engine e;
        ASSERT_TRUE(e.init(1000));
        if (c.pcrs) {
            // One PCR more: the last waits for the next one.
            e.push(asitest::pcr_only(0, 270000, c.pcrs + 1).bytes());
        }
        if (c.grace_over)
            e.m_state.start -= std::chrono::seconds(32);
        e.m_engine.run_pass(e.m_state);
        EXPECT_EQ(e.count(e.m_alarms.underflow_alarm()), c.alarms) << c.grace_over << " " << c.pcrs;
    }
}

TEST(AsiProcessRenderer, WithoutSourceNameNoAlarmIsMade)
{
    vt_alarms_dispatcher alarms;
    vttest::fake_alarm_manager host;
    alarms.set_alarm_manager(&host);
    alarms.start();
    EXPECT_FALSE(alarms.underflow_alarm());
    EXPECT_FALSE(alarms.overflow_alarm());
    alarms.fifo_underflow_event();
    alarms.fifo_overflow_event();
    EXPECT_TRUE(host.held().empty());
    alarms.stop();
}

TEST(AsiProcessRenderer, AlarmsLiveFromRunToRunUnderTheSameSourceName)
{
    vt_alarms_dispatcher alarms;
    vttest::fake_alarm_manager host;
    alarms.set_alarm_manager(&host);
    alarms.set_source_name("asi-out-1");
    alarms.start();
    const auto under = alarms.underflow_alarm();
    const auto over = alarms.overflow_alarm();
    ASSERT_TRUE(under && over);
    EXPECT_EQ(under->get_data().code, eAlarmRemuxerOutputUnderflow);
    EXPECT_EQ(under->get_data().description, "Output buffer underflow");
    EXPECT_EQ(over->get_data().code, eAlarmRemuxerOutputOverflow);
    EXPECT_EQ(over->get_data().description, "Output buffer overflow");
    EXPECT_EQ(host.held().size(), 2u);
    alarms.fifo_overflow_event();
    alarms.fifo_overflow_event();
    EXPECT_EQ(over->get_data().count, 2u);
    alarms.stop();
    EXPECT_TRUE(host.held().empty());
    EXPECT_FALSE(alarms.underflow_alarm());
    alarms.fifo_underflow_event();  // between runs: nothing
    EXPECT_EQ(under->get_data().count, 0u);
    alarms.start();
    EXPECT_EQ(alarms.underflow_alarm(), under);
    EXPECT_EQ(alarms.overflow_alarm(), over);
    EXPECT_EQ(host.held().size(), 2u);
    EXPECT_EQ(host.duplicate_registrations(), 0u);
    // A new source name: new alarms.
    alarms.stop();
    alarms.set_source_name("asi-out-2");
    alarms.start();
    EXPECT_NE(alarms.underflow_alarm(), under);
    EXPECT_EQ(alarms.underflow_alarm()->get_data().source, "asi-out-2");
    alarms.stop();
}

TEST(AsiProcessRenderer, FlushForgetsThePacketsBeforeItAndStartsOver)
{
    sim_engine e;
    ASSERT_TRUE(e.init(100));
    const auto a = asitest::make_pcr_stream(0, 270000, 100);
    e.push(a.ts.bytes());
    e.play_until(5 * kFrame);
    const std::uint64_t before = e.m_dev->frames_written();
    ASSERT_GT(before, 0u);
    e.m_engine.flush();
    EXPECT_EQ(e.m_engine.fifo().get_fullness(), 0);
    // Another stream far away in time starts afresh: its first packet opens
    // the next buffer written.
    const auto b = asitest::make_pcr_stream(27000000ULL * 5000, 270000, 30, 10000);
    e.push(b.ts.bytes());
    e.play_until(40 * kFrame);
    std::size_t bad = 0, broken = 0;
    const auto packets = e.wire(bad, broken);
    EXPECT_EQ(broken, 0u);
    std::size_t from_b = 0;
    std::uint32_t last_a = 0;
    for (const auto& p : packets) {
        const std::uint32_t serial = vttest::ts_serial(p.bytes.data());
        if (serial >= 10000) {
            if (from_b++ == 0) {
                EXPECT_EQ(serial, 10000u);
                EXPECT_EQ(p.symbol % 540000, 0u);
            }
        } else {
            EXPECT_EQ(from_b, 0u) << "a packet from before the flush after it";
            last_a = serial;
        }
    }
    EXPECT_GT(from_b, 0u);
    EXPECT_LT(last_a, a.ts.packets() - 1);  // the rest of the first stream was dropped
}

// A stream whose clock runs 50 ppm fast against the board's, arriving as a
// live source sends it, for an hour of board time. The delay from a PCR
// packet's arrival to its playout must stay put with the PLL and drift by
// 50 us per second without it.
struct drift_sample {
    double seconds;   // board time
    double delay_ms;  // playout (device time) minus arrival (board time), plus a constant
};

std::vector<drift_sample> run_drift(bool pll, std::int64_t seconds)
{
    constexpr std::uint64_t kSymbols = 5400;  // a narrow link: the coder's work stays small
    constexpr double kPpm = 50e-6;
    constexpr std::uint64_t kPcrInterval = 1080000;  // 40 ms of stream clock
    sim_engine e(kSymbols, false);
    std::vector<drift_sample> r;
    EXPECT_TRUE(e.init(200, mpegcore::pcr_time_type, pll));
    // Board arrival time (units) of each PCR packet by serial.
    std::vector<std::int64_t> arrival;
    std::uint32_t serial = 0;
    std::uint64_t pcr = 27000000ULL * 7 + 12345;
    // The stream clock: PCR ticks per 100 ns of board time.
    const double ticks_per_unit = 2.7 * (1 + kPpm);
    double next_pcr_at = 0;  // board units
    std::uint64_t sampled = UINT64_MAX;
    // Every tenth second, the first PCR packet of a buffer is looked for.
    e.m_dev->on_buffer = [&](std::uint64_t frame, const std::vector<std::uint8_t>& bytes) {
        // One sample in every 10 s: the first PCR packet of the two buffers
        // that open it (PCRs come every other buffer).
        if (frame % 500 > 1 || (frame % 500 == 1 && sampled == frame - 1))
            return;
        std::size_t bad = 0;
        for (const auto& run : vtemu::decode_asi(bytes.data(), bytes.size(), bad)) {
            if (run.bytes.size() != 188 || run.bytes[0] != 0x47 || vttest::ts_pcr(run.bytes.data()) < 0)
                continue;
            const std::uint32_t s = vttest::ts_serial(run.bytes.data());
            const double played =
                static_cast<double>(frame) * kFrame + static_cast<double>(run.first_symbol) * kFrame / kSymbols;
            r.push_back({static_cast<double>(frame) / 50, (played - static_cast<double>(arrival[s])) / 10000.0});
            sampled = frame;
            break;
        }
    };
    vttest::ts_stream chunk;
    for (std::int64_t t = kFrame; t <= seconds * 10000000; t += kFrame) {
        // The packets the source sent by board time t: a PCR packet every
        // 40 ms of stream clock and two others after it.
        while (next_pcr_at <= static_cast<double>(t)) {
            arrival.resize(serial + 3, 0);
            arrival[serial] = static_cast<std::int64_t>(next_pcr_at);
            chunk.add(asitest::kPcrPid, serial++, true, pcr);
            chunk.add(0x101, serial++);
            chunk.add(0x102, serial++);
            pcr += kPcrInterval;
            next_pcr_at += static_cast<double>(kPcrInterval) / ticks_per_unit;
        }
        e.m_dev->set_time(t);
        if (!chunk.bytes().empty()) {
            e.push(chunk.bytes());
            chunk = vttest::ts_stream();
        }
        e.run();
    }
    EXPECT_EQ(e.m_engine.get_statistics()->nReset.load(), 0u);
    EXPECT_EQ(e.m_engine.get_statistics()->nSkipTSPackets.load(), 0u);
    return r;
}

TEST(AsiProcessRenderer, PllKeepsAFiftyPpmStreamFromDriftingOverAnHour)
{
    const auto with = run_drift(true, 3600);
    ASSERT_GT(with.size(), 300u);
    // The loop is slow (gain 1e-4): it takes up the drift over its first
    // minutes, then holds the delay. Without it the delay would grow by
    // 180 ms in the hour.
    double lo = 1e9, hi = -1e9, settled_lo = 1e9, settled_hi = -1e9;
    for (const auto& d : with) {
        lo = std::min(lo, d.delay_ms);
        hi = std::max(hi, d.delay_ms);
        if (d.seconds >= 1800) {
            settled_lo = std::min(settled_lo, d.delay_ms);
            settled_hi = std::max(settled_hi, d.delay_ms);
        }
    }
    EXPECT_LT(hi - lo, 16.0) << "delay from " << lo << " to " << hi << " ms";
    EXPECT_LT(settled_hi - settled_lo, 2.0) << "second half hour: " << settled_lo << " to " << settled_hi << " ms";
    // Without the PLL the same stream plays later and later: 50 us a second.
    const auto without = run_drift(false, 600);
    ASSERT_GT(without.size(), 50u);
    EXPECT_NEAR(without.back().delay_ms - without.front().delay_ms,
                50e-3 * (without.back().seconds - without.front().seconds), 1.0);
}

}  // namespace

// The ASI playout element's speed.
//
// 1. The symbol coder writing one 20 ms device buffer (540000 symbols, 675000
//    bytes) from the packets due in it, at 0, 1, 50 and 213 Mbit/s, beside
//    memset of the same buffer: the coder must store every byte of the
//    buffer, so memset is its floor. Fair: the same destination buffer, the
//    packets read from one contiguous block as the fifo's ring holds them,
//    both warm in cache after the first pass, CPU time per buffer.
// 2. The engine per 20 ms buffer at 50 Mbit/s: the fifo's intake of the
//    buffer's packets in 7-packet chain buffers and one worker pass on a
//    simulated device; heap allocations per buffer are counted (0 expected).
// 3. The whole element on the emulated board: CPU of the process per second
//    of a 50 Mbit/s stream played in real time (appsrc -> vt_asi_renderer),
//    beside the same stream pushed the same way into fakesink, which costs
//    the pushing and nothing else.
#include <gst/gst.h>

#include <dlfcn.h>
#include <time.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/alloc_counter.h"
#include "common/bench_main.h"
#include "tests/common/test_util.h"
#include "mpegcore/fifo/vt_mpegts_item_list.h"
#include "tests/emulator/vtemu.h"
#include "tests/mpegcore_fifo/test_mpegts_fifo_packets.h"
#include "tests/vt_asi_renderer/sim_device.h"
#include "vt_asi_renderer/vt_asi_process_renderer.h"
#include "vt_asi_renderer/vt_asi_symbol_coder.h"

namespace {

constexpr std::uint64_t kSymbols = 540000;
constexpr std::size_t kBytes = kSymbols / 4 * 5;
constexpr std::int64_t kSpan = 200000;  // 20 ms in 100 ns units

// Packets in 20 ms at a rate in Mbit/s.
std::size_t packets_per_buffer(double mbit)
{
    return static_cast<std::size_t>(mbit * 1e6 * 0.02 / (188 * 8));
}

// ---------------------------------------------------------------- coder

struct due_packets {
    explicit due_packets(std::size_t n) : block(n * 188 + 1)
    {
        vttest::ts_stream s;
        for (std::size_t i = 0; i < n; ++i)
            s.add(0x100 + (i % 4), static_cast<std::uint32_t>(i), i % 20 == 0, i * 1000);
        if (n)
            std::memcpy(block.data(), s.bytes().data(), s.bytes().size());
        for (std::size_t i = 0; i < n; ++i) {
            auto* item = new mpegcore::vt_mpegts_item(block.data() + i * 188, 188);
            item->copy_from(s.packet(i), 188);
            // Evenly over the buffer, as a constant-rate stream is due.
            item->set_time(static_cast<std::int64_t>(i) * kSpan / static_cast<std::int64_t>(n));
            items.push_back(item);
        }
    }
    std::vector<std::uint8_t> block;
    mpegcore::vt_mpegts_item_list items;
};

void BM_Coder(benchmark::State& state)
{
    const double mbit = static_cast<double>(state.range(0));
    due_packets due(packets_per_buffer(mbit));
    std::vector<std::uint8_t> buffer(kBytes);
    vt_asi_symbol_coder coder;
    std::size_t dropped = 0;
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        coder.clear();
        dropped += coder.fill(0, kSpan, buffer.data(), kSymbols, due.items).dropped;
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(buffer.data());
    state.counters["packets"] = static_cast<double>(due.items.size());
    state.counters["dropped"] = static_cast<double>(dropped);
    state.counters["allocs_per_buffer"] = static_cast<double>(scope.count()) / state.iterations();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

void BM_Memset(benchmark::State& state)
{
    std::vector<std::uint8_t> buffer(kBytes);
    for (auto _ : state) {
        std::memset(buffer.data(), 0, buffer.size());
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(buffer.data());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

// ---------------------------------------------------------------- engine

// Pushes `count` packets from `packets` in chain buffers of 7, then lets 20 ms
// of board time pass and runs the worker.
void push_and_pass(vt_asi_process_renderer& engine, asitest::sim_device& dev,
                   vt_asi_process_renderer::worker_state& worker, const std::uint8_t* packets, std::size_t count)
{
    for (std::size_t k = 0; k < count; k += 7)
        engine.push_data(0, packets + k * 188, std::min<std::size_t>(7, count - k) * 188);
    dev.set_time(dev.time() + kSpan);
    engine.run_pass(worker);
    engine.run_pass(worker);
}

void BM_EngineBuffer(benchmark::State& state)
{
    const double mbit = static_cast<double>(state.range(0));
    const std::size_t per_buffer = packets_per_buffer(mbit);
    vt_alarms_dispatcher alarms;
    auto dev = std::make_shared<asitest::sim_device>(kSymbols, false);
    vt_asi_process_renderer engine(alarms, dev);
    engine.init("sim", 38797312, 40, mpegcore::pcr_time_type, false, false);
    vt_asi_process_renderer::worker_state worker;
    // One second of stream with a PCR every 1 ms, made once; each buffer
    // takes the next 20 ms of it, with the PCRs moved on per round.
    const std::size_t round = per_buffer * 50;
    vttest::ts_stream s;
    const std::size_t pcr_every = std::max<std::size_t>(1, per_buffer / 20);
    for (std::size_t i = 0; i < round; ++i)
        s.add(0x100 + (i % pcr_every ? 1 : 0), static_cast<std::uint32_t>(i), i % pcr_every == 0,
              i * 27000000ULL / round);
    std::vector<std::uint8_t> bytes = s.bytes();
    std::uint64_t pcr_base = 0;
    std::size_t at = 0;
    auto one_buffer = [&] {
        push_and_pass(engine, *dev, worker, bytes.data() + at * 188, per_buffer);
        at += per_buffer;
        if (at + per_buffer > round) {
            // Next second: the same packets with their PCRs a second later.
            at = 0;
            pcr_base += 27000000;
            for (std::size_t i = 0; i < round; i += pcr_every) {
                vttest::ts_packet_fields p;
                p.pid = 0x100;
                p.has_pcr = true;
                p.pcr = pcr_base + i * 27000000ULL / round;
                p.serial = static_cast<std::uint32_t>(i);
                vttest::make_ts_packet(p, bytes.data() + i * 188);
            }
        }
    };
    // Fill up to steady state: every item made, the ring settled.
    for (int i = 0; i < 200; ++i)
        one_buffer();
    vtbench::AllocationScope scope;
    for (auto _ : state)
        one_buffer();
    state.counters["allocs_per_buffer"] = static_cast<double>(scope.count()) / state.iterations();
    state.counters["dropped"] = static_cast<double>(engine.get_statistics()->nSkipTSPackets.load());
    state.counters["resets"] = static_cast<double>(engine.get_statistics()->nReset.load());
}

// The same on a stream ffmpeg made (PAT, PMT, video and audio PES, PCRs on
// the video PID), about 50 Mbit/s: the parser under the fifo reads its
// tables and gathers its PES units too. Measured after 1.2 s of warm-up, over
// the next 1.6 s of the stream.
void BM_EngineBufferFfmpeg(benchmark::State& state)
{
    static const std::vector<std::uint8_t> ts = vttest::make_ffmpeg_ts(
        "-map 0:v -map 1:a -c:v mpeg2video -b:v 44M -minrate 44M -maxrate 44M -bufsize 2M -c:a mp2 "
        "-muxrate 50M",
        "1280x720", 3.2);
    if (ts.size() < 188 * 1000) {
        state.SkipWithError("ffmpeg made no stream");
        return;
    }
    vt_alarms_dispatcher alarms;
    auto dev = std::make_shared<asitest::sim_device>(kSymbols, false);
    vt_asi_process_renderer engine(alarms, dev);
    engine.init("sim", 38797312, 40, mpegcore::pcr_time_type, false, false);
    vt_asi_process_renderer::worker_state worker;
    const std::size_t per_buffer = packets_per_buffer(50);
    const std::size_t total = ts.size() / 188;
    std::size_t at = 0;
    auto one_buffer = [&] {
        const std::size_t n = at < total ? std::min(per_buffer, total - at) : 0;
        push_and_pass(engine, *dev, worker, ts.data() + at * 188, n);
        at += n;
    };
    for (int i = 0; i < 60; ++i)
        one_buffer();
    vtbench::AllocationScope scope;
    for (auto _ : state)
        one_buffer();
    state.counters["allocs_per_buffer"] = static_cast<double>(scope.count()) / state.iterations();
    state.counters["resets"] = static_cast<double>(engine.get_statistics()->nReset.load());
}

// ---------------------------------------------------------------- element

const char* kNode = "/dev/vtemu-asi-bench0";

bool gst_ready()
{
    static const bool ok = [] {
        char dir[] = "/tmp/vt-asi-bench-XXXXXX";
        if (!mkdtemp(dir))
            return false;
        const std::string conf = std::string(dir) + "/board.conf";
        FILE* f = std::fopen(conf.c_str(), "w");
        if (!f)
            return false;
        std::fprintf(f, "[node %s]\nkind = asi-out\n", kNode);
        std::fclose(f);
        setenv(VT_EMULATOR_CONFIG_ENV, conf.c_str(), 1);
        vtemu_reload();
        // The emulator has read it; nothing is left behind.
        std::remove(conf.c_str());
        rmdir(dir);
        gst_init(nullptr, nullptr);
        void* so = dlopen(VT_ASI_RENDERER_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        auto reg = so ? reinterpret_cast<void (*)()>(dlsym(so, "gst_plugin_vt_asi_renderer_register")) : nullptr;
        if (!reg)
            return false;
        reg();
        return true;
    }();
    return ok;
}

double process_cpu_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Plays `seconds` of a 50 Mbit/s PCR-paced stream through the sink made by
// `sink_desc`, pushing it in 7-packet buffers at the stream's own pace;
// returns the process CPU seconds spent.
double play_stream(const std::string& sink_desc, int seconds, double mbit)
{
    GError* err = nullptr;
    GstElement* pipe = gst_parse_launch(("appsrc name=src format=time ! " + sink_desc).c_str(), &err);
    if (!pipe) {
        if (err)
            g_error_free(err);
        return -1;
    }
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipe), "src");
    g_object_set(src, "caps", gst_caps_new_empty_simple("video/mpegts"), "max-bytes", static_cast<guint64>(0), nullptr);
    gst_element_set_state(pipe, GST_STATE_PLAYING);
    const std::size_t per_20ms = packets_per_buffer(mbit);
    const double cpu0 = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    std::uint32_t serial = 0;
    std::uint64_t pcr = 27000000ULL * 100;
    vttest::ts_stream chunk;
    for (int b = 0; b < seconds * 50; ++b) {
        // The stream's own pace: each 20 ms of it when it is due.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * b));
        std::vector<std::uint8_t> bytes(per_20ms * 188);
        for (std::size_t i = 0; i < per_20ms; ++i) {
            vttest::ts_packet_fields p;
            p.pid = i % 10 == 0 ? 0x100 : 0x101;
            p.has_pcr = i % 10 == 0;
            p.pcr = pcr + i * 540000 / per_20ms;
            p.serial = serial++;
            vttest::make_ts_packet(p, bytes.data() + i * 188);
        }
        pcr += 540000;
        for (std::size_t k = 0; k < per_20ms; k += 7) {
            const std::size_t n = std::min<std::size_t>(7, per_20ms - k);
            GstBuffer* buf = gst_buffer_new_memdup(bytes.data() + k * 188, n * 188);
            GST_BUFFER_PTS(buf) = GST_BUFFER_DTS(buf) = static_cast<GstClockTime>(b) * 20 * GST_MSECOND;
            GstFlowReturn ret = GST_FLOW_OK;
            g_signal_emit_by_name(src, "push-buffer", buf, &ret);
            gst_buffer_unref(buf);
        }
    }
    // Let the element play out what it holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double cpu = process_cpu_seconds() - cpu0;
    gst_element_set_state(pipe, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(pipe);
    return cpu;
}

void run_pipeline(benchmark::State& state, const std::string& sink)
{
    if (!gst_ready()) {
        state.SkipWithError("the plug-in could not be loaded");
        return;
    }
    const int seconds = 3;
    double cpu = 0;
    for (auto _ : state)
        cpu += play_stream(sink, seconds, static_cast<double>(state.range(0)));
    state.counters["cpu_ms_per_stream_s"] = cpu * 1e3 / (seconds * static_cast<double>(state.iterations()));
}

void BM_ElementPipeline(benchmark::State& state)
{
    run_pipeline(state, std::string("vt_asi_renderer latency=100 v4l2=") + kNode);
}

void BM_FakesinkPipeline(benchmark::State& state)
{
    run_pipeline(state, "fakesink sync=false");
}

BENCHMARK(BM_Memset)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Coder)->Arg(0)->Arg(1)->Arg(50)->Arg(213)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineBuffer)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineBufferFfmpeg)->Iterations(80)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ElementPipeline)
    ->Arg(50)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_FakesinkPipeline)
    ->Arg(50)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return vtbench::run_benchmarks(argc, argv, [](const vtbench::Results& r) {
        const double floor = r.cpu_ns("BM_Memset");
        if (floor > 0) {
            std::printf("symbol coder per 20 ms buffer (memset of the buffer %.1f us):\n", floor / 1e3);
            for (const char* rate : {"0", "1", "50", "213"}) {
                const std::string name = std::string("BM_Coder/") + rate;
                const double t = r.cpu_ns(name);
                if (t > 0)
                    std::printf("  %3s Mbit/s: %7.1f us, %.2f x memset, %.0f allocations per buffer\n", rate, t / 1e3,
                                t / floor, r.counter(name, "allocs_per_buffer"));
            }
        }
        const double engine = r.cpu_ns("BM_EngineBuffer/50");
        if (engine > 0)
            std::printf("engine per 20 ms buffer at 50 Mbit/s (intake and one pass): %.1f us, %.0f allocations\n",
                        engine / 1e3, r.counter("BM_EngineBuffer/50", "allocs_per_buffer"));
        const double real = r.cpu_ns("BM_EngineBufferFfmpeg/iterations:80");
        if (real > 0)
            std::printf("engine per 20 ms buffer of an ffmpeg stream at 50 Mbit/s: %.1f us, %.2f allocations\n",
                        real / 1e3, r.counter("BM_EngineBufferFfmpeg/iterations:80", "allocs_per_buffer"));
        const double el = r.counter("BM_ElementPipeline/50/iterations:1/process_time/real_time", "cpu_ms_per_stream_s");
        const double fs =
            r.counter("BM_FakesinkPipeline/50/iterations:1/process_time/real_time", "cpu_ms_per_stream_s");
        if (el > 0 && fs > 0)
            std::printf("element at 50 Mbit/s: %.1f ms CPU per second of stream; fakesink fed the same: %.1f ms; "
                        "ratio %.1f\n",
                        el, fs, el / fs);
    });
}

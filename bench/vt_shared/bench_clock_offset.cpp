// The offset of a pipeline clock from CLOCK_MONOTONIC, kept as both captures
// keep it (vt_clock_offset: the system clock's calibration, any other clock
// read between two close monotonic readings, the rule for interrupted
// readings, a lock), once a picture or an ASI block, beside the peer: the
// plain reading of the same clock that a GStreamer source stamping by the
// clock makes for each buffer (gst_clock_get_time, as GstBaseSrc's
// do-timestamp does) with the one reading of CLOCK_MONOTONIC that puts a
// driver's time stamp on it.
//
// Fairness: both sides read the same clock object on the same thread in the
// same process, one iteration per frame or block, and end with the same
// value in hand (the clock's time less CLOCK_MONOTONIC's); CPU time per
// iteration is what the capture thread pays, against a budget of 20 ms a
// block or 40 ms a frame. Two clocks: GStreamer's system clock, and a
// network clock (a GstNetClientClock on the loopback following a provider
// that serves CLOCK_REALTIME), whose every reading takes its locks and its
// calibration. Allocations are counted over the timed iterations (malloc
// too, which GLib uses).
#include <gst/gst.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "common/alloc_counter.h"
#include "common/bench_main.h"
#include "tests/common/network_clock.h"
#include "vt_shared/vt_clock_offset.h"

namespace {

vttest::network_clock* g_net = nullptr;

GstClock* clock_of(benchmark::State& state)
{
    if (state.range(0) == 0) {
        static GstClock* system = gst_system_clock_obtain();
        return system;
    }
    return g_net && g_net->synced() ? g_net->clock() : nullptr;
}

void report_allocations(benchmark::State& state, const vtbench::AllocationScope& scope)
{
    state.counters["allocs_per_op"] =
        benchmark::Counter(static_cast<double>(scope.count()) / static_cast<double>(state.iterations()));
}

void BM_CaptureOffset(benchmark::State& state)
{
    GstClock* clock = clock_of(state);
    if (!clock) {
        state.SkipWithError("no network clock");
        return;
    }
    vt_clock_offset offset(8);
    offset.set_clock(clock);
    std::int64_t value = 0;
    offset.update(value);
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        offset.update(value);
        benchmark::DoNotOptimize(value);
    }
    report_allocations(state, scope);
}

void BM_PlainReading(benchmark::State& state)
{
    GstClock* clock = clock_of(state);
    if (!clock) {
        state.SkipWithError("no network clock");
        return;
    }
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        const GstClockTime c = gst_clock_get_time(clock);
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        benchmark::DoNotOptimize(static_cast<std::int64_t>(c) - static_cast<std::int64_t>(GST_TIMESPEC_TO_TIME(ts)));
    }
    report_allocations(state, scope);
}

// Argument 0: the system clock; 1: the network clock.
BENCHMARK(BM_CaptureOffset)->Arg(0)->Arg(1);
BENCHMARK(BM_PlainReading)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    auto net = std::make_unique<vttest::network_clock>();
    if (net->synced())
        net->settle();
    g_net = net.get();
    return vtbench::run_benchmarks(argc, argv, [](const vtbench::Results& r) {
        for (const char* arg : {"0", "1"}) {
            const double ours = r.cpu_ns("BM_CaptureOffset/" + std::string(arg));
            const double peer = r.cpu_ns("BM_PlainReading/" + std::string(arg));
            if (peer > 0)
                std::printf("%s clock: the captures' offset %.0f ns, a plain reading %.0f ns, ratio %.2f; "
                            "allocations per reading %.2f\n",
                            arg[0] == '0' ? "system" : "network", ours, peer, ours / peer,
                            r.counter("BM_CaptureOffset/" + std::string(arg), "allocs_per_op"));
        }
    });
}

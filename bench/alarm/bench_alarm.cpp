// The alarm calls on the data paths: a no-data alarm's event for every
// buffer, a counter's event for every incident. Each runs beside its peer,
// the same work written directly (a steady-clock read and an atomic store;
// a mutex, a clock read and an increment), and the ratios are printed last.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/alloc_counter.h"
#include "common/bench_main.h"
#include "vt_common/vt_alarm_event.h"

namespace {

using std::chrono::seconds;

void report_allocations(benchmark::State& state, const vtbench::AllocationScope& scope)
{
    state.counters["allocs_per_iter"] =
        benchmark::Counter(static_cast<double>(scope.count()) / static_cast<double>(state.iterations()));
}

std::shared_ptr<vt_i_alarm_event> make_no_data()
{
    return std::make_shared<vt_alarm_event>(seconds(1), eAlarmRenderNoVideoInputData, vt_error_alarm, "out1",
                                            "No video data ", 0, 0);
}

std::shared_ptr<vt_i_alarm_event> make_counter()
{
    return std::make_shared<vt_alarm_counter>(seconds(1), eAlarmRenderOutputRepeat, vt_warning_alarm, "out1",
                                              "Repeat data on output", 0, 0);
}

// A host thread polling one alarm in the background, as the real host does.
class poller {
public:
    explicit poller(std::shared_ptr<vt_i_alarm_event> alarm)
        : m_thread([this, alarm] {
              while (!m_stop.load()) {
                  alarm->check();
                  std::this_thread::yield();
              }
          })
    {
    }
    ~poller()
    {
        m_stop.store(true);
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void BM_NoDataEvent(benchmark::State& state)
{
    auto alarm = make_no_data();
    std::unique_ptr<poller> host(state.range(0) ? new poller(alarm) : nullptr);
    vtbench::AllocationScope scope;
    for (auto _ : state)
        alarm->event(0);
    report_allocations(state, scope);
}

// Peer: the least a no-data event can do, inline.
void BM_PeerClockAndAtomicStore(benchmark::State& state)
{
    std::atomic<std::int64_t> time_point{0};
    std::atomic<bool> active{true};
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        time_point.store(std::chrono::steady_clock::now().time_since_epoch().count());
        active.store(false);
    }
    report_allocations(state, scope);
}

void BM_CounterEvent(benchmark::State& state)
{
    auto alarm = make_counter();
    std::unique_ptr<poller> host(state.range(0) ? new poller(alarm) : nullptr);
    alarm->event(1);  // activation (the only formatting) happens once, before the loop
    vtbench::AllocationScope scope;
    for (auto _ : state)
        alarm->event(1);
    report_allocations(state, scope);
}

// Peer: a mutex-guarded clock read and increment, inline.
void BM_PeerMutexClockIncrement(benchmark::State& state)
{
    std::mutex m;
    std::int64_t time_point = 0;
    std::uint32_t count = 0;
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        std::lock_guard<std::mutex> lock(m);
        time_point = std::chrono::steady_clock::now().time_since_epoch().count();
        ++count;
        benchmark::DoNotOptimize(time_point);
        benchmark::DoNotOptimize(count);
    }
    report_allocations(state, scope);
}

BENCHMARK(BM_NoDataEvent)->Arg(0)->Arg(1)->ArgName("polled");
BENCHMARK(BM_PeerClockAndAtomicStore);
BENCHMARK(BM_CounterEvent)->Arg(0)->Arg(1)->ArgName("polled");
BENCHMARK(BM_PeerMutexClockIncrement);

}  // namespace

int main(int argc, char** argv)
{
    // CPU time per iteration: the machine is shared, and a background poller
    // must not count.
    return vtbench::run_benchmarks(argc, argv, [](const vtbench::Results& r) {
        const char* pairs[][2] = {{"BM_NoDataEvent/polled:0", "BM_PeerClockAndAtomicStore"},
                                  {"BM_NoDataEvent/polled:1", "BM_PeerClockAndAtomicStore"},
                                  {"BM_CounterEvent/polled:0", "BM_PeerMutexClockIncrement"},
                                  {"BM_CounterEvent/polled:1", "BM_PeerMutexClockIncrement"}};
        for (const auto& p : pairs) {
            const double ours = r.cpu_ns(p[0]), peer = r.cpu_ns(p[1]);
            if (ours > 0 && peer > 0)
                std::printf("ratio %-34s / %-30s = %.2f\n", p[0], p[1], ours / peer);
        }
    });
}

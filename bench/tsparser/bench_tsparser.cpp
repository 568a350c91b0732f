// Throughput of the transport stream parser on the 1 GB ffmpeg mux of
// ts_mux.h with 1, 6 and 64 programs, fed in 1316-byte and 64 KiB chunks,
// beside the libdvbpsi loop and the bare header scan of this folder, in this
// process on the same memory, and GStreamer's tsparse as its own process
// (gst-launch-1.0 filesrc ! tsparse ! fakesink sync=false), rated by the
// child's CPU time, process start included.
//
// How it is fair: the parser and the libdvbpsi loop do the same work
// (ts_work.h: PAT, PMT and SDT decoded, continuity checked, every PES unit
// gathered whole and its ends read; both skip a table repeated unchanged:
// the parser by its bytes, libdvbpsi by its version); the scan frames and
// checks continuity only, the floor. All three run over the same mapped
// memory, touched once before timing, in the same chunks, so that the bytes
// stream through the caches as a capture buffer's would; each is rated by
// its CPU time. Allocations are counted after a warm-up pass over the whole
// mux by the shared counter (0 expected for the parser; the libdvbpsi loop's
// count needs the counter to see the C heap).
// Figures, and the ratios printed after the table, are per CPU second.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/alloc_counter.h"
#include "common/bench_main.h"
#include "dvbpsi_loop.h"
#include "header_scan.h"
#include "ts_mux.h"
#include "vt_loop.h"

extern char** environ;

namespace {

const int kPrograms[] = {1, 6, 64};
const int kChunks[] = {1316, 65536};

struct Mapped {
    int programs = 0;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};
Mapped g_mux;

// Maps the mux of `programs` programs (one at a time, so that only one
// gigabyte is resident), touching every page before any timing.
const Mapped* mux(int programs)
{
    if (g_mux.programs == programs)
        return &g_mux;
    if (g_mux.data)
        munmap(const_cast<std::uint8_t*>(g_mux.data), g_mux.size);
    g_mux = Mapped{};
    if (!ts_mux::make(programs))
        return nullptr;
    const std::string path = ts_mux::path(programs);
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return nullptr;
    const std::size_t size = ts_mux::file_size(path) / 188 * 188;
    void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    close(fd);
    if (p == MAP_FAILED)
        return nullptr;
    volatile std::uint8_t sum = 0;
    for (std::size_t i = 0; i < size; i += 4096)
        sum = static_cast<std::uint8_t>(sum + static_cast<const std::uint8_t*>(p)[i]);
    g_mux = Mapped{programs, static_cast<const std::uint8_t*>(p), size};
    return &g_mux;
}

void feed_chunks(const Mapped& m, std::size_t chunk, ts_feed_fn feed, void* ctx)
{
    for (std::size_t at = 0; at < m.size; at += chunk)
        feed(ctx, m.data + at, chunk < m.size - at ? chunk : m.size - at);
}

void set_counters(benchmark::State& state, const Mapped& m, double allocated, const ts_work& w)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(m.size));
    state.counters["MB_per_s"] =
        benchmark::Counter(static_cast<double>(m.size) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["allocs_per_iter"] = benchmark::Counter(allocated, benchmark::Counter::kAvgIterations);
    state.counters["pes_units"] = static_cast<double>(w.pes_units);
}

// One program's loop over the mux: a warm-up pass, then the timed ones.
template <class Loop>
void run_loop(benchmark::State& state, Loop& loop, ts_feed_fn feed, const ts_work& (*work)(const Loop&))
{
    const Mapped* m = mux(static_cast<int>(state.range(0)));
    if (!m) {
        state.SkipWithError("no mux");
        return;
    }
    const std::size_t chunk = static_cast<std::size_t>(state.range(1));
    feed_chunks(*m, chunk, feed, &loop);
    vtbench::AllocationScope allocs;
    for (auto _ : state)
        feed_chunks(*m, chunk, feed, &loop);
    // Read before the counter map allocates its entries.
    const double allocated = static_cast<double>(allocs.count());
    set_counters(state, *m, allocated, work(loop));
}

void BM_vt(benchmark::State& state)
{
    auto loop = std::make_unique<vt_loop>();
    run_loop<vt_loop>(state, *loop, &vt_loop::feed, [](const vt_loop& l) -> const ts_work& { return l.work; });
}

struct dvbpsi_holder {
    dvbpsi_loop* loop = dvbpsi_loop_new();
    ~dvbpsi_holder() { dvbpsi_loop_free(loop); }
};

void BM_dvbpsi(benchmark::State& state)
{
    dvbpsi_holder h;
    run_loop<dvbpsi_loop>(state, *h.loop, &dvbpsi_loop_feed,
                          [](const dvbpsi_loop& l) -> const ts_work& { return *dvbpsi_loop_work(&l); });
}

void BM_scan(benchmark::State& state)
{
    auto s = std::make_unique<header_scan>();
    header_scan_init(s.get());
    run_loop<header_scan>(state, *s, &header_scan_feed, [](const header_scan& h) -> const ts_work& { return h.work; });
}

// ---- GStreamer's tsparse, as its own process

void BM_tsparse(benchmark::State& state)
{
    const Mapped* m = mux(static_cast<int>(state.range(0)));
    if (!m) {
        state.SkipWithError("no mux");
        return;
    }
    const std::string block = "blocksize=" + std::to_string(state.range(1));
    const std::string loc = "location=" + ts_mux::path(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<std::string> args = {"gst-launch-1.0", "-q", "filesrc",  loc,         block, "!",
                                         "tsparse",        "!",  "fakesink", "sync=false"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        const auto t0 = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawnp(&pid, "gst-launch-1.0", nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("gst-launch-1.0 did not start");
            return;
        }
        int status = 0;
        struct rusage use {};
        wait4(pid, &status, 0, &use);
        const auto t1 = std::chrono::steady_clock::now();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("gst-launch-1.0 failed");
            return;
        }
        const double cpu = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) * 1e-6;
        state.SetIterationTime(cpu);
        state.counters["wall_s"] = std::chrono::duration<double>(t1 - t0).count();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(m->size));
    state.counters["MB_per_s"] =
        benchmark::Counter(static_cast<double>(m->size) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// MB per CPU second of the run whose name starts with `prefix` (the runner
// adds "/iterations:N" and "/manual_time"); 0 when none ran.
double rate(const vtbench::Results& r, const std::string& prefix)
{
    for (const auto& kv : r.all())
        if (kv.first.compare(0, prefix.size(), prefix) == 0 &&
            (kv.first.size() == prefix.size() || kv.first[prefix.size()] == '/')) {
            auto it = kv.second.counters.find("MB_per_s");
            return it != kv.second.counters.end() ? it->second : 0;
        }
    return 0;
}

void print_ratios(const vtbench::Results& r)
{
    std::printf("\n%-9s %-6s %9s %12s %12s %12s %11s %11s %11s\n", "programs", "chunk", "vt MB/s", "dvbpsi MB/s",
                "scan MB/s", "tsparse MB/s", "vt/dvbpsi", "scan/vt", "vt/tsparse");
    for (int programs : kPrograms)
        for (int chunk : kChunks) {
            const std::string args = "/" + std::to_string(programs) + "/" + std::to_string(chunk);
            const double vt = rate(r, "BM_vt" + args);
            const double dv = rate(r, "BM_dvbpsi" + args);
            const double sc = rate(r, "BM_scan" + args);
            const double ts = rate(r, "BM_tsparse" + args);
            if (vt <= 0)
                continue;
            std::printf("%-9d %-6d %9.0f %12.0f %12.0f %12.0f %10.2fx %10.2fx %10.2fx\n", programs, chunk, vt, dv, sc,
                        ts, dv > 0 ? vt / dv : 0.0, sc / vt, ts > 0 ? vt / ts : 0.0);
        }
}

}  // namespace

int main(int argc, char** argv)
{
    // Grouped by mux, so that each is mapped once.
    for (int programs : kPrograms) {
        for (int chunk : kChunks) {
            benchmark::RegisterBenchmark("BM_vt", BM_vt)
                ->Args({programs, chunk})
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("BM_dvbpsi", BM_dvbpsi)
                ->Args({programs, chunk})
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("BM_scan", BM_scan)
                ->Args({programs, chunk})
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("BM_tsparse", BM_tsparse)
                ->Args({programs, chunk})
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    const int rc = vtbench::run_benchmarks(argc, argv, print_ratios);
    if (g_mux.data)
        munmap(const_cast<std::uint8_t*>(g_mux.data), g_mux.size);
    return rc;
}

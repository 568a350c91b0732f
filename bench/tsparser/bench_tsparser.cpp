// Throughput of the transport stream parser on a mux of about 1 GB written by
// ffmpeg when the benchmark first runs (kept in /tmp for later runs), fed in
// 1316-byte and 64 KiB chunks, with 1, 16 and 64 programs. Beside it on the
// same file: GStreamer's tsparse element (gst-launch-1.0 filesrc ! tsparse !
// fakesink sync=false, timed from here by the child's CPU time, process start
// included) and a
// libdvbpsi harness that decodes PAT, PMTs and SDT and checks continuity.
// Prints MB/s of each, per CPU second, and the ratios; allocations per
// iteration are counted after a warm-up pass over the whole mux (0 expected
// for the parser).
#include <benchmark/benchmark.h>

// libdvbpsi's headers lean on each other: this order.
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/demux.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/pmt.h>
#include <dvbpsi/sdt.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/alloc_counter.h"
#include "common/bench_main.h"
#include "mpegcore/BaseMpegParser.h"

extern char** environ;

namespace {

constexpr std::size_t kTargetBytes = std::size_t(1) << 30;

// ---- the mux

std::string mux_path(int programs) { return "/tmp/vt_tsparse_bench_" + std::to_string(programs) + "p.ts"; }

bool run(const std::string& cmd)
{
    std::fprintf(stderr, "bench_tsparser: %s\n", cmd.c_str());
    return std::system(cmd.c_str()) == 0;
}

std::size_t file_size(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

// A 4 s clip of noisy 720x576 MPEG-2 video (about 100 Mbit/s) and MP2 audio,
// looped and mapped into `programs` programs for about 1 GB in all.
bool make_mux(int programs)
{
    const std::string path = mux_path(programs);
    if (file_size(path) > kTargetBytes * 9 / 10)
        return true;
    const std::string base = "/tmp/vt_tsparse_bench_base.ts";
    if (file_size(base) < (10u << 20) &&
        !run("ffmpeg -nostdin -y -hide_banner -loglevel error -f lavfi -i "
             "\"testsrc2=size=720x576:rate=25,noise=alls=60:allf=t\" -f lavfi -i sine=frequency=440:sample_rate=48000 "
             "-map 0:v -map 1:a -c:v mpeg2video -q:v 2 -c:a mp2 -b:a 192k -t 4 -f mpegts " + base + ".part && mv " +
             base + ".part " + base))
        return false;
    const double perProgramPerSecond = static_cast<double>(file_size(base)) / 4.0;
    const double seconds = static_cast<double>(kTargetBytes) / (perProgramPerSecond * programs);
    const int loops = static_cast<int>(seconds / 4.0) + 1;
    std::string cmd = "ffmpeg -nostdin -y -hide_banner -loglevel error -stream_loop " + std::to_string(loops) + " -i " +
                      base;
    for (int i = 0; i < programs; ++i)
        cmd += " -map 0:v -map 0:a";
    cmd += " -c copy";
    if (programs > 1)
        for (int i = 0; i < programs; ++i)
            cmd += " -program program_num=" + std::to_string(i + 1) + ":st=" + std::to_string(2 * i) +
                   ":st=" + std::to_string(2 * i + 1);
    // Short service names: ffmpeg writes one SDT section of at most 1 KB.
    if (programs > 1)
        for (int i = 0; i < programs; ++i)
            cmd += " -metadata:p:" + std::to_string(i) + " service_name=s -metadata:p:" + std::to_string(i) +
                   " service_provider=p";
    char t[32];
    std::snprintf(t, sizeof t, "%.3f", seconds);
    cmd += std::string(" -t ") + t + " -f mpegts " + path + ".part && mv " + path + ".part " + path;
    return run(cmd);
}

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
    if (!make_mux(programs))
        return nullptr;
    const std::string path = mux_path(programs);
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return nullptr;
    const std::size_t size = file_size(path) / 188 * 188;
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

template <class Feed>
void feed_chunks(const Mapped& m, std::size_t chunk, std::size_t limit, Feed&& feed)
{
    const std::size_t end = limit < m.size ? limit : m.size;
    for (std::size_t at = 0; at < end; at += chunk)
        feed(m.data + at, chunk < end - at ? chunk : end - at);
}

void set_rate(benchmark::State& state, const Mapped& m)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(m.size));
    state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(m.size) / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

// ---- this parser, as the ASI capture uses it: every packet on, continuity
// reported

class CountingParser : public mpegcore::CBaseMpegParser {
public:
    CountingParser() : CBaseMpegParser(true) {}
    std::uint64_t packets = 0, ccErrors = 0, tables = 0;
    int OnProcess(std::uint32_t, mpegcore::transport_packet& tp) override
    {
        packets += tp.PID != 0x1FFF;
        return 0;
    }
    void on_cc_error(std::uint16_t) override { ++ccErrors; }
    int OnPMT(mpegcore::CBaseMpegProgram*, mpegcore::CPMT*) override { ++tables; return 0; }
    int OnSDT(mpegcore::CSDT*) override { ++tables; return 0; }
};

void BM_vt(benchmark::State& state)
{
    const Mapped* m = mux(static_cast<int>(state.range(0)));
    if (!m) {
        state.SkipWithError("no mux");
        return;
    }
    const std::size_t chunk = static_cast<std::size_t>(state.range(1));
    CountingParser parser;
    feed_chunks(*m, chunk, m->size, [&](const std::uint8_t* p, std::size_t n) { parser.Process(p, n); });
    vtbench::AllocationScope allocs;
    for (auto _ : state)
        feed_chunks(*m, chunk, m->size, [&](const std::uint8_t* p, std::size_t n) { parser.Process(p, n); });
    // Read before the counter map allocates its entries.
    const double allocated = static_cast<double>(allocs.count());
    set_rate(state, *m);
    state.counters["allocs_per_iter"] = benchmark::Counter(allocated, benchmark::Counter::kAvgIterations);
    state.counters["tables"] = static_cast<double>(parser.tables);
    benchmark::DoNotOptimize(parser.packets);
}

// ---- libdvbpsi: PAT, each PMT the PAT names, SDT; continuity per PID

class DvbpsiHarness {
public:
    DvbpsiHarness()
    {
        m_pat = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
        dvbpsi_pat_attach(m_pat, &onPat, this);
        m_sdt = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
        dvbpsi_AttachDemux(m_sdt, &onNewSubtable, this);
        std::memset(m_cc, 0xFF, sizeof m_cc);
    }
    ~DvbpsiHarness()
    {
        dvbpsi_pat_detach(m_pat);
        dvbpsi_delete(m_pat);
        dvbpsi_DetachDemux(m_sdt);
        dvbpsi_delete(m_sdt);
        for (auto& e : m_pmt) {
            dvbpsi_pmt_detach(e.second);
            dvbpsi_delete(e.second);
        }
    }
    std::uint64_t ccErrors = 0, tables = 0;

    void feed(const std::uint8_t* p, std::size_t n)
    {
        if (m_tail) {
            const std::size_t k = std::min(n, 188 - m_tail);
            std::memcpy(m_buf + m_tail, p, k);
            m_tail += k;
            p += k;
            n -= k;
            if (m_tail < 188)
                return;
            packet(m_buf);
            m_tail = 0;
        }
        for (; n >= 188; p += 188, n -= 188)
            packet(const_cast<std::uint8_t*>(p));
        std::memcpy(m_buf, p, n);
        m_tail = n;
    }

private:
    void packet(std::uint8_t* p)
    {
        if (p[0] != 0x47)
            return;
        const std::uint16_t pid = static_cast<std::uint16_t>((p[1] & 0x1F) << 8 | p[2]);
        if (pid == 0x1FFF)
            return;
        const std::uint8_t cc = p[3] & 0x0F;
        const bool payload = p[3] & 0x10;
        if (m_cc[pid] != 0xFF && cc != ((m_cc[pid] + (payload ? 1 : 0)) & 0x0F))
            ++ccErrors;
        m_cc[pid] = cc;
        if (pid == 0)
            dvbpsi_packet_push(m_pat, p);
        else if (pid == 0x11)
            dvbpsi_packet_push(m_sdt, p);
        else if (dvbpsi_t* h = m_pmtByPid[pid])
            dvbpsi_packet_push(h, p);
    }
    static void onPat(void* self, dvbpsi_pat_t* pat)
    {
        auto* h = static_cast<DvbpsiHarness*>(self);
        ++h->tables;
        for (dvbpsi_pat_program_t* prog = pat->p_first_program; prog; prog = prog->p_next) {
            if (!prog->i_number || h->m_pmtByPid[prog->i_pid])
                continue;
            dvbpsi_t* d = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
            dvbpsi_pmt_attach(d, prog->i_number, &onPmt, h);
            h->m_pmt[prog->i_pid] = d;
            h->m_pmtByPid[prog->i_pid] = d;
        }
        dvbpsi_pat_delete(pat);
    }
    static void onPmt(void* self, dvbpsi_pmt_t* pmt)
    {
        ++static_cast<DvbpsiHarness*>(self)->tables;
        dvbpsi_pmt_delete(pmt);
    }
    static void onSdt(void* self, dvbpsi_sdt_t* sdt)
    {
        ++static_cast<DvbpsiHarness*>(self)->tables;
        dvbpsi_sdt_delete(sdt);
    }
    static void onNewSubtable(dvbpsi_t* d, std::uint8_t tableId, std::uint16_t extension, void* self)
    {
        if (tableId == 0x42)
            dvbpsi_sdt_attach(d, tableId, extension, &onSdt, self);
    }

    dvbpsi_t* m_pat;
    dvbpsi_t* m_sdt;
    std::map<std::uint16_t, dvbpsi_t*> m_pmt;
    dvbpsi_t* m_pmtByPid[8192] = {};
    std::uint8_t m_cc[8192];
    std::uint8_t m_buf[188];
    std::size_t m_tail = 0;
};

void BM_dvbpsi(benchmark::State& state)
{
    const Mapped* m = mux(static_cast<int>(state.range(0)));
    if (!m) {
        state.SkipWithError("no mux");
        return;
    }
    const std::size_t chunk = static_cast<std::size_t>(state.range(1));
    DvbpsiHarness h;
    feed_chunks(*m, chunk, m->size, [&](const std::uint8_t* p, std::size_t n) { h.feed(p, n); });
    vtbench::AllocationScope allocs;
    for (auto _ : state)
        feed_chunks(*m, chunk, m->size, [&](const std::uint8_t* p, std::size_t n) { h.feed(p, n); });
    const double allocated = static_cast<double>(allocs.count());
    set_rate(state, *m);
    state.counters["allocs_per_iter"] = benchmark::Counter(allocated, benchmark::Counter::kAvgIterations);
    state.counters["tables"] = static_cast<double>(h.tables);
}

// ---- GStreamer's tsparse, as its own process

void BM_tsparse(benchmark::State& state)
{
    const Mapped* m = mux(static_cast<int>(state.range(0)));
    if (!m) {
        state.SkipWithError("no mux");
        return;
    }
    const std::string path = mux_path(static_cast<int>(state.range(0)));
    const std::string block = "blocksize=" + std::to_string(state.range(1));
    const std::string loc = "location=" + path;
    for (auto _ : state) {
        std::vector<std::string> args = {"gst-launch-1.0", "-q", "filesrc", loc, block, "!", "tsparse",
                                         "!", "fakesink", "sync=false"};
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
        struct rusage use{};
        wait4(pid, &status, 0, &use);
        const auto t1 = std::chrono::steady_clock::now();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("gst-launch-1.0 failed");
            return;
        }
        // The child's CPU time (user and system), comparable with the CPU
        // time the in-process benchmarks are rated by on a shared machine.
        const double cpu = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) * 1e-6;
        state.SetIterationTime(cpu);
        state.counters["wall_s"] = std::chrono::duration<double>(t1 - t0).count();
    }
    set_rate(state, *m);
}

// MB/s of the first run whose name starts with `prefix`; 0 when none ran.
double rate(const vtbench::Results& r, const std::string& prefix)
{
    for (const auto& kv : r.all())
        if (kv.first.rfind(prefix, 0) == 0) {
            auto it = kv.second.counters.find("MB_per_s");
            return it != kv.second.counters.end() ? it->second : 0;
        }
    return 0;
}

void print_ratios(const vtbench::Results& r)
{
    std::printf("\n%-10s %-7s %12s %12s %12s %10s %10s\n", "programs", "chunk", "vt MB/s", "tsparse MB/s",
                "dvbpsi MB/s", "vt/tsparse", "vt/dvbpsi");
    for (int programs : {1, 16, 64})
        for (int chunk : {1316, 65536}) {
            const std::string args = std::to_string(programs) + "/" + std::to_string(chunk) + "/";
            const double vt = rate(r, "BM_vt/" + args);
            const double ts = rate(r, "BM_tsparse/" + args);
            const double dv = rate(r, "BM_dvbpsi/" + args);
            if (vt <= 0)
                continue;
            std::printf("%-10d %-7d %12.0f %12.0f %12.0f %9.2fx %9.2fx\n", programs, chunk, vt, ts, dv,
                        ts > 0 ? vt / ts : 0.0, dv > 0 ? vt / dv : 0.0);
        }
}

}  // namespace

int main(int argc, char** argv)
{
    // Grouped by mux, so that each is mapped once.
    for (int programs : {1, 16, 64}) {
        for (int chunk : {1316, 65536}) {
            benchmark::RegisterBenchmark("BM_vt", BM_vt)->Args({programs, chunk})->Iterations(3)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("BM_dvbpsi", BM_dvbpsi)->Args({programs, chunk})->Iterations(2)->Unit(benchmark::kMillisecond);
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

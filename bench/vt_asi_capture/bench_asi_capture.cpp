// The ASI capture path per 20 ms device block at 213 Mbit/s (532,500 bytes,
// not a whole number of packets, so the synchroniser keeps a tail as on the
// wire): synchroniser, transport stream provider (parser, continuity
// check, packing into pool buffers), push into fakesink. Beside it,
// GStreamer's own `filesrc ! tsparse ! fakesink` over the same file read in
// blocks of the same size.
//
// Fairness: both sides take the same bytes (an ffmpeg-made programme, made
// once into /tmp) in the same block size and end in the same fakesink
// (sync=false, no last sample kept); both parse every packet and hand on
// buffers downstream. The capture path is driven on the benchmark thread
// through the engine's own block entry, exactly as its capture thread calls
// it, so it is rated by that thread's CPU time; tsparse runs in its own
// streaming thread, so it is rated by the process's CPU time over the run
// (the file is in the page cache after the first pass). Both figures are CPU
// time per block; the 20 ms a block lasts on the wire is the real-time
// budget. Allocations are counted over the timed blocks after one warm-up
// pass over the file; the shared counter sees malloc (which GLib uses) as
// well as operator new.
#include <gst/gst.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/alloc_counter.h"
#include "common/bench_main.h"
#include "vt_asi_capture/gstvtasicapture.h"
#include "vt_asi_capture/vt_asi_capture.h"

extern "C" void gst_plugin_vtasicapture_register(void);

namespace {

constexpr std::size_t kBlock = 532500;  // 213 Mbit/s for 20 ms
constexpr double kBlockSeconds = 0.020;
const char* kFile = "/tmp/vt_asi_capture_bench.ts";

const std::vector<std::uint8_t>& stream()
{
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> v;
        auto load = [&v] {
            v.clear();
            if (FILE* f = std::fopen(kFile, "rb")) {
                std::uint8_t buf[65536];
                std::size_t n;
                while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                    v.insert(v.end(), buf, buf + n);
                std::fclose(f);
            }
        };
        load();
        if (v.size() < 40 * kBlock) {
            // Two programmes of 720p MPEG-2 video and audio at a constant rate:
            // about 80 blocks.
            const std::string cmd =
                std::string("ffmpeg -nostdin -hide_banner -loglevel error -y") +
                " -f lavfi -i testsrc=size=1280x720:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000"
                " -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=frequency=880:sample_rate=48000"
                " -map 0:v -map 1:a -map 2:v -map 3:a -c:v mpeg2video -b:v 40M -minrate 40M -maxrate 40M -bufsize 4M "
                "-c:a mp2 -muxrate 90M"
                " -program program_num=1:st=0:st=1 -program program_num=2:st=2:st=3 -t 4 -f mpegts " +
                kFile;
            if (std::system(cmd.c_str()) == 0)
                load();
        }
        return v;
    }();
    return bytes;
}

// The element with its pad linked to a fakesink; the engine started as at
// PAUSED to PLAYING, but with no device, so its own capture thread idles
// and the benchmark thread feeds the blocks.
class capture_rig {
public:
    capture_rig()
    {
        m_element = gst_element_factory_make("vtasicapture", nullptr);
        m_sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(m_sink, "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, nullptr);
        g_object_set(m_element, "alarm-source-name", "bench", nullptr);
        m_pipeline = gst_pipeline_new(nullptr);
        gst_bin_add_many(GST_BIN(m_pipeline), m_element, m_sink, nullptr);
        gst_element_link(m_element, m_sink);
        gst_element_set_state(m_sink, GST_STATE_PLAYING);
        m_pad = gst_element_get_static_pad(m_element, "src_asi");
        gst_pad_set_active(m_pad, TRUE);
        engine()->start();
    }
    ~capture_rig()
    {
        engine()->stop();
        gst_pad_set_active(m_pad, FALSE);
        gst_object_unref(m_pad);
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
    }
    vt_asi_capture* engine() const
    {
        return static_cast<vt_asi_capture*>(reinterpret_cast<_Gstvtasicapture*>(m_element)->pCapture);
    }

private:
    GstElement* m_pipeline = nullptr;
    GstElement* m_element = nullptr;
    GstElement* m_sink = nullptr;
    GstPad* m_pad = nullptr;
};

void BM_CapturePath(benchmark::State& state)
{
    const auto& s = stream();
    const std::size_t blocks = s.size() / kBlock;
    if (blocks < 2) {
        state.SkipWithError("no stream (ffmpeg failed)");
        return;
    }
    capture_rig rig;
    vt_asi_capture* engine = rig.engine();
    std::uint64_t seq = 3;
    auto feed = [&] {
        const std::size_t at = (seq % blocks) * kBlock;
        const std::uint64_t t = seq * 20000000ull;
        engine->push_data(t, t + 20000000ull, seq, const_cast<std::uint8_t*>(s.data() + at), kBlock);
        ++seq;
    };
    // Warm-up: two passes over the file fill the pool and the parser's
    // state, and make the continuity counter of every PID that the jump
    // from the file's end back to its start breaks (a counter is made on a
    // PID's first error: once per PID and run, never per block).
    for (std::size_t i = 0; i < 2 * blocks; ++i)
        feed();
    const std::uint64_t bytes_before = engine->statistics().asi().get_data_counter();
    vtbench::AllocationScope allocs;
    for (auto _ : state)
        feed();
    state.counters["allocs_per_block"] =
        benchmark::Counter(static_cast<double>(allocs.count()), benchmark::Counter::kAvgIterations);
    state.counters["packets_per_block"] =
        benchmark::Counter(static_cast<double>(engine->statistics().asi().get_data_counter() - bytes_before) / 188.0,
                           benchmark::Counter::kAvgIterations);
    state.counters["bad_bytes"] = static_cast<double>(engine->statistics().asi().get_bad_bytes());
}

double process_cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// One run of filesrc ! tsparse ! fakesink over the whole file; each
// iteration's time is the process CPU time per block.
void BM_TsparsePeer(benchmark::State& state)
{
    const auto& s = stream();
    const std::size_t blocks = s.size() / kBlock;
    if (blocks < 2) {
        state.SkipWithError("no stream (ffmpeg failed)");
        return;
    }
    const std::string description = std::string("filesrc location=") + kFile + " blocksize=" + std::to_string(kBlock) +
                                    " ! tsparse ! fakesink sync=false async=false enable-last-sample=false";
    for (auto _ : state) {
        GError* error = nullptr;
        GstElement* p = gst_parse_launch(description.c_str(), &error);
        if (!p) {
            state.SkipWithError(error ? error->message : "tsparse pipeline");
            return;
        }
        GstBus* bus = gst_element_get_bus(p);
        const double cpu0 = process_cpu_seconds();
        gst_element_set_state(p, GST_STATE_PLAYING);
        GstMessage* m =
            gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        const double cpu = process_cpu_seconds() - cpu0;
        const bool ok = m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
        if (m)
            gst_message_unref(m);
        gst_element_set_state(p, GST_STATE_NULL);
        gst_object_unref(bus);
        gst_object_unref(p);
        if (!ok) {
            state.SkipWithError("tsparse pipeline failed");
            return;
        }
        state.SetIterationTime(cpu / static_cast<double>(blocks));
    }
}

BENCHMARK(BM_CapturePath)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_TsparsePeer)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    gst_plugin_vtasicapture_register();
    return vtbench::run_benchmarks(argc, argv, [](const vtbench::Results& r) {
        const double ours = r.cpu_ns("BM_CapturePath/min_time:2.000");
        const double peer = r.real_ns("BM_TsparsePeer/iterations:10/manual_time");
        if (ours <= 0)
            return;
        const double budget = kBlockSeconds * 1e9;
        std::printf("\nPer 20 ms block of 532,500 bytes (213 Mbit/s), CPU time:\n");
        std::printf("  vtasicapture path  %9.1f us  %5.2f%% of the block's 20 ms  (%.0f Mbit/s per core)\n", ours / 1e3,
                    100.0 * ours / budget, 213.0 * budget / ours);
        if (peer > 0)
            std::printf("  tsparse (peer)     %9.1f us  %5.2f%% of the block's 20 ms  ratio peer/ours %.2fx\n",
                        peer / 1e3, 100.0 * peer / budget, peer / ours);
        std::printf("  allocations per block (new and malloc): %.3f\n",
                    r.counter("BM_CapturePath/min_time:2.000", "allocs_per_block"));
    });
}

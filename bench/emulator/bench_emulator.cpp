// The emulator fills every captured buffer in the client's own thread, so
// its per-frame work must stay well inside a frame period at UHD rates.
// Each case runs beside a peer on the same input, and the ratios are printed
// at the end:
//   picture refresh (1080 rows)  vs  memcpy of the whole frame (the floor)
//   VBI packing (one HD field)    vs  memcpy of the same 16-bit samples
//   embedded audio as ST 299 ancillary packets (16 channels, one frame)
//                                 vs  GStreamer's VBI encoder composing the
//                                     same packets (gst_video_vbi_encoder)
//   a whole 1080p50 slot through the emulated nodes (input: DQBUF, the
//   buffer filled with picture, VBI, audio, time code and record, QBUF;
//   output: QBUF, the slot played and hashed, DQBUF), and a whole 20 ms ASI
//   block (input 10 Mbit/s, output 675000 bytes)
//                                 vs  memcpy of the frame or block, the least
//                                     any driver does with it; each also as
//                                     a share of its period.
// The node cases run in real time (the emulator paces them): their figure
// is the CPU time the client thread spent per slot, waiting excluded, so
// they count exactly the work the emulator adds to its client.
#include <benchmark/benchmark.h>
#include <gst/video/video.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "common/alloc_counter.h"
#include "tests/emulator/harness/vtemu_harness.h"
#include "tests/emulator/vtemu.h"
#include "tests/emulator/vtemu_content.h"

namespace {

constexpr int width = 1920, height = 1080;

void BM_PictureRefresh(benchmark::State& state)
{
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 2);
    vtemu::picture_painter painter;
    painter.init(width);
    int stripe = painter.paint(frame.data(), width * 2, height, 0, 0, false, -1);
    uint64_t n = 1;
    vtbench::AllocationScope allocs;
    for (auto _ : state) {
        stripe = painter.paint(frame.data(), width * 2, height, n++, 0, false, stripe);
        benchmark::DoNotOptimize(frame.data());
    }
    state.counters["allocs_per_iter"] = static_cast<double>(allocs.count()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PictureRefresh);

void BM_PeerMemcpyFrame(benchmark::State& state)
{
    std::vector<uint8_t> src(static_cast<size_t>(width) * height * 2, 0x80), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_PeerMemcpyFrame);

constexpr size_t vbi_samples = 20 * 3840;

void BM_PackVbiField(benchmark::State& state)
{
    std::vector<uint16_t> lines(vbi_samples);
    for (size_t i = 0; i < lines.size(); ++i)
        lines[i] = static_cast<uint16_t>(i & 0x3FF);
    std::vector<uint8_t> packed(vbi_samples / 4 * 5);
    vtbench::AllocationScope allocs;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vtemu::pack10(lines.data(), lines.size(), packed.data()));
    }
    state.counters["allocs_per_iter"] = static_cast<double>(allocs.count()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PackVbiField);

void BM_PeerMemcpyVbiField(benchmark::State& state)
{
    std::vector<uint16_t> src(vbi_samples, 0x200), dst(vbi_samples);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size() * 2);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_PeerMemcpyVbiField);

constexpr uint32_t samples_per_frame = 1920;  // 25 Hz
constexpr int groups = 4;

void BM_AudioPackets(benchmark::State& state)
{
    std::vector<uint16_t> words;
    words.reserve(1 << 18);
    uint64_t first = 0;
    vtemu::append_audio_packets(words, false, groups, first, samples_per_frame);  // warm: capacity settles
    vtbench::AllocationScope allocs;
    for (auto _ : state) {
        words.clear();
        vtemu::append_audio_packets(words, false, groups, first, samples_per_frame);
        first += samples_per_frame;
        benchmark::DoNotOptimize(words.data());
    }
    state.counters["allocs_per_iter"] = static_cast<double>(allocs.count()) / static_cast<double>(state.iterations());
    state.counters["packets"] = groups * samples_per_frame;
}
BENCHMARK(BM_AudioPackets);

void BM_PeerGstVbiEncoder(benchmark::State& state)
{
    // The same 24 user words a packet, composed into 10-bit v210 lines by
    // GStreamer; a full line is written out and the encoder starts over.
    GstVideoVBIEncoder* enc = gst_video_vbi_encoder_new(GST_VIDEO_FORMAT_v210, width);
    std::vector<uint8_t> line(static_cast<size_t>(width + 47) / 48 * 128);
    uint8_t udw[24];
    uint64_t s = 0;
    for (auto _ : state) {
        for (uint32_t n = 0; n < samples_per_frame; ++n, ++s) {
            for (int g = 0; g < groups; ++g) {
                for (int k = 0; k < 24; ++k)
                    udw[k] = static_cast<uint8_t>(s + static_cast<uint64_t>(k));
                if (!gst_video_vbi_encoder_add_ancillary(enc, FALSE, static_cast<guint8>(0xE7 - g), 1, udw, 24)) {
                    gst_video_vbi_encoder_write_line(enc, line.data());
                    gst_video_vbi_encoder_add_ancillary(enc, FALSE, static_cast<guint8>(0xE7 - g), 1, udw, 24);
                }
            }
        }
        gst_video_vbi_encoder_write_line(enc, line.data());
        benchmark::DoNotOptimize(line.data());
    }
    gst_video_vbi_encoder_free(enc);
    state.counters["packets"] = groups * samples_per_frame;
}
BENCHMARK(BM_PeerGstVbiEncoder);

// ------------------------------------------------------------ whole slots

double thread_cpu_ns()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// One node streaming in real time; each iteration is one slot, timed as the
// CPU time the client spends on it.
void run_node(benchmark::State& state, vtemu::kind k, int mode, uint32_t type)
{
    vtemu::harness::temp_dir dir("vtemu-bench");
    vtemu::harness::board_config cfg;
    cfg.node("/dev/vtemu-bench", k).mode(mode);
    if (!cfg.load(dir)) {
        state.SkipWithError("emulator configuration");
        return;
    }
    const int fd = ::open("/dev/vtemu-bench", O_RDWR | O_NONBLOCK);
    const bool mplane = type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE || type == V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
    v4l2_requestbuffers r{};
    r.count = 4;
    r.type = type;
    r.memory = V4L2_MEMORY_MMAP;
    ioctl(fd, VIDIOC_REQBUFS, &r);
    v4l2_plane planes[3]{};
    auto describe = [&](uint32_t i) {
        v4l2_buffer b{};
        b.index = i;
        b.type = type;
        b.memory = V4L2_MEMORY_MMAP;
        if (mplane) {
            b.m.planes = planes;
            b.length = 3;
        }
        return b;
    };
    for (uint32_t i = 0; i < r.count; ++i) {
        v4l2_buffer b = describe(i);
        ioctl(fd, VIDIOC_QBUF, &b);
    }
    ioctl(fd, VIDIOC_STREAMON, &type);
    auto slot = [&] {
        pollfd p{fd, static_cast<short>(POLLIN | POLLOUT), 0};
        while (::poll(&p, 1, 1000) == 0) {}
        v4l2_buffer b = describe(0);
        ioctl(fd, VIDIOC_DQBUF, &b);
        ioctl(fd, VIDIOC_QBUF, &b);
    };
    // Warm-up: every buffer once filled whole (its first picture is painted
    // in full, later ones only where the moving stripe changes).
    for (uint32_t i = 0; i < 2 * r.count; ++i)
        slot();
    vtbench::AllocationScope allocs;
    for (auto _ : state) {
        const double t0 = thread_cpu_ns();
        slot();
        state.SetIterationTime((thread_cpu_ns() - t0) / 1e9);
    }
    state.counters["allocs_per_slot"] = static_cast<double>(allocs.count()) / static_cast<double>(state.iterations());
    ioctl(fd, VIDIOC_STREAMOFF, &type);
    ::close(fd);
}

void BM_InputSlot1080p50(benchmark::State& state)
{
    run_node(state, vtemu::kind::sdi_in_mplane, 4, V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE);
}
BENCHMARK(BM_InputSlot1080p50)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond);

void BM_OutputSlot1080p50(benchmark::State& state)
{
    run_node(state, vtemu::kind::sdi_out_mplane, 4, V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE);
}
BENCHMARK(BM_OutputSlot1080p50)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond);

void BM_AsiInBlock(benchmark::State& state)
{
    run_node(state, vtemu::kind::asi_in, 2, V4L2_BUF_TYPE_VIDEO_CAPTURE);
}
BENCHMARK(BM_AsiInBlock)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);

void BM_AsiOutBlock(benchmark::State& state)
{
    run_node(state, vtemu::kind::asi_out, 2, V4L2_BUF_TYPE_VIDEO_OUTPUT);
}
BENCHMARK(BM_AsiOutBlock)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);

void BM_PeerMemcpyAsiBlock(benchmark::State& state)
{
    std::vector<uint8_t> src(675000, 0x47), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_PeerMemcpyAsiBlock)->Unit(benchmark::kMicrosecond);

// Keeps each run's time, to print our cost over the peer's at the end.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    ratio_reporter() : benchmark::ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration)
                m_time[r.benchmark_name()] =
                    r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e6;  // us
        ConsoleReporter::ReportRuns(runs);
    }
    void ratio(const char* ours, const char* peer) const
    {
        auto a = m_time.find(ours), b = m_time.find(peer);
        if (a != m_time.end() && b != m_time.end() && b->second > 0)
            std::printf("ratio %s / %s = %.2f\n", ours, peer, a->second / b->second);
    }
    // The share of a period (in us) that a case's time takes.
    void share(const char* ours, double period_us) const
    {
        auto a = m_time.find(ours);
        if (a != m_time.end())
            std::printf("share %s of its %.0f us period = %.2f %%\n", ours, period_us, 100.0 * a->second / period_us);
    }

private:
    std::map<std::string, double> m_time;
};

}  // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.ratio("BM_PictureRefresh", "BM_PeerMemcpyFrame");
    reporter.ratio("BM_PackVbiField", "BM_PeerMemcpyVbiField");
    reporter.ratio("BM_AudioPackets", "BM_PeerGstVbiEncoder");
    reporter.ratio("BM_InputSlot1080p50/iterations:100/manual_time", "BM_PeerMemcpyFrame");
    reporter.ratio("BM_OutputSlot1080p50/iterations:100/manual_time", "BM_PeerMemcpyFrame");
    reporter.ratio("BM_AsiInBlock/iterations:50/manual_time", "BM_PeerMemcpyAsiBlock");
    reporter.ratio("BM_AsiOutBlock/iterations:50/manual_time", "BM_PeerMemcpyAsiBlock");
    reporter.share("BM_InputSlot1080p50/iterations:100/manual_time", 20000);
    reporter.share("BM_OutputSlot1080p50/iterations:100/manual_time", 20000);
    reporter.share("BM_AsiInBlock/iterations:50/manual_time", 20000);
    reporter.share("BM_AsiOutBlock/iterations:50/manual_time", 20000);
    benchmark::Shutdown();
    return 0;
}

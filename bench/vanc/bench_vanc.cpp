// One 1080i frame of ancillary data per iteration, in words per second:
// the 45 VANC lines (1920 luma words each) through klvanc_packet_parse, and
// the ANC plane of a frame with 16 channels of embedded audio through
// ANCParser (intake, parse, audio extraction). The floor for each is a
// memchr-style scan (std::find for the flag word) over the same words.
#include "common/alloc_counter.h"
#include "tests/vt_kr_capture/anc_words.h"
#include "vt_kr_capture/ANCParser.h"

#include <libklvanc/vanc.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace anc_test;

namespace {

constexpr unsigned kWidth = 1920;
constexpr unsigned kVancLines = 45;  // 22 + 23 blanking lines with ANC space
constexpr unsigned kFrameLines = 1125;
constexpr int kSamples = 1920;  // 48 kHz at 25 frames
constexpr int kChannels = 16;

std::vector<std::vector<uint16_t>> vanc_frame()
{
    std::vector<std::vector<uint16_t>> lines(kVancLines, std::vector<uint16_t>(kWidth, 0x040));
    auto put = [&](unsigned line, const std::vector<uint16_t>& pk) {
        std::copy(pk.begin(), pk.end(), lines[line].begin());
    };
    // SCTE-104 splice request, captions on both fields, time code.
    std::vector<uint8_t> msg{0x08, 0xFF, 0xFF, 0x00, 0x1E, 0,    0, 1, 0,    0,    0,    0,    1, 0x01, 0x01, 0x00,
                             0x0E, 1,    0,    0,    0x30, 0x39, 0, 7, 0x0F, 0xA0, 0x01, 0x2C, 0, 0,    1};
    put(8, packet(0x41, 0x07, bytes_to_words(msg)));
    std::vector<uint8_t> cc(73);
    for (size_t i = 0; i < cc.size(); ++i)
        cc[i] = (uint8_t)(i * 7);
    put(11, packet(0x61, 0x01, bytes_to_words(cc)));
    put(33, packet(0x61, 0x01, bytes_to_words(cc)));
    put(5, packet(0x60, 0x60, bytes_to_words(std::vector<uint8_t>(16, 0x20))));
    return lines;
}

std::vector<uint8_t> anc_plane()
{
    std::vector<uint8_t> plane;
    int n = 0;
    for (unsigned line = 1; line <= kFrameLines; ++line) {
        to_plane(plane, trs_hd(line), 0);
        // Spread the samples over the lines, one or two per line and group.
        const int until = (int)((uint64_t)kSamples * line / kFrameLines);
        for (; n < until; ++n)
            for (int g = 0; g < 4; ++g) {
                uint32_t s[4];
                for (int k = 0; k < 4; ++k)
                    s[k] = (uint32_t)(n * 0x10203 + (4 * g + k)) & 0xFFFFFF;
                to_plane(plane, st299_packet(g, s, n == 0), 0);
            }
    }
    return plane;
}

void report(benchmark::State& state, const vtbench::AllocationScope& scope, size_t words)
{
    state.counters["allocs_per_op"] = benchmark::Counter((double)scope.count() / (double)state.iterations());
    state.counters["words_per_s"] =
        benchmark::Counter((double)words * (double)state.iterations(), benchmark::Counter::kIsRate);
}

int count_packets(void* u, klvanc_context_s*, klvanc_packet_header_s*)
{
    ++*static_cast<int*>(u);
    return 0;
}

int on_scte_104(void*, klvanc_context_s*, klvanc_packet_scte_104_s* p)
{
    benchmark::DoNotOptimize(p->mo_msg.num_ops);
    return 0;
}

void BM_KlvancFrame(benchmark::State& state)
{
    const auto lines = vanc_frame();
    klvanc_context_s* ctx = nullptr;
    klvanc_context_create(&ctx);
    int found = 0;
    klvanc_callbacks_s cb{};
    cb.all = count_packets;
    cb.scte_104 = on_scte_104;
    ctx->callbacks = &cb;
    ctx->callback_context = &found;
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        for (unsigned l = 0; l < kVancLines; ++l)
            klvanc_packet_parse(ctx, l + 1, lines[l].data(), kWidth);
    }
    report(state, scope, (size_t)kVancLines * kWidth);
    if (found != 4 * (int)state.iterations())
        state.SkipWithError("packets missed");
    klvanc_context_destroy(ctx);
}

size_t scan_flags(const uint16_t* p, const uint16_t* end)
{
    size_t hits = 0;
    while ((p = std::find(p, end, (uint16_t)0x3FF)) != end)
        ++hits, ++p;
    return hits;
}

void BM_KlvancFrameScanFloor(benchmark::State& state)
{
    const auto lines = vanc_frame();
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        size_t hits = 0;
        for (unsigned l = 0; l < kVancLines; ++l)
            hits += scan_flags(lines[l].data(), lines[l].data() + kWidth);
        benchmark::DoNotOptimize(hits);
    }
    report(state, scope, (size_t)kVancLines * kWidth);
}

void BM_ANCParserFrame(benchmark::State& state)
{
    const auto plane = anc_plane();
    std::vector<unsigned> samples((size_t)kSamples * kChannels);
    ANCParser parser;
    // First frame grows the lists; the steady state is what is counted.
    parser.addStream0(plane.data(), (int)plane.size(), true);
    parser.parse(false);
    vtbench::AllocationScope scope;
    int got = 0;
    for (auto _ : state) {
        parser.addStream0(plane.data(), (int)plane.size(), true);
        parser.parse(false);
        got = parser.extractHDAudioPCM(samples.data(), kChannels, kSamples);
        benchmark::DoNotOptimize(samples.data());
    }
    report(state, scope, plane.size() / 2);
    if (got != kSamples)
        state.SkipWithError("samples missed");
}

void BM_ANCParserFrameScanFloor(benchmark::State& state)
{
    const auto plane = anc_plane();
    std::vector<uint16_t> words(plane.size() / 2);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = (uint16_t)((plane[2 * i] | plane[2 * i + 1] << 8) & 0x3FF);
    vtbench::AllocationScope scope;
    for (auto _ : state)
        benchmark::DoNotOptimize(scan_flags(words.data(), words.data() + words.size()));
    report(state, scope, words.size());
}

BENCHMARK(BM_KlvancFrame);
BENCHMARK(BM_KlvancFrameScanFloor);
BENCHMARK(BM_ANCParserFrame);
BENCHMARK(BM_ANCParserFrameScanFloor);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "mean")
                m_ns[run.run_name.str()] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const char* rows[][2] = {{"BM_KlvancFrame", "BM_KlvancFrameScanFloor"},
                                 {"BM_ANCParserFrame", "BM_ANCParserFrameScanFloor"}};
        for (const auto& row : rows) {
            const double ours = m_ns[row[0]], floor = m_ns[row[1]];
            if (ours > 0 && floor > 0)
                std::printf("%-18s %10.0f ns  scan floor %10.0f ns (ratio %.2f)\n", row[0], ours, floor, ours / floor);
        }
    }

private:
    std::map<std::string, double> m_ns;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

// The image transform on the playout element's paths, beside two peers on
// the same bytes in the same run:
//  0  UYVY 1080i -> UYVY 576i   (scaled field by field)
//  1  NV12 1080p -> UYVY 1080p  (converted only)
//  2  UYVY 576i  -> UYVY 1080i  (scaled field by field)
// Peers: direct sws_scale calls with the same flags (the floor for this
// engine), and libyuv doing the same conversion or bilinear scale (through
// planar 4:2:2 or 4:2:0, which is how libyuv scales packed pictures).
// allocs_per_iter counts operator new calls per frame (0 expected). On a
// shared machine run with --benchmark_repetitions=10
// --benchmark_enable_random_interleaving=true: the ratios then use medians.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}
#include <libyuv.h>

#include "common/alloc_counter.h"
#include "common/bench_main.h"
#include "vtcore/vt_transform_image.h"
#include "vtcore/vtimage.h"

using namespace VTSDK;

namespace {

struct Case {
    const char* name;
    VTEnumFormats sf;
    int sw, sh;
    VTFieldOrder order;
    int dw, dh;
};

const Case kCases[] = {
    {"uyvy1080i_to_576i", FORMAT_UYVY, 1920, 1080, FieldOrder_Upper_First, 720, 576},
    {"nv12_1080p_to_uyvy1080p", FORMAT_NV12, 1920, 1080, FieldOrder_Progressive, 1920, 1080},
    {"uyvy576i_to_1080i", FORMAT_UYVY, 720, 576, FieldOrder_Upper_First, 1920, 1080},
};

struct Frames {
    VTImage src, dst;
    explicit Frames(const Case& c)
        : src(c.sw, c.sh, c.order, c.sf), dst(c.dw, c.dh, c.order, FORMAT_UYVY)
    {
        const int n = src.size();
        for (int i = 0; i < n; ++i)
            src.data()[i] = static_cast<unsigned char>(i * 7 + (i >> 11));
    }
};

void report(benchmark::State& state, const vtbench::AllocationScope& scope, const Case& c)
{
    state.counters["allocs_per_iter"] =
        benchmark::Counter(static_cast<double>(scope.count()), benchmark::Counter::kAvgIterations);
    state.SetLabel(c.name);
}

void BM_Transform_vt(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    Frames f(c);
    VTTransformImage t;
    t.transform(f.src, f.dst);  // the first frame sets up scratch and contexts
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        t.transform(f.src, f.dst);
        benchmark::ClobberMemory();
    }
    report(state, scope, c);
}

// One sws_scale per field (interlaced) or per frame.
void BM_Transform_sws(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    Frames f(c);
    const bool fields = !isProgressiveImage(c.order) && c.sf == FORMAT_UYVY;
    const int k = fields ? 2 : 1;
    const AVPixelFormat sf = c.sf == FORMAT_NV12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_UYVY422;
    SwsContext* ctx = sws_getContext(c.sw, c.sh / k, sf, c.dw, c.dh / k, AV_PIX_FMT_UYVY422, SWS_FAST_BILINEAR,
                                     nullptr, nullptr, nullptr);
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        for (int field = 0; field < k; ++field) {
            const uint8_t* s[4] = {f.src.datas()[0] + field * f.src.strides()[0], f.src.datas()[1], nullptr,
                                   nullptr};
            const int ss[4] = {f.src.strides()[0] * k, f.src.strides()[1], 0, 0};
            uint8_t* d[4] = {f.dst.data() + field * f.dst.stride(), nullptr, nullptr, nullptr};
            const int ds[4] = {f.dst.stride() * k, 0, 0, 0};
            sws_scale(ctx, s, ss, 0, c.sh / k, d, ds);
        }
        benchmark::ClobberMemory();
    }
    report(state, scope, c);
    sws_freeContext(ctx);
}

// libyuv: UYVY -> I422, I422Scale (bilinear), I422 -> UYVY per field; NV12
// -> I420 -> UYVY for the conversion.
void BM_Transform_libyuv(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    Frames f(c);
    const int sw = c.sw, dw = c.dw;
    std::vector<uint8_t> sy(static_cast<size_t>(sw) * c.sh), su(sy.size() / 2), sv(sy.size() / 2);
    std::vector<uint8_t> dy(static_cast<size_t>(dw) * c.dh), du(dy.size() / 2), dv(dy.size() / 2);
    vtbench::AllocationScope scope;
    if (c.sf == FORMAT_NV12) {
        for (auto _ : state) {
            libyuv::NV12ToI420(f.src.datas()[0], f.src.strides()[0], f.src.datas()[1], f.src.strides()[1], sy.data(),
                               sw, su.data(), sw / 2, sv.data(), sw / 2, sw, c.sh);
            libyuv::I420ToUYVY(sy.data(), sw, su.data(), sw / 2, sv.data(), sw / 2, f.dst.data(), f.dst.stride(), dw,
                               c.dh);
            benchmark::ClobberMemory();
        }
    } else {
        const int sh = c.sh / 2, dh = c.dh / 2;
        for (auto _ : state) {
            for (int field = 0; field < 2; ++field) {
                libyuv::UYVYToI422(f.src.data() + field * f.src.stride(), 2 * f.src.stride(), sy.data(), sw, su.data(),
                                   sw / 2, sv.data(), sw / 2, sw, sh);
                libyuv::I422Scale(sy.data(), sw, su.data(), sw / 2, sv.data(), sw / 2, sw, sh, dy.data(), dw,
                                  du.data(), dw / 2, dv.data(), dw / 2, dw, dh, libyuv::kFilterBilinear);
                libyuv::I422ToUYVY(dy.data(), dw, du.data(), dw / 2, dv.data(), dw / 2,
                                   f.dst.data() + field * f.dst.stride(), 2 * f.dst.stride(), dw, dh);
            }
            benchmark::ClobberMemory();
        }
    }
    report(state, scope, c);
}

BENCHMARK(BM_Transform_vt)->DenseRange(0, 2)->UseRealTime();
BENCHMARK(BM_Transform_sws)->DenseRange(0, 2)->UseRealTime();
BENCHMARK(BM_Transform_libyuv)->DenseRange(0, 2)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return vtbench::run_benchmarks(argc, argv, [](const vtbench::Results& r) {
        // Real time and CPU time: on a loaded machine the CPU figures are the
        // steadier comparison.
        std::printf("\n%-26s %8s %8s %9s %8s %10s %8s %10s %7s\n", "case (ms per frame)", "vt", "sws", "libyuv",
                    "sws/vt", "libyuv/vt", "cpu s/v", "cpu y/v", "allocs");
        for (int i = 0; i < 3; ++i) {
            const std::string n = "/" + std::to_string(i) + "/real_time";
            const std::string vt = "BM_Transform_vt" + n, sws = "BM_Transform_sws" + n,
                              yuv = "BM_Transform_libyuv" + n;
            const double a = r.real_ns(vt), b = r.real_ns(sws), c = r.real_ns(yuv);
            const double ca = r.cpu_ns(vt), cb = r.cpu_ns(sws), cc = r.cpu_ns(yuv);
            if (a <= 0 || ca <= 0)
                continue;
            std::printf("%-26s %8.3f %8.3f %9.3f %7.2fx %9.2fx %7.2fx %9.2fx %7.1f\n", kCases[i].name, a / 1e6,
                        b / 1e6, c / 1e6, b / a, c / a, cb / ca, cc / ca, r.counter(vt, "allocs_per_iter"));
        }
    });
}

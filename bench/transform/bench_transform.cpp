// The image transform on the playout element's paths, beside two peers in
// the same run:
//  0  UYVY 1080i -> UYVY 576i   (scaled field by field)
//  1  NV12 1080p -> UYVY 1080p  (converted only)
//  2  UYVY 576i  -> UYVY 1080i  (scaled field by field)
//  3  NV12 1080i -> UYVY 576i   (4:2:0 scaled as a frame, converted by field)
// Peers: direct sws_scale calls with the engine's flags (SWS_FAST_BILINEAR)
// doing the same steps, and libyuv doing the same conversion or bilinear
// scale (through planar 4:2:2 or 4:2:0, which is how libyuv scales packed
// pictures).
//
// How the comparison is kept fair:
//  - Same bytes, same work: each side reads the same frames and writes
//    targets of the same size, format and field order, field by field where
//    the engine works by field; the scaling filters differ (libswscale's fast
//    bilinear, libyuv's bilinear), the amount of work does not.
//  - Same conditions: all in this process, on this thread, on the same
//    memory; the figures are the process's CPU time, not wall time.
//  - Caches as a stream sees them: each iteration takes the next frame of a
//    ring larger than the last-level cache (image/frame_ring.h).
//  - Allocations: allocs_per_iter counts malloc, calloc, realloc, the
//    aligned forms and operator new of the whole process, after every frame
//    of the ring went through once.
// The table after the runs prints CPU ms per frame with the ratio
// peer / engine beside each figure (above 1: the engine is faster), from the
// medians when run with --benchmark_repetitions (with or without
// --benchmark_report_aggregates_only).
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
#include "image/frame_ring.h"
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
    {"nv12_1080i_to_uyvy576i", FORMAT_NV12, 1920, 1080, FieldOrder_Upper_First, 720, 576},
};
constexpr int kCaseCount = static_cast<int>(sizeof(kCases) / sizeof(kCases[0]));

vtbench::FrameRing ringOf(const Case& c)
{
    return {c.sw, c.sh, c.order, c.sf, c.dw, c.dh, c.order, FORMAT_UYVY};
}

void BM_Transform_vt(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    vtbench::FrameRing ring = ringOf(c);
    VTTransformImage t;
    vtbench::timeTurns(state, ring, [&](int i) { return t.transform(ring.src[i], ring.dst[i]); });
    state.SetLabel(c.name);
}

// Plane pointers of a frame or one field of it.
void planes(const VTImage& img, int field, int k, const uint8_t* p[4], int s[4])
{
    for (int i = 0; i < 4; ++i) {
        p[i] = img.datas()[i] ? img.datas()[i] + field * img.strides()[i] : nullptr;
        s[i] = img.strides()[i] * k;
    }
}

// The engine's steps as direct sws_scale calls: packed pictures scaled one
// field at a time; NV12 scaled as a frame (when the size changes) into a
// kept NV12 picture, then converted to UYVY per field when interlaced.
void BM_Transform_sws(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    vtbench::FrameRing ring = ringOf(c);
    const bool interlaced = !isProgressiveImage(c.order);
    const int k = interlaced ? 2 : 1;
    SwsContext* scale = nullptr;
    SwsContext* convert = nullptr;
    VTImage mid(c.dw, c.dh, c.order, FORMAT_NV12);
    if (c.sf == FORMAT_UYVY) {
        scale = sws_getContext(c.sw, c.sh / k, AV_PIX_FMT_UYVY422, c.dw, c.dh / k, AV_PIX_FMT_UYVY422,
                               SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    } else {
        if (c.sw != c.dw || c.sh != c.dh)
            scale = sws_getContext(c.sw, c.sh, AV_PIX_FMT_NV12, c.dw, c.dh, AV_PIX_FMT_NV12, SWS_FAST_BILINEAR, nullptr,
                                   nullptr, nullptr);
        convert = sws_getContext(c.dw, c.dh / k, AV_PIX_FMT_NV12, c.dw, c.dh / k, AV_PIX_FMT_UYVY422, SWS_FAST_BILINEAR,
                                 nullptr, nullptr, nullptr);
    }
    vtbench::timeTurns(state, ring, [&](int i) {
        const VTImage& src = ring.src[i];
        VTImage& dst = ring.dst[i];
        const uint8_t* sp[4];
        int ss[4], ds[4];
        const uint8_t* dp[4];
        if (c.sf == FORMAT_UYVY) {
            for (int f = 0; f < k; ++f) {
                planes(src, f, k, sp, ss);
                planes(dst, f, k, dp, ds);
                sws_scale(scale, sp, ss, 0, c.sh / k, const_cast<uint8_t**>(dp), ds);
            }
            return true;
        }
        const VTImage& from = scale ? mid : src;
        if (scale) {
            planes(src, 0, 1, sp, ss);
            planes(mid, 0, 1, dp, ds);
            sws_scale(scale, sp, ss, 0, c.sh, const_cast<uint8_t**>(dp), ds);
        }
        for (int f = 0; f < k; ++f) {
            planes(from, f, k, sp, ss);
            planes(dst, f, k, dp, ds);
            sws_scale(convert, sp, ss, 0, c.dh / k, const_cast<uint8_t**>(dp), ds);
        }
        return true;
    });
    state.SetLabel(c.name);
    sws_freeContext(scale);
    sws_freeContext(convert);
}

// libyuv: UYVY -> I422, I422Scale (bilinear), I422 -> UYVY per field; NV12
// -> I420, I420Scale when the size changes, I420 -> UYVY (per field when
// interlaced), through planar pictures kept from frame to frame.
void BM_Transform_libyuv(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    vtbench::FrameRing ring = ringOf(c);
    const int sw = c.sw, dw = c.dw;
    std::vector<uint8_t> sy(static_cast<size_t>(sw) * c.sh), su(sy.size() / 2), sv(sy.size() / 2);
    std::vector<uint8_t> dy(static_cast<size_t>(dw) * c.dh), du(dy.size() / 2), dv(dy.size() / 2);
    const bool interlaced = !isProgressiveImage(c.order);
    vtbench::timeTurns(state, ring, [&](int i) {
        const VTImage& src = ring.src[i];
        VTImage& dst = ring.dst[i];
        if (c.sf == FORMAT_UYVY) {
            const int sh = c.sh / 2, dh = c.dh / 2;
            for (int field = 0; field < 2; ++field) {
                libyuv::UYVYToI422(src.data() + field * src.stride(), 2 * src.stride(), sy.data(), sw, su.data(),
                                   sw / 2, sv.data(), sw / 2, sw, sh);
                libyuv::I422Scale(sy.data(), sw, su.data(), sw / 2, sv.data(), sw / 2, sw, sh, dy.data(), dw, du.data(),
                                  dw / 2, dv.data(), dw / 2, dw, dh, libyuv::kFilterBilinear);
                libyuv::I422ToUYVY(dy.data(), dw, du.data(), dw / 2, dv.data(), dw / 2,
                                   dst.data() + field * dst.stride(), 2 * dst.stride(), dw, dh);
            }
            return true;
        }
        libyuv::NV12ToI420(src.datas()[0], src.strides()[0], src.datas()[1], src.strides()[1], sy.data(), sw, su.data(),
                           sw / 2, sv.data(), sw / 2, sw, c.sh);
        const uint8_t *y = sy.data(), *u = su.data(), *v = sv.data();
        if (sw != dw || c.sh != c.dh) {
            libyuv::I420Scale(sy.data(), sw, su.data(), sw / 2, sv.data(), sw / 2, sw, c.sh, dy.data(), dw, du.data(),
                              dw / 2, dv.data(), dw / 2, dw, c.dh, libyuv::kFilterBilinear);
            y = dy.data(), u = du.data(), v = dv.data();
        }
        const int k = interlaced ? 2 : 1;
        for (int f = 0; f < k; ++f)
            libyuv::I420ToUYVY(y + f * dw, k * dw, u + f * dw / 2, k * dw / 2, v + f * dw / 2, k * dw / 2,
                               dst.data() + f * dst.stride(), k * dst.stride(), dw, c.dh / k);
        return true;
    });
    state.SetLabel(c.name);
}

BENCHMARK(BM_Transform_vt)->DenseRange(0, kCaseCount - 1)->MeasureProcessCPUTime();
BENCHMARK(BM_Transform_sws)->DenseRange(0, kCaseCount - 1)->MeasureProcessCPUTime();
BENCHMARK(BM_Transform_libyuv)->DenseRange(0, kCaseCount - 1)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv)
{
    return vtbench::run_benchmarks(argc, argv, [](const vtbench::Results& r) {
        auto ratio = [](double peer, double vt) { return (peer > 0 && vt > 0) ? peer / vt : 0.0; };
        std::printf("\nCPU ms per frame (process CPU time); ratio = peer / vt, above 1 the engine is faster\n");
        std::printf("%-26s %8s %7s | %8s %6s | %8s %6s\n", "case", "vt", "allocs", "sws", "ratio", "libyuv", "ratio");
        for (int i = 0; i < kCaseCount; ++i) {
            const std::string n = "/" + std::to_string(i) + "/process_time";
            const std::string vt = "BM_Transform_vt" + n;
            const double a = r.cpu_ns(vt) / 1e6, b = r.cpu_ns("BM_Transform_sws" + n) / 1e6,
                         c = r.cpu_ns("BM_Transform_libyuv" + n) / 1e6;
            if (a <= 0)
                continue;
            std::printf("%-26s %8.3f %7.1f | %8.3f %5.2fx | %8.3f %5.2fx\n", kCases[i].name, a,
                        r.counter(vt, "allocs_per_iter"), b, ratio(b, a), c, ratio(c, a));
        }
    });
}

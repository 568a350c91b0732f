// Image hot paths beside their peers, in the same run:
//  - copyTo of 1080 and 2160 UYVY frames, and of two fields into the field
//    views of a frame (the capture path), against memcpy of the same bytes;
//  - the conversions of the playout path (NV12, I420, YUY2, YVYU, BGRA into
//    the board's UYVY) and of the capture path (UYVY back into each), through
//    VTTransformImage::transform as the elements call it, against libyuv,
//    direct sws_scale calls and GStreamer's video converter;
//  - vtSwsRun, the playout element's own route for the RGB forms, against
//    sws_scale alone.
//
// How the comparison is kept fair:
//  - Same bytes, same work: every side converts the same frames of the same
//    format, size and field order into targets of the same layout; where the
//    engine converts 4:2:0 field by field (interlaced), so do libyuv and
//    libswscale (GStreamer's converter is told the frames are interleaved).
//    libyuv produces the engine's exact bytes; libswscale (SWS_FAST_BILINEAR,
//    the engine's former route) and GStreamer differ in rounding and chroma
//    filtering.
//  - Same conditions: every side runs in this process, on this thread (the
//    GStreamer converter with one thread), on the same memory; the figures
//    are CPU time of the whole process, not wall time, so a loaded machine
//    does not bill one side for another program's time slices.
//  - Caches as a stream sees them: each iteration converts the next frame of
//    a ring larger than the last-level cache (frame_ring.h), never one frame
//    in a tight loop.
//  - Allocations: allocs_per_iter counts malloc, calloc, realloc, the
//    aligned forms and operator new of the whole process (alloc_counter.h),
//    after each side has converted every frame of its ring once.
// The table after the runs prints each side's CPU ms per frame with the
// ratio peer / engine beside it (above 1: the engine is faster); it reads
// the medians when run with --benchmark_repetitions (with or without
// --benchmark_report_aggregates_only).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gst/gst.h>
#include <gst/video/video.h>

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
#include "vtcore/vtimage_i.h"

using namespace VTSDK;

namespace {

int widthOf(int lines)
{
    return lines == 2160 ? 3840 : 1920;
}

// ---------------------------------------------------------------------------
// Copies

void BM_CopyFrame_vt(benchmark::State& state)
{
    const int h = static_cast<int>(state.range(0)), w = widthOf(h);
    vtbench::FrameRing ring(w, h, FieldOrder_Upper_First, FORMAT_UYVY, w, h, FieldOrder_Upper_First, FORMAT_UYVY);
    vtbench::timeTurns(state, ring, [&](int i) { return ring.src[i].copyTo(ring.dst[i]); });
}

void BM_CopyFrame_memcpy(benchmark::State& state)
{
    const int h = static_cast<int>(state.range(0)), w = widthOf(h);
    vtbench::FrameRing ring(w, h, FieldOrder_Upper_First, FORMAT_UYVY, w, h, FieldOrder_Upper_First, FORMAT_UYVY);
    vtbench::timeTurns(state, ring, [&](int i) {
        std::memcpy(ring.dst[i].data(), ring.src[i].data(), static_cast<size_t>(w) * 2 * h);
        return true;
    });
}

// Two field pictures woven into one frame through its field views, the views
// made anew for every frame as the capture path does.
void BM_CopyFields_vt(benchmark::State& state)
{
    const int h = static_cast<int>(state.range(0)), w = widthOf(h);
    vtbench::FrameRing ring(w, h, FieldOrder_Upper_First, FORMAT_UYVY, w, h, FieldOrder_Upper_First, FORMAT_UYVY);
    vtbench::timeTurns(state, ring, [&](int i) {
        // The source frame's two halves stand for the two captured fields.
        const VTImage& s = ring.src[i];
        const VTImage upper = s.crop(VTRect(0, 0, w, h / 2)), lower = s.crop(VTRect(0, h / 2, w, h / 2));
        VTImage u = ring.dst[i].getUpperField(), l = ring.dst[i].getLowerField();
        return upper.copyTo(u) && lower.copyTo(l);
    });
}

void BM_CopyFields_memcpy(benchmark::State& state)
{
    const int h = static_cast<int>(state.range(0)), w = widthOf(h);
    vtbench::FrameRing ring(w, h, FieldOrder_Upper_First, FORMAT_UYVY, w, h, FieldOrder_Upper_First, FORMAT_UYVY);
    const size_t row = static_cast<size_t>(w) * 2;
    vtbench::timeTurns(state, ring, [&](int i) {
        const unsigned char* s = ring.src[i].data();
        unsigned char* d = ring.dst[i].data();
        for (int r = 0; r < h / 2; ++r) {
            std::memcpy(d + 2 * r * row, s + r * row, row);
            std::memcpy(d + (2 * r + 1) * row, s + (h / 2 + r) * row, row);
        }
        return true;
    });
}

BENCHMARK(BM_CopyFrame_vt)->Arg(1080)->Arg(2160)->MeasureProcessCPUTime();
BENCHMARK(BM_CopyFrame_memcpy)->Arg(1080)->Arg(2160)->MeasureProcessCPUTime();
BENCHMARK(BM_CopyFields_vt)->Arg(1080)->Arg(2160)->MeasureProcessCPUTime();
BENCHMARK(BM_CopyFields_memcpy)->Arg(1080)->Arg(2160)->MeasureProcessCPUTime();

// ---------------------------------------------------------------------------
// Conversions

struct ConvCase {
    const char* name;
    VTEnumFormats sf, df;
    int w, h;
    VTFieldOrder order;
};

constexpr VTFieldOrder kI = FieldOrder_Upper_First, kP = FieldOrder_Progressive;

const ConvCase kConv[] = {
    {"nv12_uyvy_1080i", FORMAT_NV12, FORMAT_UYVY, 1920, 1080, kI},
    {"i420_uyvy_1080i", FORMAT_IYUV, FORMAT_UYVY, 1920, 1080, kI},
    {"yuy2_uyvy_1080i", FORMAT_YUY2, FORMAT_UYVY, 1920, 1080, kI},
    {"yvyu_uyvy_1080i", FORMAT_YVYU, FORMAT_UYVY, 1920, 1080, kI},
    {"bgra_uyvy_1080i", FORMAT_BGRAp, FORMAT_UYVY, 1920, 1080, kI},
    {"nv12_uyvy_1080p", FORMAT_NV12, FORMAT_UYVY, 1920, 1080, kP},
    {"nv12_uyvy_2160p", FORMAT_NV12, FORMAT_UYVY, 3840, 2160, kP},
    {"uyvy_nv12_1080i", FORMAT_UYVY, FORMAT_NV12, 1920, 1080, kI},
    {"uyvy_i420_1080i", FORMAT_UYVY, FORMAT_IYUV, 1920, 1080, kI},
    {"uyvy_yuy2_1080i", FORMAT_UYVY, FORMAT_YUY2, 1920, 1080, kI},
    {"uyvy_yvyu_1080i", FORMAT_UYVY, FORMAT_YVYU, 1920, 1080, kI},
    {"uyvy_bgra_1080i", FORMAT_UYVY, FORMAT_BGRAp, 1920, 1080, kI},
};
constexpr int kConvCount = static_cast<int>(sizeof(kConv) / sizeof(kConv[0]));

bool yuv420(VTEnumFormats f)
{
    return f == FORMAT_NV12 || f == FORMAT_IYUV;
}

// 4:2:0 interlaced pictures are converted a field at a time, by every side.
bool byFields(const ConvCase& c)
{
    return c.order == kI && (yuv420(c.sf) || yuv420(c.df));
}

vtbench::FrameRing ringOf(const ConvCase& c)
{
    return {c.w, c.h, c.order, c.sf, c.w, c.h, c.order, c.df};
}

// Planes of a frame or one of its fields (every other row from `field`).
struct View {
    uint8_t* p[4] = {nullptr, nullptr, nullptr, nullptr};
    int s[4] = {0, 0, 0, 0};
};

View viewOf(const VTImage& img, int field, bool fields)
{
    View v;
    for (int i = 0; i < 3; ++i) {
        if (!img.datas()[i])
            continue;
        v.p[i] = img.datas()[i] + (fields ? field * img.strides()[i] : 0);
        v.s[i] = img.strides()[i] * (fields ? 2 : 1);
    }
    return v;
}

void BM_Convert_vt(benchmark::State& state)
{
    const ConvCase& c = kConv[state.range(0)];
    vtbench::FrameRing ring = ringOf(c);
    VTTransformImage t;
    vtbench::timeTurns(state, ring, [&](int i) { return t.transform(ring.src[i], ring.dst[i]); });
    state.SetLabel(c.name);
}

// libyuv, producing the engine's bytes: one call per frame or field where
// libyuv has the conversion, NV12 -> packed through an I420 field or frame
// kept from turn to turn (libyuv has no NV12 -> UYVY), the packed orders
// through ARGBShuffle on pixel pairs.
class LibyuvConvert {
public:
    explicit LibyuvConvert(const ConvCase& c) : m_c(c)
    {
        const int rows = byFields(c) ? c.h / 2 : c.h;
        m_y.resize(static_cast<size_t>(c.w) * rows);
        m_u.resize(m_y.size() / 4);
        m_v.resize(m_y.size() / 4);
    }

    void run(const VTImage& src, VTImage& dst)
    {
        const bool fields = byFields(m_c);
        for (int f = 0; f < (fields ? 2 : 1); ++f)
            runPart(viewOf(src, f, fields), viewOf(dst, f, fields), fields ? m_c.h / 2 : m_c.h);
    }

private:
    void runPart(const View& s, const View& d, int h)
    {
        static const uint8_t kYuy2ToUyvy[16] = {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14};
        static const uint8_t kYvyuToUyvy[16] = {3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14};
        static const uint8_t kUyvyToYvyu[16] = {1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12};
        const int w = m_c.w, cw = w / 2;
        switch (m_c.sf) {
        case FORMAT_NV12:
            libyuv::NV12ToI420(s.p[0], s.s[0], s.p[1], s.s[1], m_y.data(), w, m_u.data(), cw, m_v.data(), cw, w, h);
            libyuv::I420ToUYVY(m_y.data(), w, m_u.data(), cw, m_v.data(), cw, d.p[0], d.s[0], w, h);
            return;
        case FORMAT_IYUV:
            libyuv::I420ToUYVY(s.p[0], s.s[0], s.p[1], s.s[1], s.p[2], s.s[2], d.p[0], d.s[0], w, h);
            return;
        case FORMAT_YUY2:
            libyuv::ARGBShuffle(s.p[0], s.s[0], d.p[0], d.s[0], kYuy2ToUyvy, w / 2, h);
            return;
        case FORMAT_YVYU:
            libyuv::ARGBShuffle(s.p[0], s.s[0], d.p[0], d.s[0], kYvyuToUyvy, w / 2, h);
            return;
        case FORMAT_BGRAp:
            libyuv::ARGBToUYVY(s.p[0], s.s[0], d.p[0], d.s[0], w, h);
            return;
        default:
            break;
        }
        switch (m_c.df) {
        case FORMAT_NV12:
            libyuv::UYVYToNV12(s.p[0], s.s[0], d.p[0], d.s[0], d.p[1], d.s[1], w, h);
            return;
        case FORMAT_IYUV:
            libyuv::UYVYToI420(s.p[0], s.s[0], d.p[0], d.s[0], d.p[1], d.s[1], d.p[2], d.s[2], w, h);
            return;
        case FORMAT_YUY2:
            libyuv::ARGBShuffle(s.p[0], s.s[0], d.p[0], d.s[0], kYuy2ToUyvy, w / 2, h);
            return;
        case FORMAT_YVYU:
            libyuv::ARGBShuffle(s.p[0], s.s[0], d.p[0], d.s[0], kUyvyToYvyu, w / 2, h);
            return;
        case FORMAT_BGRAp:
            libyuv::UYVYToARGB(s.p[0], s.s[0], d.p[0], d.s[0], w, h);
            return;
        default:
            return;
        }
    }

    const ConvCase& m_c;
    std::vector<uint8_t> m_y, m_u, m_v;
};

void BM_Convert_libyuv(benchmark::State& state)
{
    const ConvCase& c = kConv[state.range(0)];
    vtbench::FrameRing ring = ringOf(c);
    LibyuvConvert conv(c);
    vtbench::timeTurns(state, ring, [&](int i) {
        conv.run(ring.src[i], ring.dst[i]);
        return true;
    });
    state.SetLabel(c.name);
}

AVPixelFormat ffOf(VTEnumFormats f)
{
    return static_cast<AVPixelFormat>(vtformat_to_ffformat(f));
}

// Direct sws_scale calls with the engine's former flags, a frame or the two
// fields.
void BM_Convert_sws(benchmark::State& state)
{
    const ConvCase& c = kConv[state.range(0)];
    vtbench::FrameRing ring = ringOf(c);
    const bool fields = byFields(c);
    const int h = fields ? c.h / 2 : c.h;
    SwsContext* ctx =
        sws_getContext(c.w, h, ffOf(c.sf), c.w, h, ffOf(c.df), SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    vtbench::timeTurns(state, ring, [&](int i) {
        for (int f = 0; f < (fields ? 2 : 1); ++f) {
            const View s = viewOf(ring.src[i], f, fields), d = viewOf(ring.dst[i], f, fields);
            sws_scale(ctx, s.p, s.s, 0, h, d.p, d.s);
        }
        return true;
    });
    state.SetLabel(c.name);
    sws_freeContext(ctx);
}

GstVideoFormat gstOf(VTEnumFormats f)
{
    switch (f) {
    case FORMAT_UYVY:
        return GST_VIDEO_FORMAT_UYVY;
    case FORMAT_YUY2:
        return GST_VIDEO_FORMAT_YUY2;
    case FORMAT_YVYU:
        return GST_VIDEO_FORMAT_YVYU;
    case FORMAT_IYUV:
        return GST_VIDEO_FORMAT_I420;
    case FORMAT_NV12:
        return GST_VIDEO_FORMAT_NV12;
    case FORMAT_BGRAp:
        return GST_VIDEO_FORMAT_BGRA;
    default:
        return GST_VIDEO_FORMAT_UNKNOWN;
    }
}

GstVideoInfo infoOf(VTEnumFormats f, int w, int h, VTFieldOrder order)
{
    GstVideoInfo info;
    if (order == kI)
        gst_video_info_set_interlaced_format(&info, gstOf(f), GST_VIDEO_INTERLACE_MODE_INTERLEAVED, w, h);
    else
        gst_video_info_set_format(&info, gstOf(f), w, h);
    return info;
}

// GStreamer's video converter (what videoconvert runs) with one thread, over
// buffers wrapping the ring's own memory.
void BM_Convert_gst(benchmark::State& state)
{
    const ConvCase& c = kConv[state.range(0)];
    vtbench::FrameRing ring = ringOf(c);
    GstVideoInfo in = infoOf(c.sf, c.w, c.h, c.order), out = infoOf(c.df, c.w, c.h, c.order);
    GstVideoConverter* conv = gst_video_converter_new(
        &in, &out, gst_structure_new("config", GST_VIDEO_CONVERTER_OPT_THREADS, G_TYPE_UINT, 1, nullptr));
    if (!conv || GST_VIDEO_INFO_SIZE(&in) > static_cast<gsize>(ring.src[0].size()) ||
        GST_VIDEO_INFO_SIZE(&out) > static_cast<gsize>(ring.dst[0].size())) {
        state.SkipWithError("no converter for these layouts");
        if (conv)
            gst_video_converter_free(conv);
        return;
    }
    std::vector<GstBuffer*> srcBufs, dstBufs;
    for (int i = 0; i < ring.size(); ++i) {
        srcBufs.push_back(gst_buffer_new_wrapped_full(GstMemoryFlags(0), ring.src[i].data(), ring.src[i].size(), 0,
                                                      ring.src[i].size(), nullptr, nullptr));
        dstBufs.push_back(gst_buffer_new_wrapped_full(GstMemoryFlags(0), ring.dst[i].data(), ring.dst[i].size(), 0,
                                                      ring.dst[i].size(), nullptr, nullptr));
    }
    vtbench::timeTurns(state, ring, [&](int i) {
        GstVideoFrame s, d;
        gst_video_frame_map(&s, &in, srcBufs[i], GST_MAP_READ);
        gst_video_frame_map(&d, &out, dstBufs[i], GST_MAP_WRITE);
        gst_video_converter_frame(conv, &s, &d);
        gst_video_frame_unmap(&d);
        gst_video_frame_unmap(&s);
        return true;
    });
    state.SetLabel(c.name);
    for (GstBuffer* b : srcBufs)
        gst_buffer_unref(b);
    for (GstBuffer* b : dstBufs)
        gst_buffer_unref(b);
    gst_video_converter_free(conv);
}

// The playout element's own route for the RGB forms: vtSwsRun (libswscale,
// the last source rows read from scratch) against sws_scale alone, BGRx
// 1080 into UYVY, on the same frames with the same context flags.
void BM_SwsRun_vt(benchmark::State& state)
{
    vtbench::FrameRing ring(1920, 1080, kP, FORMAT_BGRAp, 1920, 1080, kP, FORMAT_UYVY);
    VTSwsContextCache cache;
    VTSwsScratch in, out;
    SwsContext* ctx = cache.get(1920, 1080, AV_PIX_FMT_BGR0, 1920, 1080, AV_PIX_FMT_UYVY422);
    vtbench::timeTurns(state, ring, [&](int i) {
        const View s = viewOf(ring.src[i], 0, false), d = viewOf(ring.dst[i], 0, false);
        return vtSwsRun(ctx, s.p, s.s, AV_PIX_FMT_BGR0, 1920, 1080, d.p, d.s, AV_PIX_FMT_UYVY422, 1920, 1080, in, out);
    });
}

void BM_SwsRun_sws(benchmark::State& state)
{
    vtbench::FrameRing ring(1920, 1080, kP, FORMAT_BGRAp, 1920, 1080, kP, FORMAT_UYVY);
    SwsContext* ctx = sws_getContext(1920, 1080, AV_PIX_FMT_BGR0, 1920, 1080, AV_PIX_FMT_UYVY422, SWS_FAST_BILINEAR,
                                     nullptr, nullptr, nullptr);
    vtbench::timeTurns(state, ring, [&](int i) {
        const View s = viewOf(ring.src[i], 0, false), d = viewOf(ring.dst[i], 0, false);
        sws_scale(ctx, s.p, s.s, 0, 1080, d.p, d.s);
        return true;
    });
    sws_freeContext(ctx);
}

BENCHMARK(BM_SwsRun_vt)->MeasureProcessCPUTime();
BENCHMARK(BM_SwsRun_sws)->MeasureProcessCPUTime();

BENCHMARK(BM_Convert_vt)->DenseRange(0, kConvCount - 1)->MeasureProcessCPUTime();
BENCHMARK(BM_Convert_libyuv)->DenseRange(0, kConvCount - 1)->MeasureProcessCPUTime();
BENCHMARK(BM_Convert_sws)->DenseRange(0, kConvCount - 1)->MeasureProcessCPUTime();
BENCHMARK(BM_Convert_gst)->DenseRange(0, kConvCount - 1)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    return vtbench::run_benchmarks(argc, argv, [](const vtbench::Results& r) {
        auto ms = [&](const std::string& name) { return r.cpu_ns(name + "/process_time") / 1e6; };
        auto ratio = [](double peer, double vt) { return (peer > 0 && vt > 0) ? peer / vt : 0.0; };
        std::printf("\nCPU ms per frame (process CPU time); ratio = peer / vt, above 1 the engine is faster\n");
        std::printf("%-20s %8s %7s | %8s %6s\n", "copy", "vt", "allocs", "memcpy", "ratio");
        for (const char* c : {"CopyFrame", "CopyFields"})
            for (int h : {1080, 2160}) {
                const std::string suffix = "/" + std::to_string(h);
                const std::string vt = std::string("BM_") + c + "_vt" + suffix;
                const double a = ms(vt), b = ms(std::string("BM_") + c + "_memcpy" + suffix);
                if (a <= 0)
                    continue;
                std::printf("%-20s %8.3f %7.1f | %8.3f %5.2fx\n", (c + suffix).c_str(), a,
                            r.counter(vt + "/process_time", "allocs_per_iter"), b, ratio(b, a));
            }
        {
            const double a = ms("BM_SwsRun_vt"), b = ms("BM_SwsRun_sws");
            if (a > 0)
                std::printf("\n%-20s %8s %7s | %8s %6s\n%-20s %8.3f %7.1f | %8.3f %5.2fx\n", "vtSwsRun", "vt", "allocs",
                            "sws", "ratio", "bgrx_uyvy_1080p", a,
                            r.counter("BM_SwsRun_vt/process_time", "allocs_per_iter"), b, ratio(b, a));
        }
        std::printf("\n%-20s %8s %7s | %8s %6s | %8s %6s | %8s %6s\n", "conversion", "vt", "allocs", "libyuv", "ratio",
                    "sws", "ratio", "gst", "ratio");
        for (int i = 0; i < kConvCount; ++i) {
            const std::string n = "/" + std::to_string(i);
            const double vt = ms("BM_Convert_vt" + n), y = ms("BM_Convert_libyuv" + n), s = ms("BM_Convert_sws" + n),
                         g = ms("BM_Convert_gst" + n);
            if (vt <= 0 && y <= 0)
                continue;
            std::printf("%-20s %8.3f %7.1f | %8.3f %5.2fx | %8.3f %5.2fx | %8.3f %5.2fx\n", kConv[i].name, vt,
                        r.counter("BM_Convert_vt" + n + "/process_time", "allocs_per_iter"), y, ratio(y, vt), s,
                        ratio(s, vt), g, ratio(g, vt));
        }
    });
}

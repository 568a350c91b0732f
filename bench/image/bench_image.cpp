// Image hot paths beside their peers, on the same bytes in the same run:
//  - copyTo of 1080 and 2160 UYVY frames, and of two fields into the field
//    views of a frame, against one memcpy of the same number of bytes;
//  - NV12 -> UYVY 1080 conversion against a direct sws_scale call with the
//    same flags, and against GStreamer's videoconvert with one thread.
// The ratios are printed after the runs; allocs_per_iter counts operator new
// calls per iteration (0 expected once the first frame has set things up).
// On a shared machine run with --benchmark_repetitions=10
// --benchmark_enable_random_interleaving=true: the ratios then use the medians.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "common/alloc_counter.h"
#include "common/bench_main.h"
#include "vtcore/vtimage.h"

using namespace VTSDK;

namespace {

int widthOf(int lines) { return lines == 2160 ? 3840 : 1920; }

void fill(VTImage& img, unsigned char seed)
{
    const int n = img.size();
    for (int i = 0; i < n; ++i)
        img.data()[i] = static_cast<unsigned char>(seed + i * 13);
}

void reportAllocs(benchmark::State& state, const vtbench::AllocationScope& scope)
{
    state.counters["allocs_per_iter"] =
        benchmark::Counter(static_cast<double>(scope.count()), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * widthOf(state.range(0)) * 2);
}

// ---------------------------------------------------------------------------
// Copies

void BM_CopyFrame_vt(benchmark::State& state)
{
    const int h = static_cast<int>(state.range(0)), w = widthOf(h);
    VTImage src(w, h, FieldOrder_Upper_First, FORMAT_UYVY), dst(w, h, FieldOrder_Upper_First, FORMAT_UYVY);
    fill(src, 1);
    fill(dst, 2);
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        src.copyTo(dst);
        benchmark::ClobberMemory();
    }
    reportAllocs(state, scope);
}

void BM_CopyFrame_memcpy(benchmark::State& state)
{
    const int h = static_cast<int>(state.range(0)), w = widthOf(h);
    VTImage src(w, h, FieldOrder_Upper_First, FORMAT_UYVY), dst(w, h, FieldOrder_Upper_First, FORMAT_UYVY);
    fill(src, 1);
    fill(dst, 2);
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), static_cast<size_t>(w) * 2 * h);
        benchmark::ClobberMemory();
    }
    reportAllocs(state, scope);
}

// Two field pictures woven into one frame through its field views, the views
// made anew for every frame as the capture path does.
void BM_CopyFields_vt(benchmark::State& state)
{
    const int h = static_cast<int>(state.range(0)), w = widthOf(h);
    VTImage upper(w, h / 2, Single_Field_Upper, FORMAT_UYVY), lower(w, h / 2, Single_Field_Lower, FORMAT_UYVY);
    VTImage frame(w, h, FieldOrder_Upper_First, FORMAT_UYVY);
    fill(upper, 3);
    fill(lower, 4);
    fill(frame, 5);
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        VTImage u = frame.getUpperField(), l = frame.getLowerField();
        upper.copyTo(u);
        lower.copyTo(l);
        benchmark::ClobberMemory();
    }
    reportAllocs(state, scope);
}

void BM_CopyFields_memcpy(benchmark::State& state)
{
    const int h = static_cast<int>(state.range(0)), w = widthOf(h);
    VTImage upper(w, h / 2, Single_Field_Upper, FORMAT_UYVY), lower(w, h / 2, Single_Field_Lower, FORMAT_UYVY);
    VTImage frame(w, h, FieldOrder_Upper_First, FORMAT_UYVY);
    fill(upper, 3);
    fill(lower, 4);
    fill(frame, 5);
    const size_t half = static_cast<size_t>(w) * 2 * (h / 2);
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        std::memcpy(frame.data(), upper.data(), half);
        std::memcpy(frame.data() + half, lower.data(), half);
        benchmark::ClobberMemory();
    }
    reportAllocs(state, scope);
}

BENCHMARK(BM_CopyFrame_vt)->Arg(1080)->Arg(2160)->UseRealTime();
BENCHMARK(BM_CopyFrame_memcpy)->Arg(1080)->Arg(2160)->UseRealTime();
BENCHMARK(BM_CopyFields_vt)->Arg(1080)->Arg(2160)->UseRealTime();
BENCHMARK(BM_CopyFields_memcpy)->Arg(1080)->Arg(2160)->UseRealTime();

// ---------------------------------------------------------------------------
// NV12 -> UYVY

void BM_NV12toUYVY_vt(benchmark::State& state)
{
    const int h = static_cast<int>(state.range(0)), w = widthOf(h);
    VTImage src(w, h, FieldOrder_Progressive, FORMAT_NV12), dst(w, h, FieldOrder_Progressive, FORMAT_UYVY);
    fill(src, 6);
    src.convertTo(&dst);  // the first frame sets up the context
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        src.convertTo(&dst);
        benchmark::ClobberMemory();
    }
    reportAllocs(state, scope);
}

void BM_NV12toUYVY_sws(benchmark::State& state)
{
    const int h = static_cast<int>(state.range(0)), w = widthOf(h);
    VTImage src(w, h, FieldOrder_Progressive, FORMAT_NV12), dst(w, h, FieldOrder_Progressive, FORMAT_UYVY);
    fill(src, 6);
    SwsContext* ctx = sws_getContext(w, h, AV_PIX_FMT_NV12, w, h, AV_PIX_FMT_UYVY422, SWS_FAST_BILINEAR, nullptr,
                                     nullptr, nullptr);
    const uint8_t* s[4] = {src.datas()[0], src.datas()[1], nullptr, nullptr};
    uint8_t* d[4] = {dst.data(), nullptr, nullptr, nullptr};
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        sws_scale(ctx, s, src.strides(), 0, h, d, dst.strides());
        benchmark::ClobberMemory();
    }
    reportAllocs(state, scope);
    sws_freeContext(ctx);
}

// Interlaced: the two 4:2:0 fields are converted apart.
void BM_NV12toUYVYFields_vt(benchmark::State& state)
{
    const int h = static_cast<int>(state.range(0)), w = widthOf(h);
    VTImage src(w, h, FieldOrder_Upper_First, FORMAT_NV12), dst(w, h, FieldOrder_Upper_First, FORMAT_UYVY);
    fill(src, 7);
    src.convertTo(&dst);
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        src.convertTo(&dst);
        benchmark::ClobberMemory();
    }
    reportAllocs(state, scope);
}

void BM_NV12toUYVYFields_sws(benchmark::State& state)
{
    const int h = static_cast<int>(state.range(0)), w = widthOf(h);
    VTImage src(w, h, FieldOrder_Upper_First, FORMAT_NV12), dst(w, h, FieldOrder_Upper_First, FORMAT_UYVY);
    fill(src, 7);
    SwsContext* ctx = sws_getContext(w, h / 2, AV_PIX_FMT_NV12, w, h / 2, AV_PIX_FMT_UYVY422, SWS_FAST_BILINEAR,
                                     nullptr, nullptr, nullptr);
    const int ss[4] = {2 * src.strides()[0], 2 * src.strides()[1], 0, 0};
    const int ds[4] = {2 * dst.stride(), 0, 0, 0};
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        for (int f = 0; f < 2; ++f) {
            const uint8_t* s[4] = {src.datas()[0] + f * src.strides()[0], src.datas()[1] + f * src.strides()[1],
                                   nullptr, nullptr};
            uint8_t* d[4] = {dst.data() + f * dst.stride(), nullptr, nullptr, nullptr};
            sws_scale(ctx, s, ss, 0, h / 2, d, ds);
        }
        benchmark::ClobberMemory();
    }
    reportAllocs(state, scope);
    sws_freeContext(ctx);
}

// GStreamer's videoconvert with one thread: one buffer pushed through appsrc,
// the converted one pulled from appsink.
void BM_NV12toUYVY_gst(benchmark::State& state)
{
    const int h = static_cast<int>(state.range(0)), w = widthOf(h);
    VTImage src(w, h, FieldOrder_Progressive, FORMAT_NV12);
    fill(src, 6);
    const std::string desc = "appsrc name=src format=time caps=video/x-raw,format=NV12,width=" + std::to_string(w) +
                             ",height=" + std::to_string(h) +
                             ",framerate=25/1 ! videoconvert n-threads=1 ! video/x-raw,format=UYVY ! "
                             "appsink name=sink sync=false max-buffers=2";
    GError* err = nullptr;
    GstElement* pipeline = gst_parse_launch(desc.c_str(), &err);
    if (!pipeline) {
        state.SkipWithError(err ? err->message : "pipeline");
        return;
    }
    GstElement* appsrc = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* appsink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const size_t bytes = static_cast<size_t>(src.size());
    auto pushPull = [&]() {
        GstBuffer* buf = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, src.data(), bytes, 0, bytes, nullptr,
                                                     nullptr);
        gst_app_src_push_buffer(GST_APP_SRC(appsrc), buf);
        GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(appsink));
        if (sample)
            gst_sample_unref(sample);
        return sample != nullptr;
    };
    if (!pushPull()) {
        state.SkipWithError("videoconvert gave no buffer");
    } else {
        vtbench::AllocationScope scope;
        for (auto _ : state)
            pushPull();
        reportAllocs(state, scope);
    }
    gst_app_src_end_of_stream(GST_APP_SRC(appsrc));
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(appsrc);
    gst_object_unref(appsink);
    gst_object_unref(pipeline);
}

BENCHMARK(BM_NV12toUYVY_vt)->Arg(1080)->UseRealTime();
BENCHMARK(BM_NV12toUYVY_sws)->Arg(1080)->UseRealTime();
BENCHMARK(BM_NV12toUYVY_gst)->Arg(1080)->UseRealTime();
BENCHMARK(BM_NV12toUYVYFields_vt)->Arg(1080)->UseRealTime();
BENCHMARK(BM_NV12toUYVYFields_sws)->Arg(1080)->UseRealTime();

// ---------------------------------------------------------------------------

}  // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    return vtbench::run_benchmarks(argc, argv, [](const vtbench::Results& r) {
        std::printf("\n%-34s %12s %12s %10s\n", "case (vt vs peer)", "vt ms", "peer ms", "peer/vt");
        const char* pairs[][2] = {
            {"BM_CopyFrame_vt/1080/real_time", "BM_CopyFrame_memcpy/1080/real_time"},
            {"BM_CopyFrame_vt/2160/real_time", "BM_CopyFrame_memcpy/2160/real_time"},
            {"BM_CopyFields_vt/1080/real_time", "BM_CopyFields_memcpy/1080/real_time"},
            {"BM_CopyFields_vt/2160/real_time", "BM_CopyFields_memcpy/2160/real_time"},
            {"BM_NV12toUYVY_vt/1080/real_time", "BM_NV12toUYVY_sws/1080/real_time"},
            {"BM_NV12toUYVY_vt/1080/real_time", "BM_NV12toUYVY_gst/1080/real_time"},
            {"BM_NV12toUYVYFields_vt/1080/real_time", "BM_NV12toUYVYFields_sws/1080/real_time"},
        };
        for (const auto& p : pairs) {
            const double a = r.real_ns(p[0]), b = r.real_ns(p[1]);
            if (a <= 0 || b <= 0)
                continue;
            std::string label = std::string(p[0]).substr(3);
            label = label.substr(0, label.find("/real_time"));
            const std::string peer = std::string(p[1]).substr(3, std::string(p[1]).find('/') - 3);
            std::printf("%-34s %12.3f %12.3f %9.2fx  (%s)\n", label.c_str(), a / 1e6, b / 1e6, b / a, peer.c_str());
        }
    });
}

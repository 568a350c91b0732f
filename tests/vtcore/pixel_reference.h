#pragma once
// The references the image conversions are held to, written with libyuv and
// libswscale calls on buffers of their own:
//  - NV12 / I420 -> UYVY, YUY2, YVYU: libyuv's I420ToUYVY / I420ToYUY2
//    (chroma rows repeated, luma untouched); NV12 split into I420 first;
//  - UYVY, YUY2, YVYU -> NV12 / I420: libyuv's UYVYToI420 / YUY2ToI420
//    (chroma of two rows averaged, rounding up), merged into NV12 after.
// (libswscale's SWS_POINT gives the same bytes for even sizes but drops the
// last column of odd widths and picks other chroma rows for odd heights;
// libyuv's YUY2ToNV12 is off for odd widths.)
//  - one packed 4:2:2 order -> another: libyuv through planar 4:2:2;
//  - BGRAp <-> UYVY / YUY2: libyuv (its ARGB is B, G, R, A in memory);
//  - every other pair: libswscale with SWS_FAST_BILINEAR.
// libyuv has no YVYU: a YVYU picture is handed over as YUY2 with its U and V
// bytes swapped. Odd widths: the reference works on whole pairs; the cut
// pair of a packed source is completed as the conversions read it (Y1 = Y0,
// the missing chroma the pair before's, 128 without one), and only the bytes
// of an image's own rows are written back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}
#include <libyuv.h>

#include "image_test_util.h"
#include "vtcore/vtimage.h"

namespace pixref {

using VTSDK::VTEnumFormats;

struct Planes {
    uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
    int stride[4] = {0, 0, 0, 0};
};

// Planes of an image, or one of its fields (every other row from `first`).
inline Planes planesOf(const VTSDK::VTImage& img, int first = 0, int step = 1)
{
    Planes p;
    const int n = static_cast<int>(imgtest::planesOf(img).size());
    for (int i = 0; i < n; ++i) {
        p.data[i] = img.datas()[i] + static_cast<std::ptrdiff_t>(img.strides()[i]) * first;
        p.stride[i] = img.strides()[i] * step;
    }
    return p;
}

inline bool packed(VTEnumFormats f)
{
    return f == VTSDK::FORMAT_UYVY || f == VTSDK::FORMAT_YUY2 || f == VTSDK::FORMAT_YVYU;
}
inline bool yuv420(VTEnumFormats f)
{
    return f == VTSDK::FORMAT_NV12 || f == VTSDK::FORMAT_IYUV;
}

// The pairs converted without libswscale.
inline bool direct(VTEnumFormats s, VTEnumFormats d)
{
    using namespace VTSDK;
    if ((packed(s) && (packed(d) || yuv420(d))) || (yuv420(s) && packed(d)))
        return true;
    auto libyuvOrder = [](VTEnumFormats f) { return f == FORMAT_UYVY || f == FORMAT_YUY2; };
    return (s == FORMAT_BGRAp && libyuvOrder(d)) || (libyuvOrder(s) && d == FORMAT_BGRAp);
}

inline AVPixelFormat ffOf(VTEnumFormats f)
{
    if (f == VTSDK::FORMAT_BGRAp)
        return AV_PIX_FMT_BGRA;
    if (f == VTSDK::FORMAT_BGRp)
        return AV_PIX_FMT_BGR24;
    return imgtest::ffOf(f);
}

// A picture in a buffer of the reference's own, rows of whole pairs.
struct Work {
    uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
    int stride[4] = {0, 0, 0, 0};
    explicit Work(AVPixelFormat f, int w, int h) { av_image_alloc(data, stride, w, h, f, 64); }
    ~Work() { av_freep(&data[0]); }
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;
};

struct Geometry {
    int count;
    int rowBytes[4];
    int rows[4];
};

// Bytes an image of this format keeps in each row (packed 4:2:2: 2 x w).
inline Geometry geometryOf(VTEnumFormats f, int w, int h)
{
    using namespace VTSDK;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (f == FORMAT_NV12)
        return {2, {w, 2 * cw, 0, 0}, {h, ch, 0, 0}};
    if (f == FORMAT_IYUV)
        return {3, {w, cw, cw, 0}, {h, ch, ch, 0}};
    return {1, {w * bytesPerPixel(f), 0, 0, 0}, {h, 0, 0, 0}};
}

inline void copyPlanes(uint8_t* const dst[4], const int ds[4], uint8_t* const src[4], const int ss[4],
                       const Geometry& g)
{
    for (int p = 0; p < g.count; ++p)
        for (int r = 0; r < g.rows[p]; ++r)
            std::memcpy(dst[p] + static_cast<std::ptrdiff_t>(ds[p]) * r,
                        src[p] + static_cast<std::ptrdiff_t>(ss[p]) * r, g.rowBytes[p]);
}

// Completes the cut pair of every row of a packed picture of odd width.
inline void completeCutPairs(VTEnumFormats f, uint8_t* plane, int stride, int w, int h)
{
    if (!packed(f) || w % 2 == 0)
        return;
    const int i = w / 2;
    for (int r = 0; r < h; ++r) {
        uint8_t* g = plane + static_cast<std::ptrdiff_t>(stride) * r + 4 * i;
        if (f == VTSDK::FORMAT_UYVY) {
            g[2] = i > 0 ? g[-2] : 128;  // V
            g[3] = g[1];
        } else {
            g[2] = g[0];
            g[3] = i > 0 ? g[-1] : 128;  // V (YUY2) or U (YVYU)
        }
    }
}

// YVYU <-> YUY2: the two chroma bytes of every pair change places.
inline void swapChroma(uint8_t* plane, int stride, int w, int h)
{
    for (int r = 0; r < h; ++r) {
        uint8_t* row = plane + static_cast<std::ptrdiff_t>(stride) * r;
        for (int i = 0; i < (w + 1) / 2; ++i)
            std::swap(row[4 * i + 1], row[4 * i + 3]);
    }
}

inline void swsRun(const Work& in, AVPixelFormat sf, Work& out, AVPixelFormat df, int w, int h, int flags)
{
    SwsContext* ctx = sws_getContext(w, h, sf, w, h, df, flags, nullptr, nullptr, nullptr);
    ASSERT_NE(ctx, nullptr);
    sws_scale(ctx, in.data, in.stride, 0, h, out.data, out.stride);
    sws_freeContext(ctx);
}

// Converts src (format sf) into dst (format df), w x h, by the reference of
// the pair.
inline void convert(const Planes& src, VTEnumFormats sf, const Planes& dst, VTEnumFormats df, int w, int h)
{
    using namespace VTSDK;
    // libyuv's view of YVYU is YUY2 after swapping chroma.
    const VTEnumFormats sLib = sf == FORMAT_YVYU ? FORMAT_YUY2 : sf;
    const VTEnumFormats dLib = df == FORMAT_YVYU ? FORMAT_YUY2 : df;
    Work in(ffOf(sf), w, h), out(ffOf(df), w, h);
    copyPlanes(in.data, in.stride, src.data, src.stride, geometryOf(sf, w, h));
    completeCutPairs(sf, in.data[0], in.stride[0], w, h);

    const bool isDirect = direct(sf, df);
    const uint8_t* s = in.data[0];
    const int ss = in.stride[0];
    uint8_t** o = out.data;
    const int* os = out.stride;
    if (!isDirect) {
        swsRun(in, ffOf(sf), out, ffOf(df), w, h, SWS_FAST_BILINEAR);
    } else if (yuv420(sf)) {
        Work i420(AV_PIX_FMT_YUV420P, w, h);
        uint8_t** p = i420.data;
        const int* ps = i420.stride;
        if (sf == FORMAT_NV12)
            libyuv::NV12ToI420(in.data[0], in.stride[0], in.data[1], in.stride[1], p[0], ps[0], p[1], ps[1], p[2],
                               ps[2], w, h);
        else
            libyuv::I420Copy(in.data[0], in.stride[0], in.data[1], in.stride[1], in.data[2], in.stride[2], p[0], ps[0],
                             p[1], ps[1], p[2], ps[2], w, h);
        dLib == FORMAT_UYVY ? libyuv::I420ToUYVY(p[0], ps[0], p[1], ps[1], p[2], ps[2], o[0], os[0], w, h)
                            : libyuv::I420ToYUY2(p[0], ps[0], p[1], ps[1], p[2], ps[2], o[0], os[0], w, h);
        if (df == FORMAT_YVYU)
            swapChroma(out.data[0], out.stride[0], w, h);
    } else {
        if (sf == FORMAT_YVYU)
            swapChroma(in.data[0], in.stride[0], w, h);
        if (yuv420(df)) {
            Work i420(AV_PIX_FMT_YUV420P, w, h);
            uint8_t** p = i420.data;
            const int* ps = i420.stride;
            sLib == FORMAT_UYVY ? libyuv::UYVYToI420(s, ss, p[0], ps[0], p[1], ps[1], p[2], ps[2], w, h)
                                : libyuv::YUY2ToI420(s, ss, p[0], ps[0], p[1], ps[1], p[2], ps[2], w, h);
            if (df == FORMAT_NV12)
                libyuv::I420ToNV12(p[0], ps[0], p[1], ps[1], p[2], ps[2], o[0], os[0], o[1], os[1], w, h);
            else
                libyuv::I420Copy(p[0], ps[0], p[1], ps[1], p[2], ps[2], o[0], os[0], o[1], os[1], o[2], os[2], w, h);
        } else if (sf == FORMAT_BGRAp) {
            dLib == FORMAT_UYVY ? libyuv::ARGBToUYVY(s, ss, o[0], os[0], w, h)
                                : libyuv::ARGBToYUY2(s, ss, o[0], os[0], w, h);
        } else if (df == FORMAT_BGRAp) {
            sLib == FORMAT_UYVY ? libyuv::UYVYToARGB(s, ss, o[0], os[0], w, h)
                                : libyuv::YUY2ToARGB(s, ss, o[0], os[0], w, h);
        } else {
            Work planar(AV_PIX_FMT_YUV422P, w, h);
            uint8_t** p = planar.data;
            const int* ps = planar.stride;
            sLib == FORMAT_UYVY ? libyuv::UYVYToI422(s, ss, p[0], ps[0], p[1], ps[1], p[2], ps[2], w, h)
                                : libyuv::YUY2ToI422(s, ss, p[0], ps[0], p[1], ps[1], p[2], ps[2], w, h);
            dLib == FORMAT_UYVY ? libyuv::I422ToUYVY(p[0], ps[0], p[1], ps[1], p[2], ps[2], o[0], os[0], w, h)
                                : libyuv::I422ToYUY2(p[0], ps[0], p[1], ps[1], p[2], ps[2], o[0], os[0], w, h);
        }
        if (df == FORMAT_YVYU)
            swapChroma(out.data[0], out.stride[0], w, h);
    }
    copyPlanes(dst.data, dst.stride, out.data, out.stride, geometryOf(df, w, h));
}

}  // namespace pixref

#include "vtcore/vt_pixel_convert.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>

namespace VTSDK {

namespace {

using u8 = unsigned char;

// Byte layout of a packed 4:2:2 pixel pair.
struct PackedOrder {
    bool lumaFirst;  // Y0 C Y1 C (YUY2, YVYU) rather than C Y0 C Y1 (UYVY)
    bool vFirst;     // V is the pair's first chroma byte (YVYU)
};

bool packedOrder(VTEnumFormats f, PackedOrder& o)
{
    switch (f) {
    case FORMAT_UYVY:
        o = {false, false};
        return true;
    case FORMAT_YUY2:
        o = {true, false};
        return true;
    case FORMAT_YVYU:
        o = {true, true};
        return true;
    default:
        return false;
    }
}

bool isPacked422(VTEnumFormats f)
{
    PackedOrder o;
    return packedOrder(f, o);
}

bool isYuv420(VTEnumFormats f)
{
    return f == FORMAT_NV12 || f == FORMAT_IYUV;
}

// libyuv converts BGRA only to and from these two orders.
bool libyuvPacked(VTEnumFormats f)
{
    return f == FORMAT_UYVY || f == FORMAT_YUY2;
}

inline const u8* rowAt(const u8* p, int stride, int r)
{
    return p + static_cast<std::ptrdiff_t>(stride) * r;
}
inline u8* rowAt(u8* p, int stride, int r)
{
    return p + static_cast<std::ptrdiff_t>(stride) * r;
}

// One pixel pair, whatever the byte order.
struct Pair {
    u8 y0, u, y1, v;
};

// Pair i of a packed row of w pixels. A pair cut by an odd width has only its
// first two bytes: its other chroma sample is the pair before's (128 without
// one) and Y1 repeats Y0.
Pair loadPair(const u8* row, int i, int w, PackedOrder o)
{
    const u8* g = row + 4 * static_cast<std::ptrdiff_t>(i);
    Pair p;
    u8 first, second;
    if (o.lumaFirst) {
        p.y0 = g[0];
        first = g[1];
    } else {
        first = g[0];
        p.y0 = g[1];
    }
    if (2 * i + 1 < w) {
        p.y1 = o.lumaFirst ? g[2] : g[3];
        second = o.lumaFirst ? g[3] : g[2];
    } else {
        p.y1 = p.y0;
        second = i > 0 ? (o.lumaFirst ? g[-1] : g[-2]) : 128;
    }
    p.u = o.vFirst ? second : first;
    p.v = o.vFirst ? first : second;
    return p;
}

// Writes pair i of a packed row of w pixels: two bytes for a pair cut by an
// odd width, four otherwise.
void storePair(u8* row, int i, int w, PackedOrder o, const Pair& p)
{
    const u8 first = o.vFirst ? p.v : p.u, second = o.vFirst ? p.u : p.v;
    u8 g[4];
    if (o.lumaFirst) {
        g[0] = p.y0, g[1] = first, g[2] = p.y1, g[3] = second;
    } else {
        g[0] = first, g[1] = p.y0, g[2] = second, g[3] = p.y1;
    }
    std::memcpy(row + 4 * static_cast<std::ptrdiff_t>(i), g, 2 * i + 1 < w ? 4 : 2);
}

inline __m128i load16(const u8* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i load8(const u8* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline void store16(u8* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline void store8(u8* p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}
inline __m128i swapBytes16(__m128i v)
{
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// ---------------------------------------------------------------------------
// 4:2:0 rows -> one packed row: luma and chroma bytes interleaved, 16 pixels
// a step. Chroma is either interleaved U,V (uv) or two planes (u, v).

// From pixel x (even) on.
template <bool LumaFirst, bool VFirst, bool Interleaved>
void packRow(const u8* y, const u8* uv, const u8* u, const u8* v, u8* out, int w, int x)
{
    for (; x + 16 <= w; x += 16) {
        const __m128i Y = load16(y + x);
        __m128i C = Interleaved ? load16(uv + x) : _mm_unpacklo_epi8(load8(u + x / 2), load8(v + x / 2));
        if (VFirst)
            C = swapBytes16(C);
        store16(out + 2 * x, LumaFirst ? _mm_unpacklo_epi8(Y, C) : _mm_unpacklo_epi8(C, Y));
        store16(out + 2 * x + 16, LumaFirst ? _mm_unpackhi_epi8(Y, C) : _mm_unpackhi_epi8(C, Y));
    }
    const PackedOrder o{LumaFirst, VFirst};
    for (int i = x / 2; 2 * i < w; ++i) {
        Pair p;
        p.y0 = y[2 * i];
        p.y1 = 2 * i + 1 < w ? y[2 * i + 1] : p.y0;
        p.u = Interleaved ? uv[2 * i] : u[i];
        p.v = Interleaved ? uv[2 * i + 1] : v[i];
        storePair(out, i, w, o, p);
    }
}

// The same, 32 pixels a step. AVX2 unpacks within 128-bit lanes: the two
// halves are put back in order before they are stored.
template <bool LumaFirst, bool VFirst, bool Interleaved>
__attribute__((target("avx2"))) void packRowAvx2(const u8* y, const u8* uv, const u8* u, const u8* v, u8* out, int w)
{
    int x = 0;
    for (; x + 32 <= w; x += 32) {
        const __m256i Y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + x));
        __m256i C;
        if (Interleaved) {
            C = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(uv + x));
        } else {
            const __m128i U = load16(u + x / 2), V = load16(v + x / 2);
            C = _mm256_set_m128i(_mm_unpackhi_epi8(U, V), _mm_unpacklo_epi8(U, V));
        }
        if (VFirst)
            C = _mm256_or_si256(_mm256_slli_epi16(C, 8), _mm256_srli_epi16(C, 8));
        const __m256i lo = LumaFirst ? _mm256_unpacklo_epi8(Y, C) : _mm256_unpacklo_epi8(C, Y);
        const __m256i hi = LumaFirst ? _mm256_unpackhi_epi8(Y, C) : _mm256_unpackhi_epi8(C, Y);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * x), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * x + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    packRow<LumaFirst, VFirst, Interleaved>(y, uv, u, v, out, w, x);
}

template <bool LumaFirst, bool VFirst, bool Interleaved>
void packRowSse2(const u8* y, const u8* uv, const u8* u, const u8* v, u8* out, int w)
{
    packRow<LumaFirst, VFirst, Interleaved>(y, uv, u, v, out, w, 0);
}

std::atomic<bool> g_allowAvx2{true};

bool hasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has && g_allowAvx2.load(std::memory_order_relaxed);
}

using PackRowFn = void (*)(const u8*, const u8*, const u8*, const u8*, u8*, int);

template <bool LumaFirst, bool VFirst, bool Interleaved>
PackRowFn packRowOf()
{
    return hasAvx2() ? &packRowAvx2<LumaFirst, VFirst, Interleaved> : &packRowSse2<LumaFirst, VFirst, Interleaved>;
}

template <bool Interleaved>
PackRowFn packRowFor(PackedOrder o)
{
    if (!o.lumaFirst)
        return packRowOf<false, false, Interleaved>();
    return o.vFirst ? packRowOf<true, true, Interleaved>() : packRowOf<true, false, Interleaved>();
}

// ---------------------------------------------------------------------------
// Two packed rows -> two luma rows and one 4:2:0 chroma row, the rounded-up
// mean of the two (r1 == r0, y1 null for a last odd row).

// From pixel x (even) on.
template <bool LumaFirst, bool VFirst, bool Interleaved>
void unpackRows(const u8* r0, const u8* r1, u8* y0, u8* y1, u8* uv, u8* u, u8* v, int w, int x)
{
    const __m128i low = _mm_set1_epi16(0x00FF);
    const __m128i zero = _mm_setzero_si128();
    auto split = [&](const u8* row, __m128i& Y, __m128i& C) {
        const __m128i a = load16(row), b = load16(row + 16);
        const __m128i even = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
        const __m128i odd = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
        Y = LumaFirst ? even : odd;
        C = LumaFirst ? odd : even;
    };
    for (; x + 16 <= w; x += 16) {
        __m128i ya, ca, yb, cb;
        split(r0 + 2 * x, ya, ca);
        split(r1 + 2 * x, yb, cb);
        store16(y0 + x, ya);
        if (y1)
            store16(y1 + x, yb);
        __m128i C = _mm_avg_epu8(ca, cb);
        if (VFirst)
            C = swapBytes16(C);
        if (Interleaved) {
            store16(uv + x, C);
        } else {
            store8(u + x / 2, _mm_packus_epi16(_mm_and_si128(C, low), zero));
            store8(v + x / 2, _mm_packus_epi16(_mm_srli_epi16(C, 8), zero));
        }
    }
    const PackedOrder o{LumaFirst, VFirst};
    for (int i = x / 2; 2 * i < w; ++i) {
        const Pair a = loadPair(r0, i, w, o), b = loadPair(r1, i, w, o);
        const bool full = 2 * i + 1 < w;
        y0[2 * i] = a.y0;
        if (full)
            y0[2 * i + 1] = a.y1;
        if (y1) {
            y1[2 * i] = b.y0;
            if (full)
                y1[2 * i + 1] = b.y1;
        }
        const u8 cu = static_cast<u8>((a.u + b.u + 1) >> 1), cv = static_cast<u8>((a.v + b.v + 1) >> 1);
        if (Interleaved) {
            uv[2 * i] = cu;
            uv[2 * i + 1] = cv;
        } else {
            u[i] = cu;
            v[i] = cv;
        }
    }
}

// The same, 32 pixels a step; packs work within 128-bit lanes, so their
// 64-bit quarters are put back in order.
template <bool LumaFirst, bool VFirst, bool Interleaved>
__attribute__((target("avx2"))) void unpackRowsAvx2(const u8* r0, const u8* r1, u8* y0, u8* y1, u8* uv, u8* u, u8* v,
                                                    int w)
{
    const __m256i low = _mm256_set1_epi16(0x00FF);
    auto split = [&](const u8* row, __m256i& Y, __m256i& C) __attribute__((target("avx2")))
    {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 32));
        const __m256i even =
            _mm256_permute4x64_epi64(_mm256_packus_epi16(_mm256_and_si256(a, low), _mm256_and_si256(b, low)), 0xD8);
        const __m256i odd =
            _mm256_permute4x64_epi64(_mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8)), 0xD8);
        Y = LumaFirst ? even : odd;
        C = LumaFirst ? odd : even;
    };
    int x = 0;
    for (; x + 32 <= w; x += 32) {
        __m256i ya, ca, yb, cb;
        split(r0 + 2 * x, ya, ca);
        split(r1 + 2 * x, yb, cb);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y0 + x), ya);
        if (y1)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(y1 + x), yb);
        __m256i C = _mm256_avg_epu8(ca, cb);
        if (VFirst)
            C = _mm256_or_si256(_mm256_slli_epi16(C, 8), _mm256_srli_epi16(C, 8));
        if (Interleaved) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(uv + x), C);
        } else {
            const __m256i UV =
                _mm256_permute4x64_epi64(_mm256_packus_epi16(_mm256_and_si256(C, low), _mm256_srli_epi16(C, 8)), 0xD8);
            store16(u + x / 2, _mm256_castsi256_si128(UV));
            store16(v + x / 2, _mm256_extracti128_si256(UV, 1));
        }
    }
    unpackRows<LumaFirst, VFirst, Interleaved>(r0, r1, y0, y1, uv, u, v, w, x);
}

template <bool LumaFirst, bool VFirst, bool Interleaved>
void unpackRowsSse2(const u8* r0, const u8* r1, u8* y0, u8* y1, u8* uv, u8* u, u8* v, int w)
{
    unpackRows<LumaFirst, VFirst, Interleaved>(r0, r1, y0, y1, uv, u, v, w, 0);
}

using UnpackRowsFn = void (*)(const u8*, const u8*, u8*, u8*, u8*, u8*, u8*, int);

template <bool LumaFirst, bool VFirst, bool Interleaved>
UnpackRowsFn unpackRowsOf()
{
    return hasAvx2() ? &unpackRowsAvx2<LumaFirst, VFirst, Interleaved>
                     : &unpackRowsSse2<LumaFirst, VFirst, Interleaved>;
}

template <bool Interleaved>
UnpackRowsFn unpackRowsFor(PackedOrder o)
{
    if (!o.lumaFirst)
        return unpackRowsOf<false, false, Interleaved>();
    return o.vFirst ? unpackRowsOf<true, true, Interleaved>() : unpackRowsOf<true, false, Interleaved>();
}

// ---------------------------------------------------------------------------
// One packed order -> another: every 32-bit pair's bytes permuted, 8 pixels
// a step.

int bytePosition(PackedOrder o, int component)  // 0 Y0, 1 U, 2 Y1, 3 V
{
    const bool chroma = component == 1 || component == 3;
    if (!chroma) {
        const int k = component / 2;  // Y0 or Y1
        return o.lumaFirst ? 2 * k : 2 * k + 1;
    }
    const bool first = (component == 1) != o.vFirst;
    return (o.lumaFirst ? 1 : 0) + (first ? 0 : 2);
}

// Where each byte of a destination pair comes from, worked out once a frame.
struct Reorder {
    PackedOrder from, to;
    __m128i shiftIn[4], shiftOut[4];  // per component, in bits
    alignas(16) u8 pattern[16];       // byte shuffle of four pairs

    Reorder(PackedOrder so, PackedOrder dor) : from(so), to(dor)
    {
        for (int component = 0; component < 4; ++component) {
            shiftIn[component] = _mm_cvtsi32_si128(8 * bytePosition(so, component));
            shiftOut[component] = _mm_cvtsi32_si128(8 * bytePosition(dor, component));
            for (int k = 0; k < 4; ++k)
                pattern[4 * k + bytePosition(dor, component)] = static_cast<u8>(4 * k + bytePosition(so, component));
        }
    }
};

// From pixel x (even) on, 8 pixels a step.
void reorderRowSse2(const u8* src, u8* dst, int w, const Reorder& m, int x)
{
    const __m128i byte = _mm_set1_epi32(0xFF);
    for (; x + 8 <= w; x += 8) {
        const __m128i a = load16(src + 2 * x);
        __m128i r = _mm_setzero_si128();
        for (int c = 0; c < 4; ++c)
            r = _mm_or_si128(r, _mm_sll_epi32(_mm_and_si128(_mm_srl_epi32(a, m.shiftIn[c]), byte), m.shiftOut[c]));
        store16(dst + 2 * x, r);
    }
    for (int i = x / 2; 2 * i < w; ++i)
        storePair(dst, i, w, m.to, loadPair(src, i, w, m.from));
}

// The same with a byte shuffle, 16 pixels a step (pairs never cross a
// 128-bit lane), for h rows.
__attribute__((target("avx2"))) void reorderRowsAvx2(const u8* src, int ss, u8* dst, int ds, int w, int h,
                                                     const Reorder& m)
{
    const __m256i shuffle = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m.pattern)));
    for (int r = 0; r < h; ++r) {
        const u8* s = rowAt(src, ss, r);
        u8* d = rowAt(dst, ds, r);
        int x = 0;
        for (; x + 16 <= w; x += 16) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * x));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * x), _mm256_shuffle_epi8(a, shuffle));
        }
        if (x < w)
            reorderRowSse2(s, d, w, m, x);
    }
}

// ---------------------------------------------------------------------------
// BGRAp <-> UYVY / YUY2 through libyuv (its "ARGB" is B, G, R, A in memory).
// libyuv reads and writes whole pairs, so the last pixel of a row cut by an
// odd width goes through a small buffer of its own.

constexpr int kEdgeRows = 64;

// libyuv's ARGBToUYVY allocates a row buffer on every call; its two halves,
// ARGBToI422 and I422ToUYVY, do not. They run here over bands of the picture
// through planar rows on the stack, which stay in the first-level cache.
constexpr int kBandRows = 2, kBandColumns = 2048;

void bgraToPacked(const u8* src, int ss, u8* dst, int ds, int w, int h, PackedOrder o)
{
    const auto pack = o.lumaFirst ? &libyuv::I422ToYUY2 : &libyuv::I422ToUYVY;
    constexpr int cb = kBandColumns / 2;
    u8 y[kBandRows * kBandColumns], u[kBandRows * cb], v[kBandRows * cb];
    for (int r0 = 0; r0 < h; r0 += kBandRows) {
        const int rows = std::min(kBandRows, h - r0);
        for (int x0 = 0; x0 < w; x0 += kBandColumns) {
            const int cols = std::min(kBandColumns, w - x0);
            const int even = cols & ~1;
            libyuv::ARGBToI422(rowAt(src, ss, r0) + 4 * static_cast<std::ptrdiff_t>(x0), ss, y, kBandColumns, u, cb, v,
                               cb, cols, rows);
            u8* out = rowAt(dst, ds, r0) + 2 * static_cast<std::ptrdiff_t>(x0);
            if (even > 0)
                pack(y, kBandColumns, u, cb, v, cb, out, ds, even, rows);
            if (cols & 1) {
                const int c = cols / 2;
                for (int k = 0; k < rows; ++k) {
                    const Pair p{y[k * kBandColumns + cols - 1], u[k * cb + c], 0, v[k * cb + c]};
                    storePair(rowAt(out, ds, k), c, cols, o, p);
                }
            }
        }
    }
}

void packedToBgra(const u8* src, int ss, u8* dst, int ds, int w, int h, PackedOrder o)
{
    const auto fn = o.lumaFirst ? &libyuv::YUY2ToARGB : &libyuv::UYVYToARGB;
    const int even = w & ~1;
    if (even > 0)
        fn(src, ss, dst, ds, even, h);
    if ((w & 1) == 0)
        return;
    const int last = (w - 1) / 2;
    u8 in[4 * kEdgeRows], out[4 * kEdgeRows];
    for (int r0 = 0; r0 < h; r0 += kEdgeRows) {
        const int n = std::min(kEdgeRows, h - r0);
        for (int k = 0; k < n; ++k)
            storePair(in + 4 * k, 0, 2, o, loadPair(rowAt(src, ss, r0 + k), last, w, o));
        fn(in, 4, out, 4, 1, n);
        for (int k = 0; k < n; ++k)
            std::memcpy(rowAt(dst, ds, r0 + k) + 4 * static_cast<std::ptrdiff_t>(w - 1), out + 4 * k, 4);
    }
}

}  // namespace

void VTPixelConvert::allowAvx2(bool allow)
{
    g_allowAvx2.store(allow, std::memory_order_relaxed);
}

bool VTPixelConvert::covers(VTEnumFormats src, VTEnumFormats dst)
{
    const bool sp = isPacked422(src), dp = isPacked422(dst);
    if (sp && dp)
        return true;
    if ((dp && isYuv420(src)) || (sp && isYuv420(dst)))
        return true;
    return (src == FORMAT_BGRAp && libyuvPacked(dst)) || (libyuvPacked(src) && dst == FORMAT_BGRAp);
}

bool VTPixelConvert::convert(const unsigned char* const pSrc[4], const int nSrcStride[4], VTEnumFormats srcFormat,
                             unsigned char* const pDst[4], const int nDstStride[4], VTEnumFormats dstFormat, int nWidth,
                             int nHeight)
{
    if (nWidth <= 0 || nHeight <= 0 || !covers(srcFormat, dstFormat))
        return false;
    const int w = nWidth, h = nHeight;
    PackedOrder so{}, dor{};
    const bool sp = packedOrder(srcFormat, so), dp = packedOrder(dstFormat, dor);

    if (sp && dp) {
        const bool same = so.lumaFirst == dor.lumaFirst && so.vFirst == dor.vFirst;
        int rw = w, rh = h;
        if (w % 2 == 0 && nSrcStride[0] == 2 * w && nDstStride[0] == 2 * w && static_cast<int64_t>(w) * h <= INT32_MAX)
            rw = w * h, rh = 1;  // tight rows of whole pairs: one long row
        const Reorder m(so, dor);
        if (same) {
            for (int r = 0; r < rh; ++r)
                std::memmove(rowAt(pDst[0], nDstStride[0], r), rowAt(pSrc[0], nSrcStride[0], r),
                             2 * static_cast<size_t>(rw));
        } else if (hasAvx2()) {
            reorderRowsAvx2(pSrc[0], nSrcStride[0], pDst[0], nDstStride[0], rw, rh, m);
        } else {
            for (int r = 0; r < rh; ++r)
                reorderRowSse2(rowAt(pSrc[0], nSrcStride[0], r), rowAt(pDst[0], nDstStride[0], r), rw, m, 0);
        }
        return true;
    }

    if (dp && isYuv420(srcFormat)) {
        const bool nv12 = srcFormat == FORMAT_NV12;
        const PackRowFn pack = nv12 ? packRowFor<true>(dor) : packRowFor<false>(dor);
        for (int r = 0; r < h; ++r) {
            const int c = r / 2;
            pack(rowAt(pSrc[0], nSrcStride[0], r), nv12 ? rowAt(pSrc[1], nSrcStride[1], c) : nullptr,
                 nv12 ? nullptr : rowAt(pSrc[1], nSrcStride[1], c), nv12 ? nullptr : rowAt(pSrc[2], nSrcStride[2], c),
                 rowAt(pDst[0], nDstStride[0], r), w);
        }
        return true;
    }

    if (sp && isYuv420(dstFormat)) {
        const bool nv12 = dstFormat == FORMAT_NV12;
        const UnpackRowsFn unpack = nv12 ? unpackRowsFor<true>(so) : unpackRowsFor<false>(so);
        for (int r = 0; r < h; r += 2) {
            const bool pair = r + 1 < h;
            const int c = r / 2;
            unpack(rowAt(pSrc[0], nSrcStride[0], r), rowAt(pSrc[0], nSrcStride[0], pair ? r + 1 : r),
                   rowAt(pDst[0], nDstStride[0], r), pair ? rowAt(pDst[0], nDstStride[0], r + 1) : nullptr,
                   nv12 ? rowAt(pDst[1], nDstStride[1], c) : nullptr, nv12 ? nullptr : rowAt(pDst[1], nDstStride[1], c),
                   nv12 ? nullptr : rowAt(pDst[2], nDstStride[2], c), w);
        }
        return true;
    }

    if (srcFormat == FORMAT_BGRAp)
        bgraToPacked(pSrc[0], nSrcStride[0], pDst[0], nDstStride[0], w, h, dor);
    else
        packedToBgra(pSrc[0], nSrcStride[0], pDst[0], nDstStride[0], w, h, so);
    return true;
}

}  // namespace VTSDK

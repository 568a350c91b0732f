#include "vtcore/vtimage_i.h"

#include <algorithm>
#include <cstring>

#include "vtcore/vt_pixel_convert.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace VTSDK {

int vtformat_to_ffformat(VTEnumFormats format)
{
    // Symbolic constants only: the numbers differ between FFmpeg releases.
    switch (format) {
    case FORMAT_UYVY:
        return AV_PIX_FMT_UYVY422;
    case FORMAT_YUY2:
        return AV_PIX_FMT_YUYV422;
    case FORMAT_YVYU:
        return AV_PIX_FMT_YVYU422;
    case FORMAT_IYUV:
        return AV_PIX_FMT_YUV420P;
    case FORMAT_NV12:
        return AV_PIX_FMT_NV12;
    // The top-down RGB forms are what GStreamer's BGR, BGRA and BGRx carry;
    // the bottom-up ones would need their rows turned first.
    case FORMAT_BGRp:
        return AV_PIX_FMT_BGR24;
    case FORMAT_BGRAp:
        return AV_PIX_FMT_BGRA;
    default:
        return AV_PIX_FMT_NONE;
    }
}

VTSwsContextCache::~VTSwsContextCache()
{
    for (Slot& s : m_slots)
        if (s.ctx)
            sws_freeContext(s.ctx);
}

SwsContext* VTSwsContextCache::get(int srcW, int srcH, int srcFmt, int dstW, int dstH, int dstFmt)
{
    // Some libswscale releases abort the process on a context request with a
    // format they do not know: never ask for one.
    if (srcFmt == AV_PIX_FMT_NONE || dstFmt == AV_PIX_FMT_NONE || srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0)
        return nullptr;
    if (!sws_isSupportedInput(static_cast<AVPixelFormat>(srcFmt)) ||
        !sws_isSupportedOutput(static_cast<AVPixelFormat>(dstFmt)))
        return nullptr;

    ++m_clock;
    Slot* victim = &m_slots[0];
    for (Slot& s : m_slots) {
        if (s.ctx && s.srcW == srcW && s.srcH == srcH && s.srcFmt == srcFmt && s.dstW == dstW && s.dstH == dstH &&
            s.dstFmt == dstFmt) {
            s.lastUse = m_clock;
            return s.ctx;
        }
        if (!s.ctx)
            victim = &s;
        else if (victim->ctx && s.lastUse < victim->lastUse)
            victim = &s;
    }
    SwsContext* ctx = sws_getContext(srcW, srcH, static_cast<AVPixelFormat>(srcFmt), dstW, dstH,
                                     static_cast<AVPixelFormat>(dstFmt), SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (!ctx)
        return nullptr;
    if (victim->ctx)
        sws_freeContext(victim->ctx);
    *victim = Slot{ctx, srcW, srcH, srcFmt, dstW, dstH, dstFmt, m_clock};
    return ctx;
}

namespace {

constexpr int kSwsAlign = 16;
// Bytes libswscale may read past the end of a source row (its SIMD loads and
// the fast bilinear filter's look-ahead); measured at up to 16.
constexpr int kSwsOverread = 64;

bool aligned(const unsigned char* const planes[4], const int strides[4], int ffFormat)
{
    const int n = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(ffFormat));
    for (int i = 0; i < n && i < 4; ++i) {
        const int s = strides[i] < 0 ? -strides[i] : strides[i];
        if (reinterpret_cast<uintptr_t>(planes[i]) % kSwsAlign != 0 || s % kSwsAlign != 0)
            return false;
    }
    return true;
}

bool isPacked422(int ffFormat)
{
    return ffFormat == AV_PIX_FMT_UYVY422 || ffFormat == AV_PIX_FMT_YUYV422 || ffFormat == AV_PIX_FMT_YVYU422;
}

// A packed 4:2:2 row of odd width as images lay it out: 2 x width bytes, its
// last pair cut after two bytes. libswscale and libavutil would touch the
// whole pair.
bool cutPair(int ffFormat, int w)
{
    return isPacked422(ffFormat) && (w & 1);
}

int planeCount(int ffFormat)
{
    const int n = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(ffFormat));
    return n < 0 ? 0 : (n > 4 ? 4 : n);
}

// Bytes of pixels in a row of plane p, w pixels wide.
int rowBytes(int ffFormat, int w, int p)
{
    if (isPacked422(ffFormat))
        return p == 0 ? 2 * w : 0;
    const int n = av_image_get_linesize(static_cast<AVPixelFormat>(ffFormat), w, p);
    return n < 0 ? 0 : n;
}

int chromaShift(int ffFormat)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(ffFormat));
    return d ? d->log2_chroma_h : 0;
}

// Rows of plane p that hold picture rows [0, h).
int planeRows(int ffFormat, int h, int p)
{
    const int s = (p == 1 || p == 2) ? chromaShift(ffFormat) : 0;
    return (h + (1 << s) - 1) >> s;
}

// Copies picture rows [first, first + count) of every plane between two
// layouts, the pixel bytes of each row only. first is a multiple of the
// chroma step, so chroma rows start where the luma rows do.
void copyRows(const unsigned char* const src[4], const int srcStride[4], unsigned char* const dst[4],
              const int dstStride[4], int ffFormat, int w, int first, int count)
{
    const int shift = chromaShift(ffFormat);
    for (int p = 0; p < planeCount(ffFormat); ++p) {
        const bool chroma = p == 1 || p == 2;
        const int from = chroma ? first >> shift : first;
        const int rows = planeRows(ffFormat, first + count, p) - from;
        const size_t bytes = static_cast<size_t>(rowBytes(ffFormat, w, p));
        for (int r = 0; r < rows; ++r)
            std::memcpy(dst[p] + static_cast<std::ptrdiff_t>(dstStride[p]) * r,
                        src[p] + static_cast<std::ptrdiff_t>(srcStride[p]) * (from + r), bytes);
    }
}

// Gives each cut pair of a packed 4:2:2 copy in scratch memory its missing
// two bytes: Y1 repeats Y0, the missing chroma sample is the pair before's
// (128 without one), as the direct conversions read such rows.
void completeCutPairs(unsigned char* plane, int stride, int ffFormat, int w, int rows)
{
    if (!cutPair(ffFormat, w))
        return;
    const bool lumaFirst = ffFormat != AV_PIX_FMT_UYVY422;
    const int i = w / 2;
    for (int r = 0; r < rows; ++r) {
        unsigned char* g = plane + static_cast<std::ptrdiff_t>(stride) * r + 4 * i;
        if (lumaFirst) {
            g[2] = g[0];
            g[3] = i > 0 ? g[-1] : 128;
        } else {
            g[2] = i > 0 ? g[-2] : 128;
            g[3] = g[1];
        }
    }
}

// Bytes from one pixel of plane p to the next.
int pixelStep(int ffFormat, int p)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(ffFormat));
    int step = 1;
    for (int c = 0; d && c < d->nb_components; ++c)
        if (d->comp[c].plane == p)
            step = std::max(step, d->comp[c].step);
    return step;
}

// Repeats the last pixel of every scratch row up to the end of its line:
// libswscale reads a pixel past an odd width (the chroma of the last pair),
// which must not be whatever the scratch held before.
void extendRows(const VTSwsScratch& scratch, int ffFormat, int w, int h)
{
    for (int p = 0; p < planeCount(ffFormat); ++p) {
        const int step = pixelStep(ffFormat, p);
        const int bytes = isPacked422(ffFormat) ? 4 * ((w + 1) / 2) : rowBytes(ffFormat, w, p);
        if (bytes < step)
            continue;
        for (int r = 0; r < planeRows(ffFormat, h, p); ++r) {
            unsigned char* row = scratch.data[p] + static_cast<std::ptrdiff_t>(scratch.linesize[p]) * r;
            for (int at = bytes; at + step <= scratch.linesize[p]; at += step)
                std::memcpy(row + at, row + at - step, step);
        }
    }
}

// Picture rows from the top that libswscale may read where they lie: all but
// enough last rows of every plane that a read past the end of a row before
// them still lands inside the picture. 0 when the source is read only from
// scratch (unaligned planes, rows upwards in memory, cut pairs).
int rowsReadInPlace(const unsigned char* const src[4], const int srcStride[4], int ffFormat, int w, int h)
{
    if (!aligned(src, srcStride, ffFormat) || cutPair(ffFormat, w))
        return 0;
    const int step = 1 << chromaShift(ffFormat);
    int tail = 2;
    for (int p = 0; p < planeCount(ffFormat); ++p) {
        if (srcStride[p] <= 0)
            return 0;
        const int rows = (kSwsOverread + srcStride[p] - 1) / srcStride[p] + 1;
        tail = std::max(tail, (p == 1 || p == 2) ? rows * step : rows);
    }
    const int head = (h - tail) / step * step;
    return head > 0 ? head : 0;
}

}  // namespace

bool VTSwsScratch::prepare(int ffFormat, int w, int h)
{
    const AVPixelFormat f = static_cast<AVPixelFormat>(ffFormat);
    int lines[4];
    if (av_image_fill_linesizes(lines, f, w) < 0)
        return false;
    for (int& l : lines)
        l = (l + 63) & ~63;
    size_t sizes[4];
    ptrdiff_t lines64[4] = {lines[0], lines[1], lines[2], lines[3]};
    if (av_image_fill_plane_sizes(sizes, f, h, lines64) < 0)
        return false;
    size_t total = 0;
    size_t offsets[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        offsets[i] = total;
        total += (static_cast<size_t>(sizes[i]) + 63) & ~static_cast<size_t>(63);
    }
    // Slack past the end: SIMD loads may run a little beyond the last row.
    m_memory.alloc(total + kSwsOverread, 64);
    for (int i = 0; i < 4; ++i) {
        data[i] = sizes[i] ? m_memory.get() + offsets[i] : nullptr;
        linesize[i] = sizes[i] ? lines[i] : 0;
    }
    return true;
}

bool vtSwsRun(SwsContext* ctx, const unsigned char* const src[4], const int srcStride[4], int srcFmt, int srcW,
              int srcH, unsigned char* const dst[4], const int dstStride[4], int dstFmt, int dstW, int dstH,
              VTSwsScratch& in, VTSwsScratch& out)
{
    if (!ctx || srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0)
        return false;
    // Aligned stores of some SIMD paths fault on unaligned planes, and a cut
    // pair would be written whole: such destinations are written in scratch.
    const bool dstInPlace = aligned(dst, dstStride, dstFmt) && !cutPair(dstFmt, dstW);
    unsigned char* const* d = dst;
    const int* dl = dstStride;
    if (!dstInPlace) {
        if (!out.prepare(dstFmt, dstW, dstH))
            return false;
        d = out.data;
        dl = out.linesize;
    }
    // A foreign frame may end exactly at its last pixel: libswscale reads
    // the top rows where they lie and the last ones from a copy in scratch.
    const int head = rowsReadInPlace(src, srcStride, srcFmt, srcW, srcH);
    const int tail = srcH - head;
    int written = 0;
    if (head > 0) {
        const int n = sws_scale(ctx, src, srcStride, 0, head, d, dl);
        if (n < 0)
            return false;
        written += n;
    }
    if (tail > 0) {
        if (!in.prepare(srcFmt, srcW, tail))
            return false;
        copyRows(src, srcStride, in.data, in.linesize, srcFmt, srcW, head, tail);
        completeCutPairs(in.data[0], in.linesize[0], srcFmt, srcW, tail);
        extendRows(in, srcFmt, srcW, tail);
        const int n = sws_scale(ctx, in.data, in.linesize, head, tail, d, dl);
        if (n < 0)
            return false;
        written += n;
    }
    if (written <= 0)
        return false;
    if (!dstInPlace) {
        const unsigned char* const o[4] = {out.data[0], out.data[1], out.data[2], out.data[3]};
        copyRows(o, out.linesize, dst, dstStride, dstFmt, dstW, 0, dstH);
    }
    return true;
}

bool IColorConversion::ConvertImage(unsigned char* const pDstData[4], const int nDstStride[4],
                                    const unsigned char* const pSrcData[4], const int nSrcStride[4], int nWidth,
                                    int nHeight, VTEnumFormats nDstFormat, VTEnumFormats nSrcFormat)
{
    if (VTPixelConvert::convert(pSrcData, nSrcStride, nSrcFormat, pDstData, nDstStride, nDstFormat, nWidth, nHeight))
        return true;
    const int sf = vtformat_to_ffformat(nSrcFormat), df = vtformat_to_ffformat(nDstFormat);
    std::lock_guard<std::mutex> lock(m_mutex);
    SwsContext* ctx = m_pSwsContext.get(nWidth, nHeight, sf, nWidth, nHeight, df);
    if (!ctx)
        return false;
    return vtSwsRun(ctx, pSrcData, nSrcStride, sf, nWidth, nHeight, pDstData, nDstStride, df, nWidth, nHeight, m_in,
                    m_out);
}

bool IResizeImage::ResizeImage(unsigned char* const pDstData[4], const int nDstStride[4],
                               const unsigned char* const pSrcData[4], const int nSrcStride[4], int nDstWidth,
                               int nDstHeight, int nSrcWidth, int nSrcHeight, VTEnumFormats format)
{
    const int ff = vtformat_to_ffformat(format);
    std::lock_guard<std::mutex> lock(m_mutex);
    SwsContext* ctx = m_pSwsContext.get(nSrcWidth, nSrcHeight, ff, nDstWidth, nDstHeight, ff);
    if (!ctx)
        return false;
    return vtSwsRun(ctx, pSrcData, nSrcStride, ff, nSrcWidth, nSrcHeight, pDstData, nDstStride, ff, nDstWidth,
                    nDstHeight, m_in, m_out);
}

void ICopyMemory::SetMemoryDword(void* pData, size_t nSize, uint32_t nFill) const
{
    unsigned char* p = static_cast<unsigned char*>(pData);
    for (size_t i = 0; i < nSize; ++i, p += 4)
        std::memcpy(p, &nFill, 4);
}

VTImage_i::~VTImage_i()
{
    Release();
}

void VTImage_i::makeHolders()
{
    if (!m_pColorConversion || !m_pResizeImage || !m_pCopyMemory) {
        m_pColorConversion = std::make_shared<IColorConversion>();
        m_pResizeImage = std::make_shared<IResizeImage>();
        m_pCopyMemory = std::make_shared<ICopyMemory>();
    }
}

void VTImage_i::createEngine()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    makeHolders();
}

IColorConversion& VTImage_i::getColorConversion()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pColorConversion)
        makeHolders();
    return *m_pColorConversion;
}

IResizeImage& VTImage_i::getResizeImage()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pResizeImage)
        makeHolders();
    return *m_pResizeImage;
}

ICopyMemory& VTImage_i::getCopyMemory()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pCopyMemory)
        makeHolders();
    return *m_pCopyMemory;
}

std::shared_ptr<IVideoDeinterlacer>& VTImage_i::getDeinterlacer()
{
    createDeinterlacer();
    return m_pVideoDeinterlacer;
}

void VTImage_i::Release()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pColorConversion.reset();
    m_pCopyMemory.reset();
    m_pResizeImage.reset();
    m_pVideoDeinterlacer.reset();
}

}  // namespace VTSDK

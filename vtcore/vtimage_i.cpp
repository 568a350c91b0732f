#include "vtcore/vtimage_i.h"

#include <cstring>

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
    m_memory.alloc(total + 64, 64);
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
    const unsigned char* const* s = src;
    const int* ss = srcStride;
    if (!aligned(src, srcStride, srcFmt)) {
        if (!in.prepare(srcFmt, srcW, srcH))
            return false;
        av_image_copy(in.data, in.linesize, const_cast<const uint8_t**>(src), srcStride,
                      static_cast<AVPixelFormat>(srcFmt), srcW, srcH);
        s = in.data;
        ss = in.linesize;
    }
    if (aligned(dst, dstStride, dstFmt))
        return sws_scale(ctx, s, ss, 0, srcH, dst, dstStride) > 0;
    if (!out.prepare(dstFmt, dstW, dstH))
        return false;
    if (sws_scale(ctx, s, ss, 0, srcH, out.data, out.linesize) <= 0)
        return false;
    uint8_t* d[4] = {dst[0], dst[1], dst[2], dst[3]};
    int dl[4] = {dstStride[0], dstStride[1], dstStride[2], dstStride[3]};
    av_image_copy(d, dl, const_cast<const uint8_t**>(out.data), out.linesize,
                  static_cast<AVPixelFormat>(dstFmt), dstW, dstH);
    return true;
}

bool IColorConversion::ConvertImage(unsigned char* const pDstData[4], const int nDstStride[4],
                                    const unsigned char* const pSrcData[4], const int nSrcStride[4], int nWidth,
                                    int nHeight, VTEnumFormats nDstFormat, VTEnumFormats nSrcFormat)
{
    const int sf = vtformat_to_ffformat(nSrcFormat), df = vtformat_to_ffformat(nDstFormat);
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

VTImage_i::~VTImage_i() { Release(); }

void VTImage_i::createEngine()
{
    if (!m_pColorConversion || !m_pResizeImage || !m_pCopyMemory) {
        m_pColorConversion = std::make_shared<IColorConversion>();
        m_pResizeImage = std::make_shared<IResizeImage>();
        m_pCopyMemory = std::make_shared<ICopyMemory>();
    }
}

IColorConversion& VTImage_i::getColorConversion()
{
    if (!m_pColorConversion)
        createEngine();
    return *m_pColorConversion;
}

IResizeImage& VTImage_i::getResizeImage()
{
    if (!m_pResizeImage)
        createEngine();
    return *m_pResizeImage;
}

ICopyMemory& VTImage_i::getCopyMemory()
{
    if (!m_pCopyMemory)
        createEngine();
    return *m_pCopyMemory;
}

std::shared_ptr<IVideoDeinterlacer>& VTImage_i::getDeinterlacer()
{
    createDeinterlacer();
    return m_pVideoDeinterlacer;
}

void VTImage_i::Release()
{
    m_pColorConversion.reset();
    m_pCopyMemory.reset();
    m_pResizeImage.reset();
    m_pVideoDeinterlacer.reset();
}

}  // namespace VTSDK

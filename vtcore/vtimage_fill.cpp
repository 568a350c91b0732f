// Fills, letter-boxing with its bar effects, and the overlay blend of VTImage.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <future>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "vtcore/vtimage.h"
#include "vtcore/vtimage_i.h"

namespace VTSDK {

namespace {

// Paints solid rectangles into images of many pixel layouts, surrounds a picture with plain or
// effect-made bars, and mixes a YUVA overlay into packed 4:2:2 images. Aspect-keeping scaling
// places the picture first, works out the bars left over, then hands them to fillBars, which
// either fills them with a colour or builds them from the picture's edge. An effect bar is a small
// strip of the picture, altered and blown up to the bar's size; one task runs per bar, and a bar
// whose effect cannot be made is filled black through fillRect.
unsigned char* rowOf(unsigned char* plane, int stride, int r)
{
    return plane + static_cast<std::ptrdiff_t>(stride) * r;
}

// Callers mirror their row range for these formats, as picture row 0 is the last row in memory.
bool isBottomUp(VTEnumFormats f)
{
    return f == FORMAT_BGR || f == FORMAT_BGRA;
}

// A YUVA image made over one packed plane (4 bytes a pixel) rather than the
// four planes the library lays out itself.
bool isPackedYuva(const VTImage& img)
{
    // A null second plane is what tells the packed form from the planar one, so this test must
    // come before any loop over four planes.
    if (img.format() != FORMAT_YUVA || !img.data() || img.datas()[1] || img.width() <= 0 || img.height() <= 0)
        return false;
    // Widened before the sign change and the multiplication, so neither the most negative stride
    // nor a huge width overflows an int.
    const int64_t s = img.stride() < 0 ? -static_cast<int64_t>(img.stride()) : img.stride();
    return s >= static_cast<int64_t>(img.width()) * 4;
}

// The parts of full outside pic (top, left, right, bottom, as
// VTRect::subtract orders them) without a heap allocation; pic lies inside
// full. A picture that does not meet full leaves full as the one bar.
int barsAround(const VTRect& full, const VTRect& pic, VTRect out[4])
{
    const VTRect i = full.intersect(pic);
    if (!i.IsValid()) {
        out[0] = full;
        return full.IsValid() ? 1 : 0;
    }
    // The top and bottom bars take the full width and the side bars only the picture's height, so
    // no two bars overlap and they can be written concurrently. A 1440x1080 picture centred in
    // 1920x1080 gives two bars: x 0 to 240 and x 1680 to 1920.
    int n = 0;
    if (full.y1 != i.y1)
        out[n++] = VTRect(full.x1, full.y1, full.width(), std::abs(full.y1 - i.y1));
    if (full.x1 != i.x1)
        out[n++] = VTRect(full.x1, i.y1, std::abs(full.x1 - i.x1), i.height());
    if (full.x2 != i.x2)
        out[n++] = VTRect(i.x2, i.y1, std::abs(full.x2 - i.x2), i.height());
    if (full.y2 != i.y2)
        out[n++] = VTRect(full.x1, i.y2, full.width(), std::abs(full.y2 - i.y2));
    return n;
}

// Writes n pixels of 3 bytes.
void fillBytes3(unsigned char* p, int n, const VTColor::Bytes& c)
{
    for (int i = 0; i < n; ++i, p += 3) {
        p[0] = c[0];
        p[1] = c[1];
        p[2] = c[2];
    }
}

// 4:2:0 chroma of a rectangle: whole chroma rows only, so a 1-row
// rectangle writes luma only.
struct ChromaSpan {
    int firstRow = 0, rows = 0, firstCol = 0, cols = 0;
};

// Expects r already clipped to the w x h image. The zero defaults make the callers' chroma loops
// do nothing for a rectangle below two rows.
ChromaSpan chromaSpan(const VTRect& r, int w, int h)
{
    ChromaSpan c;
    if (r.height() < 2)
        return c;
    const int chromaRows = (h + 1) / 2, chromaCols = (w + 1) / 2;
    c.firstRow = r.top() / 2;
    c.rows = std::min(r.height() / 2, chromaRows - c.firstRow);
    c.firstCol = r.left() / 2;
    // Measured from the even column at or before the left edge, not from the width: left 3 and
    // right 10 give (10 - 2) / 2 = 4 columns from column 1, where half the width of 7 would give 3
    // and miss the last one.
    c.cols = std::min((r.right() - (r.left() & ~1)) / 2, chromaCols - c.firstCol);
    return c;
}

// Lets the plain scale mode go through the same path as the other effects.
void noEffect(VTImage&)
{
}
void blurEffect(VTImage& img)
{
    blur(img, 10, 1);
}

// libswscale format of a layout the bar effects can take: the mapped YUV
// formats and the RGB forms, whose rows libswscale takes in memory order.
int effectFormat(VTEnumFormats f)
{
    // Bottom-up BGR and BGRA need no flip here: strip and bar have the same format, so both passes
    // of applyEffect see rows in the same order. The HD forms and YUVA end up as AV_PIX_FMT_NONE,
    // which makes their effect bars black. YV12 may pass as YUV420P only because swsPlanes swaps
    // its chroma planes.
    switch (f) {
    case FORMAT_BGR:
    case FORMAT_BGRp:
        return AV_PIX_FMT_BGR24;
    case FORMAT_BGRA:
    case FORMAT_BGRAp:
        return AV_PIX_FMT_BGRA;
    case FORMAT_YV12:
        return AV_PIX_FMT_YUV420P;
    default:
        return vtformat_to_ffformat(f);
    }
}

// Planes as libswscale takes them: YV12 keeps V before U.
void swsPlanes(const VTImage& img, unsigned char* planes[4], int strides[4])
{
    for (int i = 0; i < 4; ++i) {
        planes[i] = img.datas()[i];
        strides[i] = img.strides()[i];
    }
    if (img.format() == FORMAT_YV12) {
        std::swap(planes[1], planes[2]);
        std::swap(strides[1], strides[2]);
    }
}

// libswscale contexts and scratch of one bar: each concurrent bar has its
// own, as a context must never be used by two threads at once.
struct BarWork {
    VTSwsContextCache cache;
    VTSwsScratch in, out;

    // Scales and converts in one step, and returns false if no context can be had for the sizes
    // and formats. applyEffect may call it twice on one object, first to shrink and then to
    // enlarge, reusing the scratch buffers.
    bool run(const VTImage& src, int srcFmt, const VTImage& dst, int dstFmt)
    {
        SwsContext* ctx = cache.get(src.width(), src.height(), srcFmt, dst.width(), dst.height(), dstFmt);
        if (!ctx)
            return false;
        unsigned char* sp[4];
        unsigned char* dp[4];
        int ss[4], ds[4];
        swsPlanes(src, sp, ss);
        swsPlanes(dst, dp, ds);
        return vtSwsRun(ctx, sp, ss, srcFmt, src.width(), src.height(), dp, ds, dstFmt, dst.width(), dst.height(), in,
                        out);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Fills

void VTImage::fillRect(const VTColor& color, const VTRect& rc)
{
    createEngine();
    const ICopyMemory& copy = m_pImage_i->getCopyMemory();
    // The write loops below do no bounds checks of their own; they rely on this clipping.
    const VTRect r = VTRect(m_sizeImage).intersect(rc);
    if (!r.IsValid() || !data())
        return;
    const int w = width(), h = height();
    switch (m_eFormat) {
    case FORMAT_UYVY:
    case FORMAT_UYVY_HD:
    case FORMAT_YUY2:
    case FORMAT_YUY2_HD:
    case FORMAT_YVYU: {
        const VTColor::Bytes pair = (m_eFormat == FORMAT_YVYU)                                  ? color.getYVYU()
                                    : (m_eFormat == FORMAT_UYVY || m_eFormat == FORMAT_UYVY_HD) ? color.getUYVY()
                                                                                                : color.getYUY2();
        // A pair cannot be split: start at the pair of the left column.
        const int left = r.left() & ~1;
        // One dword covers two pixels. Left 3 and right 8 start at column 2 and give 3 dwords,
        // columns 2 to 7, so column 2 is painted as well.
        const size_t words = static_cast<size_t>((r.right() - left) / 2);
        for (int row = r.top(); row < r.bottom(); ++row)
            copy.SetMemoryDword(rowOf(data(), stride(), row) + 2 * left, words, VTColor::word(pair));
        break;
    }
    case FORMAT_BGR:
    case FORMAT_BGRA: {
        // Rows are stored bottom-up.
        const int top = h - r.bottom(), bottom = h - r.top();
        // Picture rows 0 to 99 of a 1080-row image are memory rows 980 to 1079.
        for (int row = top; row < bottom; ++row) {
            unsigned char* p =
                rowOf(data(), stride(), row) + static_cast<std::ptrdiff_t>(bytesPerPixel(m_eFormat)) * r.left();
            if (m_eFormat == FORMAT_BGRA)
                copy.SetMemoryDword(p, static_cast<size_t>(r.width()), VTColor::word(color.getBGRA()));
            else
                fillBytes3(p, r.width(), color.getBGRA());
        }
        break;
    }
    case FORMAT_YUVA: {
        // The packed form takes one dword per pixel in a single plane; the planar form below needs
        // one pass per component.
        if (isPackedYuva(*this)) {
            for (int row = r.top(); row < r.bottom(); ++row)
                copy.SetMemoryDword(rowOf(data(), stride(), row) + 4 * static_cast<std::ptrdiff_t>(r.left()),
                                    static_cast<size_t>(r.width()), VTColor::word(color.getYUVA()));
            break;
        }
        if (isEmpty())
            break;
        // All four planes have full resolution, so the same rows and columns apply to each and no
        // chroma span is needed.
        for (int p = 0; p < 4; ++p)
            for (int row = r.top(); row < r.bottom(); ++row)
                std::memset(rowOf(m_pMemory.m_pDatas[p], m_pMemory.m_nStrides[p], row) + r.left(), color.getYUVA()[p],
                            static_cast<size_t>(r.width()));
        break;
    }
    case FORMAT_NV12:
    case FORMAT_NV12_HD: {
        const VTColor::Bytes& yuva = color.getYUVA();
        for (int row = r.top(); row < r.bottom(); ++row)
            std::memset(rowOf(data(), stride(), row) + r.left(), yuva[0], static_cast<size_t>(r.width()));
        // Luma is already written by now; without a chroma plane the fill ends there.
        unsigned char* chroma = m_pMemory.m_pDatas[1];
        if (!chroma)
            break;
        const ChromaSpan c = chromaSpan(r, w, h);
        // U goes in the low byte, so a little-endian machine stores U before V, as NV12 has them:
        // U 0x80 and V 0x7F make 0x7F80.
        const uint16_t uv = static_cast<uint16_t>(yuva[1] | (yuva[2] << 8));
        for (int row = 0; row < c.rows; ++row) {
            unsigned char* p = rowOf(chroma, m_pMemory.m_nStrides[1], c.firstRow + row) + 2 * c.firstCol;
            for (int i = 0; i < c.cols; ++i, p += 2)
                std::memcpy(p, &uv, 2);
        }
        break;
    }
    default:
        fillCommon(color, r);
        break;
    }
}

void VTImage::fillCommon(const VTColor& color, const VTRect& rc)
{
    // Clips again, so the method does not depend on its caller having done it; for the rectangle
    // fillRect passes this changes nothing.
    const VTRect r = VTRect(m_sizeImage).intersect(rc);
    if (!r.IsValid() || isEmpty())
        return;
    const VTColor::Bytes& bgra = color.getBGRA();
    switch (m_eFormat) {
    case FORMAT_BGR:
    case FORMAT_BGRp: {
        const bool up = isBottomUp(m_eFormat);
        const int top = up ? height() - r.bottom() : r.top(), bottom = up ? height() - r.top() : r.bottom();
        for (int row = top; row < bottom; ++row)
            fillBytes3(rowOf(data(), stride(), row) + 3 * static_cast<std::ptrdiff_t>(r.left()), r.width(), bgra);
        break;
    }
    case FORMAT_BGRAp:
        for (int row = r.top(); row < r.bottom(); ++row) {
            unsigned char* p = rowOf(data(), stride(), row) + 4 * static_cast<std::ptrdiff_t>(r.left());
            for (int i = 0; i < r.width(); ++i, p += 4)
                std::memcpy(p, bgra.data(), 4);
        }
        break;
    case FORMAT_YV12:
    case FORMAT_IYUV: {
        const VTColor::Bytes& yuva = color.getYUVA();
        for (int row = r.top(); row < r.bottom(); ++row)
            std::memset(rowOf(data(), stride(), row) + r.left(), yuva[0], static_cast<size_t>(r.width()));
        const ChromaSpan c = chromaSpan(r, width(), height());
        // IYUV keeps U in plane 1, YV12 keeps V there.
        const unsigned char u = yuva[1], v = yuva[2];
        const unsigned char p1 = m_eFormat == FORMAT_IYUV ? u : v, p2 = m_eFormat == FORMAT_IYUV ? v : u;
        for (int row = 0; row < c.rows; ++row) {
            std::memset(rowOf(m_pMemory.m_pDatas[1], m_pMemory.m_nStrides[1], c.firstRow + row) + c.firstCol, p1,
                        static_cast<size_t>(c.cols));
            std::memset(rowOf(m_pMemory.m_pDatas[2], m_pMemory.m_nStrides[2], c.firstRow + row) + c.firstCol, p2,
                        static_cast<size_t>(c.cols));
        }
        break;
    }
    default:
        // No layout to write: the wide and alpha forms are not filled.
        break;
    }
}

void VTImage::fill(const VTColor& color)
{
    fillRect(color, VTRect(m_sizeImage));
}

void VTImage::fillColor(unsigned char bR, unsigned char bG, unsigned char bB)
{
    fill(VTColor(bR, bG, bB));
}

// A region that misses the image gives one bar covering all of it and an empty picture. The effect
// modes then have nothing to sample and end in black.
void VTImage::fillAround(const VTRect& rcROI, VTFillMode eFillMode)
{
    const VTRect full(m_sizeImage);
    const VTRect pic = full.intersect(rcROI);
    VTRect bars[4];
    const int n = barsAround(full, pic, bars);
    fillBars(bars, n, pic.IsValid() ? pic : VTRect(), eFillMode);
}

// The factor is how many times smaller than the bar the sampled strip is: at 3.0 a 240x1080 bar is
// made from an 80x360 strip. The picture must already be in place, since the effect modes read it;
// the colour modes ignore rcPicture.
void VTImage::fillBars(const VTRect* bars, int count, const VTRect& rcPicture, VTFillMode eFillMode)
{
    switch (eFillMode) {
    case FillMode_Scale:
        scaleSideBarsWithEffect(bars, count, rcPicture, 2.0f, noEffect);
        break;
    case FillMode_Blur:
        scaleSideBarsWithEffect(bars, count, rcPicture, 3.0f, blurEffect);
        break;
    case FillMode_Shade:
        scaleSideBarsWithEffect(bars, count, rcPicture, 2.0f, shade);
        break;
    case FillMode_Transparency:
        for (int i = 0; i < count; ++i)
            fillRect(VTColor::transparentBlack(), bars[i]);
        break;
    default:
        for (int i = 0; i < count; ++i)
            fillRect(VTColor::black(), bars[i]);
        break;
    }
}

// ---------------------------------------------------------------------------
// Bar effects

void VTImage::scaleSideBarsWithEffect(const VTRect* rects, int count, const VTRect& rcPicture, float scaleFactor,
                                      VTEffectFunc effectFunc)
{
    if (!rects || count <= 0)
        return;
    // Made before the tasks start, so none of them writes the image's engine.
    createEngine();
    m_pImage_i->getCopyMemory();
    // Three are enough for four bars, as bar 0 runs on the calling thread. The destructor of a
    // future from std::async waits for its task, so the captured references stay valid even if the
    // call below throws.
    std::future<void> tasks[3];
    const int n = std::min(count, 4);
    // Tasks may run side by side because each writes its own bar and samples only inside the
    // picture, which none of them writes.
    for (int i = 1; i < n; ++i)
        tasks[i - 1] = std::async(std::launch::async | std::launch::deferred,
                                  [this, rects, i, &rcPicture, scaleFactor, effectFunc] {
                                      applyEffect(rects[i], rcPicture, scaleFactor, effectFunc);
                                  });
    applyEffect(rects[0], rcPicture, scaleFactor, effectFunc);
    // Also needed for the work itself: a deferred task runs only when get is called, so without
    // this its bar would stay unpainted. An exception from a task surfaces here too.
    for (int i = 1; i < n; ++i)
        tasks[i - 1].get();
}

// Picks the part of the picture next to a bar that the bar is made from. An empty result means
// there is nothing usable, and applyEffect then paints black.
VTRect VTImage::getDownscaledSideBar(const VTRect& rc, const VTRect& rcPicture, float downscaleFactor) const
{
    if (!rcPicture.IsValid() || !rc.IsValid() || !(downscaleFactor > 0.0f))
        return VTRect();
    const int wb = rc.width(), hb = rc.height(), W = width();
    // Sizes and positions are kept even throughout so that the strip never splits a chroma pair.
    int ws = static_cast<int>(static_cast<float>(wb) / downscaleFactor) & ~1;
    int hs = static_cast<int>(static_cast<float>(hb) / downscaleFactor) & ~1;
    int x, y;
    // Twice the distance between the bar's middle and the image's: 0 for a bar of full width, but
    // 240 - 1920 = -1680 for a left bar. The margin of 2 absorbs rounding.
    const int centre = rc.left() + rc.right() - W;
    if (centre >= -2 && centre <= 2) {
        // Above or below the picture: the strip just inside it.
        x = (rc.left() + ((wb - ws) >> 1) + 1) & ~1;
        // With a factor of 2 and 1080 rows, a top bar of 140 rows has hs 70 and samples from row
        // 140; a bottom bar starting at row 940 samples from (940 - 70 - 1) & ~1 = 868.
        y = rc.top() == 0 ? (hb + 1) & ~1 : (rc.top() - hs - 1) & ~1;
    } else {
        // Left or right of it.
        y = (rc.top() + ((hb - hs) >> 1) + 1) & ~1;
        x = rc.left() == 0 ? (wb + 1) & ~1 : (rc.left() - ws - 1) & ~1;
    }
    // Keep the sample inside the picture: past it lie the other bars, which
    // other tasks are writing.
    ws = std::min(ws, rcPicture.width());
    hs = std::min(hs, rcPicture.height());
    // The size had to be capped first: std::clamp needs its lower bound not above its upper one,
    // which holds only while the strip is no larger than the picture.
    x = std::clamp(x, rcPicture.left(), rcPicture.right() - ws);
    y = std::clamp(y, rcPicture.top(), rcPicture.bottom() - hs);
    x = (x + 1) & ~1;
    y = (y + 1) & ~1;
    // Rounding the position up may have pushed the far edge out by one, so the size is cut to what
    // remains and made even again.
    ws = std::min(ws, rcPicture.right() - x) & ~1;
    hs = std::min(hs, rcPicture.bottom() - y) & ~1;
    if (ws <= 0 || hs <= 0)
        return VTRect();
    return VTRect(x, y, ws, hs);
}

void VTImage::applyEffect(const VTRect& dstRect, const VTRect& rcPicture, float scaleFactor, VTEffectFunc effectFunc)
{
    const VTRect sampleRect = getDownscaledSideBar(dstRect, rcPicture, scaleFactor);
    const int ff = effectFormat(m_eFormat);
    // The result is written into bar and never copied back, so this relies on crop returning a
    // view of the image's own memory.
    VTImage bar = crop(dstRect);
    VTImage sample = crop(sampleRect);
    bool done = false;
    if (!bar.isEmpty() && !sample.isEmpty() && ff != AV_PIX_FMT_NONE) {
        BarWork work;
        const bool rgba = isRGBAFormat(m_eFormat);
        // The effect works on this separate copy, so the picture itself is not altered. RGBA
        // images are copied in their own format; others are converted to BGRA on the way.
        VTImage tmp(sample.width(), sample.height(), sample.order(), rgba ? m_eFormat : FORMAT_BGRA);
        if (!tmp.isEmpty()) {
            const bool ok = rgba ? sample.copyTo(tmp) : work.run(sample, ff, tmp, AV_PIX_FMT_BGRA);
            if (ok) {
                if (effectFunc)
                    effectFunc(tmp);
                // Enlarges the strip to the bar's size and converts it back to the image's format,
                // for example 120x540 to 240x1080.
                done = work.run(tmp, AV_PIX_FMT_BGRA, bar, ff);
            }
        }
    }
    // Nothing to blow up (no picture, a strip that rounds to nothing, a
    // format without a mapping): the bar is black rather than left as it was.
    if (!done)
        fillRect(VTColor::black(), dstRect);
}

// ---------------------------------------------------------------------------
// Scaling into another image

VTRect VTImage::scaledTo(VTImage* pImage, VTAspectRatioMode aspectRatioMode, VTScaledMode eScaledMode,
                         VTFillMode eFillMode, VTAlignMode eAlignMode) const
{
    if (!pImage || pImage->format() != m_eFormat)
        return VTRect();
    switch (aspectRatioMode) {
    case AspectRatio_Ignore:
        return scaledIgnoreAspectRatio(pImage, eScaledMode);
    case AspectRatio_Keep:
        return scaledKeepAspectRatio(pImage, eScaledMode, eFillMode, eAlignMode);
    default:
        return VTRect();
    }
}

// Returns where the picture landed in the destination, or an empty rectangle if none was drawn.
// The destination must already have its size and this image's format.
VTRect VTImage::scaledKeepAspectRatio(VTImage* pDstImage, VTScaledMode eScaledMode, VTFillMode eFillMode,
                                      VTAlignMode eAlignMode) const
{
    if (!pDstImage || pDstImage->format() != m_eFormat || pDstImage->isEmpty())
        return VTRect();
    const VTRect full(pDstImage->getSize());
    VTSize pic = m_sizeImage;
    pic.scale(pDstImage->getSize(), AspectRatio_Keep);
    pic.widthAlignment(2);
    pic.heightAlignment(2);
    if (pic.width() <= 0 || pic.height() <= 0 || isEmpty()) {
        // Nothing of the picture survives: the whole destination is one bar.
        pDstImage->fillRect(eFillMode == FillMode_Transparency ? VTColor::transparentBlack() : VTColor::black(), full);
        return VTRect();
    }
    VTRect rp(0, 0, pic.width(), pic.height());
    rp.alignTo(full, eAlignMode);
    // Centring can give an odd corner; 241 becomes 240, so the picture starts on a chroma pair.
    rp.offset(-(rp.left() & 1), -(rp.top() & 1));
    VTImage view = pDstImage->crop(rp);
    // Must come before fillBars, as the effects sample the picture drawn here. The bars are filled
    // even if this fails, but the method then returns an empty rectangle.
    const bool scaled = scaledIgnoreAspectRatio(&view, eScaledMode).IsValid();
    VTRect bars[4];
    const int n = barsAround(full, rp, bars);
    pDstImage->fillBars(bars, n, rp, eFillMode);
    return scaled ? rp : VTRect();
}

// ---------------------------------------------------------------------------
// Overlay

bool VTImage::blend(const VTPoint& point, const VTImage& image)
{
    // The mixers differ in the byte order they write; a destination that is not packed 4:2:2
    // leaves through the default case with false.
    void (*mixer)(unsigned char*, const unsigned char*, int, int, int, int) = nullptr;
    switch (m_eFormat) {
    case FORMAT_UYVY:
    case FORMAT_UYVY_HD:
        mixer = MixingUYVYwithYUVA422;
        break;
    case FORMAT_YUY2:
    case FORMAT_YUY2_HD:
        mixer = MixingYUYVwithYUVA422;
        break;
    case FORMAT_YVYU:
        mixer = MixingYVYUwithYUVA422;
        break;
    default:
        return false;
    }
    if (!isPackedYuva(image) || !data() || width() <= 0 || height() <= 0)
        return false;
    // A 4:2:2 pair takes two overlay pixels: the overlay starts on a pair.
    const int64_t x = static_cast<int64_t>(point.x()) & ~int64_t{1}, y = point.y();
    // Splits the start into a place on the image and a skip into the overlay. For x = -5 the pair
    // start is -6, so dx is 0 and sx is 6, and an overlay 100 wide has 94 columns left. 64-bit
    // values keep extreme points from overflowing.
    const int64_t dx = std::max<int64_t>(x, 0), dy = std::max<int64_t>(y, 0);
    const int64_t sx = dx - x, sy = dy - y;
    const int64_t w = std::min<int64_t>(image.width() - sx, width() - dx);
    const int64_t h = std::min<int64_t>(image.height() - sy, height() - dy);
    if (w < 2 || h < 1)
        return true;  // nothing of the overlay lies on the image
    // The image has 2 bytes a pixel and the overlay 4. Both dx and sx are even, so the two
    // pointers start on a pair boundary.
    unsigned char* dst = data() + static_cast<std::ptrdiff_t>(stride()) * dy + 2 * dx;
    const unsigned char* src = image.data() + static_cast<std::ptrdiff_t>(image.stride()) * sy + 4 * sx;
    mixer(dst, src, stride(), image.stride(), static_cast<int>(w), static_cast<int>(h));
    return true;
}

}  // namespace VTSDK

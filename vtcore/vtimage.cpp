#include "vtcore/vtimage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "vtcore/vt_pixel_convert.h"
#include "vtcore/vtimage_i.h"

namespace VTSDK {

namespace {

bool isPacked422(VTEnumFormats f)
{
    return f == FORMAT_UYVY || f == FORMAT_YUY2 || f == FORMAT_YVYU || f == FORMAT_UYVY_HD || f == FORMAT_YUY2_HD;
}

bool isYuv420(VTEnumFormats f)
{
    return f == FORMAT_YV12 || f == FORMAT_IYUV || f == FORMAT_NV12;
}

bool isBottomUp(VTEnumFormats f)
{
    return f == FORMAT_BGR || f == FORMAT_BGRA;
}

// Byte offset of row r of a plane (strides may be negative).
unsigned char* rowOf(unsigned char* plane, int stride, int r)
{
    return plane + static_cast<std::ptrdiff_t>(stride) * r;
}

// The planes of one picture: how many, and bytes and rows of each.
struct PlaneGeometry {
    int count = 0;
    int rowBytes[4] = {0, 0, 0, 0};
    int rows[4] = {0, 0, 0, 0};
};

PlaneGeometry planeGeometry(VTEnumFormats f, int w, int h)
{
    PlaneGeometry g;
    if (w <= 0 || h <= 0)
        return g;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (f == FORMAT_NV12) {
        g.count = 2;
        g.rowBytes[0] = w, g.rows[0] = h;
        g.rowBytes[1] = 2 * cw, g.rows[1] = ch;
    } else if (f == FORMAT_YV12 || f == FORMAT_IYUV) {
        g.count = 3;
        g.rowBytes[0] = w, g.rows[0] = h;
        g.rowBytes[1] = g.rowBytes[2] = cw;
        g.rows[1] = g.rows[2] = ch;
    } else if (f == FORMAT_YUVA) {
        g.count = 4;
        for (int i = 0; i < 4; ++i)
            g.rowBytes[i] = w, g.rows[i] = h;
    } else if (bytesPerPixel(f) > 0) {
        g.count = 1;
        g.rowBytes[0] = w * bytesPerPixel(f);
        g.rows[0] = h;
    }
    return g;
}

// Mirrors one row of n pixels of bpp bytes from src into dst (src == dst
// allowed). Packed 4:2:2 moves whole pixel pairs and swaps their two lumas,
// so each pair keeps its chroma bytes where they belong.
void mirrorRow(unsigned char* dst, const unsigned char* src, int n, int bpp, VTEnumFormats f)
{
    if (isPacked422(f)) {
        const int pairs = n / 2;
        const int y0 = (f == FORMAT_UYVY || f == FORMAT_UYVY_HD) ? 1 : 0;
        for (int i = 0, j = pairs - 1; i <= j; ++i, --j) {
            unsigned char a[4], b[4];
            std::memcpy(a, src + 4 * i, 4);
            std::memcpy(b, src + 4 * j, 4);
            std::swap(a[y0], a[y0 + 2]);
            std::swap(b[y0], b[y0 + 2]);
            std::memcpy(dst + 4 * i, b, 4);
            std::memcpy(dst + 4 * j, a, 4);
        }
        return;
    }
    if (bpp < 2 || bpp > 4)
        return;
    for (int i = 0, j = n - 1; i <= j; ++i, --j) {
        unsigned char a[4], b[4];
        std::memcpy(a, src + bpp * i, bpp);
        std::memcpy(b, src + bpp * j, bpp);
        std::memcpy(dst + bpp * i, b, bpp);
        std::memcpy(dst + bpp * j, a, bpp);
    }
}

// The file-system name of a wide path, as UTF-8.
std::string narrowPath(const std::wstring& path)
{
    std::string out;
    for (wchar_t wc : path) {
        const uint32_t c = static_cast<uint32_t>(wc);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool hasMapping(VTEnumFormats f)
{
    return vtformat_to_ffformat(f) >= 0;
}

bool canConvert(VTEnumFormats src, VTEnumFormats dst)
{
    return (hasMapping(src) && hasMapping(dst)) || VTPixelConvert::covers(src, dst);
}

// 4:2:0 chroma can be split into fields only when both fields get whole
// chroma rows of their own; otherwise the lower field would need a chroma row
// past the plane.
bool fieldsSplitEvenly(const VTImage& img)
{
    return !isYuv420(img.format()) || img.height() % 4 == 0;
}

}  // namespace

std::wstring getExtension(const std::wstring& strFileName)
{
    const size_t dot = strFileName.rfind(L'.');
    if (dot == std::wstring::npos)
        return std::wstring();
    return strFileName.substr(dot + 1);
}

// ---------------------------------------------------------------------------
// Construction

VTImage::VTImage() : m_sizeImage(0, 0), m_eFormat(FORMAT_UYVY), m_eOrder(FieldOrder_Upper_First)
{
}

VTImage::VTImage(int nWidth, int nHeight, VTFieldOrder eOrder, VTEnumFormats eFormat) : VTImage()
{
    InitImage(nWidth, nHeight, eOrder, eFormat);
}

VTImage::VTImage(const VTSize& imageSize, VTFieldOrder eOrder, VTEnumFormats eFormat) : VTImage()
{
    InitImage(imageSize, eOrder, eFormat);
}

VTImage::VTImage(int nWidth, int nHeight, int nStride, VTFieldOrder eOrder, VTEnumFormats eFormat) : VTImage()
{
    InitImage(nWidth, nHeight, nStride, eOrder, eFormat);
}

VTImage::VTImage(const VTSize& imageSize, int nStride, VTFieldOrder eOrder, VTEnumFormats eFormat) : VTImage()
{
    InitImage(imageSize, nStride, eOrder, eFormat);
}

VTImage::VTImage(unsigned char* pData, int nWidth, int nHeight, int nStride, VTFieldOrder eOrder, VTEnumFormats eFormat)
    : VTImage()
{
    InitImage(pData, nWidth, nHeight, nStride, eOrder, eFormat);
}

VTImage::VTImage(unsigned char* pData, const VTSize& imageSize, int nStride, VTFieldOrder eOrder, VTEnumFormats eFormat)
    : VTImage()
{
    InitImage(pData, imageSize, nStride, eOrder, eFormat);
}

VTImage::VTImage(const VTAlignMemory<unsigned char>& pData, const VTSize& size, int nStride, VTFieldOrder eOrder,
                 VTEnumFormats eFormat)
    : VTImage()
{
    InitImage(pData, size, nStride, eOrder, eFormat);
}

VTImage::VTImage(unsigned char* const pDatas[4], const int nStrides[4], const VTSize& imageSize, VTFieldOrder eOrder,
                 VTEnumFormats eFormat)
    : VTImage()
{
    InitImage(pDatas, nStrides, imageSize, eOrder, eFormat);
}

VTImage::VTImage(const std::wstring& strFileName) : VTImage()
{
    // An image without memory cannot be loaded: this stays the empty image.
    load(strFileName);
}

VTImage::VTImage(const VTImage& image)
    : m_pMemory(image.m_pMemory),
      m_sizeImage(image.m_sizeImage),
      m_eFormat(image.m_eFormat),
      m_eOrder(image.m_eOrder),
      m_pImage_i(image.m_pImage_i)
{
}

VTImage::VTImage(VTImage&& image) noexcept
    : m_pMemory(std::move(image.m_pMemory)),
      m_sizeImage(image.m_sizeImage),
      m_eFormat(image.m_eFormat),
      m_eOrder(image.m_eOrder),
      m_pImage_i(std::move(image.m_pImage_i))
{
}

VTImage& VTImage::operator=(const VTImage& image)
{
    if (this != &image) {
        m_pMemory = image.m_pMemory;
        m_sizeImage = image.m_sizeImage;
        m_eFormat = image.m_eFormat;
        m_eOrder = image.m_eOrder;
        m_pImage_i = image.m_pImage_i;
    }
    return *this;
}

VTImage& VTImage::operator=(VTImage&& image) noexcept
{
    if (this != &image) {
        m_pMemory = std::move(image.m_pMemory);
        m_sizeImage = image.m_sizeImage;
        m_eFormat = image.m_eFormat;
        m_eOrder = image.m_eOrder;
        m_pImage_i = std::move(image.m_pImage_i);
    }
    return *this;
}

VTImage::~VTImage()
{
    Release();
}

void VTImage::Release()
{
    m_pMemory.dealloc();
}

void VTImage::takeLayout(bool ok, const VTSize& imageSize, VTFieldOrder eOrder, VTEnumFormats eFormat)
{
    m_eOrder = eOrder;
    m_eFormat = eFormat;
    // A refused layout has no planes; a size to go with it would invite writes.
    m_sizeImage = ok ? imageSize : VTSize(0, 0);
}

void VTImage::InitImage(const VTSize& imageSize, VTFieldOrder eOrder, VTEnumFormats eFormat)
{
    takeLayout(m_pMemory.alloc(imageSize.width(), imageSize.height(), eFormat), imageSize, eOrder, eFormat);
}

void VTImage::InitImage(int nWidth, int nHeight, VTFieldOrder eOrder, VTEnumFormats eFormat)
{
    InitImage(VTSize(nWidth, nHeight), eOrder, eFormat);
}

void VTImage::InitImage(const VTSize& imageSize, int nStride, VTFieldOrder eOrder, VTEnumFormats eFormat)
{
    takeLayout(m_pMemory.alloc(imageSize.width(), imageSize.height(), nStride, eFormat), imageSize, eOrder, eFormat);
}

void VTImage::InitImage(int nWidth, int nHeight, int nStride, VTFieldOrder eOrder, VTEnumFormats eFormat)
{
    InitImage(VTSize(nWidth, nHeight), nStride, eOrder, eFormat);
}

void VTImage::InitImage(unsigned char* pData, const VTSize& imageSize, int nStride, VTFieldOrder eOrder,
                        VTEnumFormats eFormat)
{
    Release();
    takeLayout(m_pMemory.attach(pData, imageSize.width(), imageSize.height(), nStride, eFormat), imageSize, eOrder,
               eFormat);
}

void VTImage::InitImage(unsigned char* pData, int nWidth, int nHeight, int nStride, VTFieldOrder eOrder,
                        VTEnumFormats eFormat)
{
    InitImage(pData, VTSize(nWidth, nHeight), nStride, eOrder, eFormat);
}

void VTImage::InitImage(const VTAlignMemory<unsigned char>& pData, const VTSize& imageSize, int nStride,
                        VTFieldOrder eOrder, VTEnumFormats eFormat)
{
    Release();
    takeLayout(m_pMemory.attach(pData, imageSize.width(), imageSize.height(), nStride, eFormat), imageSize, eOrder,
               eFormat);
}

void VTImage::InitImage(unsigned char* const pDatas[4], const int nStrides[4], const VTSize& imageSize,
                        VTFieldOrder eOrder, VTEnumFormats eFormat)
{
    Release();
    takeLayout(m_pMemory.attach(imageSize.width(), imageSize.height(), pDatas, nStrides, eFormat), imageSize, eOrder,
               eFormat);
}

// ---------------------------------------------------------------------------
// Queries

bool VTImage::isEmpty() const
{
    const PlaneGeometry g = planeGeometry(m_eFormat, width(), height());
    if (g.count == 0)
        return true;
    for (int i = 0; i < g.count; ++i)
        if (m_pMemory.m_pDatas[i] == nullptr)
            return true;
    return false;
}

void VTImage::setEngine(const std::shared_ptr<VTImage_i>& engine)
{
    if (!m_pImage_i)
        m_pImage_i = engine;
}

void VTImage::createEngine()
{
    if (!m_pImage_i)
        m_pImage_i = std::make_shared<VTImage_i>();
}

bool VTImage::operator!=(const VTImage& image) const
{
    return m_sizeImage != image.m_sizeImage || stride() != image.stride() || m_eFormat != image.m_eFormat ||
           m_eOrder != image.m_eOrder;
}

bool VTImage::isChangeOrder(const VTImage& dstImage) const
{
    if (isProgressiveImage(m_eOrder) || isProgressiveImage(dstImage.m_eOrder))
        return false;
    return m_eOrder != dstImage.m_eOrder;
}

int VTImage::sizeImage() const
{
    const int64_t w = width(), h = height();
    int64_t n = 0;
    switch (m_eFormat) {
    case FORMAT_UYVY:
    case FORMAT_YUY2:
    case FORMAT_YVYU:
        n = w * h * 2;
        break;
    case FORMAT_BGR:
    case FORMAT_BGRp:
        n = w * h * 3;
        break;
    case FORMAT_BGRA:
    case FORMAT_BGRAp:
        n = w * h * 4;
        break;
    case FORMAT_YV12:
    case FORMAT_IYUV:
    case FORMAT_NV12:
    case FORMAT_YUVA: {
        const PlaneGeometry g = planeGeometry(m_eFormat, width(), height());
        for (int i = 0; i < g.count; ++i)
            n += static_cast<int64_t>(g.rowBytes[i]) * g.rows[i];
        break;
    }
    default:
        break;
    }
    return (n < 0 || n > kMaxImageBytes) ? 0 : static_cast<int>(n);
}

bool VTImage::sameGeometry(const VTImage& image) const
{
    return width() == image.width() && height() == image.height() && m_eFormat == image.m_eFormat;
}

// ---------------------------------------------------------------------------
// Pixel operations

bool VTImage::copyTo(VTImage& image) const
{
    if (!sameGeometry(image) || isEmpty() || image.isEmpty())
        return false;
    const PlaneGeometry g = planeGeometry(m_eFormat, width(), height());
    for (int p = 0; p < g.count; ++p) {
        unsigned char* src = m_pMemory.m_pDatas[p];
        unsigned char* dst = image.m_pMemory.m_pDatas[p];
        const int ss = m_pMemory.m_nStrides[p], ds = image.m_pMemory.m_nStrides[p];
        const int bytes = g.rowBytes[p];
        if (src == dst && ss == ds)
            continue;  // the same pixels
        if (ss == bytes && ds == bytes) {
            // Both planes are tight: one block.
            std::memmove(dst, src, static_cast<size_t>(bytes) * g.rows[p]);
            continue;
        }
        for (int r = 0; r < g.rows[p]; ++r)
            std::memmove(rowOf(dst, ds, r), rowOf(src, ss, r), bytes);
    }
    return true;
}

VTImage& VTImage::UpsideDown()
{
    if (isPlanar() || isEmpty())
        return *this;
    const int h = height();
    const int bytes = planeGeometry(m_eFormat, width(), h).rowBytes[0];
    unsigned char* p = data();
    for (int r = 0; r < h / 2; ++r) {
        unsigned char* a = rowOf(p, stride(), r);
        unsigned char* b = rowOf(p, stride(), h - 1 - r);
        std::swap_ranges(a, a + bytes, b);
    }
    return *this;
}

bool VTImage::upsideDownTo(VTImage& image) const
{
    if (isPlanar() || m_eFormat != image.m_eFormat || m_sizeImage != image.m_sizeImage || isEmpty() || image.isEmpty())
        return false;
    const int h = height();
    const int bytes = planeGeometry(m_eFormat, width(), h).rowBytes[0];
    for (int r = 0; r < h; ++r)
        std::memmove(rowOf(image.data(), image.stride(), image.height() - 1 - r), rowOf(data(), stride(), r), bytes);
    return true;
}

VTImage& VTImage::mirrored(bool horizontal, bool vertical)
{
    if (isPlanar() || isEmpty())
        return *this;
    if (horizontal)
        UpsideDown();
    if (vertical) {
        const int bpp = bytesPerPixel(m_eFormat);
        for (int r = 0; r < height(); ++r) {
            unsigned char* row = rowOf(data(), stride(), r);
            mirrorRow(row, row, width(), bpp, m_eFormat);
        }
    }
    return *this;
}

bool VTImage::mirroredTo(bool horizontal, bool vertical, VTImage& image) const
{
    if (isPlanar() || !sameGeometry(image) || isEmpty() || image.isEmpty())
        return false;
    if (!horizontal && !vertical)
        return true;
    const int h = height();
    const int bpp = bytesPerPixel(m_eFormat);
    if (horizontal) {
        const int bytes = width() * bpp;
        for (int r = 0; r < h; ++r)
            std::memmove(rowOf(image.data(), image.stride(), h - 1 - r), rowOf(data(), stride(), r), bytes);
        if (vertical)
            image.mirrored(false, true);
        return true;
    }
    for (int r = 0; r < h; ++r)
        mirrorRow(rowOf(image.data(), image.stride(), r), rowOf(data(), stride(), r), width(), bpp, m_eFormat);
    return true;
}

void VTImage::toGray()
{
    if ((m_eFormat != FORMAT_UYVY && m_eFormat != FORMAT_UYVY_HD) || isEmpty())
        return;
    for (int r = 0; r < height(); ++r) {
        unsigned char* row = rowOf(data(), stride(), r);
        for (int i = 0; i < width() / 2; ++i) {
            row[4 * i] = 128;
            row[4 * i + 2] = 128;
        }
    }
}

void VTImage::fillAlfa(unsigned char alfa)
{
    if ((m_eFormat != FORMAT_BGRA && m_eFormat != FORMAT_BGRAp) || isEmpty())
        return;
    for (int r = 0; r < height(); ++r) {
        unsigned char* row = rowOf(data(), stride(), r);
        for (int i = 0; i < width(); ++i)
            row[4 * i + 3] = alfa;
    }
}

void VTImage::setPictureAspect(const VTAspectRatio& pictureAspect)
{
    m_sizeImage.setSize(width(), height(), pictureAspect);
}

// ---------------------------------------------------------------------------
// Raw frame files

bool VTImage::save(const std::wstring& strFileName) const
{
    if (getExtension(strFileName) != L"yuv" || data() == nullptr || size() == 0 || isEmpty())
        return false;
    const PlaneGeometry g = planeGeometry(m_eFormat, width(), height());
    FILE* f = std::fopen(narrowPath(strFileName).c_str(), "ab+");
    if (!f)
        return false;
    for (int p = 0; p < g.count; ++p) {
        for (int r = 0; r < g.rows[p]; ++r) {
            const size_t n = static_cast<size_t>(g.rowBytes[p]);
            if (std::fwrite(rowOf(m_pMemory.m_pDatas[p], m_pMemory.m_nStrides[p], r), 1, n, f) != n) {
                std::fclose(f);
                return false;
            }
        }
    }
    return std::fclose(f) == 0;
}

bool VTImage::load(const std::wstring& strFileName)
{
    if (getExtension(strFileName) != L"yuv" || data() == nullptr || size() == 0 || isEmpty())
        return false;
    const PlaneGeometry g = planeGeometry(m_eFormat, width(), height());
    FILE* f = std::fopen(narrowPath(strFileName).c_str(), "rb");
    if (!f)
        return false;
    for (int p = 0; p < g.count; ++p) {
        for (int r = 0; r < g.rows[p]; ++r) {
            const size_t n = static_cast<size_t>(g.rowBytes[p]);
            if (std::fread(rowOf(m_pMemory.m_pDatas[p], m_pMemory.m_nStrides[p], r), 1, n, f) != n) {
                std::fclose(f);
                return false;
            }
        }
    }
    std::fclose(f);
    return true;
}

// ---------------------------------------------------------------------------
// Field views

VTImage VTImage::fieldView(bool upper) const
{
    VTImage view;
    if (isEmpty())
        return view;
    const int h = height();
    unsigned char* planes[4] = {nullptr, nullptr, nullptr, nullptr};
    int strides[4] = {0, 0, 0, 0};
    int rows = 0;
    if (isPlanar()) {
        const PlaneGeometry g = planeGeometry(m_eFormat, width(), h);
        rows = h / 2;
        if (isYuv420(m_eFormat)) {
            // Each field takes every other chroma row; the lower one gets the
            // odd rows only, so its height is held to what they cover.
            const int chroma = g.rows[1];
            const int fieldChroma = upper ? (chroma + 1) / 2 : chroma / 2;
            rows = std::min(rows, 2 * fieldChroma);
        }
        for (int p = 0; p < g.count; ++p) {
            planes[p] = upper ? m_pMemory.m_pDatas[p] : rowOf(m_pMemory.m_pDatas[p], m_pMemory.m_nStrides[p], 1);
            strides[p] = 2 * m_pMemory.m_nStrides[p];
        }
    } else {
        int firstRow;
        if (isBottomUp(m_eFormat) && h % 2 == 0) {
            // Picture line 0 is the last row in memory: an odd row here.
            firstRow = upper ? 1 : 0;
            rows = h / 2;
        } else {
            firstRow = upper ? 0 : 1;
            rows = upper ? (h + 1) / 2 : h / 2;
        }
        planes[0] = rowOf(data(), stride(), firstRow);
        strides[0] = 2 * stride();
    }
    if (rows <= 0)
        return view;
    view.InitImage(planes, strides, m_sizeImage.crop(width(), rows), upper ? Single_Field_Upper : Single_Field_Lower,
                   m_eFormat);
    view.setEngine(m_pImage_i);
    return view;
}

VTImage VTImage::getUpperField() const
{
    return fieldView(true);
}

VTImage VTImage::getLowerField() const
{
    return fieldView(false);
}

VTImage VTImage::getFieldByTime(VTFieldByTime field) const
{
    const bool lowerFirst = m_eOrder == FieldOrder_Lower_First;
    switch (field) {
    case First_Field:
        return lowerFirst ? getLowerField() : getUpperField();
    case Second_Field:
        return lowerFirst ? getUpperField() : getLowerField();
    default:
        return VTImage();
    }
}

// ---------------------------------------------------------------------------
// Conversion and scaling

void VTImage::shareEngine(VTImage& dst) const
{
    if (!m_pImage_i)
        m_pImage_i = dst.m_pImage_i;
    if (!m_pImage_i)
        m_pImage_i = std::make_shared<VTImage_i>();
    dst.m_pImage_i = m_pImage_i;
}

bool VTImage::convertTo(VTImage* pImage) const
{
    if (!pImage || isEmpty() || pImage->isEmpty() || width() != pImage->width() || height() != pImage->height() ||
        !canConvert(m_eFormat, pImage->m_eFormat))
        return false;
    shareEngine(*pImage);
    if ((isPlanar() || pImage->isPlanar()) && !isProgressive() && !pImage->isProgressive() &&
        fieldsSplitEvenly(*this) && fieldsSplitEvenly(*pImage)) {
        // 4:2:0 chroma rows belong to one field each: convert the fields apart.
        VTImage srcUpper = getUpperField(), dstUpper = pImage->getUpperField();
        VTImage srcLower = getLowerField(), dstLower = pImage->getLowerField();
        if (srcUpper.isEmpty() || dstUpper.isEmpty() || srcLower.isEmpty() || dstLower.isEmpty())
            return false;
        const bool upperOk = srcUpper.convertTo(&dstUpper);
        return srcLower.convertTo(&dstLower) && upperOk;
    }
    return m_pImage_i->getColorConversion().ConvertImage(pImage->m_pMemory.m_pDatas, pImage->m_pMemory.m_nStrides,
                                                         m_pMemory.m_pDatas, m_pMemory.m_nStrides, width(), height(),
                                                         pImage->m_eFormat, m_eFormat);
}

bool VTImage::convertToFormat(VTImage* pDstImage) const
{
    if (!pDstImage)
        return false;
    if (isChangeOrder(*pDstImage) && !isPlanar() && !pDstImage->isPlanar() && height() >= 2) {
        if (isEmpty() || pDstImage->isEmpty() || width() != pDstImage->width() || height() != pDstImage->height() ||
            !canConvert(m_eFormat, pDstImage->m_eFormat))
            return false;
        shareEngine(*pDstImage);
        // Shift the picture down one line: line 0 is repeated, and every other
        // line moves into the other field, which turns one dominance into the other.
        const int w = width(), h = height();
        VTImage srcFirst = crop(VTRect(0, 0, w, 1));
        VTImage dstFirst = pDstImage->crop(VTRect(0, 0, pDstImage->width(), 1));
        VTImage srcRest = crop(VTRect(0, 0, w, h - 1));
        VTImage dstRest = pDstImage->crop(VTRect(0, 1, pDstImage->width(), pDstImage->height() - 1));
        const bool firstOk = srcFirst.convertTo(&dstFirst);
        return srcRest.convertTo(&dstRest) && firstOk;
    }
    return convertTo(pDstImage);
}

namespace {

// Scaling keeps the format: a resize needs equal formats known to libswscale,
// an equal-size scale is a copy and needs equal formats only.
bool canScale(const VTImage& src, const VTImage& dst)
{
    if (src.isEmpty() || dst.isEmpty() || src.format() != dst.format())
        return false;
    return (src.width() == dst.width() && src.height() == dst.height()) || hasMapping(src.format());
}

}  // namespace

bool VTImage::scaledPlanarByFrame(VTImage* pDstImage) const
{
    if (!pDstImage || !canScale(*this, *pDstImage))
        return false;
    shareEngine(*pDstImage);
    if (width() == pDstImage->width() && height() == pDstImage->height())
        return copyTo(*pDstImage);
    return m_pImage_i->getResizeImage().ResizeImage(pDstImage->m_pMemory.m_pDatas, pDstImage->m_pMemory.m_nStrides,
                                                    m_pMemory.m_pDatas, m_pMemory.m_nStrides, pDstImage->width(),
                                                    pDstImage->height(), width(), height(), m_eFormat);
}

bool VTImage::scaledByFrame(VTImage* pDstImage) const
{
    if (!pDstImage)
        return false;
    if (!isChangeOrder(*pDstImage))
        return scaledPlanarByFrame(pDstImage);
    if (!canScale(*this, *pDstImage) || height() < 2 || pDstImage->height() < 2)
        return false;
    shareEngine(*pDstImage);
    const int w = width(), h = height(), dw = pDstImage->width(), dh = pDstImage->height();
    VTImage srcFirst = crop(VTRect(0, 0, w, 1));
    VTImage dstFirst = pDstImage->crop(VTRect(0, 0, dw, 1));
    VTImage srcRest = crop(VTRect(0, 0, w, h - 1));
    VTImage dstRest = pDstImage->crop(VTRect(0, 1, dw, dh - 1));
    const bool firstOk = srcFirst.scaledPlanarByFrame(&dstFirst);
    return srcRest.scaledPlanarByFrame(&dstRest) && firstOk;
}

bool VTImage::scaledByField(VTImage* pDstImage) const
{
    if (!pDstImage || !canScale(*this, *pDstImage))
        return false;
    if (isPlanar())
        return scaledPlanarByFrame(pDstImage);
    shareEngine(*pDstImage);
    if (!isChangeOrder(*pDstImage)) {
        VTImage srcUpper = getUpperField(), dstUpper = pDstImage->getUpperField();
        VTImage srcLower = getLowerField(), dstLower = pDstImage->getLowerField();
        if (srcUpper.isEmpty() || dstUpper.isEmpty() || srcLower.isEmpty() || dstLower.isEmpty())
            return false;
        const bool upperOk = srcUpper.scaledPlanarByFrame(&dstUpper);
        return srcLower.scaledPlanarByFrame(&dstLower) && upperOk;
    }
    if (height() < 4 || pDstImage->height() < 4)
        return false;
    // The one-line shift done per field: the field first in time stays first.
    VTImage srcFirst = crop(VTRect(0, 0, width(), 1));
    VTImage dstFirst = pDstImage->crop(VTRect(0, 0, pDstImage->width(), 1));
    VTImage srcUpper = getUpperField(), dstLower = pDstImage->getLowerField();
    VTImage srcLower = getLowerField(), dstUpper = pDstImage->getUpperField();
    VTImage srcLowerCut = srcLower.crop(VTRect(0, 0, srcLower.width(), srcLower.height() - 1));
    VTImage dstUpperCut = dstUpper.crop(VTRect(0, 1, dstUpper.width(), dstUpper.height() - 1));
    const bool a = srcFirst.scaledPlanarByFrame(&dstFirst);
    const bool b = srcUpper.scaledPlanarByFrame(&dstLower);
    const bool c = srcLowerCut.scaledPlanarByFrame(&dstUpperCut);
    return a && b && c;
}

bool VTImage::scaled_upper_field_to_frame(VTImage* pDstImage) const
{
    if (!pDstImage || !canScale(*this, *pDstImage))
        return false;
    if (isPlanar())
        return scaledPlanarByFrame(pDstImage);
    shareEngine(*pDstImage);
    return getUpperField().scaledPlanarByFrame(pDstImage);
}

bool VTImage::scaled_lower_field_to_frame(VTImage* pDstImage) const
{
    if (!pDstImage || !canScale(*this, *pDstImage))
        return false;
    if (isPlanar())
        return scaledPlanarByFrame(pDstImage);
    shareEngine(*pDstImage);
    return getLowerField().scaledPlanarByFrame(pDstImage);
}

VTRect VTImage::scaled_field_to_field(VTImage* pDstImage, VTFieldByTime eFieldByTime) const
{
    if (!pDstImage || !canScale(*this, *pDstImage))
        return VTRect();
    bool ok;
    if (isPlanar()) {
        ok = scaledPlanarByFrame(pDstImage);
    } else {
        shareEngine(*pDstImage);
        VTImage dstField = pDstImage->getFieldByTime(eFieldByTime);
        ok = getFieldByTime(eFieldByTime).scaledPlanarByFrame(&dstField);
    }
    return ok ? VTRect(m_sizeImage) : VTRect();
}

VTRect VTImage::scaledIgnoreAspectRatio(VTImage* pImage, VTScaledMode eScaledMode) const
{
    if (!pImage)
        return VTRect();
    bool ok = false;
    switch (eScaledMode) {
    case Scaled_Auto:
        ok = isProgressive() ? scaledByFrame(pImage) : scaledByField(pImage);
        break;
    case Scaled_By_Frame:
        ok = scaledByFrame(pImage);
        break;
    case Scaled_By_Field:
        ok = scaledByField(pImage);
        break;
    case Scaled_Upper_Field:
        ok = scaled_upper_field_to_frame(pImage);
        break;
    case Scaled_Lower_Field:
        ok = scaled_lower_field_to_frame(pImage);
        break;
    case Scaled_First_Field:
        ok = scaled_field_to_field(pImage, First_Field).IsValid();
        break;
    case Scaled_Second_Field:
        ok = scaled_field_to_field(pImage, Second_Field).IsValid();
        break;
    default:
        break;
    }
    return ok ? VTRect(pImage->getSize()) : VTRect();
}

VTImage VTImage::crop(const VTRect& rc) const
{
    VTImage view;
    if (isEmpty())
        return view;
    VTRect r = VTRect(m_sizeImage).intersect(rc);
    if (!r.IsValid())
        return view;
    int left = r.left(), top = r.top(), right = r.right(), bottom = r.bottom();
    VTFieldOrder order = m_eOrder;
    unsigned char* planes[4] = {nullptr, nullptr, nullptr, nullptr};
    int strides[4] = {0, 0, 0, 0};
    unsigned char* const* src = m_pMemory.m_pDatas;
    const int* ss = m_pMemory.m_nStrides;

    if (!isPlanar()) {
        // A 4:2:2 pixel pair cannot be split: start at the pair.
        if (isPacked422(m_eFormat))
            left &= ~1;
        if ((order == FieldOrder_Upper_First || order == FieldOrder_Lower_First) && (top & 1))
            order = order == FieldOrder_Upper_First ? FieldOrder_Lower_First : FieldOrder_Upper_First;
        int memTop = top;
        if (isBottomUp(m_eFormat))
            memTop = height() - bottom;
        planes[0] = rowOf(src[0], ss[0], memTop) + static_cast<std::ptrdiff_t>(bytesPerPixel(m_eFormat)) * left;
        strides[0] = ss[0];
    } else if (m_eFormat == FORMAT_NV12) {
        planes[0] = rowOf(src[0], ss[0], top) + left;
        // Chroma pairs are U,V: start on a pair, never between its bytes.
        planes[1] = rowOf(src[1], ss[1], top / 2) + (left & ~1);
        strides[0] = ss[0];
        strides[1] = ss[1];
    } else if (m_eFormat == FORMAT_YV12 || m_eFormat == FORMAT_IYUV) {
        planes[0] = rowOf(src[0], ss[0], top) + left;
        planes[1] = rowOf(src[1], ss[1], top / 2) + left / 2;
        planes[2] = rowOf(src[2], ss[2], top / 2) + left / 2;
        for (int i = 0; i < 3; ++i)
            strides[i] = ss[i];
    } else {
        for (int i = 0; i < 4; ++i) {
            planes[i] = rowOf(src[i], ss[i], top) + left;
            strides[i] = ss[i];
        }
    }
    view.InitImage(planes, strides, m_sizeImage.crop(right - left, bottom - top), order, m_eFormat);
    view.setEngine(m_pImage_i);
    return view;
}

}  // namespace VTSDK

#include "vtcore/vt_image_memory.h"

#include <cstdlib>
#include <utility>

namespace VTSDK {

namespace {

constexpr size_t kImageAlign = 64;

int64_t mag(int64_t v)
{
    return v < 0 ? -v : v;
}

// Rows of a 4:2:0 chroma plane: an odd last luma row still has its chroma row.
int64_t chromaRows(int64_t h)
{
    return (h + 1) / 2;
}
// Chroma samples per row of a 4:2:0 or 4:2:2 picture of odd width, rounded up.
int64_t chromaWidth(int64_t w)
{
    return (w + 1) / 2;
}

bool isYuv420(VTEnumFormats f)
{
    return f == FORMAT_YV12 || f == FORMAT_IYUV;
}

}  // namespace

int bytesPerPixel(VTEnumFormats eFormat)
{
    // The wide forms carry UYVY/YUY2 bytes although their table entry is 0.
    if (eFormat == FORMAT_UYVY_HD || eFormat == FORMAT_YUY2_HD)
        return 2;
    if (isPlanarFormat(eFormat))
        return 0;
    const int v = static_cast<int>(eFormat);
    if (v < 0 || v > 18)
        return 0;
    return cDepthFromFormat[v];
}

VTImageMemory::VTImageMemory() : m_pDatas{nullptr, nullptr, nullptr, nullptr}, m_nStrides{0, 0, 0, 0}, m_nSize(0)
{
}

VTImageMemory::VTImageMemory(const VTImageMemory& memory)
    : m_pMemory(),
      m_pDatas{memory.m_pDatas[0], memory.m_pDatas[1], memory.m_pDatas[2], memory.m_pDatas[3]},
      m_nStrides{memory.m_nStrides[0], memory.m_nStrides[1], memory.m_nStrides[2], memory.m_nStrides[3]},
      m_nSize(memory.m_nSize)
{
    m_pMemory = memory.m_pMemory;
}

VTImageMemory::VTImageMemory(VTImageMemory&& memory) noexcept
    : m_pMemory(),
      m_pDatas{memory.m_pDatas[0], memory.m_pDatas[1], memory.m_pDatas[2], memory.m_pDatas[3]},
      m_nStrides{memory.m_nStrides[0], memory.m_nStrides[1], memory.m_nStrides[2], memory.m_nStrides[3]},
      m_nSize(memory.m_nSize)
{
    m_pMemory = std::move(memory.m_pMemory);
}

VTImageMemory& VTImageMemory::operator=(const VTImageMemory& memory)
{
    if (this == &memory)
        return *this;
    m_pMemory = memory.m_pMemory;
    for (int i = 0; i < 4; ++i) {
        m_pDatas[i] = memory.m_pDatas[i];
        m_nStrides[i] = memory.m_nStrides[i];
    }
    m_nSize = memory.m_nSize;
    return *this;
}

VTImageMemory& VTImageMemory::operator=(VTImageMemory&& memory) noexcept
{
    if (this == &memory)
        return *this;
    m_pMemory = std::move(memory.m_pMemory);
    for (int i = 0; i < 4; ++i) {
        m_pDatas[i] = memory.m_pDatas[i];
        m_nStrides[i] = memory.m_nStrides[i];
    }
    m_nSize = memory.m_nSize;
    return *this;
}

VTImageMemory::~VTImageMemory()
{
    m_pMemory.dealloc();
}

void VTImageMemory::clearLayout()
{
    for (int i = 0; i < 4; ++i) {
        m_pDatas[i] = nullptr;
        m_nStrides[i] = 0;
    }
    m_nSize = 0;
}

void VTImageMemory::dealloc()
{
    m_pMemory.dealloc();
}

// Lays owned memory out plane after plane, each plane's offset the running sum
// of the planes before it. Everything in 64 bits; refused when out of range.
bool VTImageMemory::layoutOwned(int nHeight, const int64_t strides[4], VTEnumFormats eFormat)
{
    const int64_t h = nHeight;
    int64_t s[4];
    for (int i = 0; i < 4; ++i)
        s[i] = mag(strides[i]);

    int64_t planeBytes[4] = {0, 0, 0, 0};
    int planes = 1;
    if (eFormat == FORMAT_NV12) {
        planes = 2;
        planeBytes[0] = s[0] * h;
        planeBytes[1] = s[1] * chromaRows(h);
    } else if (isYuv420(eFormat)) {
        planes = 3;
        planeBytes[0] = s[0] * h;
        planeBytes[1] = s[1] * chromaRows(h);
        planeBytes[2] = s[2] * chromaRows(h);
    } else if (eFormat == FORMAT_YUVA) {
        planes = 4;
        for (int i = 0; i < 4; ++i)
            planeBytes[i] = s[i] * h;
    } else {
        planeBytes[0] = s[0] * h;
    }

    bool ok = h >= 0;
    int64_t total = 0;
    for (int i = 0; i < planes && ok; ++i) {
        if (s[i] > kMaxImageBytes || planeBytes[i] < 0 || planeBytes[i] > kMaxImageBytes) {
            ok = false;
            break;
        }
        total += planeBytes[i];
        ok = total <= kMaxImageBytes;
    }
    if (!ok || total == 0) {
        // Nothing to lay out (a refused size, or a format without bytes):
        // no planes at all, so no operation can write through a stale layout.
        m_pMemory.dealloc();
        clearLayout();
        return ok;
    }

    m_pMemory.alloc(static_cast<size_t>(total), kImageAlign);
    unsigned char* p = m_pMemory.get();
    clearLayout();
    int64_t offset = 0;
    for (int i = 0; i < planes; ++i) {
        m_pDatas[i] = p + offset;
        m_nStrides[i] = static_cast<int>(s[i]);
        offset += planeBytes[i];
    }
    m_nSize = static_cast<size_t>(total);
    return true;
}

bool VTImageMemory::alloc(int nWidth, int nHeight, VTEnumFormats eFormat)
{
    if (nWidth < 0 || nHeight < 0) {
        m_pMemory.dealloc();
        clearLayout();
        return false;
    }
    const int64_t w = nWidth;
    int64_t s[4] = {0, 0, 0, 0};
    if (eFormat == FORMAT_NV12) {
        s[0] = w;
        s[1] = 2 * chromaWidth(w);
    } else if (isYuv420(eFormat)) {
        s[0] = w;
        s[1] = s[2] = chromaWidth(w);
    } else if (eFormat == FORMAT_YUVA) {
        s[0] = s[1] = s[2] = s[3] = w;
    } else {
        s[0] = w * bytesPerPixel(eFormat);
    }
    return layoutOwned(nHeight, s, eFormat);
}

bool VTImageMemory::alloc(int nHeight, const int nStridesSrc[4], VTEnumFormats eFormat)
{
    const int64_t s[4] = {nStridesSrc[0], nStridesSrc[1], nStridesSrc[2], nStridesSrc[3]};
    return layoutOwned(nHeight, s, eFormat);
}

bool VTImageMemory::alloc(int nWidth, int nHeight, int nStride, VTEnumFormats eFormat)
{
    if (nWidth < 0 || nHeight < 0) {
        m_pMemory.dealloc();
        clearLayout();
        return false;
    }
    const int64_t w = nWidth;
    const int64_t st = mag(nStride);
    auto atLeast = [st](int64_t row) { return st > row ? st : row; };
    int64_t s[4] = {0, 0, 0, 0};
    if (eFormat == FORMAT_NV12) {
        s[0] = atLeast(w);
        s[1] = atLeast(2 * chromaWidth(w));
    } else if (isYuv420(eFormat)) {
        s[0] = atLeast(w);
        s[1] = s[2] = chromaWidth(w);
    } else if (eFormat == FORMAT_YUVA) {
        s[0] = s[1] = s[2] = s[3] = atLeast(w);
    } else {
        s[0] = atLeast(w * bytesPerPixel(eFormat));
    }
    return layoutOwned(nHeight, s, eFormat);
}

bool VTImageMemory::attach(int /*nWidth*/, int nHeight, unsigned char* const pDatas[4], const int nStrides[4],
                           VTEnumFormats eFormat)
{
    m_pMemory.dealloc();
    const int64_t h = nHeight;
    int64_t s[4];
    for (int i = 0; i < 4; ++i)
        s[i] = mag(nStrides[i]);
    int64_t total;
    if (eFormat == FORMAT_NV12)
        total = s[0] * h + s[1] * chromaRows(h);
    else if (isYuv420(eFormat))
        total = s[0] * h + (s[1] + s[2]) * chromaRows(h);
    else if (eFormat == FORMAT_YUVA)
        total = (s[0] + s[1] + s[2] + s[3]) * h;
    else
        total = s[0] * h;
    if (h < 0 || total < 0 || total > kMaxImageBytes) {
        clearLayout();
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        m_pDatas[i] = pDatas[i];
        m_nStrides[i] = nStrides[i];
    }
    m_nSize = static_cast<size_t>(total);
    return true;
}

bool VTImageMemory::attach(unsigned char* pData, int nWidth, int nHeight, int nStride, VTEnumFormats eFormat)
{
    m_pMemory.dealloc();
    if (nWidth < 0 || nHeight < 0) {
        clearLayout();
        return false;
    }
    const int64_t w = nWidth, h = nHeight;
    if (w * h > kMaxImageBytes) {
        clearLayout();
        return false;
    }
    unsigned char* planes[4] = {pData, nullptr, nullptr, nullptr};
    int strides[4] = {nStride, 0, 0, 0};
    const int64_t luma = w * h;
    if (pData == nullptr) {
        // Nothing to address: keep every plane null.
    } else if (eFormat == FORMAT_NV12) {
        planes[1] = pData + luma;
        strides[0] = nWidth;
        strides[1] = static_cast<int>(2 * chromaWidth(w));
    } else if (isYuv420(eFormat)) {
        const int64_t cw = chromaWidth(w);
        planes[1] = pData + luma;
        planes[2] = pData + luma + cw * chromaRows(h);
        strides[0] = nWidth;
        strides[1] = strides[2] = static_cast<int>(cw);
    } else if (eFormat == FORMAT_YUVA) {
        for (int i = 0; i < 4; ++i) {
            planes[i] = pData + i * luma;
            strides[i] = nWidth;
        }
    }
    return attach(nWidth, nHeight, planes, strides, eFormat);
}

bool VTImageMemory::attach(const VTAlignMemory<unsigned char>& pData, int nWidth, int nHeight, int nStride,
                           VTEnumFormats eFormat)
{
    if (!attach(pData.get(), nWidth, nHeight, nStride, eFormat))
        return false;
    if (m_nSize > pData.size()) {
        // The buffer cannot hold this layout: wrapping it would let writes run
        // past its end.
        clearLayout();
        return false;
    }
    m_pMemory = pData;
    return true;
}

}  // namespace VTSDK

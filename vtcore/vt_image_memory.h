#pragma once
// Pixel bytes of one image: where each plane starts and how far apart its rows
// are. Either owns one 64-byte aligned buffer laid out for a pixel format, or
// stands for memory that belongs to someone else (device buffers, mapped
// GStreamer buffers, another image's planes).
#include <cstddef>
#include <cstdint>

#include "vtcore/vtalignmemory.h"
#include "vtcore/vtformats.h"

namespace VTSDK {

// Bytes per pixel of the packed formats, including the wide 4:2:2 forms that
// only exist over foreign memory; 0 for planar formats and those with no layout.
int bytesPerPixel(VTEnumFormats eFormat);

// Bytes of the largest layout accepted: image sizes and plane offsets must fit
// a signed 32-bit count.
constexpr int64_t kMaxImageBytes = 0x7fffffff;

class VTImageMemory {
public:
    VTImageMemory();
    VTImageMemory(const VTImageMemory& memory);
    VTImageMemory(VTImageMemory&& memory) noexcept;
    VTImageMemory& operator=(const VTImageMemory& memory);
    VTImageMemory& operator=(VTImageMemory&& memory) noexcept;
    ~VTImageMemory();

    // Owned memory laid out tightly for the format. Chroma of odd sizes is
    // rounded up (as libswscale and GStreamer do). A layout that is negative
    // or too large is refused: false, and the memory is left empty.
    bool alloc(int nWidth, int nHeight, VTEnumFormats eFormat);
    // Owned memory laid out with the four given strides (their magnitudes).
    bool alloc(int nHeight, const int nStridesSrc[4], VTEnumFormats eFormat);
    // Owned memory with one stride for the rows; a stride below the row size
    // of the width is raised to it, so the buffer always holds the picture.
    bool alloc(int nWidth, int nHeight, int nStride, VTEnumFormats eFormat);

    // Foreign planes with their strides, stored exactly as given.
    bool attach(int nWidth, int nHeight, unsigned char* const pDatas[4], const int nStrides[4], VTEnumFormats eFormat);
    // Foreign contiguous memory laid out for the format (planar formats are
    // packed tightly by the width; the stride applies to packed formats).
    bool attach(unsigned char* pData, int nWidth, int nHeight, int nStride, VTEnumFormats eFormat);
    // As above over an aligned buffer whose ownership is then shared; refused
    // when the layout needs more bytes than the buffer holds.
    bool attach(const VTAlignMemory<unsigned char>& pData, int nWidth, int nHeight, int nStride, VTEnumFormats eFormat);

    // Lets the owned buffer go; plane pointers, strides and size stay.
    void dealloc();

    size_t size() const { return m_nSize; }
    unsigned char* const* datas() const { return m_pDatas; }
    const int* strides() const { return m_nStrides; }
    // True when this object holds (a share of) an owned buffer.
    bool isOwner() const { return m_pMemory.get() != nullptr && m_pMemory.isValid(); }

private:
    friend class VTImage;

    void clearLayout();
    bool layoutOwned(int nHeight, const int64_t strides[4], VTEnumFormats eFormat);

    VTAlignMemory<unsigned char> m_pMemory;
    unsigned char* m_pDatas[4];
    int m_nStrides[4];
    size_t m_nSize;
};

}  // namespace VTSDK

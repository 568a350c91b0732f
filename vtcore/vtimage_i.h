#pragma once
// The conversion engine that images share: cached libswscale contexts for
// colour conversion and resizing, so that a chain of images working together
// sets up each conversion once. Copies of an image, its views and the images
// it converted into all hold one engine, so its holders lock their contexts
// and scratch: images sharing an engine may be converted from several
// threads at once. The conversions VTPixelConvert covers need neither.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "vtcore/vtalignmemory.h"
#include "vtcore/vtformats.h"

struct SwsContext;

namespace VTSDK {

// libswscale pixel format of a format, or -1 (AV_PIX_FMT_NONE) when the format
// has none. Only formats with a mapping are ever handed to libswscale.
int vtformat_to_ffformat(VTEnumFormats format);

// A few libswscale contexts kept by their parameters. Field-wise work and the
// one-line dominance shift alternate between sizes every frame; with one
// context each change would rebuild it. One thread at a time: the holders
// below lock around it.
class VTSwsContextCache {
public:
    VTSwsContextCache() = default;
    VTSwsContextCache(const VTSwsContextCache&) = delete;
    VTSwsContextCache& operator=(const VTSwsContextCache&) = delete;
    ~VTSwsContextCache();

    // The context for these parameters (formats already mapped), made on first
    // use; null when libswscale refuses them.
    SwsContext* get(int srcW, int srcH, int srcFmt, int dstW, int dstH, int dstFmt);

private:
    static constexpr int kSlots = 4;
    struct Slot {
        SwsContext* ctx = nullptr;
        int srcW = 0, srcH = 0, srcFmt = -1, dstW = 0, dstH = 0, dstFmt = -1;
        uint64_t lastUse = 0;
    };
    Slot m_slots[kSlots];
    uint64_t m_clock = 0;
};

// An aligned picture buffer for libswscale. Some of its SIMD paths store with
// aligned instructions and fault on planes or strides that are not multiples
// of 16 bytes (a 720-wide 4:2:0 chroma plane, a lower field view); such
// images go through this buffer, which is kept and reused. It also holds the
// last rows of every source (see vtSwsRun).
class VTSwsScratch {
public:
    // Lays the buffer out for w x h of an libswscale format; false when the
    // size is refused.
    bool prepare(int ffFormat, int w, int h);
    unsigned char* data[4] = {nullptr, nullptr, nullptr, nullptr};
    int linesize[4] = {0, 0, 0, 0};

private:
    VTAlignMemory<unsigned char> m_memory;
};

// Scales src into dst through ctx, using the scratch buffers for whichever
// side libswscale cannot take in place. libswscale reads up to 16 bytes past
// the end of a source row, so the last rows of every plane are read from a
// copy in scratch: a foreign frame ending exactly at its last pixel is safe.
// Packed 4:2:2 rows of odd width are 2 x width bytes (the last pair cut, as
// images lay them out): only those bytes are read and written.
bool vtSwsRun(SwsContext* ctx, const unsigned char* const src[4], const int srcStride[4], int srcFmt, int srcW,
              int srcH, unsigned char* const dst[4], const int dstStride[4], int dstFmt, int dstW, int dstH,
              VTSwsScratch& in, VTSwsScratch& out);

class IColorConversion {
public:
    // Converts nWidth x nHeight pixels from the source format to the
    // destination format: directly when VTPixelConvert covers the pair,
    // otherwise through libswscale. False, with nothing written, when neither
    // takes the pair.
    bool ConvertImage(unsigned char* const pDstData[4], const int nDstStride[4], const unsigned char* const pSrcData[4],
                      const int nSrcStride[4], int nWidth, int nHeight, VTEnumFormats nDstFormat,
                      VTEnumFormats nSrcFormat);

private:
    std::mutex m_mutex;  // guards the contexts and scratch
    VTSwsContextCache m_pSwsContext;
    VTSwsScratch m_in, m_out;
};

class IResizeImage {
public:
    // Scales between two sizes of one format; false, with nothing written, when
    // the format has no libswscale mapping or a size is refused.
    bool ResizeImage(unsigned char* const pDstData[4], const int nDstStride[4], const unsigned char* const pSrcData[4],
                     const int nSrcStride[4], int nDstWidth, int nDstHeight, int nSrcWidth, int nSrcHeight,
                     VTEnumFormats format);

private:
    std::mutex m_mutex;  // guards the contexts and scratch
    VTSwsContextCache m_pSwsContext;
    VTSwsScratch m_in, m_out;
};

class ICopyMemory {
public:
    // Stores the 32-bit value nSize times from pData on (any alignment).
    void SetMemoryDword(void* pData, size_t nSize, uint32_t nFill) const;
};

class IVideoDeinterlacer {
public:
    virtual ~IVideoDeinterlacer() = default;
    virtual void SetSourceFrame(unsigned char* pData, int nStride, int width, int height, VTEnumFormats format,
                                int order) = 0;
    virtual void GetFrame(unsigned char* pData, int nStride, int width, int height, VTEnumFormats format,
                          int order) = 0;
};

class VTImage_i {
public:
    VTImage_i() = default;
    ~VTImage_i();
    VTImage_i(const VTImage_i&) = delete;
    VTImage_i& operator=(const VTImage_i&) = delete;

    // Makes the colour-conversion, resize and copy holders anew when any of
    // them is missing.
    void createEngine();
    // No deinterlacer is ever made.
    void createDeinterlacer() {}

    IColorConversion& getColorConversion();
    IResizeImage& getResizeImage();
    ICopyMemory& getCopyMemory();
    // Always empty (see createDeinterlacer).
    std::shared_ptr<IVideoDeinterlacer>& getDeinterlacer();

    // Drops every holder, freeing the contexts this engine was last to hold.
    // Not while another thread converts through this engine.
    void Release();

private:
    void makeHolders();  // with m_mutex held

    std::mutex m_mutex;  // guards the making of the holders
    std::shared_ptr<IColorConversion> m_pColorConversion;
    std::shared_ptr<IResizeImage> m_pResizeImage;
    std::shared_ptr<ICopyMemory> m_pCopyMemory;
    std::shared_ptr<IVideoDeinterlacer> m_pVideoDeinterlacer;
};

}  // namespace VTSDK

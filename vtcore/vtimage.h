#pragma once
// The picture type: a reference-counted view of pixel memory with its size,
// sample aspect ratio, pixel format and field order, plus a shared conversion
// engine. Copies share the pixels; copyTo copies them. Field views and crops
// address part of a frame without copying.
#include <memory>
#include <string>
#include <vector>

#include "vtcore/vt_image_memory.h"
#include "vtcore/vtalignmemory.h"
#include "vtcore/vtcolor.h"
#include "vtcore/vteffects.h"
#include "vtcore/vtfieldorder.h"
#include "vtcore/vtformats.h"
#include "vtcore/vtrect.h"
#include "vtcore/vtsize.h"

namespace VTSDK {

class VTImage_i;

enum VTFieldByTime : int32_t {
    First_Field = 0,
    Second_Field = 1,
};

// Characters after the last '.' of a path; empty without one.
std::wstring getExtension(const std::wstring& strFileName);

class VTImage {
public:
    VTImage();
    VTImage(int nWidth, int nHeight, VTFieldOrder eOrder, VTEnumFormats eFormat);
    VTImage(const VTSize& imageSize, VTFieldOrder eOrder, VTEnumFormats eFormat);
    VTImage(int nWidth, int nHeight, int nStride, VTFieldOrder eOrder, VTEnumFormats eFormat);
    VTImage(const VTSize& imageSize, int nStride, VTFieldOrder eOrder, VTEnumFormats eFormat);
    VTImage(unsigned char* pData, int nWidth, int nHeight, int nStride, VTFieldOrder eOrder, VTEnumFormats eFormat);
    VTImage(unsigned char* pData, const VTSize& imageSize, int nStride, VTFieldOrder eOrder, VTEnumFormats eFormat);
    VTImage(const VTAlignMemory<unsigned char>& pData, const VTSize& size, int nStride, VTFieldOrder eOrder,
            VTEnumFormats eFormat);
    VTImage(unsigned char* const pDatas[4], const int nStrides[4], const VTSize& imageSize, VTFieldOrder eOrder,
            VTEnumFormats eFormat);
    explicit VTImage(const std::wstring& strFileName);

    VTImage(const VTImage& image);
    VTImage(VTImage&& image) noexcept;
    VTImage& operator=(const VTImage& image);
    VTImage& operator=(VTImage&& image) noexcept;
    virtual ~VTImage();

    // Allocating forms re-lay the buffer already held when it is large enough
    // (also when copies share it). A layout too large to hold leaves the image
    // empty (0 x 0, no planes).
    void InitImage(const VTSize& imageSize, VTFieldOrder eOrder, VTEnumFormats eFormat);
    void InitImage(int nWidth, int nHeight, VTFieldOrder eOrder, VTEnumFormats eFormat);
    void InitImage(const VTSize& imageSize, int nStride, VTFieldOrder eOrder, VTEnumFormats eFormat);
    void InitImage(int nWidth, int nHeight, int nStride, VTFieldOrder eOrder, VTEnumFormats eFormat);
    // Wrapping forms let go of the image's own buffer first.
    void InitImage(unsigned char* pData, const VTSize& imageSize, int nStride, VTFieldOrder eOrder,
                   VTEnumFormats eFormat);
    void InitImage(unsigned char* pData, int nWidth, int nHeight, int nStride, VTFieldOrder eOrder,
                   VTEnumFormats eFormat);
    void InitImage(const VTAlignMemory<unsigned char>& pData, const VTSize& imageSize, int nStride, VTFieldOrder eOrder,
                   VTEnumFormats eFormat);
    void InitImage(unsigned char* const pDatas[4], const int nStrides[4], const VTSize& imageSize, VTFieldOrder eOrder,
                   VTEnumFormats eFormat);

    int width() const { return m_sizeImage.width(); }
    int height() const { return m_sizeImage.height(); }
    VTSize getSize() const { return m_sizeImage; }
    VTEnumFormats format() const { return m_eFormat; }
    VTFieldOrder order() const { return m_eOrder; }
    unsigned char* data() const { return m_pMemory.m_pDatas[0]; }
    int stride() const { return m_pMemory.m_nStrides[0]; }
    unsigned char* const* datas() const { return m_pMemory.m_pDatas; }
    const int* strides() const { return m_pMemory.m_nStrides; }
    int size() const { return static_cast<int>(m_pMemory.m_nSize); }
    bool isPlanar() const { return isPlanarFormat(m_eFormat); }
    bool isProgressive() const { return isProgressiveImage(m_eOrder); }
    bool isRGB() const { return isRGBFormat(m_eFormat); }
    bool isRGBA() const { return isRGBAFormat(m_eFormat); }
    // No pixels to work on: no size or no planes for the format.
    bool isEmpty() const;
    VTAspectRatio pictureAspect() const { return m_sizeImage.pictureAspect(); }
    const std::shared_ptr<VTImage_i>& getEngine() const { return m_pImage_i; }
    // Takes the engine only when the image has none yet.
    void setEngine(const std::shared_ptr<VTImage_i>& engine);
    void createEngine();

    bool operator!=(const VTImage& image) const;
    // Bytes of the tight layout of this size and format (0 without a layout).
    int sizeImage() const;

    // Copies the visible pixels row by row into an image of the same width,
    // height and format (strides may differ). False, nothing written, otherwise.
    bool copyTo(VTImage& image) const;

    VTImage& UpsideDown();
    bool upsideDownTo(VTImage& image) const;
    // horizontal reverses the row order, vertical reverses each row. Packed
    // 4:2:2 is mirrored by pixel pairs with the two lumas swapped, so U and V
    // stay in place.
    VTImage& mirrored(bool horizontal, bool vertical);
    bool mirroredTo(bool horizontal, bool vertical, VTImage& image) const;
    void toGray();
    void fillAlfa(unsigned char alfa);
    void setPictureAspect(const VTAspectRatio& pictureAspect);

    // Raw frame files (extension "yuv"): save appends one frame, plane by plane
    // and row by row without stride padding; load reads the first frame back
    // the same way into an image already laid out.
    bool save(const std::wstring& strFileName) const;
    bool load(const std::wstring& strFileName);

    VTImage getUpperField() const;
    VTImage getLowerField() const;
    VTImage getFieldByTime(VTFieldByTime field) const;

    // Conversion and scaling. The destination keeps its size, format and field
    // order; each returns false and leaves the destination's pixels untouched
    // when the sizes or formats do not allow the operation (including formats
    // that libswscale cannot take).
    bool convertTo(VTImage* pImage) const;
    bool convertToFormat(VTImage* pDstImage) const;
    bool scaledPlanarByFrame(VTImage* pDstImage) const;
    bool scaledByFrame(VTImage* pDstImage) const;
    bool scaledByField(VTImage* pDstImage) const;
    bool scaled_upper_field_to_frame(VTImage* pDstImage) const;
    bool scaled_lower_field_to_frame(VTImage* pDstImage) const;
    // Rectangle of the source's full size; empty when nothing was scaled.
    VTRect scaled_field_to_field(VTImage* pDstImage, VTFieldByTime eFieldByTime) const;
    // Rectangle of the destination's full size; empty when nothing was scaled.
    VTRect scaledIgnoreAspectRatio(VTImage* pImage, VTScaledMode eScaledMode) const;

    // A view of the part of the image inside rc (cut to the image); empty when
    // they do not meet. Packed 4:2:2 views start at an even column.
    VTImage crop(const VTRect& rc) const;

    // Fills. Rectangles are cut to the image; packed 4:2:2 fills start at the
    // pixel pair of their left column and write whole pairs only.
    void fillRect(const VTColor& color, const VTRect& rc);
    // The formats fillRect leaves here: top-down RGB and the three-plane
    // 4:2:0 formats are written directly; formats without a layout are not.
    void fillCommon(const VTColor& color, const VTRect& rc);
    void fill(const VTColor& color);
    void fillColor(unsigned char bR, unsigned char bG, unsigned char bB);
    // Fills everything outside rcROI by the fill mode.
    void fillAround(const VTRect& rcROI, VTFillMode eFillMode);

    // Scales into an image of the same format, ignoring or keeping the
    // picture aspect ratio; the rectangle of the destination that got the
    // picture, empty when nothing was scaled.
    VTRect scaledTo(VTImage* pImage, VTAspectRatioMode aspectRatioMode, VTScaledMode eScaledMode, VTFillMode eFillMode,
                    VTAlignMode eAlignMode) const;
    // Letter-box or pillar-box: the picture keeps its shape inside the
    // destination (even position and size) and the bars are filled by the
    // fill mode. A picture that rounds to nothing leaves the whole
    // destination as one bar in the mode's plain colour.
    VTRect scaledKeepAspectRatio(VTImage* pDstImage, VTScaledMode eScaledMode, VTFillMode eFillMode,
                                 VTAlignMode eAlignMode) const;

    // Lays a packed YUVA overlay (plane 0 only, 4 bytes a pixel: Y, U, V, A)
    // onto a UYVY, YUY2 or YVYU image with its top-left pixel at point,
    // shifted left to an even column and cut to this image. False for any
    // other overlay or target format.
    bool blend(const VTPoint& point, const VTImage& image);

private:
    // Fills the bars around rcPicture by the fill mode.
    void fillBars(const VTRect* bars, int count, const VTRect& rcPicture, VTFillMode eFillMode);
    // The side-bar effects: every bar but the first in a task of its own,
    // each with libswscale contexts of its own.
    void scaleSideBarsWithEffect(const VTRect* rects, int count, const VTRect& rcPicture, float scaleFactor,
                                 VTEffectFunc effectFunc);
    void applyEffect(const VTRect& dstRect, const VTRect& rcPicture, float scaleFactor, VTEffectFunc effectFunc);
    // The strip of the picture next to a bar, reduced by the factor and kept
    // inside the picture; empty when nothing of the picture is left.
    VTRect getDownscaledSideBar(const VTRect& rc, const VTRect& rcPicture, float downscaleFactor) const;

    void Release();
    bool isChangeOrder(const VTImage& dstImage) const;
    // Source and destination end up holding one engine.
    void shareEngine(VTImage& dst) const;
    void takeLayout(bool ok, const VTSize& imageSize, VTFieldOrder eOrder, VTEnumFormats eFormat);
    VTImage fieldView(bool upper) const;
    bool sameGeometry(const VTImage& image) const;

    VTImageMemory m_pMemory;
    VTSize m_sizeImage;
    VTEnumFormats m_eFormat;
    VTFieldOrder m_eOrder;
    mutable std::shared_ptr<VTImage_i> m_pImage_i;
};

}  // namespace VTSDK

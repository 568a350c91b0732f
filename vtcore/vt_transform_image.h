#pragma once
// Brings a source image to the size, pixel format and field order of a target
// image, converting and scaling in the cheaper order, and keeps the scratch
// images and the conversion engine this needs from one frame to the next: a
// steady stream of equal frames allocates nothing after the first.
#include <memory>

#include "vtcore/vtimage.h"

namespace VTSDK {

class VTImage_i;

class VTTransformImage {
public:
    VTTransformImage();
    // A copy gets scratch images and an engine of its own: two transforms
    // must never share scratch pixels or libswscale contexts.
    VTTransformImage(const VTTransformImage& other);
    VTTransformImage& operator=(const VTTransformImage& other);
    VTTransformImage(VTTransformImage&& other) noexcept;
    VTTransformImage& operator=(VTTransformImage&& other) noexcept;
    virtual ~VTTransformImage();

    void setAspectRatioMode(VTAspectRatioMode mode) { m_eAspectRatioMode = mode; }
    VTAspectRatioMode getAspectRatioMode() const { return m_eAspectRatioMode; }
    void setScaleMode(VTScaledMode mode) { m_eScaleMode = mode; }
    VTScaledMode getScaleMode() const { return m_eScaleMode; }
    void setFillMode(VTFillMode mode) { m_eFillMode = mode; }
    VTFillMode getFillMode() const { return m_eFillMode; }

    // Writes the source, transformed, into the target, which keeps its size,
    // format and order. False, with nothing handed out from scratch memory,
    // when a step fails (a format libswscale cannot take, an empty image).
    bool transform(const VTImage& srcImage, VTImage& dstImage);
    // Convert at the source size, then scale.
    bool colorConvert_scaler(const VTImage& srcImage, VTImage& dstImage);
    // Scale at the source format, then convert at the target size.
    bool scale_colorConvert(const VTImage& srcImage, VTImage& dstImage);

    // Centres the source on the target without scaling; what the source
    // does not cover is black.
    void crop(const VTImage& srcImage, VTImage& dstImage) const;

    // Weaves two progressive frames of consecutive field times into one
    // interlaced target: the field first in time from the first frame.
    void progressive2xToInterlace(const VTImage& srcFirstImage, const VTImage& srcScondImage, VTImage& dstImage);

    // Interlaced to progressive. No deinterlacer is made, so each field of
    // the source is scaled on its own: to a whole frame for the progressive
    // targets, into the matching field for itop2xtoi.
    void interlaceToProgressive(const VTImage& srcImage, VTImage& dstImage);
    void interlaceToProgressive2x(const VTImage& srcImage, VTImage& dstImage1, VTImage& dstImage2);
    void itop2xtoi(const VTImage& srcImage, VTImage& dstImage);

    // The engine shared by the transform and its scratch images.
    const std::shared_ptr<VTImage_i>& getEngine() const { return m_pImage_i; }

private:
    void setInterlaceToDeinterlacer(const VTImage& srcImage);
    void getProgressiveFromDeinterlacer(VTFieldByTime nFieldByTime, VTImage& dstImage);
    void getItoP2xtoI(VTImage& dstImage);
    // Re-lays a scratch image when its size, format or order differs; the
    // buffer is kept whenever it is large enough.
    static void prepare(VTImage& scratch, const VTSize& size, VTFieldOrder order, VTEnumFormats format);
    // One field into another: copy when the formats match, else convert.
    static bool fieldInto(const VTImage& src, VTImage& dst);
    void makeEngine();

    VTImage m_imageScale;
    VTImage m_imageForItoP2xtoI;
    VTImage m_imageDeinterlace;
    VTAspectRatioMode m_eAspectRatioMode = AspectRatio_Ignore;
    VTScaledMode m_eScaleMode = Scaled_Auto;
    VTFillMode m_eFillMode = FillMode_Black;
    std::shared_ptr<VTImage_i> m_pImage_i;
    bool m_bFirstFrameForDeintrlacer = true;
    VTFieldOrder m_fieldOrderDeinterlacer = FieldOrder_Upper_First;
    // The frame being deinterlaced, held only while a deinterlacing call runs.
    VTImage m_imageSource;
};

}  // namespace VTSDK

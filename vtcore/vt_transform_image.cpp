#include "vtcore/vt_transform_image.h"

#include <utility>

#include "vtcore/vtimage_i.h"

namespace VTSDK {

namespace {

// Pixel bytes of an image for choosing the order of work. NV12 lies beyond
// the depth table, so it is counted by its layout.
int64_t pixelBytes(const VTImage& img)
{
    if (img.format() == FORMAT_NV12)
        return img.sizeImage();
    return static_cast<int64_t>(img.width()) * img.height() * cDepthFromFormat[img.format()];
}

bool sameSize(const VTImage& a, const VTImage& b)
{
    return a.getSize() == b.getSize();
}

}  // namespace

VTTransformImage::VTTransformImage()
{
    makeEngine();
}

VTTransformImage::VTTransformImage(const VTTransformImage& other)
    : m_eAspectRatioMode(other.m_eAspectRatioMode), m_eScaleMode(other.m_eScaleMode), m_eFillMode(other.m_eFillMode)
{
    makeEngine();
}

VTTransformImage& VTTransformImage::operator=(const VTTransformImage& other)
{
    if (this != &other) {
        m_eAspectRatioMode = other.m_eAspectRatioMode;
        m_eScaleMode = other.m_eScaleMode;
        m_eFillMode = other.m_eFillMode;
    }
    return *this;
}

VTTransformImage::VTTransformImage(VTTransformImage&& other) noexcept
    : m_imageScale(std::move(other.m_imageScale)),
      m_imageForItoP2xtoI(std::move(other.m_imageForItoP2xtoI)),
      m_imageDeinterlace(std::move(other.m_imageDeinterlace)),
      m_eAspectRatioMode(other.m_eAspectRatioMode),
      m_eScaleMode(other.m_eScaleMode),
      m_eFillMode(other.m_eFillMode),
      m_pImage_i(std::move(other.m_pImage_i)),
      m_bFirstFrameForDeintrlacer(other.m_bFirstFrameForDeintrlacer),
      m_fieldOrderDeinterlacer(other.m_fieldOrderDeinterlacer)
{
}

VTTransformImage& VTTransformImage::operator=(VTTransformImage&& other) noexcept
{
    if (this != &other) {
        m_imageScale = std::move(other.m_imageScale);
        m_imageForItoP2xtoI = std::move(other.m_imageForItoP2xtoI);
        m_imageDeinterlace = std::move(other.m_imageDeinterlace);
        m_eAspectRatioMode = other.m_eAspectRatioMode;
        m_eScaleMode = other.m_eScaleMode;
        m_eFillMode = other.m_eFillMode;
        m_pImage_i = std::move(other.m_pImage_i);
        m_bFirstFrameForDeintrlacer = other.m_bFirstFrameForDeintrlacer;
        m_fieldOrderDeinterlacer = other.m_fieldOrderDeinterlacer;
    }
    return *this;
}

VTTransformImage::~VTTransformImage() = default;

void VTTransformImage::makeEngine()
{
    m_pImage_i = std::make_shared<VTImage_i>();
    m_pImage_i->createDeinterlacer();
    m_pImage_i->createEngine();
    m_imageScale.setEngine(m_pImage_i);
    m_imageDeinterlace.setEngine(m_pImage_i);
}

void VTTransformImage::prepare(VTImage& scratch, const VTSize& size, VTFieldOrder order, VTEnumFormats format)
{
    // The order counts too: a scratch image that kept an old order would
    // shift every later frame by a line.
    if (scratch.getSize() != size || scratch.format() != format || scratch.order() != order || scratch.isEmpty())
        scratch.InitImage(size, order, format);
}

bool VTTransformImage::transform(const VTImage& srcImage, VTImage& dstImage)
{
    if (srcImage.isEmpty() || dstImage.isEmpty())
        return false;
    if (srcImage.format() == dstImage.format())
        return srcImage.scaledTo(&dstImage, m_eAspectRatioMode, m_eScaleMode, m_eFillMode, AlignMode_center_all)
            .IsValid();
    if (sameSize(srcImage, dstImage))
        return srcImage.convertToFormat(&dstImage);
    if (pixelBytes(srcImage) <= pixelBytes(dstImage))
        return colorConvert_scaler(srcImage, dstImage);
    return scale_colorConvert(srcImage, dstImage);
}

bool VTTransformImage::colorConvert_scaler(const VTImage& srcImage, VTImage& dstImage)
{
    prepare(m_imageScale, srcImage.getSize(), srcImage.order(), dstImage.format());
    if (m_imageScale.isEmpty() || !srcImage.convertToFormat(&m_imageScale))
        return false;
    return m_imageScale.scaledTo(&dstImage, m_eAspectRatioMode, m_eScaleMode, m_eFillMode, AlignMode_center_all)
        .IsValid();
}

bool VTTransformImage::scale_colorConvert(const VTImage& srcImage, VTImage& dstImage)
{
    prepare(m_imageScale, dstImage.getSize(), dstImage.order(), srcImage.format());
    if (m_imageScale.isEmpty() ||
        !srcImage.scaledTo(&m_imageScale, m_eAspectRatioMode, m_eScaleMode, m_eFillMode, AlignMode_center_all)
             .IsValid())
        return false;
    return m_imageScale.convertToFormat(&dstImage);
}

void VTTransformImage::crop(const VTImage& srcImage, VTImage& dstImage) const
{
    if (dstImage.isEmpty())
        return;
    const VTRect full(dstImage.getSize());
    VTRect rs(srcImage.getSize());
    const VTPoint c((0 + dstImage.width()) / 2, (0 + dstImage.height()) / 2);
    rs.offset(0, c.y() - (rs.top() + rs.bottom()) / 2);
    rs.offset(c.x() - (rs.left() + rs.right()) / 2, 0);
    rs.offset(-(rs.left() & 1), 0);
    const VTRect ov = full.intersect(rs);
    if (srcImage.isEmpty() || !ov.IsValid()) {
        dstImage.fill(VTColor::black());
        return;
    }
    for (const VTRect& bar : full.subtract(ov))
        dstImage.fillRect(VTColor::black(), bar);
    const VTImage srcView = srcImage.crop(VTRect(ov.left() - rs.left(), ov.top() - rs.top(), ov.width(), ov.height()));
    VTImage dstView = dstImage.crop(ov);
    if (srcView.format() == dstView.format())
        srcView.scaledTo(&dstView, AspectRatio_Ignore, Scaled_By_Frame, FillMode_Black, AlignMode_center_all);
    else if (!srcView.convertToFormat(&dstView))
        dstImage.fillRect(VTColor::black(), ov);  // never leave the overlap as it was
}

bool VTTransformImage::fieldInto(const VTImage& src, VTImage& dst)
{
    if (src.format() == dst.format())
        return src.copyTo(dst);
    return src.convertToFormat(&dst);
}

void VTTransformImage::progressive2xToInterlace(const VTImage& srcFirstImage, const VTImage& srcScondImage,
                                                VTImage& dstImage)
{
    if (dstImage.isEmpty())
        return;
    const bool firstIsLower = dstImage.order() == FieldOrder_Lower_First;
    VTImage dstFirst = firstIsLower ? dstImage.getLowerField() : dstImage.getUpperField();
    VTImage dstSecond = firstIsLower ? dstImage.getUpperField() : dstImage.getLowerField();
    auto fieldOf = [firstIsLower](const VTImage& frame, bool first) {
        return (first != firstIsLower) ? frame.getUpperField() : frame.getLowerField();
    };
    auto sizeOf = [](const VTImage& a, const VTImage& b) { return a.width() == b.width() && a.height() == b.height(); };
    if (sizeOf(srcFirstImage, dstImage) && sizeOf(srcScondImage, dstImage)) {
        transform(fieldOf(srcFirstImage, true), dstFirst);
        transform(fieldOf(srcScondImage, false), dstSecond);
        return;
    }
    const VTSize size(dstImage.width(), dstImage.height());
    prepare(m_imageForItoP2xtoI, size, FieldOrder_Progressive, srcFirstImage.format());
    if (transform(srcFirstImage, m_imageForItoP2xtoI))
        fieldInto(fieldOf(m_imageForItoP2xtoI, true), dstFirst);
    else
        dstFirst.fill(VTColor::black());
    prepare(m_imageForItoP2xtoI, size, FieldOrder_Progressive, srcScondImage.format());
    if (transform(srcScondImage, m_imageForItoP2xtoI))
        fieldInto(fieldOf(m_imageForItoP2xtoI, false), dstSecond);
    else
        dstSecond.fill(VTColor::black());
}

void VTTransformImage::setInterlaceToDeinterlacer(const VTImage& srcImage)
{
    if (!m_pImage_i)
        makeEngine();  // a transform that was moved from
    std::shared_ptr<IVideoDeinterlacer>& deinterlacer = m_pImage_i->getDeinterlacer();
    m_fieldOrderDeinterlacer = srcImage.order();
    m_bFirstFrameForDeintrlacer = false;
    m_imageSource = srcImage;
    if (!deinterlacer)
        return;
    if (m_imageDeinterlace.getSize() != srcImage.getSize() || m_imageDeinterlace.format() != srcImage.format())
        m_imageDeinterlace.InitImage(srcImage.getSize(), srcImage.stride(), FieldOrder_Progressive, srcImage.format());
    deinterlacer->SetSourceFrame(srcImage.data(), srcImage.stride(), srcImage.width(), srcImage.height(),
                                 srcImage.format(), srcImage.order());
}

void VTTransformImage::getProgressiveFromDeinterlacer(VTFieldByTime nFieldByTime, VTImage& dstImage)
{
    std::shared_ptr<IVideoDeinterlacer>& deinterlacer = m_pImage_i->getDeinterlacer();
    if (!deinterlacer) {
        // Without a deinterlacer the field itself is scaled to the frame;
        // the scratch image never held a picture to hand out.
        const VTImage field = m_imageSource.getFieldByTime(nFieldByTime);
        if (field.isEmpty() || !transform(field, dstImage))
            dstImage.fill(VTColor::black());
        return;
    }
    deinterlacer->GetFrame(m_imageDeinterlace.data(), m_imageDeinterlace.stride(), m_imageDeinterlace.width(),
                           m_imageDeinterlace.height(), m_imageDeinterlace.format(), nFieldByTime);
    if (&dstImage != &m_imageDeinterlace && !transform(m_imageDeinterlace, dstImage))
        dstImage.fill(VTColor::black());
}

void VTTransformImage::getItoP2xtoI(VTImage& dstImage)
{
    const bool upperFirst = dstImage.order() == FieldOrder_Upper_First;
    VTImage dstFirst = upperFirst ? dstImage.getUpperField() : dstImage.getLowerField();
    VTImage dstSecond = upperFirst ? dstImage.getLowerField() : dstImage.getUpperField();
    if (!m_pImage_i->getDeinterlacer()) {
        // Field to field: each field of the source into the target's field
        // of the same time.
        const VTImage first = m_imageSource.getFieldByTime(First_Field);
        const VTImage second = m_imageSource.getFieldByTime(Second_Field);
        if (first.isEmpty() || !transform(first, dstFirst))
            dstFirst.fill(VTColor::black());
        if (second.isEmpty() || !transform(second, dstSecond))
            dstSecond.fill(VTColor::black());
        return;
    }
    const VTSize size(dstImage.width(), dstImage.height());
    for (int i = 0; i < 2; ++i) {
        getProgressiveFromDeinterlacer(i == 0 ? First_Field : Second_Field, m_imageDeinterlace);
        prepare(m_imageForItoP2xtoI, size, FieldOrder_Progressive, m_imageDeinterlace.format());
        VTImage& dst = i == 0 ? dstFirst : dstSecond;
        const bool upper = (i == 0) == upperFirst;
        if (!transform(m_imageDeinterlace, m_imageForItoP2xtoI) ||
            !fieldInto(upper ? m_imageForItoP2xtoI.getUpperField() : m_imageForItoP2xtoI.getLowerField(), dst))
            dst.fill(VTColor::black());
    }
}

void VTTransformImage::interlaceToProgressive(const VTImage& srcImage, VTImage& dstImage)
{
    setInterlaceToDeinterlacer(srcImage);
    getProgressiveFromDeinterlacer(First_Field, dstImage);
    m_imageSource = VTImage();
}

void VTTransformImage::interlaceToProgressive2x(const VTImage& srcImage, VTImage& dstImage1, VTImage& dstImage2)
{
    setInterlaceToDeinterlacer(srcImage);
    getProgressiveFromDeinterlacer(First_Field, dstImage1);
    getProgressiveFromDeinterlacer(Second_Field, dstImage2);
    m_imageSource = VTImage();
}

void VTTransformImage::itop2xtoi(const VTImage& srcImage, VTImage& dstImage)
{
    setInterlaceToDeinterlacer(srcImage);
    getItoP2xtoI(dstImage);
    m_imageSource = VTImage();
}

}  // namespace VTSDK

#include "vt_kr_renderer/vt_video_input_converter.h"

#include <cstring>

extern "C" {
#include <libavutil/pixfmt.h>
}

int vt_video_input_converter::library_format(const char* name)
{
    if (name == nullptr)
        return -1;
    if (std::strcmp(name, "I420") == 0)
        return VTSDK::FORMAT_IYUV;
    if (std::strcmp(name, "UYVY") == 0)
        return VTSDK::FORMAT_UYVY;
    if (std::strcmp(name, "YUY2") == 0)
        return VTSDK::FORMAT_YUY2;
    if (std::strcmp(name, "YVYU") == 0)
        return VTSDK::FORMAT_YVYU;
    if (std::strcmp(name, "NV12") == 0)
        return VTSDK::FORMAT_NV12;
    if (std::strcmp(name, "YV12") == 0)
        return VTSDK::FORMAT_YV12;
    return -1;
}

namespace {

int ff_packed_rgb(GstVideoFormat format)
{
    switch (format) {
    case GST_VIDEO_FORMAT_BGR:
        return AV_PIX_FMT_BGR24;
    case GST_VIDEO_FORMAT_RGB:
        return AV_PIX_FMT_RGB24;
    case GST_VIDEO_FORMAT_BGRA:
        return AV_PIX_FMT_BGRA;
    case GST_VIDEO_FORMAT_BGRx:
        return AV_PIX_FMT_BGR0;
    case GST_VIDEO_FORMAT_ARGB:
        return AV_PIX_FMT_ARGB;
    case GST_VIDEO_FORMAT_xRGB:
        return AV_PIX_FMT_0RGB;
    default:
        return AV_PIX_FMT_NONE;
    }
}

}  // namespace

bool vt_video_input_converter::is_packed_rgb(GstVideoFormat format)
{
    return ff_packed_rgb(format) != AV_PIX_FMT_NONE;
}

bool vt_video_input_converter::to_image(const GstVideoInfo& info, std::uint8_t* data, const VTSDK::VTSize& size,
                                        VTSDK::VTImage& image)
{
    const GstVideoFormat f = GST_VIDEO_INFO_FORMAT(&info);
    unsigned char* planes[4] = {nullptr, nullptr, nullptr, nullptr};
    int strides[4] = {0, 0, 0, 0};
    for (guint i = 0; i < GST_VIDEO_INFO_N_PLANES(&info) && i < 4; ++i) {
        planes[i] = data + GST_VIDEO_INFO_PLANE_OFFSET(&info, i);
        strides[i] = GST_VIDEO_INFO_PLANE_STRIDE(&info, i);
    }
    switch (f) {
    case GST_VIDEO_FORMAT_UYVY:
        image.InitImage(planes, strides, size, VTSDK::FieldOrder_Upper_First, VTSDK::FORMAT_UYVY);
        return true;
    case GST_VIDEO_FORMAT_YUY2:
        image.InitImage(planes, strides, size, VTSDK::FieldOrder_Upper_First, VTSDK::FORMAT_YUY2);
        return true;
    case GST_VIDEO_FORMAT_YVYU:
        image.InitImage(planes, strides, size, VTSDK::FieldOrder_Upper_First, VTSDK::FORMAT_YVYU);
        return true;
    case GST_VIDEO_FORMAT_NV12:
        image.InitImage(planes, strides, size, VTSDK::FieldOrder_Upper_First, VTSDK::FORMAT_NV12);
        return true;
    case GST_VIDEO_FORMAT_I420:
        image.InitImage(planes, strides, size, VTSDK::FieldOrder_Upper_First, VTSDK::FORMAT_IYUV);
        return true;
    case GST_VIDEO_FORMAT_YV12: {
        // YV12 is I420 with the chroma planes swapped: the library converts
        // I420.
        std::swap(planes[1], planes[2]);
        std::swap(strides[1], strides[2]);
        image.InitImage(planes, strides, size, VTSDK::FieldOrder_Upper_First, VTSDK::FORMAT_IYUV);
        return true;
    }
    default:
        break;
    }
    const int src = ff_packed_rgb(f);
    if (src == AV_PIX_FMT_NONE)
        return false;
    const int w = size.width();
    const int h = size.height();
    if (m_converted.width() != w || m_converted.height() != h || m_converted.format() != VTSDK::FORMAT_UYVY)
        m_converted.InitImage(size, VTSDK::FieldOrder_Upper_First, VTSDK::FORMAT_UYVY);
    if (m_converted.isEmpty())
        return false;
    SwsContext* ctx = m_cache.get(w, h, src, w, h, AV_PIX_FMT_UYVY422);
    if (ctx == nullptr)
        return false;
    unsigned char* dst[4] = {m_converted.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {m_converted.stride(), 0, 0, 0};
    if (!VTSDK::vtSwsRun(ctx, planes, strides, src, w, h, dst, dstStride, AV_PIX_FMT_UYVY422, w, h, m_in, m_out))
        return false;
    image = m_converted;
    return true;
}

#pragma once
// Turns the bytes of one raw video buffer into a picture the video fifo can
// convert. The YUV formats of the sink template are described in place; the
// packed RGB forms, for which the media library has no conversion, are
// converted here to UYVY at their own size (through libswscale, with the
// library's aligned scratch handling), into memory kept from frame to frame.
#include <cstddef>
#include <cstdint>

#include <gst/video/video.h>

#include "vtcore/vtimage.h"
#include "vtcore/vtimage_i.h"

class vt_video_input_converter {
public:
    vt_video_input_converter() = default;
    vt_video_input_converter(const vt_video_input_converter&) = delete;
    vt_video_input_converter& operator=(const vt_video_input_converter&) = delete;

    // The library format of a caps format name, or -1 for the packed RGB
    // forms this class converts (and for names the element does not take).
    static int library_format(const char* name);
    static bool is_packed_rgb(GstVideoFormat format);

    // Describes (or converts) the planes of `info`'s layout over data; false
    // for a format the element cannot take or a conversion that failed.
    bool to_image(const GstVideoInfo& info, std::uint8_t* data, const VTSDK::VTSize& size, VTSDK::VTImage& image);

private:
    VTSDK::VTSwsContextCache m_cache;
    VTSDK::VTSwsScratch m_in;
    VTSDK::VTSwsScratch m_out;
    VTSDK::VTImage m_converted;
};

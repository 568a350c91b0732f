#include "vt_kr_renderer/vt_timecode.h"

v4l2_timecode convert_gst_timecode_to_v4l2_timecode(const GstVideoTimeCode& tc)
{
    v4l2_timecode out{};
    out.type = 0;
    // Drop-frame counting is a property of the count, whatever other flags
    // (interlaced) the time code carries.
    out.flags = (tc.config.flags & GST_VIDEO_TIME_CODE_FLAGS_DROP_FRAME) ? V4L2_TC_FLAG_DROPFRAME : 0;
    out.frames = static_cast<__u8>(tc.frames);
    out.seconds = static_cast<__u8>(tc.seconds);
    out.minutes = static_cast<__u8>(tc.minutes);
    out.hours = static_cast<__u8>(tc.hours);
    return out;
}

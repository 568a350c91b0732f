#pragma once
// The time code that travels with one output frame, and its conversion from
// GStreamer's time code meta.
#include <linux/videodev2.h>

#include <gst/video/video.h>

struct vt_timecode {
    bool bValid = false;
    v4l2_timecode timecode{};
};

// Type 0 (the device writes its own type over it); the drop-frame flag only
// when drop-frame is the time code's sole flag; user bits 0.
v4l2_timecode convert_gst_timecode_to_v4l2_timecode(const GstVideoTimeCode& tc);

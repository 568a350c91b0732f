// GStreamer video time codes as the V4L2 time code queued with VBI data.
#include "vt_kr_renderer/vt_timecode.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;
    int fps_n, fps_d;
    GstVideoTimeCodeFlags flags;
    unsigned h, m, s, f;
    unsigned expect_flags;
};

}  // namespace

TEST(VancTimecode, GStreamerToV4l2)
{
    const auto df = GST_VIDEO_TIME_CODE_FLAGS_DROP_FRAME;
    const auto il = GST_VIDEO_TIME_CODE_FLAGS_INTERLACED;
    const Case cases[] = {
        {"25 fps", 25, 1, GST_VIDEO_TIME_CODE_FLAGS_NONE, 10, 20, 30, 24, 0},
        {"29.97 drop-frame", 30000, 1001, df, 1, 2, 3, 4, V4L2_TC_FLAG_DROPFRAME},
        // Drop-frame is a bit of its own: the interlaced flag beside it
        // does not hide it.
        {"29.97 drop-frame interlaced", 30000, 1001, GstVideoTimeCodeFlags(df | il), 23, 59, 59, 29,
         V4L2_TC_FLAG_DROPFRAME},
        {"50 fps interlaced", 50, 1, il, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GstVideoTimeCode tc;
        gst_video_time_code_init(&tc, c.fps_n, c.fps_d, nullptr, c.flags, c.h, c.m, c.s, c.f, 0);
        const v4l2_timecode out = convert_gst_timecode_to_v4l2_timecode(tc);
        EXPECT_EQ(out.type, 0u);
        EXPECT_EQ(out.flags, c.expect_flags);
        EXPECT_EQ(out.hours, c.h);
        EXPECT_EQ(out.minutes, c.m);
        EXPECT_EQ(out.seconds, c.s);
        EXPECT_EQ(out.frames, c.f);
        for (auto b : out.userbits)
            EXPECT_EQ(b, 0);
        gst_video_time_code_clear(&tc);
    }
}

#pragma once
// The caps of the element's six sink pad templates. The class registers its
// templates and the engine makes its pads from templates of its own; both are
// built from these texts, so they cannot drift apart.

#define VT_RENDERER_VIDEO_CAPS                                                                                         \
    "video/x-raw, format = { (string)BGR, (string)RGB, (string)YVYU, (string)UYVY, (string)NV12, "                     \
    "(string)BGRA, (string)BGRx, (string)ARGB, (string)xRGB },width = (int)[ 1, 32768 ], height = (int) [ 1, "         \
    "32768 ], framerate = [ 0/1, 2147483647/1 ]"

#define VT_RENDERER_AUDIO_CAPS                                                                                         \
    "audio/x-raw, format= (string) { S32LE, S16LE, S8 }, rate = (int) 48000, channels = (int) [ 1, 2 ],layout "        \
    "= (string) interleaved"

#define VT_RENDERER_TELETEXT_CAPS "application/x-teletext"
#define VT_RENDERER_SCTE35_CAPS "application/x-scte35"
#define VT_RENDERER_SCTE104_CAPS "application/x-scte104"

#define VT_RENDERER_VBI_CAPS                                                                                           \
    "application/x-vbi, format = { (string)Y10  }, width = (int) [ 1, MAX ], height = (int) [ 1, MAX ], "              \
    "framerate = (fraction) [ 0/1, MAX ], interlace-mode = (string) { interleaved, progressive }, count-0 = (int) "    \
    "[ 0, MAX ], count-1 = (int) [ 0, MAX ], start-0 = (int) [ 0, MAX ], start-1 = (int) [ 0, MAX ], "                 \
    "sample-per-line = (int) [ 0, MAX ]"

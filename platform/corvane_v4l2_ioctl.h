// Private interface of the board's Video4Linux2 driver: control ids, their
// value enumerations, the two packed records and the private pixel formats.
// Written here from what the elements need; the driver's own header is not
// available on this machine.
#pragma once

#include <cstddef>
#include <cstdint>

#include <linux/videodev2.h>

// Controls (VIDIOC_S_CTRL / VIDIOC_G_CTRL unless noted).
#define V4L2_CID_CORVANE_ENABLE_VANC 0x009E1C01u
#define V4L2_CID_CORVANE_TIMECODE_TYPE 0x00A01C05u
#define V4L2_CID_CORVANE_DV_APPLY 0x00A01C01u
#define V4L2_CID_CORVANE_GENLOCK_STATE 0x00A01C08u
#define V4L2_CID_CORVANE_GENLOCK_SOURCE 0x00A01C06u
#define V4L2_CID_CORVANE_WATCHDOG_ENABLE 0x00981D06u
#define V4L2_CID_CORVANE_WATCHDOG_ON_STOP 0x00A01C0Bu
#define V4L2_CID_CORVANE_WATCHDOG_TIMEOUT 0x00981D07u
#define V4L2_CID_CORVANE_AUDIO_GROUPS 0x00981D15u
#define V4L2_CID_CORVANE_COMPLEX_AUDIO_FORMAT 0x00981D16u
// Extended controls (VIDIOC_G_EXT_CTRLS with one control).
#define V4L2_CID_CORVANE_ANALOG_RX_TIMESTAMP 0x00981D02u  // class 0x00980000, 20 bytes
#define V4L2_CID_CORVANE_HW_CLOCK 0x00A01C02u             // which 0, 4 bytes, p_u32

// Free-running board clock.
#define CORVANE_HW_CLOCK_HZ 148500000u

enum v4l2_corvane_timecode_type : uint32_t {
    V4L2_CORVANE_TIMECODE_DISABLED = 0,
    V4L2_CORVANE_TIMECODE_LTC = 1,
    V4L2_CORVANE_TIMECODE_VITC = 2,
    V4L2_CORVANE_TIMECODE_ANY = 3,
};

enum v4l2_corvane_genlock_state : int32_t {
    V4L2_CORVANE_GENLOCK_MASTER = 0,
    V4L2_CORVANE_GENLOCK_NO_INPUT_SIGNAL = 1,
    V4L2_CORVANE_GENLOCK_LOCKING = 2,
    V4L2_CORVANE_GENLOCK_LOCKED = 3,
    V4L2_CORVANE_GENLOCK_HOLDOVER = 4,
};

enum v4l2_corvane_genlock_source : int32_t {
    V4L2_CORVANE_GENLOCK_SRC_MASTER = 0,
    V4L2_CORVANE_GENLOCK_SRC_ANALOG = 1,
    V4L2_CORVANE_GENLOCK_SRC_IN0 = 2,
    V4L2_CORVANE_GENLOCK_SRC_IN1 = 3,
    V4L2_CORVANE_GENLOCK_SRC_IN2 = 4,
    V4L2_CORVANE_GENLOCK_SRC_IN3 = 5,
    V4L2_CORVANE_GENLOCK_SRC_IN4 = 6,
    V4L2_CORVANE_GENLOCK_SRC_IN5 = 7,
    V4L2_CORVANE_GENLOCK_SRC_IN6 = 8,
    V4L2_CORVANE_GENLOCK_SRC_IN7 = 9,
};

enum v4l2_corvane_complex_audio_format : int32_t {
    V4L_CORVANE_COMPLEX_AUDIO_RAW_32 = 0,
    V4L_CORVANE_COMPLEX_AUDIO_RAW_24BE = 1,
    V4L_CORVANE_COMPLEX_AUDIO_ST272 = 2,
    V4L_CORVANE_COMPLEX_AUDIO_ST299 = 3,
    V4L_CORVANE_COMPLEX_AUDIO_HDMI = 4,
    V4L_CORVANE_COMPLEX_AUDIO_ST2110_30 = 5,
    V4L_CORVANE_COMPLEX_AUDIO_AES3 = 6,
};

#pragma pack(push, 1)
// Answer of V4L2_CID_CORVANE_ANALOG_RX_TIMESTAMP.
struct v4l2_corvane_analog_rx_timestamp {
    uint32_t valid;
    uint32_t timestamp;
    uint32_t cur_hw_time;   // board clock
    uint64_t cur_sys_time;  // CLOCK_MONOTONIC, ns
};

// Information record at the start of the last plane of a multi-planar buffer.
struct corvane_v4l2_complex_info {
    uint32_t magic;  // CORVANE_COMPLEX_INFO_MAGIC
    int32_t seq;
    int32_t field;       // non-zero: second field
    uint64_t timestamp;  // CLOCK_MONOTONIC, ns
    uint32_t hw_timestamp;
    uint32_t video_size;
    uint32_t vbi_size;
    uint32_t anc_size;
    uint32_t video_stride;
    uint32_t vbi_stride;
};
#pragma pack(pop)

static_assert(sizeof(v4l2_corvane_analog_rx_timestamp) == 20, "record size is fixed by the driver");
static_assert(sizeof(corvane_v4l2_complex_info) == 44, "record size is fixed by the driver");

// The bytes 'c' 'v' 'c' 'i' in memory order, read as a little-endian word.
#define CORVANE_COMPLEX_INFO_MAGIC v4l2_fourcc('c', 'v', 'c', 'i')

// The record is only trusted when the buffer has more than two planes, plane 0
// reports more than 43 bytes used and the magic matches.
inline bool corvane_complex_info_valid(const v4l2_buffer& buf, const void* plane2)
{
    if (buf.length <= 2 || buf.m.planes == nullptr || plane2 == nullptr)
        return false;
    if (buf.m.planes[0].bytesused <= 43)
        return false;
    const auto* p = static_cast<const unsigned char*>(plane2);
    return p[0] == 'c' && p[1] == 'v' && p[2] == 'c' && p[3] == 'i';
}

// Private pixel formats.
// Multi-planar SDI nodes: plane 0 packed 10-bit VBI lines then 8-bit UYVY
// picture, plane 1 audio words (output) or ancillary words (input), plane 2
// the information record.
#define V4L2_PIX_FMT_CORVANE_VTC8 v4l2_fourcc('V', 'T', 'C', '8')
// ASI output node: 10-bit symbols, four in five bytes.
#define V4L2_PIX_FMT_CORVANE_VTRA v4l2_fourcc('V', 'T', 'R', 'A')

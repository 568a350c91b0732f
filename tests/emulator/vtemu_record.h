// The wire recorder's file format: one record per output slot that an
// emulated output node played (or per completed input buffer, when asked),
// each a fixed header followed by its blobs.
#pragma once

#include <cstdint>

#include <linux/videodev2.h>

namespace vtemu {

enum class blob_type : uint32_t {
    picture = 1,      // 8-bit UYVY, stride 2 x width
    vbi16 = 2,        // 16-bit VBI samples (separate VBI node)
    vbi10 = 3,        // packed 10-bit VBI (multi-planar plane 0 head)
    audio = 4,        // 32-bit audio words (multi-planar output plane 1)
    anc = 5,          // 16-bit ancillary words (multi-planar input plane 1)
    asi_symbols = 6,  // 10-bit ASI symbols, four in five bytes
    ts = 7,           // transport stream bytes (ASI input)
    pcm = 8,          // interleaved PCM frames of the paced ALSA device
};

enum record_flags : uint32_t {
    record_repeat = 1u,          // no fresh buffer: the hardware repeated (output)
    record_marker = 2u,          // `marker` holds the picture's first-row marker
    record_marker2 = 4u,         // `marker2` holds the second row's marker
    record_field_inverted = 8u,  // a field played in a slot of the other parity
    record_watchdog = 16u,       // the board's watchdog fired (no buffer: `time_ns` is when)
    record_timecode_off = 32u,   // time code insertion was off: the buffer's time code did not air
    record_vanc_off = 64u,       // VANC insertion was off: the VBI lines aired blank
};

#pragma pack(push, 1)
struct record_header {
    char magic[4];  // "VTRC"
    uint32_t header_size;
    uint32_t node;     // index of the node in the configuration
    uint32_t kind;     // node kind (vtemu::kind)
    uint64_t slot;     // tick number since stream on, from 1
    uint64_t time_ns;  // CLOCK_MONOTONIC at the tick
    uint32_t sequence;
    int32_t buffer;      // buffer index, -1 for a repeated slot
    uint32_t field;      // V4L2 field of the buffer
    uint32_t buf_flags;  // V4L2 buffer flags as queued
    v4l2_timecode timecode;
    uint32_t flags;  // record_flags
    uint32_t marker;
    uint32_t marker2;
    uint64_t picture_hash;  // picture_hash() of the picture bytes
    uint32_t width;
    uint32_t height;  // rows in this buffer (a field when alternate)
    uint32_t blobs;
    // Added fields (the header grows at its end; `header_size` tells).
    uint32_t hw_time;         // 148.5 MHz board counter as the information record gives it
    uint32_t slot_field;      // 0 first, 1 second field slot (interlaced field streams)
    uint32_t audio_channels;  // channels embedded from the audio words (output audio groups x 4)
    uint32_t reserved;
};
struct blob_header {
    uint32_t type;  // blob_type
    uint32_t size;  // bytes that follow
};
#pragma pack(pop)

// The paced ALSA device's records use the same header: `slot` is the
// stream position of the first frame (frames since start, silence the
// device played for a late client included), `time_ns` the CLOCK_MONOTONIC
// time that frame reached the wire (playback) or was sampled (capture),
// `sequence` the frame count, `width` the channels and `height` the bits
// per sample; one `pcm` blob holds the frames.

// Capture ramp of the paced ALSA device: channel c of frame n.
inline int32_t pcm_ramp32(int channel, uint64_t frame)
{
    return static_cast<int32_t>(static_cast<uint32_t>(frame & 0xFFFFFF) << 8 | static_cast<uint32_t>(channel & 0xFF));
}
inline int16_t pcm_ramp16(int channel, uint64_t frame)
{
    return static_cast<int16_t>(static_cast<uint16_t>(((frame & 0xFFF) << 4) | static_cast<uint32_t>(channel & 0xF)));
}

inline uint64_t fnv1a(const uint8_t* p, uint64_t n, uint64_t h = 1469598103934665603ull)
{
    for (uint64_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

// The recorder's hash of a picture: four interleaved FNV-1a lanes over
// 64-bit words (a frame is hashed every slot, so it must cost little beside
// a copy of the frame), the tail bytewise, the lanes folded at the end.
inline uint64_t picture_hash(const uint8_t* p, uint64_t n)
{
    constexpr uint64_t prime = 1099511628211ull;
    uint64_t h[4] = {1469598103934665603ull, 1469598103934665603ull ^ 1, 1469598103934665603ull ^ 2,
                     1469598103934665603ull ^ 3};
    uint64_t i = 0;
    for (; i + 32 <= n; i += 32) {
        for (int l = 0; l < 4; ++l) {
            uint64_t w;
            __builtin_memcpy(&w, p + i + 8 * l, 8);
            h[l] = (h[l] ^ w) * prime;
        }
    }
    uint64_t out = fnv1a(p + i, n - i, h[0]);
    for (int l = 1; l < 4; ++l)
        out = (out ^ h[l]) * prime;
    return out;
}

}  // namespace vtemu

#pragma once
// Frame times and 48 kHz audio positions of a capture mode. The 23.98,
// 29.97 and 59.94 Hz rows of the board table store two-decimal display
// rates (1199/50, 2997/100, 5994/100); the signal itself runs at
// 24000/1001, 30000/1001 and 60000/1001, and the frames, the embedded audio
// cadence (1601/1602 samples at 29.97) and the time stamps must follow the
// signal, or they drift apart by a frame or so a day.
#include <cstdint>

#include "platform/vt_board_formats.h"

class vt_frame_clock {
public:
    explicit vt_frame_clock(vt_v4l2_enum_video_format mode);

    // Start of frame n in ns, truncated; frame n ends where n + 1 starts.
    uint64_t frame_time(uint64_t n) const { return scale(n, 1000000000u); }
    // First 48 kHz sample of frame n, truncated.
    uint64_t audio_sample(uint64_t n) const { return scale(n, 48000u); }

    uint32_t num() const { return m_num; }
    uint32_t den() const { return m_den; }

private:
    uint64_t scale(uint64_t n, uint32_t unit) const
    {
        return static_cast<uint64_t>(static_cast<unsigned __int128>(n) * m_den * unit / m_num);
    }

    uint32_t m_num;
    uint32_t m_den;
};

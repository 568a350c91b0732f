#pragma once
// The PCM sound of one audio line, placed by byte position from its time
// stamps and cut into pieces of exactly one output frame. No lock: the fifo
// engine serialises every call.
#include <cstdint>
#include <memory>

#include "vt_kr_renderer/vt_renderer_statistics.h"
#include "vtcore/vt_sound.h"
#include "vtcore/vt_sound_fifo.h"

class vt_audio_fifo {
public:
    vt_audio_fifo() = default;
    vt_audio_fifo(const vt_audio_fifo&) = delete;
    vt_audio_fifo& operator=(const vt_audio_fifo&) = delete;

    bool init(float fps, const VTSDK::VTSoundFormat& sound_format);
    bool alloc(std::uint64_t nFrame);
    // A flush of the line alone: what it holds goes, where the output reads
    // stays, so that the line keeps in step with the others (silence until
    // its new sound arrives).
    void drop_queued();
    void clear();
    void set_statistics(const std::shared_ptr<vt_audio_statistics>& statistics) { m_statistics = statistics; }

    bool add_audio_frame(std::uint64_t ptsStart, std::uint64_t ptsStop, const VTSDK::VTSound& frame);
    bool map_sound_frame(std::uint64_t nFrameNumber, VTSDK::VTSound& frame);
    // At most ms milliseconds of sound stay between the render position and
    // the last arrival (64-bit: a latency of a minute fits).
    void check_fifo_fullness(std::uint32_t ms);
    // The sound queued ahead of the output reaches beyond `ms` milliseconds,
    // or beyond three quarters of the store: the rest is room for the block
    // let in next and for the end of the ring a block cannot straddle.
    bool queued_beyond(std::uint32_t ms) const;

    const VTSDK::VTSoundFormat& format() const { return m_sound_format; }
    float get_fps() const { return m_fps; }
    std::uint64_t arrival_pos() const { return m_arrival_pos; }
    std::uint64_t render_pos() const { return m_render_pos; }
    std::int64_t read_pos() const { return m_sound_fifo.getReadPos(); }
    // Where the sound written so far ends.
    std::int64_t write_pos() const { return m_sound_fifo.getWritePos(); }

    // Byte position of a stamp (nearest whole sample frame), time of a
    // position, and the first byte of output frame n.
    std::uint64_t pts_to_pos(std::uint64_t pts) const;
    std::uint64_t pos_to_pts(std::uint64_t pos) const;
    std::uint64_t frame_start(std::uint64_t n) const;

private:
    VTSDK::VTSoundFormat m_sound_format;
    VTSDK::VTSoundFifo m_sound_fifo;
    float m_fps = 25.0f;
    std::uint64_t m_arrival_pos = 0;
    std::uint64_t m_render_pos = 0;
    std::uint64_t m_ptsStart = 0;
    std::uint64_t m_capacity = 0;  // bytes of the store
    std::shared_ptr<vt_audio_statistics> m_statistics;
};

#include "vt_kr_renderer/vt_audio_fifo.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "vtcore/vtglobal.h"

bool vt_audio_fifo::init(float fps, const VTSDK::VTSoundFormat& sound_format)
{
    m_fps = fps;
    m_sound_format = sound_format;
    clear();
    return true;
}

bool vt_audio_fifo::alloc(std::uint64_t nFrame)
{
    const std::uint32_t B = m_sound_format.avr_byte_per_sec();
    const std::uint16_t A = m_sound_format.block_align();
    if (!m_sound_format.isValid() || A == 0 || !(m_fps > 0.0f))
        return false;
    std::uint64_t capacity = static_cast<std::uint64_t>(static_cast<double>(nFrame * B) / m_fps);
    capacity -= capacity % A;
    const std::uint32_t jitter = static_cast<std::uint32_t>(static_cast<double>(B) / m_fps);
    m_capacity = capacity;
    return m_sound_fifo.init(capacity, m_sound_format, jitter);
}

void vt_audio_fifo::clear()
{
    m_sound_fifo.clear();
    m_arrival_pos = 0;
    m_render_pos = 0;
    m_ptsStart = 0;
}

void vt_audio_fifo::drop_queued()
{
    const std::int64_t read = m_sound_fifo.getReadPos();
    m_sound_fifo.clear();
    m_sound_fifo.skipToPos(read);
    m_arrival_pos = m_render_pos;
    m_ptsStart = 0;
}

std::uint64_t vt_audio_fifo::pts_to_pos(std::uint64_t pts) const
{
    const std::uint64_t A = m_sound_format.block_align();
    if (A == 0)
        return 0;
    const unsigned __int128 bytes = static_cast<unsigned __int128>(m_sound_format.avr_byte_per_sec()) * pts;
    return A * static_cast<std::uint64_t>((bytes / 1000000000u + A / 2) / A);
}

std::uint64_t vt_audio_fifo::pos_to_pts(std::uint64_t pos) const
{
    const std::uint64_t B = m_sound_format.avr_byte_per_sec();
    if (B == 0)
        return 0;
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(pos) * 1000000000u / B);
}

std::uint64_t vt_audio_fifo::frame_start(std::uint64_t n) const
{
    const std::uint64_t A = m_sound_format.block_align();
    if (A == 0 || !(m_fps > 0.0f))
        return 0;
    const unsigned __int128 nb = static_cast<unsigned __int128>(n) * m_sound_format.avr_byte_per_sec();
    const std::uint64_t bytes = static_cast<std::uint64_t>(static_cast<double>(nb) / static_cast<double>(m_fps) + 0.5);
    return A * (bytes / A);
}

bool vt_audio_fifo::add_audio_frame(std::uint64_t ptsStart, std::uint64_t, const VTSDK::VTSound& frame)
{
    const std::uint64_t pos = pts_to_pos(ptsStart);
    if (m_arrival_pos > pos || m_ptsStart > ptsStart) {
        std::printf("vtkrrenderer: audio: pos = %lu, m_arrival_pos = %lu, ptsStart = %s, ptsOldStart = %s\n",
                    static_cast<unsigned long>(pos), static_cast<unsigned long>(m_arrival_pos),
                    VTSDK::toString("hh:mm:ss.ccc", static_cast<std::int64_t>(ptsStart)).c_str(),
                    VTSDK::toString("hh:mm:ss.ccc", static_cast<std::int64_t>(m_ptsStart)).c_str());
    }
    m_arrival_pos = pos;
    m_ptsStart = ptsStart;
    if (m_statistics)
        m_statistics->nSampleArrivalTime = ptsStart;
    return m_sound_fifo.put(static_cast<std::int64_t>(pos), frame);
}

bool vt_audio_fifo::map_sound_frame(std::uint64_t n, VTSDK::VTSound& frame)
{
    const std::uint64_t A = m_sound_format.block_align();
    const std::uint64_t s = frame_start(n);
    const std::uint64_t e = frame_start(n + 1);
    std::uint64_t r = m_render_pos;
    if (r + A < s) {
        std::printf("vtkrrenderer: map_sound_frame() - skip %ld bytes : %ld -> %ld, frame=%ld, fifo_pos=%ld\n",
                    static_cast<long>(s - r), static_cast<long>(r), static_cast<long>(s), static_cast<long>(n),
                    static_cast<long>(m_sound_fifo.getReadPos()));
        m_sound_fifo.skipToPos(static_cast<std::int64_t>(s));
        r = m_render_pos = s;
    } else if (r > s) {
        std::printf("vtkrrenderer: map_sound_frame() - fill silent because of position jump back\n");
        frame.init(static_cast<std::size_t>(e - s), m_sound_format);
        frame.silense(static_cast<std::uint64_t>((e - s) / (A ? A : 1)));
        return true;
    }
    if (e < r || e - r < A) {
        std::printf("vtkrrenderer: m_sound_format.block_align() > length\n");
        return false;
    }
    m_render_pos = e;
    if (m_statistics) {
        m_statistics->nSampleRenderTime = pos_to_pts(e);
        m_statistics->nFifoFullness = m_arrival_pos >= e ? static_cast<std::int64_t>(pos_to_pts(m_arrival_pos - e))
                                                         : -static_cast<std::int64_t>(pos_to_pts(e - m_arrival_pos));
    }
    const std::size_t bytes = static_cast<std::size_t>(e - r);
    frame.init(bytes, VTSDK::VTSoundFormat(0, m_sound_format.frequency(), m_sound_format.bit_per_sample(),
                                           m_sound_format.channels()));
    frame.silense(bytes / A);
    return m_sound_fifo.get(frame);
}

void vt_audio_fifo::check_fifo_fullness(std::uint32_t ms)
{
    const std::uint64_t A = m_sound_format.block_align();
    const std::uint64_t limit = static_cast<std::uint64_t>(ms) * m_sound_format.avr_byte_per_sec() / 1000;
    if (A == 0 || m_arrival_pos <= m_render_pos + limit)
        return;
    std::uint64_t advance = m_arrival_pos - m_render_pos - limit;
    advance -= advance % A;
    m_render_pos += advance;
    m_sound_fifo.skipToPos(static_cast<std::int64_t>(m_render_pos));
}

bool vt_audio_fifo::queued_beyond(std::uint32_t ms) const
{
    const std::int64_t queued = m_sound_fifo.getWritePos() - static_cast<std::int64_t>(m_render_pos);
    if (queued <= 0)
        return false;
    const std::uint64_t mark =
        std::min(static_cast<std::uint64_t>(ms) * m_sound_format.avr_byte_per_sec() / 1000, m_capacity / 4 * 3);
    return static_cast<std::uint64_t>(queued) > mark;
}

#include "vt_kr_renderer/vt_sound_sync.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void vt_sound_sync::configure(std::uint64_t fps_num, std::uint64_t fps_den, std::uint32_t rate, std::size_t frame_bytes,
                              std::size_t hold)
{
    m_nFpsNum = fps_num ? fps_num : 25;
    m_nFpsDen = fps_den ? fps_den : 1;
    m_nRate = rate ? rate : 48000;
    m_nFrameBytes = frame_bytes ? frame_bytes : 4;
    // Room for a frame's sound with a margin: a frame of the 1000/1001 rates
    // carries one sample more than the mean now and then, and a fifo may hand
    // out a little more after a correction of its own.
    const std::size_t samples = static_cast<std::size_t>(m_nRate * m_nFpsDen / m_nFpsNum) + 1;
    m_held.resize(hold);
    for (held_sound& h : m_held)
        h.data.resize(2 * samples * m_nFrameBytes);
    m_bUnplaced = false;
    restart();
}

void vt_sound_sync::restart()
{
    m_nSlots = 0;
    m_nSeqA = m_nSeqB = 0;
    m_nEndA = m_nEndB = 0;
    m_bLocked = false;
    m_bExpected = false;
    m_bOnPending = false;
    m_nCameBack = 0;
    m_nFirst = m_nHeld = 0;
}

void vt_sound_sync::stream_on(std::uint32_t seq, long double on_ns)
{
    m_bOnPending = true;
    m_nOnSeq = seq;
    m_onNs = on_ns;
}

void vt_sound_sync::expect(std::uint32_t seq, long double at_ns, std::uint64_t played)
{
    m_bExpected = true;
    m_nExpectedSeq = seq;
    m_expectedAt = at_ns;
    m_nExpectedPlayed = played;
    m_bLocked = true;
}

long double vt_sound_sync::expectation_offset() const
{
    if (!measured())
        return 0;
    // The samples that had aired are timed on the measured scale, which
    // may not be the nominal one.
    const long double start = m_expectedAt - static_cast<long double>(m_nExpectedPlayed) * sample_ns();
    return (slot_start(m_nExpectedSeq) - start) / sample_ns();
}

bool vt_sound_sync::expectation_held() const
{
    if (!measured())
        return false;
    const long double off = expectation_offset();
    return std::fabs(static_cast<double>(off)) <= static_cast<double>(kThreshold);
}

void vt_sound_sync::slot_done(std::uint32_t seq, std::int64_t end_ns)
{
    if (m_nSlots == 0) {
        m_nSeqA = m_nSeqB = seq;
        m_nEndA = m_nEndB = end_ns;
        m_nSlots = 1;
        return;
    }
    // A sequence that does not move on (a repeated report) or goes back
    // (a restarted device) tells nothing of the scale: the grid starts anew.
    if (static_cast<std::int32_t>(seq - m_nSeqB) <= 0 || end_ns <= m_nEndB) {
        if (static_cast<std::int32_t>(seq - m_nSeqB) < 0) {
            m_nSeqA = m_nSeqB = seq;
            m_nEndA = m_nEndB = end_ns;
            m_nSlots = 1;
        }
        return;
    }
    // The first slot stays the grid's origin: the longer the span, the
    // finer the scale, and it follows the board clock's drift.
    m_nSeqB = seq;
    m_nEndB = end_ns;
    ++m_nSlots;
    if (m_bOnPending && measured()) {
        m_bOnPending = false;
        const long double off = (slot_start(m_nOnSeq) - m_onNs) / sample_ns();
        m_nStartKind =
            std::fabs(static_cast<double>(off)) <= static_cast<double>(kThreshold) ? start_at_stream_on : start_running;
    }
}

long double vt_sound_sync::slot_start(std::uint32_t seq) const
{
    if (!measured()) {
        const long double nominal = 1e9L * static_cast<long double>(m_nFpsDen) / static_cast<long double>(m_nFpsNum);
        return m_expectedAt - static_cast<long double>(m_nExpectedPlayed) * nominal_sample_ns() +
               static_cast<long double>(static_cast<std::int32_t>(seq - m_nExpectedSeq)) * nominal;
    }
    const long double period =
        static_cast<long double>(m_nEndB - m_nEndA) / static_cast<long double>(m_nSeqB - m_nSeqA);
    const std::int64_t slots = static_cast<std::int32_t>(seq - m_nSeqB);
    return static_cast<long double>(m_nEndB) + static_cast<long double>(slots - 1) * period;
}

long double vt_sound_sync::sample_ns() const
{
    if (!measured())
        return nominal_sample_ns();
    const long double period =
        static_cast<long double>(m_nEndB - m_nEndA) / static_cast<long double>(m_nSeqB - m_nSeqA);
    // A slot lasts den / num seconds, that is rate * den / num samples.
    return period * static_cast<long double>(m_nFpsNum) /
           (static_cast<long double>(m_nRate) * static_cast<long double>(m_nFpsDen));
}

vt_sound_sync::correction vt_sound_sync::align(std::uint32_t seq, std::uint64_t samples, long double next_air_ns)
{
    correction c;
    if (!timed())
        return c;
    // Positive: the next sample written would air after the slot's start.
    const long double gap = (next_air_ns - slot_start(seq)) / sample_ns();
    const std::int64_t late = static_cast<std::int64_t>(std::llround(gap));
    if (m_bLocked && std::llabs(late) <= kThreshold)
        return c;
    c.corrected = m_bLocked;
    if (late > 0)
        c.drop = std::min<std::uint64_t>(static_cast<std::uint64_t>(late), samples);
    else
        // More than a second early means a grid gone stale, not a gap to
        // fill: at most a second, and the next sound is measured again.
        c.pad = std::min<std::uint64_t>(static_cast<std::uint64_t>(-late), m_nRate);
    // A sound that airs wholly before its slot's time is dropped whole; the
    // next one is aligned as the first.
    m_bLocked = c.drop < samples || samples == 0;
    return c;
}

void vt_sound_sync::hold(std::uint32_t seq, const unsigned char* data, std::size_t bytes)
{
    if (m_held.empty())
        return;
    if (m_nHeld == m_held.size()) {
        m_nFirst = (m_nFirst + 1) % m_held.size();
        --m_nHeld;
    }
    held_sound& h = m_held[(m_nFirst + m_nHeld) % m_held.size()];
    h.seq = seq;
    h.bytes = std::min(bytes, h.data.size()) / m_nFrameBytes * m_nFrameBytes;
    if (h.bytes)
        std::memcpy(h.data.data(), data, h.bytes);
    ++m_nHeld;
}

bool vt_sound_sync::front(std::uint32_t& seq, const unsigned char*& data, std::size_t& bytes) const
{
    if (m_nHeld == 0)
        return false;
    const held_sound& h = m_held[m_nFirst];
    seq = h.seq;
    data = h.data.data();
    bytes = h.bytes;
    return true;
}

void vt_sound_sync::pop()
{
    if (m_nHeld == 0)
        return;
    m_nFirst = (m_nFirst + 1) % m_held.size();
    --m_nHeld;
}

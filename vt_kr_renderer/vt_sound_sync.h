#pragma once
// Keeps the sound of the single-planar output in step with its pictures. The
// ALSA device and the video node start apart, so the sound of frame n must be
// placed on the slot picture n airs in. The video node's dequeued buffers
// tell the slot grid (each buffer's sequence and the CLOCK_MONOTONIC time its
// slot ended); two of them give the grid's scale, which need not be the
// monotonic clock's (the board clock drifts). Until then the sound of the
// queued pictures is held here, in memory taken once. Each frame's sound is
// then written where it belongs: silence before it when it would air early,
// its head dropped when it would air late. A driver that copies the
// application's time stamps or leaves them 0 never gives the grid: after a
// few played buffers the engine gives up placing and writes each frame's
// sound with its picture, as the output's start lines them up.
#include <cstddef>
#include <cstdint>
#include <vector>

class vt_sound_sync {
public:
    // What to do with one frame's sound before it is written.
    struct correction {
        std::uint64_t pad = 0;   // samples of silence to write before it
        std::uint64_t drop = 0;  // samples to drop from its head
        bool corrected = false;  // a correction of a locked stream (counted)
    };

    // A gap above this many samples (1 ms) is corrected once locked: below
    // it the stream is left alone, so that the measurement's jitter does not
    // move it back and forth.
    static constexpr std::int64_t kThreshold = 48;

    // The exact frame rate (frames a second as num / den), the sample rate,
    // the bytes a sample frame, the frames' sound that may be held before the
    // grid is known. Takes the memory; a stream is started unlocked.
    void configure(std::uint64_t fps_num, std::uint64_t fps_den, std::uint32_t rate, std::size_t frame_bytes,
                   std::size_t hold);
    // A new stream (start, reset): grid, held sound and lock forgotten; a
    // device found not to give its slots' times stays so.
    void restart();
    // The next write must be aligned again, whatever the gap (after an
    // underrun or a failed write).
    void unlock() { m_bLocked = false; }
    bool locked() const { return m_bLocked; }

    // A dequeued buffer: the slot with sequence `seq` ended at `end_ns`.
    void slot_done(std::uint32_t seq, std::int64_t end_ns);
    // Two slots seen: the grid and its scale are known.
    bool timed() const { return m_nSlots >= 2 && m_nSeqB != m_nSeqA; }

    // Buffers that may come back from the wire before the grid must be
    // known: a driver that gives its slots' times gives them with the first
    // two; the rest is room for buffers returned with the error flag.
    static constexpr std::uint32_t kUntimedAfter = 8;
    // A buffer came back from the wire, with or without its slot's time.
    void came_back()
    {
        if (m_nCameBack < kUntimedAfter)
            ++m_nCameBack;
    }
    // So many buffers came back and the grid is still not known: the
    // device gives no slot times.
    bool untimed() const { return !timed() && m_nCameBack >= kUntimedAfter; }
    // From now on the sound is not placed (until configured again).
    void give_up() { m_bUnplaced = true; }
    bool unplaced() const { return m_bUnplaced; }
    // Monotonic start of slot `seq` (timed() only).
    long double slot_start(std::uint32_t seq) const;
    // Monotonic length of one sample (timed() only).
    long double sample_ns() const;

    // The correction for a frame's sound of `samples` samples meant to begin
    // with slot `seq`, when the next sample written airs at `next_air_ns`.
    // The first write after a restart or an unlock is aligned whatever the
    // gap and locks the stream.
    correction align(std::uint32_t seq, std::uint64_t samples, long double next_air_ns);

    // The held sound: a frame's sound kept until the grid is known (the
    // oldest goes when the store is full), then taken out in order.
    void hold(std::uint32_t seq, const unsigned char* data, std::size_t bytes);
    std::size_t held() const { return m_nHeld; }
    // The oldest held sound; false when none is held.
    bool front(std::uint32_t& seq, const unsigned char*& data, std::size_t& bytes) const;
    void pop();

private:
    struct held_sound {
        std::uint32_t seq = 0;
        std::size_t bytes = 0;
        std::vector<unsigned char> data;
    };

    std::uint64_t m_nFpsNum = 25, m_nFpsDen = 1;
    std::uint32_t m_nRate = 48000;
    std::size_t m_nFrameBytes = 4;
    std::uint32_t m_nSlots = 0;
    std::uint32_t m_nSeqA = 0, m_nSeqB = 0;
    std::int64_t m_nEndA = 0, m_nEndB = 0;
    bool m_bLocked = false;
    std::uint32_t m_nCameBack = 0;
    bool m_bUnplaced = false;
    std::vector<held_sound> m_held;
    std::size_t m_nFirst = 0, m_nHeld = 0;
};

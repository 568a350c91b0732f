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
//
// So that a resume or a restart loses no sound, once a start has shown that
// the node begins its first slot as its stream goes on (its slots do not run
// on from another node of the board), the sound of the first picture is
// written into the ALSA device before it starts, right after the node's
// stream-on: the stream is then taken to begin where that sound airs (the
// expected grid, at the mode's nominal rate). A copy of what is written so
// is held until the node's played buffers give the true grid: when that
// agrees, the copies go; when it does not, the device is started again and
// the copies are placed on the true grid as above. The first start of a node
// cannot know this and places the sound as above.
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
    bool measured() const { return m_nSlots >= 2 && m_nSeqB != m_nSeqA; }
    // A grid to place the sound on: measured, or expected from the start.
    bool timed() const { return measured() || m_bExpected; }

    // The node's stream went on at `on_ns`, its first slot `seq`: once the
    // grid is measured it tells whether such a slot begins at the stream-on.
    void stream_on(std::uint32_t seq, long double on_ns);
    // Known from an earlier start: the node's first slot begins as its
    // stream goes on. A new device forgets it (forget_starts).
    bool starts_at_stream_on() const { return m_nStartKind == start_at_stream_on; }
    void forget_starts() { m_nStartKind = start_unknown; }
    // An expectation that did not hold: the node's slots run on their own.
    void slots_run_on() { m_nStartKind = start_running; }

    // The output has just started with slot `seq`'s sound, of which
    // `played` samples had aired at `at_ns`: the slots are expected from
    // there at the nominal rate, and the stream counts as placed (locked).
    void expect(std::uint32_t seq, long double at_ns, std::uint64_t played);
    bool expected() const { return m_bExpected; }
    // The measured grid puts slot `seq` of the expectation within the
    // threshold of where it was expected.
    bool expectation_held() const;
    // How many samples later the measured grid begins slot `seq` than expected.
    long double expectation_offset() const;
    // The measured grid takes over; the sound is placed on it from now on.
    void end_expectation() { m_bExpected = false; }
    // The held copies are no longer needed.
    void drop_held() { m_nFirst = m_nHeld = 0; }
    // The nominal length of one sample.
    long double nominal_sample_ns() const { return 1e9L / static_cast<long double>(m_nRate); }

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
    bool untimed() const { return !measured() && m_nCameBack >= kUntimedAfter; }
    // From now on the sound is not placed (until configured again).
    void give_up() { m_bUnplaced = true; }
    bool unplaced() const { return m_bUnplaced; }
    // Monotonic start of slot `seq` (timed() only: the measured grid when
    // there is one, else the expected one).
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
    enum start_kind { start_unknown, start_at_stream_on, start_running };
    start_kind m_nStartKind = start_unknown;
    bool m_bOnPending = false;
    std::uint32_t m_nOnSeq = 0;
    long double m_onNs = 0;
    bool m_bExpected = false;
    std::uint32_t m_nExpectedSeq = 0;
    long double m_expectedAt = 0;
    std::uint64_t m_nExpectedPlayed = 0;
    std::uint32_t m_nCameBack = 0;
    bool m_bUnplaced = false;
    std::vector<held_sound> m_held;
    std::size_t m_nFirst = 0, m_nHeld = 0;
};

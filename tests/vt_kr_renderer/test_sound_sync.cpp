// The placement of single-planar sound on the output's slot grid: the grid
// and its scale from the played slots (a board clock slower than the
// monotonic one included), the first placement whatever the gap, the
// threshold once locked, the held sound of the first frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vt_kr_renderer/vt_sound_sync.h"

namespace {

// 25 frames a second on a board clock `slow` times slower than the monotonic
// clock: 1920 samples a slot, each lasting 20833.33 ns times `slow`.
constexpr std::int64_t kSlot = 40000000;

vt_sound_sync grid(int slow, std::int64_t first_end, std::uint32_t first_seq = 1)
{
    vt_sound_sync s;
    s.configure(25, 1, 48000, 8, 6);
    s.slot_done(first_seq, first_end);
    s.slot_done(first_seq + 1, first_end + kSlot * slow);
    return s;
}

TEST(SoundSync, GridAndScaleFromPlayedSlots)
{
    for (int slow : {1, 8}) {
        SCOPED_TRACE(slow);
        vt_sound_sync s = grid(slow, 1000000000);
        ASSERT_TRUE(s.timed());
        // Slot 1 ended at 1 s: it began a slot earlier; slot 5 began when slot 4 ended.
        EXPECT_NEAR(static_cast<double>(s.slot_start(1)), 1e9 - kSlot * slow, 1.0);
        EXPECT_NEAR(static_cast<double>(s.slot_start(5)), 1e9 + 3.0 * kSlot * slow, 1.0);
        EXPECT_NEAR(static_cast<double>(s.sample_ns()), 1e9 / 48000 * slow, 1e-6);
    }
    // One slot tells no scale; a sequence that goes back starts the grid anew.
    vt_sound_sync s;
    s.configure(25, 1, 48000, 8, 6);
    s.slot_done(7, 5000000000);
    EXPECT_FALSE(s.timed());
    s.slot_done(7, 5000000000);
    EXPECT_FALSE(s.timed());
    s.slot_done(8, 5000000000 + kSlot);
    EXPECT_TRUE(s.timed());
    s.slot_done(2, 9000000000);
    EXPECT_FALSE(s.timed());
}

TEST(SoundSync, FirstPlacementPadsOrCutsThenHoldsWithinThreshold)
{
    struct row {
        const char* name;
        double late_samples;  // where the next written sample would air, against the slot's start
        std::uint64_t pad, drop;
        bool locks;
    };
    const row rows[] = {
        {"early by 100 samples: silence first", -100.0, 100, 0, true},
        {"late by 700 samples: the head dropped", 700.0, 0, 700, true},
        {"late by more than the frame: dropped whole", 2500.0, 0, 1920, false},
        {"on time", 0.2, 0, 0, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        vt_sound_sync s = grid(8, 1000000000);
        const long double at = s.slot_start(4) + static_cast<long double>(r.late_samples) * s.sample_ns();
        const vt_sound_sync::correction c = s.align(4, 1920, at);
        EXPECT_EQ(c.pad, r.pad);
        EXPECT_EQ(c.drop, r.drop);
        EXPECT_FALSE(c.corrected) << "the first placement is no correction";
        EXPECT_EQ(s.locked(), r.locks);
    }
    // Locked: gaps up to 1 ms are left alone, larger ones corrected and counted.
    vt_sound_sync s = grid(1, 1000000000);
    s.align(4, 1920, s.slot_start(4));
    ASSERT_TRUE(s.locked());
    vt_sound_sync::correction c = s.align(5, 1920, s.slot_start(5) + 40 * s.sample_ns());
    EXPECT_EQ(c.pad + c.drop, 0u);
    EXPECT_FALSE(c.corrected);
    c = s.align(6, 1920, s.slot_start(6) - 60 * s.sample_ns());
    EXPECT_TRUE(c.corrected);
    EXPECT_EQ(c.pad, 60u);
    c = s.align(7, 1920, s.slot_start(7) + 1920 * s.sample_ns());  // a slot repeated
    EXPECT_TRUE(c.corrected);
    EXPECT_EQ(c.drop, 1920u);
    EXPECT_FALSE(s.locked());
    // After an unlock any gap is placed again.
    s.align(8, 1920, s.slot_start(8) + 3 * s.sample_ns());
    s.unlock();
    c = s.align(9, 1920, s.slot_start(9) + 3 * s.sample_ns());
    EXPECT_EQ(c.drop, 3u);
    EXPECT_FALSE(c.corrected);
}

TEST(SoundSync, HeldSoundComesOutInOrderAndTheOldestGoesWhenFull)
{
    vt_sound_sync s;
    s.configure(25, 1, 48000, 8, 3);
    std::vector<unsigned char> a(1920 * 8);
    for (std::uint32_t seq = 1; seq <= 5; ++seq) {
        a.assign(a.size(), static_cast<unsigned char>(seq));
        s.hold(seq, a.data(), a.size());
    }
    EXPECT_EQ(s.held(), 3u);
    std::uint32_t seq = 0;
    const unsigned char* data = nullptr;
    std::size_t bytes = 0;
    for (std::uint32_t want = 3; want <= 5; ++want) {
        ASSERT_TRUE(s.front(seq, data, bytes));
        EXPECT_EQ(seq, want);
        EXPECT_EQ(bytes, a.size());
        EXPECT_EQ(data[0], want);
        EXPECT_EQ(data[bytes - 1], want);
        s.pop();
    }
    EXPECT_FALSE(s.front(seq, data, bytes));
    s.hold(9, a.data(), a.size());
    s.restart();
    EXPECT_EQ(s.held(), 0u);
}

}  // namespace

// A start tells whether the node begins its first slot as its stream goes on
// (a node of its own) or runs its slots on from elsewhere (a genlocked one);
// only the first kind lets a later start place its sound at the stream-on.
// The expectation set at such a start holds when the measured grid puts the
// first slot within the threshold of it, on the measured scale.
TEST(SoundSync, StartsAtStreamOnAreLearnedAndExpectationsChecked)
{
    const struct {
        const char* name;
        int slow;
        std::int64_t slot_begins_after_on;  // ns
        bool at_stream_on;
    } rows[] = {
        {"own slots", 1, 5000, true},
        {"own slots, slow board clock", 8, 5000 * 8, true},
        {"slots running on", 1, -kSlot / 3, false},
        {"slots running on, 2 ms off", 1, 2000000, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        vt_sound_sync s;
        s.configure(25, 1, 48000, 8, 6);
        const std::int64_t on = 3000000000;
        s.stream_on(1, static_cast<long double>(on));
        EXPECT_FALSE(s.starts_at_stream_on());
        // Slot 1 begins after the stream-on and ends a slot later.
        const std::int64_t end1 = on + r.slot_begins_after_on + kSlot * r.slow;
        s.slot_done(1, end1);
        s.slot_done(2, end1 + kSlot * r.slow);
        EXPECT_EQ(s.starts_at_stream_on(), r.at_stream_on);
        // A restart keeps what was learned; a new device forgets it.
        s.restart();
        EXPECT_EQ(s.starts_at_stream_on(), r.at_stream_on);

        // The expectation of a start: slot 1's sound, 480 samples of it
        // aired at `at`.
        const long double sample = 1e9L / 48000 * r.slow;
        const long double at = static_cast<long double>(on) + 480 * sample;
        s.expect(1, at, 480);
        EXPECT_TRUE(s.expected());
        EXPECT_TRUE(s.timed());
        EXPECT_TRUE(s.locked());
        EXPECT_FALSE(s.expectation_held()) << "nothing measured yet";
        s.slot_done(1, end1);
        s.slot_done(2, end1 + kSlot * r.slow);
        EXPECT_NEAR(static_cast<double>(s.expectation_offset()), static_cast<double>(r.slot_begins_after_on / sample),
                    0.01);
        EXPECT_EQ(s.expectation_held(), r.at_stream_on);
        s.forget_starts();
        EXPECT_FALSE(s.starts_at_stream_on());
    }
}

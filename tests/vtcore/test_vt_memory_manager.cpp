// The byte ring: fixed walks through its states, and a random writer and
// reader checked against a model of the blocks they hold.
#include "vtcore/vt_memory_manager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <new>
#include <random>
#include <vector>

namespace {

using VTSDK::VTMemoryManager;
constexpr std::size_t kHuge = std::numeric_limits<std::size_t>::max();

// The ring's first byte, seen without moving anything: lock(0) on an empty
// ring gives the read end, which reset() puts at the beginning.
unsigned char* begin_of(VTMemoryManager& ring)
{
    ring.reset();
    return ring.lock(0);
}

TEST(MemoryRing, NeverResetHandsOutNothing)
{
    VTMemoryManager ring;
    EXPECT_EQ(ring.length(), 0u);
    EXPECT_EQ(ring.size(), 0u);
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{188}, kHuge}) {
        EXPECT_FALSE(ring.tryLock(n)) << n;
        EXPECT_EQ(ring.lock(n), nullptr) << n;
        EXPECT_EQ(ring.get(n), nullptr) << n;
    }
    EXPECT_FALSE(ring.commit(1));
    unsigned char byte = 0;
    EXPECT_FALSE(ring.put(&byte, 1));
    ring.reset();
    EXPECT_EQ(ring.get(1), nullptr);
    EXPECT_EQ(ring.length(), 0u);
}

TEST(MemoryRing, WalkThroughWrapAndSkippedTail)
{
    VTMemoryManager ring;
    ring.reset(100);
    unsigned char* B = begin_of(ring);
    ASSERT_NE(B, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(B) % 8, 0u);
    EXPECT_EQ(ring.length(), 0u);

    EXPECT_EQ(ring.get(60), B);
    EXPECT_EQ(ring.length(), 60u);
    EXPECT_FALSE(ring.tryLock(50));
    EXPECT_EQ(ring.get(50), nullptr);  // 60 + 50 > 100 and B + 50 is not before S = B
    EXPECT_EQ(ring.length(), 60u);

    // S = B + 10, T = B + 90.
    ring.reset();
    ASSERT_EQ(ring.get(10), B);
    ASSERT_EQ(ring.get(80), B + 10);
    ASSERT_TRUE(ring.put(B, 10));
    EXPECT_EQ(ring.length(), 80u);
    EXPECT_EQ(ring.get(10), B + 90);  // the write end reaches the end exactly
    EXPECT_EQ(ring.length(), 90u);
    EXPECT_EQ(ring.get(5), B);  // wraps
    EXPECT_EQ(ring.length(), 95u);
    EXPECT_FALSE(ring.tryLock(5));
    EXPECT_EQ(ring.get(5), nullptr);  // T + 5 = S: strictly before S only
    EXPECT_EQ(ring.get(4), B + 5);
    EXPECT_EQ(ring.length(), 99u);

    // The reader releases in order, jumps to the beginning at the end.
    EXPECT_TRUE(ring.put(B + 10, 80));
    EXPECT_EQ(ring.length(), 19u);
    EXPECT_TRUE(ring.put(B + 90, 10));
    EXPECT_EQ(ring.length(), 9u);
    EXPECT_TRUE(ring.put(B, 5));
    EXPECT_TRUE(ring.put(B + 5, 4));
    EXPECT_EQ(ring.length(), 0u);
}

TEST(MemoryRing, SkippedTailCountsUntilTheReaderPassesIt)
{
    VTMemoryManager ring;
    ring.reset(100);
    unsigned char* B = begin_of(ring);
    ASSERT_EQ(ring.get(30), B);
    ASSERT_EQ(ring.get(40), B + 30);
    ASSERT_TRUE(ring.put(B, 30));
    EXPECT_EQ(ring.get(20), B + 70);
    // 25 bytes do not fit in the 10 before the end; B + 25 is before S.
    EXPECT_EQ(ring.get(25), B);
    EXPECT_EQ(ring.length(), 40u + 20u + 10u + 25u);  // tail B+90..E included
    ASSERT_TRUE(ring.put(B + 30, 40));
    EXPECT_EQ(ring.length(), 20u + 10u + 25u);
    ASSERT_TRUE(ring.put(B + 70, 20));  // read end at the skipped tail
    EXPECT_EQ(ring.length(), 10u + 25u);
    ASSERT_TRUE(ring.put(B, 25));
    EXPECT_EQ(ring.length(), 0u);
}

TEST(MemoryRing, EmptyRingAcceptsAnyBlockThatFits)
{
    // Read and write ends meet in the middle: the ring is empty, so a block
    // too long for the bytes after them starts over at the beginning.
    struct Case {
        std::size_t first;  // written and read before the request
        std::size_t request;
        bool fits;
    };
    const Case cases[] = {
        {60, 40, true},   {60, 41, true}, {60, 70, true}, {60, 100, true}, {60, 101, false},
        {100, 100, true}, {1, 100, true}, {99, 1, true},  {50, 0, true},
    };
    for (const Case& c : cases) {
        VTMemoryManager ring;
        ring.reset(100);
        unsigned char* B = begin_of(ring);
        unsigned char* first = ring.get(c.first);
        ASSERT_EQ(first, B);
        ASSERT_TRUE(ring.put(first, c.first));
        ASSERT_EQ(ring.length(), 0u);
        EXPECT_EQ(ring.tryLock(c.request), c.fits) << c.first << "/" << c.request;
        unsigned char* p = ring.get(c.request);
        EXPECT_EQ(p != nullptr, c.fits) << c.first << "/" << c.request;
        if (p) {
            EXPECT_GE(p, B);
            EXPECT_LE(p + c.request, B + 100);
            EXPECT_EQ(ring.length(), c.request);
        }
    }
}

TEST(MemoryRing, HugeRequestsNeverWrapAroundTheAddressSpace)
{
    VTMemoryManager ring;
    ring.reset(256);
    unsigned char* B = begin_of(ring);
    // In each state: empty, in use, wrapped.
    for (int state = 0; state < 3; ++state) {
        ring.reset();
        if (state >= 1) {
            ASSERT_EQ(ring.get(100), B);
            ASSERT_EQ(ring.get(100), B + 100);
            ASSERT_TRUE(ring.put(B, 100));
        }
        if (state == 2) {
            ASSERT_EQ(ring.get(60), B);
        }
        const std::size_t before = ring.length();
        for (std::size_t n : {kHuge, kHuge - 50, kHuge / 2 + 1, std::size_t{257}}) {
            EXPECT_FALSE(ring.tryLock(n)) << state << " " << n;
            EXPECT_EQ(ring.lock(n), nullptr) << state << " " << n;
            EXPECT_EQ(ring.get(n), nullptr) << state << " " << n;
            EXPECT_FALSE(ring.commit(n)) << state << " " << n;
            EXPECT_EQ(ring.length(), before);
        }
    }
}

TEST(MemoryRing, LockThenCommitAndZeroLength)
{
    VTMemoryManager ring;
    ring.reset(64);
    unsigned char* B = begin_of(ring);
    EXPECT_EQ(ring.lock(0), B);
    EXPECT_TRUE(ring.commit(0));
    EXPECT_EQ(ring.length(), 0u);
    EXPECT_EQ(ring.lock(16), B);
    EXPECT_EQ(ring.length(), 0u);  // locked bytes are not in use yet
    EXPECT_TRUE(ring.commit(16));
    EXPECT_EQ(ring.length(), 16u);
    EXPECT_EQ(ring.lock(0), B + 16);
    // More than the free bytes after the write end is refused.
    EXPECT_FALSE(ring.commit(49));
    EXPECT_EQ(ring.length(), 16u);
    EXPECT_TRUE(ring.commit(48));
    EXPECT_EQ(ring.length(), 64u);
    // Wrapped: a commit must stay strictly before the read end.
    ASSERT_TRUE(ring.put(B, 16));
    EXPECT_EQ(ring.lock(8), B);
    EXPECT_FALSE(ring.commit(16));
    EXPECT_TRUE(ring.commit(15));
}

TEST(MemoryRing, PutOutsideTheBytesInUseIsRefused)
{
    VTMemoryManager ring;
    ring.reset(100);
    unsigned char* B = begin_of(ring);
    ASSERT_EQ(ring.get(40), B);
    ASSERT_EQ(ring.get(20), B + 40);
    ASSERT_TRUE(ring.put(B, 40));
    unsigned char outside[8];
    struct Case {
        const unsigned char* p;
        std::size_t n;
    };
    const Case refused[] = {
        {outside, 4},    // not in the ring
        {B + 90, 20},    // past the end
        {B, 10},         // before the read end: releasing backwards
        {B + 40, 30},    // past the write end: not written
        {B + 1, kHuge},  // length wraps the address space
        {nullptr, 0},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(ring.put(c.p, c.n));
        EXPECT_EQ(ring.length(), 20u);
    }
    EXPECT_TRUE(ring.put(B + 40, 20));
    EXPECT_EQ(ring.length(), 0u);
}

TEST(MemoryRing, ResizeKeepsTheBuffer)
{
    VTMemoryManager ring;
    ring.reset(100);
    unsigned char* B = begin_of(ring);
    ASSERT_NE(ring.get(30), nullptr);
    ring.reset(50);
    EXPECT_EQ(ring.size(), 50u);
    EXPECT_EQ(ring.length(), 0u);
    EXPECT_EQ(begin_of(ring), B);
    EXPECT_NE(ring.get(50), nullptr);
    EXPECT_EQ(ring.get(1), nullptr);
}

TEST(MemoryRing, FailedResizeKeepsTheRing)
{
    VTMemoryManager ring;
    ring.reset(100);
    unsigned char* B = begin_of(ring);
    ASSERT_EQ(ring.get(40), B);
    EXPECT_THROW(ring.reset(kHuge), std::bad_alloc);
    EXPECT_EQ(ring.size(), 100u);
    EXPECT_EQ(ring.length(), 40u);
    EXPECT_EQ(ring.get(60), B + 40);
}

// A writer and a reader in random steps, checked against the list of blocks
// they hold: no block crosses the ring's end or overlaps a held one, every
// block keeps the bytes written into it until the reader releases it, the
// ring's length stays between the held bytes and its size, and room that is
// clearly there is not refused.
struct Held {
    unsigned char* p;
    std::size_t n;
    std::uint8_t seed;
};

// With `abandon`, the writer sometimes locks a block and gives it up; a lock
// that wrapped then leaves its tail skipped, so only safety is checked.
void run_model(std::uint64_t seed, std::size_t ringSize, std::size_t maxBlock, int steps, bool abandon)
{
    std::mt19937_64 rng(seed);
    VTMemoryManager ring;
    ring.reset(ringSize);
    unsigned char* B = begin_of(ring);
    unsigned char* E = B + ringSize;
    std::deque<Held> held;
    std::size_t heldBytes = 0;
    std::uniform_int_distribution<std::size_t> blockSize(1, maxBlock);
    std::uint8_t nextSeed = 1;

    for (int step = 0; step < steps; ++step) {
        const unsigned action = rng() % 10;
        if (abandon && action == 9 && rng() % 2) {
            const std::size_t n = blockSize(rng);
            const bool expected = ring.tryLock(n);
            unsigned char* p = ring.lock(n);
            ASSERT_EQ(p != nullptr, expected) << "step " << step;
            if (p) {
                ASSERT_GE(p, B);
                ASSERT_LE(p + n, E);
                for (const Held& h : held)
                    ASSERT_TRUE(p + n <= h.p || h.p + h.n <= p) << "overlap at step " << step;
            }
        } else if (action < 5) {
            const std::size_t n = blockSize(rng);
            const bool expected = ring.tryLock(n);
            unsigned char* p = (action == 0) ? ring.lock(n) : ring.get(n);
            ASSERT_EQ(p != nullptr, expected) << "step " << step;
            if (action == 0 && p) {
                ASSERT_TRUE(ring.commit(n)) << "step " << step;
            }
            // Room that is clearly there: an empty ring takes any block up
            // to its size; a ring at most half full takes a quarter block.
            if (!abandon && held.empty() && n <= ringSize) {
                ASSERT_NE(p, nullptr) << "empty ring refused " << n << " at step " << step;
            }
            if (!abandon && heldBytes + n <= ringSize / 2 && n <= ringSize / 4) {
                ASSERT_NE(p, nullptr) << "refused " << n << " with " << heldBytes << " held at step " << step;
            }
            if (!p)
                continue;
            ASSERT_GE(p, B);
            ASSERT_LE(p + n, E) << "block crosses the end at step " << step;
            for (const Held& h : held)
                ASSERT_TRUE(p + n <= h.p || h.p + h.n <= p) << "overlap at step " << step;
            for (std::size_t i = 0; i < n; ++i)
                p[i] = static_cast<unsigned char>(nextSeed + i);
            held.push_back({p, n, nextSeed++});
            heldBytes += n;
        } else if (action < 9) {
            if (held.empty())
                continue;
            const Held h = held.front();
            held.pop_front();
            for (std::size_t i = 0; i < h.n; ++i)
                ASSERT_EQ(h.p[i], static_cast<unsigned char>(h.seed + i)) << "block overwritten at step " << step;
            ASSERT_TRUE(ring.put(h.p, h.n)) << "step " << step;
            heldBytes -= h.n;
        } else if (rng() % 50 == 0) {
            ring.reset();
            held.clear();
            heldBytes = 0;
        }
        const std::size_t len = ring.length();
        ASSERT_GE(len, heldBytes) << "step " << step;
        ASSERT_LE(len, ringSize) << "step " << step;
        if (!abandon && held.empty()) {
            ASSERT_EQ(len, 0u) << "step " << step;
        }
    }
}

TEST(MemoryRingModel, RandomWriterAndReader)
{
    struct Case {
        std::size_t ringSize;
        std::size_t maxBlock;
    };
    const Case cases[] = {
        {100, 10}, {100, 60}, {100, 100}, {1000, 188}, {188 * 7, 188}, {64 * 1024, 7680}, {7, 7}, {1, 1},
    };
    for (const Case& c : cases) {
        for (std::uint64_t seed = 1; seed <= 8; ++seed) {
            for (bool abandon : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "ring " << c.ringSize << " block " << c.maxBlock << " seed "
                                                  << seed << (abandon ? " with abandoned locks" : ""));
                run_model(seed, c.ringSize, c.maxBlock, 4000, abandon);
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

}  // namespace

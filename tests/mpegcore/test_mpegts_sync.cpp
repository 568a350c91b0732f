// The packet synchroniser: locking, hunting, kept remainders, time stamps,
// and the same packets whatever the chunking.
#include "mpegcore/vt_mpegts_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

using mpegcore::vt_mpegts_accum;
using mpegcore::vt_mpegts_sync;

namespace {

struct Packet {
    std::uint64_t time;
    std::vector<std::uint8_t> bytes;
};

// Records every packet handed out, copied (the bytes are only valid during
// the call).
struct Recorder {
    std::vector<Packet> packets;
    vt_mpegts_sync sync{[this](std::uint64_t t, const std::uint8_t* p, std::size_t n) {
        packets.push_back({t, std::vector<std::uint8_t>(p, p + n)});
    }};
};

// `count` packets of `size` bytes: sync byte, a packet number, then a
// pattern that holds no 0x47 (so only real sync bytes can lock).
std::vector<std::uint8_t> make_stream(std::size_t count, std::size_t size, std::uint32_t seed = 1)
{
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(0x47);
        out.push_back(static_cast<std::uint8_t>(i >> 8));
        out.push_back(static_cast<std::uint8_t>(i));
        for (std::size_t j = 3; j < size; ++j) {
            std::uint8_t b = static_cast<std::uint8_t>(rng());
            out.push_back(b == 0x47 ? 0x48 : b);
        }
    }
    return out;
}

std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& v, std::size_t at, std::size_t n)
{
    return {v.begin() + static_cast<std::ptrdiff_t>(at), v.begin() + static_cast<std::ptrdiff_t>(at + n)};
}

void push(vt_mpegts_sync& s, const std::vector<std::uint8_t>& v, std::uint64_t t0 = 0, std::uint64_t t1 = 0)
{
    s.push_data(t0, t1, v.data(), v.size());
}

TEST(MpegtsSync, ShortBufferIsKeptWholeAndHandsOutNothing)
{
    const auto stream = make_stream(20, 188);
    Recorder r;
    push(r.sync, slice(stream, 0, 187));
    EXPECT_TRUE(r.packets.empty());
    EXPECT_EQ(r.sync.kept_bytes(), 187u);
    EXPECT_EQ(r.sync.get_bad_bytes(), 0u);

    // Locked, a remainder shorter than a packet waits as well.
    Recorder locked;
    push(locked.sync, slice(stream, 0, 15 * 188));
    ASSERT_TRUE(locked.sync.is_locked());
    push(locked.sync, slice(stream, 15 * 188, 100));
    EXPECT_EQ(locked.packets.size(), 15u);
    EXPECT_EQ(locked.sync.kept_bytes(), 100u);
}

TEST(MpegtsSync, LocksOnFifteenthSyncByteAndHandsOutTheWholeChain)
{
    const auto stream = make_stream(15, 188);
    Recorder r;
    push(r.sync, stream);
    ASSERT_EQ(r.packets.size(), 15u);
    EXPECT_TRUE(r.sync.is_locked());
    EXPECT_EQ(r.sync.packet_size(), 188u);
    for (std::size_t i = 0; i < 15; ++i)
        EXPECT_EQ(r.packets[i].bytes, slice(stream, i * 188, 188)) << i;

    // Fourteen are not enough.
    Recorder short_chain;
    push(short_chain.sync, make_stream(14, 188));
    EXPECT_TRUE(short_chain.packets.empty());
    EXPECT_FALSE(short_chain.sync.is_locked());
}

TEST(MpegtsSync, GarbageInFrontIsCountedThenSkipped)
{
    const auto clean = make_stream(16, 188);
    std::vector<std::uint8_t> stream = {0x00, 0x11, 0x22, 0x33, 0x44};
    stream.insert(stream.end(), clean.begin(), clean.end());
    Recorder r;
    push(r.sync, stream);
    EXPECT_EQ(r.sync.get_bad_bytes(), 5u);
    ASSERT_EQ(r.packets.size(), 16u);
    EXPECT_EQ(r.packets[0].bytes, slice(clean, 0, 188));
}

TEST(MpegtsSync, FindsThe204Grid)
{
    auto stream = make_stream(16, 204);
    for (std::size_t i = 0; i < 16; ++i)
        ASSERT_NE(stream[i * 204 + 188], 0x47);
    Recorder r;
    push(r.sync, stream);
    EXPECT_EQ(r.sync.packet_size(), 204u);
    EXPECT_EQ(r.sync.get_bad_bytes(), 0u);
    ASSERT_EQ(r.packets.size(), 16u);
    EXPECT_EQ(r.packets[15].bytes, slice(stream, 15 * 204, 204));
}

// A lock that dates from an earlier call must not hand out a packet of which
// only part has arrived (it would be read past the end of the data).
TEST(MpegtsSync, LockedRemainderWaitsForTheWholePacket)
{
    const auto stream = make_stream(17, 204);
    Recorder r;
    push(r.sync, slice(stream, 0, 15 * 204));
    ASSERT_EQ(r.packets.size(), 15u);
    ASSERT_TRUE(r.sync.is_locked());

    push(r.sync, slice(stream, 15 * 204, 190));
    EXPECT_EQ(r.packets.size(), 15u);
    EXPECT_EQ(r.sync.kept_bytes(), 190u);

    push(r.sync, slice(stream, 15 * 204 + 190, 14 + 204));
    ASSERT_EQ(r.packets.size(), 17u);
    EXPECT_EQ(r.packets[15].bytes, slice(stream, 15 * 204, 204));
    EXPECT_EQ(r.packets[16].bytes, slice(stream, 16 * 204, 204));
}

TEST(MpegtsSync, BrokenSyncByteDropsTheLockAndIsCounted)
{
    // Packet 20 of 40 lost its sync byte: its 188 bytes are skipped one by
    // one, and the 19 packets after it lock again.
    auto stream = make_stream(40, 188);
    stream[20 * 188] = 0x00;
    Recorder r;
    push(r.sync, stream);
    ASSERT_EQ(r.packets.size(), 39u);
    EXPECT_EQ(r.packets[20].bytes, slice(stream, 21 * 188, 188));
    EXPECT_TRUE(r.sync.is_locked());
    EXPECT_EQ(r.sync.get_bad_bytes(), 188u);

    // Packet 30 of 40: the 9 packets after it are too few to lock, and wait.
    auto late = make_stream(40, 188);
    late[30 * 188] = 0x00;
    Recorder l;
    push(l.sync, late);
    EXPECT_EQ(l.packets.size(), 30u);
    EXPECT_FALSE(l.sync.is_locked());
    EXPECT_EQ(l.sync.get_bad_bytes(), 188u);
    EXPECT_EQ(l.sync.kept_bytes(), 9u * 188u);
}

TEST(MpegtsSync, KeptBytesShareTheNextChunksInterval)
{
    const auto stream = make_stream(30, 188);
    Recorder r;
    // 15 packets lock, 60 bytes of the 16th are kept.
    push(r.sync, slice(stream, 0, 15 * 188 + 60), 0, 1000);
    ASSERT_EQ(r.packets.size(), 15u);
    ASSERT_EQ(r.sync.kept_bytes(), 60u);
    push(r.sync, slice(stream, 15 * 188 + 60, 1000), 1000, 2000);
    ASSERT_GE(r.packets.size(), 17u);
    EXPECT_EQ(r.packets[15].time, 1000u);
    EXPECT_EQ(r.packets[16].time, 1000u + 1000u * 188u / 1060u);  // 1177
    EXPECT_EQ(r.packets[16].time, 1177u);
}

TEST(MpegtsSync, StopBeforeStartInterpolatesBackwards)
{
    const auto stream = make_stream(16, 188);
    Recorder r;
    push(r.sync, stream, 10000, 10000 - 16 * 188);
    ASSERT_EQ(r.packets.size(), 16u);
    // A clock stepping back gives earlier times, never a wrap into the far future.
    EXPECT_EQ(r.packets[1].time, 10000u - 188u);
    EXPECT_EQ(r.packets[15].time, 10000u - 15u * 188u);
}

TEST(MpegtsSync, ResetSizesTheWorkBuffer)
{
    struct Case {
        std::size_t n, capacity;
    };
    for (const Case& c : {Case{1000, 4264}, Case{4000, 8000}, Case{0, 3264}}) {
        Recorder r;
        r.sync.reset(c.n);
        EXPECT_EQ(r.sync.capacity(), c.capacity) << c.n;
    }
}

// A chunk larger than the size given to reset grows the buffer without
// dropping the remainder or the lock.
TEST(MpegtsSync, LargerChunkGrowsAndKeepsTailAndLock)
{
    const auto stream = make_stream(100, 188);
    Recorder r;
    r.sync.reset(188 * 16);
    push(r.sync, slice(stream, 0, 15 * 188 + 100));
    ASSERT_TRUE(r.sync.is_locked());
    ASSERT_EQ(r.sync.kept_bytes(), 100u);
    const std::size_t rest = stream.size() - (15 * 188 + 100);
    ASSERT_GT(rest + 100, r.sync.capacity());
    push(r.sync, slice(stream, 15 * 188 + 100, rest));
    ASSERT_EQ(r.packets.size(), 100u);
    for (std::size_t i = 0; i < 100; ++i)
        ASSERT_EQ(r.packets[i].bytes, slice(stream, i * 188, 188)) << i;
    EXPECT_EQ(r.sync.get_bad_bytes(), 0u);
}

TEST(MpegtsSync, NullOrEmptyChunkChangesNothing)
{
    Recorder r;
    r.sync.push_data(0, 1, nullptr, 100);
    std::uint8_t b = 0x47;
    r.sync.push_data(0, 1, &b, 0);
    EXPECT_EQ(r.sync.kept_bytes(), 0u);
    EXPECT_EQ(r.sync.capacity(), 0u);
}

// A stream with garbage in front, broken sync bytes and stretches of noise,
// fed whole and in many chunkings, gives the same packets, the same bad-byte
// count and the same remainder; every byte is handed out, counted or kept.
struct Chunking {
    const char* name;
    std::size_t packet;
    std::size_t chunk;  // 0: random sizes 1..5000
};

class MpegtsSyncChunking : public ::testing::TestWithParam<Chunking> {};

std::vector<std::uint8_t> hostile_stream(std::size_t packet)
{
    std::mt19937 rng(7);
    std::vector<std::uint8_t> out(333);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(rng());
    for (int part = 0; part < 6; ++part) {
        auto s = make_stream(40 + part * 3, packet, 100 + part);
        if (part % 2)
            s[(10 + part) * packet] = 0x00;  // a broken sync byte inside a run
        out.insert(out.end(), s.begin(), s.end());
        for (int i = 0; i < 97 * part; ++i)  // noise, with stray sync bytes
            out.push_back(static_cast<std::uint8_t>(rng() % 3 == 0 ? 0x47 : rng()));
    }
    return out;
}

TEST_P(MpegtsSyncChunking, SamePacketsWhateverTheChunking)
{
    const Chunking c = GetParam();
    const auto stream = hostile_stream(c.packet);

    Recorder whole;
    push(whole.sync, stream, 0, stream.size());

    Recorder chunked;
    chunked.sync.reset(c.chunk ? c.chunk : 1000);
    std::mt19937 rng(3);
    std::uint64_t last_time = 0;
    std::size_t at = 0;
    while (at < stream.size()) {
        std::size_t n = c.chunk ? c.chunk : 1 + rng() % 5000;
        n = std::min(n, stream.size() - at);
        const std::size_t before = chunked.packets.size();
        chunked.sync.push_data(at * 10, (at + n) * 10, stream.data() + at, n);
        for (std::size_t i = before; i < chunked.packets.size(); ++i) {
            const std::uint64_t t = chunked.packets[i].time;
            EXPECT_GE(t, at * 10);
            EXPECT_LT(t, (at + n) * 10);
            EXPECT_GE(t, last_time);
            last_time = t;
        }
        at += n;
    }

    ASSERT_GT(whole.packets.size(), 200u);
    ASSERT_EQ(chunked.packets.size(), whole.packets.size());
    for (std::size_t i = 0; i < whole.packets.size(); ++i) {
        ASSERT_EQ(chunked.packets[i].bytes, whole.packets[i].bytes) << i;
        ASSERT_EQ(chunked.packets[i].bytes[0], 0x47);
    }
    EXPECT_EQ(chunked.sync.get_bad_bytes(), whole.sync.get_bad_bytes());
    EXPECT_EQ(chunked.sync.kept_bytes(), whole.sync.kept_bytes());
    EXPECT_EQ(whole.packets.size() * c.packet + whole.sync.get_bad_bytes() + whole.sync.kept_bytes(), stream.size());
}

INSTANTIATE_TEST_SUITE_P(Table, MpegtsSyncChunking,
                         ::testing::Values(Chunking{"ts188_by1", 188, 1}, Chunking{"ts188_by7", 188, 7},
                                           Chunking{"ts188_by187", 188, 187}, Chunking{"ts188_by188", 188, 188},
                                           Chunking{"ts188_by189", 188, 189}, Chunking{"ts188_by4096", 188, 4096},
                                           Chunking{"ts188_random", 188, 0}, Chunking{"ts204_by1", 204, 1},
                                           Chunking{"ts204_by203", 204, 203}, Chunking{"ts204_by205", 204, 205},
                                           Chunking{"ts204_by4096", 204, 4096}, Chunking{"ts204_random", 204, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Chunks of whole packets on a linear clock: each packet is stamped with the
// time of its first byte.
TEST(MpegtsSync, AlignedChunksStampEachPacketWithItsOwnTime)
{
    const auto stream = make_stream(60, 188);
    Recorder r;
    for (std::size_t at = 0; at < stream.size(); at += 20 * 188)
        r.sync.push_data(at * 3, (at + 20 * 188) * 3, stream.data() + at, 20 * 188);
    ASSERT_EQ(r.packets.size(), 60u);
    for (std::size_t i = 0; i < 60; ++i)
        EXPECT_EQ(r.packets[i].time, i * 188 * 3) << i;
}

TEST(MpegtsAccum, CutsFixedChunksWithInterpolatedTimes)
{
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> chunks;
    vt_mpegts_accum acc(
        [&](std::uint64_t t, const std::uint8_t* p, std::size_t n) {
            chunks.push_back({t, {p, p + n}});
        },
        100);
    std::vector<std::uint8_t> data(310);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i);

    acc.push_data(0, 250, data.data(), 250);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].first, 0u);
    EXPECT_EQ(chunks[1].first, 100u);
    acc.push_data(250, 310, data.data() + 250, 60);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[2].first, 250u);
    EXPECT_EQ(chunks[2].second, slice(data, 200, 100));
    // 10 bytes stay, stamped 310: they show in the next chunk.
    acc.push_data(310, 400, data.data(), 90);
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks[3].first, 310u);
    EXPECT_EQ(chunks[3].second[0], static_cast<std::uint8_t>(300));  // byte 300 of the first feed
    EXPECT_EQ(chunks[3].second[10], 0x00);
}

TEST(MpegtsAccum, SizeToTimeIsSignedAndSafe)
{
    EXPECT_EQ(vt_mpegts_accum::size_to_time(0, 250, 250, 100), 100u);
    EXPECT_EQ(vt_mpegts_accum::size_to_time(100, 50, 10, 5), static_cast<std::uint64_t>(-25));
    EXPECT_EQ(vt_mpegts_accum::size_to_time(0, 1, 0, 5), 0u);
    // The product needs more than 64 bits.
    EXPECT_EQ(vt_mpegts_accum::size_to_time(0, 1ull << 62, 1000, 999),
              (1ull << 62) / 1000 * 999 + ((1ull << 62) % 1000) * 999 / 1000);
}

TEST(MpegtsAccum, EmptyCallbackOrZeroSizeIgnoresInput)
{
    std::uint8_t data[10] = {};
    vt_mpegts_accum none({}, 4);
    none.push_data(0, 1, data, 10);  // must not throw
    int calls = 0;
    vt_mpegts_accum zero([&](std::uint64_t, const std::uint8_t*, std::size_t) { ++calls; }, 0);
    zero.push_data(0, 1, data, 10);  // must not loop forever
    EXPECT_EQ(calls, 0);
}

}  // namespace

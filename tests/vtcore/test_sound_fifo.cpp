// Sound fifo: the jitter rule, gaps read as silence, partial reads, skips,
// jumps back, a full ring, width conversion on the way in, and the dump.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/common/test_util.h"
#include "vtcore/vt_sound_fifo.h"

using VTSDK::VTSound;
using VTSDK::VTSoundFifo;
using VTSDK::VTSoundFormat;

namespace {

// Two 16-bit channels make a 4-byte frame. Sizes and positions in these tests count bytes, so 400
// bytes are 100 frames.
const VTSoundFormat kStereo16(0, 48000, 16, 2);  // block align 4

// A block whose every byte tells where it came from.
std::vector<uint8_t> block(std::size_t n, uint8_t value)
{
    return std::vector<uint8_t>(n, value);
}

// Reads n bytes into a target pre-filled with 0xee, so untouched bytes show.
std::vector<uint8_t> read(VTSoundFifo& fifo, std::size_t n, bool* ok = nullptr)
{
    std::vector<uint8_t> out(n, 0xee);
    // The sound is a view onto out, so what get() stores appears in the returned vector. The 0xee
    // fill also differs from the 0x00 of silence, which keeps written silence apart from bytes
    // left alone.
    VTSound target(out.data(), out.size(), kStereo16);
    const bool r = fifo.get(target);
    if (ok)
        *ok = r;
    return out;
}

// Run-length text of a byte vector: "400x11 400x00 400x22".
std::string runs(const std::vector<uint8_t>& v)
{
    std::string s;
    std::size_t i = 0;
    while (i < v.size()) {
        std::size_t j = i;
        while (j < v.size() && v[j] == v[i])
            ++j;
        // A 64-bit length takes at most 20 digits. The space, the x and two hex digits bring that
        // to 24 characters plus the terminator, so 32 bytes are enough.
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s%zux%02x", s.empty() ? "" : " ", j - i, v[i]);
        s += buf;
        i = j;
    }
    return s;
}

class SoundFifoTest : public ::testing::Test {
protected:
    // A ring of 16000 bytes with a jitter allowance of 100 bytes. A fatal failure here makes
    // GoogleTest skip the test body, so the tests can rely on an initialised fifo.
    void SetUp() override { ASSERT_TRUE(fifo.init(16000, kStereo16, 100)); }

    bool putAt(int64_t pos, std::size_t n, uint8_t value)
    {
        const std::vector<uint8_t> b = block(n, value);
        return fifo.put(pos, b.data(), b.size());
    }

    VTSoundFifo fifo;
};

}  // namespace

// ---- jitter rule --------------------------------------------------------------

struct JitterCase {
    const char* name;
    int64_t writeBefore;  // reached by a first block put at 0
    int64_t pos;
    std::size_t size;
    int64_t wantStart;
};

class SoundFifoJitterTest : public ::testing::TestWithParam<JitterCase> {};

// The start of a block is checked through the write position, which must end at wantStart plus the
// block's whole frames. In past_jitter_rounds, 4101 is 101 bytes from 4000, so the block keeps its
// own position, cut to 4100, and the write position becomes 4500.
TEST_P(SoundFifoJitterTest, PlacesBlock)
{
    const JitterCase& c = GetParam();
    VTSoundFifo fifo;
    ASSERT_TRUE(fifo.init(16000, kStereo16, 100));
    if (c.writeBefore > 0) {
        std::vector<uint8_t> first(static_cast<std::size_t>(c.writeBefore), 1);
        ASSERT_TRUE(fifo.put(0, first.data(), first.size()));
    }
    ASSERT_EQ(fifo.getWritePos(), c.writeBefore);
    std::vector<uint8_t> b(c.size, 2);
    ASSERT_TRUE(fifo.put(c.pos, b.data(), b.size()));
    const int64_t whole = static_cast<int64_t>(c.size - c.size % 4);
    EXPECT_EQ(fifo.getWritePos(), c.wantStart + whole);
    // A block moved to the write position still counts as an item of its own and is not merged
    // with the one before.
    EXPECT_EQ(fifo.getItemCount(), c.writeBefore > 0 ? 2u : 1u);
}

// Distance is measured from the write position in both directions. 4050 and 3900 lie within 100
// bytes of 4000 and snap to it, and 4100 shows that exactly 100 still does. 3899 is 101 away, so
// it stands, cut to the frame at 3896. Rounding goes toward zero, so -5003 becomes -5000 and not
// -5004.
INSTANTIATE_TEST_SUITE_P(Table, SoundFifoJitterTest,
                         ::testing::Values(JitterCase{"within_after", 4000, 4050, 400, 4000},
                                           JitterCase{"at_jitter_edge", 4000, 4100, 400, 4000},
                                           JitterCase{"past_jitter_rounds", 4000, 4101, 400, 4100},
                                           JitterCase{"within_before", 4000, 3900, 400, 4000},
                                           JitterCase{"far_back", 4000, 3899, 400, 3896},
                                           JitterCase{"far_from_zero", 0, 5003, 400, 5000},
                                           JitterCase{"first_within", 0, 60, 400, 0},
                                           JitterCase{"negative_truncates_to_zero", 0, -5003, 400, -5000},
                                           // Partial frames are not queued, so positions stay on frames.
                                           JitterCase{"partial_frame_dropped", 4000, 4000, 403, 4000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoundFifoTest, PutAtWritePositionAppends)
{
    ASSERT_TRUE(putAt(0, 400, 0x11));
    const std::vector<uint8_t> b = block(400, 0x22);
    ASSERT_TRUE(fifo.put(b.data(), b.size()));
    EXPECT_EQ(fifo.getWritePos(), 800);
    EXPECT_EQ(runs(read(fifo, 800)), "400x11 400x22");
}

TEST_F(SoundFifoTest, ExtremePositionsStayDefined)
{
    EXPECT_FALSE(putAt(INT64_MAX - 100, 400, 1));  // its end would not fit a position
    EXPECT_EQ(fifo.getItemCount(), 0u);
    EXPECT_EQ(fifo.getWritePos(), 0);
    ASSERT_TRUE(putAt(0, 400, 0x11));
    // The distance to the write end overflows; the block starts a run of its own.
    ASSERT_TRUE(putAt(INT64_MIN, 400, 0x22));
    EXPECT_EQ(fifo.getWritePos(), INT64_MIN + 400);
    EXPECT_EQ(runs(read(fifo, 400)), "400x11");
    // The second item ends far behind the read position of 400, so it is released unread and the
    // request is filled with silence.
    EXPECT_EQ(runs(read(fifo, 400)), "400x00");
    EXPECT_EQ(fifo.getItemCount(), 0u);
}

// ---- reading ------------------------------------------------------------------

TEST_F(SoundFifoTest, GapsBetweenItemsReadAsSilence)
{
    ASSERT_TRUE(putAt(0, 400, 0x11));
    // 800 is 400 bytes past the write position, more than the jitter of 100, so the hole from 400
    // to 800 is kept.
    ASSERT_TRUE(putAt(800, 400, 0x22));
    bool ok = false;
    EXPECT_EQ(runs(read(fifo, 1200, &ok)), "400x11 400x00 400x22");
    EXPECT_TRUE(ok);
    EXPECT_EQ(fifo.getItemCount(), 0u);
    EXPECT_EQ(fifo.getReadPos(), 1200);
}

TEST_F(SoundFifoTest, ItemAheadOfRequestStaysQueued)
{
    ASSERT_TRUE(putAt(2000, 400, 0x11));
    // This request covers 0 to 1000 and the item starts at 2000, so the reader moves on while the
    // item waits. The next read covers 1000 to 2200 and takes the item's first 200 bytes; the one
    // after takes the other 200 and runs past its end at 2400.
    EXPECT_EQ(runs(read(fifo, 1000)), "1000x00");
    EXPECT_EQ(fifo.getItemCount(), 1u);
    EXPECT_EQ(fifo.getReadPos(), 1000);
    EXPECT_EQ(runs(read(fifo, 1200)), "1000x00 200x11");
    EXPECT_EQ(runs(read(fifo, 400)), "200x11 200x00");
    EXPECT_EQ(fifo.getItemCount(), 0u);
}

TEST_F(SoundFifoTest, UncoveredTailReadsAsSilence)
{
    bool ok = false;
    // Lack of data is not a failure: get() returns true, writes silence and advances the reader,
    // even past the write position.
    EXPECT_EQ(runs(read(fifo, 1000, &ok)), "1000x00");  // empty fifo
    EXPECT_TRUE(ok);
    EXPECT_EQ(fifo.getReadPos(), 1000);

    // This puts the reader back at 0. Otherwise the block at 0 would lie behind a reader at 1000
    // and be dropped.
    fifo.clear();
    ASSERT_TRUE(putAt(0, 300, 0x11));
    EXPECT_EQ(runs(read(fifo, 1000)), "300x11 700x00");
}

TEST_F(SoundFifoTest, PartialReadsWalkThroughAnItem)
{
    std::vector<uint8_t> b(1000);
    // Each frame carries its own index. 1000 bytes make 250 frames, so the values 0 to 249 do not
    // repeat, and a frame lost, doubled or misplaced at a read boundary breaks the comparison.
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>(i / 4);
    ASSERT_TRUE(fifo.put(0, b.data(), b.size()));
    std::vector<uint8_t> got;
    for (int i = 0; i < 4; ++i) {
        const std::vector<uint8_t> part = read(fifo, 300);
        got.insert(got.end(), part.begin(), part.end());
    }
    // The four reads return 1200 bytes, and the last 200 are silence past the item's end.
    got.resize(1000);
    EXPECT_EQ(got, b);
    EXPECT_EQ(fifo.getReadPos(), 1200);
}

TEST_F(SoundFifoTest, LateItemIsDroppedUnread)
{
    ASSERT_TRUE(putAt(0, 400, 0x11));
    ASSERT_TRUE(fifo.skipToPos(400));
    EXPECT_EQ(fifo.getItemCount(), 0u);
    ASSERT_TRUE(putAt(350, 400, 0x22));  // within jitter: appended at 400
    ASSERT_TRUE(putAt(2000, 400, 0x33));
    ASSERT_TRUE(putAt(100, 400, 0x44));  // a jump back, queued behind
    EXPECT_EQ(fifo.getWritePos(), 500);
    // Items are served in the order they were put, not by position. The reader at 400 takes the
    // block at 400 to 800, then silence up to 2000, then the block put there. The block at 100 to
    // 500 reaches the front only when the reader stands at 2400.
    EXPECT_EQ(runs(read(fifo, 400)), "400x22");
    EXPECT_EQ(runs(read(fifo, 1200)), "1200x00");
    EXPECT_EQ(runs(read(fifo, 400)), "400x33");
    // The jump-back item lies behind the reader now and is released.
    EXPECT_EQ(runs(read(fifo, 4)), "4x00");
    EXPECT_EQ(fifo.getItemCount(), 0u);
}

TEST_F(SoundFifoTest, JumpBackBehindAQueuedItemIsDropped)
{
    ASSERT_TRUE(putAt(0, 800, 0x11));
    EXPECT_EQ(runs(read(fifo, 400)), "400x11");
    ASSERT_TRUE(putAt(200, 400, 0x22));  // 200..600, behind the first item
    EXPECT_EQ(fifo.getWritePos(), 600);
    // Both items cover 400 to 600, and the one at the front of the queue supplies those bytes. The
    // next read starts at 800, past the second item's end at 600.
    EXPECT_EQ(runs(read(fifo, 400)), "400x11");
    EXPECT_EQ(runs(read(fifo, 400)), "400x00");  // the jump back is all behind now
    EXPECT_EQ(fifo.getItemCount(), 0u);
}

TEST_F(SoundFifoTest, RequestsRoundToWholeFrames)
{
    ASSERT_TRUE(putAt(0, 400, 0x11));
    std::vector<uint8_t> out(10, 0xee);
    VTSound target(out.data(), out.size(), kStereo16);
    ASSERT_TRUE(fifo.get(target));
    EXPECT_EQ(runs(out), "8x11 2xee");
    EXPECT_EQ(fifo.getReadPos(), 8);

    std::vector<uint8_t> tiny(3, 0xee);
    // Three bytes are three frames in the target's own 8-bit mono format but less than one 4-byte
    // frame of the fifo. The refused read must leave the reader where it was.
    VTSound small(tiny.data(), tiny.size(), VTSoundFormat(0, 48000, 8, 1));
    EXPECT_FALSE(fifo.get(small));
    EXPECT_EQ(fifo.getReadPos(), 8);
}

// ---- skipping -----------------------------------------------------------------

struct SkipCase {
    const char* name;
    int64_t readBefore;
    int64_t skipTo;
    int64_t wantRead;
    std::size_t wantItems;
    const char* next400;  // what the next 400-byte read returns
};

class SoundFifoSkipTest : public ::testing::TestWithParam<SkipCase> {};

TEST_P(SoundFifoSkipTest, MovesReaderForwardOnly)
{
    const SkipCase& c = GetParam();
    VTSoundFifo fifo;
    ASSERT_TRUE(fifo.init(16000, kStereo16, 0));
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint8_t> b = block(400, static_cast<uint8_t>(0x11 * (i + 1)));
        ASSERT_TRUE(fifo.put(i * 800, b.data(), b.size()));  // 0, 800, 1600
    }
    if (c.readBefore)
        read(fifo, static_cast<std::size_t>(c.readBefore));
    // A skip backwards also returns true; it just leaves the reader in place.
    EXPECT_TRUE(fifo.skipToPos(c.skipTo));
    EXPECT_EQ(fifo.getReadPos(), c.wantRead);
    EXPECT_EQ(fifo.getItemCount(), c.wantItems);
    EXPECT_EQ(runs(read(fifo, 400)), c.next400);
}

// Skipping to 900 releases the first item and lands 100 bytes into the second, so the next read
// gives the remaining 300 bytes of 0x22 and 100 of the hole after 1200. Skipping to 1700 does the
// same in the third item, and 902 is cut to the frame at 900.
INSTANTIATE_TEST_SUITE_P(Table, SoundFifoSkipTest,
                         ::testing::Values(SkipCase{"backwards_ignored", 200, 100, 200, 3, "200x11 200x00"},
                                           SkipCase{"inside_item_trims", 0, 900, 900, 2, "300x22 100x00"},
                                           SkipCase{"past_several_releases", 0, 1700, 1700, 1, "300x33 100x00"},
                                           SkipCase{"past_everything", 0, 5000, 5000, 0, "400x00"},
                                           SkipCase{"rounds_to_frame", 0, 902, 900, 2, "300x22 100x00"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- ring capacity --------------------------------------------------------------

TEST(SoundFifo, FullRingRefusesThenRecovers)
{
    VTSoundFifo fifo;
    ASSERT_TRUE(fifo.init(1000, kStereo16, 100));
    const std::vector<uint8_t> a = block(300, 0x11), b = block(300, 0x22), c = block(300, 0x33), d = block(300, 0x44);
    ASSERT_TRUE(fifo.put(a.data(), a.size()));
    ASSERT_TRUE(fifo.put(b.data(), b.size()));
    ASSERT_TRUE(fifo.put(c.data(), c.size()));
    EXPECT_FALSE(fifo.put(d.data(), d.size()));  // 100 bytes left at the end, none at the start
    EXPECT_EQ(fifo.getWritePos(), 900);
    EXPECT_EQ(fifo.getItemCount(), 3u);
    // This read frees 300 bytes at the start, exactly the size of d, yet d is still refused
    // because its end would meet the start of the unread data. After the second read 600 bytes are
    // free there and it goes in.
    EXPECT_EQ(runs(read(fifo, 300)), "300x11");
    // The writer must stay strictly behind the reader after a wrap.
    EXPECT_FALSE(fifo.put(d.data(), d.size()));
    EXPECT_EQ(runs(read(fifo, 300)), "300x22");
    ASSERT_TRUE(fifo.put(d.data(), d.size()));  // wraps to the start of the ring
    EXPECT_EQ(runs(read(fifo, 600)), "300x33 300x44");
    // A steady stream keeps cycling through the ring.
    for (int i = 0; i < 50; ++i) {
        const std::vector<uint8_t> e = block(300, static_cast<uint8_t>(i));
        ASSERT_TRUE(fifo.put(e.data(), e.size())) << i;
        ASSERT_EQ(runs(read(fifo, 300)), runs(e)) << i;
    }
}

TEST(SoundFifo, BlockLargerThanRingIsRefused)
{
    VTSoundFifo fifo;
    ASSERT_TRUE(fifo.init(1000, kStereo16, 100));
    // 1004 is a multiple of 4, so the refusal comes from the size and not from a partial frame.
    const std::vector<uint8_t> big = block(1004, 1);
    EXPECT_FALSE(fifo.put(big.data(), big.size()));
    EXPECT_EQ(fifo.getItemCount(), 0u);
}

TEST(SoundFifo, RefusesBadInitAndUseBeforeInit)
{
    VTSoundFifo fifo;
    const std::vector<uint8_t> b = block(400, 1);
    EXPECT_FALSE(fifo.put(0, b.data(), b.size()));
    std::vector<uint8_t> out(16, 0xee);
    VTSound target(out.data(), out.size(), kStereo16);
    EXPECT_FALSE(fifo.get(target));
    // A default-made format, a width of 20 bits and a ring of no bytes are each refused, and the
    // put after them shows that a failed init() does not make the fifo usable.
    EXPECT_FALSE(fifo.init(1000, VTSoundFormat(), 100));
    EXPECT_FALSE(fifo.init(1000, VTSoundFormat(0, 48000, 20, 2), 100));
    EXPECT_FALSE(fifo.init(0, kStereo16, 100));
    EXPECT_FALSE(fifo.put(0, b.data(), b.size()));

    ASSERT_TRUE(fifo.init(1000, kStereo16, 100));
    EXPECT_FALSE(fifo.put(0, nullptr, 400));
    EXPECT_FALSE(fifo.put(0, b.data(), 0));
    EXPECT_FALSE(fifo.put(0, b.data(), 3));  // less than a frame
    VTSound empty;
    EXPECT_FALSE(fifo.get(empty));
    EXPECT_FALSE(fifo.put(0, empty));
    EXPECT_EQ(fifo.getItemCount(), 0u);
}

TEST(SoundFifo, ClearAndReinitKeepRingUsable)
{
    VTSoundFifo fifo;
    ASSERT_TRUE(fifo.init(1000, kStereo16, 100));
    const std::vector<uint8_t> b = block(400, 0x11);
    ASSERT_TRUE(fifo.put(b.data(), b.size()));
    ASSERT_TRUE(fifo.put(b.data(), b.size()));
    // The two blocks take 800 of the 1000 bytes, so another 400 would not fit without this call.
    fifo.clear();
    EXPECT_EQ(fifo.getItemCount(), 0u);
    EXPECT_EQ(fifo.getReadPos(), 0);
    EXPECT_EQ(fifo.getWritePos(), 0);
    // The whole ring is free again.
    ASSERT_TRUE(fifo.put(b.data(), b.size()));
    ASSERT_TRUE(fifo.put(b.data(), b.size()));
    ASSERT_TRUE(fifo.init(500, VTSoundFormat(0, 48000, 24, 2), 6));
    EXPECT_EQ(fifo.getItemCount(), 0u);
    EXPECT_EQ(fifo.format().bit_per_sample(), 24);
    // 600 bytes are 100 whole frames of 6 bytes and would fit an empty ring of 1000, so the
    // refusal shows that the second init() changed the size.
    const std::vector<uint8_t> c = block(600, 1);
    EXPECT_FALSE(fifo.put(c.data(), c.size()));  // the ring is 500 bytes now
}

// ---- sounds in ------------------------------------------------------------------

TEST(SoundFifo, PutSoundConvertsWidth)
{
    VTSoundFifo fifo;
    ASSERT_TRUE(fifo.init(4000, VTSoundFormat(0, 48000, 24, 2), 0));
    VTSound s(400, kStereo16);  // 100 frames
    std::vector<uint8_t> bytes(400);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    s.copy(bytes.data(), bytes.size());
    ASSERT_TRUE(fifo.put(0, s));
    EXPECT_EQ(fifo.getWritePos(), 600);

    std::vector<uint8_t> out(600, 0xee);
    VTSound target(out.data(), out.size(), fifo.format());
    ASSERT_TRUE(fifo.get(target));
    // Each little-endian 16-bit sample gains a zero low byte in front, which turns 4-byte frames
    // into 6-byte ones. The last source frame is bytes 396 to 399, whose values wrap at 256 to 8c
    // through 8f, and it lands at 99 * 6 = 594.
    EXPECT_EQ(vttest::to_hex(out.data(), 12), "00 00 01 00 02 03 00 04 05 00 06 07");
    EXPECT_EQ(vttest::to_hex(out.data() + 594, 6), "00 8c 8d 00 8e 8f");
}

TEST(SoundFifo, PutSoundQueuesOnlyValidFrames)
{
    for (uint16_t bits : {16, 32}) {
        SCOPED_TRACE(bits);
        VTSoundFifo fifo;
        ASSERT_TRUE(fifo.init(4000, kStereo16, 0));
        VTSound s(1000, 0, 48000, bits, 2);
        std::vector<uint8_t> bytes(1000, 0x7f);
        s.copy(bytes.data(), bytes.size());
        // The 1000 bytes hold 250 frames at 16 bits and 125 at 32 bits, but only 50 are left
        // valid. Both widths are stored as 4-byte frames, so the write position is the same for
        // either.
        ASSERT_TRUE(s.markFilled(50));
        ASSERT_TRUE(fifo.put(s));
        EXPECT_EQ(fifo.getWritePos(), 200);  // 50 frames of 4 bytes
    }
}

TEST(SoundFifo, PutSoundRefusesOtherFormats)
{
    VTSoundFifo fifo;
    ASSERT_TRUE(fifo.init(4000, kStereo16, 0));
    struct Case {
        const char* name;
        VTSoundFormat f;
    };
    // 480 bytes divide evenly into frames of 4, 6 and 8 bytes, so no refusal here can come from a
    // partial frame. 24 bits are refused by a 16-bit fifo, while the test above shows that 32 bits
    // are accepted.
    const Case cases[] = {
        {"other_rate", VTSoundFormat(0, 44100, 16, 2)},
        {"other_channels", VTSoundFormat(0, 48000, 16, 4)},
        {"other_tag", VTSoundFormat(1, 48000, 16, 2)},
        {"unsupported_width", VTSoundFormat(0, 48000, 24, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VTSound s(480, c.f);
        std::vector<uint8_t> bytes(480, 1);
        s.copy(bytes.data(), bytes.size());
        ::testing::internal::CaptureStdout();
        // EXPECT rather than ASSERT matters here: returning between the two capture calls would
        // leave stdout captured.
        EXPECT_FALSE(fifo.put(0, s));
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(fifo.getItemCount(), 0u);
        EXPECT_EQ(fifo.getWritePos(), 0);
    }
    // The refused blocks left the ring whole.
    std::vector<uint8_t> full(4000, 2);
    EXPECT_TRUE(fifo.put(0, full.data(), full.size()));
}

TEST(SoundFifo, PaddedSoundOfSameWidthIsRepacked)
{
    VTSoundFifo fifo;
    ASSERT_TRUE(fifo.init(4000, VTSoundFormat(0, 48000, 24, 2), 0));
    // The last argument sets a block align of 8, while two 24-bit samples use 6 bytes, so each
    // frame ends in 2 padding bytes, marked ee below. Two frames therefore come out as 12 bytes.
    VTSound s(16, VTSoundFormat(0, 48000, 24, 2, 8));
    s.copy(vttest::hex("010203 040506 eeee 070809 0a0b0c eeee").data(), 16);
    ASSERT_TRUE(fifo.put(0, s));
    std::vector<uint8_t> out(12, 0xee);
    VTSound target(out.data(), out.size(), fifo.format());
    ASSERT_TRUE(fifo.get(target));
    EXPECT_EQ(vttest::to_hex(out), "01 02 03 04 05 06 07 08 09 0a 0b 0c");
}

// ---- dump -----------------------------------------------------------------------

TEST(SoundFifo, DebugDumpReportsJumps)
{
    VTSoundFifo fifo;
    ASSERT_TRUE(fifo.init(4000, kStereo16, 0));
    const std::vector<uint8_t> b = block(400, 1);
    ASSERT_TRUE(fifo.put(0, b.data(), b.size()));
    ASSERT_TRUE(fifo.put(800, b.data(), b.size()));
    const long self = static_cast<long>(reinterpret_cast<intptr_t>(&fifo));
    auto dump = [&]() {
        ::testing::internal::CaptureStdout();
        fifo.PrintDebugInfo("audio0");
        return ::testing::internal::GetCapturedStdout();
    };
    auto header = [&](long r, long w, long n) {
        return "audio0 VTSoundFifo[" + std::to_string(self) + "]: read=" + std::to_string(r) +
               "  write=" + std::to_string(w) + "  cnt=" + std::to_string(n) + ":\n";
    };
    // A jump is listed where an item does not begin at the end of the one before: item 1 starts at
    // 800 while item 0 ends at 400.
    EXPECT_EQ(dump(), header(0, 1200, 2) + "  jump[1] 400 -> 800  END.\n");

    // After a partial read the next item still counts from where the first stops.
    ASSERT_TRUE(fifo.put(1200, b.data(), b.size()));
    read(fifo, 100);
    EXPECT_EQ(dump(), header(100, 1600, 3) + "  jump[1] 400 -> 800  END.\n");

    read(fifo, 2000);
    // With the queue empty the two positions themselves are compared: 100 + 2000 puts the reader
    // at 2100, past the write end at 1600.
    EXPECT_EQ(dump(), header(2100, 1600, 0) + "  jump[END] 2100 -> 1600  END.\n");
}

// Bit reader and writer checked against a plain bit-by-bit model over random
// field lists, at every start alignment, with buffer ends hit mid-field.
#include "vtcore/vtbsreader.h"
#include "vtcore/vtbswriter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using Reader = VTSDK::VTBSReaderT<unsigned char*>;
using Writer = VTSDK::VTBSWriterT<unsigned char*>;

// The writer stores its pending bits when it is destroyed, so two copies holding the same bits
// would both write them. The assertions turn an accidental copy into a compile error, while
// MovedFromWriterStoresNothing checks the move that is allowed.
static_assert(!std::is_copy_constructible<Writer>::value, "a writer copy would flush twice");
static_assert(!std::is_copy_assignable<Writer>::value, "a writer copy would flush twice");
static_assert(std::is_move_constructible<Writer>::value, "writers are handed on by move");
static_assert(std::is_copy_constructible<Reader>::value, "readers are copied to look ahead");

namespace {

// MSB-first bits, one at a time: the model both classes must agree with.
struct RefReader {
    const unsigned char* p;
    std::size_t bits;
    // Counted in bits from the start of the buffer, never beyond bits. Both position and end are
    // bit counts, so a field may start or be cut anywhere in a byte.
    std::size_t pos = 0;
    // Sticky: nothing here clears it, and read() returns false with a zero value once it is set.
    bool failed = false;

    RefReader(const unsigned char* data, std::size_t len) : p(data), bits(8 * len) {}
    // Bit 0 is the top bit of the first byte. Bit 10, for example, lies in byte 1 and is brought
    // down by a shift of 5.
    int bit(std::size_t i) const { return (p[i / 8] >> (7 - i % 8)) & 1; }
    // Bits read so far of a field, top-aligned; false when cut.
    bool read(std::size_t n, std::uint64_t& v)
    {
        v = 0;
        bool ok = !failed && pos + n <= bits;
        // The value is shifted n times even when the data runs out, which is what keeps a cut
        // field top-aligned. With the three bits 101 left and n = 8 the result is 10100000, or
        // 0xA0.
        for (std::size_t i = 0; i < n; ++i) {
            v <<= 1;
            if (!failed && pos < bits)
                v |= bit(pos++);
        }
        // A cut read uses up the rest of the buffer, so length() is 0 afterwards and no later
        // field can succeed.
        if (!ok) {
            failed = true;
            pos = bits;
        }
        return ok;
    }
    // A partly read byte still counts as present. With 16 bits, 3 of them read, (13 + 7) / 8 gives
    // 2; after 8 bits it gives 1.
    std::size_t length() const { return (bits - pos + 7) / 8; }
};

// The writing half of the model. The output starts as zeros because put() only sets one-bits and
// leaves zero-bits as they are.
struct RefWriter {
    std::vector<unsigned char> out;
    std::size_t bits = 0;
    std::size_t cap;
    explicit RefWriter(std::size_t len) : out(len, 0), cap(8 * len) {}
    bool put(std::uint64_t v, std::size_t n)
    {
        // A full buffer refuses a field at entry. A field that meets the end inside the loop
        // leaves its leading bits stored and also returns false, and since bits then equals cap
        // all later puts fail too.
        if (bits == cap)
            return false;
        // Runs from bit n - 1 down to bit 0. The test comes before the decrement, so the unsigned
        // index ends the loop at zero without wrapping into the body.
        for (std::size_t i = n; i-- > 0;) {
            if (bits == cap)
                return false;
            if ((v >> i) & 1)
                out[bits / 8] |= static_cast<unsigned char>(0x80 >> (bits % 8));
            ++bits;
        }
        return true;
    }
};

// getBits<N, uint64_t> for every N, picked at run time.
using FixedRead = bool (*)(Reader&, std::uint64_t&);
using FixedLook = bool (*)(const Reader&, std::uint64_t&);
using FixedPut = bool (*)(Writer&, std::uint64_t);

// The width is a template argument, so a width drawn at run time needs a table of instantiations.
// The sequence 0 to 63 becomes widths 1 to 64, placed so that the index equals the width; entry 0
// is null and must not be called.
template <std::size_t... I>
std::array<FixedRead, 65> makeReads(std::index_sequence<I...>)
{
    return {{nullptr, [](Reader& r, std::uint64_t& v) { return r.getBits<I + 1>(v); }...}};
}
template <std::size_t... I>
std::array<FixedLook, 65> makeLooks(std::index_sequence<I...>)
{
    return {{nullptr, [](const Reader& r, std::uint64_t& v) { return r.lookBits<I + 1>(v); }...}};
}
template <std::size_t... I>
std::array<FixedPut, 65> makePuts(std::index_sequence<I...>)
{
    return {{nullptr, [](Writer& w, std::uint64_t v) { return w.putBits<I + 1>(v); }...}};
}
const auto kReads = makeReads(std::make_index_sequence<64>());
const auto kLooks = makeLooks(std::make_index_sequence<64>());
const auto kPuts = makePuts(std::make_index_sequence<64>());

// Returns 1 to 64 and never 0, which keeps callers away from the null entry at the front of the
// function tables.
std::size_t randomWidth(std::mt19937_64& rng)
{
    // Mostly the narrow fields of PSI syntax, sometimes wide ones.
    return rng() % 4 ? 1 + rng() % 16 : 1 + rng() % 64;
}

// Selects between getBits(n), which returns the value, and getBits<N>(v), which returns success
// and fills v. The two behave differently on a cut field, so both are run against the model.
enum class How { RunTime, Fixed };

}  // namespace

// The parameter is the buffer address modulo 8.
class BitReaderModel : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BitReaderModel, MatchesBitByBitReadingAtThisAlignment)
{
    const std::size_t align = GetParam();
    // A fixed seed for each alignment makes a failing round repeatable while giving the eight
    // alignments different data.
    std::mt19937_64 rng(1000 + align);
    alignas(64) unsigned char store[64 + 80];
    for (int round = 0; round < 3000; ++round) {
        const std::size_t len = rng() % 41;
        // Since store is aligned to 64 bytes the subtracted term is zero and buf lies align bytes
        // past an 8-byte boundary. The largest case, offset 71 plus 40 bytes, still fits in the
        // 144 bytes of store.
        unsigned char* buf = store + 64 + align - (reinterpret_cast<std::uintptr_t>(store + 64) & 7);
        for (std::size_t i = 0; i < len; ++i)
            buf[i] = static_cast<unsigned char>(rng());
        Reader rd(buf, len);
        RefReader ref(buf, len);
        const How how = round % 2 ? How::Fixed : How::RunTime;
        // The round goes on after a failure, so the sticky failed state is compared as well as the
        // step that caused it.
        for (int f = 0; f < 40; ++f) {
            SCOPED_TRACE(::testing::Message() << "round " << round << " field " << f << " len " << len);
            if (rng() % 8 == 0) {
                // Skip: counted from the byte that holds the next bit.
                const std::size_t n = rng() % 6;
                const std::size_t avail = ref.length();
                // A failed reader refuses even a skip of zero bytes, whereas a good reader
                // standing at its end accepts one.
                const bool expect = !ref.failed && n <= avail;
                EXPECT_EQ(rd.skipBytes(n), expect);
                if (!expect) {
                    ref.failed = true;
                    ref.pos = ref.bits;
                } else if (n > 0) {
                    // The byte holding the next bit is the first one skipped, and the position
                    // ends on a byte boundary. At bit 13 a skip of 2 leads to (1 + 2) * 8 = 24.
                    ref.pos = (ref.pos / 8 + n) * 8;
                }
            } else {
                const std::size_t n = randomWidth(rng);
                std::uint64_t peek = 0xdead, want = 0;
                // The look must deliver the same result as the model's read, cut fields included.
                // On an empty reader it therefore overwrites peek with 0, unlike the fixed-width
                // read below, which leaves its target alone.
                const bool lookOk = kLooks[n](rd, peek);
                const std::size_t before = rd.getLength();
                const bool ok = ref.read(n, want);
                EXPECT_EQ(lookOk, ok);
                EXPECT_EQ(peek, want) << "look " << n;
                EXPECT_EQ(rd.getLength(), before) << "look moved";
                if (how == How::Fixed) {
                    // A marker value that shows whether the read wrote to its target at all.
                    std::uint64_t got = 0x5555;
                    EXPECT_EQ(kReads[n](rd, got), ok) << "width " << n;
                    // Empty at entry: untouched; cut: the bits that were there.
                    if (ok || before > 0)
                        EXPECT_EQ(got, want) << "width " << n;
                    else
                        EXPECT_EQ(got, 0x5555u);
                } else {
                    // The run-time form returns 0 for a cut field instead of the bits that were
                    // there. A 0 is thus ambiguous by itself, and failed() has to tell a real zero
                    // from a failure.
                    EXPECT_EQ(rd.getBits(n), ok ? want : 0) << "width " << n;
                }
            }
            EXPECT_EQ(rd.failed(), ref.failed);
            EXPECT_EQ(rd.getLength(), ref.length());
            // getData() points at the byte that holds the next bit. After 13 of 40 bits the length
            // is 4 and the pointer is buf + 1; after a failure the length is 0 and it is buf +
            // len.
            EXPECT_EQ(rd.getData(), buf + (len - ref.length()));
        }
    }
}

// The upper bound of Range is exclusive, so the alignments run from 0 to 7.
INSTANTIATE_TEST_SUITE_P(StartAlignments, BitReaderModel, ::testing::Range<std::size_t>(0, 8));

class BitWriterModel : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BitWriterModel, MatchesBitByBitWritingAndStaysInsideTheBuffer)
{
    const std::size_t align = GetParam();
    std::mt19937_64 rng(2000 + align);
    constexpr unsigned char kCanary = 0xA5;
    // At least 64 guard bytes lie before the buffer. The middle 80 take the offset of up to 7 and
    // the length of up to 40, and what follows the buffer is guard as well.
    alignas(64) unsigned char store[64 + 80 + 64];
    for (int round = 0; round < 3000; ++round) {
        const std::size_t len = rng() % 41;
        std::fill(std::begin(store), std::end(store), kCanary);
        unsigned char* buf = store + 64 + align - (reinterpret_cast<std::uintptr_t>(store + 64) & 7);
        RefWriter ref(len);
        const bool fixed = round % 2;
        {
            // The inner scope matters: the writer may hold bits back, so the buffer can be
            // compared only once its destructor has run.
            Writer w(buf, len);
            for (int f = 0; f < 40; ++f) {
                SCOPED_TRACE(::testing::Message() << "round " << round << " field " << f << " len " << len);
                const std::size_t n = randomWidth(rng);
                const std::uint64_t raw = rng();  // bits above n must be ignored
                const std::uint64_t v = raw & VTSDK::mask_impl.mask[n];
                const bool expect = ref.put(v, n);
                // The writer gets the unmasked raw value and the model the masked one, so any bit
                // above n that leaks into the neighbouring field shows as a difference.
                const bool ok = fixed ? kPuts[n](w, raw) : w.putBits(raw, static_cast<unsigned char>(n));
                EXPECT_EQ(ok, expect) << "width " << n;
                // Pending bits count too, rounded up to whole bytes: 12 bits put make 2, whether
                // or not they have reached the buffer.
                EXPECT_EQ(w.getWritedBytes(), (ref.bits + 7) / 8);
                // Points behind the last byte begun, whereas the reader's getData() points at the
                // byte still in use.
                EXPECT_EQ(w.getData(), buf + (ref.bits + 7) / 8);
            }
            // After an explicit flush the destructor still runs and must add nothing. Taking
            // rounds modulo 3 here and modulo 2 for the put form covers each combination of the
            // two.
            if (round % 3 == 0)
                w.flush();
            // Otherwise the destructor stores what is pending.
        }
        for (std::size_t i = 0; i < len; ++i)
            ASSERT_EQ(buf[i], ref.out[i]) << "byte " << i << " round " << round;
        // Both guard areas are checked whole, which also catches a wide store that begins before
        // an unaligned buffer or reaches past its end.
        for (unsigned char* p = store; p < buf; ++p)
            ASSERT_EQ(*p, kCanary) << "stored before the buffer, round " << round;
        for (unsigned char* p = buf + len; p < std::end(store); ++p)
            ASSERT_EQ(*p, kCanary) << "stored past the buffer, round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(StartAlignments, BitWriterModel, ::testing::Range<std::size_t>(0, 8));

TEST(BitReader, WrittenFieldsReadBackAtEveryAlignment)
{
    std::mt19937_64 rng(77);
    alignas(64) unsigned char store[8 + 64];
    for (std::size_t align = 0; align < 8; ++align) {
        for (int round = 0; round < 300; ++round) {
            unsigned char* buf = store + align;
            std::vector<std::pair<std::size_t, std::uint64_t>> fields;
            std::size_t total = 0;
            while (true) {
                const std::size_t n = randomWidth(rng);
                // The field that would pass 512 bits is dropped, so the list fits the 64 bytes
                // that remain behind the largest offset.
                if (total + n > 8 * 64)
                    break;
                fields.emplace_back(n, rng() & VTSDK::mask_impl.mask[n]);
                total += n;
            }
            // The buffer is just long enough, so the last field ends in its final byte and each
            // put must succeed.
            const std::size_t len = (total + 7) / 8;
            {
                Writer w(buf, len);
                for (auto& f : fields)
                    ASSERT_TRUE(w.putBits(f.second, static_cast<unsigned char>(f.first)));
            }
            Reader rd(buf, len);
            for (auto& f : fields)
                ASSERT_EQ(rd.getBits(f.first), f.second);
            // Needed beside the value checks, because a failed getBits returns 0 and a field may
            // really be 0.
            EXPECT_FALSE(rd.failed());
        }
    }
}

TEST(BitReader, SmallCases)
{
    unsigned char abcd[] = {0xAB, 0xCD};
    Reader r(abcd, 2);
    std::uint16_t v = 0;
    // The 16 bits split as 0xABC and 0xD. That uses up the buffer exactly, so reaching the end is
    // no failure, but the next single bit is.
    EXPECT_TRUE((r.getBits<12>(v)));
    EXPECT_EQ(v, 0xABC);
    unsigned char c = 0;
    EXPECT_TRUE((r.getBits<4>(c)));
    EXPECT_EQ(c, 0xD);
    EXPECT_FALSE((r.getBits<1>(c)));
    EXPECT_TRUE(r.failed());

    unsigned char one[] = {0x80};
    Reader b(one, 1);
    std::vector<std::size_t> bits;
    for (int i = 0; i < 8; ++i)
        bits.push_back(b.getBits(1));
    EXPECT_EQ(bits, (std::vector<std::size_t>{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(b.failed());

    unsigned char four[] = {1, 2, 3, 4};
    Reader f(four, 4);
    // Three bits of 0x01 are read, yet the length stays 4 and the data pointer stays put, because
    // the first byte is not finished.
    EXPECT_EQ(f.getBits(3), 0u);
    EXPECT_EQ(f.getLength(), 4u);
    EXPECT_EQ(f.getData(), four);
    EXPECT_EQ((f.lookBits<8, unsigned char>()), 0x08);  // 00001 000|00010
}

TEST(BitReader, EmptyBufferFailsEveryReadButSkipsNothing)
{
    Reader r(nullptr, 0);
    EXPECT_EQ(r.getLength(), 0u);
    // This has to come before the first read: once a read has failed, a skip of zero bytes is
    // refused as well.
    EXPECT_TRUE(r.skipBytes(0));
    unsigned char c = 7;
    EXPECT_FALSE((r.getBits<8>(c)));
    EXPECT_EQ(c, 7);
    EXPECT_EQ(r.getBits(1), 0u);
    // A default-constructed reader behaves like one on an empty buffer.
    Reader d;
    EXPECT_FALSE((d.getBits<1>(c)));
}

TEST(BitReader, SkipPastTheEndLeavesTheReaderFailed)
{
    unsigned char data[] = {0x12, 0x34, 0x56};
    Reader r(data, 3);
    // A skip that is too long does not stop at the end as a success. The three unread bytes become
    // unreachable and the length drops to 0.
    EXPECT_FALSE(r.skipBytes(4));
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.getLength(), 0u);
    unsigned char c = 0;
    EXPECT_FALSE((r.getBits<8>(c)));
    EXPECT_FALSE(r.skipBytes(0));
}

TEST(BitReader, SkipOfNoBytesKeepsAPartlyReadByte)
{
    unsigned char data[] = {0xF0, 0x0F};
    Reader r(data, 2);
    EXPECT_EQ(r.getBits(4), 0xFu);
    EXPECT_TRUE(r.skipBytes(0));
    // The low half of 0xF0 and the high half of 0x0F give 0x00. Had the empty skip moved to the
    // next byte, this read would return 0x0F.
    EXPECT_EQ(r.getBits(8), 0x00u);
    EXPECT_EQ(r.getBits(4), 0xFu);
}

TEST(BitReader, AlignByteDropsTheRestOfAPartlyReadByte)
{
    unsigned char data[9] = {0xFF, 1, 2, 3, 4, 5, 6, 7, 0x80};
    Reader r(data + 0, sizeof data);
    r.alignByte();  // already aligned: nothing dropped
    EXPECT_EQ(r.getBits(3), 7u);
    // Drops the five remaining one-bits of 0xFF, so the next 56 bits are exactly bytes 1 to 7.
    r.alignByte();
    EXPECT_EQ(r.getBits(56), 0x01020304050607u);
    EXPECT_EQ(r.getBits(1), 1u);
    r.alignByte();  // drops the last byte's tail: the buffer is consumed
    EXPECT_EQ(r.getLength(), 0u);
    EXPECT_FALSE(r.failed());
}

TEST(BitReader, WidthsOutsideOneTo64AreRefused)
{
    unsigned char data[16] = {0xFF};
    for (std::size_t n : {std::size_t(0), std::size_t(65), std::size_t(1000)}) {
        // A refused width fails the reader although 128 bits are available, so each width needs a
        // fresh one.
        Reader r(data, sizeof data);
        EXPECT_EQ(r.getBits(n), 0u) << n;
        EXPECT_TRUE(r.failed()) << n;
    }
}

TEST(BitReader, CopyGoesOnIndependently)
{
    unsigned char data[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11};
    Reader r(data, sizeof data);
    r.getBits(4);
    Reader copy(r);
    // The copy starts at bit 4 and takes ten hex digits. It then stands at bit 44 of 72, and the
    // 28 bits left count as 4 bytes, while the original still continues from bit 4.
    EXPECT_EQ(copy.getBits(40), 0x23456789ABu);
    EXPECT_EQ(r.getBits(8), 0x23u);
    EXPECT_EQ(copy.getLength(), 4u);
}

TEST(BitWriter, SmallCases)
{
    unsigned char three[3] = {};
    {
        Writer w(three, 3);
        EXPECT_TRUE((w.putBits<8, unsigned char>(0x11)));
        EXPECT_TRUE((w.putBits<8, unsigned char>(0x22)));
        // Still zero because only two of the three bytes have been put. Filling the buffer is what
        // makes the writer store without a flush.
        EXPECT_EQ(three[2], 0);
        EXPECT_TRUE((w.putBits<8, unsigned char>(0x33)));
        // Stored with the third put, not at the end of scope.
        EXPECT_EQ(three[0], 0x11);
        EXPECT_EQ(three[2], 0x33);
        EXPECT_FALSE((w.putBits<1, unsigned char>(1)));
    }

    unsigned char two[2] = {0xFF, 0xFF};
    Writer w(two, 2);
    EXPECT_TRUE((w.putBits<12, unsigned short>(0xABC)));
    // Flushing a partial byte pads it with zero bits and replaces the old content: 0xABC becomes
    // AB C0, and the earlier 0xFF does not show through.
    w.flush();
    EXPECT_EQ(two[0], 0xAB);
    EXPECT_EQ(two[1], 0xC0);
    EXPECT_EQ(w.getWritedBytes(), 2u);
}

TEST(BitWriter, SignedSourcesPlaceOnlyTheirLowBits)
{
    unsigned char out[4] = {};
    {
        Writer w(out, 4);
        EXPECT_TRUE((w.putBits<4, unsigned char>(0xA)));
        EXPECT_TRUE((w.putBits<8, char>(static_cast<char>(0xE9))));
        EXPECT_TRUE(w.putBits(-1, 4));    // int
        // The pieces A, E9, F and FFFE join to AE 9F FF FE. Sign bits of a negative source that
        // were not masked off would overwrite the fields before it.
        EXPECT_TRUE(w.putBits(-2L, 16));  // long
    }
    EXPECT_EQ(out[0], 0xAE);
    EXPECT_EQ(out[1], 0x9F);
    EXPECT_EQ(out[2], 0xFF);
    EXPECT_EQ(out[3], 0xFE);
}

TEST(BitWriter, CutFieldStoresWhatFitsAndFails)
{
    unsigned char store[4] = {0, 0, 0, 0x77};
    {
        Writer w(store, 3);
        EXPECT_TRUE((w.putBits<16, unsigned short>(0x1234)));
        // Eight bits are left, so the top byte 0xAB of the field is stored and the rest is lost.
        // The byte behind the buffer keeps its 0x77.
        EXPECT_FALSE((w.putBits<32, unsigned int>(0xABCDEF01)));
        EXPECT_FALSE((w.putBits<1, unsigned char>(1)));
        EXPECT_EQ(w.getWritedBytes(), 3u);
    }
    EXPECT_EQ(store[2], 0xAB);
    EXPECT_EQ(store[3], 0x77);
}

TEST(BitWriter, WidthsWiderThanTheSourceAreRefused)
{
    unsigned char out[16] = {};
    Writer w(out, sizeof out);
    EXPECT_FALSE(w.putBits(static_cast<unsigned char>(1), 9));
    EXPECT_FALSE(w.putBits(static_cast<unsigned short>(1), 17));
    EXPECT_FALSE(w.putBits(1UL, 0));
    EXPECT_FALSE(w.putBits(1UL, 65));
    EXPECT_EQ(w.getWritedBytes(), 0u);
    // Unlike the reader, the writer is not failed by a refused width: nothing was counted and this
    // put is accepted. It needs an unsigned long of 64 bits.
    EXPECT_TRUE(w.putBits(~0UL, 64));
    EXPECT_EQ(w.getWritedBytes(), 8u);
}

TEST(BitWriter, MovedFromWriterStoresNothing)
{
    unsigned char out[4] = {};
    {
        Writer a(out, 4);
        a.putBits<4, unsigned char>(0xF);
        // The move hands over the four pending bits, so the next put completes the byte 0xF1. At
        // the end of the scope b is destroyed before a; b may store only 0x22, not its flushed
        // byte again.
        Writer b(std::move(a));
        b.putBits<4, unsigned char>(0x1);
        b.flush();
        b.putBits<8, unsigned char>(0x22);
        out[0] = 0x00;  // a stale flush from the moved-from writer would restore 0xF0
    }
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0x22);
}

// ---- bounded reading: sub-readers, byte copies, length-prefixed loops

using ConstReader = VTSDK::VTBSReaderT<const unsigned char*>;

struct SubCase {
    const char* name;
    unsigned skipBits;  // read before taking the sub-reader
    std::size_t n;      // bytes asked for
    bool ok;
    std::size_t innerLength;  // bytes in the sub-reader
    std::size_t outerLeft;    // bytes left in the reader after it
};

class SubReader : public ::testing::TestWithParam<SubCase> {};

TEST_P(SubReader, BoundsTheItemAndMovesPastIt)
{
    const SubCase& c = GetParam();
    const unsigned char data[6] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65};
    ConstReader r(data, sizeof data);
    // The guard is needed because a width of 0 is refused and would fail the reader before sub()
    // is tried.
    if (c.skipBits)
        r.getBits(c.skipBits);
    ConstReader inner = r.sub(c.n);
    EXPECT_EQ(!r.failed(), c.ok);
    EXPECT_EQ(!inner.failed(), c.ok);
    EXPECT_EQ(inner.getLength(), c.innerLength);
    EXPECT_EQ(r.getLength(), c.outerLeft);
    // An empty item has no first byte, so got.front() needs n above 0.
    if (c.ok && c.n > 0) {
        // The sub-reader reads the item's bytes and fails at its end, never
        // taking the byte behind it.
        std::vector<unsigned char> got;
        EXPECT_TRUE(inner.getBytes(got, c.n));
        EXPECT_EQ(got.front(), data[c.skipBits / 8]);
        unsigned char more = 0;
        EXPECT_FALSE((inner.getBits<8>(more)));
        EXPECT_TRUE(inner.failed());
        EXPECT_FALSE(r.failed()) << "the item's failure stays the item's";
    }
    if (!c.ok) {
        unsigned char x = 0;
        EXPECT_FALSE((r.getBits<8>(x))) << "a sub-reader past the end fails the reader for good";
    }
}

// PastTheEnd asks for 6 bytes with 5 left. OffAByteBoundary has bytes enough but stands at bit 4,
// and sub() refuses to start there; both leave the two readers failed and empty.
INSTANTIATE_TEST_SUITE_P(Table, SubReader,
                         ::testing::Values(SubCase{"Whole", 0, 6, true, 6, 0}, SubCase{"Head", 0, 2, true, 2, 4},
                                           SubCase{"AfterAByte", 8, 3, true, 3, 2}, SubCase{"Empty", 16, 0, true, 0, 4},
                                           SubCase{"PastTheEnd", 8, 6, false, 0, 0},
                                           SubCase{"OffAByteBoundary", 4, 1, false, 0, 0}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(BitReader, GetBytesCopiesAlignedOrNotAndRefusesPastTheEnd)
{
    const unsigned char data[5] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5};
    ConstReader r(data, sizeof data);
    unsigned char two[2] = {};
    EXPECT_TRUE(r.getBytes(two, 2));
    EXPECT_EQ(two[0], 0xA1);
    EXPECT_EQ(two[1], 0xB2);
    // Off a byte boundary the bytes are taken across it.
    EXPECT_EQ(r.getBits(4), 0xCu);
    unsigned char shifted[1] = {};
    // Takes the low half of 0xC3 and the high half of 0xD4, giving 0x3D.
    EXPECT_TRUE(r.getBytes(shifted, 1));
    EXPECT_EQ(shifted[0], 0x3D);
    // Asking for more than is there copies nothing, fails, and a vector
    // asked to hold them is not sized by the request.
    std::vector<unsigned char> v{1, 2, 3};
    EXPECT_FALSE(r.getBytes(v, 1000));
    EXPECT_TRUE(v.empty());
    EXPECT_TRUE(r.failed());
}

struct LoopCase {
    const char* name;
    std::vector<unsigned char> bytes;  // a loop length byte, then the loop
    // The loop ends once fewer bytes than this remain. In StrayByteIsNoItem the lone 0xFF is below
    // the minimum of 2 and is passed over; with a minimum of 1 it would be read as an item length
    // of 255 and fail.
    std::size_t minItem;
    bool ok;
    std::vector<unsigned> items;  // the first byte of each item read
    std::size_t left;             // bytes after the loop
};

class LengthPrefixedLoop : public ::testing::TestWithParam<LoopCase> {};

// Items are a length byte and that many bytes.
TEST_P(LengthPrefixedLoop, ReadsItemsInsideTheLoopOnly)
{
    const LoopCase& c = GetParam();
    ConstReader r(c.bytes.data(), c.bytes.size());
    std::uint8_t length = 0;
    r.getBits<8>(length);
    std::vector<unsigned> items;
    // The callback's reader is bounded by the loop, so an item length running past the loop fails
    // in getBytes even when the outer reader has bytes behind it. Returning false makes loop()
    // return false.
    const bool ok = r.loop(length, c.minItem, [&](ConstReader& l) {
        std::uint8_t n = 0;
        l.getBits<8>(n);
        std::vector<unsigned char> body;
        if (!l.getBytes(body, n))
            return false;
        items.push_back(body.empty() ? 0u : body.front());
        return true;
    });
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(items, c.items);
    // The outer reader moves behind the loop even if an item fails, as the 3 bytes left in
    // ItemPastTheLoopFails show. If the loop itself does not fit, no item is read and nothing is
    // left.
    EXPECT_EQ(r.getLength(), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LengthPrefixedLoop,
    ::testing::Values(LoopCase{"TwoItems", {5, 1, 7, 2, 8, 9, 0xEE}, 1, true, {7, 8}, 1},
                      LoopCase{"EmptyLoop", {0, 0xEE}, 1, true, {}, 1},
                      LoopCase{"StrayByteIsNoItem", {3, 1, 7, 0xFF, 0xEE}, 2, true, {7}, 1},
                      LoopCase{"ItemPastTheLoopFails", {3, 1, 7, 5, 0xEE, 0xEE, 0xEE}, 1, false, {7}, 3},
                      LoopCase{"LoopPastTheReaderFails", {9, 1, 7}, 1, false, {}, 0}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(BitWriter, PutBytesAndTheStickyFailure)
{
    unsigned char out[4] = {};
    {
        Writer w(out, sizeof out);
        const unsigned char three[3] = {1, 2, 3};
        EXPECT_TRUE(w.putBytes(three, 3));
        EXPECT_FALSE(w.failed());
        // One byte of room is left, so the first of the three is stored before the failure. The
        // reader's getBytes, by contrast, copies nothing when the request is too long.
        EXPECT_FALSE(w.putBytes(three, 3));
        EXPECT_TRUE(w.failed());
        EXPECT_FALSE((w.putBits<1, unsigned char>(0))) << "a full writer takes nothing more";
        EXPECT_TRUE(w.failed());
    }
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3], 1);
}

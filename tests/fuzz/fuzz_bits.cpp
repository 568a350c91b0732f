// Drives the bit reader and writer with arbitrary operation lists over
// buffers of exact size (so any access past them trips the address
// sanitizer) and checks every value, verdict and position against a
// bit-by-bit model. Input: the length of the operation list, the list, then
// the bytes the reader walks (and the size the writer gets).
//
// Reaches: VTBSReaderT::getBits, VTBSReaderT::lookBits,
// VTBSReaderT::skipBytes, VTBSReaderT::alignByte, VTBSReaderT::getData,
// VTBSReaderT::readSlow, VTBSWriterT::putBits, VTBSWriterT::flush,
// VTBSWriterT::putBitsToCach, VTBSWriterT::take.
//
// Checks: values read (whole or cut at the end), look-ahead values, the
// sticky failure, lengths and positions agree with the model; the writer
// stores exactly the model's bits, refuses what it must, and never writes
// past its buffer.
#include "vtcore/vtbsreader.h"
#include "vtcore/vtbswriter.h"
#include "tests/fuzz/fixups.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace {

using Reader = VTSDK::VTBSReaderT<unsigned char*>;
using Writer = VTSDK::VTBSWriterT<unsigned char*>;
using fuzzfix::check;

int bitAt(const unsigned char* p, std::size_t i)
{
    return (p[i / 8] >> (7 - i % 8)) & 1;
}

constexpr std::size_t kWidths[] = {1, 3, 8, 12, 13, 16, 33, 64};

// Fixed-width reads into a target of the narrowest type that holds them.
template <std::size_t N>
using Narrow = std::conditional_t<
    N <= 8, std::uint8_t,
    std::conditional_t<N <= 16, std::uint16_t, std::conditional_t<N <= 32, std::uint32_t, std::uint64_t>>>;

template <std::size_t N>
bool readFixed(Reader& r, std::uint64_t& v)
{
    Narrow<N> t = static_cast<Narrow<N>>(v);
    const bool ok = r.getBits<N>(t);
    v = t;
    return ok;
}
template <std::size_t N>
bool lookFixed(const Reader& r, std::uint64_t& v)
{
    return r.lookBits<N>(v);
}
template <std::size_t N>
std::uint64_t lookValue(const Reader& r)
{
    return r.lookBits<N, std::uint64_t>();
}

using FixedRead = bool (*)(Reader&, std::uint64_t&);
using FixedLook = bool (*)(const Reader&, std::uint64_t&);
using ValueLook = std::uint64_t (*)(const Reader&);
const FixedRead kRead[] = {readFixed<1>,  readFixed<3>,  readFixed<8>,  readFixed<12>,
                           readFixed<13>, readFixed<16>, readFixed<33>, readFixed<64>};
const FixedLook kLook[] = {lookFixed<1>,  lookFixed<3>,  lookFixed<8>,  lookFixed<12>,
                           lookFixed<13>, lookFixed<16>, lookFixed<33>, lookFixed<64>};
const ValueLook kLookValue[] = {lookValue<1>,  lookValue<3>,  lookValue<8>,  lookValue<12>,
                                lookValue<13>, lookValue<16>, lookValue<33>, lookValue<64>};

// The reader's model: a bit position, and the sticky failure that moves it
// to the end.
struct ReadModel {
    const unsigned char* start;
    std::size_t bits;
    std::size_t pos = 0;
    bool failed = false;

    // w bits from pos, those past the end as zeros.
    std::uint64_t peek(std::size_t w) const
    {
        std::uint64_t v = 0;
        for (std::size_t b = 0; b < w; ++b)
            v = (v << 1) | (!failed && pos + b < bits ? bitAt(start, pos + b) : 0);
        return v;
    }
    bool fits(std::size_t w) const { return !failed && pos + w <= bits; }
    void fail()
    {
        failed = true;
        pos = bits;
    }
    // The mask of a w-bit field in the target.
    static std::uint64_t mask(std::size_t w) { return VTSDK::mask_impl.mask[w]; }
};

void fuzzReader(const std::uint8_t* ops, std::size_t nops, const std::uint8_t* bytes, std::size_t len,
                std::size_t shift)
{
    // The start moves by shift so that every alignment gets its turn; the
    // end stays the end of the allocation.
    std::unique_ptr<unsigned char[]> store(new unsigned char[len + shift]);
    unsigned char* const start = store.get() + shift;
    if (len)
        std::memcpy(start, bytes, len);
    Reader r(start, len);
    ReadModel m{start, 8 * len};
    for (std::size_t i = 0; i < nops; ++i) {
        const unsigned op = ops[i] >> 6, arg = ops[i] & 63;
        const std::size_t w = kWidths[arg & 7];
        switch (op) {
        case 0: {  // fixed width read, into the narrowest target
            const bool ok = m.fits(w);
            const bool any = !m.failed && m.pos < m.bits;
            const std::uint64_t before = 0xA5A5A5A5A5A5A5A5ull & ReadModel::mask(w);
            std::uint64_t got = before;
            check(kRead[arg & 7](r, got) == ok);
            // A cut field holds the bits that were there at its top; with
            // no bit left the target is untouched.
            check(got == (any ? m.peek(w) : before));
            if (ok)
                m.pos += w;
            else
                m.fail();
            break;
        }
        case 1: {  // run-time width, 1..64
            const std::size_t n = arg + 1;
            const bool ok = m.fits(n);
            check(r.getBits(n) == (ok ? m.peek(n) : 0));
            if (ok)
                m.pos += n;
            else
                m.fail();
            break;
        }
        case 2: {  // look-ahead, both forms; never moves
            std::uint64_t v = 0;
            const bool ok = m.fits(w);
            if (arg & 8) {
                check(kLookValue[arg & 7](r) == m.peek(w));
            } else {
                check(kLook[arg & 7](r, v) == ok);
                check(v == m.peek(w));
            }
            break;
        }
        default:
            if (arg < 8) {  // skip whole bytes, a partly read one first
                const std::size_t n = arg;
                const std::size_t avail = (m.bits - m.pos + 7) / 8;
                const bool expect = !m.failed && n <= avail;
                check(r.skipBytes(n) == expect);
                if (!expect)
                    m.fail();
                else if (n)
                    m.pos = (m.pos / 8 + n) * 8;
            } else if (arg < 16) {
                r.alignByte();
                if (!m.failed)
                    m.pos = (m.pos + 7) / 8 * 8;
            } else if (arg < 24) {
                // Widths the reader refuses: they fail it.
                check(r.getBits(arg & 1 ? 65 : 0) == 0);
                m.fail();
            } else {
                check(r.getData() == start + m.pos / 8);
            }
            break;
        }
        check(r.failed() == m.failed);
        check(r.getLength() == (m.bits - m.pos + 7) / 8);
    }
}

// The writer's model: the bits stored so far, in a reference buffer.
struct WriteModel {
    unsigned char* ref;
    std::size_t cap;
    std::size_t bits = 0;

    // Puts the low n bits of v; true when all fitted.
    bool put(std::uint64_t v, std::size_t n)
    {
        bool whole = true;
        for (std::size_t b = n; b-- > 0;) {
            if (bits == cap) {
                whole = false;
                break;
            }
            if ((v >> b) & 1)
                ref[bits / 8] |= static_cast<unsigned char>(0x80 >> (bits % 8));
            ++bits;
        }
        return whole;
    }
};

template <std::size_t N>
bool putFixed(Writer& w, std::uint64_t v)
{
    return w.putBits<N>(v);
}
using FixedPut = bool (*)(Writer&, std::uint64_t);
const FixedPut kPut[] = {putFixed<1>,  putFixed<3>,  putFixed<8>,  putFixed<12>,
                         putFixed<13>, putFixed<16>, putFixed<33>, putFixed<64>};

void fuzzWriter(const std::uint8_t* ops, std::size_t nops, std::size_t len)
{
    std::unique_ptr<unsigned char[]> buf(new unsigned char[len ? len : 1]);
    std::unique_ptr<unsigned char[]> ref(new unsigned char[len ? len : 1]());
    WriteModel m{ref.get(), 8 * len};
    {
        Writer w(buf.get(), len);
        for (std::size_t i = 0; i + 1 < nops; i += 2) {
            const unsigned op = ops[i] >> 6, arg = ops[i] & 63;
            const std::uint64_t v = (std::uint64_t(ops[i + 1]) * 0x0101010101010101ull) ^ (std::uint64_t(ops[i]) << 56);
            // Any bits at all fit only while there is room.
            const bool room = m.bits < m.cap;
            switch (op) {
            case 0: {  // run-time width over 64 bits, value masked or not
                const std::size_t n = 1 + arg;
                const bool ok = (ops[i + 1] & 1) ? w.putBits(v, static_cast<unsigned char>(n))
                                                 : w.putBits(v & ReadModel::mask(n), static_cast<unsigned char>(n));
                check(ok == (room && m.put(v, n)));
                break;
            }
            case 1: {  // fixed width
                const std::size_t n = kWidths[arg & 7];
                check(kPut[arg & 7](w, v) == (room && m.put(v, n)));
                break;
            }
            case 2: {  // run-time width over a narrow type: wider is refused
                const std::size_t n = arg & 31;
                const std::uint16_t narrow = static_cast<std::uint16_t>(v);
                const bool refused = n == 0 || n > 16;
                const bool ok = w.putBits(narrow, static_cast<unsigned char>(n));
                if (refused)
                    check(!ok);
                else
                    check(ok == (room && m.put(narrow, n)));
                break;
            }
            default:
                if (arg < 32) {
                    // Pending bits go out padded: the next field starts on
                    // the next byte.
                    w.flush();
                    m.bits = (m.bits + 7) / 8 * 8;
                } else {
                    Writer moved(std::move(w));
                    w = std::move(moved);
                }
                break;
            }
            check(w.getWritedBytes() == (m.bits + 7) / 8);
            check(w.getData() == buf.get() + w.getWritedBytes());
        }
    }
    check(len == 0 || std::memcmp(buf.get(), ref.get(), (m.bits + 7) / 8) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // First byte: how many of the following bytes are the operation list.
    const std::size_t nops = data[0] < size - 1 ? data[0] : size - 1;
    const std::uint8_t* ops = data + 1;
    const std::uint8_t* bytes = data + 1 + nops;
    const std::size_t len = size - 1 - nops;
    fuzzReader(ops, nops, bytes, len, size & 7);
    fuzzWriter(ops, nops, len);
    return 0;
}

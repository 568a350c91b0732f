// Drives the bit reader and writer with arbitrary field lists over buffers of
// exact size (so any access past them trips the address sanitizer) and checks
// every value against a bit-by-bit model.
#include "vtcore/vtbsreader.h"
#include "vtcore/vtbswriter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using Reader = VTSDK::VTBSReaderT<unsigned char*>;
using Writer = VTSDK::VTBSWriterT<unsigned char*>;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

int bitAt(const unsigned char* p, std::size_t i) { return (p[i / 8] >> (7 - i % 8)) & 1; }

template <std::size_t N>
bool readFixed(Reader& r, std::uint64_t& v)
{
    return r.getBits<N>(v);
}

using FixedRead = bool (*)(Reader&, std::uint64_t&);
const FixedRead kFixed[] = {readFixed<1>, readFixed<3>, readFixed<8>, readFixed<12>,
                            readFixed<13>, readFixed<16>, readFixed<33>, readFixed<64>};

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
    const std::size_t bits = 8 * len;
    std::size_t pos = 0;
    bool failed = false;
    for (std::size_t i = 0; i < nops; ++i) {
        const unsigned op = ops[i] >> 6, arg = ops[i] & 63;
        if (op == 3 && arg < 8) {
            const std::size_t n = arg;
            const std::size_t avail = (bits - pos + 7) / 8;
            const bool expect = !failed && n <= avail;
            check(r.skipBytes(n) == expect);
            if (!expect) {
                failed = true;
                pos = bits;
            } else if (n) {
                pos = (pos / 8 + n) * 8;
            }
        } else {
            const std::size_t n = op == 2 ? (arg == 0 ? 64 : arg) : 0;
            const FixedRead fixed = op == 1 ? kFixed[arg & 7] : nullptr;
            static const std::size_t kFixedWidth[] = {1, 3, 8, 12, 13, 16, 33, 64};
            const std::size_t w = fixed ? kFixedWidth[arg & 7] : (n ? n : 1 + arg % 64);
            std::uint64_t want = 0;
            const bool ok = !failed && pos + w <= bits;
            for (std::size_t b = 0; b < w; ++b)
                want = (want << 1) | (!failed && pos + b < bits ? bitAt(start, pos + b) : 0);
            std::uint64_t peek = 0;
            check(r.lookBits<8>(peek) == (!failed && pos + 8 <= bits));
            if (fixed) {
                std::uint64_t got = 0;
                check(fixed(r, got) == ok);
                if (ok)
                    check(got == want);
            } else {
                check(r.getBits(w) == (ok ? want : 0));
            }
            if (ok) {
                pos += w;
            } else {
                failed = true;
                pos = bits;
            }
        }
        check(r.failed() == failed);
        check(r.getLength() == (bits - pos + 7) / 8);
    }
}

void fuzzWriter(const std::uint8_t* ops, std::size_t nops, std::size_t len)
{
    std::unique_ptr<unsigned char[]> buf(new unsigned char[len ? len : 1]);
    std::unique_ptr<unsigned char[]> ref(new unsigned char[len ? len : 1]());
    std::size_t bits = 0;
    const std::size_t cap = 8 * len;
    {
        Writer w(buf.get(), len);
        for (std::size_t i = 0; i + 1 < nops; i += 2) {
            const std::size_t n = 1 + ops[i] % 64;
            const std::uint64_t v = (std::uint64_t(ops[i + 1]) * 0x0101010101010101ull) ^ (std::uint64_t(ops[i]) << 56);
            bool expect = bits < cap;
            for (std::size_t b = n; b-- > 0 && bits < cap;) {
                if ((v >> b) & 1)
                    ref[bits / 8] |= static_cast<unsigned char>(0x80 >> (bits % 8));
                ++bits;
                if (b && bits == cap)
                    expect = false;
            }
            const bool ok = (ops[i] & 64) ? w.putBits(v, static_cast<unsigned char>(n))
                                          : w.putBits(v & VTSDK::mask_impl.mask[n], static_cast<unsigned char>(n));
            check(ok == expect);
            check(w.getWritedBytes() == (bits + 7) / 8);
        }
    }
    check(len == 0 || std::memcmp(buf.get(), ref.get(), (bits + 7) / 8) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // First byte: how many of the following bytes are the field list.
    const std::size_t nops = data[0] < size - 1 ? data[0] : size - 1;
    const std::uint8_t* ops = data + 1;
    const std::uint8_t* bytes = data + 1 + nops;
    const std::size_t len = size - 1 - nops;
    fuzzReader(ops, nops, bytes, len, size & 7);
    fuzzWriter(ops, nops, len);
    return 0;
}

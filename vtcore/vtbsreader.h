#pragma once
// Most-significant-bit-first reader over a caller's bytes, as the MPEG-2
// systems, DVB SI and SCTE syntax tables lay their fields out. Header-only,
// never allocates, one thread at a time.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace VTSDK {

template <std::size_t N>
struct mask_struct {
    std::uint64_t mask[N + 1];
    constexpr mask_struct() : mask()
    {
        for (std::size_t i = 0; i <= N; ++i)
            mask[i] = i >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << i) - 1;
    }
};

// Entry i is 2^i - 1, entry 64 all ones (a shift by 64 is undefined).
static constexpr mask_struct<64> mask_impl{};

namespace bs_detail {

inline std::uint64_t load_be64(const void* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

inline void store_be64(void* p, std::uint64_t v)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    std::memcpy(p, &v, 8);
}

template <typename T>
constexpr std::size_t bit_width_of()
{
    return std::numeric_limits<std::make_unsigned_t<T>>::digits;
}

}  // namespace bs_detail

template <typename data_type>
class VTBSReaderT {
    static_assert(std::is_pointer<data_type>::value && sizeof(std::remove_pointer_t<data_type>) == 1,
                  "the reader walks a byte buffer");

public:
    VTBSReaderT() = default;

    VTBSReaderT(data_type data, std::size_t length) : m_data(data), m_length(data ? length : 0)
    {
        // One 8-byte load where there are 8 bytes: readers are made for every
        // section, descriptor and field group, so making one must be cheap.
        updateCache(m_length < 8 ? m_length : 8);
    }

    VTBSReaderT(const VTBSReaderT&) = default;
    VTBSReaderT(VTBSReaderT&&) = default;
    VTBSReaderT& operator=(const VTBSReaderT&) = default;
    VTBSReaderT& operator=(VTBSReaderT&&) = default;
    ~VTBSReaderT() = default;

    // The byte that holds the next unread bit.
    data_type getData() const { return m_data - getCacheByte(); }

    // Reads the next N bits. With no bit left the target is untouched; a
    // field cut by the end holds the bits that were there at its top, and
    // the reader stays failed from then on.
    template <std::size_t N, typename T>
    bool getBits(T& target)
    {
        static_assert(N >= 1 && N <= 64 && N <= bs_detail::bit_width_of<T>(),
                      "field width must fit the target and 64 bits");
        if (N < m_sizeCache) {
            m_sizeCache -= N;
            target = static_cast<T>((m_Cache >> m_sizeCache) & mask_impl.mask[N]);
            return true;
        }
        if (m_sizeCache == 0) {
            m_failed = true;
            return false;
        }
        std::uint64_t v = 0;
        const bool ok = readSlow(N, v);
        target = static_cast<T>(v);
        return ok;
    }

    // The next N bits without moving. With fewer left, those that remain
    // stand at the top of the value and the result is false.
    template <std::size_t N, typename T>
    bool lookBits(T& target) const
    {
        static_assert(N >= 1 && N <= 64 && N <= bs_detail::bit_width_of<T>(),
                      "field width must fit the target and 64 bits");
        VTBSReaderT probe(*this);
        std::uint64_t v = 0;
        const bool ok = probe.m_sizeCache != 0 && probe.readSlow(N, v);
        target = static_cast<T>(v);
        return ok;
    }

    template <std::size_t N, typename T>
    T lookBits() const
    {
        T v{};
        lookBits<N, T>(v);
        return v;
    }

    // Run-time width, 1 to 64. Returns 0 when the bits are not there; a
    // width outside 1..64 is refused and fails the reader.
    std::size_t getBits(std::size_t n)
    {
        if (n == 0 || n > 64) {
            fail();
            return 0;
        }
        if (n < m_sizeCache) {
            m_sizeCache -= n;
            return static_cast<std::size_t>((m_Cache >> m_sizeCache) & mask_impl.mask[n]);
        }
        if (m_sizeCache == 0) {
            m_failed = true;
            return 0;
        }
        std::uint64_t v = 0;
        return readSlow(n, v) ? static_cast<std::size_t>(v) : 0;
    }

    // Moves n bytes ahead, counting a partly read byte as the first one
    // skipped. Past the end it fails and leaves the reader failed.
    bool skipBytes(std::size_t n)
    {
        if (m_failed)
            return false;
        if (n == 0)
            return true;
        const std::size_t a = getLength();
        if (n > a) {
            fail();
            return false;
        }
        m_data = getData() + n;
        m_length = a - n;
        m_sizeCache = 0;
        m_Cache = 0;
        updateCache(m_length < 8 ? m_length : 8);
        return true;
    }

    // Bytes not yet consumed; a partly read byte counts whole.
    std::size_t getLength() const { return m_length + getCacheByte(); }

    // A reader over the next n bytes, which this one then moves past: a
    // section, loop, descriptor or field group is read inside its own
    // declared length and can never take the bytes behind it. Off a byte
    // boundary, or with fewer than n bytes left, this reader fails (and
    // stays failed) and the reader returned is failed and empty.
    VTBSReaderT sub(std::size_t n)
    {
        const std::size_t a = getLength();
        if (m_failed || (m_sizeCache & 7u) || n > a)
            return subFailed();
        const data_type at = getData();
        VTBSReaderT inner(at, n);
        // Past the n bytes in one step (the checks are made above).
        m_data = at + n;
        m_length = a - n;
        m_sizeCache = 0;
        m_Cache = 0;
        updateCache(m_length < 8 ? m_length : 8);
        return inner;
    }

    // Copies the next n bytes to dst. Past the end nothing is copied and the
    // reader fails.
    template <typename T>
    bool getBytes(T* dst, std::size_t n)
    {
        static_assert(sizeof(T) == 1, "bytes go into a byte array");
        if (n == 0)
            return !m_failed;
        if ((m_sizeCache & 7u) == 0) {
            const auto src = getData();
            if (!skipBytes(n))
                return false;
            std::memcpy(dst, src, n);
            return true;
        }
        if (n > getLength() - 1) {  // the partly read byte yields fewer than 8 bits
            fail();
            return false;
        }
        for (std::size_t i = 0; i < n; ++i)
            getBits<8>(dst[i]);
        return !m_failed;
    }

    // The next n bytes as the whole content of v (any vector of a byte
    // type). The length is checked before v is sized, so a length from the
    // stream cannot make a large allocation.
    template <typename Vector>
    bool getBytes(Vector& v, std::size_t n)
    {
        if (n > getLength()) {
            fail();
            v.clear();
            return false;
        }
        v.resize(n);
        return getBytes(v.data(), n) || (v.clear(), false);
    }

    // A loop of `bytes` bytes whose length was read before it: item(reader)
    // is called while at least minItem bytes are left in the loop (fewer are
    // stray bytes, not an item) and reads one item from the loop's reader.
    // False when the loop runs past this reader, or an item fails or runs
    // past the loop; this reader then stands behind the loop either way,
    // unless the loop itself did not fit.
    template <typename Item>
    bool loop(std::size_t bytes, std::size_t minItem, Item&& item)
    {
        VTBSReaderT l = sub(bytes);
        if (m_failed)
            return false;
        while (l.getLength() >= (minItem ? minItem : 1)) {
            if (!item(l) || l.failed())
                return false;
        }
        return true;
    }

    // Drops the rest of a partly read byte.
    void alignByte()
    {
        m_sizeCache -= m_sizeCache & 7u;
        if (m_sizeCache == 0 && m_length)
            updateCache(m_length < 8 ? m_length : 8);
    }

    // True once a read or skip has run out of data (or asked for a width
    // that cannot be); every later read and skip fails.
    bool failed() const { return m_failed; }

private:
    // Rare: kept out of line so that sub() stays small enough to inline.
    __attribute__((noinline, cold)) VTBSReaderT subFailed()
    {
        fail();
        VTBSReaderT none;
        none.m_failed = true;
        return none;
    }

    // The loop of a read that reaches the cache's end: takes what the cache
    // has, refills, and goes on. v gets the bits read, top-aligned in n.
    bool readSlow(std::size_t n, std::uint64_t& v)
    {
        std::uint64_t acc = 0;
        std::size_t r = n;
        while (r > 0) {
            if (!getFromCache(r, acc)) {
                v = r >= 64 ? 0 : acc << r;
                fail();
                return false;
            }
        }
        v = acc;
        return true;
    }

    bool getFromCache(std::size_t& r, std::uint64_t& acc)
    {
        if (m_sizeCache == 0)
            return false;
        const std::size_t t = r < m_sizeCache ? r : m_sizeCache;
        r -= t;
        m_sizeCache -= t;
        const std::uint64_t bits = (m_Cache >> m_sizeCache) & mask_impl.mask[t];
        acc = t >= 64 ? bits : (acc << t) | bits;
        if (m_sizeCache == 0 && m_length > 0)
            updateCache(m_length < 8 ? m_length : 8);
        return true;
    }

    void updateCache(std::size_t n)
    {
        m_Cache = swap(m_data, n);
        m_sizeCache = 8 * n;
        m_data += n;
        m_length -= n;
    }

    std::size_t getCacheByte() const { return (m_sizeCache + 7) / 8; }

    static std::uint64_t swap(data_type p, std::size_t n)
    {
        if (n == 8)
            return bs_detail::load_be64(p);
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i)
            v = (v << 8) | static_cast<std::uint8_t>(p[i]);
        return v;
    }

    // Moves to the end: every later read fails without a further check.
    void fail()
    {
        m_data += m_length;
        m_length = 0;
        m_sizeCache = 0;
        m_Cache = 0;
        m_failed = true;
    }

    std::uint64_t m_Cache = 0;
    std::size_t m_sizeCache = 0;
    data_type m_data = nullptr;
    std::size_t m_length = 0;
    bool m_failed = false;
};

}  // namespace VTSDK

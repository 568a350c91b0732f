#pragma once
// Most-significant-bit-first writer over a caller's bytes. Header-only, never
// allocates, never stores beyond the buffer it was given.
#include "vtcore/vtbsreader.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace VTSDK {

template <typename data_type>
class VTBSWriterT {
    static_assert(std::is_pointer<data_type>::value && sizeof(std::remove_pointer_t<data_type>) == 1,
                  "the writer fills a byte buffer");

public:
    VTBSWriterT() = default;

    VTBSWriterT(data_type data, std::size_t length) : m_data(data), m_length(data ? length : 0) {}

    // Move-only: a copy would flush the same pending bits a second time,
    // over bytes the original may have written since.
    VTBSWriterT(const VTBSWriterT&) = delete;
    VTBSWriterT& operator=(const VTBSWriterT&) = delete;

    VTBSWriterT(VTBSWriterT&& other) noexcept { take(other); }

    VTBSWriterT& operator=(VTBSWriterT&& other) noexcept
    {
        if (this != &other) {
            flush();
            take(other);
        }
        return *this;
    }

    virtual ~VTBSWriterT() { flush(); }

    // Where the next field begins, pending bytes included.
    data_type getData() { return m_data + getCacheByte(); }

    std::size_t getWritedBytes() const { return m_writeByte + getCacheByte(); }

    template <std::size_t N, typename T>
    bool putBits(T value)
    {
        static_assert(N >= 1 && N <= 64 && N <= bs_detail::bit_width_of<T>(),
                      "field width must fit the source and 64 bits");
        return put(toBits(value) & mask_impl.mask[N], N);
    }

    // Writes the low n bits of value; n outside 1..width of T is refused.
    template <typename T>
    bool putBits(T value, unsigned char n)
    {
        if (n == 0 || n > 64 || n > bs_detail::bit_width_of<T>()) {
            m_failed = true;
            return false;
        }
        return put(toBits(value) & mask_impl.mask[n], n);
    }

    // Puts n bytes from src; false (and the writer failed) when they do not
    // all fit.
    template <typename T>
    bool putBytes(const T* src, std::size_t n)
    {
        static_assert(sizeof(T) == 1, "bytes come from a byte array");
        for (std::size_t i = 0; i < n; ++i)
            if (!putBits<8>(static_cast<std::uint8_t>(src[i])))
                return false;
        return !m_failed;
    }

    // True once a field was refused or cut: the buffer is full and every
    // later put fails.
    bool failed() const { return m_failed; }

    // Stores the pending bits, the last byte padded with zero bits.
    void flush()
    {
        if (m_sizeCache != 64)
            updateData(getCacheByte());
    }

    std::size_t getCacheBits() const { return 64 - m_sizeCache; }
    std::size_t getCacheByte() const { return 8 - m_sizeCache / 8; }

private:
    template <typename T>
    static std::uint64_t toBits(T value)
    {
        static_assert(std::is_integral<T>::value, "fields are integers");
        return static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(value));
    }

    // v holds exactly n (1..64) significant bits.
    bool put(std::uint64_t v, std::size_t n)
    {
        if (m_length == 0) {
            m_failed = true;
            return false;
        }
        // Pending bits never exceed the room (a full buffer is stored at
        // once), so room is at least one bit here.
        const std::size_t room = 8 * m_length - getCacheBits();
        bool whole = true;
        if (n > room) {
            // Keep the part of the field that fits; the buffer is then full.
            v >>= n - room;
            n = room;
            whole = false;
            m_failed = true;
        }
        putBitsToCach(n, v);
        return whole;
    }

    void putBitsToCach(std::size_t n, std::uint64_t v)
    {
        if (n < m_sizeCache) {
            m_sizeCache -= n;
            m_cache |= v << m_sizeCache;
        } else {
            const std::size_t r = n - m_sizeCache;  // bits that spill over, < 64
            m_cache |= v >> r;
            updateData(8);
            if (r) {
                m_cache = v << (64 - r);
                m_sizeCache = 64 - r;
            }
        }
        if (getCacheBits() == 8 * m_length && m_sizeCache != 64)
            updateData(getCacheByte());
    }

    void updateData(std::size_t k)
    {
        if (k == 8) {
            bs_detail::store_be64(m_data, m_cache);
        } else {
            for (std::size_t i = 0; i < k; ++i)
                m_data[i] =
                    static_cast<std::remove_pointer_t<data_type>>(static_cast<std::uint8_t>(m_cache >> (56 - 8 * i)));
        }
        m_data += k;
        m_writeByte += k;
        m_length -= k;
        m_cache = 0;
        m_sizeCache = 64;
    }

    void take(VTBSWriterT& other)
    {
        m_cache = other.m_cache;
        m_sizeCache = other.m_sizeCache;
        m_data = other.m_data;
        m_length = other.m_length;
        m_writeByte = other.m_writeByte;
        m_failed = other.m_failed;
        other.m_cache = 0;
        other.m_sizeCache = 64;
        other.m_length = 0;
    }

    std::uint64_t m_cache = 0;
    std::size_t m_sizeCache = 64;
    data_type m_data = nullptr;
    std::size_t m_length = 0;
    std::size_t m_writeByte = 0;
    bool m_failed = false;
};

}  // namespace VTSDK

#pragma once
// A growable byte buffer holding one payload unit (a PSI section run or a PES
// packet) of a PID while it is gathered.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace mpegcore {

class CDataAccumulator {
public:
    static constexpr std::size_t kDefaultSize = 4095;
    static constexpr std::size_t kPacketPayload = 184;
    // Bound of a unit when the owner sets none: well above any PES packet
    // that carries a length, and what an unbounded video PES may reach
    // before it is given up.
    static constexpr std::size_t kDefaultLimit = 8u << 20;

    // `size` 0 takes the default capacity. `limit` is the most the unit may
    // hold; it is raised to the capacity when smaller.
    explicit CDataAccumulator(std::size_t size = 0, std::size_t limit = kDefaultLimit);
    virtual ~CDataAccumulator();

    CDataAccumulator(const CDataAccumulator&) = delete;
    CDataAccumulator& operator=(const CDataAccumulator&) = delete;

    // Appends `size` bytes. The capacity at least doubles when it must grow,
    // so a long unit costs few reallocations. False, with nothing appended
    // and the held bytes untouched, when the unit would pass its limit or
    // the memory cannot be had.
    bool addData(const std::uint8_t* pData, std::size_t size)
    {
        if (size <= m_Size - m_Length && pData) {
            // A whole packet's payload, the common case, is copied inline.
            if (size == kPacketPayload)
                std::memcpy(m_pData.get() + m_Length, pData, kPacketPayload);
            else
                std::memcpy(m_pData.get() + m_Length, pData, size);
            m_Length += size;
            return true;
        }
        return grow(pData, size);
    }

    std::uint8_t* get() { return m_pData.get(); }
    const std::uint8_t* get() const { return m_pData.get(); }
    std::size_t getLength() const { return m_Length; }
    std::size_t getSize() const { return m_Size; }
    std::size_t getLimit() const { return m_Limit; }
    void setLimit(std::size_t limit) { m_Limit = limit < m_Size ? m_Size : limit; }
    void clear() { m_Length = 0; }

private:
    bool grow(const std::uint8_t* pData, std::size_t size);

    struct release {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    // malloc'd, so that growing a large unit can move its pages (realloc)
    // instead of copying them into fresh ones.
    std::unique_ptr<std::uint8_t, release> m_pData;
    std::size_t m_Size = 0;
    std::size_t m_Length = 0;
    std::size_t m_Limit = kDefaultLimit;
};

}  // namespace mpegcore

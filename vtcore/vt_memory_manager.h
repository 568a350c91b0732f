#pragma once
// A ring of variable-size byte blocks over one buffer. A writer always gets
// its block as contiguous bytes: a block that does not fit before the end of
// the buffer starts again at the beginning and the tail is skipped. The reader
// releases blocks in the order they were written. No list of blocks is kept
// (the users keep their own), nothing is allocated outside reset(size), and
// there is no lock: the owner serialises writer and reader.
#include "vtcore/vtalignmemory.h"

#include <cstddef>
#include <cstdint>

namespace VTSDK {

class VTMemoryManager {
public:
    VTMemoryManager() = default;
    ~VTMemoryManager();
    // Two rings over one buffer would hand out the same bytes twice.
    VTMemoryManager(const VTMemoryManager&) = delete;
    VTMemoryManager& operator=(const VTMemoryManager&) = delete;

    // Makes the ring `size` bytes long and empty; the buffer held is reused
    // when it was first reserved at least that large.
    void reset(std::size_t size);
    // Empties the ring; buffer and size stay.
    void reset();

    // Bytes in use, a skipped tail included until the reader passes it.
    std::size_t length() const;
    // Whether lock(length) would give room, without changing anything.
    bool tryLock(std::size_t length) const { return m_Begin != 0 && place(length) != Place::None; }
    // Start of `length` contiguous free bytes, not yet in use; null when
    // there is no such room. May move the write end to the beginning.
    unsigned char* lock(std::size_t length);
    // Puts the `length` bytes at the write end in use. False, and nothing
    // changes, when they are not free.
    bool commit(std::size_t length);
    // lock and commit in one step; null, and nothing changes, without room.
    unsigned char* get(std::size_t length);
    // The reader is done with the block at pData of `length` bytes and with
    // everything written before it. False, and nothing changes, when the
    // block's end is not inside the bytes in use.
    bool put(const unsigned char* pData, std::size_t length);

    // Ring size in bytes (0 before the first reset).
    std::size_t size() const { return m_End - m_Begin; }

private:
    enum class Place { None, AtWriteEnd, WrapToBegin, Restart };
    Place place(std::size_t n) const;

    VTAlignMemory<unsigned char> m_pData;
    // Byte addresses: first byte (B), one past the last (E), oldest byte in
    // use (S, read end) and one past the newest (T, write end); S = T is
    // empty. A ring that was never reset has them all 0 and hands out nothing.
    std::size_t m_Begin = 0;
    std::size_t m_End = 0;
    std::size_t m_curStart = 0;
    std::size_t m_curStop = 0;
};

// Every test compares remaining room by subtraction, so a huge request
// cannot wrap an address sum around and pass.
inline VTMemoryManager::Place VTMemoryManager::place(std::size_t n) const
{
    const std::size_t B = m_Begin, E = m_End, S = m_curStart, T = m_curStop;
    if (S < T) {
        if (n <= E - T)
            return Place::AtWriteEnd;
        // Strict: after a wrap the write end stays behind the read end, so
        // S = T keeps meaning empty.
        if (n < S - B)
            return Place::WrapToBegin;
        return Place::None;
    }
    if (S > T)
        return n < S - T ? Place::AtWriteEnd : Place::None;
    // Empty: a block that does not fit after the read end starts the ring
    // over at the beginning, so any block up to the ring's size fits.
    if (n <= E - S)
        return Place::AtWriteEnd;
    if (n <= E - B)
        return Place::Restart;
    return Place::None;
}

inline std::size_t VTMemoryManager::length() const
{
    if (m_curStart < m_curStop)
        return m_curStop - m_curStart;
    if (m_curStart > m_curStop)
        return (m_End - m_curStart) + (m_curStop - m_Begin);
    return 0;
}

inline unsigned char* VTMemoryManager::lock(std::size_t length)
{
    switch (place(length)) {
    case Place::AtWriteEnd:
        break;
    case Place::WrapToBegin:
        // The tail from here to the end is skipped, even if the writer then
        // gives up; the reader passes it with the last block before it.
        m_curStop = m_Begin;
        break;
    case Place::Restart:
        m_curStart = m_curStop = m_Begin;
        break;
    case Place::None:
        return nullptr;
    }
    return reinterpret_cast<unsigned char*>(m_curStop);
}

inline bool VTMemoryManager::commit(std::size_t length)
{
    const bool fits = m_curStart > m_curStop ? length < m_curStart - m_curStop : length <= m_End - m_curStop;
    if (!fits)
        return false;
    m_curStop += length;
    return true;
}

inline unsigned char* VTMemoryManager::get(std::size_t length)
{
    unsigned char* p = lock(length);
    if (p)
        m_curStop += length;
    return p;
}

inline bool VTMemoryManager::put(const unsigned char* pData, std::size_t length)
{
    const std::size_t p = reinterpret_cast<std::uintptr_t>(pData);
    if (p < m_Begin || p > m_End || length > m_End - p)
        return false;
    const std::size_t q = p + length;
    const std::size_t S = m_curStart, T = m_curStop;
    const bool inUse = S <= T ? (q >= S && q <= T) : (q >= S || q <= T);
    if (!inUse)
        return false;
    if (q == m_End) {
        // The reader reached the end: its next block starts at the
        // beginning. Saying so keeps an emptied ring recognisable as empty.
        m_curStart = m_Begin;
        if (T == m_End)
            m_curStop = m_Begin;
    } else {
        m_curStart = q;
    }
    return true;
}

}  // namespace VTSDK

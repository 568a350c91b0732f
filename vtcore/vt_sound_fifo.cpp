#include "vtcore/vt_sound_fifo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace VTSDK {

// ---- item queue --------------------------------------------------------------

void VTSoundFifo::ItemQueue::push_back(const VTSoundFifoItem& item)
{
    if (m_count == m_slots.size()) {
        std::vector<VTSoundFifoItem> grown(std::max<std::size_t>(16, m_slots.size() * 2));
        for (std::size_t i = 0; i < m_count; ++i)
            grown[i] = (*this)[i];
        m_slots.swap(grown);
        m_head = 0;
    }
    m_slots[(m_head + m_count) % m_slots.size()] = item;
    ++m_count;
}

void VTSoundFifo::ItemQueue::pop_front()
{
    m_head = (m_head + 1) % m_slots.size();
    --m_count;
}

// ---- fifo ----------------------------------------------------------------------

VTSoundFifo::~VTSoundFifo()
{
    clear();
}

bool VTSoundFifo::init(uint64_t nSize, const VTSoundFormat& format, uint32_t nJitter)
{
    if (!format.isValid() || nSize == 0 || nSize > std::numeric_limits<std::size_t>::max())
        return false;
    clear();
    m_memory.reset(static_cast<std::size_t>(nSize));
    m_format = format;
    m_nJitter = nJitter;
    return true;
}

void VTSoundFifo::clear()
{
    while (!m_queue.empty())
        releaseFront();
    m_queue.clear();
    m_nReadPos = 0;
    m_nWritePos = 0;
}

void VTSoundFifo::releaseFront()
{
    const VTSoundFifoItem& item = m_queue.front();
    m_memory.put(item.getData(), item.getSize());
    m_queue.pop_front();
}

int64_t VTSoundFifo::alignDown(int64_t pos) const
{
    const int64_t ba = m_format.block_align();
    return ba ? (pos / ba) * ba : pos;
}

bool VTSoundFifo::put(int64_t nStartPos, const unsigned char* pData, std::size_t size)
{
    return _put(nStartPos, pData, size);
}

bool VTSoundFifo::put(const unsigned char* pData, std::size_t size)
{
    return _put(m_nWritePos, pData, size);
}

bool VTSoundFifo::put(int64_t nStartPos, const VTSound& sound)
{
    const VTSoundFormat& f = sound.format();
    if (f.frequency() != m_format.frequency() || f.channels() != m_format.channels() || f.tag() != m_format.tag() ||
        !f.isValid())
        return false;
    if (f.bit_per_sample() == m_format.bit_per_sample() && f.block_align() == m_format.block_align()) {
        // Only the valid frames: bytes past the sample count are not audio.
        const uint64_t frames = sound.size() / f.block_align();
        const uint64_t n = (sound.samples() == 0 || sound.samples() > frames) ? frames : sound.samples();
        return _put(nStartPos, sound.data(), static_cast<std::size_t>(n) * f.block_align());
    }
    return _convert(nStartPos, sound);
}

bool VTSoundFifo::put(const VTSound& sound)
{
    return put(m_nWritePos, sound);
}

bool VTSoundFifo::startFor(int64_t nStartPos, std::size_t size, int64_t& start) const
{
    int64_t d = 0;
    const bool far = __builtin_sub_overflow(nStartPos, m_nWritePos, &d) || d > static_cast<int64_t>(m_nJitter) ||
                     d < -static_cast<int64_t>(m_nJitter);
    start = far ? alignDown(nStartPos) : m_nWritePos;
    int64_t stop = 0;
    return size <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) &&
           !__builtin_add_overflow(start, static_cast<int64_t>(size), &stop);
}

bool VTSoundFifo::_put(int64_t nStartPos, const unsigned char* pData, std::size_t size)
{
    if (!m_format.isValid() || pData == nullptr)
        return false;
    // Whole frames only, so every position stays on the frame grid.
    size -= size % m_format.block_align();
    int64_t start = 0;
    if (size == 0 || !startFor(nStartPos, size, start))
        return false;
    unsigned char* block = m_memory.lock(size);
    if (block == nullptr)
        return false;
    std::memcpy(block, pData, size);
    return _mark_ready_data(nStartPos, block, size);
}

bool VTSoundFifo::_convert(int64_t nStartPos, const VTSound& sound)
{
    if (!m_format.isValid() || sound.data() == nullptr || sound.size() == 0)
        return false;
    const VTSoundFormat& f = sound.format();
    const uint64_t frames = sound.size() / f.block_align();
    const uint64_t n = (sound.samples() == 0 || sound.samples() > frames) ? frames : sound.samples();
    // The block holds exactly the frames converted, never a stale tail.
    std::size_t size = 0;
    int64_t start = 0;
    if (n == 0 || __builtin_mul_overflow(static_cast<std::size_t>(n), m_format.block_align(), &size) ||
        !startFor(nStartPos, size, start))
        return false;
    unsigned char* block = m_memory.lock(size);
    if (block == nullptr)
        return false;
    VTSound view(block, size, m_format);
    if (!view.copyFrom(sound))
        return false;
    return _mark_ready_data(nStartPos, block, size);
}

bool VTSoundFifo::_mark_ready_data(int64_t nStartPos, unsigned char* pDst, std::size_t size)
{
    int64_t start = 0;
    if (!startFor(nStartPos, size, start) || !m_memory.commit(size))
        return false;
    m_queue.push_back(VTSoundFifoItem(start, pDst, size));
    m_nWritePos = start + static_cast<int64_t>(size);
    return true;
}

bool VTSoundFifo::get(VTSound& sound)
{
    if (!m_format.isValid() || sound.data() == nullptr)
        return false;
    const std::size_t n = sound.size() - sound.size() % m_format.block_align();
    int64_t r = m_nReadPos;
    int64_t e = 0;
    if (n == 0 || n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
        __builtin_add_overflow(r, static_cast<int64_t>(n), &e))
        return false;
    m_nReadPos = e;

    unsigned char* dst = sound.data();
    std::size_t cursor = 0;
    while (cursor < n && !m_queue.empty()) {
        VTSoundFifoItem& f = m_queue.front();
        if (f.getStopPos() <= r) {
            // Behind the reader (late or overlapped by a jump back): dropped unread.
            releaseFront();
            continue;
        }
        if (f.getStartPos() >= e)
            break;
        if (f.getStartPos() < r) {
            f.skipData(static_cast<std::size_t>(r - f.getStartPos()));
        } else if (f.getStartPos() > r) {
            const std::size_t gap = static_cast<std::size_t>(f.getStartPos() - r);
            std::memset(dst + cursor, 0, gap);
            cursor += gap;
            r += static_cast<int64_t>(gap);
        }
        const std::size_t count = std::min(static_cast<std::size_t>(f.getStopPos() - f.getStartPos()), n - cursor);
        std::memcpy(dst + cursor, f.getCurData(), count);
        cursor += count;
        r += static_cast<int64_t>(count);
        f.skipData(count);
        if (f.getStartPos() >= f.getStopPos())
            releaseFront();
    }
    // What no item covers is silence, never the target's old bytes.
    std::memset(dst + cursor, 0, n - cursor);
    return true;
}

bool VTSoundFifo::skipToPos(int64_t nPos)
{
    nPos = alignDown(nPos);
    if (m_nReadPos >= nPos)
        return true;
    m_nReadPos = nPos;
    while (!m_queue.empty() && m_queue.front().getStopPos() <= nPos)
        releaseFront();
    if (!m_queue.empty() && m_queue.front().getStartPos() < nPos) {
        VTSoundFifoItem& f = m_queue.front();
        f.skipData(static_cast<std::size_t>(nPos - f.getStartPos()));
    }
    return true;
}

void VTSoundFifo::PrintDebugInfo(const char* title) const
{
    std::printf("%s VTSoundFifo[%ld]: read=%ld  write=%ld  cnt=%ld:\n", title ? title : "",
                static_cast<long>(reinterpret_cast<intptr_t>(this)), static_cast<long>(m_nReadPos),
                static_cast<long>(m_nWritePos), static_cast<long>(m_queue.size()));
    // A jump is measured from where the previous item stops, which stays
    // right after the front item has been partly read.
    int64_t expected = m_nReadPos;
    for (std::size_t i = 0; i < m_queue.size(); ++i) {
        const VTSoundFifoItem& item = m_queue[i];
        if (item.getStartPos() != expected)
            std::printf("  jump[%d] %ld -> %ld", static_cast<int>(i), static_cast<long>(expected),
                        static_cast<long>(item.getStartPos()));
        expected = item.getStopPos();
    }
    if (m_nWritePos != expected)
        std::printf("  jump[END] %ld -> %ld", static_cast<long>(expected), static_cast<long>(m_nWritePos));
    std::printf("  END.\n");
}

}  // namespace VTSDK

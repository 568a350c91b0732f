#include "mpegcore/vt_mpegts_sync.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace mpegcore {

namespace {

constexpr std::uint8_t kSyncByte = 0x47;
constexpr std::size_t kSmallPacket = 188;
constexpr std::size_t kLargePacket = 204;
// The longest remainder hunting can leave: a chain of 14 spacings of 204
// bytes still waiting for its 15th sync byte, plus one packet.
constexpr std::size_t kHuntReserve = 15 * kLargePacket + kLargePacket;

std::size_t work_buffer_size(std::size_t n)
{
    if (n > std::numeric_limits<std::size_t>::max() / 2)
        return n;  // never reached in practice; the allocation would fail anyway
    return std::max(n + kHuntReserve, 2 * n);
}

// (stop - start) * n / total with the difference taken as signed, so a stop
// time before the start (a clock step back) interpolates backwards instead of
// wrapping to a time far in the future.
std::uint64_t interpolate(std::uint64_t start, std::uint64_t stop, std::size_t n, std::size_t total)
{
    if (total == 0)
        return 0;
    const __int128 diff = static_cast<std::int64_t>(stop - start);
    const __int128 q = diff * static_cast<__int128>(n) / static_cast<__int128>(total);
    return static_cast<std::uint64_t>(q);
}

}  // namespace

vt_mpegts_sync::vt_mpegts_sync(callback_t callback) : m_fCallback(std::move(callback))
{
}

void vt_mpegts_sync::reset(std::size_t size)
{
    m_nTailSize = 0;
    m_bSync = false;
    m_nPacketSize = kSmallPacket;
    m_nMaxTailSize = work_buffer_size(size);
    m_pTail.alloc(m_nMaxTailSize, 8);
}

// A chunk larger than the size given to reset: a bigger work buffer that
// keeps the remainder and the lock, so no packet is lost to the resize.
void vt_mpegts_sync::grow(std::size_t total)
{
    const std::size_t size = work_buffer_size(total);
    VTSDK::VTAlignMemory<unsigned char> bigger;
    bigger.alloc(size, 8);
    if (m_nTailSize)
        std::memcpy(bigger.get(), m_pTail.get(), m_nTailSize);
    m_pTail = std::move(bigger);
    m_nMaxTailSize = size;
}

void vt_mpegts_sync::push_data(std::uint64_t start, std::uint64_t stop, const std::uint8_t* data, std::size_t size)
{
    if (!data || size == 0)
        return;
    if (size > std::numeric_limits<std::size_t>::max() - kHuntReserve - m_nTailSize)
        return;  // cannot be held; nothing sane to do with it
    const std::size_t total = m_nTailSize + size;
    if (!m_pTail.isValid())
        reset(total);
    else if (m_nMaxTailSize < total)
        grow(total);

    const std::uint8_t* work = data;
    std::size_t length = size;
    if (m_nTailSize) {
        std::memcpy(m_pTail.get() + m_nTailSize, data, size);
        work = m_pTail.get();
        length = total;
        m_nTailSize = 0;
    }
    m_tStart = start;
    m_tStop = stop;
    m_nSize = length;
    processing(work, length);
}

std::uint64_t vt_mpegts_sync::time_at(std::size_t offset) const
{
    return m_tStart + interpolate(m_tStart, m_tStop, offset, m_nSize);
}

void vt_mpegts_sync::processing(const std::uint8_t* data, std::size_t size)
{
    const std::uint8_t* p = data;  // start of the current packet or chain
    std::size_t R = size;          // bytes from p to the end

    if (size >= kSmallPacket) {
        const std::uint8_t* q = p;  // the probe
        std::size_t Q = R;          // bytes from q to the end
        std::size_t s = kSmallPacket;
        std::size_t c = 0;  // sync bytes found in a row
        for (;;) {
            if (m_bSync) {
                // Only whole packets leave: a lock kept from an earlier call
                // may meet a remainder shorter than one packet.
                if (R < m_nPacketSize)
                    break;
                if (*p != kSyncByte) {
                    m_bSync = false;
                    q = p;
                    Q = R;
                    c = 0;
                    if (s > R)
                        break;
                    continue;
                }
                m_fCallback(time_at(size - R), p, m_nPacketSize);
                p += m_nPacketSize;
                R -= m_nPacketSize;
                q = p;
                Q = R;
                c = 0;
                continue;
            }

            if (*q != kSyncByte) {
                if (c == 0) {
                    ++m_nCountBadByte;
                    ++p, --R;
                    ++q, --Q;
                } else if (s == kSmallPacket) {
                    // The chain broke at 188: try the same start at 204.
                    q = p;
                    Q = R;
                    s = kLargePacket;
                } else {
                    s = kSmallPacket;
                    ++m_nCountBadByte;
                    ++p, --R;
                    q = p;
                    Q = R;
                }
                c = 0;
                if (s > Q)
                    break;
                continue;
            }

            if (++c == 1) {
                p = q;
                R = Q;
            }
            if (c < m_nMaxCountSyncPkt) {
                q += s;
                Q -= s;
                if (s > Q)
                    break;
                continue;
            }
            // Locked: the first packet handed out is the chain's start.
            m_bSync = true;
            m_nPacketSize = s;
        }
    }

    if (R && p != m_pTail.get())
        std::memmove(m_pTail.get(), p, R);
    m_nTailSize = R;
}

vt_mpegts_accum::vt_mpegts_accum(callback_t callback, std::size_t size)
    : m_nSize(size), m_fCallback(std::move(callback))
{
    if (m_nSize)
        m_pTail.alloc(m_nSize, 8);
}

void vt_mpegts_accum::reset()
{
    m_nLength = 0;
    m_tTimeStamp = 0;
}

std::uint64_t vt_mpegts_accum::size_to_time(std::uint64_t start, std::uint64_t stop, std::size_t total, std::size_t n)
{
    return interpolate(start, stop, n, total);
}

void vt_mpegts_accum::push_data(std::uint64_t start, std::uint64_t stop, const std::uint8_t* data, std::size_t size)
{
    // A chunk size of 0 would never complete a chunk.
    if (!m_fCallback || !data || size == 0 || m_nSize == 0)
        return;
    if (m_nLength > 0) {
        const std::size_t c = std::min(size, m_nSize - m_nLength);
        std::memcpy(m_pTail.get() + m_nLength, data, c);
        if (m_nLength + c < m_nSize) {
            m_nLength += c;
            m_tTimeStamp = start + size_to_time(start, stop, size, c);
            return;
        }
        m_fCallback(m_tTimeStamp, m_pTail.get(), m_nSize);
        m_nLength = 0;
        start += size_to_time(start, stop, size, c);
        data += c;
        size -= c;
    }
    forward_push_data(start, stop, data, size);
}

void vt_mpegts_accum::forward_push_data(std::uint64_t time, std::uint64_t stop, const std::uint8_t* data,
                                        std::size_t size)
{
    while (size >= m_nSize) {
        m_fCallback(time, data, m_nSize);
        time += size_to_time(time, stop, size, m_nSize);
        data += m_nSize;
        size -= m_nSize;
    }
    if (size == 0)
        return;
    std::memcpy(m_pTail.get(), data, size);
    m_nLength = size;
    m_tTimeStamp = time + size_to_time(time, stop, size, size);
}

}  // namespace mpegcore

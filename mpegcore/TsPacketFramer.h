#pragma once
// Cuts a byte stream, delivered in chunks of any size, into 188-byte
// transport packets. Out of sync a 0x47 is taken only when the next packet
// boundary holds one too; in sync every boundary must. With a kept tail, the
// bytes of a partial packet (or of a sync candidate that cannot be confirmed
// yet) are joined to the next chunk's.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mpegcore/MpegHeader.h"
#include "vtcore/vtalignmemory.h"

namespace mpegcore {

class CTsPacketFramer {
public:
    explicit CTsPacketFramer(bool useTail) : m_bUseTail(useTail) { m_tail.alloc(kMaxTail + kJoin, 8); }

    CTsPacketFramer(const CTsPacketFramer&) = delete;
    CTsPacketFramer& operator=(const CTsPacketFramer&) = delete;

    void clear()
    {
        m_lTailLength = 0;
        m_bSynced = false;
    }

    // Hands each packet of the kept tail and `data` to sink.onPacket(p), a
    // byte skipped while hunting to sink.onSyncByteError(), and a sync lost
    // at a boundary to sink.onSyncLost(). Returns the bytes consumed, counted
    // over the kept tail followed by the new bytes.
    template <class Sink>
    std::size_t process(const std::uint8_t* data, std::size_t length, Sink& sink)
    {
        if (!data)
            length = 0;
        const std::size_t tail = m_bUseTail ? m_lTailLength : 0;
        m_lTailLength = 0;
        std::size_t consumed = 0;
        std::size_t pos = 0;
        if (tail) {
            // The kept bytes need at most one more packet and one byte of the
            // new data to be settled, never the whole chunk.
            std::uint8_t* joined = m_tail.get();
            const std::size_t k = length < kJoin ? length : kJoin;
            if (k)
                std::memcpy(joined + tail, data, k);
            pos = scan(joined, tail + k, 0, tail, sink);
            if (pos < tail) {
                // Too few new bytes to settle the kept ones: keep them all.
                const std::size_t keep = tail + k - pos;
                std::memmove(joined, joined + pos, keep);
                m_lTailLength = keep;
                return pos;
            }
            consumed = tail;
            pos -= tail;
        }
        pos = scan(data, length, pos, length, sink);
        if (m_bUseTail && pos < length) {
            m_lTailLength = length - pos;
            std::memmove(m_tail.get(), data + pos, m_lTailLength);
        }
        return consumed + pos;
    }

private:
    // At most one packet is kept (a sync candidate waiting for the byte that
    // confirms it); joining it needs one more packet and one byte.
    static constexpr std::size_t kMaxTail = kTsPacketSize;
    static constexpr std::size_t kJoin = kTsPacketSize + 1;

    // Packets starting in [pos, stop) of buf[0, len); returns where it stopped.
    template <class Sink>
    std::size_t scan(const std::uint8_t* buf, std::size_t len, std::size_t pos, std::size_t stop, Sink& sink)
    {
        while (pos < stop && pos + kTsPacketSize <= len) {
            if (buf[pos] == kTsSyncByte) {
                if (!m_bSynced) {
                    // Out of sync a 0x47 may be any payload byte: take it
                    // only when the next boundary holds one too, and wait for
                    // that byte when it has not arrived yet.
                    if (pos + kTsPacketSize >= len)
                        break;
                    if (buf[pos + kTsPacketSize] != kTsSyncByte) {
                        sink.onSyncByteError();
                        ++pos;
                        continue;
                    }
                    m_bSynced = true;
                }
                sink.onPacket(buf + pos);
                pos += kTsPacketSize;
                continue;
            }
            if (m_bSynced) {
                m_bSynced = false;
                sink.onSyncLost();
            }
            sink.onSyncByteError();
            ++pos;
        }
        return pos;
    }

    VTSDK::VTAlignMemory<std::uint8_t> m_tail;
    std::size_t m_lTailLength = 0;
    bool m_bSynced = false;
    bool m_bUseTail;
};

}  // namespace mpegcore

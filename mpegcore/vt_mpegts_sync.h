#pragma once
// Locks a raw byte stream (an ASI input, delivered in buffers of any size)
// onto its 188- or 204-byte packet grid and hands out whole packets, each
// stamped with a time interpolated from its buffer's start and stop times.
#include "vtcore/vtalignmemory.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace mpegcore {

class vt_mpegts_sync {
public:
    // (time, first byte of the packet (0x47), packet size 188 or 204); the
    // bytes are valid only during the call.
    using callback_t = std::function<void(std::uint64_t, const std::uint8_t*, std::size_t)>;

    explicit vt_mpegts_sync(callback_t callback);
    vt_mpegts_sync(const vt_mpegts_sync&) = delete;
    vt_mpegts_sync& operator=(const vt_mpegts_sync&) = delete;

    // Drops the kept bytes and the lock, and sizes the work buffer for
    // chunks of up to `size` bytes. The bad-byte count stays.
    void reset(std::size_t size);
    // Feeds one chunk received between `start` and `stop`.
    void push_data(std::uint64_t start, std::uint64_t stop, const std::uint8_t* data, std::size_t size);
    // Bytes skipped while hunting for the grid, since construction.
    std::size_t get_bad_bytes() const { return m_nCountBadByte; }

    bool is_locked() const { return m_bSync; }
    std::size_t packet_size() const { return m_nPacketSize; }
    std::size_t kept_bytes() const { return m_nTailSize; }
    std::size_t capacity() const { return m_nMaxTailSize; }

private:
    void processing(const std::uint8_t* data, std::size_t size);
    void grow(std::size_t total);
    std::uint64_t time_at(std::size_t offset) const;

    VTSDK::VTAlignMemory<unsigned char> m_pTail;
    std::size_t m_nTailSize = 0;
    std::size_t m_nMaxTailSize = 0;
    bool m_bSync = false;
    const std::size_t m_nMaxCountSyncPkt = 15;
    std::size_t m_nPacketSize = 188;
    callback_t m_fCallback;
    std::size_t m_nCountBadByte = 0;
    std::uint64_t m_tStart = 0;
    std::uint64_t m_tStop = 0;
    std::size_t m_nSize = 0;
};

// Cuts a byte stream into chunks of a fixed size, each stamped with the time
// of its first byte interpolated from the times of the calls that fed it.
class vt_mpegts_accum {
public:
    using callback_t = std::function<void(std::uint64_t, const std::uint8_t*, std::size_t)>;

    vt_mpegts_accum(callback_t callback, std::size_t size);
    vt_mpegts_accum(const vt_mpegts_accum&) = delete;
    vt_mpegts_accum& operator=(const vt_mpegts_accum&) = delete;

    void reset();
    void push_data(std::uint64_t start, std::uint64_t stop, const std::uint8_t* data, std::size_t size);

    // (stop - start) * n / total, signed and truncated toward zero, as the
    // low 64 bits.
    static std::uint64_t size_to_time(std::uint64_t start, std::uint64_t stop, std::size_t total, std::size_t n);

private:
    void forward_push_data(std::uint64_t time, std::uint64_t stop, const std::uint8_t* data, std::size_t size);

    VTSDK::VTAlignMemory<unsigned char> m_pTail;
    std::size_t m_nSize;
    std::size_t m_nLength = 0;
    std::uint64_t m_tTimeStamp = 0;
    callback_t m_fCallback;
};

}  // namespace mpegcore

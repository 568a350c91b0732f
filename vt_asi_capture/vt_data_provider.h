#pragma once
// Packs transport stream packets into the "video/mpegts" buffers of the
// source pad: seven 188-byte packets a buffer, stamped with the time of the
// first, pushed as soon as a buffer is full. Runs on the capture thread.
#include <gst/gst.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vt_asi_capture/vt_asi_statistics.h"

struct _vt_asi_pad {
    GstPad* pad = nullptr;
};

class vt_data_provider {
public:
    static constexpr std::size_t kPacketSize = 188;

    vt_data_provider(_vt_asi_pad& pad, std::shared_ptr<GstBufferPool> pool, vt_asi_statistics& statistics);
    // A buffer not yet full is dropped, never pushed.
    virtual ~vt_data_provider();
    vt_data_provider(const vt_data_provider&) = delete;
    vt_data_provider& operator=(const vt_data_provider&) = delete;

    // Packs one packet: `whole` copies it as it is (at most 188 bytes);
    // otherwise it is a packet without its sync byte, which is put back.
    // False when no buffer could be had: the packet is lost.
    virtual bool push_data(std::uint64_t time, const std::uint8_t* data, std::size_t size, bool whole);

    std::uint64_t bytes_taken() const { return m_nDataCounter; }

private:
    bool take_buffer(std::uint64_t time);
    void push_buffer();
    void drop_buffer();

    _vt_asi_pad& m_asi_pad;
    std::shared_ptr<GstBufferPool> m_pAsiBufferPool;
    GstBuffer* m_pGstBuffer = nullptr;
    GstMapInfo m_map{};
    std::size_t m_gstBufferSize = 0;
    std::size_t m_nCapacity = 0;  // bytes this buffer takes: whole packets, at most seven
    std::uint64_t m_nDataCounter = 0;
    vt_asi_statistics& m_statistics;
    std::uint32_t m_nPacketCount = 7;
};

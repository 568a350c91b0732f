#include "vt_asi_capture/vt_data_provider.h"

#include <cstring>
#include <string>

#include "vt_shared/vt_buffer_pool.h"

vt_data_provider::vt_data_provider(_vt_asi_pad& pad, std::shared_ptr<GstBufferPool> pool, vt_asi_statistics& statistics)
    : m_asi_pad(pad), m_pAsiBufferPool(std::move(pool)), m_statistics(statistics)
{
}

vt_data_provider::~vt_data_provider()
{
    drop_buffer();
    m_nDataCounter = 0;
    m_pAsiBufferPool.reset();
}

void vt_data_provider::drop_buffer()
{
    if (!m_pGstBuffer)
        return;
    gst_buffer_unmap(m_pGstBuffer, &m_map);
    gst_mini_object_unref(GST_MINI_OBJECT_CAST(m_pGstBuffer));
    m_pGstBuffer = nullptr;
    m_gstBufferSize = 0;
    m_nCapacity = 0;
}

bool vt_data_provider::take_buffer(std::uint64_t time)
{
    GstBuffer* buffer = vt_get_free_buffer(m_pAsiBufferPool);
    if (!buffer) {
        m_statistics.asi().set_error("No free buffers in the buffer pool");
        return false;
    }
    buffer = GST_BUFFER_CAST(gst_mini_object_make_writable(GST_MINI_OBJECT_CAST(buffer)));
    if (!gst_buffer_map(buffer, &m_map, GST_MAP_WRITE)) {
        gst_mini_object_unref(GST_MINI_OBJECT_CAST(buffer));
        m_statistics.asi().set_error("No free buffers in the buffer pool");
        return false;
    }
    // A pool whose buffers are smaller than seven packets (a peer's pool
    // that kept its own size) still gets whole packets, as many as fit.
    const std::size_t full = kPacketSize * m_nPacketCount;
    const std::size_t room = m_map.size < full ? m_map.size : full;
    m_nCapacity = room - room % kPacketSize;
    if (m_nCapacity == 0) {
        gst_buffer_unmap(buffer, &m_map);
        gst_mini_object_unref(GST_MINI_OBJECT_CAST(buffer));
        m_statistics.asi().set_error("No free buffers in the buffer pool");
        return false;
    }
    GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_LIVE);
    GST_BUFFER_PTS(buffer) = time;
    GST_BUFFER_DTS(buffer) = time;
    GST_BUFFER_DURATION(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_OFFSET(buffer) = m_nDataCounter;
    m_nDataCounter += m_nCapacity;
    GST_BUFFER_OFFSET_END(buffer) = m_nDataCounter;
    m_pGstBuffer = buffer;
    m_gstBufferSize = 0;
    return true;
}

void vt_data_provider::push_buffer()
{
    GstBuffer* buffer = m_pGstBuffer;
    gst_buffer_unmap(buffer, &m_map);
    gst_buffer_resize(buffer, 0, static_cast<gssize>(m_gstBufferSize));
    m_pGstBuffer = nullptr;
    m_gstBufferSize = 0;
    m_nCapacity = 0;
    const GstFlowReturn ret = gst_pad_push(m_asi_pad.pad, buffer);
    if (ret != GST_FLOW_OK)
        m_statistics.asi().set_error("Can't push buffer, err = " + std::to_string(static_cast<int>(ret)));
}

bool vt_data_provider::push_data(std::uint64_t time, const std::uint8_t* data, std::size_t size, bool whole)
{
    if (!m_pGstBuffer && !take_buffer(time))
        return false;
    std::uint8_t* out = m_map.data + m_gstBufferSize;
    // Every unit is one packet of at most 188 bytes, and a buffer is pushed
    // as soon as another packet would not fit: a copy never passes its end.
    if (whole) {
        const std::size_t n = size < kPacketSize ? size : kPacketSize;
        if (n)
            std::memcpy(out, data, n);
        m_gstBufferSize += n;
    } else {
        const std::size_t n = size < kPacketSize - 1 ? size : kPacketSize - 1;
        out[0] = 0x47;
        if (n)
            std::memcpy(out + 1, data, n);
        m_gstBufferSize += n + 1;
    }
    if (m_gstBufferSize >= kPacketSize * m_nPacketCount || m_gstBufferSize + kPacketSize > m_nCapacity)
        push_buffer();
    return true;
}

#include "vt_asi_capture/vt_mpegts_provider.h"

#include <cstdint>

vt_mpegts_provider::vt_mpegts_provider(_vt_asi_pad& pad, std::shared_ptr<GstBufferPool> pool,
                                       vt_asi_statistics& statistics, vt_alarms_dispatcher& alarms)
    : vt_data_provider(pad, std::move(pool), statistics), mpegcore::CBaseMpegParser(true), m_alarms(alarms)
{
}

bool vt_mpegts_provider::push_data(std::uint64_t time, const std::uint8_t* data, std::size_t size, bool)
{
    m_tStamp = time;
    m_pData = data;
    m_nSize = size;
    // The parser takes a packet only once the sync byte of the next one is
    // seen, so the first packet of a run is framed in the call after its
    // own: it keeps the time at which it came, not that of the packet that
    // confirmed it.
    const std::size_t consumed = Process(data, size);
    const std::size_t kept = m_nKept + size - consumed;
    if (kept && consumed >= m_nKept)
        m_tKept = time;
    m_nKept = kept;
    m_pData = nullptr;
    m_nSize = 0;
    return true;
}

int vt_mpegts_provider::OnProcess(std::uint32_t, mpegcore::transport_packet& packet)
{
    const auto at = reinterpret_cast<std::uintptr_t>(packet.pStartDataPkt);
    const auto begin = reinterpret_cast<std::uintptr_t>(m_pData);
    const bool kept = at < begin || at - begin >= m_nSize;
    vt_data_provider::push_data(kept ? m_tKept : m_tStamp, packet.pStartDataPkt, packet.lSizePkt, true);
    return 0;
}

void vt_mpegts_provider::on_cc_error(std::uint16_t pid)
{
    m_alarms.cc_event(pid);
}

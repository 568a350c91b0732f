#include "vt_asi_capture/vt_mpegts_provider.h"

vt_mpegts_provider::vt_mpegts_provider(_vt_asi_pad& pad, std::shared_ptr<GstBufferPool> pool,
                                       vt_asi_statistics& statistics, vt_alarms_dispatcher& alarms)
    : vt_data_provider(pad, std::move(pool), statistics), mpegcore::CBaseMpegParser(true), m_alarms(alarms)
{
}

bool vt_mpegts_provider::push_data(std::uint64_t time, const std::uint8_t* data, std::size_t size, bool)
{
    m_tStamp = time;
    Process(data, size);
    return true;
}

int vt_mpegts_provider::OnProcess(std::uint32_t, mpegcore::transport_packet& packet)
{
    vt_data_provider::push_data(m_tStamp, packet.pStartDataPkt, packet.lSizePkt, true);
    return 0;
}

void vt_mpegts_provider::on_cc_error(std::uint16_t pid)
{
    m_alarms.cc_event(pid);
}

#include "vt_asi_capture/vt_t2mi_provider.h"

vt_t2mi_provider::vt_t2mi_provider(_vt_asi_pad& pad, std::shared_ptr<GstBufferPool> pool, vt_asi_statistics& statistics,
                                   std::uint8_t plp, vt_alarms_dispatcher& alarms)
    : vt_data_provider(pad, std::move(pool), statistics), mpegcore::CT2MIToTS(true), m_plp(plp), m_alarms(alarms)
{
    SetPLPID(plp);
}

bool vt_t2mi_provider::push_data(std::uint64_t time, const std::uint8_t* data, std::size_t size, bool)
{
    m_tStamp = time;
    Process(data, size);
    return true;
}

int vt_t2mi_provider::OnTS(std::uint8_t plp, const std::uint8_t* data, std::size_t size)
{
    if (plp == m_plp)
        vt_data_provider::push_data(m_tStamp, data, size, false);
    return 0;
}

void vt_t2mi_provider::on_cc_error(std::uint16_t pid)
{
    m_alarms.cc_event(pid);
}

#pragma once
// T2-MI mode: the outer stream goes through the T2-MI converter; the
// transport packets of one PLP come out of it and are packed.
#include <cstdint>

#include "mpegcore/T2MIToTS.h"
#include "vt_asi_capture/vt_alarms_dispatcher.h"
#include "vt_asi_capture/vt_data_provider.h"

class vt_t2mi_provider : public vt_data_provider, public mpegcore::CT2MIToTS {
public:
    vt_t2mi_provider(_vt_asi_pad& pad, std::shared_ptr<GstBufferPool> pool, vt_asi_statistics& statistics,
                     std::uint8_t plp, vt_alarms_dispatcher& alarms);

    bool push_data(std::uint64_t time, const std::uint8_t* data, std::size_t size, bool whole) override;
    void on_cc_error(std::uint16_t pid) override;

protected:
    int OnTS(std::uint8_t plp, const std::uint8_t* data, std::size_t size) override;

private:
    std::uint64_t m_tStamp = 0;
    std::uint8_t m_plp;
    vt_alarms_dispatcher& m_alarms;
};

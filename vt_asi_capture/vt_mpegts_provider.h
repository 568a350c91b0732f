#pragma once
// Plain transport stream mode: every packet goes through the parser, which
// checks each PID's continuity, and is then packed as it came.
#include <cstddef>
#include <cstdint>

#include "mpegcore/BaseMpegParser.h"
#include "vt_asi_capture/vt_alarms_dispatcher.h"
#include "vt_asi_capture/vt_data_provider.h"

class vt_mpegts_provider : public vt_data_provider, public mpegcore::CBaseMpegParser {
public:
    vt_mpegts_provider(_vt_asi_pad& pad, std::shared_ptr<GstBufferPool> pool, vt_asi_statistics& statistics,
                       vt_alarms_dispatcher& alarms);

    bool push_data(std::uint64_t time, const std::uint8_t* data, std::size_t size, bool whole) override;
    int OnProcess(std::uint32_t index, mpegcore::transport_packet& packet) override;
    void on_cc_error(std::uint16_t pid) override;

private:
    std::uint64_t m_tStamp = 0;  // time of the packet being parsed
    vt_alarms_dispatcher& m_alarms;
    // The bytes of this call: a packet outside them was kept by the parser
    // from an earlier call.
    const std::uint8_t* m_pData = nullptr;
    std::size_t m_nSize = 0;
    // What the parser keeps between calls, and the time of its first byte.
    std::size_t m_nKept = 0;
    std::uint64_t m_tKept = 0;
};

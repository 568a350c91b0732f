#pragma once
// This parser doing the work of ts_work.h, as the ASI capture element runs
// it (tail kept between chunks, every packet handed to OnProcess).
#include "mpegcore/BaseMpegParser.h"
#include "ts_work.h"

class vt_loop : public mpegcore::CBaseMpegParser {
public:
    vt_loop() : CBaseMpegParser(true) {}

    static void feed(void* self, const std::uint8_t* data, std::size_t size)
    {
        static_cast<vt_loop*>(self)->Process(data, size);
    }

    ts_work work{};

    int OnProcess(std::uint32_t, mpegcore::transport_packet&) override
    {
        ++work.packets;
        return 0;
    }
    void on_cc_error(std::uint16_t) override { ++work.cc_errors; }
    int OnPAT(mpegcore::CPAT*) override { return table(); }
    int OnPMT(mpegcore::CBaseMpegProgram*, mpegcore::CPMT*) override { return table(); }
    int OnSDT(mpegcore::CSDT*) override { return table(); }
    using CBaseMpegParser::OnPES;
    int OnPES(std::uint16_t, mpegcore::CBaseStreamTypeMap*, std::uint8_t* data, std::size_t size) override
    {
        ts_work_unit(&work, data, size);
        return 0;
    }

private:
    int table()
    {
        ++work.tables;
        return 0;
    }
};

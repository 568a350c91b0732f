#pragma once
// This parser doing the work of ts_work.h (tail kept between chunks, every
// packet handed to OnProcess), with and without a reader of PES units.
#include "mpegcore/BaseMpegParser.h"
#include "ts_work.h"

// The parser as the ASI elements run it: tables, continuity, every packet
// handed on, and no reader of PES units (so none are gathered).
class vt_packet_loop : public mpegcore::CBaseMpegParser {
public:
    vt_packet_loop() : CBaseMpegParser(true) {}

    static void feed(void* self, const std::uint8_t* data, std::size_t size)
    {
        static_cast<vt_packet_loop*>(self)->Process(data, size);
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

private:
    int table()
    {
        ++work.tables;
        return 0;
    }
};

// The same with every PES unit gathered and read (ts_work.h).
class vt_loop : public vt_packet_loop {
public:
    using CBaseMpegParser::OnPES;
    int OnPES(std::uint16_t, mpegcore::CBaseStreamTypeMap*, std::uint8_t* data, std::size_t size) override
    {
        ts_work_unit(&work, data, size);
        return 0;
    }
};

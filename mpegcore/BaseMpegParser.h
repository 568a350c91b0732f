#pragma once
// Transport stream parser base: the framer cuts 188-byte packets out of a
// byte stream (keeping a partial packet between calls), each packet's header
// and adaptation field are decoded, a continuity and gathering state per PID
// checks and gathers it, sections go through a table keyed by PID and
// table_id into double-buffered tables, and elementary stream packets
// through a table of routes by PID; everything is reported through virtual
// handlers that a derived class overrides.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "mpegcore/BAT.h"
#include "mpegcore/BasePID.h"
#include "mpegcore/CAT.h"
#include "mpegcore/EIT.h"
#include "mpegcore/MpegHeader.h"
#include "mpegcore/NIT.h"
#include "mpegcore/PAT.h"
#include "mpegcore/PMT.h"
#include "mpegcore/SDT.h"
#include "mpegcore/SectionRouter.h"
#include "mpegcore/TDT.h"
#include "mpegcore/TOT.h"
#include "mpegcore/TSDT.h"
#include "mpegcore/TsPacketFramer.h"

namespace mpegcore {

using CMapPMT = std::map<std::uint16_t, std::shared_ptr<CPacketWrapper<CPMT>>>;

class CBaseMpegParser : public vt_mpeg_alarm_event {
public:
    static constexpr std::size_t kPIDCount = 8192;
    // Bound of a gathered PES unit; a longer one is given up.
    static constexpr std::size_t kPESUnitLimit = 4u << 20;

    CPacketWrapper<CPAT> m_PAT;
    CPacketWrapper<CCAT> m_CAT;
    CPacketWrapper<CTSDT> m_TSDT;
    CPacketWrapper<CEIT> m_EIT_Actual;
    CPacketWrapper<CEIT> m_EIT_Other;
    CPacketWrapper<CEIT> m_EIT_Actual_Shedule;
    CPacketWrapper<CEIT> m_EIT_Other_Shedule;
    CPacketWrapper<CSDT> m_SDT_Actual;
    CPacketWrapper<CSDT> m_SDT_Other;
    CPacketWrapper<CBAT> m_BAT;
    CPacketWrapper<CNIT> m_NIT_Actual;
    CPacketWrapper<CNIT> m_NIT_Other;
    CPacketWrapper<CTDT> m_TDT;
    CPacketWrapper<CTOT> m_TOT;
    CMapPMT m_MapPMT;
    // Per-PID state, made when the PID's first packet arrives (null before).
    std::unique_ptr<std::unique_ptr<CBasePID>[]> m_pPIDs;

    // With `bUseTail` the bytes of a partial packet (or of a sync candidate
    // that cannot be confirmed yet) are kept and joined to the next call's.
    explicit CBaseMpegParser(bool bUseTail);
    ~CBaseMpegParser() override;

    CBaseMpegParser(const CBaseMpegParser&) = delete;
    CBaseMpegParser& operator=(const CBaseMpegParser&) = delete;

    // Frames and dispatches the packets in the bytes. Returns the bytes
    // consumed, counted over the kept tail followed by the new bytes.
    std::size_t Process(const std::uint8_t* pData, std::size_t lLength);

    // The state of a PID, or null when none of its packets arrived yet.
    const CBasePID* GetPIDState(std::uint16_t pid) const { return pid < kPIDCount ? m_pPIDs[pid].get() : nullptr; }

    // vt_mpeg_alarm_event: empty by default.
    void on_scrambler_pid(std::uint16_t) override {}
    void on_tei_pid(std::uint16_t) override {}
    void on_ts_sync_lost() override {}
    void on_sync_byte_error() override {}
    void on_pat_error(std::uint16_t) override {}
    void on_cc_error(std::uint16_t) override {}
    void on_pmt_error(std::uint16_t, std::uint16_t) override {}
    void on_pid_error(std::uint16_t) override {}

    // Back to the state after construction; the PID states keep their error
    // counts and rates.
    virtual void Clear();

    // Handlers. The parser ignores their results. Packets, tables and units
    // handed to them belong to the parser: valid for the call, to be copied
    // when kept, never changed. Table handlers run with m_cs held and must
    // not call Process or Clear.
    virtual int OnPreProcess(std::uint32_t, const transport_packet&) { return 0; }
    virtual int OnProcess(std::uint32_t, transport_packet&) { return 0; }
    virtual int OnPAT(CPAT*) { return 0; }
    virtual int OnPMT(CBaseMpegProgram*, CPMT*) { return 0; }
    virtual int OnCAT(CCAT*) { return 0; }
    virtual int OnTSDT(CTSDT*) { return 0; }
    virtual int OnSDT(CSDT*) { return 0; }
    virtual int OnEIT(CEIT*) { return 0; }
    virtual int OnNIT(CNIT*) { return 0; }
    virtual int OnTDT(CTDT*) { return 0; }
    virtual int OnTOT(CTOT*) { return 0; }
    // Each packet of an elementary PID of a tracked PMT, or with a null entry
    // a PCR packet on the PMT's own PCR_PID.
    virtual int OnPES(std::uint16_t /*pmtPid*/, const CBaseStreamTypeMap*, transport_packet*) { return 0; }
    // A unit of an elementary PID, completed by the next unit start. When
    // this default runs, no derived class reads units (an override must not
    // call it): the parser then stops gathering them, which spares it a copy
    // of every elementary stream byte.
    virtual int OnPES(std::uint16_t /*pmtPid*/, CBaseStreamTypeMap*, std::uint8_t* /*data*/, std::size_t /*size*/)
    {
        m_bUnitsUnread = true;
        return 0;
    }
    // Each packet of an elementary PID, with the program's number.
    virtual int OnPES(std::uint16_t /*pmtPid*/, std::uint16_t /*program_number*/, const CBaseStreamTypeMap*,
                      transport_packet*)
    {
        return 0;
    }
    virtual int OnPCR(transport_packet*) { return 0; }
    virtual int OnEMM(transport_packet*) { return 0; }
    virtual int OnECM(transport_packet*) { return 0; }
    virtual int OnBAT(CBAT*) { return 0; }
    virtual int OnNULL(transport_packet*) { return 0; }
    virtual int onOtherPid(transport_packet*) { return 0; }

protected:
    std::mutex m_cs;

private:
    friend class CTsPacketFramer;
    // One thing a packet of a PID takes part in, beyond its own PSI.
    struct Route {
        enum Kind : std::uint8_t { ES, PCR, ECM, EMM };
        Kind kind;
        std::uint16_t pmtPid;
        CPMT* pmt;
        CBaseStreamTypeMap* entry;
    };
    // What a PID carries: sections of a fixed PID or of a PMT the PAT names,
    // units of an elementary stream a PMT lists (kOneES: that stream is the
    // PID's one route).
    enum PidFlag : std::uint8_t { kFixedPSI = 1, kPMT = 2, kES = 4, kOneES = 8 };

    // The framer's sink.
    void onPacket(const std::uint8_t* pkt);
    void clearAf();
    void onSyncByteError() { on_sync_byte_error(); }
    void onSyncLost() { on_ts_sync_lost(); }

    void _clear();
    void routeSections();
    void ClearPMT(const CPAT& pat);
    void dispatch(transport_packet& tp);
    CBasePID& pidState(std::uint16_t pid)
    {
        CBasePID* st = m_slots[pid].state;
        return st ? *st : newPidState(pid);
    }
    CBasePID& newPidState(std::uint16_t pid);
    void configurePid(std::uint16_t pid);
    void sections(std::uint16_t pid, CBasePID& st, const transport_packet& tp);
    void readSections(std::uint16_t pid, CDataAccumulator* unit, std::size_t& pos);
    void elementary(transport_packet& tp, CBasePID& st, std::uint32_t firstRoute, std::uint32_t endRoute);
    void applyPMT(std::uint16_t pid, std::uint8_t* section, std::size_t size);
    void rebuildRoutes();
    void stopGatheringPES();
    template <class T, class Handed>
    void take(CPacketWrapper<T>& w, std::uint8_t* section, std::size_t size, Handed&& handed);

    CTsPacketFramer m_framer;
    CSectionRouter m_router;
    // What the packet path needs of a PID, in one place: its state (owned by
    // m_pPIDs), its routes and what it carries.
    struct PidSlot {
        CBasePID* state;
        std::uint32_t firstRoute;
        std::uint32_t endRoute;
        std::uint8_t flags;  // PidFlag bits
    };

    std::vector<Route> m_routes;                    // ordered by PID, then dispatch order
    std::unique_ptr<std::uint32_t[]> m_routeStart;  // kPIDCount + 1 offsets into m_routes, while they are built
    std::unique_ptr<PidSlot[]> m_slots;             // kPIDCount

    transport_packet m_tp{};
    bool m_bAfDirty = false;
    bool m_bUnitsUnread = false;  // the default unit handler ran
    bool m_bGatherPES = true;
    unsigned m_nEitSkipLines = 0;
};

}  // namespace mpegcore

#include "mpegcore/T2MIToTS.h"

#include <cstring>

#include "mpegcore/mpeg_bitstream.h"
#include "mpegcore/mpeg_crc32.h"

namespace mpegcore {

namespace {

constexpr std::uint8_t kT2MIStreamType = 0x06;
constexpr std::size_t kT2MIHeaderSize = 6;
constexpr std::size_t kT2MICrcSize = 4;
constexpr std::size_t kBBFramePrefix = 3;  // frame_idx, plp_id, intl_frame_start + rfu
constexpr std::size_t kBBHeaderSize = 10;
constexpr std::uint16_t kNoUserPacketStart = 0xFFFF;
constexpr std::uint8_t kTSStreamForm = 3;  // TS_GS '11': transport stream
constexpr std::uint16_t kTSUserPacketBits = 188 * 8;

enum PacketType : std::uint8_t { kBBFrame = 0x00, kAuxiliaryStream = 0x01, kTimestamp = 0x20 };

// CRC-8 of the BBHEADER: generator 0xD5, initial value 0, MSB first.
struct Crc8Table {
    std::uint8_t t[256];
    constexpr Crc8Table() : t()
    {
        for (unsigned i = 0; i < 256; ++i) {
            unsigned r = i;
            for (int b = 0; b < 8; ++b)
                r = (r & 0x80) ? ((r << 1) ^ 0xD5) & 0xFF : (r << 1) & 0xFF;
            t[i] = static_cast<std::uint8_t>(r);
        }
    }
};
constexpr Crc8Table kCrc8;

std::uint8_t bbheader_crc8(const std::uint8_t* p, std::size_t n)
{
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < n; ++i)
        crc = kCrc8.t[crc ^ p[i]];
    return crc;
}

// The 187 bytes of a null packet after its sync byte.
struct NullUnit {
    std::uint8_t b[CT2MIToTS::kUnitSize];
    constexpr NullUnit() : b()
    {
        b[0] = 0x1F;
        b[1] = 0xFF;
        b[2] = 0x10;
        for (std::size_t i = 3; i < CT2MIToTS::kUnitSize; ++i)
            b[i] = 0xFF;
    }
};
constexpr NullUnit kNullUnit;

}  // namespace

CT2MIToTS::CT2MIToTS(bool bUseTail)
    : CBaseMpegParser(bUseTail),
      m_pT2MIData(new std::uint8_t[kReassemblySize]),
      m_pSlots(new std::uint8_t[kPLPCount * kSlotSize])
{
    for (std::size_t i = 0; i < kPLPCount; ++i)
        arrayTSPacket[i].pData = m_pSlots.get() + i * kSlotSize;
}

CT2MIToTS::~CT2MIToTS() = default;

void CT2MIToTS::Clear()
{
    m_T2MIDataLen = 0;
    m_bT2MIDataValid = false;
    m_bHaveCount = false;
    for (TSPaket& s : arrayTSPacket)
        s.Offset = 0;
}

void CT2MIToTS::SetPLPID(std::uint8_t plp)
{
    if (plp != m_plp_id)
        dropPartials();
    m_plp_id = plp;
}

void CT2MIToTS::dropReassembly()
{
    if (m_bT2MIDataValid)
        ++m_counters.reassembly_drops;
    m_T2MIDataLen = 0;
    m_bT2MIDataValid = false;
}

void CT2MIToTS::dropPartials()
{
    for (TSPaket& s : arrayTSPacket) {
        if (s.Offset)
            ++m_counters.partial_drops;
        s.Offset = 0;
    }
}

int CT2MIToTS::OnPMT(CBaseMpegProgram* program, CPMT* pmt)
{
    if (!pmt || pmt->stream_map.size() != 1)
        return 0;
    const std::uint16_t pmtPid = program ? program->map_PID.program_map_PID : 0;
    // Once a program announced the T2-MI stream, only that program's map
    // may move or end it: another single-stream program in the multiplex
    // must not toggle the extraction at every repetition of its PMT.
    if (m_bIsValid && pmtPid != m_wT2MIPMTPID)
        return 0;
    const CBaseStreamTypeMap& es = *pmt->stream_map.begin()->second;
    if (es.stream_type == kT2MIStreamType) {
        if (!m_bIsValid || es.elementary_PID != m_wT2MIPID) {
            dropReassembly();
            dropPartials();
            m_bHaveCount = false;
        }
        m_wT2MIPID = es.elementary_PID;
        m_wT2MIPMTPID = pmtPid;
        m_bIsValid = 1;
    } else {
        m_bIsValid = 0;
    }
    return 0;
}

int CT2MIToTS::OnPES(std::uint16_t pmtPid, const CBaseStreamTypeMap* entry, transport_packet* tp)
{
    // A PID listed by several programs is handed over once per program:
    // take it from the announcing one only.
    if (!m_bIsValid || !entry || !tp || tp->PID != m_wT2MIPID || pmtPid != m_wT2MIPMTPID)
        return 0;
    if (tp->adaptation_field_control == 2)
        return 0;
    // A lost or damaged carrying packet breaks the packet under reassembly
    // and, with it, any user packet split across the BB frames it held.
    const CBasePID* st = GetPIDState(tp->PID);
    const cc_result cc = st ? st->last_result() : cc_result::none;
    if (cc == cc_result::error || cc == cc_result::discontinuity || tp->transport_error_indicator ||
        tp->transport_scrambling_control) {
        dropReassembly();
        dropPartials();
        m_bHaveCount = false;
        if (tp->transport_error_indicator || tp->transport_scrambling_control)
            return 0;
    }
    if (!tp->pCurrDataPkt || tp->lCurrSizePkt <= 0)
        return 0;
    const std::uint8_t* payload = tp->pCurrDataPkt;
    const std::size_t size = static_cast<std::size_t>(tp->lCurrSizePkt);

    if (tp->payload_unit_start_indicator) {
        const std::size_t p = payload[0];
        const std::size_t s = size - 1;
        if (s < p) {
            dropReassembly();
            dropPartials();
            m_bHaveCount = false;
            return 0;
        }
        if (p > 0 && m_bT2MIDataValid) {
            if (m_T2MIDataLen + p < kReassemblySize) {
                std::memcpy(m_pT2MIData.get() + m_T2MIDataLen, payload + 1, p);
                m_T2MIDataLen += p;
            } else {
                dropReassembly();
            }
        }
        ParcerT2MI();
        std::memcpy(m_pT2MIData.get(), payload + 1 + p, s - p);
        m_T2MIDataLen = s - p;
        m_bT2MIDataValid = true;
        return 0;
    }
    if (!m_bT2MIDataValid)
        return 0;
    if (m_T2MIDataLen + size < kReassemblySize) {
        std::memcpy(m_pT2MIData.get() + m_T2MIDataLen, payload, size);
        m_T2MIDataLen += size;
    } else {
        dropReassembly();
    }
    return 0;
}

void CT2MIToTS::ParcerT2MI()
{
    if (!m_bT2MIDataValid)
        return;
    // Several T2-MI packets may begin in one transport packet: walk them by
    // their own lengths, each with its own CRC-32.
    const std::uint8_t* buf = m_pT2MIData.get();
    const std::size_t len = m_T2MIDataLen;
    std::size_t pos = 0;
    while (pos < len) {
        const std::size_t left = len - pos;
        const std::uint8_t* p = buf + pos;
        if (p[0] == 0xFF)  // stuffing up to the next packet start
            return;
        if (left < kT2MIHeaderSize + kT2MICrcSize) {
            ++m_counters.t2mi_errors;
            dropPartials();
            m_bHaveCount = false;
            return;
        }
        const std::size_t payloadBits = std::size_t(p[4]) << 8 | p[5];
        const std::size_t total = kT2MIHeaderSize + (payloadBits + 7) / 8 + kT2MICrcSize;
        if (total > left || mpeg2_crc32(p, total) != 0) {
            // The packet is lost, and the boundaries behind it with it.
            ++m_counters.t2mi_errors;
            dropPartials();
            m_bHaveCount = false;
            return;
        }
        parseOne(p, total);
        pos += total;
    }
}

void CT2MIToTS::parseOne(const std::uint8_t* p, std::size_t size)
{
    ++m_counters.t2mi_packets;
    ts_reader r(p, size);
    std::uint8_t packet_type = 0, packet_count = 0, superframe_idx = 0, t2mi_stream_id = 0;
    std::uint16_t rfu = 0, payload_len = 0;
    r.getBits<8>(packet_type);
    r.getBits<8>(packet_count);
    r.getBits<4>(superframe_idx);
    r.getBits<9>(rfu);
    r.getBits<3>(t2mi_stream_id);
    r.getBits<16>(payload_len);
    // packet_count runs on over every packet of the stream: a jump means a
    // packet went missing, and with it the bytes a split user packet lacks.
    if (m_bHaveCount && packet_count != static_cast<std::uint8_t>(m_lastCount + 1))
        dropPartials();
    m_lastCount = packet_count;
    m_bHaveCount = true;

    const std::uint8_t* payload = p + kT2MIHeaderSize;
    const std::size_t payloadSize = (std::size_t(payload_len) + 7) / 8;
    switch (packet_type) {
    case kBBFrame:
        ParserBBFrame(payload, payloadSize);
        break;
    case kAuxiliaryStream: {
        T2MIAuxiliaryStream aux{};
        r.getBits<8>(aux.frame_idx);
        r.getBits<4>(aux.aux_id);
        r.getBits<12>(aux.rfu);
        const std::size_t fromStart = size - kT2MIHeaderSize;
        aux.pStartAuxSreamData = payload;
        aux.lStartAuxSreamDataSize = static_cast<long>(fromStart);
        const std::size_t skip = fromStart < 3 ? fromStart : 3;
        aux.pAuxSreamData = payload + skip;
        aux.lAuxSreamDataSize = static_cast<long>(fromStart - skip);
        OnAuxiliaryStream(&aux);
        break;
    }
    case kTimestamp: {
        T2MITimeStamp ts{};
        r.getBits<4>(ts.rfu);
        r.getBits<4>(ts.bw);
        r.getBits<40>(ts.T2_timestamp.seconds_since_2000);
        r.getBits<27>(ts.T2_timestamp.subseconds);
        r.getBits<13>(ts.utco);
        OnTimeStamp(&ts);
        break;
    }
    default:
        break;
    }
}

void CT2MIToTS::ParserBBFrame(const std::uint8_t* payload, std::size_t size)
{
    if (size < kBBFramePrefix)
        return;
    ts_reader r(payload, size);
    T2MIBBFrame f{};
    r.getBits<8>(f.frame_idx);
    r.getBits<8>(f.plp_id);
    r.getBits<1>(f.intl_frame_start);
    r.getBits<7>(f.rfu);
    if (f.plp_id != m_plp_id)
        return;
    if (size < kBBFramePrefix + kBBHeaderSize) {
        ++m_counters.bbframes_dropped;
        return;
    }
    const std::uint8_t* header = payload + kBBFramePrefix;
    const std::uint8_t crc = bbheader_crc8(header, kBBHeaderSize - 1);
    T2MIBBHeader& h = f.BBHeader;
    r.getBits<2>(h.MATYPE.TS_TG);
    r.getBits<1>(h.MATYPE.SIS_MIS);
    r.getBits<1>(h.MATYPE.CCM_ACM);
    r.getBits<1>(h.MATYPE.ISSYI);
    r.getBits<1>(h.MATYPE.NPD);
    r.getBits<2>(h.MATYPE.EXT);
    r.getBits<8>(h.MATYPE.ISI);
    r.getBits<16>(h.UPL);
    r.getBits<16>(h.DFL);
    r.getBits<8>(h.SYNC);
    r.getBits<16>(h.SYNCD);
    r.getBits<8>(h.CRC8);
    if (r.failed()) {
        ++m_counters.bbframes_dropped;
        return;
    }
    // The CRC-8 field carries the mode: 0 normal, 1 high efficiency.
    const std::uint8_t mode = crc ^ h.CRC8;
    if (mode > 1) {
        ++m_counters.bbframes_dropped;
        return;
    }
    const bool hem = mode == 1;
    const std::uint8_t* data = header + kBBHeaderSize;
    const std::size_t room = size - kBBFramePrefix - kBBHeaderSize;
    const std::size_t d = h.DFL / 8u;
    if (d > room || (h.DFL & 7u)) {
        ++m_counters.bbframes_dropped;
        dropPartials();
        return;
    }
    // Only transport streams are converted; in normal mode the ISSY field
    // behind each user packet has no length of its own here, so those
    // frames are counted and dropped rather than cut at a guessed stride.
    if (h.MATYPE.TS_TG != kTSStreamForm || (!hem && (h.MATYPE.ISSYI || h.UPL != kTSUserPacketBits))) {
        ++m_counters.bbframes_unconverted;
        dropPartials();
        return;
    }
    // A user packet in the data field: high efficiency mode drops the sync
    // byte; normal mode puts the previous packet's CRC-8 in its place. A
    // deleted-null-packet byte follows each packet when NPD is set.
    const bool npd = h.MATYPE.NPD != 0;
    const unsigned unitOffset = hem ? 0u : 1u;
    const std::size_t stride = (hem ? kUnitSize : kUnitSize + 1) + (npd ? 1 : 0);

    TSPaket& slot = arrayTSPacket[f.plp_id];
    if (slot.Offset && slot.Stride != stride) {
        ++m_counters.partial_drops;
        slot.Offset = 0;
    }
    if (h.SYNCD == kNoUserPacketStart) {
        // No packet starts here: the whole field continues the split one,
        // and may end it exactly.
        if (slot.Offset && slot.Offset + d <= stride) {
            std::memcpy(slot.pData + slot.Offset, data, d);
            slot.Offset = static_cast<std::uint8_t>(slot.Offset + d);
            if (slot.Offset == stride) {
                slot.Offset = 0;
                emit(f.plp_id, slot.pData, unitOffset, npd);
            }
        } else if (slot.Offset) {
            ++m_counters.partial_drops;
            slot.Offset = 0;
        }
    } else {
        const std::size_t k = h.SYNCD / 8u;
        if ((h.SYNCD & 7u) || k > d) {
            ++m_counters.bbframes_dropped;
            dropPartials();
            return;
        }
        if (slot.Offset) {
            if (slot.Offset + k == stride) {
                std::memcpy(slot.pData + slot.Offset, data, k);
                slot.Offset = 0;
                emit(f.plp_id, slot.pData, unitOffset, npd);
            } else {
                ++m_counters.partial_drops;
                slot.Offset = 0;
            }
        }
        const std::uint8_t* at = data + k;
        std::size_t left = d - k;
        for (; left >= stride; left -= stride, at += stride)
            emit(f.plp_id, at, unitOffset, npd);
        if (left) {
            std::memcpy(slot.pData, at, left);
            slot.Offset = static_cast<std::uint8_t>(left);
            slot.Stride = static_cast<std::uint8_t>(stride);
        }
    }
    f.pBBFrameData = data;
    f.lBBFrameSize = static_cast<long>(d);
    ++m_counters.bbframes;
    OnBBFrame(&f);
}

void CT2MIToTS::emit(std::uint8_t plp, const std::uint8_t* userPacket, unsigned unitOffset, bool dnp)
{
    if (dnp) {
        // The count of null packets deleted before this one.
        const unsigned deleted = userPacket[unitOffset + kUnitSize];
        for (unsigned i = 0; i < deleted; ++i)
            OnTS(plp, kNullUnit.b, kUnitSize);
        m_counters.null_packets += deleted;
        m_counters.ts_packets += deleted;
    }
    ++m_counters.ts_packets;
    OnTS(plp, userPacket + unitOffset, kUnitSize);
}

}  // namespace mpegcore

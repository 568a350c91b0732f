// SMPTE 291 packet scan over one line of 10-bit words, with SCTE-104
// (SMPTE 2010) packets decoded into their record. Everything a packet claims
// (data count, payload descriptor, messageSize, num_ops, data_length) is
// checked against the words and bytes that are really there.
#include "platform/libklvanc/vanc.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr unsigned kWordMask = 0x3FF;

// Bit 8 makes bits 0-8 even, bit 9 is its inverse.
bool parity_ok(unsigned w)
{
    const unsigned b8 = (w >> 8) & 1u;
    const unsigned b9 = (w >> 9) & 1u;
    return b8 == (unsigned)(__builtin_popcount(w & 0xFFu) & 1) && b9 != b8;
}

// Reads big-endian fields out of a byte range and fails, sticky, once a
// field would pass its end.
class byte_reader {
public:
    byte_reader(const uint8_t* p, unsigned size) : m_p(p), m_size(size) {}
    bool u8(uint8_t& v)
    {
        if (!need(1))
            return false;
        v = m_p[m_pos++];
        return true;
    }
    bool u16(uint16_t& v)
    {
        if (!need(2))
            return false;
        v = (uint16_t)((m_p[m_pos] << 8) | m_p[m_pos + 1]);
        m_pos += 2;
        return true;
    }
    bool u32(uint32_t& v)
    {
        if (!need(4))
            return false;
        v = ((uint32_t)m_p[m_pos] << 24) | ((uint32_t)m_p[m_pos + 1] << 16) | ((uint32_t)m_p[m_pos + 2] << 8) |
            m_p[m_pos + 3];
        m_pos += 4;
        return true;
    }
    bool skip(unsigned n)
    {
        if (!need(n))
            return false;
        m_pos += n;
        return true;
    }
    unsigned pos() const { return m_pos; }
    unsigned left() const { return m_size - m_pos; }

private:
    bool need(unsigned n)
    {
        if (m_failed || m_size - m_pos < n) {
            m_failed = true;
            return false;
        }
        return true;
    }
    const uint8_t* m_p;
    unsigned m_size;
    unsigned m_pos = 0;
    bool m_failed = false;
};

unsigned time_bytes(uint8_t time_type)
{
    switch (time_type) {
    case 1:
        return 6;
    case 2:
        return 4;
    case 3:
        return 2;
    default:
        return 0;
    }
}

void read_timestamp(byte_reader& r, klvanc_multiple_operation_message_timestamp& ts)
{
    if (!r.u8(ts.time_type))
        return;
    switch (ts.time_type) {
    case 1:
        r.u32(ts.time_type_1.UTC_seconds) && r.u16(ts.time_type_1.UTC_microseconds);
        break;
    case 2:
        r.u8(ts.time_type_2.hours) && r.u8(ts.time_type_2.minutes) && r.u8(ts.time_type_2.seconds) &&
            r.u8(ts.time_type_2.frames);
        break;
    case 3:
        r.u8(ts.time_type_3.GPI_number) && r.u8(ts.time_type_3.GPI_edge);
        break;
    default:
        break;
    }
}

// A splice request shorter than its 14 bytes keeps zeros in what is missing.
void read_splice_request(const uint8_t* data, unsigned size, klvanc_splice_request_data& sr)
{
    byte_reader r(data, size);
    uint8_t type = 0;
    if (r.u8(type))
        sr.splice_insert_type = type;
    r.u32(sr.splice_event_id) && r.u16(sr.unique_program_id) && r.u16(sr.pre_roll_time) && r.u16(sr.brk_duration) &&
        r.u8(sr.avail_num) && r.u8(sr.avails_expected) && r.u8(sr.auto_return_flag);
}

void read_multiple_operation_message(const uint8_t* bytes, unsigned size, klvanc_multiple_operation_message& m)
{
    byte_reader r(bytes, size);
    r.u16(m.rsvd);
    if (!r.u16(m.messageSize))
        return;
    // A packet may carry bytes after the message; never read past either end.
    if (m.messageSize >= 4 && m.messageSize < size) {
        r = byte_reader(bytes, m.messageSize);
        r.skip(4);
    }
    uint8_t claimed = 0;
    if (!(r.u8(m.protocol_version) && r.u8(m.AS_index) && r.u8(m.message_number) && r.u16(m.DPI_PID_index) &&
          r.u8(m.SCTE35_protocol_version)))
        return;
    read_timestamp(r, m.timestamp);
    if (!r.u8(claimed))
        return;
    for (unsigned i = 0; i < claimed && i < KLVANC_MAX_SCTE104_OPS; ++i) {
        klvanc_multiple_operation_message_operation op{};
        if (!(r.u16(op.opID) && r.u16(op.data_length)))
            break;
        const unsigned at = r.pos();
        if (!r.skip(op.data_length))
            break;  // an operation cut short is not kept
        op.data = bytes + at;
        if (op.opID == 0x0101)
            read_splice_request(op.data, op.data_length, op.sr_data);
        m.ops[m.num_ops++] = op;
    }
}

void read_single_operation_message(const uint8_t* bytes, unsigned size, klvanc_single_operation_message& s)
{
    byte_reader r(bytes, size);
    r.u16(s.opID) && r.u16(s.messageSize) && r.u16(s.result) && r.u16(s.result_extension) && r.u8(s.protocol_version) &&
        r.u8(s.AS_index) && r.u8(s.message_number) && r.u16(s.DPI_PID_index);
}

// Fills the context's SCTE-104 record from a packet; false when the packet
// holds no message this layer can hand on.
bool decode_scte_104(klvanc_packet_scte_104_s& rec, const klvanc_packet_header_s& hdr)
{
    std::memset(&rec, 0, sizeof rec);
    rec.hdr = hdr;
    if (hdr.payloadLengthWords < 1)
        return false;
    const uint8_t desc = (uint8_t)hdr.payload[0];
    rec.payloadDescriptorByte = desc;
    rec.version = (desc >> 3) & 3;
    rec.continued_pkt = (desc >> 2) & 1;
    rec.following_pkt = (desc >> 1) & 1;
    rec.duplicate_msg = desc & 1;
    rec.payloadLengthBytes = (uint16_t)(hdr.payloadLengthWords - 1);
    for (unsigned i = 0; i < rec.payloadLengthBytes; ++i)
        rec.payload[i] = (uint8_t)hdr.payload[i + 1];
    // The tail of a message split over packets starts mid-message: it is
    // not a message of its own.
    if (rec.continued_pkt)
        return false;
    if (rec.payloadLengthBytes < 2)
        return false;
    const uint16_t first = (uint16_t)((rec.payload[0] << 8) | rec.payload[1]);
    if (first == 0xFFFF) {
        read_multiple_operation_message(rec.payload, rec.payloadLengthBytes, rec.mo_msg);
    } else {
        rec.mo_msg.rsvd = first;
        read_single_operation_message(rec.payload, rec.payloadLengthBytes, rec.so_msg);
    }
    return true;
}

void dispatch(klvanc_context_s* ctx, klvanc_packet_header_s& hdr)
{
    ++ctx->stats.packets;
    klvanc_callbacks_s* cb = ctx->callbacks;
    if (!cb)
        return;
    if (cb->all)
        cb->all(ctx->callback_context, ctx, &hdr);
    if (hdr.did == KLVANC_DID_SCTE_104 && hdr.dbnsdid == KLVANC_SDID_SCTE_104 && cb->scte_104 && ctx->scte104 &&
        decode_scte_104(*ctx->scte104, hdr))
        cb->scte_104(ctx->callback_context, ctx, ctx->scte104);
}

void put16(uint8_t*& p, uint16_t v)
{
    *p++ = (uint8_t)(v >> 8);
    *p++ = (uint8_t)v;
}

void put32(uint8_t*& p, uint32_t v)
{
    put16(p, (uint16_t)(v >> 16));
    put16(p, (uint16_t)v);
}

}  // namespace

extern "C" {

int klvanc_context_create(klvanc_context_s** ctx)
{
    if (!ctx)
        return -1;
    *ctx = nullptr;
    auto* c = static_cast<klvanc_context_s*>(std::calloc(1, sizeof(klvanc_context_s)));
    if (!c)
        return -1;
    c->scte104 = static_cast<klvanc_packet_scte_104_s*>(std::calloc(1, sizeof(klvanc_packet_scte_104_s)));
    if (!c->scte104) {
        std::free(c);
        return -1;
    }
    *ctx = c;
    return 0;
}

int klvanc_context_destroy(klvanc_context_s* ctx)
{
    if (!ctx)
        return -1;
    std::free(ctx->scte104);
    std::free(ctx);
    return 0;
}

int klvanc_packet_parse(klvanc_context_s* ctx, unsigned int lineNr, const unsigned short* words, unsigned int wordCount)
{
    if (!ctx || !words)
        return -1;
    int found = 0;
    klvanc_packet_header_s hdr;
    unsigned p = 0;
    while (wordCount >= 3 && p <= wordCount - 3) {
        // Most of a line is blanking. A flag starting at q has 0x3FF at q+1:
        // eight words without one rule out eight starting points at once
        // (independent compares the compiler can run side by side).
        while (wordCount - p >= 10) {
            unsigned hit = 0;
            for (unsigned k = 1; k <= 8; ++k)
                hit |= (words[p + k] & kWordMask) == 0x3FF;
            if (hit)
                break;
            p += 8;
        }
        if (wordCount - p < 3)
            break;
        const unsigned w2 = words[p + 2] & kWordMask;
        if (w2 != 0x3FF) {
            p += w2 == 0 ? 2 : 3;
            continue;
        }
        if ((words[p] & kWordMask) != 0 || (words[p + 1] & kWordMask) != 0x3FF) {
            ++p;
            continue;
        }
        if (wordCount - p < 7) {  // flag, DID, SDID, DC and checksum at the least
            ++ctx->stats.truncated;
            break;
        }
        const unsigned did = words[p + 3] & kWordMask;
        const unsigned sdid = words[p + 4] & kWordMask;
        const unsigned dc = words[p + 5] & kWordMask;
        if (!parity_ok(did) || !parity_ok(sdid) || !parity_ok(dc)) {
            ++ctx->stats.parity_errors;
            ++p;
            continue;
        }
        const unsigned count = dc & 0xFF;
        const unsigned cs_at = p + 6 + count;
        if (cs_at >= wordCount) {
            // A flag inside damaged data may claim more than the line holds;
            // a real packet may still follow it.
            ++ctx->stats.truncated;
            ++p;
            continue;
        }
        unsigned sum = did + sdid + dc;
        for (unsigned i = 0; i < count; ++i) {
            const unsigned w = words[p + 6 + i] & kWordMask;
            hdr.payload[i] = (uint16_t)w;
            sum += w;
        }
        sum &= 0x1FF;
        const unsigned cs = words[cs_at] & kWordMask;
        const bool cs_ok = (cs & 0x1FF) == sum && ((cs >> 9) & 1u) != ((cs >> 8) & 1u);
        if (!cs_ok) {
            ++ctx->stats.checksum_errors;
            if (!ctx->allow_bad_checksums) {
                ++p;
                continue;
            }
        }
        hdr.did = (uint16_t)(did & 0xFF);
        hdr.dbnsdid = (uint16_t)(sdid & 0xFF);
        hdr.dc = (uint16_t)count;
        hdr.payloadLengthWords = (uint16_t)count;
        hdr.checksum = (uint16_t)cs;
        hdr.checksumValid = cs_ok ? 1 : 0;
        hdr.lineNr = lineNr;
        hdr.horizontalOffset = p;
        dispatch(ctx, hdr);
        ++found;
        p = cs_at + 1;
    }
    return found;
}

int klvanc_convert_SCTE_104_to_packetBytes(klvanc_context_s* ctx, const klvanc_packet_scte_104_s* pkt, uint8_t** bytes,
                                           uint16_t* byteCount)
{
    if (bytes)
        *bytes = nullptr;
    if (byteCount)
        *byteCount = 0;
    if (!ctx || !pkt || !bytes || !byteCount)
        return -1;
    const klvanc_multiple_operation_message& m = pkt->mo_msg;
    if (m.rsvd != 0xFFFF || m.num_ops > KLVANC_MAX_SCTE104_OPS)
        return -1;

    unsigned long size = 12 + time_bytes(m.timestamp.time_type);
    for (unsigned i = 0; i < m.num_ops; ++i) {
        const auto& op = m.ops[i];
        if (op.opID == 0x0101) {
            size += 4 + 14;
        } else {
            if (op.data_length && !op.data)
                return -1;
            size += 4 + op.data_length;
        }
    }
    if (size > 0xFFFF)
        return -1;
    auto* out = static_cast<uint8_t*>(std::malloc(size));
    if (!out)
        return -1;

    uint8_t* p = out;
    put16(p, 0xFFFF);
    put16(p, (uint16_t)size);
    *p++ = m.protocol_version;
    *p++ = m.AS_index;
    *p++ = m.message_number;
    put16(p, m.DPI_PID_index);
    *p++ = m.SCTE35_protocol_version;
    *p++ = m.timestamp.time_type;
    switch (m.timestamp.time_type) {
    case 1:
        put32(p, m.timestamp.time_type_1.UTC_seconds);
        put16(p, m.timestamp.time_type_1.UTC_microseconds);
        break;
    case 2:
        *p++ = m.timestamp.time_type_2.hours;
        *p++ = m.timestamp.time_type_2.minutes;
        *p++ = m.timestamp.time_type_2.seconds;
        *p++ = m.timestamp.time_type_2.frames;
        break;
    case 3:
        *p++ = m.timestamp.time_type_3.GPI_number;
        *p++ = m.timestamp.time_type_3.GPI_edge;
        break;
    default:
        break;
    }
    *p++ = m.num_ops;
    for (unsigned i = 0; i < m.num_ops; ++i) {
        const auto& op = m.ops[i];
        put16(p, op.opID);
        if (op.opID == 0x0101) {
            const auto& sr = op.sr_data;
            put16(p, 14);
            *p++ = (uint8_t)sr.splice_insert_type;
            put32(p, sr.splice_event_id);
            put16(p, sr.unique_program_id);
            put16(p, sr.pre_roll_time);
            put16(p, sr.brk_duration);
            *p++ = sr.avail_num;
            *p++ = sr.avails_expected;
            *p++ = sr.auto_return_flag;
        } else {
            put16(p, op.data_length);
            if (op.data_length)
                std::memcpy(p, op.data, op.data_length);
            p += op.data_length;
        }
    }
    *bytes = out;
    *byteCount = (uint16_t)size;
    return 0;
}

}  // extern "C"

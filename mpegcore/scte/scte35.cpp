#include "mpegcore/scte/scte35.h"

#include <cstring>
#include <limits>

#include "mpegcore/mpeg_crc32.h"

namespace mpegcore {

namespace {

constexpr std::size_t kNoSize = std::numeric_limits<std::size_t>::max();

// The holder's record of type T, kept when it already holds one so that its
// lists keep their storage from one section to the next.
template <class T>
T& reuse(splice_command_holder& h)
{
    if (T* t = std::get_if<T>(&h))
        return *t;
    return h.emplace<T>();
}

}  // namespace

splice_info_section::splice_info_section(unsigned char* buffer, std::size_t size) : CBaseMpegTable(buffer, size)
{
    table_id = kTableId;
    section_syntax_indicator = 0;
    zero = 0;
    reserved = 3;
    section_length = 0;
}

splice_info_section::~splice_info_section() = default;

void splice_info_section::Clear()
{
    splice_command = std::monostate{};
    descriptors.clear();
    CBaseMpegTable::Clear();
}

bool splice_info_section::read(const unsigned char* data, std::size_t size)
{
    if (!data || size == 0)
        return false;
    ts_reader r(data, size);
    return read(r);
}

bool splice_info_section::read(ts_reader& reader)
{
    descriptors.clear();
    if (readFields(reader))
        return true;
    splice_command = std::monostate{};
    descriptors.clear();
    return false;
}

bool splice_info_section::readFields(ts_reader& reader)
{
    ts_reader body;
    std::uint32_t crc = 0;
    if (!frameSection(reader, kMinSectionLength, true, body, crc))
        return false;
    if (table_id != kTableId || zero != 0 || section_length > kMaxSectionLength)
        return false;
    CRC_32 = crc;

    body.getBits<8>(protocol_version);
    body.getBits<1>(encrypted_packet);
    body.getBits<6>(encryption_algorithm);
    body.getBits<33>(pts_adjustment);
    body.getBits<8>(cw_index);
    body.getBits<12>(reserved1);
    body.getBits<12>(splice_command_length);
    body.getBits<8>(splice_command_type);
    if (body.failed() || encrypted_packet != 0 || !readCommand(body))
        return false;
    body.getBits<16>(descriptor_loop_length);
    ts_reader loop = body.sub(descriptor_loop_length);
    if (body.failed() || !descriptors.read(loop))
        return false;
    // What is left before the CRC is alignment stuffing.
    const std::size_t stuffing = body.getLength();
    alignment_stuffing = static_cast<std::uint8_t>(stuffing > 255 ? 255 : stuffing);
    return true;
}

bool splice_info_section::readCommand(ts_reader& body)
{
    const bool knownLength = splice_command_length != kUnknownCommandLength;
    // With a known length the command is read within it and the loop length
    // is found right behind it, whatever the command used; the legacy 0xFFF
    // lets the command's own syntax say where it ends.
    ts_reader cmd = knownLength ? body.sub(splice_command_length) : body;
    if (body.failed())
        return false;
    bool ok = false;
    switch (splice_command_type) {
    case splice_null_command_type:
    case bandwidth_reservation_command_type:
        splice_command = std::monostate{};
        ok = true;
        break;
    case splice_schedule_command_type:
        ok = scte35_cmd::splice_schedule_f(cmd, reuse<splice_schedule_t>(splice_command));
        break;
    case splice_insert_command_type:
        ok = scte35_cmd::splice_insert_f(cmd, reuse<splice_insert_t>(splice_command));
        break;
    case time_signal_command_type:
        ok = scte35_cmd::time_signal_f(cmd, reuse<splice_time_t>(splice_command));
        break;
    case private_command_command_type:
        ok = knownLength &&
             scte35_cmd::private_command_f(cmd, splice_command_length, reuse<private_command_t>(splice_command));
        break;
    default: {
        if (!knownLength)
            return false;
        ok = cmd.getBytes(reuse<unknown_command_t>(splice_command).command_bytes, splice_command_length);
        break;
    }
    }
    if (!ok)
        return false;
    if (!knownLength)
        body.skipBytes(body.getLength() - cmd.getLength());
    return true;
}

std::size_t splice_info_section::command_size() const
{
    switch (splice_command_type) {
    case splice_null_command_type:
    case bandwidth_reservation_command_type:
        return std::holds_alternative<std::monostate>(splice_command) ? 0 : kNoSize;
    case splice_schedule_command_type:
        if (auto* c = command<splice_schedule_t>())
            return scte35_cmd::splice_schedule_size(*c);
        return kNoSize;
    case splice_insert_command_type:
        if (auto* c = command<splice_insert_t>())
            return scte35_cmd::splice_insert_size(*c);
        return kNoSize;
    case time_signal_command_type:
        if (auto* c = command<splice_time_t>())
            return scte35_cmd::splice_time_size(*c);
        return kNoSize;
    case private_command_command_type:
        if (auto* c = command<private_command_t>())
            return 4 + c->private_length();
        return kNoSize;
    default:
        if (auto* c = command<unknown_command_t>())
            return c->command_bytes.size();
        return std::holds_alternative<std::monostate>(splice_command) ? 0 : kNoSize;
    }
}

bool splice_info_section::writeCommand(ts_writer& w) const
{
    switch (splice_command_type) {
    case splice_null_command_type:
    case bandwidth_reservation_command_type:
        return true;
    case splice_schedule_command_type:
        return scte35_cmd::put_splice_schedule_f(w, *command<splice_schedule_t>());
    case splice_insert_command_type:
        return scte35_cmd::put_splice_insert_f(w, *command<splice_insert_t>());
    case time_signal_command_type:
        return scte35_cmd::put_time_signal_f(w, *command<splice_time_t>());
    case private_command_command_type:
        return scte35_cmd::put_private_command_f(w, *command<private_command_t>());
    default:
        if (auto* c = command<unknown_command_t>())
            return w.putBytes(c->command_bytes.data(), c->command_bytes.size());
        return true;
    }
}

std::uint16_t splice_info_section::calc_section_length()
{
    const std::size_t cmd = command_size();
    std::size_t loop = 0;
    for (const auto& d : descriptors.descriptor)
        loop += std::size_t(d->descriptor_length) + 2;
    const std::size_t n = cmd == kNoSize ? kNoSize : cmd + loop + kMinSectionLength;
    // Anything a section cannot hold reads as 0xFFFF, which write refuses.
    return n > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(n);
}

bool splice_info_section::write(ts_writer& w)
{
    // The command of an encrypted section would have to be encrypted here.
    if (encrypted_packet != 0)
        return false;
    if (w.getCacheBits() % 8 != 0)
        return false;
    const std::size_t cmdSize = command_size();
    if (cmdSize == kNoSize || cmdSize >= kUnknownCommandLength)
        return false;
    // Without a length a private or unknown command could not be found again.
    if (splice_command_length == kUnknownCommandLength &&
        (command<private_command_t>() || command<unknown_command_t>()))
        return false;
    const std::uint16_t length = calc_section_length();
    if (length > kMaxSectionLength)
        return false;

    unsigned char* start = w.getData();
    const std::size_t before = w.getWritedBytes();
    if (splice_command_length != kUnknownCommandLength)
        splice_command_length = static_cast<std::uint16_t>(cmdSize);
    descriptor_loop_length = static_cast<std::uint16_t>(length - kMinSectionLength - cmdSize);

    if (!CBaseMpegTable::write(w))  // sets section_length = calc_section_length()
        return false;
    w.putBits<8>(protocol_version);
    w.putBits<1>(encrypted_packet);
    w.putBits<6>(encryption_algorithm);
    w.putBits<33>(pts_adjustment);
    w.putBits<8>(cw_index);
    w.putBits<12>(reserved1);
    w.putBits<12>(splice_command_length);
    w.putBits<8>(splice_command_type);
    if (w.failed() || !writeCommand(w))
        return false;
    w.putBits<16>(descriptor_loop_length);
    if (w.failed() || !descriptors.write(w))
        return false;
    // Everything but the CRC must be there, no more and no less, so that the
    // lengths written and the CRC's range agree with the bytes.
    if (w.getWritedBytes() - before != std::size_t(section_length) + 3 - 4)
        return false;
    w.flush();
    CRC_32 = mpeg2_crc32(start, std::size_t(section_length) + 3 - 4);
    if (!w.putBits<32>(CRC_32))
        return false;
    w.flush();
    return true;
}

bool splice_info_section::write(unsigned char* data, std::size_t size)
{
    if (!data || size == 0)
        return false;
    ts_writer w(data, size);
    const bool ok = write(w);
    w.flush();
    return ok;
}

bool splice_info_section::RenderTable()
{
    m_lSizeTable = 0;
    if (!m_pDataTable)
        return false;
    std::memset(m_pDataTable, 0, m_lMaxSize);
    ts_writer w(m_pDataTable, m_lMaxSize);
    const bool ok = write(w);
    w.flush();
    if (ok)
        m_lSizeTable = std::size_t(section_length) + 3;
    return ok;
}

void splice_info_section::copyTo(splice_info_section* target) const
{
    if (!target || target == this)
        return;
    copyHeaderTo(target);
    target->section_length = section_length;
    target->protocol_version = protocol_version;
    target->encrypted_packet = encrypted_packet;
    target->encryption_algorithm = encryption_algorithm;
    target->pts_adjustment = pts_adjustment;
    target->cw_index = cw_index;
    target->reserved1 = reserved1;
    target->splice_command_length = splice_command_length;
    target->splice_command_type = splice_command_type;
    target->splice_command = splice_command;
    target->descriptor_loop_length = descriptor_loop_length;
    target->descriptors.clear();
    descriptors.copyTo(target->descriptors);
    target->alignment_stuffing = alignment_stuffing;
    target->E_CRC_32 = E_CRC_32;
    target->CRC_32 = CRC_32;
}

}  // namespace mpegcore

#include "mpegcore/NIT.h"

namespace mpegcore {

void CBaseTransportStream::copyTo(CBaseTransportStream* target) const
{
    if (!target || target == this)
        return;
    target->transport_stream_id = transport_stream_id;
    target->original_network_id = original_network_id;
    target->reserved_future_use = reserved_future_use;
    target->descriptors.clear();
    descriptors.copyTo(target->descriptors);
    target->network_descriptors_length = target->descriptors.getSize();
}

CNIT::CNIT(unsigned char* buffer, std::size_t size) : CBaseMpegTable(buffer, size)
{
}

CNIT::~CNIT() = default;

void CNIT::Clear()
{
    transport_stream.clear();
    descriptors.clear();
    CBaseMpegTable::Clear();
}

bool CNIT::read(ts_reader& reader)
{
    ts_reader body;
    if (!frameSection(reader, kMinSectionLength, true, body, CRC))
        return false;
    readLongHeader(body, network_id, reserved1, version_number, current_next_indicator, section_number,
                   last_section_number);
    body.getBits<4>(reserved_future_use);
    body.getBits<12>(network_descriptors_length);
    ts_reader network = body.sub(network_descriptors_length);
    descriptors.read(network);  // a bad descriptor fails alone
    body.getBits<4>(reserved_future_use1);
    body.getBits<12>(transport_stream_loop_length);
    // One to five stray bytes after the last whole entry are not an entry.
    return body.loop(transport_stream_loop_length, 6, [this](ts_reader& loop) {
        auto entry = std::make_shared<CBaseTransportStream>();
        loop.getBits<16>(entry->transport_stream_id);
        loop.getBits<16>(entry->original_network_id);
        loop.getBits<4>(entry->reserved_future_use);
        loop.getBits<12>(entry->network_descriptors_length);
        ts_reader inner = loop.sub(entry->network_descriptors_length);
        if (loop.failed())
            return false;
        entry->descriptors.read(inner);
        transport_stream.push_back(std::move(entry));
        return true;
    });
}

std::uint16_t CNIT::calc_section_length()
{
    std::size_t length = 13u + descriptors.getSize();
    for (const auto& e : transport_stream)
        length += 6u + e->descriptors.getSize();
    return static_cast<std::uint16_t>(length > 0xFFFF ? 0xFFFF : length);
}

bool CNIT::RenderTable()
{
    std::size_t loop = 0;
    if (descriptors.getSize() > 0xFFF)
        return false;
    for (const auto& e : transport_stream) {
        if (e->descriptors.getSize() > 0xFFF)
            return false;
        loop += 6u + e->descriptors.getSize();
    }
    if (loop > 0xFFF || 13u + descriptors.getSize() + loop > 0xFFF)
        return false;
    return renderSection(
        [this, loop](ts_writer& w) {
            network_descriptors_length = descriptors.getSize();
            transport_stream_loop_length = static_cast<std::uint16_t>(loop);
            writeLongHeader(w, network_id, reserved1, version_number, current_next_indicator, section_number,
                            last_section_number);
            w.putBits<4>(reserved_future_use);
            w.putBits<12>(network_descriptors_length);
            if (!descriptors.write(w))
                return false;
            w.putBits<4>(reserved_future_use1);
            w.putBits<12>(transport_stream_loop_length);
            for (const auto& e : transport_stream) {
                e->network_descriptors_length = e->descriptors.getSize();
                w.putBits<16>(e->transport_stream_id);
                w.putBits<16>(e->original_network_id);
                w.putBits<4>(e->reserved_future_use);
                w.putBits<12>(e->network_descriptors_length);
                if (!e->descriptors.write(w))
                    return false;
            }
            return !w.failed();
        },
        true, CRC);
}

void CNIT::copyTo(CNIT* target) const
{
    if (!target || target == this)
        return;
    copyHeaderTo(target);
    target->section_length = section_length;
    target->network_id = network_id;
    target->reserved1 = reserved1;
    target->version_number = version_number;
    target->current_next_indicator = current_next_indicator;
    target->section_number = section_number;
    target->last_section_number = last_section_number;
    target->reserved_future_use = reserved_future_use;
    descriptors.copyTo(target->descriptors);
    target->network_descriptors_length = target->descriptors.getSize();
    target->reserved_future_use1 = reserved_future_use1;
    std::size_t loop = 0;
    for (const auto& e : target->transport_stream)
        loop += 6u + e->descriptors.getSize();
    for (const auto& e : transport_stream) {
        auto copy = std::make_shared<CBaseTransportStream>();
        e->copyTo(copy.get());
        loop += 6u + copy->descriptors.getSize();
        target->transport_stream.push_back(std::move(copy));
    }
    target->transport_stream_loop_length = static_cast<std::uint16_t>(loop);
    target->CRC = CRC;
    target->section_length = target->calc_section_length();
}

}  // namespace mpegcore

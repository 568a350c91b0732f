#include "mpegcore/BAT.h"

namespace mpegcore {

void CBouquetAssociationStream::copyTo(CBouquetAssociationStream* target) const
{
    if (!target || target == this)
        return;
    target->transport_stream_id = transport_stream_id;
    target->original_network_id = original_network_id;
    target->reserved_future_use = reserved_future_use;
    descriptors.copyTo(target->descriptors);
    target->transport_descriptors_length = target->descriptors.getSize();
}

CBAT::CBAT(unsigned char* buffer, std::size_t size) : CBaseMpegTable(buffer, size)
{
}

CBAT::~CBAT() = default;

void CBAT::Clear()
{
    BouquetAssociationStreamList.clear();
    descriptors.clear();
    CBaseMpegTable::Clear();
}

bool CBAT::read(ts_reader& reader)
{
    ts_reader body;
    if (!frameSection(reader, kMinSectionLength, true, body, CRC))
        return false;
    readLongHeader(body, bouquet_id, reserved1, version_number, current_next_indicator, section_number,
                   last_section_number);
    body.getBits<4>(reserved_future_use2);
    body.getBits<12>(bouquet_descriptors_length);
    ts_reader bouquet = body.sub(bouquet_descriptors_length);
    if (body.failed() || !descriptors.read(bouquet))
        return false;
    body.getBits<4>(reserved_future_use3);
    body.getBits<12>(transport_stream_loop_length);
    // One to five stray bytes after the last whole entry are not an entry.
    return body.loop(transport_stream_loop_length, 6, [this](ts_reader& loop) {
        auto entry = std::make_unique<CBouquetAssociationStream>();
        loop.getBits<16>(entry->transport_stream_id);
        loop.getBits<16>(entry->original_network_id);
        loop.getBits<4>(entry->reserved_future_use);
        loop.getBits<12>(entry->transport_descriptors_length);
        ts_reader inner = loop.sub(entry->transport_descriptors_length);
        if (loop.failed() || !entry->descriptors.read(inner))
            return false;
        BouquetAssociationStreamList.push_back(std::move(entry));
        return true;
    });
}

std::uint16_t CBAT::calc_transport_stream_loop_length() const
{
    std::size_t loop = 0;
    for (const auto& e : BouquetAssociationStreamList)
        loop += 6u + e->descriptors.getSize();
    return static_cast<std::uint16_t>(loop > 0xFFFF ? 0xFFFF : loop);
}

std::uint16_t CBAT::calc_section_length()
{
    const std::size_t length = 13u + calc_transport_stream_loop_length() + descriptors.getSize();
    return static_cast<std::uint16_t>(length > 0xFFFF ? 0xFFFF : length);
}

bool CBAT::RenderTable()
{
    if (descriptors.getSize() > 0xFFF)
        return false;
    for (const auto& e : BouquetAssociationStreamList)
        if (e->descriptors.getSize() > 0xFFF)
            return false;
    if (calc_transport_stream_loop_length() > 0xFFF || calc_section_length() > 0xFFF)
        return false;
    return renderSection(
        [this](ts_writer& w) {
            bouquet_descriptors_length = descriptors.getSize();
            transport_stream_loop_length = calc_transport_stream_loop_length();
            writeLongHeader(w, bouquet_id, reserved1, version_number, current_next_indicator, section_number,
                            last_section_number);
            w.putBits<4>(reserved_future_use2);
            w.putBits<12>(bouquet_descriptors_length);
            if (!descriptors.write(w))
                return false;
            w.putBits<4>(reserved_future_use3);
            w.putBits<12>(transport_stream_loop_length);
            for (const auto& e : BouquetAssociationStreamList) {
                e->transport_descriptors_length = e->descriptors.getSize();
                w.putBits<16>(e->transport_stream_id);
                w.putBits<16>(e->original_network_id);
                w.putBits<4>(e->reserved_future_use);
                w.putBits<12>(e->transport_descriptors_length);
                if (!e->descriptors.write(w))
                    return false;
            }
            return !w.failed();
        },
        true, CRC);
}

void CBAT::copyTo(CBAT* target) const
{
    if (!target || target == this)
        return;
    copyHeaderTo(target);
    target->bouquet_id = bouquet_id;
    target->reserved1 = reserved1;
    target->version_number = version_number;
    target->current_next_indicator = current_next_indicator;
    target->section_number = section_number;
    target->last_section_number = last_section_number;
    target->reserved_future_use2 = reserved_future_use2;
    descriptors.copyTo(target->descriptors);
    target->bouquet_descriptors_length = target->descriptors.getSize();
    target->reserved_future_use3 = reserved_future_use3;
    for (const auto& e : BouquetAssociationStreamList) {
        auto copy = std::make_unique<CBouquetAssociationStream>();
        e->copyTo(copy.get());
        target->BouquetAssociationStreamList.push_back(std::move(copy));
    }
    target->transport_stream_loop_length = target->calc_transport_stream_loop_length();
    target->CRC = CRC;
    target->section_length = target->calc_section_length();
}

}  // namespace mpegcore

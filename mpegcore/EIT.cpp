#include "mpegcore/EIT.h"

#include <cstdio>
#include <stdexcept>

namespace VTSDK {

std::string string_format(const std::string& format, std::uint64_t value)
{
    const int size = std::snprintf(nullptr, 0, format.c_str(), static_cast<unsigned long long>(value)) + 1;
    if (size <= 0)
        throw std::runtime_error("Error during formatting.");
    std::string out(static_cast<std::size_t>(size), '\0');
    std::snprintf(&out[0], out.size(), format.c_str(), static_cast<unsigned long long>(value));
    out.resize(static_cast<std::size_t>(size - 1));
    return out;
}

}  // namespace VTSDK

namespace mpegcore {

bool CEventInfo::read(ts_reader& r)
{
    r.getBits<16>(event_id);
    r.getBits<40>(start_time);
    r.getBits<24>(duration);
    r.getBits<3>(running_status);
    r.getBits<1>(free_CA_mode);
    r.getBits<12>(descriptors_loop_length);
    ts_reader loop = r.sub(descriptors_loop_length);
    if (r.failed())
        return false;
    descriptors.read(loop);  // a bad descriptor fails alone
    return true;
}

bool CEventInfo::write(ts_writer& w)
{
    if (descriptors.getSize() > 0xFFF)
        return false;
    descriptors_loop_length = descriptors.getSize();
    w.putBits<16>(event_id);
    w.putBits<40>(start_time);
    w.putBits<24>(duration);
    w.putBits<3>(running_status);
    w.putBits<1>(free_CA_mode);
    w.putBits<12>(descriptors_loop_length);
    return descriptors.write(w) && !w.failed();
}

void CEventInfo::copyTo(CEventInfo* target) const
{
    if (!target || target == this)
        return;
    target->event_id = event_id;
    target->start_time = start_time;
    target->duration = duration;
    target->running_status = running_status;
    target->free_CA_mode = free_CA_mode;
    target->descriptors.clear();
    descriptors.copyTo(target->descriptors);
    target->descriptors_loop_length = target->descriptors.getSize();
}

CEIT::CEIT(unsigned char* buffer, std::size_t size) : CBaseMpegTable(buffer, size)
{
}

CEIT::~CEIT() = default;

void CEIT::Clear()
{
    eventInfo.clear();
    CBaseMpegTable::Clear();
}

bool CEIT::read(ts_reader& reader)
{
    ts_reader body;
    if (!frameSection(reader, kMinSectionLength, true, body, CRC))
        return false;
    readLongHeader(body, service_id, reserved1, version_number, current_next_indicator, section_number,
                   last_section_number);
    body.getBits<16>(transport_stream_id);
    body.getBits<16>(original_network_id);
    body.getBits<8>(segment_last_section_number);
    body.getBits<8>(last_table_id);
    // One to eleven stray bytes after the last whole event are not an event.
    while (body.getLength() >= 12) {
        auto e = std::make_shared<CEventInfo>();
        if (!e->read(body))
            return false;
        eventInfo.push_back(std::move(e));
    }
    return true;
}

std::uint16_t CEIT::calc_section_length()
{
    std::size_t length = 15;
    for (const auto& e : eventInfo)
        length += 12u + e->descriptors.getSize();
    return static_cast<std::uint16_t>(length > 0xFFFF ? 0xFFFF : length);
}

bool CEIT::describable() const
{
    std::size_t length = 15;
    for (const auto& e : eventInfo) {
        if (e->descriptors.getSize() > 0xFFF)
            return false;
        length += 12u + e->descriptors.getSize();
    }
    return length <= 0xFFF;
}

bool CEIT::write(ts_writer& w)
{
    if (!describable())
        return false;
    w.flush();
    unsigned char* start = w.getData();
    const std::size_t before = w.getWritedBytes();
    if (!CBaseMpegTable::write(w))
        return false;
    writeLongHeader(w, service_id, reserved1, version_number, current_next_indicator, section_number,
                    last_section_number);
    w.putBits<16>(transport_stream_id);
    w.putBits<16>(original_network_id);
    w.putBits<8>(segment_last_section_number);
    w.putBits<8>(last_table_id);
    if (w.failed())
        return false;
    for (const auto& e : eventInfo)
        if (!e->write(w))
            return false;
    w.flush();
    // The CRC covers bytes this writer has put in the buffer itself.
    const std::size_t crcSpan = std::size_t(section_length) - 1;
    if (w.getWritedBytes() - before != crcSpan)
        return false;
    CRC = mpeg2_crc32(start, crcSpan);
    return w.putBits<32>(CRC);
}

bool CEIT::RenderTable()
{
    std::uint32_t unused = 0;
    // write() puts the CRC itself.
    return renderSection([](ts_writer&) { return true; }, false, unused);
}

void CEIT::copyTo(CEIT* target) const
{
    if (!target || target == this)
        return;
    copyHeaderTo(target);
    target->service_id = service_id;
    target->reserved1 = reserved1;
    target->version_number = version_number;
    target->current_next_indicator = current_next_indicator;
    target->section_number = section_number;
    target->last_section_number = last_section_number;
    target->transport_stream_id = transport_stream_id;
    target->original_network_id = original_network_id;
    target->segment_last_section_number = segment_last_section_number;
    target->last_table_id = last_table_id;
    for (const auto& e : eventInfo) {
        auto copy = std::make_shared<CEventInfo>();
        e->copyTo(copy.get());
        target->eventInfo.push_back(std::move(copy));
    }
    target->CRC = CRC;
    target->section_length = target->calc_section_length();
}

}  // namespace mpegcore

#include "mpegcore/SDT.h"

namespace mpegcore {

void CServiceDescriptionSection::copyTo(CServiceDescriptionSection* target) const
{
    if (!target || target == this)
        return;
    target->service_id = service_id;
    target->reserved_future_use = reserved_future_use;
    target->EIT_schedule_flag = EIT_schedule_flag;
    target->EIT_present_following_flag = EIT_present_following_flag;
    target->running_status = running_status;
    target->free_CA_mode = free_CA_mode;
    target->descriptors.clear();
    descriptors.copyTo(target->descriptors);
    target->descriptors_loop_length = target->descriptors.getSize();
}

CSDT::CSDT(unsigned char* buffer, std::size_t size) : CBaseMpegTable(buffer, size)
{
}

CSDT::~CSDT() = default;

void CSDT::Clear()
{
    sds.clear();
    CBaseMpegTable::Clear();
}

bool CSDT::read(ts_reader& reader)
{
    ts_reader body;
    if (!frameSection(reader, kMinSectionLength, true, body, CRC))
        return false;
    readLongHeader(body, transport_stream_id, reserved1, version_number, current_next_indicator, section_number,
                   last_section_number);
    body.getBits<16>(original_network_id);
    body.getBits<8>(reserved_future_use1);
    // One to four stray bytes after the last whole service are not a service.
    while (body.getLength() >= 5) {
        auto s = std::make_shared<CServiceDescriptionSection>();
        body.getBits<16>(s->service_id);
        body.getBits<6>(s->reserved_future_use);
        body.getBits<1>(s->EIT_schedule_flag);
        body.getBits<1>(s->EIT_present_following_flag);
        body.getBits<3>(s->running_status);
        body.getBits<1>(s->free_CA_mode);
        body.getBits<12>(s->descriptors_loop_length);
        ts_reader loop = body.sub(s->descriptors_loop_length);
        if (body.failed())
            return false;
        s->descriptors.read(loop);  // a bad descriptor fails alone
        sds[s->service_id] = std::move(s);
    }
    return true;
}

std::uint16_t CSDT::calc_section_length()
{
    std::size_t length = 12;
    for (const auto& s : sds)
        length += 5u + s.second->descriptors.getSize();
    return static_cast<std::uint16_t>(length > 0xFFFF ? 0xFFFF : length);
}

bool CSDT::RenderTable()
{
    std::size_t length = 12;
    for (const auto& s : sds) {
        if (s.second->descriptors.getSize() > 0xFFF)
            return false;
        length += 5u + s.second->descriptors.getSize();
    }
    if (length > 0xFFF)
        return false;
    return renderSection(
        [this](ts_writer& w) {
            writeLongHeader(w, transport_stream_id, reserved1, version_number, current_next_indicator, section_number,
                            last_section_number);
            w.putBits<16>(original_network_id);
            w.putBits<8>(reserved_future_use1);
            for (const auto& item : sds) {
                CServiceDescriptionSection& s = *item.second;
                s.descriptors_loop_length = s.descriptors.getSize();
                w.putBits<16>(s.service_id);
                w.putBits<6>(s.reserved_future_use);
                w.putBits<1>(s.EIT_schedule_flag);
                w.putBits<1>(s.EIT_present_following_flag);
                w.putBits<3>(s.running_status);
                w.putBits<1>(s.free_CA_mode);
                w.putBits<12>(s.descriptors_loop_length);
                if (!s.descriptors.write(w))
                    return false;
            }
            return !w.failed();
        },
        true, CRC);
}

void CSDT::copyTo(CSDT* target) const
{
    if (!target || target == this)
        return;
    copyHeaderTo(target);
    target->transport_stream_id = transport_stream_id;
    target->reserved1 = reserved1;
    target->version_number = version_number;
    target->current_next_indicator = current_next_indicator;
    target->section_number = section_number;
    target->last_section_number = last_section_number;
    target->original_network_id = original_network_id;
    target->reserved_future_use1 = reserved_future_use1;
    for (const auto& item : sds) {
        auto copy = std::make_shared<CServiceDescriptionSection>();
        item.second->copyTo(copy.get());
        target->sds[item.first] = std::move(copy);
    }
    target->CRC = CRC;
    target->section_length = target->calc_section_length();
}

}  // namespace mpegcore

#include "mpegcore/dvb_descriptors.h"

#include "mpegcore/vtdescriptorregistry.h"

namespace mpegcore {

// ---- network_name_descriptor (0x40)

bool network_name_descriptor::readBody(ts_reader& r)
{
    return r.getBytes(char_, r.getLength());
}

bool network_name_descriptor::writeBody(ts_writer& w) const
{
    return w.putBytes(char_, descriptor_length);
}

static const registered_descriptor<network_name_descriptor> kNetworkName{e_ts_desc_type};

// ---- service_list_descriptor (0x41)

bool service_list_descriptor::readBody(ts_reader& r)
{
    // One or two stray bytes are not an entry; they stay unread, which keeps
    // the descriptor generic with its bytes intact.
    while (r.getLength() >= 3) {
        service s;
        r.getBits<16>(s.service_id);
        r.getBits<8>(s.service_type);
        services.push_back(s);
    }
    return !r.failed();
}

bool service_list_descriptor::writeBody(ts_writer& w) const
{
    for (const service& s : services) {
        w.putBits<16>(s.service_id);
        w.putBits<8>(s.service_type);
    }
    return !w.failed();
}

static const registered_descriptor<service_list_descriptor> kServiceList{e_ts_desc_type};

// ---- bouquet_name_descriptor (0x47)

bool bouquet_name_descriptor::readBody(ts_reader& r)
{
    return r.getBytes(character, r.getLength());
}

bool bouquet_name_descriptor::writeBody(ts_writer& w) const
{
    return w.putBytes(character.data(), character.size());
}

static const registered_descriptor<bouquet_name_descriptor> kBouquetName{e_ts_desc_type};

// ---- service_descriptor (0x48)

bool service_descriptor::readBody(ts_reader& r)
{
    r.getBits<8>(service_type);
    r.getBits<8>(service_provider_name_length);
    r.getBytes(service_provider_name, service_provider_name_length);
    r.getBits<8>(service_name_length);
    r.getBytes(service_name, service_name_length);
    return !r.failed();
}

bool service_descriptor::writeBody(ts_writer& w) const
{
    w.putBits<8>(service_type);
    w.putBits<8>(service_provider_name_length);
    w.putBytes(service_provider_name, service_provider_name_length);
    w.putBits<8>(service_name_length);
    w.putBytes(service_name, service_name_length);
    return !w.failed();
}

static const registered_descriptor<service_descriptor> kService{e_ts_desc_type};

// ---- stream_identifier_descriptor (0x52)

bool stream_identifier_descriptor::readBody(ts_reader& r)
{
    return r.getBits<8>(component_tag);
}

bool stream_identifier_descriptor::writeBody(ts_writer& w) const
{
    return w.putBits<8>(component_tag);
}

static const registered_descriptor<stream_identifier_descriptor> kStreamIdentifier{e_ts_desc_type};

// ---- private_data_specifier_descriptor (0x5F)

bool private_data_specifier_descriptor::readBody(ts_reader& r)
{
    return r.getBits<32>(private_data_specifier);
}

bool private_data_specifier_descriptor::writeBody(ts_writer& w) const
{
    return w.putBits<32>(private_data_specifier);
}

static const registered_descriptor<private_data_specifier_descriptor> kPrivateDataSpecifier{e_ts_desc_type};

// ---- logical_channel_descriptor (0x83)

bool logical_channel_descriptor::readBody(ts_reader& r)
{
    while (r.getLength() >= 4) {
        service s;
        r.getBits<16>(s.service_id);
        r.getBits<1>(s.visible_service_flag);
        r.getBits<5>(s.reserved);
        r.getBits<10>(s.logical_channel_number);
        m_listService.push_back(s);
    }
    return !r.failed();
}

bool logical_channel_descriptor::writeBody(ts_writer& w) const
{
    for (const service& s : m_listService) {
        w.putBits<16>(s.service_id);
        w.putBits<1>(s.visible_service_flag);
        w.putBits<5>(s.reserved);
        w.putBits<10>(s.logical_channel_number);
    }
    return !w.failed();
}

static const registered_descriptor<logical_channel_descriptor> kLogicalChannel{e_ts_desc_type};

// ---- extension_descriptor (0x7F, an extension tag without a class)

bool extension_descriptor::readBody(ts_reader& r)
{
    r.getBits<8>(descriptor_tag_extension);
    return r.getBytes(selector_bytes, r.getLength());
}

bool extension_descriptor::writeBody(ts_writer& w) const
{
    w.putBits<8>(descriptor_tag_extension);
    return w.putBytes(selector_bytes.data(), selector_bytes.size());
}

static const registered_descriptor<extension_descriptor> kExtension{e_ts_desc_type};

// ---- T2_delivery_system_descriptor (0x7F, extension tag 0x04)

bool T2_delivery_system_descriptor::readBody(ts_reader& r)
{
    r.getBits<8>(descriptor_tag_extension);
    r.getBits<8>(plp_id);
    r.getBits<16>(T2_system_id);
    if (has_system_parameters()) {
        r.getBits<2>(SISO_MISO);
        r.getBits<4>(bandwidth);
        r.getBits<2>(reserved_future_use);
        r.getBits<3>(guard_interval);
        r.getBits<3>(transmission_mode);
        r.getBits<1>(other_frequency_flag);
        r.getBits<1>(tfs_flag);
        r.getBytes(cell_loop_bytes, r.getLength());
    }
    return !r.failed();
}

bool T2_delivery_system_descriptor::writeBody(ts_writer& w) const
{
    w.putBits<8>(descriptor_tag_extension);
    w.putBits<8>(plp_id);
    w.putBits<16>(T2_system_id);
    if (has_system_parameters()) {
        w.putBits<2>(SISO_MISO);
        w.putBits<4>(bandwidth);
        w.putBits<2>(reserved_future_use);
        w.putBits<3>(guard_interval);
        w.putBits<3>(transmission_mode);
        w.putBits<1>(other_frequency_flag);
        w.putBits<1>(tfs_flag);
        w.putBytes(cell_loop_bytes.data(), cell_loop_bytes.size());
    }
    return !w.failed();
}

static const registered_extension<T2_delivery_system_descriptor> kT2DeliverySystem{e_ts_desc_type};

// ---- short_event_descriptor (0x4D)

bool short_event_descriptor::readBody(ts_reader& r)
{
    r.getBytes(ISO_639_language_code, 3);
    r.getBits<8>(event_name_length);
    r.getBytes(event_name_char, event_name_length);
    r.getBits<8>(text_length);
    r.getBytes(text_char, text_length);
    return !r.failed();
}

bool short_event_descriptor::writeBody(ts_writer& w) const
{
    w.putBytes(ISO_639_language_code, 3);
    w.putBits<8>(event_name_length);
    w.putBytes(event_name_char, event_name_length);
    w.putBits<8>(text_length);
    w.putBytes(text_char, text_length);
    return !w.failed();
}

static const registered_descriptor<short_event_descriptor> kShortEvent{e_ts_desc_type};

// ---- extended_event_descriptor (0x4E)

bool extended_event_descriptor::readBody(ts_reader& r)
{
    r.getBits<4>(descriptor_number);
    r.getBits<4>(last_descriptor_number);
    r.getBytes(ISO_639_language_code, 3);
    r.getBits<8>(length_of_items);
    // The items are read inside their own length: an item that runs past it
    // fails the descriptor instead of taking the text's bytes.
    const bool itemsRead = r.loop(length_of_items, 1, [this](ts_reader& l) {
        item it;
        l.getBits<8>(it.item_description_length);
        l.getBytes(it.item_description_char, it.item_description_length);
        l.getBits<8>(it.item_length);
        l.getBytes(it.item_char, it.item_length);
        items.push_back(std::move(it));
        return !l.failed();
    });
    r.getBits<8>(text_length);
    r.getBytes(text_char, text_length);
    return itemsRead && !r.failed();
}

bool extended_event_descriptor::writeBody(ts_writer& w) const
{
    // The byte counts come from the length fields; a length that disagrees
    // with the bytes held is refused rather than read past them.
    for (const item& it : items)
        if (it.item_description_char.size() != it.item_description_length || it.item_char.size() != it.item_length)
            return false;
    if (text_char.size() < text_length)
        return false;
    w.putBits<4>(descriptor_number);
    w.putBits<4>(last_descriptor_number);
    w.putBytes(ISO_639_language_code, 3);
    w.putBits<8>(length_of_items);
    for (const item& it : items) {
        w.putBits<8>(it.item_description_length);
        w.putBytes(it.item_description_char.data(), it.item_description_length);
        w.putBits<8>(it.item_length);
        w.putBytes(it.item_char.data(), it.item_length);
    }
    w.putBits<8>(text_length);
    w.putBytes(text_char.data(), text_length);
    return !w.failed();
}

static const registered_descriptor<extended_event_descriptor> kExtendedEvent{e_ts_desc_type};

// ---- parental_rating_descriptor (0x55)

bool parental_rating_descriptor::readBody(ts_reader& r)
{
    while (r.getLength() >= 4) {
        parental p;
        r.getBytes(p.country_code, 3);
        r.getBits<8>(p.rating);
        parentals.push_back(p);
    }
    return !r.failed();
}

bool parental_rating_descriptor::writeBody(ts_writer& w) const
{
    for (const parental& p : parentals) {
        w.putBytes(p.country_code, 3);
        w.putBits<8>(p.rating);
    }
    return !w.failed();
}

static const registered_descriptor<parental_rating_descriptor> kParentalRating{e_ts_desc_type};

// ---- local_time_offset_descriptor (0x58)

bool local_time_offset_descriptor::readBody(ts_reader& r)
{
    while (r.getLength() >= 13) {
        local_time_offset_entry e;
        r.getBytes(e.country_code, 3);
        r.getBits<6>(e.country_region_id);
        r.getBits<1>(e.reserved);
        r.getBits<1>(e.local_time_offset_polarity);
        r.getBits<16>(e.local_time_offset);
        r.getBits<40>(e.time_of_change);
        r.getBits<16>(e.next_time_offset);
        m_listEntry.push_back(e);
    }
    return !r.failed();
}

bool local_time_offset_descriptor::writeBody(ts_writer& w) const
{
    for (const local_time_offset_entry& e : m_listEntry) {
        w.putBytes(e.country_code, 3);
        w.putBits<6>(e.country_region_id);
        w.putBits<1>(e.reserved);
        w.putBits<1>(e.local_time_offset_polarity);
        w.putBits<16>(e.local_time_offset);
        w.putBits<40>(e.time_of_change);
        w.putBits<16>(e.next_time_offset);
    }
    return !w.failed();
}

static const registered_descriptor<local_time_offset_descriptor> kLocalTimeOffset{e_ts_desc_type};

// ---- teletext_descriptor (0x56 and 0x46)

bool teletext_descriptor::readBody(ts_reader& r)
{
    // A part entry at the end fails the read: its missing bytes are not ours.
    while (r.getLength() > 0) {
        teletext_item i;
        r.getBytes(i.ISO_639_language_code, 3);
        r.getBits<5>(i.teletext_type);
        r.getBits<3>(i.teletext_magazine_number);
        r.getBits<8>(i.teletext_page_number);
        if (r.failed())
            return false;
        teletext_list.push_back(i);
    }
    return true;
}

bool teletext_descriptor::writeBody(ts_writer& w) const
{
    for (const teletext_item& i : teletext_list) {
        w.putBytes(i.ISO_639_language_code, 3);
        w.putBits<5>(i.teletext_type);
        w.putBits<3>(i.teletext_magazine_number);
        w.putBits<8>(i.teletext_page_number);
    }
    return !w.failed();
}

static const registered_descriptor<teletext_descriptor> kTeletext{e_ts_desc_type};
static const registered_descriptor<teletext_descriptor> kVbiTeletext{e_ts_desc_type, teletext_descriptor::kVbiTag};

// ---- subtitling_descriptor (0x59)

bool subtitling_descriptor::readBody(ts_reader& r)
{
    while (r.getLength() > 0) {
        subtitling_item i;
        r.getBytes(i.ISO_639_language_code, 3);
        r.getBits<8>(i.subtitling_type);
        r.getBits<16>(i.composition_page_id);
        r.getBits<16>(i.ancillary_page_id);
        if (r.failed())
            return false;
        subtitling_list.push_back(i);
    }
    return true;
}

bool subtitling_descriptor::writeBody(ts_writer& w) const
{
    for (const subtitling_item& i : subtitling_list) {
        w.putBytes(i.ISO_639_language_code, 3);
        w.putBits<8>(i.subtitling_type);
        w.putBits<16>(i.composition_page_id);
        w.putBits<16>(i.ancillary_page_id);
    }
    return !w.failed();
}

static const registered_descriptor<subtitling_descriptor> kSubtitling{e_ts_desc_type};

// ---- VBI_data_descriptor (0x45)

bool VBI_data_descriptor::readBody(ts_reader& r)
{
    while (r.getLength() > 0) {
        service s;
        r.getBits<8>(s.data_service_id);
        r.getBits<8>(s.data_service_descriptor_length);
        r.getBytes(s.service_data, s.data_service_descriptor_length);
        if (r.failed())
            return false;
        service_list.push_back(s);
    }
    return true;
}

bool VBI_data_descriptor::writeBody(ts_writer& w) const
{
    for (const service& s : service_list) {
        w.putBits<8>(s.data_service_id);
        w.putBits<8>(s.data_service_descriptor_length);
        w.putBytes(s.service_data, s.data_service_descriptor_length);
    }
    return !w.failed();
}

static const registered_descriptor<VBI_data_descriptor> kVBIData{e_ts_desc_type};

// ---- ac3_descriptor (0x6A)

bool ac3_descriptor::readBody(ts_reader& r)
{
    r.getBits<1>(component_type_flag);
    r.getBits<1>(bsid_flag);
    r.getBits<1>(mainid_flag);
    r.getBits<1>(asvc_flag);
    r.getBits<4>(reserved_flags);
    if (component_type_flag)
        r.getBits<8>(component_type);
    if (bsid_flag)
        r.getBits<8>(bsid);
    if (mainid_flag)
        r.getBits<8>(mainid);
    if (asvc_flag)
        r.getBits<8>(asvc);
    r.getBytes(additional_info_byte, r.getLength());
    return !r.failed();
}

bool ac3_descriptor::writeBody(ts_writer& w) const
{
    w.putBits<1>(component_type_flag);
    w.putBits<1>(bsid_flag);
    w.putBits<1>(mainid_flag);
    w.putBits<1>(asvc_flag);
    w.putBits<4>(reserved_flags);
    if (component_type_flag)
        w.putBits<8>(component_type);
    if (bsid_flag)
        w.putBits<8>(bsid);
    if (mainid_flag)
        w.putBits<8>(mainid);
    if (asvc_flag)
        w.putBits<8>(asvc);
    w.putBytes(additional_info_byte.data(), additional_info_byte.size());
    return !w.failed();
}

static const registered_descriptor<ac3_descriptor> kAC3{e_ts_desc_type};

}  // namespace mpegcore

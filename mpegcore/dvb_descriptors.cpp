#include "mpegcore/dvb_descriptors.h"

#include "mpegcore/vtdescriptorregistry.h"

namespace mpegcore {

namespace {

// The target of a copy is made by create(), so it is of the source's class;
// a mismatched target gets the base part and nothing else.
template <class T>
T* same_class(base_descriptor* target)
{
    return dynamic_cast<T*>(target);
}

template <class C>
bool get_bytes(ts_reader& r, C* dst, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (!r.getBits<8>(dst[i]))
            return false;
    return true;
}

template <class C>
bool put_bytes(ts_writer& w, const C* src, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (!w.putBits<8>(static_cast<std::uint8_t>(src[i])))
            return false;
    return true;
}

template <class V>
bool append_bytes(ts_reader& r, V& v, std::size_t n)
{
    if (n > r.getLength())
        return false;
    v.reserve(v.size() + n);
    for (std::size_t i = 0; i < n; ++i) {
        typename V::value_type b;
        if (!r.getBits<8>(b))
            return false;
        v.push_back(b);
    }
    return true;
}

// Every byte left in the (bounded) reader.
template <class V>
bool append_rest(ts_reader& r, V& v)
{
    return append_bytes(r, v, r.getLength());
}

template <class C, std::size_t N>
void copy_array(const C (&src)[N], C (&dst)[N], std::size_t n)
{
    for (std::size_t i = 0; i < n && i < N; ++i)
        dst[i] = src[i];
}

}  // namespace

void register_dvb_descriptors(VTDescriptorRegistry& r)
{
    r.add<network_name_descriptor>(e_ts_desc_type, network_name_descriptor::kTag);
    r.add<service_list_descriptor>(e_ts_desc_type, service_list_descriptor::kTag);
    r.add<VBI_data_descriptor>(e_ts_desc_type, VBI_data_descriptor::kTag);
    r.add<teletext_descriptor>(e_ts_desc_type, teletext_descriptor::kVbiTag);
    r.add<teletext_descriptor>(e_ts_desc_type, teletext_descriptor::kTag);
    r.add<bouquet_name_descriptor>(e_ts_desc_type, bouquet_name_descriptor::kTag);
    r.add<service_descriptor>(e_ts_desc_type, service_descriptor::kTag);
    r.add<short_event_descriptor>(e_ts_desc_type, short_event_descriptor::kTag);
    r.add<extended_event_descriptor>(e_ts_desc_type, extended_event_descriptor::kTag);
    r.add<stream_identifier_descriptor>(e_ts_desc_type, stream_identifier_descriptor::kTag);
    r.add<parental_rating_descriptor>(e_ts_desc_type, parental_rating_descriptor::kTag);
    r.add<local_time_offset_descriptor>(e_ts_desc_type, local_time_offset_descriptor::kTag);
    r.add<subtitling_descriptor>(e_ts_desc_type, subtitling_descriptor::kTag);
    r.add<private_data_specifier_descriptor>(e_ts_desc_type, private_data_specifier_descriptor::kTag);
    r.add<ac3_descriptor>(e_ts_desc_type, ac3_descriptor::kTag);
    r.add<extension_descriptor>(e_ts_desc_type, base_descriptor_extension::kTag);
    r.addExtension<T2_delivery_system_descriptor>(e_ts_desc_type, base_descriptor_extension::kTag,
                                                  T2_delivery_system_descriptor::kExtensionTag);
    r.add<logical_channel_descriptor>(e_ts_desc_type, logical_channel_descriptor::kTag);
}

// ---- network_name_descriptor (0x40)

std::shared_ptr<base_descriptor> network_name_descriptor::create() const
{
    return std::make_shared<network_name_descriptor>();
}

void network_name_descriptor::copyTo(base_descriptor* target) const
{
    base_descriptor::copyTo(target);
    if (auto* t = same_class<network_name_descriptor>(target))
        copy_array(char_, t->char_, descriptor_length);
}

bool network_name_descriptor::read(ts_reader& r)
{
    return base_descriptor::read(r) && get_bytes(r, char_, descriptor_length);
}

bool network_name_descriptor::write(ts_writer& w) const
{
    return base_descriptor::write(w) && put_bytes(w, char_, descriptor_length);
}

// ---- service_list_descriptor (0x41)

std::shared_ptr<base_descriptor> service_list_descriptor::create() const
{
    return std::make_shared<service_list_descriptor>();
}

void service_list_descriptor::copyTo(base_descriptor* target) const
{
    base_descriptor::copyTo(target);
    if (auto* t = same_class<service_list_descriptor>(target))
        t->services = services;
}

bool service_list_descriptor::read(ts_reader& r)
{
    if (!base_descriptor::read(r))
        return false;
    // One or two stray bytes are not an entry; they stay unread, which keeps
    // the descriptor generic with its bytes intact.
    while (r.getLength() >= 3) {
        service s;
        if (!(r.getBits<16>(s.service_id) && r.getBits<8>(s.service_type)))
            return false;
        services.push_back(s);
    }
    return true;
}

bool service_list_descriptor::write(ts_writer& w) const
{
    if (!base_descriptor::write(w))
        return false;
    for (const service& s : services)
        if (!(w.putBits<16>(s.service_id) && w.putBits<8>(s.service_type)))
            return false;
    return true;
}

// ---- bouquet_name_descriptor (0x47)

std::shared_ptr<base_descriptor> bouquet_name_descriptor::create() const
{
    return std::make_shared<bouquet_name_descriptor>();
}

void bouquet_name_descriptor::copyTo(base_descriptor* target) const
{
    base_descriptor::copyTo(target);
    if (auto* t = same_class<bouquet_name_descriptor>(target))
        t->character = character;
}

bool bouquet_name_descriptor::read(ts_reader& r)
{
    return base_descriptor::read(r) && append_bytes(r, character, descriptor_length);
}

bool bouquet_name_descriptor::write(ts_writer& w) const
{
    return base_descriptor::write(w) && put_bytes(w, character.data(), character.size());
}

// ---- service_descriptor (0x48)

std::shared_ptr<base_descriptor> service_descriptor::create() const
{
    return std::make_shared<service_descriptor>();
}

void service_descriptor::copyTo(base_descriptor* target) const
{
    base_descriptor::copyTo(target);
    if (auto* t = same_class<service_descriptor>(target)) {
        t->service_type = service_type;
        t->service_provider_name_length = service_provider_name_length;
        copy_array(service_provider_name, t->service_provider_name, service_provider_name_length);
        t->service_name_length = service_name_length;
        copy_array(service_name, t->service_name, service_name_length);
    }
}

bool service_descriptor::read(ts_reader& r)
{
    return base_descriptor::read(r) && r.getBits<8>(service_type) && r.getBits<8>(service_provider_name_length) &&
           get_bytes(r, service_provider_name, service_provider_name_length) &&
           r.getBits<8>(service_name_length) && get_bytes(r, service_name, service_name_length);
}

bool service_descriptor::write(ts_writer& w) const
{
    return base_descriptor::write(w) && w.putBits<8>(service_type) && w.putBits<8>(service_provider_name_length) &&
           put_bytes(w, service_provider_name, service_provider_name_length) &&
           w.putBits<8>(service_name_length) && put_bytes(w, service_name, service_name_length);
}

// ---- stream_identifier_descriptor (0x52)

std::shared_ptr<base_descriptor> stream_identifier_descriptor::create() const
{
    return std::make_shared<stream_identifier_descriptor>();
}

void stream_identifier_descriptor::copyTo(base_descriptor* target) const
{
    base_descriptor::copyTo(target);
    if (auto* t = same_class<stream_identifier_descriptor>(target))
        t->component_tag = component_tag;
}

bool stream_identifier_descriptor::read(ts_reader& r)
{
    return base_descriptor::read(r) && r.getBits<8>(component_tag);
}

bool stream_identifier_descriptor::write(ts_writer& w) const
{
    return base_descriptor::write(w) && w.putBits<8>(component_tag);
}

// ---- private_data_specifier_descriptor (0x5F)

std::shared_ptr<base_descriptor> private_data_specifier_descriptor::create() const
{
    return std::make_shared<private_data_specifier_descriptor>();
}

void private_data_specifier_descriptor::copyTo(base_descriptor* target) const
{
    base_descriptor::copyTo(target);
    if (auto* t = same_class<private_data_specifier_descriptor>(target))
        t->private_data_specifier = private_data_specifier;
}

bool private_data_specifier_descriptor::read(ts_reader& r)
{
    return base_descriptor::read(r) && r.getBits<32>(private_data_specifier);
}

bool private_data_specifier_descriptor::write(ts_writer& w) const
{
    return base_descriptor::write(w) && w.putBits<32>(private_data_specifier);
}

// ---- logical_channel_descriptor (0x83)

std::shared_ptr<base_descriptor> logical_channel_descriptor::create() const
{
    return std::make_shared<logical_channel_descriptor>();
}

void logical_channel_descriptor::copyTo(base_descriptor* target) const
{
    base_descriptor::copyTo(target);
    if (auto* t = same_class<logical_channel_descriptor>(target))
        t->m_listService.insert(t->m_listService.end(), m_listService.begin(), m_listService.end());
}

bool logical_channel_descriptor::read(ts_reader& r)
{
    if (!base_descriptor::read(r))
        return false;
    while (r.getLength() >= 4) {
        service s;
        if (!(r.getBits<16>(s.service_id) && r.getBits<1>(s.visible_service_flag) && r.getBits<5>(s.reserved) &&
              r.getBits<10>(s.logical_channel_number)))
            return false;
        m_listService.push_back(s);
    }
    return true;
}

bool logical_channel_descriptor::write(ts_writer& w) const
{
    if (!base_descriptor::write(w))
        return false;
    for (const service& s : m_listService)
        if (!(w.putBits<16>(s.service_id) && w.putBits<1>(s.visible_service_flag) && w.putBits<5>(s.reserved) &&
              w.putBits<10>(s.logical_channel_number)))
            return false;
    return true;
}

// ---- base_descriptor_extension (0x7F)

std::shared_ptr<base_descriptor> base_descriptor_extension::create() const
{
    return std::make_shared<base_descriptor_extension>();
}

void base_descriptor_extension::copyTo(base_descriptor* target) const
{
    base_descriptor::copyTo(target);
    if (auto* t = same_class<base_descriptor_extension>(target))
        t->descriptor_tag_extension = descriptor_tag_extension;
}

bool base_descriptor_extension::read(ts_reader& r)
{
    return base_descriptor::read(r) && r.getBits<8>(descriptor_tag_extension);
}

bool base_descriptor_extension::write(ts_writer& w) const
{
    return base_descriptor::write(w) && w.putBits<8>(descriptor_tag_extension);
}

// ---- extension_descriptor (0x7F, any extension tag without a class)

std::shared_ptr<base_descriptor> extension_descriptor::create() const
{
    return std::make_shared<extension_descriptor>();
}

void extension_descriptor::copyTo(base_descriptor* target) const
{
    base_descriptor_extension::copyTo(target);
    if (auto* t = same_class<extension_descriptor>(target))
        t->selector_bytes = selector_bytes;
}

bool extension_descriptor::read(ts_reader& r)
{
    return base_descriptor_extension::read(r) && append_rest(r, selector_bytes);
}

bool extension_descriptor::write(ts_writer& w) const
{
    return base_descriptor_extension::write(w) && put_bytes(w, selector_bytes.data(), selector_bytes.size());
}

// ---- T2_delivery_system_descriptor (0x7F, extension tag 0x04)

std::shared_ptr<base_descriptor> T2_delivery_system_descriptor::create() const
{
    return std::make_shared<T2_delivery_system_descriptor>();
}

void T2_delivery_system_descriptor::copyTo(base_descriptor* target) const
{
    base_descriptor_extension::copyTo(target);
    if (auto* t = same_class<T2_delivery_system_descriptor>(target)) {
        t->plp_id = plp_id;
        t->T2_system_id = T2_system_id;
        t->SISO_MISO = SISO_MISO;
        t->bandwidth = bandwidth;
        t->reserved_future_use = reserved_future_use;
        t->guard_interval = guard_interval;
        t->transmission_mode = transmission_mode;
        t->other_frequency_flag = other_frequency_flag;
        t->tfs_flag = tfs_flag;
        t->cell_loop_bytes = cell_loop_bytes;
    }
}

bool T2_delivery_system_descriptor::read(ts_reader& r)
{
    if (!(base_descriptor_extension::read(r) && r.getBits<8>(plp_id) && r.getBits<16>(T2_system_id)))
        return false;
    if (!has_system_parameters())
        return true;  // the short form ends here
    return r.getBits<2>(SISO_MISO) && r.getBits<4>(bandwidth) && r.getBits<2>(reserved_future_use) &&
           r.getBits<3>(guard_interval) && r.getBits<3>(transmission_mode) && r.getBits<1>(other_frequency_flag) &&
           r.getBits<1>(tfs_flag) && append_rest(r, cell_loop_bytes);
}

bool T2_delivery_system_descriptor::write(ts_writer& w) const
{
    if (!(base_descriptor_extension::write(w) && w.putBits<8>(plp_id) && w.putBits<16>(T2_system_id)))
        return false;
    if (!has_system_parameters())
        return true;
    return w.putBits<2>(SISO_MISO) && w.putBits<4>(bandwidth) && w.putBits<2>(reserved_future_use) &&
           w.putBits<3>(guard_interval) && w.putBits<3>(transmission_mode) && w.putBits<1>(other_frequency_flag) &&
           w.putBits<1>(tfs_flag) && put_bytes(w, cell_loop_bytes.data(), cell_loop_bytes.size());
}

// ---- short_event_descriptor (0x4D)

std::shared_ptr<base_descriptor> short_event_descriptor::create() const
{
    return std::make_shared<short_event_descriptor>();
}

void short_event_descriptor::copyTo(base_descriptor* target) const
{
    base_descriptor::copyTo(target);
    if (auto* t = same_class<short_event_descriptor>(target)) {
        copy_array(ISO_639_language_code, t->ISO_639_language_code, 3);
        t->event_name_length = event_name_length;
        copy_array(event_name_char, t->event_name_char, event_name_length);
        t->text_length = text_length;
        copy_array(text_char, t->text_char, text_length);
    }
}

bool short_event_descriptor::read(ts_reader& r)
{
    return base_descriptor::read(r) && get_bytes(r, ISO_639_language_code, 3) && r.getBits<8>(event_name_length) &&
           get_bytes(r, event_name_char, event_name_length) && r.getBits<8>(text_length) &&
           get_bytes(r, text_char, text_length);
}

bool short_event_descriptor::write(ts_writer& w) const
{
    return base_descriptor::write(w) && put_bytes(w, ISO_639_language_code, 3) && w.putBits<8>(event_name_length) &&
           put_bytes(w, event_name_char, event_name_length) && w.putBits<8>(text_length) &&
           put_bytes(w, text_char, text_length);
}

// ---- extended_event_descriptor (0x4E)

std::shared_ptr<base_descriptor> extended_event_descriptor::create() const
{
    return std::make_shared<extended_event_descriptor>();
}

void extended_event_descriptor::copyTo(base_descriptor* target) const
{
    base_descriptor::copyTo(target);
    if (auto* t = same_class<extended_event_descriptor>(target)) {
        t->descriptor_number = descriptor_number;
        t->last_descriptor_number = last_descriptor_number;
        copy_array(ISO_639_language_code, t->ISO_639_language_code, 3);
        t->length_of_items = length_of_items;
        t->items = items;
        t->text_length = text_length;
        t->text_char = text_char;
    }
}

bool extended_event_descriptor::read(ts_reader& r)
{
    if (!(base_descriptor::read(r) && r.getBits<4>(descriptor_number) && r.getBits<4>(last_descriptor_number) &&
          get_bytes(r, ISO_639_language_code, 3) && r.getBits<8>(length_of_items)))
        return false;
    // The items are read inside their own length: an item that runs past it
    // fails the descriptor instead of taking the text's bytes.
    if (length_of_items > r.getLength())
        return false;
    ts_reader loop = bounded_reader(r, length_of_items);
    while (loop.getLength() > 0) {
        item it;
        if (!(loop.getBits<8>(it.item_description_length) &&
              append_bytes(loop, it.item_description_char, it.item_description_length) &&
              loop.getBits<8>(it.item_length) && append_bytes(loop, it.item_char, it.item_length)))
            return false;
        items.push_back(std::move(it));
    }
    r.skipBytes(length_of_items);
    return r.getBits<8>(text_length) && append_bytes(r, text_char, text_length);
}

bool extended_event_descriptor::write(ts_writer& w) const
{
    // The byte counts come from the length fields; a length that disagrees
    // with the bytes held is refused rather than read past them.
    for (const item& it : items)
        if (it.item_description_char.size() != it.item_description_length || it.item_char.size() != it.item_length)
            return false;
    if (text_char.size() < text_length)
        return false;
    if (!(base_descriptor::write(w) && w.putBits<4>(descriptor_number) && w.putBits<4>(last_descriptor_number) &&
          put_bytes(w, ISO_639_language_code, 3) && w.putBits<8>(length_of_items)))
        return false;
    for (const item& it : items)
        if (!(w.putBits<8>(it.item_description_length) &&
              put_bytes(w, it.item_description_char.data(), it.item_description_length) &&
              w.putBits<8>(it.item_length) && put_bytes(w, it.item_char.data(), it.item_length)))
            return false;
    return w.putBits<8>(text_length) && put_bytes(w, text_char.data(), text_length);
}

// ---- parental_rating_descriptor (0x55)

std::shared_ptr<base_descriptor> parental_rating_descriptor::create() const
{
    return std::make_shared<parental_rating_descriptor>();
}

void parental_rating_descriptor::copyTo(base_descriptor* target) const
{
    base_descriptor::copyTo(target);
    if (auto* t = same_class<parental_rating_descriptor>(target))
        t->parentals = parentals;
}

bool parental_rating_descriptor::read(ts_reader& r)
{
    if (!base_descriptor::read(r))
        return false;
    while (r.getLength() >= 4) {
        parental p;
        if (!(get_bytes(r, p.country_code, 3) && r.getBits<8>(p.rating)))
            return false;
        parentals.push_back(p);
    }
    return true;
}

bool parental_rating_descriptor::write(ts_writer& w) const
{
    if (!base_descriptor::write(w))
        return false;
    for (const parental& p : parentals)
        if (!(put_bytes(w, p.country_code, 3) && w.putBits<8>(p.rating)))
            return false;
    return true;
}

// ---- local_time_offset_descriptor (0x58)

std::shared_ptr<base_descriptor> local_time_offset_descriptor::create() const
{
    return std::make_shared<local_time_offset_descriptor>();
}

void local_time_offset_descriptor::copyTo(base_descriptor* target) const
{
    base_descriptor::copyTo(target);
    if (auto* t = same_class<local_time_offset_descriptor>(target))
        for (const auto& e : m_listEntry)
            t->m_listEntry.push_back(std::make_shared<local_time_offset_entry>(*e));
}

bool local_time_offset_descriptor::read(ts_reader& r)
{
    if (!base_descriptor::read(r))
        return false;
    while (r.getLength() >= 13) {
        auto e = std::make_shared<local_time_offset_entry>();
        if (!(get_bytes(r, e->country_code, 3) && r.getBits<6>(e->country_region_id) && r.getBits<1>(e->reserved) &&
              r.getBits<1>(e->local_time_offset_polarity) && r.getBits<16>(e->local_time_offset) &&
              r.getBits<40>(e->time_of_change) && r.getBits<16>(e->next_time_offset)))
            return false;
        m_listEntry.push_back(std::move(e));
    }
    return true;
}

bool local_time_offset_descriptor::write(ts_writer& w) const
{
    if (!base_descriptor::write(w))
        return false;
    for (const auto& e : m_listEntry)
        if (!(put_bytes(w, e->country_code, 3) && w.putBits<6>(e->country_region_id) && w.putBits<1>(e->reserved) &&
              w.putBits<1>(e->local_time_offset_polarity) && w.putBits<16>(e->local_time_offset) &&
              w.putBits<40>(e->time_of_change) && w.putBits<16>(e->next_time_offset)))
            return false;
    return true;
}

// ---- teletext_descriptor (0x56 and 0x46)

std::shared_ptr<base_descriptor> teletext_descriptor::create() const
{
    return std::make_shared<teletext_descriptor>();
}

void teletext_descriptor::copyTo(base_descriptor* target) const
{
    base_descriptor::copyTo(target);
    if (auto* t = same_class<teletext_descriptor>(target))
        for (const auto& i : teletext_list)
            t->teletext_list.push_back(std::make_shared<teletext_item>(*i));
}

bool teletext_descriptor::read(ts_reader& r)
{
    if (!base_descriptor::read(r))
        return false;
    // A part entry at the end fails the read: its missing bytes are not ours.
    while (r.getLength() > 0) {
        auto i = std::make_shared<teletext_item>();
        if (!(get_bytes(r, i->ISO_639_language_code, 3) && r.getBits<5>(i->teletext_type) &&
              r.getBits<3>(i->teletext_magazine_number) && r.getBits<8>(i->teletext_page_number)))
            return false;
        teletext_list.push_back(std::move(i));
    }
    return true;
}

bool teletext_descriptor::write(ts_writer& w) const
{
    if (!base_descriptor::write(w))
        return false;
    for (const auto& i : teletext_list)
        if (!(put_bytes(w, i->ISO_639_language_code, 3) && w.putBits<5>(i->teletext_type) &&
              w.putBits<3>(i->teletext_magazine_number) && w.putBits<8>(i->teletext_page_number)))
            return false;
    return true;
}

// ---- subtitling_descriptor (0x59)

std::shared_ptr<base_descriptor> subtitling_descriptor::create() const
{
    return std::make_shared<subtitling_descriptor>();
}

void subtitling_descriptor::copyTo(base_descriptor* target) const
{
    base_descriptor::copyTo(target);
    if (auto* t = same_class<subtitling_descriptor>(target))
        for (const auto& i : subtitling_list)
            t->subtitling_list.push_back(std::make_shared<subtitling_item>(*i));
}

bool subtitling_descriptor::read(ts_reader& r)
{
    if (!base_descriptor::read(r))
        return false;
    while (r.getLength() > 0) {
        auto i = std::make_shared<subtitling_item>();
        if (!(get_bytes(r, i->ISO_639_language_code, 3) && r.getBits<8>(i->subtitling_type) &&
              r.getBits<16>(i->composition_page_id) && r.getBits<16>(i->ancillary_page_id)))
            return false;
        subtitling_list.push_back(std::move(i));
    }
    return true;
}

bool subtitling_descriptor::write(ts_writer& w) const
{
    if (!base_descriptor::write(w))
        return false;
    for (const auto& i : subtitling_list)
        if (!(put_bytes(w, i->ISO_639_language_code, 3) && w.putBits<8>(i->subtitling_type) &&
              w.putBits<16>(i->composition_page_id) && w.putBits<16>(i->ancillary_page_id)))
            return false;
    return true;
}

// ---- VBI_data_descriptor (0x45)

std::shared_ptr<base_descriptor> VBI_data_descriptor::create() const
{
    return std::make_shared<VBI_data_descriptor>();
}

void VBI_data_descriptor::copyTo(base_descriptor* target) const
{
    base_descriptor::copyTo(target);
    if (auto* t = same_class<VBI_data_descriptor>(target))
        for (const auto& s : service_list)
            t->service_list.push_back(std::make_shared<service>(*s));
}

bool VBI_data_descriptor::read(ts_reader& r)
{
    if (!base_descriptor::read(r))
        return false;
    while (r.getLength() > 0) {
        auto s = std::make_shared<service>();
        if (!(r.getBits<8>(s->data_service_id) && r.getBits<8>(s->data_service_descriptor_length)))
            return false;
        if (s->data_service_descriptor_length > r.getLength())
            return false;
        if (!get_bytes(r, s->service_data, s->data_service_descriptor_length))
            return false;
        service_list.push_back(std::move(s));
    }
    return true;
}

bool VBI_data_descriptor::write(ts_writer& w) const
{
    if (!base_descriptor::write(w))
        return false;
    for (const auto& s : service_list)
        if (!(w.putBits<8>(s->data_service_id) && w.putBits<8>(s->data_service_descriptor_length) &&
              put_bytes(w, s->service_data, s->data_service_descriptor_length)))
            return false;
    return true;
}

// ---- ac3_descriptor (0x6A)

std::shared_ptr<base_descriptor> ac3_descriptor::create() const
{
    return std::make_shared<ac3_descriptor>();
}

void ac3_descriptor::copyTo(base_descriptor* target) const
{
    base_descriptor::copyTo(target);
    if (auto* t = same_class<ac3_descriptor>(target)) {
        t->component_type_flag = component_type_flag;
        t->bsid_flag = bsid_flag;
        t->mainid_flag = mainid_flag;
        t->asvc_flag = asvc_flag;
        t->reserved_flags = reserved_flags;
        t->component_type = component_type;
        t->bsid = bsid;
        t->mainid = mainid;
        t->asvc = asvc;
        t->additional_info_byte = additional_info_byte;
    }
}

bool ac3_descriptor::read(ts_reader& r)
{
    if (!(base_descriptor::read(r) && r.getBits<1>(component_type_flag) && r.getBits<1>(bsid_flag) &&
          r.getBits<1>(mainid_flag) && r.getBits<1>(asvc_flag) && r.getBits<4>(reserved_flags)))
        return false;
    if (component_type_flag == 1 && !r.getBits<8>(component_type))
        return false;
    if (bsid_flag == 1 && !r.getBits<8>(bsid))
        return false;
    if (mainid_flag == 1 && !r.getBits<8>(mainid))
        return false;
    if (asvc_flag == 1 && !r.getBits<8>(asvc))
        return false;
    return append_rest(r, additional_info_byte);
}

bool ac3_descriptor::write(ts_writer& w) const
{
    if (!(base_descriptor::write(w) && w.putBits<1>(component_type_flag) && w.putBits<1>(bsid_flag) &&
          w.putBits<1>(mainid_flag) && w.putBits<1>(asvc_flag) && w.putBits<4>(reserved_flags)))
        return false;
    if (component_type_flag == 1 && !w.putBits<8>(component_type))
        return false;
    if (bsid_flag == 1 && !w.putBits<8>(bsid))
        return false;
    if (mainid_flag == 1 && !w.putBits<8>(mainid))
        return false;
    if (asvc_flag == 1 && !w.putBits<8>(asvc))
        return false;
    return put_bytes(w, additional_info_byte.data(), additional_info_byte.size());
}

}  // namespace mpegcore

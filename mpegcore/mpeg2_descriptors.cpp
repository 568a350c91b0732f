#include "mpegcore/mpeg2_descriptors.h"

#include <algorithm>
#include <cstring>

#include "mpegcore/vtdescriptorregistry.h"

namespace mpegcore {

namespace {

// The target of a copy is made by create(), so it is of the source's class;
// a mismatched target still gets the base part and nothing else.
template <class T>
T* same_class(base_descriptor* target)
{
    return dynamic_cast<T*>(target);
}

// Number of trailing bytes after the four fixed ones of the registration and
// CA descriptors, or -1 when they would overflow the array.
int trailing_bytes(std::uint8_t descriptor_length, std::size_t capacity)
{
    if (descriptor_length <= 4)
        return 0;
    const std::size_t n = std::size_t(descriptor_length) - 4;
    return n > capacity ? -1 : int(n);
}

}  // namespace

void register_mpeg2_system_descriptors(VTDescriptorRegistry& r)
{
    r.add<video_stream_descriptor>(e_ts_desc_type, video_stream_descriptor::kTag);
    r.add<audio_stream_descriptor>(e_ts_desc_type, audio_stream_descriptor::kTag);
    r.add<registration_descriptor>(e_ts_desc_type, registration_descriptor::kTag);
    r.add<CA_descriptor>(e_ts_desc_type, CA_descriptor::kTag);
    r.add<ISO_639_language_descriptor>(e_ts_desc_type, ISO_639_language_descriptor::kTag);
    r.add<multiplex_buffer_utilization_descriptor>(e_ts_desc_type, multiplex_buffer_utilization_descriptor::kTag);
    r.add<smoothing_buffer_descriptor>(e_ts_desc_type, smoothing_buffer_descriptor::kTag);
    r.add<STD_descriptor>(e_ts_desc_type, STD_descriptor::kTag);
}

// ---- video_stream_descriptor (0x02)

std::shared_ptr<base_descriptor> video_stream_descriptor::create() const
{
    return std::make_shared<video_stream_descriptor>();
}

void video_stream_descriptor::copyTo(base_descriptor* target) const
{
    base_descriptor::copyTo(target);
    if (auto* t = same_class<video_stream_descriptor>(target)) {
        t->multiple_frame_rate_flag = multiple_frame_rate_flag;
        t->frame_rate_code = frame_rate_code;
        t->MPEG_1_only_flag = MPEG_1_only_flag;
        t->constrained_parameter_flag = constrained_parameter_flag;
        t->still_picture_flag = still_picture_flag;
        t->profile_and_level_indication = profile_and_level_indication;
        t->chroma_format = chroma_format;
        t->frame_rate_extension_flag = frame_rate_extension_flag;
        t->reserved = reserved;
    }
}

bool video_stream_descriptor::read(ts_reader& r)
{
    if (!base_descriptor::read(r))
        return false;
    if (!(r.getBits<1>(multiple_frame_rate_flag) && r.getBits<4>(frame_rate_code) &&
          r.getBits<1>(MPEG_1_only_flag) && r.getBits<1>(constrained_parameter_flag) &&
          r.getBits<1>(still_picture_flag)))
        return false;
    if (MPEG_1_only_flag)
        return true;
    return r.getBits<8>(profile_and_level_indication) && r.getBits<2>(chroma_format) &&
           r.getBits<1>(frame_rate_extension_flag) && r.getBits<5>(reserved);
}

bool video_stream_descriptor::write(ts_writer& w) const
{
    if (!base_descriptor::write(w))
        return false;
    if (!(w.putBits<1>(multiple_frame_rate_flag) && w.putBits<4>(frame_rate_code) &&
          w.putBits<1>(MPEG_1_only_flag) && w.putBits<1>(constrained_parameter_flag) &&
          w.putBits<1>(still_picture_flag)))
        return false;
    if (MPEG_1_only_flag)
        return true;
    return w.putBits<8>(profile_and_level_indication) && w.putBits<2>(chroma_format) &&
           w.putBits<1>(frame_rate_extension_flag) && w.putBits<5>(reserved);
}

// ---- audio_stream_descriptor (0x03)

std::shared_ptr<base_descriptor> audio_stream_descriptor::create() const
{
    return std::make_shared<audio_stream_descriptor>();
}

void audio_stream_descriptor::copyTo(base_descriptor* target) const
{
    base_descriptor::copyTo(target);
    if (auto* t = same_class<audio_stream_descriptor>(target)) {
        t->free_format_flag = free_format_flag;
        t->ID = ID;
        t->layer = layer;
        t->variable_rate_audio_indicator = variable_rate_audio_indicator;
        t->reserved = reserved;
    }
}

bool audio_stream_descriptor::read(ts_reader& r)
{
    return base_descriptor::read(r) && r.getBits<1>(free_format_flag) && r.getBits<1>(ID) &&
           r.getBits<2>(layer) && r.getBits<1>(variable_rate_audio_indicator) && r.getBits<3>(reserved);
}

bool audio_stream_descriptor::write(ts_writer& w) const
{
    return base_descriptor::write(w) && w.putBits<1>(free_format_flag) && w.putBits<1>(ID) &&
           w.putBits<2>(layer) && w.putBits<1>(variable_rate_audio_indicator) && w.putBits<3>(reserved);
}

// ---- registration_descriptor (0x05)

std::shared_ptr<base_descriptor> registration_descriptor::create() const
{
    return std::make_shared<registration_descriptor>();
}

void registration_descriptor::copyTo(base_descriptor* target) const
{
    base_descriptor::copyTo(target);
    if (auto* t = same_class<registration_descriptor>(target)) {
        t->format_identifier = format_identifier;
        std::memcpy(t->additional_identification_info, additional_identification_info, kMaxInfo);
    }
}

bool registration_descriptor::read(ts_reader& r)
{
    if (!base_descriptor::read(r) || !r.getBits<32>(format_identifier))
        return false;
    const int n = trailing_bytes(descriptor_length, kMaxInfo);
    if (n < 0)
        return false;
    for (int i = 0; i < n; ++i)
        if (!r.getBits<8>(additional_identification_info[i]))
            return false;
    return true;
}

bool registration_descriptor::write(ts_writer& w) const
{
    const int n = trailing_bytes(descriptor_length, kMaxInfo);
    if (n < 0 || !base_descriptor::write(w) || !w.putBits<32>(format_identifier))
        return false;
    for (int i = 0; i < n; ++i)
        if (!w.putBits<8>(additional_identification_info[i]))
            return false;
    return true;
}

// ---- CA_descriptor (0x09)

std::shared_ptr<base_descriptor> CA_descriptor::create() const
{
    return std::make_shared<CA_descriptor>();
}

void CA_descriptor::copyTo(base_descriptor* target) const
{
    base_descriptor::copyTo(target);
    if (auto* t = same_class<CA_descriptor>(target)) {
        t->CA_system_ID = CA_system_ID;
        t->reserved = reserved;
        t->CA_PID = CA_PID;
        const int n = trailing_bytes(descriptor_length, kMaxPrivate);
        std::memcpy(t->private_data_byte, private_data_byte, n < 0 ? kMaxPrivate : std::size_t(n));
    }
}

bool CA_descriptor::read(ts_reader& r)
{
    if (!base_descriptor::read(r) || !r.getBits<16>(CA_system_ID) || !r.getBits<3>(reserved) ||
        !r.getBits<13>(CA_PID))
        return false;
    const int n = trailing_bytes(descriptor_length, kMaxPrivate);
    if (n < 0)
        return false;
    for (int i = 0; i < n; ++i)
        if (!r.getBits<8>(private_data_byte[i]))
            return false;
    return true;
}

bool CA_descriptor::write(ts_writer& w) const
{
    const int n = trailing_bytes(descriptor_length, kMaxPrivate);
    if (n < 0 || !base_descriptor::write(w) || !w.putBits<16>(CA_system_ID) || !w.putBits<3>(reserved) ||
        !w.putBits<13>(CA_PID))
        return false;
    for (int i = 0; i < n; ++i)
        if (!w.putBits<8>(private_data_byte[i]))
            return false;
    return true;
}

// ---- ISO_639_language_descriptor (0x0A)

std::shared_ptr<base_descriptor> ISO_639_language_descriptor::create() const
{
    return std::make_shared<ISO_639_language_descriptor>();
}

void ISO_639_language_descriptor::copyTo(base_descriptor* target) const
{
    base_descriptor::copyTo(target);
    if (auto* t = same_class<ISO_639_language_descriptor>(target))
        t->language_list = language_list;
}

bool ISO_639_language_descriptor::read(ts_reader& r)
{
    if (!base_descriptor::read(r))
        return false;
    for (unsigned consumed = 0; consumed < descriptor_length; consumed += 4) {
        language_item item;
        unsigned char c0 = 0, c1 = 0, c2 = 0;
        if (!(r.getBits<8>(c0) && r.getBits<8>(c1) && r.getBits<8>(c2) && r.getBits<8>(item.audio_type)))
            return false;
        item.ISO_639_language_code[0] = char(c0);
        item.ISO_639_language_code[1] = char(c1);
        item.ISO_639_language_code[2] = char(c2);
        language_list.push_back(item);
    }
    return true;
}

bool ISO_639_language_descriptor::write(ts_writer& w) const
{
    if (!base_descriptor::write(w))
        return false;
    for (const language_item& item : language_list) {
        if (!(w.putBits<8>(static_cast<unsigned char>(item.ISO_639_language_code[0])) &&
              w.putBits<8>(static_cast<unsigned char>(item.ISO_639_language_code[1])) &&
              w.putBits<8>(static_cast<unsigned char>(item.ISO_639_language_code[2])) &&
              w.putBits<8>(item.audio_type)))
            return false;
    }
    return true;
}

// ---- multiplex_buffer_utilization_descriptor (0x0C)

std::shared_ptr<base_descriptor> multiplex_buffer_utilization_descriptor::create() const
{
    return std::make_shared<multiplex_buffer_utilization_descriptor>();
}

void multiplex_buffer_utilization_descriptor::copyTo(base_descriptor* target) const
{
    base_descriptor::copyTo(target);
    if (auto* t = same_class<multiplex_buffer_utilization_descriptor>(target)) {
        t->bound_valid_flag = bound_valid_flag;
        t->LTW_offset_lower_bound = LTW_offset_lower_bound;
        t->reserved = reserved;
        t->LTW_offset_upper_bound = LTW_offset_upper_bound;
    }
}

bool multiplex_buffer_utilization_descriptor::read(ts_reader& r)
{
    return base_descriptor::read(r) && r.getBits<1>(bound_valid_flag) && r.getBits<15>(LTW_offset_lower_bound) &&
           r.getBits<1>(reserved) && r.getBits<15>(LTW_offset_upper_bound);
}

bool multiplex_buffer_utilization_descriptor::write(ts_writer& w) const
{
    return base_descriptor::write(w) && w.putBits<1>(bound_valid_flag) && w.putBits<15>(LTW_offset_lower_bound) &&
           w.putBits<1>(reserved) && w.putBits<15>(LTW_offset_upper_bound);
}

// ---- smoothing_buffer_descriptor (0x10)

std::shared_ptr<base_descriptor> smoothing_buffer_descriptor::create() const
{
    return std::make_shared<smoothing_buffer_descriptor>();
}

void smoothing_buffer_descriptor::copyTo(base_descriptor* target) const
{
    base_descriptor::copyTo(target);
    if (auto* t = same_class<smoothing_buffer_descriptor>(target)) {
        t->reserved = reserved;
        t->sb_leak_rate = sb_leak_rate;
        t->reserved1 = reserved1;
        t->sb_size = sb_size;
    }
}

bool smoothing_buffer_descriptor::read(ts_reader& r)
{
    return base_descriptor::read(r) && r.getBits<2>(reserved) && r.getBits<22>(sb_leak_rate) &&
           r.getBits<2>(reserved1) && r.getBits<22>(sb_size);
}

bool smoothing_buffer_descriptor::write(ts_writer& w) const
{
    return base_descriptor::write(w) && w.putBits<2>(reserved) && w.putBits<22>(sb_leak_rate) &&
           w.putBits<2>(reserved1) && w.putBits<22>(sb_size);
}

// ---- STD_descriptor (0x11)

std::shared_ptr<base_descriptor> STD_descriptor::create() const
{
    return std::make_shared<STD_descriptor>();
}

void STD_descriptor::copyTo(base_descriptor* target) const
{
    base_descriptor::copyTo(target);
    if (auto* t = same_class<STD_descriptor>(target)) {
        t->reserved = reserved;
        t->leak_valid_flag = leak_valid_flag;
    }
}

bool STD_descriptor::read(ts_reader& r)
{
    return base_descriptor::read(r) && r.getBits<7>(reserved) && r.getBits<1>(leak_valid_flag);
}

bool STD_descriptor::write(ts_writer& w) const
{
    return base_descriptor::write(w) && w.putBits<7>(reserved) && w.putBits<1>(leak_valid_flag);
}

}  // namespace mpegcore

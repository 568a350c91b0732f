#include "mpegcore/mpeg2_descriptors.h"

#include "mpegcore/vtdescriptorregistry.h"

namespace mpegcore {

// ---- video_stream_descriptor (0x02)

bool video_stream_descriptor::readBody(ts_reader& r)
{
    r.getBits<1>(multiple_frame_rate_flag);
    r.getBits<4>(frame_rate_code);
    r.getBits<1>(MPEG_1_only_flag);
    r.getBits<1>(constrained_parameter_flag);
    r.getBits<1>(still_picture_flag);
    if (MPEG_1_only_flag == 0) {
        r.getBits<8>(profile_and_level_indication);
        r.getBits<2>(chroma_format);
        r.getBits<1>(frame_rate_extension_flag);
        r.getBits<5>(reserved);
    }
    return !r.failed();
}

bool video_stream_descriptor::writeBody(ts_writer& w) const
{
    w.putBits<1>(multiple_frame_rate_flag);
    w.putBits<4>(frame_rate_code);
    w.putBits<1>(MPEG_1_only_flag);
    w.putBits<1>(constrained_parameter_flag);
    w.putBits<1>(still_picture_flag);
    if (MPEG_1_only_flag == 0) {
        w.putBits<8>(profile_and_level_indication);
        w.putBits<2>(chroma_format);
        w.putBits<1>(frame_rate_extension_flag);
        w.putBits<5>(reserved);
    }
    return !w.failed();
}

static const registered_descriptor<video_stream_descriptor> kVideoStream{e_ts_desc_type};

// ---- audio_stream_descriptor (0x03)

bool audio_stream_descriptor::readBody(ts_reader& r)
{
    r.getBits<1>(free_format_flag);
    r.getBits<1>(ID);
    r.getBits<2>(layer);
    r.getBits<1>(variable_rate_audio_indicator);
    r.getBits<3>(reserved);
    return !r.failed();
}

bool audio_stream_descriptor::writeBody(ts_writer& w) const
{
    w.putBits<1>(free_format_flag);
    w.putBits<1>(ID);
    w.putBits<2>(layer);
    w.putBits<1>(variable_rate_audio_indicator);
    w.putBits<3>(reserved);
    return !w.failed();
}

static const registered_descriptor<audio_stream_descriptor> kAudioStream{e_ts_desc_type};

// ---- registration_descriptor (0x05)

bool registration_descriptor::readBody(ts_reader& r)
{
    r.getBits<32>(format_identifier);
    const std::size_t n = r.getLength();
    return n <= kMaxInfo && r.getBytes(additional_identification_info, n);
}

bool registration_descriptor::writeBody(ts_writer& w) const
{
    const std::size_t n = descriptor_length > 4 ? descriptor_length - 4u : 0u;
    if (n > kMaxInfo)
        return false;
    w.putBits<32>(format_identifier);
    return w.putBytes(additional_identification_info, n);
}

static const registered_descriptor<registration_descriptor> kRegistration{e_ts_desc_type};

// ---- CA_descriptor (0x09)

bool CA_descriptor::readBody(ts_reader& r)
{
    r.getBits<16>(CA_system_ID);
    r.getBits<3>(reserved);
    r.getBits<13>(CA_PID);
    const std::size_t n = r.getLength();
    return n <= kMaxPrivate && r.getBytes(private_data_byte, n);
}

bool CA_descriptor::writeBody(ts_writer& w) const
{
    const std::size_t n = descriptor_length > 4 ? descriptor_length - 4u : 0u;
    if (n > kMaxPrivate)
        return false;
    w.putBits<16>(CA_system_ID);
    w.putBits<3>(reserved);
    w.putBits<13>(CA_PID);
    return w.putBytes(private_data_byte, n);
}

static const registered_descriptor<CA_descriptor> kCA{e_ts_desc_type};

// ---- ISO_639_language_descriptor (0x0A)

bool ISO_639_language_descriptor::readBody(ts_reader& r)
{
    // A part entry at the end fails the read: its missing bytes are not ours.
    while (r.getLength() > 0) {
        language_item item;
        r.getBytes(item.ISO_639_language_code, 3);
        r.getBits<8>(item.audio_type);
        if (r.failed())
            return false;
        language_list.push_back(item);
    }
    return true;
}

bool ISO_639_language_descriptor::writeBody(ts_writer& w) const
{
    for (const language_item& item : language_list) {
        w.putBytes(item.ISO_639_language_code, 3);
        w.putBits<8>(item.audio_type);
    }
    return !w.failed();
}

static const registered_descriptor<ISO_639_language_descriptor> kISO639{e_ts_desc_type};

// ---- multiplex_buffer_utilization_descriptor (0x0C)

bool multiplex_buffer_utilization_descriptor::readBody(ts_reader& r)
{
    r.getBits<1>(bound_valid_flag);
    r.getBits<15>(LTW_offset_lower_bound);
    r.getBits<1>(reserved);
    r.getBits<15>(LTW_offset_upper_bound);
    return !r.failed();
}

bool multiplex_buffer_utilization_descriptor::writeBody(ts_writer& w) const
{
    w.putBits<1>(bound_valid_flag);
    w.putBits<15>(LTW_offset_lower_bound);
    w.putBits<1>(reserved);
    w.putBits<15>(LTW_offset_upper_bound);
    return !w.failed();
}

static const registered_descriptor<multiplex_buffer_utilization_descriptor> kMultiplexBuffer{e_ts_desc_type};

// ---- smoothing_buffer_descriptor (0x10)

bool smoothing_buffer_descriptor::readBody(ts_reader& r)
{
    r.getBits<2>(reserved);
    r.getBits<22>(sb_leak_rate);
    r.getBits<2>(reserved1);
    r.getBits<22>(sb_size);
    return !r.failed();
}

bool smoothing_buffer_descriptor::writeBody(ts_writer& w) const
{
    w.putBits<2>(reserved);
    w.putBits<22>(sb_leak_rate);
    w.putBits<2>(reserved1);
    w.putBits<22>(sb_size);
    return !w.failed();
}

static const registered_descriptor<smoothing_buffer_descriptor> kSmoothingBuffer{e_ts_desc_type};

// ---- STD_descriptor (0x11)

bool STD_descriptor::readBody(ts_reader& r)
{
    r.getBits<7>(reserved);
    r.getBits<1>(leak_valid_flag);
    return !r.failed();
}

bool STD_descriptor::writeBody(ts_writer& w) const
{
    w.putBits<7>(reserved);
    w.putBits<1>(leak_valid_flag);
    return !w.failed();
}

static const registered_descriptor<STD_descriptor> kSTD{e_ts_desc_type};

}  // namespace mpegcore

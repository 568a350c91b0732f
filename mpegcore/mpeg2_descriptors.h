#pragma once
// Program and elementary stream descriptors of ISO/IEC 13818-1 (2.6).
// Each class reads and writes its body in stream order; descriptor_codec
// bounds the body to descriptor_length.
#include <cstdint>
#include <list>
#include <memory>

#include "mpegcore/base_descriptor.h"

namespace mpegcore {

struct video_stream_descriptor : descriptor_codec<video_stream_descriptor> {
    static constexpr std::uint8_t kTag = 0x02;
    std::uint8_t multiple_frame_rate_flag = 0;
    std::uint8_t frame_rate_code = 0;
    std::uint8_t MPEG_1_only_flag = 0;
    std::uint8_t constrained_parameter_flag = 0;
    std::uint8_t still_picture_flag = 0;
    // Present when MPEG_1_only_flag is 0.
    std::uint8_t profile_and_level_indication = 0;
    std::uint8_t chroma_format = 0;
    std::uint8_t frame_rate_extension_flag = 0;
    std::uint8_t reserved = 0;

    video_stream_descriptor() : descriptor_codec(kTag) {}
    bool readBody(ts_reader& body);
    bool writeBody(ts_writer& w) const;
};

struct audio_stream_descriptor : descriptor_codec<audio_stream_descriptor> {
    static constexpr std::uint8_t kTag = 0x03;
    std::uint8_t free_format_flag = 0;
    std::uint8_t ID = 0;
    std::uint8_t layer = 0;
    std::uint8_t variable_rate_audio_indicator = 0;
    std::uint8_t reserved = 0;

    audio_stream_descriptor() : descriptor_codec(kTag) {}
    bool readBody(ts_reader& body);
    bool writeBody(ts_writer& w) const;
};

struct registration_descriptor : descriptor_codec<registration_descriptor> {
    static constexpr std::uint8_t kTag = 0x05;
    static constexpr std::size_t kMaxInfo = 188;
    std::uint32_t format_identifier = 0;
    // The first descriptor_length - 4 bytes are valid. A descriptor with more
    // than kMaxInfo of them does not read as this class (it stays generic)
    // and does not write.
    std::uint8_t additional_identification_info[kMaxInfo] = {};

    registration_descriptor() : descriptor_codec(kTag) {}
    bool readBody(ts_reader& body);
    bool writeBody(ts_writer& w) const;
};

struct CA_descriptor : descriptor_codec<CA_descriptor> {
    static constexpr std::uint8_t kTag = 0x09;
    static constexpr std::size_t kMaxPrivate = 188;
    std::uint16_t CA_system_ID = 0;
    std::uint8_t reserved = 0;
    std::uint16_t CA_PID = 0;
    // The first descriptor_length - 4 bytes are valid; limits as above.
    std::uint8_t private_data_byte[kMaxPrivate] = {};

    CA_descriptor() : descriptor_codec(kTag) {}
    bool readBody(ts_reader& body);
    bool writeBody(ts_writer& w) const;
};

struct ISO_639_language_descriptor : descriptor_codec<ISO_639_language_descriptor> {
    static constexpr std::uint8_t kTag = 0x0A;
    struct language_item {
        char ISO_639_language_code[3] = {0, 0, 0};  // as in the stream, not terminated
        std::uint8_t audio_type = 0;
    };
    std::list<language_item> language_list;

    ISO_639_language_descriptor() : descriptor_codec(kTag) {}
    bool readBody(ts_reader& body);
    bool writeBody(ts_writer& w) const;
};

struct multiplex_buffer_utilization_descriptor : descriptor_codec<multiplex_buffer_utilization_descriptor> {
    static constexpr std::uint8_t kTag = 0x0C;
    std::uint8_t bound_valid_flag = 0;
    std::uint16_t LTW_offset_lower_bound = 0;
    std::uint8_t reserved = 0;
    std::uint16_t LTW_offset_upper_bound = 0;

    multiplex_buffer_utilization_descriptor() : descriptor_codec(kTag) {}
    bool readBody(ts_reader& body);
    bool writeBody(ts_writer& w) const;
};

struct smoothing_buffer_descriptor : descriptor_codec<smoothing_buffer_descriptor> {
    static constexpr std::uint8_t kTag = 0x10;
    std::uint8_t reserved = 0;
    std::uint32_t sb_leak_rate = 0;  // units of 400 bit/s
    std::uint8_t reserved1 = 0;
    std::uint32_t sb_size = 0;  // bytes

    smoothing_buffer_descriptor() : descriptor_codec(kTag) {}
    bool readBody(ts_reader& body);
    bool writeBody(ts_writer& w) const;
};

struct STD_descriptor : descriptor_codec<STD_descriptor> {
    static constexpr std::uint8_t kTag = 0x11;
    std::uint8_t reserved = 0;
    std::uint8_t leak_valid_flag = 0;

    STD_descriptor() : descriptor_codec(kTag) {}
    bool readBody(ts_reader& body);
    bool writeBody(ts_writer& w) const;
};

}  // namespace mpegcore

#pragma once
// DVB descriptors of EN 300 468 met in the NIT, SDT, BAT, EIT, TOT and PMT
// loops, and the private logical channel descriptor (0x83). Text is kept as
// the raw bytes of the stream (a leading character-table byte stays the first
// byte; no terminating zero). descriptor_codec reads each body through a
// reader bounded to its own descriptor_length: a read that runs out fails,
// and one that leaves bytes over keeps the descriptor generic, so no class
// here can take bytes of the next descriptor.
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "mpegcore/base_descriptor.h"

namespace mpegcore {

// ---- network, bouquet and service descriptors

struct network_name_descriptor : descriptor_codec<network_name_descriptor> {
    static constexpr std::uint8_t kTag = 0x40;
    char char_[256] = {};  // the first descriptor_length bytes are the name

    network_name_descriptor() : descriptor_codec(kTag) {}
    bool readBody(ts_reader& body);
    bool writeBody(ts_writer& w) const;
};

struct service_list_descriptor : descriptor_codec<service_list_descriptor> {
    static constexpr std::uint8_t kTag = 0x41;
    struct service {
        std::uint16_t service_id = 0;
        std::uint8_t service_type = 0;
    };
    std::list<service> services;

    service_list_descriptor() : descriptor_codec(kTag) {}
    bool readBody(ts_reader& body);
    bool writeBody(ts_writer& w) const;
};

struct bouquet_name_descriptor : descriptor_codec<bouquet_name_descriptor> {
    static constexpr std::uint8_t kTag = 0x47;
    std::vector<char> character;  // its size is the name's length

    bouquet_name_descriptor() : descriptor_codec(kTag) {}
    bool readBody(ts_reader& body);
    bool writeBody(ts_writer& w) const;
};

struct service_descriptor : descriptor_codec<service_descriptor> {
    static constexpr std::uint8_t kTag = 0x48;
    std::uint8_t service_type = 0;
    std::uint8_t service_provider_name_length = 0;
    char service_provider_name[256] = {};
    std::uint8_t service_name_length = 0;
    char service_name[256] = {};

    service_descriptor() : descriptor_codec(kTag) {}
    bool readBody(ts_reader& body);
    bool writeBody(ts_writer& w) const;
};

struct stream_identifier_descriptor : descriptor_codec<stream_identifier_descriptor> {
    static constexpr std::uint8_t kTag = 0x52;
    std::uint8_t component_tag = 0;

    stream_identifier_descriptor() : descriptor_codec(kTag) {}
    bool readBody(ts_reader& body);
    bool writeBody(ts_writer& w) const;
};

struct private_data_specifier_descriptor : descriptor_codec<private_data_specifier_descriptor> {
    static constexpr std::uint8_t kTag = 0x5F;
    std::uint32_t private_data_specifier = 0;

    private_data_specifier_descriptor() : descriptor_codec(kTag) {}
    bool readBody(ts_reader& body);
    bool writeBody(ts_writer& w) const;
};

struct logical_channel_descriptor : descriptor_codec<logical_channel_descriptor> {
    static constexpr std::uint8_t kTag = 0x83;
    struct service {
        std::uint16_t service_id = 0;
        std::uint8_t visible_service_flag = 0;
        std::uint8_t reserved = 0;                 // 5 bits, written back as read
        std::uint16_t logical_channel_number = 0;  // 10 bits
    };
    std::list<service> m_listService;

    logical_channel_descriptor() : descriptor_codec(kTag) {}
    bool readBody(ts_reader& body);
    bool writeBody(ts_writer& w) const;
};

// Tag 0x7F: the first body byte is the extension tag that selects the class.
struct base_descriptor_extension : base_descriptor {
    static constexpr std::uint8_t kTag = 0x7F;
    std::uint8_t descriptor_tag_extension = 0;

protected:
    explicit base_descriptor_extension(std::uint8_t ext) : base_descriptor(kTag), descriptor_tag_extension(ext) {}
    base_descriptor_extension(const base_descriptor_extension&) = default;
    base_descriptor_extension& operator=(const base_descriptor_extension&) = default;
};

// An extension without a class of its own.
struct extension_descriptor : descriptor_codec<extension_descriptor, base_descriptor_extension> {
    std::vector<unsigned char> selector_bytes;  // the rest of the body, uninterpreted

    extension_descriptor() : descriptor_codec(0) {}
    bool readBody(ts_reader& body);
    bool writeBody(ts_writer& w) const;
};

struct T2_delivery_system_descriptor : descriptor_codec<T2_delivery_system_descriptor, base_descriptor_extension> {
    static constexpr std::uint8_t kExtensionTag = 0x04;
    std::uint8_t plp_id = 0;
    std::uint16_t T2_system_id = 0;
    // The rest is there only in the long form (descriptor_length above 4).
    std::uint8_t SISO_MISO = 0;
    std::uint8_t bandwidth = 0;
    std::uint8_t reserved_future_use = 0;  // written back as read
    std::uint8_t guard_interval = 0;
    std::uint8_t transmission_mode = 0;
    std::uint8_t other_frequency_flag = 0;
    std::uint8_t tfs_flag = 0;
    // The cell loop that may follow tfs_flag, kept as it came.
    std::vector<unsigned char> cell_loop_bytes;

    T2_delivery_system_descriptor() : descriptor_codec(kExtensionTag) {}
    // True when descriptor_length announces the system parameters.
    bool has_system_parameters() const { return descriptor_length > 4; }
    bool readBody(ts_reader& body);
    bool writeBody(ts_writer& w) const;
};

// ---- event and time descriptors

struct short_event_descriptor : descriptor_codec<short_event_descriptor> {
    static constexpr std::uint8_t kTag = 0x4D;
    char ISO_639_language_code[3] = {0, 0, 0};
    std::uint8_t event_name_length = 0;
    char event_name_char[256] = {};
    std::uint8_t text_length = 0;
    char text_char[256] = {};

    short_event_descriptor() : descriptor_codec(kTag) {}
    bool readBody(ts_reader& body);
    bool writeBody(ts_writer& w) const;
};

struct extended_event_descriptor : descriptor_codec<extended_event_descriptor> {
    static constexpr std::uint8_t kTag = 0x4E;
    struct item {
        std::uint8_t item_description_length = 0;
        std::vector<unsigned char> item_description_char;
        std::uint8_t item_length = 0;
        std::vector<unsigned char> item_char;
    };
    std::uint8_t descriptor_number = 0;       // 4 bits
    std::uint8_t last_descriptor_number = 0;  // 4 bits
    char ISO_639_language_code[3] = {0, 0, 0};
    std::uint8_t length_of_items = 0;  // as stored
    std::vector<item> items;
    std::uint8_t text_length = 0;
    std::vector<unsigned char> text_char;

    extended_event_descriptor() : descriptor_codec(kTag) {}
    bool readBody(ts_reader& body);
    bool writeBody(ts_writer& w) const;
};

struct parental_rating_descriptor : descriptor_codec<parental_rating_descriptor> {
    static constexpr std::uint8_t kTag = 0x55;
    struct parental {
        std::uint8_t country_code[3] = {0, 0, 0};
        std::uint8_t rating = 0;
    };
    std::vector<parental> parentals;

    parental_rating_descriptor() : descriptor_codec(kTag) {}
    bool readBody(ts_reader& body);
    bool writeBody(ts_writer& w) const;
};

struct local_time_offset_descriptor : descriptor_codec<local_time_offset_descriptor> {
    static constexpr std::uint8_t kTag = 0x58;
    struct local_time_offset_entry {
        std::uint8_t country_code[3] = {0, 0, 0};
        std::uint8_t country_region_id = 0;  // 6 bits
        std::uint8_t reserved = 0;           // 1 bit, written back as read
        std::uint8_t local_time_offset_polarity = 0;
        std::uint16_t local_time_offset = 0;  // BCD hh mm, as coded
        std::uint64_t time_of_change = 0;     // MJD + BCD hh mm ss, as coded (40 bits)
        std::uint64_t next_time_offset = 0;   // BCD hh mm, as coded (16 bits)
    };
    std::list<local_time_offset_entry> m_listEntry;

    local_time_offset_descriptor() : descriptor_codec(kTag) {}
    bool readBody(ts_reader& body);
    bool writeBody(ts_writer& w) const;
};

// ---- component descriptors

// Serves both the VBI teletext tag 0x46 and the teletext tag 0x56; the tag
// read is kept and written back.
struct teletext_descriptor : descriptor_codec<teletext_descriptor> {
    static constexpr std::uint8_t kTag = 0x56;
    static constexpr std::uint8_t kVbiTag = 0x46;
    struct teletext_item {
        char ISO_639_language_code[3] = {0, 0, 0};
        std::uint8_t teletext_type = 0;             // 5 bits
        std::uint8_t teletext_magazine_number = 0;  // 3 bits
        std::uint8_t teletext_page_number = 0;
    };
    std::list<teletext_item> teletext_list;

    teletext_descriptor() : descriptor_codec(kTag) {}
    bool readBody(ts_reader& body);
    bool writeBody(ts_writer& w) const;
};

struct subtitling_descriptor : descriptor_codec<subtitling_descriptor> {
    static constexpr std::uint8_t kTag = 0x59;
    struct subtitling_item {
        char ISO_639_language_code[3] = {0, 0, 0};
        std::uint8_t subtitling_type = 0;
        std::uint16_t composition_page_id = 0;
        std::uint16_t ancillary_page_id = 0;
    };
    std::list<subtitling_item> subtitling_list;

    subtitling_descriptor() : descriptor_codec(kTag) {}
    bool readBody(ts_reader& body);
    bool writeBody(ts_writer& w) const;
};

struct VBI_data_descriptor : descriptor_codec<VBI_data_descriptor> {
    static constexpr std::uint8_t kTag = 0x45;
    struct service {
        std::uint8_t data_service_id = 0;
        std::uint8_t data_service_descriptor_length = 0;
        std::uint8_t service_data[255] = {};  // the first data_service_descriptor_length bytes are valid
    };
    std::list<service> service_list;

    VBI_data_descriptor() : descriptor_codec(kTag) {}
    bool readBody(ts_reader& body);
    bool writeBody(ts_writer& w) const;
};

struct ac3_descriptor : descriptor_codec<ac3_descriptor> {
    static constexpr std::uint8_t kTag = 0x6A;
    std::uint8_t component_type_flag = 0;
    std::uint8_t bsid_flag = 0;
    std::uint8_t mainid_flag = 0;
    std::uint8_t asvc_flag = 0;
    std::uint8_t reserved_flags = 0;  // 4 bits, written back as read
    // Each present only when its flag is 1.
    std::uint8_t component_type = 0;
    std::uint8_t bsid = 0;
    std::uint8_t mainid = 0;
    std::uint8_t asvc = 0;
    std::vector<unsigned char> additional_info_byte;

    ac3_descriptor() : descriptor_codec(kTag) {}
    bool readBody(ts_reader& body);
    bool writeBody(ts_writer& w) const;
};

}  // namespace mpegcore

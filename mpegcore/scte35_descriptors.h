#pragma once
// Splice descriptors of ANSI/SCTE 35 (avail, DTMF, segmentation, time) read
// in SCTE-35 mode, and the cue identifier descriptor of a PMT stream loop.
// Each body is read within exactly the descriptor's declared length (see
// descriptor_codec): a body shorter than its fields fails, one with bytes to
// spare keeps the descriptor generic in a list, with its bytes as they came.
#include <cstdint>
#include <memory>
#include <vector>

#include "mpegcore/base_descriptor.h"

namespace mpegcore {

// "CUEI", the identifier every splice descriptor carries (not checked).
constexpr std::uint32_t kSpliceDescriptorIdentifier = 0x43554549;

struct avail_descriptor : descriptor_codec<avail_descriptor> {
    static constexpr std::uint8_t kTag = 0x00;
    std::uint32_t identifier = 0;
    std::uint32_t provider_avail_id = 0;

    avail_descriptor() : descriptor_codec(kTag) { descriptor_length = 8; }
    bool readBody(ts_reader& body);
    bool writeBody(ts_writer& w) const;
};

struct scte35_dtmf_descriptor : descriptor_codec<scte35_dtmf_descriptor> {
    static constexpr std::uint8_t kTag = 0x01;
    std::uint32_t identifier = kSpliceDescriptorIdentifier;
    std::uint8_t preroll = 0;      // tenths of a second
    std::uint8_t dtmf_count = 0;   // 3 bits; DTMF_chars must hold as many to write
    std::uint8_t reserved = 0x1F;  // 5 bits
    std::vector<unsigned char> DTMF_chars;

    scte35_dtmf_descriptor() : descriptor_codec(kTag) {}
    bool readBody(ts_reader& body);
    bool writeBody(ts_writer& w) const;
};

struct scte35_segmentation_descriptor : descriptor_codec<scte35_segmentation_descriptor> {
    static constexpr std::uint8_t kTag = 0x02;
    struct component {
        std::uint8_t component_tag = 0;
        std::uint8_t reserved = 0;     // 7 bits
        std::uint64_t pts_offset = 0;  // 33 bits, 90 kHz

        bool operator==(const component& o) const
        {
            return component_tag == o.component_tag && reserved == o.reserved && pts_offset == o.pts_offset;
        }
    };

    std::uint32_t identifier = 0;
    std::uint32_t segmentation_event_id = 0;
    std::uint8_t segmentation_event_cancel_indicator = 0;  // 1: nothing follows reserved1
    std::uint8_t reserved1 = 0;                            // 7 bits
    std::uint8_t program_segmentation_flag = 0;
    std::uint8_t segmentation_duration_flag = 0;
    std::uint8_t delivery_not_restricted_flag = 0;  // 0: the four restriction fields, 1: reserved2
    std::uint8_t web_delivery_allowed_flag = 0;
    std::uint8_t no_regional_blackout_flag = 0;
    std::uint8_t archive_allowed_flag = 0;
    std::uint8_t device_restrictions = 0;     // 2 bits
    std::uint8_t reserved2 = 0;               // 5 bits
    std::uint8_t component_count = 0;         // must equal components.size() to write
    std::vector<component> components;        // when program_segmentation_flag is 0
    std::uint64_t segmentation_duration = 0;  // 40 bits, 90 kHz
    std::uint8_t segmentation_upid_type = 0;
    std::uint8_t segmentation_upid_length = 0;  // must equal segmentation_upid.size() to write
    std::vector<unsigned char> segmentation_upid;
    std::uint8_t segmentation_type_id = 0;
    std::uint8_t segment_num = 0;
    std::uint8_t segments_expected = 0;
    // Present when descriptor_length leaves two bytes for them, whatever the
    // type id says.
    std::uint8_t sub_segment_num = 0;
    std::uint8_t sub_segments_expected = 0;

    scte35_segmentation_descriptor() : descriptor_codec(kTag) {}
    bool readBody(ts_reader& body);
    bool writeBody(ts_writer& w) const;

    // Body bytes of every field up to segments_expected, from the flags and
    // lists held; the sub-segment fields are there when descriptor_length is
    // this plus 2.
    std::size_t fixed_body_size() const;
};

struct scte35_time_descriptor : descriptor_codec<scte35_time_descriptor> {
    static constexpr std::uint8_t kTag = 0x03;
    std::uint32_t identifier = 0;
    std::uint64_t TAI_seconds = 0;  // 48 bits
    std::uint32_t TAI_ns = 0;
    std::uint16_t UTC_offset = 0;

    scte35_time_descriptor() : descriptor_codec(kTag) { descriptor_length = 16; }
    bool readBody(ts_reader& body);
    bool writeBody(ts_writer& w) const;
};

struct cue_identifier_descriptor : descriptor_codec<cue_identifier_descriptor> {
    static constexpr std::uint8_t kTag = 0x8A;
    std::uint8_t cue_stream_type = 0;

    cue_identifier_descriptor() : descriptor_codec(kTag) {}
    bool readBody(ts_reader& body);
    bool writeBody(ts_writer& w) const;
};

}  // namespace mpegcore

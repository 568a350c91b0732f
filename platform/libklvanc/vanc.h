#ifndef VT_PLATFORM_LIBKLVANC_VANC_H
#define VT_PLATFORM_LIBKLVANC_VANC_H
/*
 * The part of the VANC library interface that the SDI capture element calls:
 * a context with a callback table, a SMPTE 291 scan of one line of 10-bit
 * words, the SCTE-104 packet record (SMPTE 2010) and its conversion back to
 * SCTE-104 message bytes. Used when the library itself is not installed.
 *
 * Packets other than SCTE-104 reach only the `all` callback; the slots for
 * the other packet kinds exist so that callers can fill the whole table.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KLVANC_MAX_USER_WORDS 255
/* A single packet carries at most 254 message bytes; an operation needs at
 * least four of them beside the 12-byte header, so 64 always suffices. */
#define KLVANC_MAX_SCTE104_OPS 64

#define KLVANC_DID_SCTE_104 0x41
#define KLVANC_SDID_SCTE_104 0x07

/* One SMPTE 291 packet as found in a line: 8-bit identifiers and count,
 * the user data words as they stood (10 bits each). */
struct klvanc_packet_header_s {
    uint16_t did;
    uint16_t dbnsdid;
    uint16_t dc;
    uint16_t payload[KLVANC_MAX_USER_WORDS];
    uint16_t payloadLengthWords;
    uint16_t checksum; /* the checksum word of the line */
    int checksumValid; /* 0 when it differs from the computed one */
    unsigned int lineNr;
    unsigned int horizontalOffset; /* index of the flag's first word */
};

struct klvanc_splice_request_data {
    uint32_t splice_insert_type;
    uint32_t splice_event_id;
    uint16_t unique_program_id;
    uint16_t pre_roll_time; /* milliseconds */
    uint16_t brk_duration;  /* tenths of a second */
    uint8_t avail_num;
    uint8_t avails_expected;
    uint8_t auto_return_flag;
};

struct klvanc_multiple_operation_message_timestamp {
    uint8_t time_type; /* 0 none, 1 UTC, 2 VITC, 3 GPI */
    struct {
        uint32_t UTC_seconds;
        uint16_t UTC_microseconds;
    } time_type_1;
    struct {
        uint8_t hours;
        uint8_t minutes;
        uint8_t seconds;
        uint8_t frames;
    } time_type_2;
    struct {
        uint8_t GPI_number;
        uint8_t GPI_edge;
    } time_type_3;
};

struct klvanc_multiple_operation_message_operation {
    uint16_t opID;
    uint16_t data_length;
    /* data_length bytes inside the packet record's payload; null when the
     * record was filled by hand (a splice request is then written from
     * sr_data) */
    const uint8_t* data;
    struct klvanc_splice_request_data sr_data; /* opID 0x0101 only */
};

struct klvanc_multiple_operation_message {
    uint16_t rsvd; /* 0xFFFF; anything else starts a single operation message */
    uint16_t messageSize;
    uint8_t protocol_version;
    uint8_t AS_index;
    uint8_t message_number;
    uint16_t DPI_PID_index;
    uint8_t SCTE35_protocol_version;
    struct klvanc_multiple_operation_message_timestamp timestamp;
    /* the operations present in the bytes, never more than the message
     * claims nor more than ops holds */
    uint8_t num_ops;
    struct klvanc_multiple_operation_message_operation ops[KLVANC_MAX_SCTE104_OPS];
};

struct klvanc_single_operation_message {
    uint16_t opID;
    uint16_t messageSize;
    uint16_t result;
    uint16_t result_extension;
    uint8_t protocol_version;
    uint8_t AS_index;
    uint8_t message_number;
    uint16_t DPI_PID_index;
};

struct klvanc_packet_scte_104_s {
    struct klvanc_packet_header_s hdr;
    uint8_t payloadDescriptorByte;
    uint8_t version;
    uint8_t continued_pkt;
    uint8_t following_pkt;
    uint8_t duplicate_msg;
    uint8_t payload[KLVANC_MAX_USER_WORDS]; /* message bytes after the descriptor */
    uint16_t payloadLengthBytes;
    /* which of the two is filled follows from the first two bytes */
    struct klvanc_single_operation_message so_msg;
    struct klvanc_multiple_operation_message mo_msg;
};

/* Packet kinds this layer does not decode. */
struct klvanc_packet_afd_s;
struct klvanc_packet_eia_708b_s;
struct klvanc_packet_eia_608_s;
struct klvanc_packet_kl_u64le_counter_s;
struct klvanc_packet_sdp_s;
struct klvanc_packet_smpte_12_2_s;
struct klvanc_packet_smpte_2108_1_s;

struct klvanc_context_s;

struct klvanc_callbacks_s {
    int (*afd)(void* user_context, struct klvanc_context_s* ctx, struct klvanc_packet_afd_s* pkt);
    int (*eia_708b)(void* user_context, struct klvanc_context_s* ctx, struct klvanc_packet_eia_708b_s* pkt);
    int (*eia_608)(void* user_context, struct klvanc_context_s* ctx, struct klvanc_packet_eia_608_s* pkt);
    int (*scte_104)(void* user_context, struct klvanc_context_s* ctx, struct klvanc_packet_scte_104_s* pkt);
    int (*all)(void* user_context, struct klvanc_context_s* ctx, struct klvanc_packet_header_s* pkt);
    int (*kl_i64le_counter)(void* user_context, struct klvanc_context_s* ctx,
                            struct klvanc_packet_kl_u64le_counter_s* pkt);
    int (*sdp)(void* user_context, struct klvanc_context_s* ctx, struct klvanc_packet_sdp_s* pkt);
    int (*smpte_12_2)(void* user_context, struct klvanc_context_s* ctx, struct klvanc_packet_smpte_12_2_s* pkt);
    int (*smpte_2108_1)(void* user_context, struct klvanc_context_s* ctx, struct klvanc_packet_smpte_2108_1_s* pkt);
};

/* What a parse found, counted from context creation. */
struct klvanc_statistics_s {
    uint64_t packets;         /* packets handed to the callbacks */
    uint64_t parity_errors;   /* DID, SDID or DC word with wrong parity */
    uint64_t checksum_errors; /* counted whether or not the packet is passed on */
    uint64_t truncated;       /* data count running past the line */
};

struct klvanc_context_s {
    int verbose;
    struct klvanc_callbacks_s* callbacks;
    void* callback_context;
    int allow_bad_checksums;
    struct klvanc_statistics_s stats;
    /* working record for SCTE-104 packets, so parsing never allocates */
    struct klvanc_packet_scte_104_s* scte104;
};

/* 0 on success; *ctx is null on failure. */
int klvanc_context_create(struct klvanc_context_s** ctx);
int klvanc_context_destroy(struct klvanc_context_s* ctx);

/* Scans `wordCount` words of one line for every ancillary data flag and
 * calls the callbacks for each packet found, on this thread, before it
 * returns. Only the low 10 bits of each word count. Returns the number of
 * packets passed on, or -1 for a null context or words. */
int klvanc_packet_parse(struct klvanc_context_s* ctx, unsigned int lineNr, const unsigned short* words,
                        unsigned int wordCount);

/* Writes the multiple operation message of `pkt` as SCTE-104 message bytes
 * (messageSize from what is written) into memory the caller releases with
 * free(). 0 on success; -1, with *bytes null and *byteCount 0, for a null
 * argument, a single operation message or an operation that cannot be
 * written. */
int klvanc_convert_SCTE_104_to_packetBytes(struct klvanc_context_s* ctx, const struct klvanc_packet_scte_104_s* pkt,
                                           uint8_t** bytes, uint16_t* byteCount);

#ifdef __cplusplus
}
#endif

#endif

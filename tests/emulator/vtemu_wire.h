// Test helpers that read what reached the emulated "wire": the recorder's
// files, ST 291 ancillary packets in 10-bit words, packed 10-bit VBI and the
// 10-bit ASI symbol stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/emulator/vtemu_record.h"

namespace vtemu {

struct record {
    record_header header;
    std::map<blob_type, std::vector<uint8_t>> blobs;
};

// Every complete record of a recorder file; a torn last record is ignored.
std::vector<record> read_records(const std::string& path);

struct anc_packet {
    size_t position = 0;  // index of the first flag word
    uint8_t did = 0;
    uint8_t sdid = 0;
    uint8_t dc = 0;
    std::vector<uint16_t> udw;  // 10-bit user words
    bool parity_ok = false;     // DID, SDID and DC words carry correct parity
    bool checksum_ok = false;
};

// Finds ancillary packets in every `step`-th word from `first` (step 2 and
// first 1: the luma samples of an HD line). Bits 10-15 of the words are
// ignored. A packet cut by the end of the words is not reported.
std::vector<anc_packet> find_anc_packets(const uint16_t* words, size_t count, size_t step = 1, size_t first = 0);

// True when a 10-bit word is an 8-bit value with correct parity bits.
bool anc_word_ok(uint16_t word);

// Packed 10-bit samples (four in five bytes, first sample lowest) to 16 bits.
std::vector<uint16_t> unpack_vbi10(const std::vector<uint8_t>& packed);

// Decodes a buffer of 10-bit ASI symbols: data symbols (0x100 | byte) become
// bytes; idle symbols (0) separate runs. `bad` counts other symbols.
struct asi_run {
    size_t first_symbol;
    std::vector<uint8_t> bytes;
};
std::vector<asi_run> decode_asi(const uint8_t* data, size_t bytes, size_t& bad);
// Transport stream packets (188 bytes starting with 0x47) of the runs.
std::vector<std::vector<uint8_t>> asi_packets(const std::vector<asi_run>& runs);

// One buffer of an ASI output's recording.
struct played_buffer {
    uint64_t slot = 0;             // tick since stream on, from 1
    bool repeat = false;           // the hardware had no fresh buffer
    std::vector<uint8_t> symbols;  // packed 10-bit symbols (none in a repeated slot)
};
std::vector<played_buffer> read_played(const std::string& path);

// The runs of the played buffers, each `symbols_per_buffer` symbols long, as
// one stream: a run that ends on a buffer's last symbol goes on in the run
// that opens the next slot's buffer. `first_symbol` counts from the first
// buffer's first symbol; `bad` counts symbols that are neither data nor idle.
std::vector<asi_run> decode_asi_buffers(const std::vector<played_buffer>& played, uint64_t symbols_per_buffer,
                                        size_t& bad);

// 32-bit audio words of a multi-planar output buffer: channel c of sample
// period n is words[n * channels + c]; the 24-bit sample is bits 0-23.
std::vector<uint32_t> audio_words(const std::vector<uint8_t>& blob);

}  // namespace vtemu

// Arbitrary lines of 10-bit words through the VANC layer. Input: a flags
// byte (bit 0 accept bad checksums, bit 1 leave parity and checksums as
// they come), then the line's 16-bit words. Unless told otherwise the
// parity of DID, SDID and DC and the checksum of every packet are
// recomputed after mutation, so mutated packets reach the decoders.
//
// Reaches: klvanc_packet_parse, decode_scte_104,
// read_multiple_operation_message, read_single_operation_message,
// read_splice_request, klvanc_convert_SCTE_104_to_packetBytes.
//
// Checks: every packet handed on lies within the words given; every
// SCTE-104 record converts (or refuses) within its own bytes, and the
// converted message frames itself exactly (operations whose data the
// message reader finds too short are kept as they came, so the reader
// itself may still refuse it).
#include "mpegcore/scte/scte104.h"
#include "tests/fuzz/fixups.h"

#include <libklvanc/vanc.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using fuzzfix::check;

struct Line {
    const unsigned short* words;
    unsigned count;
};

int on_all(void* u, klvanc_context_s*, klvanc_packet_header_s* h)
{
    const Line* line = static_cast<const Line*>(u);
    check(h->payloadLengthWords == h->dc && h->dc <= 255);
    check(h->horizontalOffset + 7u + h->dc <= line->count);
    return 0;
}

int on_scte_104(void*, klvanc_context_s* ctx, klvanc_packet_scte_104_s* p)
{
    check(p->mo_msg.num_ops <= KLVANC_MAX_SCTE104_OPS);
    for (unsigned i = 0; i < p->mo_msg.num_ops; ++i) {
        const auto& op = p->mo_msg.ops[i];
        check(op.data >= p->payload && op.data + op.data_length <= p->payload + p->payloadLengthBytes);
    }
    uint8_t* bytes = nullptr;
    uint16_t size = 0;
    if (klvanc_convert_SCTE_104_to_packetBytes(ctx, p, &bytes, &size) == 0) {
        check(size >= 12 && bytes[0] == 0xFF && bytes[1] == 0xFF && ((bytes[2] << 8) | bytes[3]) == size);
        const unsigned type = bytes[10];
        unsigned at = 11 + (type == 1 ? 6 : type == 2 ? 4 : type == 3 ? 2 : 0);
        check(at < size);
        const unsigned ops = bytes[at++];
        check(ops == p->mo_msg.num_ops);
        for (unsigned i = 0; i < ops; ++i) {
            check(at + 4 <= size);
            at += 4 + ((bytes[at + 2] << 8) | bytes[at + 3]);
        }
        check(at == size);
        mpegcore::scte104_multiple_operation_message m;
        if (m.read(bytes, size))
            check(m.messageSize == size);
    } else {
        check(bytes == nullptr && size == 0);
    }
    std::free(bytes);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool allow_bad = data[0] & 1;
    const bool fix = !(data[0] & 2);
    ++data, --size;
    // Exactly the words given, on the heap, so reading past them trips ASan.
    const unsigned count = (unsigned)(size / 2);
    std::unique_ptr<unsigned short[]> words(new unsigned short[count ? count : 1]);
    for (unsigned i = 0; i < count; ++i)
        words[i] = (unsigned short)(data[2 * i] | (data[2 * i + 1] << 8));
    if (fix)
        fuzzfix::fix_anc_packets(
            count, [&](size_t i) { return unsigned(words[i] & 0x3FF); },
            [&](size_t i, unsigned v) { words[i] = (unsigned short)((words[i] & ~0x3FFu) | v); }, true);

    Line line{words.get(), count};
    klvanc_callbacks_s cb{};
    cb.all = on_all;
    cb.scte_104 = on_scte_104;
    klvanc_context_s* ctx = nullptr;
    check(klvanc_context_create(&ctx) == 0);
    ctx->callbacks = &cb;
    ctx->callback_context = &line;
    ctx->allow_bad_checksums = allow_bad;
    const int found = klvanc_packet_parse(ctx, 9, words.get(), count);
    check(found >= 0 && (uint64_t)found == ctx->stats.packets);
    klvanc_context_destroy(ctx);
    return 0;
}

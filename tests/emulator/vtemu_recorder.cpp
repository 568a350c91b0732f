// The recorder: what reached the "wire" of an output node (or what an input
// node delivered, when asked), one record per slot in the node's file.
#include <cstring>

#include "tests/emulator/vtemu_core.h"
#include "tests/emulator/vtemu_device.h"

namespace vtemu {

static void record_open(device& d)
{
    if (d.record || d.cfg.record.empty())
        return;
    d.record = real().fopen(d.cfg.record.c_str(), "ab");
}

void record_close(device& d)
{
    if (d.record)
        std::fclose(d.record);
    d.record = nullptr;
}

record_header new_record(emulator& e, const device& d, uint64_t k, int64_t board_t)
{
    record_header h;
    std::memset(&h, 0, sizeof h);
    h.slot = k;
    h.time_ns = static_cast<uint64_t>(mono_of_board(e, board_t));
    h.sequence = k ? tick_sequence(e, d, k) : 0;
    h.slot_field = k ? static_cast<uint32_t>(tick_field(e, d, k)) : 0;
    h.hw_time = hw_clock(d, board_t);
    return h;
}

void write_record(device& d, record_header& h, const blob_list& blobs)
{
    record_open(d);
    if (!d.record)
        return;
    std::memcpy(h.magic, "VTRC", 4);
    h.header_size = sizeof h;
    h.node = d.index;
    h.kind = static_cast<uint32_t>(d.cfg.type);
    h.blobs = static_cast<uint32_t>(blobs.count);
    std::fwrite(&h, sizeof h, 1, d.record);
    for (size_t i = 0; i < blobs.count; ++i) {
        const auto& b = blobs.items[i];
        blob_header bh{static_cast<uint32_t>(b.type), static_cast<uint32_t>(b.size)};
        std::fwrite(&bh, sizeof bh, 1, d.record);
        if (b.size)
            std::fwrite(b.data, 1, b.size, d.record);
    }
    std::fflush(d.record);
}

void record_repeat_slot(emulator& e, device& d, uint64_t k)
{
    if (d.cfg.record.empty())
        return;
    record_header h = new_record(e, d, k, tick_time(e, d, k));
    h.buffer = -1;
    h.flags = record_repeat;
    write_record(d, h, blob_list());
}

}  // namespace vtemu

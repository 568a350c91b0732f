#include "tests/emulator/vtemu_wire.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace vtemu {

std::vector<record> read_records(const std::string& path)
{
    std::vector<record> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    // The file's size bounds every blob: a damaged size field ends the
    // reading instead of asking for memory the file does not hold.
    uint64_t left = 0;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long end = std::ftell(f);
        left = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
    std::rewind(f);
    // Headers of older recordings are shorter: the fields they lack read 0.
    constexpr uint32_t oldest = offsetof(record_header, blobs) + sizeof(uint32_t);
    for (;;) {
        record r;
        std::memset(&r.header, 0, sizeof r.header);
        uint8_t head[4096];
        if (left < 8 || std::fread(head, 8, 1, f) != 1)
            break;
        uint32_t size = 0;
        std::memcpy(&size, head + 4, 4);
        if (std::memcmp(head, "VTRC", 4) != 0 || size < oldest || size > sizeof head || size > left)
            break;
        if (std::fread(head + 8, size - 8, 1, f) != 1)
            break;
        left -= size;
        std::memcpy(&r.header, head, std::min<size_t>(size, sizeof r.header));
        bool complete = true;
        for (uint32_t b = 0; b < r.header.blobs && complete; ++b) {
            blob_header bh;
            if (left < sizeof bh || std::fread(&bh, sizeof bh, 1, f) != 1) {
                complete = false;
                break;
            }
            left -= sizeof bh;
            if (bh.size > left) {
                complete = false;
                break;
            }
            std::vector<uint8_t> data(bh.size);
            if (bh.size && std::fread(data.data(), 1, bh.size, f) != bh.size)
                complete = false;
            left -= bh.size;
            r.blobs[static_cast<blob_type>(bh.type)] = std::move(data);
        }
        if (!complete)
            break;
        out.push_back(std::move(r));
    }
    std::fclose(f);
    return out;
}

bool anc_word_ok(uint16_t w)
{
    const uint16_t v = w & 0x3FF;
    const unsigned parity = static_cast<unsigned>(__builtin_parity(v & 0xFF));
    const unsigned b8 = (v >> 8) & 1u, b9 = (v >> 9) & 1u;
    return b8 == parity && b9 == (b8 ^ 1u);
}

std::vector<anc_packet> find_anc_packets(const uint16_t* words, size_t count, size_t step, size_t first)
{
    std::vector<anc_packet> out;
    if (step == 0)
        return out;
    std::vector<uint16_t> w;
    for (size_t i = first; i < count; i += step)
        w.push_back(words[i] & 0x3FF);
    size_t p = 0;
    while (p + 6 < w.size()) {
        if (!(w[p] == 0x000 && w[p + 1] == 0x3FF && w[p + 2] == 0x3FF)) {
            ++p;
            continue;
        }
        anc_packet a;
        a.position = p;
        a.did = static_cast<uint8_t>(w[p + 3]);
        a.sdid = static_cast<uint8_t>(w[p + 4]);
        a.dc = static_cast<uint8_t>(w[p + 5]);
        a.parity_ok = anc_word_ok(w[p + 3]) && anc_word_ok(w[p + 4]) && anc_word_ok(w[p + 5]);
        const size_t end = p + 6 + a.dc;  // checksum word
        if (end >= w.size())
            break;
        uint32_t sum = 0;
        for (size_t i = p + 3; i < end; ++i)
            sum += w[i] & 0x1FF;
        sum &= 0x1FF;
        const uint16_t cs = w[end];
        a.checksum_ok = (cs & 0x1FF) == sum && ((cs >> 9) & 1u) == (((cs >> 8) & 1u) ^ 1u);
        a.udw.assign(w.begin() + static_cast<long>(p + 6), w.begin() + static_cast<long>(end));
        out.push_back(a);
        // A damaged packet may hide the flag of the next one: rescan from the
        // word after its flag.
        p = a.checksum_ok ? end + 1 : p + 1;
    }
    return out;
}

std::vector<uint16_t> unpack_vbi10(const std::vector<uint8_t>& packed)
{
    std::vector<uint16_t> out;
    out.reserve(packed.size() / 5 * 4);
    for (size_t g = 0; g + 5 <= packed.size(); g += 5) {
        uint64_t v = 0;
        for (int j = 0; j < 5; ++j)
            v |= static_cast<uint64_t>(packed[g + static_cast<size_t>(j)]) << (8 * j);
        for (int k = 0; k < 4; ++k)
            out.push_back(static_cast<uint16_t>((v >> (10 * k)) & 0x3FF));
    }
    return out;
}

std::vector<asi_run> decode_asi(const uint8_t* data, size_t bytes, size_t& bad)
{
    std::vector<asi_run> runs;
    bad = 0;
    bool in_run = false;
    for (size_t g = 0; g + 5 <= bytes; g += 5) {
        uint64_t v = 0;
        for (int j = 0; j < 5; ++j)
            v |= static_cast<uint64_t>(data[g + static_cast<size_t>(j)]) << (8 * j);
        for (int k = 0; k < 4; ++k) {
            const uint16_t s = static_cast<uint16_t>((v >> (10 * k)) & 0x3FF);
            const size_t index = g / 5 * 4 + static_cast<size_t>(k);
            if ((s & 0x300) == 0x100) {
                if (!in_run)
                    runs.push_back(asi_run{index, {}});
                runs.back().bytes.push_back(static_cast<uint8_t>(s & 0xFF));
                in_run = true;
            } else {
                if (s != 0)
                    ++bad;
                in_run = false;
            }
        }
    }
    return runs;
}

std::vector<std::vector<uint8_t>> asi_packets(const std::vector<asi_run>& runs)
{
    std::vector<std::vector<uint8_t>> out;
    for (const auto& r : runs)
        for (size_t i = 0; i + 188 <= r.bytes.size(); i += 188)
            if (r.bytes[i] == 0x47)
                out.emplace_back(r.bytes.begin() + static_cast<long>(i), r.bytes.begin() + static_cast<long>(i + 188));
    return out;
}

std::vector<played_buffer> read_played(const std::string& path)
{
    std::vector<played_buffer> out;
    for (auto& r : read_records(path)) {
        played_buffer b;
        b.slot = r.header.slot;
        b.repeat = (r.header.flags & record_repeat) != 0;
        auto it = r.blobs.find(blob_type::asi_symbols);
        if (it != r.blobs.end())
            b.symbols = std::move(it->second);
        out.push_back(std::move(b));
    }
    return out;
}

std::vector<asi_run> decode_asi_buffers(const std::vector<played_buffer>& played, uint64_t symbols_per_buffer,
                                        size_t& bad)
{
    std::vector<asi_run> runs;
    bad = 0;
    const uint64_t first_slot = played.empty() ? 0 : played.front().slot;
    bool open_end = false;
    for (const auto& b : played) {
        const uint64_t base = (b.slot - first_slot) * symbols_per_buffer;
        size_t nbad = 0;
        auto r = decode_asi(b.symbols.data(), b.symbols.size(), nbad);
        bad += nbad;
        bool first = true;
        for (auto& run : r) {
            if (first && open_end && run.first_symbol == 0 && !runs.empty() &&
                runs.back().first_symbol + runs.back().bytes.size() == base) {
                runs.back().bytes.insert(runs.back().bytes.end(), run.bytes.begin(), run.bytes.end());
            } else {
                runs.push_back({static_cast<size_t>(base + run.first_symbol), std::move(run.bytes)});
            }
            first = false;
        }
        open_end = !runs.empty() && runs.back().first_symbol + runs.back().bytes.size() == base + symbols_per_buffer;
    }
    return runs;
}

std::vector<uint32_t> audio_words(const std::vector<uint8_t>& blob)
{
    std::vector<uint32_t> out(blob.size() / 4);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint32_t>(blob[4 * i]) | static_cast<uint32_t>(blob[4 * i + 1]) << 8 |
                 static_cast<uint32_t>(blob[4 * i + 2]) << 16 | static_cast<uint32_t>(blob[4 * i + 3]) << 24;
    return out;
}

}  // namespace vtemu

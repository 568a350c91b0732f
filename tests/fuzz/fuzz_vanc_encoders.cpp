// Arbitrary payloads and line settings through the playout element's VANC
// encoders: SCTE-104 messages and teletext frames placed on lines of any
// width, written into 16-bit rows of any stride held in memory of exactly
// that size (the sanitizer sees every write past a row), and arbitrary 8-bit
// lines through both 8-to-10-bit conversions. Every SCTE-104 packet placed
// must read back, whole, through the VANC layer.
#include "vt_kr_renderer/vt_vanc_scte104_encoder.h"
#include "vt_kr_renderer/vt_vbi_teletex_encoder.h"

#include <libklvanc/vanc.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

struct Reader {
    const uint8_t* p;
    size_t n;
    uint32_t take(size_t bytes)
    {
        uint32_t v = 0;
        for (size_t i = 0; i < bytes; ++i) {
            v = v << 8 | (n ? *p : 0);
            if (n)
                ++p, --n;
        }
        return v;
    }
};

template <typename T>
std::unique_ptr<T[]> exact(size_t count)
{
    return std::unique_ptr<T[]>(new T[count ? count : 1]);
}

struct Found {
    std::vector<std::vector<uint8_t>> payloads;
};

int on_all(void* u, klvanc_context_s*, klvanc_packet_header_s* h)
{
    std::vector<uint8_t> d;
    for (unsigned i = 0; i < h->payloadLengthWords; ++i)
        d.push_back((uint8_t)h->payload[i]);
    check(h->checksumValid != 0);
    static_cast<Found*>(u)->payloads.push_back(d);
    return 0;
}

void scte104(Reader& r, const uint8_t* msg, size_t size, klvanc_context_s* ctx)
{
    const bool sd = r.take(1) & 1;
    const size_t lines = r.take(1) % 70;
    const size_t width = r.take(2) % 4200;
    const size_t stride = r.take(2) % 17000;
    vt_vanc_scte104_encoder enc;
    if (!enc.init(sd, lines, width)) {
        check(enc.encoder(msg, size, stride).empty());
        return;
    }
    const size_t per_line = enc.line_payload(stride);
    check(per_line <= 254);
    const auto& placed = enc.encoder(msg, size, stride);
    if (placed.empty()) {
        check(enc.last_status() != vt_vanc_scte104_encoder::place_status::placed || size == 0);
        return;
    }
    check(placed.size() <= lines);
    std::vector<uint8_t> joined;
    for (const auto& img : placed) {
        check(img.second >= 9 && img.second <= per_line + 8);
        const size_t words = stride / 2;
        auto row = exact<uint16_t>(words);
        check(enc.convert(img.first, img.second, row.get(), words * 2));
        // The packet's words: in SD consecutive from word 0, in HD the luma
        // words of the row's first pixels.
        const size_t pixels = std::min(width, stride / 4);
        std::vector<unsigned short> stream;
        if (sd)
            stream.assign(row.get(), row.get() + 2 * pixels);
        else
            for (size_t i = 0; i < pixels; ++i)
                stream.push_back(row[2 * i + 1]);
        Found f;
        ctx->callback_context = &f;
        klvanc_packet_parse(ctx, 9, stream.data(), (unsigned)stream.size());
        check(f.payloads.size() == 1 && f.payloads[0].size() == img.second - 7);
        joined.insert(joined.end(), f.payloads[0].begin() + 1, f.payloads[0].end());
    }
    check(joined.size() == size && std::memcmp(joined.data(), msg, size) == 0);
}

void teletext(Reader& r, const uint8_t* data, size_t size)
{
    const uint32_t mask = r.take(4);
    const uint8_t flags = (uint8_t)r.take(1);
    const int width = (int)(r.take(2) % 4200);
    const size_t stride = r.take(2) % 17000;
    vt_vanc_teletext_encoder enc;
    enc.init(mask, flags & 1, flags & 2, width);
    // Payloads usually start with the data identifier; let most of them.
    std::vector<uint8_t> payload(data, data + size);
    if ((flags & 4) && !payload.empty())
        payload[0] = 0x10;
    int n = -1;
    const bool any = enc.next_data(payload.data(), payload.size(), n);
    check(any == (n > 0) && n >= 0 && n <= 44);
    for (int i = 0; i < n; ++i) {
        bool first = false;
        int line = 0;
        check(enc.get_line_info(i, first, line));
        check(line >= 1 && line <= 32);
        auto row = exact<uint16_t>(stride / 2);
        enc.encode_line(i, row.get(), (stride / 2) * 2);
    }
    bool first;
    int line;
    check(!enc.get_line_info(n, first, line));
}

void conversions(const uint8_t* data, size_t size)
{
    const size_t width = size / 2;
    auto src = exact<uint8_t>(2 * width);
    if (width)
        std::memcpy(src.get(), data, 2 * width);
    auto dst = exact<uint16_t>(2 * width);
    ConvertSDIPacketsInUYVY8to10(dst.get(), src.get(), width);
    ConvertSDIPacketsInYOnly8to10(dst.get(), src.get(), width);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static klvanc_context_s* ctx = [] {
        klvanc_context_s* c = nullptr;
        check(klvanc_context_create(&c) == 0);
        static klvanc_callbacks_s cb{};
        cb.all = on_all;
        c->callbacks = &cb;
        return c;
    }();
    Reader r{data, size};
    const uint8_t which = (uint8_t)r.take(1);
    // The rest after the settings is the payload; exact-size copies so that
    // reading past it shows.
    const size_t settings = 12;
    const uint8_t* body = size > 1 + settings ? data + 1 + settings : data + size;
    const size_t body_size = size > 1 + settings ? size - 1 - settings : 0;
    auto copy = exact<uint8_t>(body_size);
    if (body_size)
        std::memcpy(copy.get(), body, body_size);
    switch (which % 3) {
    case 0:
        scte104(r, copy.get(), body_size, ctx);
        break;
    case 1:
        teletext(r, copy.get(), body_size);
        break;
    default:
        conversions(copy.get(), body_size);
        break;
    }
    return 0;
}

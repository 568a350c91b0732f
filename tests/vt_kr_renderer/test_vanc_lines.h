#pragma once
// Reading back the 16-bit VBI lines that the playout element's VANC encoders
// write, with code nobody here wrote: GStreamer's VBI parser (over a v210
// line) and the VANC layer's packet scan (libklvanc's interface).
#include "vt_kr_capture/anc_words.h"

#include <gst/gst.h>
#include <gst/video/video.h>
#include <libklvanc/vanc.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

namespace vanc_test {

struct Anc {
    uint8_t did = 0, sdid = 0;
    std::vector<uint8_t> data;
    bool operator==(const Anc& o) const { return did == o.did && sdid == o.sdid && data == o.data; }
};

inline std::ostream& operator<<(std::ostream& os, const Anc& a)
{
    return os << std::hex << "DID " << +a.did << " SDID " << +a.sdid << std::dec << " DC " << a.data.size();
}

// A 16-bit line of `pixels` pixels held in memory of exactly that size, so
// that the address sanitizer sees any write past it.
struct Line16 {
    explicit Line16(size_t pixels, uint16_t fill = 0xDEAD) : n(2 * pixels), words(new uint16_t[n ? n : 1])
    {
        for (size_t i = 0; i < n; ++i)
            words[i] = fill;
    }
    size_t bytes() const { return 2 * n; }
    std::vector<uint16_t> all() const { return {words.get(), words.get() + n}; }
    std::vector<uint16_t> luma() const
    {
        std::vector<uint16_t> y;
        for (size_t i = 1; i < n; i += 2)
            y.push_back(words[i]);
        return y;
    }
    std::vector<uint16_t> chroma() const
    {
        std::vector<uint16_t> c;
        for (size_t i = 0; i < n; i += 2)
            c.push_back(words[i]);
        return c;
    }
    size_t n;
    std::unique_ptr<uint16_t[]> words;
};

// Every packet GStreamer's parser finds in a line of 16-bit samples (chroma
// and luma interleaved), handed to it as a v210 line of the same width. The
// parser itself tells SD from HD by the width: below 1280 pixels it reads
// the multiplexed stream, from 1280 on the luma samples.
inline std::vector<Anc> gst_packets(const std::vector<uint16_t>& line)
{
    static bool inited = (gst_init(nullptr, nullptr), true);
    (void)inited;
    const unsigned width = (unsigned)(line.size() / 2);
    const auto v210 = anc_test::v210_pack(line, width);
    GstVideoVBIParser* p = gst_video_vbi_parser_new(GST_VIDEO_FORMAT_v210, width);
    EXPECT_NE(p, nullptr);
    std::vector<Anc> out;
    if (!p)
        return out;
    gst_video_vbi_parser_add_line(p, v210.data());
    GstVideoAncillary anc;
    while (gst_video_vbi_parser_get_ancillary(p, &anc) == GST_VIDEO_VBI_PARSER_RESULT_OK)
        out.push_back({anc.DID, anc.SDID_block_number, std::vector<uint8_t>(anc.data, anc.data + anc.data_count)});
    gst_video_vbi_parser_free(p);
    return out;
}

struct KlvancFound {
    std::vector<Anc> packets;  // user data words' low 8 bits
    std::vector<bool> checksum_ok;
    std::vector<unsigned> offsets;  // word index of each packet's flag
    struct Scte {
        uint8_t descriptor;
        bool continued, following;
        std::vector<uint8_t> payload;
    };
    std::vector<Scte> scte104;
    uint64_t parity_errors = 0, checksum_errors = 0, truncated = 0;
};

inline KlvancFound klvanc_packets(const std::vector<uint16_t>& stream, unsigned lineNr = 10)
{
    KlvancFound f;
    klvanc_callbacks_s cb{};
    cb.all = [](void* u, klvanc_context_s*, klvanc_packet_header_s* h) {
        auto* f = static_cast<KlvancFound*>(u);
        std::vector<uint8_t> d;
        for (unsigned i = 0; i < h->payloadLengthWords; ++i)
            d.push_back((uint8_t)h->payload[i]);
        f->packets.push_back({(uint8_t)h->did, (uint8_t)h->dbnsdid, d});
        f->checksum_ok.push_back(h->checksumValid != 0);
        f->offsets.push_back(h->horizontalOffset);
        return 0;
    };
    cb.scte_104 = [](void* u, klvanc_context_s*, klvanc_packet_scte_104_s* p) {
        auto* f = static_cast<KlvancFound*>(u);
        f->scte104.push_back({p->payloadDescriptorByte, p->continued_pkt != 0, p->following_pkt != 0,
                              std::vector<uint8_t>(p->payload, p->payload + p->payloadLengthBytes)});
        return 0;
    };
    klvanc_context_s* ctx = nullptr;
    EXPECT_EQ(klvanc_context_create(&ctx), 0);
    if (!ctx)
        return f;
    ctx->callbacks = &cb;
    ctx->callback_context = &f;
    klvanc_packet_parse(ctx, lineNr, stream.data(), (unsigned)stream.size());
#ifdef VT_KLVANC_IN_TREE
    f.parity_errors = ctx->stats.parity_errors;
    f.checksum_errors = ctx->stats.checksum_errors;
    f.truncated = ctx->stats.truncated;
#endif
    klvanc_context_destroy(ctx);
    return f;
}

}  // namespace vanc_test

// Cross-check with GStreamer's own ancillary data code: packets that its
// VBI encoder writes into 10-bit (v210) lines parse here with the same
// identifiers and data, and lines built here parse there.
#include "anc_words.h"
#include "vt_kr_capture/ANCParser.h"

#include <gst/gst.h>
#include <gst/video/video.h>
#ifdef VT_KLVANC_IN_TREE
#include <libklvanc/vanc.h>
#endif

#include <gtest/gtest.h>

#include <vector>

using namespace anc_test;

namespace {

constexpr unsigned kWidth = 1920;

// Common form into which the results of all parsers are brought, so that they compare directly.
// Identifiers and data are reduced to 8 bits; parity bits, checksum and position in the line are
// not part of the comparison.
struct Anc {
    uint8_t did, sdid;
    std::vector<uint8_t> data;
    bool operator==(const Anc& o) const { return did == o.did && sdid == o.sdid && data == o.data; }
};

std::ostream& operator<<(std::ostream& os, const Anc& a)
{
    // The unary plus prints the identifiers as numbers, since a uint8_t would come out as a
    // character. The stream is set back to decimal for the data count.
    return os << std::hex << "DID " << +a.did << " SDID " << +a.sdid << std::dec << " DC " << a.data.size();
}

// Test data that varies with the seed. The step 37 is odd, so no value repeats within 256 bytes;
// seed 0x96 gives 150, 187, 224, 5 and so on, wrapping at 256.
std::vector<uint8_t> bytes(size_t n, uint8_t seed)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = (uint8_t)(seed + i * 37);
    return b;
}

// A varied set: captions, SCTE-104 (descriptor byte first), time code,
// an empty packet, the largest data count and values 0x00/0xFF in data.
std::vector<Anc> sample_packets()
{
    // Behind the descriptor byte, 0x00 0x0C states the message size, 12, which is the number of
    // bytes following the descriptor. Keep the two in step when changing the data: one test
    // expects this packet to be decoded as SCTE-104.
    std::vector<uint8_t> scte{0x08, 0xFF, 0xFF, 0x00, 0x0C, 0, 0, 1, 0, 0, 0, 0, 0};
    return {
        {0x61, 0x01, bytes(20, 0x96)},  {0x41, 0x07, scte},
        {0x60, 0x60, bytes(16, 0x10)},  {0x45, 0x01, {}},
        {0x62, 0x02, bytes(255, 0x00)}, {0x43, 0x02, {0x00, 0xFF, 0x00, 0xFF}},
    };
}

class VancGStreamer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    // One v210 line with the packets in its luma words, as GStreamer writes it.
    static std::vector<uint8_t> gst_line(const std::vector<Anc>& packets)
    {
        GstVideoVBIEncoder* enc = gst_video_vbi_encoder_new(GST_VIDEO_FORMAT_v210, kWidth);
        EXPECT_NE(enc, nullptr);
        static const guint8 none = 0;  // it wants a pointer even for no data
        // FALSE asks for the component data flag, 0x000 0x3FF 0x3FF, instead of the composite one.
        // The packets go into the line in the order they are added here.
        for (const auto& a : packets)
            EXPECT_TRUE(gst_video_vbi_encoder_add_ancillary(
                enc, FALSE, a.did, a.sdid, a.data.empty() ? &none : a.data.data(), (guint)a.data.size()));
        std::vector<uint8_t> line(v210_stride(kWidth));
        gst_video_vbi_encoder_write_line(enc, line.data());
        gst_video_vbi_encoder_free(enc);
        return line;
    }

    static std::vector<uint16_t> luma(const std::vector<uint8_t>& v210)
    {
        const auto comp = v210_unpack(v210.data(), kWidth);
        std::vector<uint16_t> y;
        // Unpacked components alternate chroma and luma, starting with chroma, so the odd ones are
        // the 1920 luma words.
        for (size_t i = 1; i < comp.size(); i += 2)
            y.push_back(comp[i]);
        return y;
    }

    static std::vector<Anc> gst_parse(const std::vector<uint8_t>& v210)
    {
        GstVideoVBIParser* p = gst_video_vbi_parser_new(GST_VIDEO_FORMAT_v210, kWidth);
        EXPECT_NE(p, nullptr);
        gst_video_vbi_parser_add_line(p, v210.data());
        std::vector<Anc> out;
        GstVideoAncillary anc;
        // Any result other than OK ends the loop, an error as well as the end of the line; a
        // packet that GStreamer rejects therefore shows up as a shorter list in the caller's
        // comparison. The structure is reused for each packet, so its data is copied out.
        while (gst_video_vbi_parser_get_ancillary(p, &anc) == GST_VIDEO_VBI_PARSER_RESULT_OK)
            out.push_back({anc.DID, anc.SDID_block_number, std::vector<uint8_t>(anc.data, anc.data + anc.data_count)});
        gst_video_vbi_parser_free(p);
        return out;
    }
};

std::vector<Anc> ancparser_packets(const std::vector<uint16_t>& words)
{
    std::vector<uint8_t> plane;
    to_plane(plane, words, 0);
    ANCParser p;
    p.addStream0(plane.data(), (int)plane.size(), true);
    p.parse(false);
    std::vector<Anc> out;
    for (const auto& h : p.packets(0)) {
        // A data count is at most 255, so 256 bytes hold any packet; the returned length then cuts
        // the vector to the real data.
        std::vector<uint8_t> d(256);
        d.resize((size_t)p.extractData8bit(h, d.data(), (int)d.size()));
        out.push_back({h.did, h.sdid, d});
    }
    return out;
}

#ifdef VT_KLVANC_IN_TREE
// Runs the same luma words through libklvanc. The callbacks are lambdas without captures, as a C
// function pointer requires, and reach the results through the context pointer. Both the callback
// table and the results are locals that outlive the klvanc context.
std::vector<Anc> klvanc_packets(const std::vector<uint16_t>& words, int* scte104 = nullptr)
{
    struct Ctx {
        std::vector<Anc> out;
        int scte = 0;
    } c;
    klvanc_callbacks_s cb{};
    cb.all = [](void* u, klvanc_context_s*, klvanc_packet_header_s* h) {
        std::vector<uint8_t> d;
        // The payload words still carry their parity bits above the low eight; the cast drops
        // them.
        for (unsigned i = 0; i < h->payloadLengthWords; ++i)
            d.push_back((uint8_t)h->payload[i]);
        static_cast<Ctx*>(u)->out.push_back({(uint8_t)h->did, (uint8_t)h->dbnsdid, d});
        return 0;
    };
    cb.scte_104 = [](void* u, klvanc_context_s*, klvanc_packet_scte_104_s*) {
        ++static_cast<Ctx*>(u)->scte;
        return 0;
    };
    klvanc_context_s* ctx = nullptr;
    EXPECT_EQ(klvanc_context_create(&ctx), 0);
    ctx->callbacks = &cb;
    ctx->callback_context = &c;
    klvanc_packet_parse(ctx, 10, words.data(), (unsigned)words.size());
    klvanc_context_destroy(ctx);
    if (scte104)
        *scte104 = c.scte;
    return c.out;
}
#endif

}  // namespace

TEST_F(VancGStreamer, GStreamerLinesParseHere)
{
    const auto packets = sample_packets();
    const auto y = luma(gst_line(packets));
    EXPECT_EQ(ancparser_packets(y), packets);
#ifdef VT_KLVANC_IN_TREE
    int scte = 0;
    EXPECT_EQ(klvanc_packets(y, &scte), packets);
    // Only the 0x41/0x07 packet may reach the SCTE-104 callback, and it must do so once.
    EXPECT_EQ(scte, 1);
#endif
}

TEST_F(VancGStreamer, LinesBuiltHereParseInGStreamer)
{
    const auto packets = sample_packets();
    std::vector<uint16_t> comp(2 * kWidth);
    // A blank line: chroma at 0x200, luma at black level 0x040. The packets then overwrite luma
    // words only.
    for (size_t i = 0; i < comp.size(); i += 2)
        comp[i] = 0x200, comp[i + 1] = 0x040;
    size_t at = 0;
    for (const auto& a : packets) {
        // The packets follow each other without a gap. Each takes its data count plus seven words
        // (flag, DID, SDID, count, checksum), so the six take 308 + 42 = 350 of the 1920 luma
        // words.
        for (uint16_t w : packet(a.did, a.sdid, bytes_to_words(a.data)))
            comp[2 * at++ + 1] = w;
    }
    ASSERT_LT(at, kWidth);
    EXPECT_EQ(gst_parse(v210_pack(comp, kWidth)), packets);
}

TEST_F(VancGStreamer, EveryIdentifierAndCountRoundTrips)
{
    // DIDs and SDIDs across the byte range, counts 0..255, one line each.
    for (unsigned i = 0; i < 256; i += 5) {
        // DID 0 is replaced by 1. The step of 5 divides 255, so both ends are reached: DID 1, SDID
        // 255 without data, and DID 255, SDID 0 with 255 bytes. From DID 0x80 on the second word
        // is a data block number, which the parsers must return in the same field.
        const Anc a{(uint8_t)(i == 0 ? 1 : i), (uint8_t)(255 - i), bytes(i, (uint8_t)i)};
        SCOPED_TRACE(testing::Message() << a);
        const auto y = luma(gst_line({a}));
        EXPECT_EQ(ancparser_packets(y), std::vector<Anc>{a});
#ifdef VT_KLVANC_IN_TREE
        EXPECT_EQ(klvanc_packets(y), std::vector<Anc>{a});
#endif
    }
}

// Both scanners step over words that cannot start a flag; a packet must be
// found wherever it starts, whatever flag-like words stand before it.
#include "anc_words.h"
#include "vt_kr_capture/ANCParser.h"

#ifdef VT_KLVANC_IN_TREE
#include <libklvanc/vanc.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace anc_test;

namespace {

struct Prefix {
    std::vector<uint16_t> words;
    // 0x3FF 0x000 before the flag's 0x000 is a timing reference, which the
    // ANC plane parser rightly takes first.
    bool makes_reference;
};

const std::vector<Prefix> kPrefixes = {
    {{}, false},
    {{0x000}, false},
    {{0x3FF}, false},
    {{0x000, 0x3FF}, false},
    {{0x3FF, 0x3FF}, false},
    {{0x000, 0x000}, false},
    {{0x3FF, 0x000}, true},
    {{0x000, 0x3FF, 0x000}, true},
};

}  // namespace

TEST(FlagPositions, PacketFoundAtEveryOffsetAfterFlagLikeWords)
{
    const auto pk = packet(0x61, 0x01, bytes_to_words({1, 2, 3}));
    for (size_t lead = 0; lead < 20; ++lead) {
        for (const auto& prefix : kPrefixes) {
            SCOPED_TRACE(testing::Message() << lead << " blank words, prefix of " << prefix.words.size());
            std::vector<uint16_t> line(lead, 0x040);
            append(line, prefix.words);
            const size_t at = line.size();
            append(line, pk);
            append(line, std::vector<uint16_t>(lead % 11, 0x040));

            std::vector<uint8_t> plane;
            to_plane(plane, line, 0);
            ANCParser p;
            p.addStream0(plane.data(), (int)plane.size(), true);
            p.parse(true);
            if (!prefix.makes_reference) {
                ASSERT_EQ(p.packets(0).size(), 1u);
                EXPECT_EQ(p.packets(0)[0].uwoffset, (int)(at + 6));
            }

#ifdef VT_KLVANC_IN_TREE
            struct Found {
                int n = 0;
                unsigned offset = 0;
            } f;
            klvanc_callbacks_s cb{};
            cb.all = [](void* u, klvanc_context_s*, klvanc_packet_header_s* h) {
                auto* r = static_cast<Found*>(u);
                ++r->n;
                r->offset = h->horizontalOffset;
                return 0;
            };
            klvanc_context_s* ctx = nullptr;
            ASSERT_EQ(klvanc_context_create(&ctx), 0);
            ctx->callbacks = &cb;
            ctx->callback_context = &f;
            // Exactly the words of the line, so a read past them shows under ASan.
            std::unique_ptr<unsigned short[]> exact(new unsigned short[line.size()]);
            std::copy(line.begin(), line.end(), exact.get());
            klvanc_packet_parse(ctx, 1, exact.get(), (unsigned)line.size());
            klvanc_context_destroy(ctx);
            EXPECT_EQ(f.n, 1);
            EXPECT_EQ(f.offset, at);
#endif
        }
    }
}

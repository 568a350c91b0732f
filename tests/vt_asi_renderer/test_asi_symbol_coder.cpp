// The 10-bit ASI symbol coder: byte packing against hand-made vectors, packet
// start positions, the gap after each packet, packets carried into the next
// buffer and packets dropped, all read back with the emulator's independent
// symbol decoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "common/test_util.h"
#include "mpegcore_fifo/test_mpegts_fifo_packets.h"
#include "tests/emulator/vtemu_wire.h"
#include "vt_asi_renderer/vt_asi_symbol_coder.h"

using mpegcore::vt_mpegts_item;
using mpegcore::vt_mpegts_item_list;

namespace {

constexpr std::uint64_t N = 540000;     // symbols per device buffer
constexpr std::int64_t kSpan = 200000;  // 20 ms in 100 ns units

// Items over memory the test owns.
class item_maker {
public:
    vt_mpegts_item* make(const std::vector<std::uint8_t>& bytes, std::int64_t time)
    {
        m_blocks.emplace_back(new std::uint8_t[bytes.size() + 1]);
        auto* item = new vt_mpegts_item(m_blocks.back().get(), bytes.size());
        item->copy_from(bytes.data(), bytes.size());
        item->set_time(time);
        return item;
    }
    // Packet i of a stream as an item.
    vt_mpegts_item* make(const vttest::ts_stream& s, std::size_t i, std::int64_t time)
    {
        return make(std::vector<std::uint8_t>(s.packet(i), s.packet(i) + 188), time);
    }

private:
    std::vector<std::unique_ptr<std::uint8_t[]>> m_blocks;
};

struct buffer {
    explicit buffer(std::uint64_t symbols = N) : symbols(symbols), bytes(symbols / 4 * 5, 0xAA) {}
    std::vector<vtemu::asi_run> runs() const
    {
        std::size_t bad = 0;
        auto r = vtemu::decode_asi(bytes.data(), bytes.size(), bad);
        EXPECT_EQ(bad, 0u);
        return r;
    }
    std::uint64_t symbols;
    std::vector<std::uint8_t> bytes;
};

// One buffer filled, with what the coder printed meanwhile.
struct filled {
    vt_asi_symbol_coder::result res;
    std::string printed;
};
filled fill_printing(vt_asi_symbol_coder& coder, buffer& b, const vt_mpegts_item_list& items)
{
    testing::internal::CaptureStdout();
    filled f;
    f.res = coder.fill(0, kSpan, b.bytes.data(), b.symbols, items);
    fflush(stdout);
    f.printed = testing::internal::GetCapturedStdout();
    return f;
}

// The buffer after the first, nothing due in it: what was carried over.
std::vector<vtemu::asi_run> next_buffer(vt_asi_symbol_coder& coder)
{
    vt_mpegts_item_list none;
    buffer next;
    coder.fill(kSpan, 2 * kSpan, next.bytes.data(), next.symbols, none);
    return next.runs();
}

TEST(AsiSymbolCoder, PacksFourSymbolsIntoFiveLittleEndianBytes)
{
    struct vector_case {
        std::vector<std::uint8_t> item;  // one item due at symbol 0
        const char* head;                // first bytes of the buffer
    };
    const vector_case cases[] = {
        // Data 0x47 0x00 0x11 0x10 as symbols 0-3, then the two idle symbols.
        {{0x47, 0x00, 0x11, 0x10}, "47 01 14 11 44 00 00 00 00 00"},
        // A one-byte packet and its three idle neighbours.
        {{0x47}, "47 01 00 00 00 00 00 00 00 00"},
        // Five bytes: the fifth opens the second group.
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x80}, "ff fd f7 df 7f 80 01 00 00 00"},
        // Nothing due: all idle.
        {{}, "00 00 00 00 00 00 00 00 00 00"},
    };
    for (const auto& c : cases) {
        item_maker mk;
        vt_mpegts_item_list items;
        if (!c.item.empty())
            items.push_back(mk.make(c.item, 0));
        vt_asi_symbol_coder coder;
        buffer b(16);
        coder.fill(0, kSpan, b.bytes.data(), b.symbols, items);
        EXPECT_EQ(vttest::to_hex(b.bytes.data(), 10), c.head);
        for (std::size_t i = 10; i < b.bytes.size(); ++i)
            EXPECT_EQ(b.bytes[i], 0) << "byte " << i;
        EXPECT_FALSE(coder.pending());
    }
}

TEST(AsiSymbolCoder, StartSymbolIsTheFirstWhoseTimeIsNotEarlier)
{
    // Against the time of every symbol, for spans that divide evenly and
    // spans that do not.
    struct span_case {
        std::int64_t t0, t1;
        std::uint64_t symbols;
    };
    const span_case spans[] = {{0, 200000, 540}, {1000, 1777, 540}, {-500, 1500, 64}, {7, 200007, N}};
    std::mt19937_64 rng(11);
    for (const auto& s : spans) {
        for (int k = 0; k < 200; ++k) {
            const std::int64_t t =
                s.t0 - 3 + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(s.t1 - s.t0 + 6));
            std::uint64_t want = s.symbols;
            if (s.symbols <= 540) {
                for (std::uint64_t i = 0; i < s.symbols; ++i)
                    if (vt_asi_symbol_coder::index_to_time(s.t0, s.t1, i, s.symbols) >= t) {
                        want = i;
                        break;
                    }
            } else {
                // Long buffers: the answer and the symbol before it.
                want = vt_asi_symbol_coder::start_symbol(s.t0, s.t1, t, s.symbols);
                if (want < s.symbols) {
                    EXPECT_GE(vt_asi_symbol_coder::index_to_time(s.t0, s.t1, want, s.symbols), t);
                }
                if (want > 0) {
                    EXPECT_LT(vt_asi_symbol_coder::index_to_time(s.t0, s.t1, want - 1, s.symbols), t);
                }
            }
            EXPECT_EQ(vt_asi_symbol_coder::start_symbol(s.t0, s.t1, t, s.symbols), want) << "t = " << t;
        }
    }
    // 27 symbols per 10 units over a 20 ms buffer: S = ceil(27 * dT / 10).
    EXPECT_EQ(vt_asi_symbol_coder::start_symbol(0, kSpan, 1, N), 3u);
    EXPECT_EQ(vt_asi_symbol_coder::start_symbol(0, kSpan, 10, N), 27u);
    EXPECT_EQ(vt_asi_symbol_coder::start_symbol(0, kSpan, kSpan, N), N);
}

TEST(AsiSymbolCoder, PacketsStartAtTheirSymbolOrTwoAfterThePreviousOne)
{
    vttest::ts_stream s;
    for (std::uint32_t i = 0; i < 5; ++i)
        s.add(0x100, i);
    // Times in units; symbol positions by ceil(27 * t / 10).
    const std::int64_t times[] = {0, 37, 38, 100000, 199999};
    const std::size_t want_start[] = {0, 190, 380, 270000, 539998};
    item_maker mk;
    vt_mpegts_item_list items;
    for (std::size_t i = 0; i < 5; ++i)
        items.push_back(mk.make(s, i, times[i]));
    vt_asi_symbol_coder coder;
    buffer b;
    const auto res = coder.fill(0, kSpan, b.bytes.data(), b.symbols, items);
    EXPECT_EQ(res.dropped, 0u);
    EXPECT_TRUE(res.carried_tail);
    const auto runs = b.runs();
    ASSERT_EQ(runs.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(runs[i].first_symbol, want_start[i]) << "packet " << i;
        if (i < 4) {
            ASSERT_EQ(runs[i].bytes.size(), 188u);
            EXPECT_EQ(vttest::ts_serial(runs[i].bytes.data()), i);
        }
    }
    // 37 units is symbol 99.9: the second packet waits for the first and its
    // two idle symbols; the last starts two symbols before the end.
    EXPECT_EQ(runs[4].bytes.size(), 2u);
    EXPECT_EQ(coder.carried_bytes(), 186u);

    // The tail opens the next buffer, then the two idle symbols.
    const auto more = next_buffer(coder);
    ASSERT_EQ(more.size(), 1u);
    EXPECT_EQ(more[0].first_symbol, 0u);
    std::vector<std::uint8_t> whole = runs[4].bytes;
    whole.insert(whole.end(), more[0].bytes.begin(), more[0].bytes.end());
    EXPECT_EQ(whole, std::vector<std::uint8_t>(s.packet(4), s.packet(4) + 188));
    EXPECT_FALSE(coder.pending());
}

TEST(AsiSymbolCoder, OverfullBufferCarriesTheCutPacketAndDropsTheRest)
{
    item_maker mk;
    vt_mpegts_item_list items;
    vttest::ts_stream s;
    for (std::uint32_t i = 0; i < 2844; ++i) {
        s.add(0x100, i);
        items.push_back(mk.make(s, i, -5));
    }
    vt_asi_symbol_coder coder;
    buffer b;
    const filled f = fill_printing(coder, b, items);
    EXPECT_EQ(f.res.dropped, 1u);
    EXPECT_EQ(f.printed, "vt_asi_rendere: 1: skip pkt = 1\n");
    const auto runs = b.runs();
    ASSERT_EQ(runs.size(), 2843u);
    EXPECT_EQ(runs[2841].first_symbol, 190u * 2841);
    EXPECT_EQ(runs[2842].first_symbol, 539980u);
    EXPECT_EQ(runs[2842].bytes.size(), 20u);
    EXPECT_EQ(coder.carried_bytes(), 168u);
    for (std::size_t i = 0; i < 2842; ++i)
        ASSERT_EQ(vttest::ts_serial(runs[i].bytes.data()), i);
}

TEST(AsiSymbolCoder, PacketDueAtTheEndIsCarriedWholeAndLaterOnesDropped)
{
    item_maker mk;
    vt_mpegts_item_list items;
    vttest::ts_stream s;
    for (std::uint32_t i = 0; i < 3; ++i) {
        s.add(0x100, 50 + i);
        // Due at the very end of the buffer: not in it.
        items.push_back(mk.make(s, i, kSpan));
    }
    vt_asi_symbol_coder coder;
    buffer b;
    const filled f = fill_printing(coder, b, items);
    EXPECT_EQ(f.printed, "vt_asi_rendere: 2: skip pkt = 2\n");
    EXPECT_EQ(f.res.dropped, 2u);
    EXPECT_FALSE(f.res.carried_tail);
    EXPECT_TRUE(b.runs().empty());
    EXPECT_EQ(coder.carried_bytes(), 188u);
    const auto runs = next_buffer(coder);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].first_symbol, 0u);
    EXPECT_EQ(vttest::ts_serial(runs[0].bytes.data()), 50u);
}

TEST(AsiSymbolCoder, OwedIdleSymbolsAndEmptyItemsKeepTheirPlaces)
{
    item_maker mk;
    vttest::ts_stream s;
    s.add(0x100, 1);
    s.add(0x100, 2);
    // A packet ending on the last symbol owes its two idle symbols to the
    // next buffer.
    vt_mpegts_item_list items;
    items.push_back(mk.make(s, 0, 0));
    vt_asi_symbol_coder coder;
    buffer b(188);
    coder.fill(0, kSpan, b.bytes.data(), b.symbols, items);
    EXPECT_EQ(coder.owed_idle(), 2u);
    EXPECT_EQ(coder.carried_bytes(), 0u);
    // An empty item takes one idle symbol; the packet after it waits for the
    // owed symbols and that one.
    vt_mpegts_item_list more;
    more.push_back(mk.make({}, 0));
    more.push_back(mk.make(s, 1, 0));
    buffer next(400);
    coder.fill(kSpan, 2 * kSpan, next.bytes.data(), next.symbols, more);
    const auto runs = next.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].first_symbol, 3u);
    EXPECT_EQ(vttest::ts_serial(runs[0].bytes.data()), 2u);
}

TEST(AsiSymbolCoder, RandomPacketsRoundTripThroughTheDecoder)
{
    // Packets of random bytes at random times, over several buffers: every
    // byte comes back in order, every packet at its start symbol or after the
    // one before it.
    std::mt19937 rng(5);
    item_maker mk;
    vt_asi_symbol_coder coder;
    std::vector<std::uint8_t> sent, received;
    std::int64_t t = 0;
    for (int buf = 0; buf < 6; ++buf) {
        const std::int64_t t0 = buf * kSpan, t1 = t0 + kSpan;
        vt_mpegts_item_list items;
        while (t + 1500 < t1) {
            t += 1 + static_cast<std::int64_t>(rng() % 1500);
            std::vector<std::uint8_t> p(188);
            for (auto& x : p)
                x = static_cast<std::uint8_t>(rng());
            p[0] = 0x47;
            sent.insert(sent.end(), p.begin(), p.end());
            items.push_back(mk.make(p, t));
        }
        buffer b;
        const auto res = coder.fill(t0, t1, b.bytes.data(), b.symbols, items);
        EXPECT_EQ(res.dropped, 0u);
        std::uint64_t last_end = 0;
        for (const auto& r : b.runs()) {
            EXPECT_TRUE(r.first_symbol == 0 || r.first_symbol >= last_end + 2);
            last_end = r.first_symbol + r.bytes.size();
            received.insert(received.end(), r.bytes.begin(), r.bytes.end());
        }
    }
    // The tail still carried at the end, if any.
    received.resize(std::min(received.size(), sent.size()));
    ASSERT_GE(received.size() + coder.carried_bytes(), sent.size());
    EXPECT_TRUE(std::equal(received.begin(), received.end(), sent.begin()));
}

}  // namespace

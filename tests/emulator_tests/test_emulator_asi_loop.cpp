// The ASI cable: an ASI input looped to an ASI output receives the data
// bytes the output aired, in order, each in the block that ends one block
// after its air time; idle symbols and slots without a fresh buffer carry
// nothing.
#include <cstring>

#include "emu_fixture.h"
#include "tests/emulator/vtemu_asi_wire.h"

using emutest::node;

namespace {

constexpr size_t kSlotSymbols = 540000;
constexpr size_t kSlotBytes = 675000;

// One buffer of 10-bit symbols, idle but where data symbols are put.
class symbol_buffer {
public:
    symbol_buffer() : m_sym(kSlotSymbols, 0) {}
    void put(size_t at, const uint8_t* bytes, size_t n)
    {
        for (size_t i = 0; i < n && at + i < kSlotSymbols; ++i)
            m_sym[at + i] = static_cast<uint16_t>(0x100 | bytes[i]);
    }
    void pack(uint8_t* out) const
    {
        for (size_t g = 0; g < kSlotSymbols / 4; ++g) {
            uint64_t v = 0;
            for (size_t k = 0; k < 4; ++k)
                v |= static_cast<uint64_t>(m_sym[4 * g + k]) << (10 * k);
            for (size_t j = 0; j < 5; ++j)
                out[5 * g + j] = static_cast<uint8_t>(v >> (8 * j));
        }
    }

private:
    std::vector<uint16_t> m_sym;
};

std::vector<uint8_t> packet(uint16_t pid, uint32_t n)
{
    std::vector<uint8_t> p(188);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>(pid >> 8);
    p[2] = static_cast<uint8_t>(pid);
    p[3] = static_cast<uint8_t>(0x10 | (n & 0xF));
    for (size_t i = 4; i < 188; ++i)
        p[i] = static_cast<uint8_t>(n * 7 + i);
    return p;
}

int64_t ns_of(const timeval& tv)
{
    return static_cast<int64_t>(tv.tv_sec) * 1000000000 + tv.tv_usec * 1000;
}

struct loop_case {
    const char* name;
    bool same_clock;  // slots of output and blocks of input line up
    bool mplane;
};

class EmulatorAsiLoop : public ::testing::TestWithParam<loop_case> {};

// Six buffers of ten packets at scattered symbols, the last packet of each
// buffer cut by the end of its slot and finished at the start of the next.
TEST_P(EmulatorAsiLoop, InputReceivesWhatTheOutputAiredInOrderAndOneBlockLater)
{
    const loop_case& c = GetParam();
    std::string conf = "[node /dev/vtemu-loop-out]\nkind = asi-out\n";
    if (c.same_clock)
        conf += "clock = asi\n";
    if (c.mplane)
        conf += "mplane = 1\n";
    conf += "[node /dev/vtemu-loop-in]\nkind = asi-in\nloop = /dev/vtemu-loop-out\n";
    if (c.same_clock)
        conf += "clock = asi\n";
    if (c.mplane)
        conf += "mplane = 1\n";
    emutest::load_config(conf);

    const uint32_t in_type = c.mplane ? V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE : V4L2_BUF_TYPE_VIDEO_CAPTURE;
    const uint32_t out_type = c.mplane ? V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE : V4L2_BUF_TYPE_VIDEO_OUTPUT;
    node in("/dev/vtemu-loop-in", in_type);
    ASSERT_EQ(in.request(16), 16);
    ASSERT_GE(in.plane_len(0, 0), 540000u) << "a looped input holds a slot at the highest rate";

    node out("/dev/vtemu-loop-out", out_type);
    ASSERT_EQ(out.request(6), 6);
    std::vector<uint8_t> sent;                     // every data byte, in air order
    std::vector<std::vector<uint8_t>> slot_bytes;  // data bytes aired per slot
    std::vector<size_t> first_symbol;              // symbol of each slot's first byte
    std::vector<uint8_t> tail;                     // packet part owed to the next slot
    uint32_t n = 0;
    for (uint32_t i = 0; i < 6; ++i) {
        symbol_buffer sb;
        std::vector<uint8_t> aired;
        size_t at = 0;
        if (!tail.empty()) {
            sb.put(0, tail.data(), tail.size());
            aired = tail;
            at = tail.size() + 2;
            tail.clear();
        }
        first_symbol.push_back(aired.empty() ? 1000 + 37 * i : 0);
        for (uint32_t p = 0; p < 9; ++p, ++n) {
            const auto pk = packet(0x100, n);
            const size_t start = std::max(at, static_cast<size_t>(1000 + 37 * i + 50000 * p));
            sb.put(start, pk.data(), pk.size());
            aired.insert(aired.end(), pk.begin(), pk.end());
            at = start + 190;
        }
        // Cut by the end of the slot: 100 bytes now, 88 in the next slot
        // (the last buffer's rest is never sent).
        const auto cut = packet(0x101, n++);
        sb.put(kSlotSymbols - 100, cut.data(), 100);
        aired.insert(aired.end(), cut.begin(), cut.begin() + 100);
        if (i < 5)
            tail.assign(cut.begin() + 100, cut.end());
        sent.insert(sent.end(), aired.begin(), aired.end());
        slot_bytes.push_back(aired);
        ASSERT_GE(out.plane_len(i, 0), kSlotBytes);
        sb.pack(out.plane(i, 0));
        ASSERT_EQ(out.qbuf(i, kSlotBytes), 0);
    }
    // The receiver starts right before the output, and is read from then
    // on (a receiver whose queue runs full hands the bytes over late).
    ASSERT_EQ(in.queue_all(), 0);
    ASSERT_EQ(in.streamon(), 0);
    ASSERT_EQ(out.streamon(), 0);

    // The output's slot times, from the buffers it hands back.
    std::vector<int64_t> slot_end;
    for (int i = 0; i < 6; ++i) {
        v4l2_buffer b{};
        ASSERT_EQ(out.wait_dqbuf(b), 0);
        slot_end.push_back(ns_of(b.timestamp));
    }

    std::vector<uint8_t> got;
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<int64_t> block_end;
    for (int k = 0; k < 40 && got.size() < sent.size(); ++k) {
        v4l2_buffer b{};
        ASSERT_EQ(in.wait_dqbuf(b), 0);
        const uint32_t used = c.mplane ? in.last_plane(0).bytesused : b.bytesused;
        if (used) {
            const uint8_t* d = in.plane(b.index, 0);
            got.insert(got.end(), d, d + used);
            blocks.emplace_back(d, d + used);
            block_end.push_back(ns_of(b.timestamp));
        }
        ASSERT_EQ(in.qbuf(b.index), 0);
    }
    ASSERT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "bytes lost, repeated or out of order";

    // The first byte of each slot arrives in the block that ends within one
    // block after the wire delay from its air time.
    size_t offset = 0, block = 0, block_offset = 0;
    for (size_t s = 0; s < slot_bytes.size(); ++s) {
        while (block < blocks.size() && block_offset + blocks[block].size() <= offset)
            block_offset += blocks[block++].size();
        ASSERT_LT(block, blocks.size());
        const int64_t aired = slot_end[s] - 20000000 + static_cast<int64_t>(first_symbol[s]) * 1000 / 27;
        const int64_t arrived = block_end[block];
        EXPECT_GE(arrived - aired, vtemu::asi_wire::delay_ns - 2000) << "slot " << s;
        EXPECT_LT(arrived - aired, vtemu::asi_wire::delay_ns + 20000000 + 2000) << "slot " << s;
        offset += slot_bytes[s].size();
    }
    if (c.same_clock) {
        // Blocks and slots line up: each block carries one slot.
        ASSERT_EQ(blocks.size(), slot_bytes.size());
        for (size_t s = 0; s < slot_bytes.size(); ++s) {
            EXPECT_TRUE(blocks[s] == slot_bytes[s]) << "slot " << s;
            EXPECT_EQ(block_end[s] - slot_end[s], vtemu::asi_wire::delay_ns) << "slot " << s;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cable, EmulatorAsiLoop,
                         ::testing::Values(loop_case{"SameClock", true, false}, loop_case{"OwnClocks", false, false},
                                           loop_case{"MultiPlanar", false, true}),
                         [](const ::testing::TestParamInfo<loop_case>& i) { return std::string(i.param.name); });

// The cable's receiver: bytes by air time, runs cut anywhere, a reader that
// falls behind loses the oldest bytes, never the newest.
TEST(EmulatorAsiWire, TakesBytesByAirTimeAndDropsTheOldestWhenFull)
{
    vtemu::asi_wire w;
    const uint8_t a[4] = {1, 2, 3, 4};
    const uint8_t b[3] = {5, 6, 7};
    w.push(0, a, 4);      // air at 0, 1000, 2000, 3000 (ns x 27)
    w.push(10000, b, 3);  // air at 10000, 11000, 12000
    uint8_t out[16] = {};
    EXPECT_EQ(w.take_before(2000, out, 16), 2u);  // aired before 2000: two bytes
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(w.take_before(11000, out, 1), 1u);  // the reader's room ends first
    EXPECT_EQ(out[0], 3);
    w.discard_before(10000);  // byte 4 aired at 3000
    EXPECT_EQ(w.pending(), 3u);
    EXPECT_EQ(w.take_before(100000, out, 16), 3u);
    EXPECT_EQ(std::memcmp(out, b, 3), 0);
    EXPECT_EQ(w.pending(), 0u);

    std::vector<uint8_t> big(vtemu::asi_wire::capacity, 0xAB);
    w.push(200000, big.data(), big.size());
    const uint8_t last[2] = {0xCD, 0xEF};
    w.push(200000 + static_cast<int64_t>(big.size()) * 1000, last, 2);
    EXPECT_EQ(w.overrun(), 2u);
    EXPECT_EQ(w.pending(), vtemu::asi_wire::capacity);
    std::vector<uint8_t> rest(vtemu::asi_wire::capacity);
    ASSERT_EQ(w.take_before(INT64_MAX, rest.data(), rest.size()), rest.size());
    EXPECT_EQ(rest[rest.size() - 2], 0xCD);
    EXPECT_EQ(rest[rest.size() - 1], 0xEF);
}

}  // namespace

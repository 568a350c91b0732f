// The in-tree VANC layer: what it finds in a line, what it refuses, and the
// SCTE-104 record and conversion. Its record fields are our own, so these
// cases only build against it.
#ifdef VT_KLVANC_IN_TREE
#include "anc_words.h"
#include "mpegcore/scte/scte104.h"

#include <libklvanc/vanc.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace anc_test;

namespace {

struct Seen {
    uint8_t did, sdid;
    std::vector<uint16_t> payload;
    bool cs_ok;
    unsigned line, offset;
};

// Records every callback; the SCTE-104 record is copied out while it is
// valid, and converted there as the capture element does.
struct Recorder {
    std::vector<Seen> all;
    std::vector<klvanc_packet_scte_104_s> scte;
    std::vector<std::vector<uint8_t>> converted;
    klvanc_callbacks_s cb{};
    klvanc_context_s* ctx = nullptr;

    explicit Recorder(bool allow_bad = false)
    {
        cb.all = [](void* u, klvanc_context_s*, klvanc_packet_header_s* h) {
            auto* r = static_cast<Recorder*>(u);
            r->all.push_back({(uint8_t)h->did, (uint8_t)h->dbnsdid,
                              std::vector<uint16_t>(h->payload, h->payload + h->payloadLengthWords),
                              h->checksumValid != 0, h->lineNr, h->horizontalOffset});
            return 0;
        };
        cb.scte_104 = [](void* u, klvanc_context_s* c, klvanc_packet_scte_104_s* p) {
            auto* r = static_cast<Recorder*>(u);
            r->scte.push_back(*p);
            uint8_t* bytes = nullptr;
            uint16_t size = 0;
            if (klvanc_convert_SCTE_104_to_packetBytes(c, p, &bytes, &size) == 0)
                r->converted.emplace_back(bytes, bytes + size);
            else
                r->converted.emplace_back();
            std::free(bytes);
            return 0;
        };
        EXPECT_EQ(klvanc_context_create(&ctx), 0);
        ctx->callbacks = &cb;
        ctx->callback_context = this;
        ctx->allow_bad_checksums = allow_bad ? 1 : 0;
    }
    ~Recorder() { klvanc_context_destroy(ctx); }
    int parse(const std::vector<uint16_t>& line, unsigned nr = 9)
    {
        return klvanc_packet_parse(ctx, nr, line.data(), (unsigned)line.size());
    }
};

std::vector<uint16_t> blank(size_t n)
{
    return std::vector<uint16_t>(n, 0x040);
}

// SCTE-104 VANC packet: payload descriptor (version 1, single packet) then
// the message bytes.
std::vector<uint16_t> scte104_packet(const std::vector<uint8_t>& msg, uint8_t descriptor = 0x08)
{
    std::vector<uint8_t> b{descriptor};
    b.insert(b.end(), msg.begin(), msg.end());
    return packet(0x41, 0x07, bytes_to_words(b));
}

std::shared_ptr<mpegcore::scte104_splice_request_data> splice(uint32_t event)
{
    auto sr = std::make_shared<mpegcore::scte104_splice_request_data>();
    sr->splice_insert_type = 1;
    sr->splice_event_id = event;
    sr->unique_program_id = 7;
    sr->pre_roll_time = 4000;
    sr->break_duration = 300;
    sr->avail_num = 2;
    sr->avails_expected = 3;
    sr->auto_return_flag = 1;
    sr->data_length = sr->calc_data_length();
    return sr;
}

// The time stamp is set after construction, so the size is brought up to date.
std::vector<uint8_t> written(mpegcore::scte104_multiple_operation_message m)
{
    m.messageSize = m.calc_section_length();
    std::vector<uint8_t> out(m.messageSize);
    EXPECT_TRUE(m.write(out.data(), out.size()));
    return out;
}

mpegcore::scte104_multiple_operation_message sample_message()
{
    mpegcore::scte104_multiple_operation_message m(0, 1, 42, 0x0203, 0);
    m.timestamp.time_type = 2;
    m.timestamp.time.vitc = {10, 20, 30, 12};
    auto ts = std::make_shared<mpegcore::scte104_time_signal_request_data>();
    ts->pre_roll_time = 500;
    ts->data_length = ts->calc_data_length();
    EXPECT_TRUE(m.add_message(ts));
    EXPECT_TRUE(m.add_message(splice(12345)));
    EXPECT_TRUE(m.add_message(splice(999)));
    m.messageSize = m.calc_section_length();
    return m;
}

}  // namespace

TEST(Klvanc, FindsEveryPacketInTheLine)
{
    const auto a = packet(0x61, 0x01, bytes_to_words({0x96, 0x69, 0x55}));
    const auto b = packet(0x60, 0x60, bytes_to_words(std::vector<uint8_t>(16, 0x10)));
    const auto c = packet(0x45, 0x01, {});
    auto line = blank(10);
    append(line, a);
    append(line, b);  // back to back
    append(line, blank(100));
    append(line, c);
    append(line, blank(3));
    Recorder r;
    EXPECT_EQ(r.parse(line, 13), 3);
    ASSERT_EQ(r.all.size(), 3u);
    EXPECT_EQ(r.all[0].did, 0x61);
    EXPECT_EQ(r.all[0].sdid, 0x01);
    EXPECT_EQ(r.all[0].payload, bytes_to_words({0x96, 0x69, 0x55}));
    EXPECT_EQ(r.all[0].offset, 10u);
    EXPECT_EQ(r.all[0].line, 13u);
    EXPECT_EQ(r.all[1].did, 0x60);
    EXPECT_EQ(r.all[1].offset, 10u + a.size());
    EXPECT_EQ(r.all[2].did, 0x45);
    EXPECT_TRUE(r.all[2].payload.empty());
    EXPECT_TRUE(r.scte.empty());
    EXPECT_EQ(r.ctx->stats.packets, 3u);
}

TEST(Klvanc, RefusesDamagedPackets)
{
    const auto good = packet(0x61, 0x01, bytes_to_words({1, 2, 3}));
    struct Case {
        const char* name;
        int word;  // index in the packet to damage, -1 none
        uint16_t xor_mask;
        bool allow_bad;
        size_t cut;  // words dropped from the packet's end
        bool found;
        bool cs_valid;
        uint64_t klvanc_statistics_s::*counter;
    };
    const std::vector<Case> cases = {
        {"intact", -1, 0, false, 0, true, true, &klvanc_statistics_s::packets},
        {"DID parity", 3, 0x100, true, 0, false, false, &klvanc_statistics_s::parity_errors},
        {"SDID bit 9", 4, 0x200, true, 0, false, false, &klvanc_statistics_s::parity_errors},
        {"DC parity", 5, 0x100, true, 0, false, false, &klvanc_statistics_s::parity_errors},
        {"checksum value, refused", 9, 0x001, false, 0, false, false, &klvanc_statistics_s::checksum_errors},
        {"checksum value, allowed", 9, 0x001, true, 0, true, false, &klvanc_statistics_s::checksum_errors},
        {"checksum bit 9, refused", 9, 0x200, false, 0, false, false, &klvanc_statistics_s::checksum_errors},
        {"user word changed, allowed", 7, 0x004, true, 0, true, false, &klvanc_statistics_s::checksum_errors},
        {"checksum missing", -1, 0, true, 1, false, false, &klvanc_statistics_s::truncated},
        {"half the data missing", -1, 0, true, 3, false, false, &klvanc_statistics_s::truncated},
        {"only the flag and DID", -1, 0, true, 6, false, false, &klvanc_statistics_s::truncated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pk = good;
        if (c.word >= 0)
            pk[c.word] ^= c.xor_mask;
        pk.resize(pk.size() - c.cut);
        auto line = blank(4);
        append(line, pk);
        Recorder r(c.allow_bad);
        EXPECT_EQ(r.parse(line), c.found ? 1 : 0);
        ASSERT_EQ(r.all.size(), c.found ? 1u : 0u);
        if (c.found) {
            EXPECT_EQ(r.all[0].cs_ok, c.cs_valid);
        }
        EXPECT_EQ(r.ctx->stats.*c.counter, 1u);
    }
}

TEST(Klvanc, AFlagClaimingMoreThanTheLineDoesNotHideTheNextPacket)
{
    // A spurious flag whose DC runs past the line, then a real packet.
    std::vector<uint16_t> line{0x000, 0x3FF, 0x3FF, P(0x41), P(0x07), P(250)};
    append(line, packet(0x61, 0x02, bytes_to_words({9})));
    Recorder r;
    EXPECT_EQ(r.parse(line), 1);
    ASSERT_EQ(r.all.size(), 1u);
    EXPECT_EQ(r.all[0].did, 0x61);
    EXPECT_EQ(r.all[0].offset, 6u);
}

TEST(Klvanc, OnlyTheLow10BitsOfAWordCount)
{
    auto line = packet(0x61, 0x01, bytes_to_words({1, 2}));
    for (auto& w : line)
        w |= 0xFC00;
    Recorder r;
    EXPECT_EQ(r.parse(line), 1);
    ASSERT_EQ(r.all.size(), 1u);
    EXPECT_EQ(r.all[0].payload, bytes_to_words({1, 2}));
}

TEST(Klvanc, NullArgumentsAndNoCallbacks)
{
    EXPECT_EQ(klvanc_context_create(nullptr), -1);
    klvanc_context_s* ctx = nullptr;
    ASSERT_EQ(klvanc_context_create(&ctx), 0);
    const auto line = scte104_packet(written(sample_message()));
    EXPECT_EQ(klvanc_packet_parse(nullptr, 1, line.data(), (unsigned)line.size()), -1);
    EXPECT_EQ(klvanc_packet_parse(ctx, 1, nullptr, 10), -1);
    EXPECT_EQ(klvanc_packet_parse(ctx, 1, line.data(), 0), 0);
    EXPECT_EQ(klvanc_packet_parse(ctx, 1, line.data(), 2), 0);
    EXPECT_EQ(klvanc_packet_parse(ctx, 1, line.data(), (unsigned)line.size()), 1);  // no table set
    klvanc_callbacks_s empty{};
    ctx->callbacks = &empty;
    EXPECT_EQ(klvanc_packet_parse(ctx, 1, line.data(), (unsigned)line.size()), 1);
    EXPECT_EQ(klvanc_context_destroy(ctx), 0);
    EXPECT_EQ(klvanc_context_destroy(nullptr), -1);
}

TEST(KlvancScte104, MessageIsDecodedAndConvertsBackToItsBytes)
{
    const auto msg = sample_message();
    const auto bytes = written(msg);
    auto line = blank(20);
    append(line, scte104_packet(bytes));
    Recorder r;
    ASSERT_EQ(r.parse(line, 11), 1);
    ASSERT_EQ(r.scte.size(), 1u);
    const auto& p = r.scte[0];
    EXPECT_EQ(p.hdr.lineNr, 11u);
    EXPECT_EQ(p.version, 1);
    EXPECT_EQ(p.continued_pkt, 0);
    EXPECT_EQ(p.following_pkt, 0);
    EXPECT_EQ(p.payloadLengthBytes, bytes.size());
    const auto& m = p.mo_msg;
    EXPECT_EQ(m.rsvd, 0xFFFF);
    EXPECT_EQ(m.messageSize, bytes.size());
    EXPECT_EQ(m.message_number, 42);
    EXPECT_EQ(m.DPI_PID_index, 0x0203);
    EXPECT_EQ(m.timestamp.time_type, 2);
    EXPECT_EQ(m.timestamp.time_type_2.hours, 10);
    EXPECT_EQ(m.timestamp.time_type_2.frames, 12);
    ASSERT_EQ(m.num_ops, 3);
    EXPECT_EQ(m.ops[0].opID, 0x0104);
    EXPECT_EQ(m.ops[0].data_length, 2);
    EXPECT_EQ(m.ops[1].opID, 0x0101);
    EXPECT_EQ(m.ops[1].sr_data.splice_insert_type, 1u);
    EXPECT_EQ(m.ops[1].sr_data.splice_event_id, 12345u);
    EXPECT_EQ(m.ops[1].sr_data.unique_program_id, 7);
    EXPECT_EQ(m.ops[1].sr_data.pre_roll_time, 4000);
    EXPECT_EQ(m.ops[1].sr_data.brk_duration, 300);
    EXPECT_EQ(m.ops[1].sr_data.avail_num, 2);
    EXPECT_EQ(m.ops[1].sr_data.avails_expected, 3);
    EXPECT_EQ(m.ops[1].sr_data.auto_return_flag, 1);
    EXPECT_EQ(m.ops[2].sr_data.splice_event_id, 999u);

    ASSERT_EQ(r.converted.size(), 1u);
    EXPECT_EQ(r.converted[0], bytes);
    mpegcore::scte104_multiple_operation_message back;
    ASSERT_TRUE(back.read(r.converted[0].data(), r.converted[0].size()));
    EXPECT_TRUE(back.isEqual(msg));
}

TEST(KlvancScte104, MessagesClaimingMoreThanTheyHold)
{
    const auto full = written(sample_message());
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int want_ops;
    };
    // Header to time_type 11 bytes, 4 time bytes, num_ops at 15, operations
    // from 16.
    auto claim255 = full;
    claim255[15] = 255;
    auto long_op = full;
    long_op[16 + 2] = 0x00, long_op[16 + 3] = 0xF0;  // first operation's data_length 240
    auto big_size = full;
    big_size[2] = 0x7F, big_size[3] = 0xFF;
    std::vector<uint8_t> cut(full.begin(), full.begin() + 16 + 6 + 4 + 5);  // inside the splice request
    const std::vector<Case> cases = {
        {"255 operations claimed", claim255, 3},
        {"operation longer than the message", long_op, 0},
        {"messageSize past the packet", big_size, 3},
        {"message cut inside an operation", cut, 1},
        {"header only", std::vector<uint8_t>(full.begin(), full.begin() + 9), 0},
        {"reserved word only", {0xFF, 0xFF}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        r.parse(scte104_packet(c.bytes));
        ASSERT_EQ(r.scte.size(), 1u);
        EXPECT_EQ(r.scte[0].mo_msg.rsvd, 0xFFFF);
        EXPECT_EQ(r.scte[0].mo_msg.num_ops, c.want_ops);
        // What the record holds converts into a message that frames itself.
        ASSERT_FALSE(r.converted[0].empty());
        mpegcore::scte104_multiple_operation_message back;
        EXPECT_TRUE(back.read(r.converted[0].data(), r.converted[0].size()));
        EXPECT_EQ(back.num_ops, c.want_ops);
    }
}

TEST(KlvancScte104, PacketsThatCarryNoMessageOfTheirOwn)
{
    const auto full = written(sample_message());
    struct Case {
        const char* name;
        std::vector<uint16_t> packet;
    };
    const std::vector<Case> cases = {
        {"no payload descriptor", packet(0x41, 0x07, {})},
        {"descriptor only", scte104_packet({})},
        {"one message byte", scte104_packet({0xFF})},
        {"continuation of a split message", scte104_packet(full, 0x0C)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        EXPECT_EQ(r.parse(c.packet), 1);
        EXPECT_EQ(r.all.size(), 1u);
        EXPECT_TRUE(r.scte.empty());
    }
}

TEST(KlvancScte104, SingleOperationMessageIsToldApart)
{
    // alive_request: opID 0x0003, messageSize 21, result, result_extension,
    // protocol, AS index, message number, DPI PID index, then time.
    const std::vector<uint8_t> som{0x00, 0x03, 0x00, 0x15, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x07,
                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x20};
    Recorder r;
    r.parse(scte104_packet(som));
    ASSERT_EQ(r.scte.size(), 1u);
    EXPECT_EQ(r.scte[0].mo_msg.rsvd, 0x0003);
    EXPECT_EQ(r.scte[0].mo_msg.num_ops, 0);
    EXPECT_EQ(r.scte[0].so_msg.opID, 0x0003);
    EXPECT_EQ(r.scte[0].so_msg.messageSize, 21);
    EXPECT_EQ(r.scte[0].so_msg.message_number, 7);
    EXPECT_TRUE(r.converted[0].empty());  // only multiple operation messages convert
}

TEST(KlvancScte104, ConversionOfARecordFilledByHand)
{
    klvanc_context_s* ctx = nullptr;
    ASSERT_EQ(klvanc_context_create(&ctx), 0);
    auto rec = std::make_unique<klvanc_packet_scte_104_s>();
    *rec = {};
    auto& m = rec->mo_msg;
    m.rsvd = 0xFFFF;
    m.timestamp.time_type = 1;
    m.timestamp.time_type_1.UTC_seconds = 1234567890;
    m.timestamp.time_type_1.UTC_microseconds = 999;
    m.num_ops = 1;
    m.ops[0].opID = 0x0101;
    m.ops[0].sr_data.splice_insert_type = 3;
    m.ops[0].sr_data.splice_event_id = 0xCAFEBABE;
    m.ops[0].sr_data.brk_duration = 1200;
    uint8_t* bytes = nullptr;
    uint16_t size = 0;
    ASSERT_EQ(klvanc_convert_SCTE_104_to_packetBytes(ctx, rec.get(), &bytes, &size), 0);
    mpegcore::scte104_multiple_operation_message back;
    ASSERT_TRUE(back.read(bytes, size));
    std::free(bytes);
    EXPECT_EQ(back.messageSize, size);
    EXPECT_EQ(back.timestamp.time.utc.UTC_seconds, 1234567890u);
    ASSERT_EQ(back.opIDs.size(), 1u);
    auto* sr = dynamic_cast<mpegcore::scte104_splice_request_data*>(back.opIDs[0].get());
    ASSERT_NE(sr, nullptr);
    EXPECT_EQ(sr->splice_event_id, 0xCAFEBABEu);
    EXPECT_EQ(sr->break_duration, 1200);

    struct Bad {
        const char* name;
        void (*spoil)(klvanc_packet_scte_104_s&);
    };
    const Bad bad[] = {
        {"single operation message", [](klvanc_packet_scte_104_s& p) { p.mo_msg.rsvd = 0x0003; }},
        {"data length without data",
         [](klvanc_packet_scte_104_s& p) {
             p.mo_msg.ops[0].opID = 0x0104;
             p.mo_msg.ops[0].data_length = 2;
             p.mo_msg.ops[0].data = nullptr;
         }},
        {"more operations than the record holds", [](klvanc_packet_scte_104_s& p) { p.mo_msg.num_ops = 200; }},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        auto copy = std::make_unique<klvanc_packet_scte_104_s>(*rec);
        b.spoil(*copy);
        bytes = reinterpret_cast<uint8_t*>(1);
        size = 7;
        EXPECT_EQ(klvanc_convert_SCTE_104_to_packetBytes(ctx, copy.get(), &bytes, &size), -1);
        EXPECT_EQ(bytes, nullptr);
        EXPECT_EQ(size, 0);
    }
    EXPECT_EQ(klvanc_convert_SCTE_104_to_packetBytes(ctx, nullptr, &bytes, &size), -1);
    EXPECT_EQ(klvanc_convert_SCTE_104_to_packetBytes(ctx, rec.get(), nullptr, &size), -1);
    klvanc_context_destroy(ctx);
}
#endif

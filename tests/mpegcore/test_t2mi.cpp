// T2-MI extraction: a real modulator feed against the extraction made by an
// independent toolkit, and synthetic T2-MI streams built here on the
// modulator's side (user packets -> data fields -> BB frames -> T2-MI packets
// -> transport packets) with libavutil's CRC-32 and a bitwise CRC-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "mpegcore/T2MIToTS.h"
#include "ts_helpers.h"

namespace {

using tstest::Bytes;

struct Sink : mpegcore::CT2MIToTS {
    std::vector<Bytes> packets;
    int frames = 0, timestamps = 0, aux = 0;
    mpegcore::T2MITimeStamp lastTs{};
    explicit Sink(std::uint8_t plp, bool tail = true) : CT2MIToTS(tail) { SetPLPID(plp); }
    int OnTS(std::uint8_t, const std::uint8_t* d, std::size_t n) override
    {
        Bytes p(1, 0x47);
        p.insert(p.end(), d, d + n);
        packets.push_back(p);
        return 0;
    }
    int OnBBFrame(mpegcore::T2MIBBFrame*) override { return ++frames, 0; }
    int OnTimeStamp(mpegcore::T2MITimeStamp* t) override { return lastTs = *t, ++timestamps, 0; }
    int OnAuxiliaryStream(mpegcore::T2MIAuxiliaryStream*) override { return ++aux, 0; }
    void feed(const Bytes& b) { Process(b.data(), b.size()); }
};

// ---- the modulator's side, written from EN 302 755 and TS 102 773

std::uint8_t crc8_bitwise(const std::uint8_t* p, std::size_t n)
{
    std::uint8_t c = 0;
    for (std::size_t i = 0; i < n; ++i)
        for (int b = 7; b >= 0; --b) {
            const bool in = ((p[i] >> b) & 1) != ((c >> 7) & 1);
            c = static_cast<std::uint8_t>(c << 1);
            if (in)
                c ^= 0xD5;
        }
    return c;
}

// A source transport packet on PID 0x100 whose payload tells its index.
Bytes source_packet(unsigned index)
{
    Bytes p(188, 0);
    p[0] = 0x47;
    p[1] = 0x01;
    p[2] = 0x00;
    p[3] = static_cast<std::uint8_t>(0x10 | (index & 0x0F));
    for (std::size_t i = 4; i < 188; ++i)
        p[i] = static_cast<std::uint8_t>(index * 7 + i);
    p[4] = static_cast<std::uint8_t>(index >> 8);
    p[5] = static_cast<std::uint8_t>(index);
    return p;
}

Bytes null_packet()
{
    Bytes p(188, 0xFF);
    p[0] = 0x47, p[1] = 0x1F, p[2] = 0xFF, p[3] = 0x10;
    return p;
}

bool is_null(const Bytes& p)
{
    return ((p[1] & 0x1F) << 8 | p[2]) == 0x1FFF;
}

struct Mode {
    bool hem;
    bool npd;
};

// The user packet stream of one PLP as mode adaptation writes it, and where
// each user packet starts in it.
struct UserStream {
    Bytes bytes;
    std::vector<std::size_t> starts;
};

UserStream adapt(const std::vector<Bytes>& ts, Mode m)
{
    UserStream u;
    std::uint8_t prevCrc = 0;
    unsigned deleted = 0;
    for (const Bytes& p : ts) {
        if (m.npd && is_null(p) && deleted < 255) {
            ++deleted;
            continue;
        }
        u.starts.push_back(u.bytes.size());
        if (!m.hem)
            u.bytes.push_back(prevCrc);  // the previous packet's CRC-8 in place of the sync byte
        u.bytes.insert(u.bytes.end(), p.begin() + 1, p.end());
        prevCrc = crc8_bitwise(p.data() + 1, 187);
        if (m.npd) {
            u.bytes.push_back(static_cast<std::uint8_t>(deleted));
            deleted = 0;
        }
    }
    return u;
}

struct BBParams {
    std::uint8_t plp = 1;
    std::uint8_t crcXor = 0;      // 0: normal mode mark; 1: high efficiency
    std::uint8_t matype1 = 0xF0;  // TS, single stream, CCM
    std::uint16_t upl = 188 * 8;
    int dflOverride = -1;
    int syncdOverride = -1;
};

Bytes t2mi_packet(std::uint8_t type, std::uint8_t count, const Bytes& payload)
{
    Bytes p = {type,
               count,
               0x00,
               0x00,
               static_cast<std::uint8_t>(payload.size() * 8 >> 8),
               static_cast<std::uint8_t>(payload.size() * 8)};
    p.insert(p.end(), payload.begin(), payload.end());
    const std::uint32_t crc = sectest::av_mpeg_crc(p.data(), p.size());
    for (int sh = 24; sh >= 0; sh -= 8)
        p.push_back(static_cast<std::uint8_t>(crc >> sh));
    return p;
}

Bytes bbframe_payload(std::uint8_t frameIdx, const Bytes& field, std::uint16_t syncd, const BBParams& b)
{
    const std::uint16_t dfl = b.dflOverride >= 0 ? std::uint16_t(b.dflOverride) : std::uint16_t(field.size() * 8);
    const std::uint16_t sd = b.syncdOverride >= 0 ? std::uint16_t(b.syncdOverride) : syncd;
    Bytes p = {frameIdx, b.plp, 0x80};
    Bytes h = {b.matype1,
               0x00,
               static_cast<std::uint8_t>(b.upl >> 8),
               static_cast<std::uint8_t>(b.upl),
               static_cast<std::uint8_t>(dfl >> 8),
               static_cast<std::uint8_t>(dfl),
               0x47,
               static_cast<std::uint8_t>(sd >> 8),
               static_cast<std::uint8_t>(sd)};
    if (b.crcXor == 1)  // high efficiency mode carries no UPL/SYNC; zeros as the feed has
        h[2] = h[3] = h[6] = 0;
    h.push_back(static_cast<std::uint8_t>(crc8_bitwise(h.data(), 9) ^ b.crcXor));
    p.insert(p.end(), h.begin(), h.end());
    p.insert(p.end(), field.begin(), field.end());
    return p;
}

// Cuts the user stream into data fields of `dfl` bytes, one BB frame each.
std::vector<Bytes> bbframes(const UserStream& u, std::size_t dfl, const BBParams& b, std::uint8_t& count)
{
    std::vector<Bytes> out;
    std::size_t next = 0;
    std::uint8_t frameIdx = 0;
    for (std::size_t at = 0; at < u.bytes.size(); at += dfl) {
        const std::size_t n = std::min(dfl, u.bytes.size() - at);
        while (next < u.starts.size() && u.starts[next] < at)
            ++next;
        const std::uint16_t syncd = next < u.starts.size() && u.starts[next] < at + n
                                        ? static_cast<std::uint16_t>((u.starts[next] - at) * 8)
                                        : std::uint16_t(0xFFFF);
        Bytes field(u.bytes.begin() + at, u.bytes.begin() + at + n);
        out.push_back(t2mi_packet(0x00, count++, bbframe_payload(frameIdx++, field, syncd, b)));
    }
    return out;
}

// Back-to-back T2-MI packets on transport packets of `pid`; a packet start
// sets payload_unit_start_indicator and the pointer field names the first.
// A packet is parsed when the next packet start is signalled: a filler
// packet of an ignored type, longer than a transport packet, and the start
// of one never completed make the converter parse all the others.
Bytes carry(std::uint16_t pid, const std::vector<Bytes>& t2mi, std::uint8_t& cc)
{
    Bytes stream;
    std::vector<std::size_t> starts;
    std::vector<Bytes> all = t2mi;
    all.push_back(t2mi_packet(0x31, t2mi.empty() ? 0 : static_cast<std::uint8_t>(t2mi.back()[1] + 1), Bytes(200, 0)));
    for (const Bytes& p : all) {
        starts.push_back(stream.size());
        stream.insert(stream.end(), p.begin(), p.end());
    }
    starts.push_back(stream.size());
    stream.insert(stream.end(), {0x20, 0x00, 0x00, 0x00, 0x00, 0xA8});
    Bytes out;
    std::size_t at = 0, s = 0;
    while (at < stream.size()) {
        tstest::Pkt p;
        p.pid = pid;
        p.cc = cc++ & 0x0F;
        while (s < starts.size() && starts[s] < at)
            ++s;
        std::size_t room = 184;
        if (s < starts.size() && starts[s] < at + 183) {
            p.pusi = true;
            p.payload.push_back(static_cast<std::uint8_t>(starts[s] - at));
            room = 183;
        } else if (s < starts.size() && starts[s] == at + 183) {
            // A start on the last byte cannot be pointed at: one byte of
            // adaptation field moves it to the next packet.
            p.afc = 3;
            p.afLength = 0;
            room = 183;
        }
        const std::size_t n = std::min(room, stream.size() - at);
        p.payload.insert(p.payload.end(), stream.begin() + at, stream.begin() + at + n);
        at += n;
        tstest::append(out, tstest::packet(p));
    }
    return out;
}

constexpr std::uint16_t kPmtPid = 0x20;
constexpr std::uint16_t kT2miPid = 0x1000;

Bytes psi(std::uint16_t pmtPid = kPmtPid, std::uint16_t program = 1,
          const std::vector<tstest::Es>& es = {{0x06, kT2miPid}})
{
    static std::uint8_t patCc = 0, pmtCc[0x2000] = {};
    Bytes out = tstest::packetise(0x0000, tstest::pat_section(1, {{1, kPmtPid}, {2, 0x21}}), patCc);
    tstest::append(out, tstest::packetise(pmtPid, tstest::pmt_section(program, 0x1FFF, es), pmtCc[pmtPid]));
    return out;
}

std::vector<Bytes> source(unsigned n, unsigned nullEvery = 0)
{
    std::vector<Bytes> v;
    // Nulls never at the end: deleted there, no later packet would count them.
    for (unsigned i = 0; i < n; ++i)
        v.push_back(nullEvery && i % nullEvery == 1 && i + 1 < n ? null_packet() : source_packet(i));
    return v;
}

// ---- the real feed

TEST(T2MIFeed, ExtractsTheReferencePackets)
{
    const std::string dir = vttest::shared_data("t2mi");
    if (!std::filesystem::exists(dir))
        GTEST_SKIP() << "no " << dir;
    const Bytes feed = vttest::read_file(dir + "/t2mi-capture.ts");
    const Bytes ref = vttest::read_file(dir + "/t2mi-capture.extracted.ts");
    ASSERT_EQ(feed.size(), 2000132u);
    ASSERT_EQ(ref.size() % 188, 0u);
    const std::size_t refCount = ref.size() / 188;

    // The whole feed at once, packet by packet, and in odd chunks that split
    // packets: the kept tail must make no difference.
    for (std::size_t chunk : {feed.size(), std::size_t(188), std::size_t(1000), std::size_t(7)}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        Sink s(102);  // the feed's one PLP
        for (std::size_t at = 0; at < feed.size(); at += chunk)
            s.Process(feed.data() + at, std::min(chunk, feed.size() - at));
        EXPECT_TRUE(s.IsValid());
        EXPECT_EQ(s.GetT2MIPID(), 0x40);
        const auto& c = s.GetCounters();
        EXPECT_EQ(c.t2mi_errors, 0u);
        EXPECT_EQ(c.bbframes_dropped, 0u);
        EXPECT_EQ(c.partial_drops, 0u);
        // The timestamp packets share a transport packet with the packet
        // before them: each is found by walking the lengths.
        EXPECT_EQ(s.timestamps, 17);
        ASSERT_GE(s.packets.size(), refCount);
        for (std::size_t i = 0; i < refCount; ++i)
            ASSERT_EQ(0, std::memcmp(s.packets[i].data(), ref.data() + i * 188, 188)) << "packet " << i;
        // The reference toolkit hands extracted packets out in place of input
        // packets, so those still queued when its input ended never reached
        // its output: a few units of the last BB frame, no more.
        EXPECT_LT(s.packets.size() - refCount, 26u);
        EXPECT_EQ(c.ts_packets, s.packets.size());
    }
}

TEST(T2MIFeed, OtherPLPGivesNothing)
{
    const std::string dir = vttest::shared_data("t2mi");
    if (!std::filesystem::exists(dir))
        GTEST_SKIP() << "no " << dir;
    const Bytes feed = vttest::read_file(dir + "/t2mi-capture.ts");
    Sink s(0);
    s.feed(feed);
    EXPECT_TRUE(s.packets.empty());
    EXPECT_EQ(s.frames, 0);
    EXPECT_EQ(s.timestamps, 17);
}

// ---- synthetic streams through both modes

struct RoundTrip {
    const char* name;
    Mode mode;
    std::size_t dfl;     // data field bytes per BB frame
    unsigned nullEvery;  // a null packet in every n source packets (0: none)
};

class T2MIRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(T2MIRoundTrip, GivesBackTheSourcePackets)
{
    const RoundTrip& c = GetParam();
    const std::vector<Bytes> src = source(200, c.nullEvery);
    const UserStream u = adapt(src, c.mode);
    BBParams b;
    b.crcXor = c.mode.hem ? 1 : 0;
    b.matype1 = static_cast<std::uint8_t>(0xF0 | (c.mode.npd ? 0x04 : 0));
    std::uint8_t count = 0, cc = 0;
    Bytes ts = psi();
    tstest::append(ts, carry(kT2miPid, bbframes(u, c.dfl, b, count), cc));
    Sink s(1);
    s.feed(ts);
    // Deleted nulls come back in place, in front of the packet that counted them.
    const auto& k = s.GetCounters();
    ASSERT_EQ(s.packets.size(), src.size())
        << "frames " << k.bbframes << " dropped " << k.bbframes_dropped << " t2mi errors " << k.t2mi_errors
        << " partial drops " << k.partial_drops << " reassembly drops " << k.reassembly_drops;
    for (std::size_t i = 0; i < src.size(); ++i)
        ASSERT_EQ(s.packets[i], src[i]) << "packet " << i;
    EXPECT_EQ(s.GetCounters().null_packets, std::size_t(std::count_if(src.begin(), src.end(), is_null)));
    EXPECT_EQ(s.GetCounters().partial_drops, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, T2MIRoundTrip,
    ::testing::Values(RoundTrip{"hem_whole_units", {true, false}, 561, 0},   // 3 units, no split
                      RoundTrip{"hem_split", {true, false}, 250, 0},         // 187 + 63, then 124 completes
                      RoundTrip{"hem_large", {true, false}, 4826, 0},        // the feed's data field size
                      RoundTrip{"hem_small_fields", {true, false}, 100, 0},  // fields with no packet start
                      RoundTrip{"normal_split", {false, false}, 250, 0},     // CRC-8 byte in front of each packet
                      RoundTrip{"normal_small_fields", {false, false}, 60, 0},
                      RoundTrip{"hem_deleted_nulls", {true, true}, 700, 5},
                      RoundTrip{"normal_deleted_nulls", {false, true}, 333, 4},
                      RoundTrip{"normal_deleted_nulls_small", {false, true}, 90, 3}),
    [](const ::testing::TestParamInfo<RoundTrip>& i) { return std::string(i.param.name); });

// A stream of 40 packets in HEM frames of 250 bytes on PLP 1, as T2-MI packets.
std::vector<Bytes> hem_frames(std::uint8_t plp, std::uint8_t& count, unsigned n = 40, std::size_t dfl = 250)
{
    BBParams b;
    b.plp = plp;
    b.crcXor = 1;
    return bbframes(adapt(source(n), {true, false}), dfl, b, count);
}

TEST(T2MIFrames, OtherPLPInterleavedLeavesTheSplitPacket)
{
    std::uint8_t c1 = 0, cc = 0;
    const std::vector<Bytes> mine = hem_frames(1, c1);
    std::uint8_t c2 = 0;
    const std::vector<Bytes> other = hem_frames(2, c2);
    std::vector<Bytes> mixed;
    std::uint8_t count = 0;
    for (std::size_t i = 0; i < mine.size(); ++i)
        for (const Bytes* p : {&mine[i], &other[i % other.size()]}) {
            Bytes q = *p;
            q[1] = count++;  // one packet_count over the whole stream
            const std::uint32_t crc = sectest::av_mpeg_crc(q.data(), q.size() - 4);
            for (int k = 0; k < 4; ++k)
                q[q.size() - 4 + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
            mixed.push_back(q);
        }
    Bytes ts = psi();
    tstest::append(ts, carry(kT2miPid, mixed, cc));
    Sink s(1);
    s.feed(ts);
    const std::vector<Bytes> src = source(40);
    EXPECT_EQ(s.packets, src);
}

TEST(T2MIFrames, ChangingThePLPForgetsItsSplitPacket)
{
    // PLP 1 is selected, left while its frames go on, and selected again: the
    // bytes kept from before must not be joined to a later frame's.
    // Fields of two packets' length behind a 100-byte lead: every frame
    // completes a kept 87 bytes with its first 100, so stale bytes would fit.
    UserStream u = adapt(source(40), {true, false});
    u.bytes.insert(u.bytes.begin(), 100, 0xEE);
    for (std::size_t& st : u.starts)
        st += 100;
    BBParams b;
    b.crcXor = 1;
    std::uint8_t count = 0, cc = 0;
    const std::vector<Bytes> frames = bbframes(u, 374, b, count);
    Bytes ts = psi();
    tstest::append(ts, carry(kT2miPid, frames, cc));
    const std::size_t n = ts.size() / 188;
    Sink s(1);
    const std::size_t cut1 = n / 3, cut2 = 2 * n / 3;
    s.Process(ts.data(), cut1 * 188);
    s.SetPLPID(7);
    s.Process(ts.data() + cut1 * 188, (cut2 - cut1) * 188);
    s.SetPLPID(1);
    s.Process(ts.data() + cut2 * 188, (n - cut2) * 188);
    const std::vector<Bytes> src = source(40);
    ASSERT_FALSE(s.packets.empty());
    std::size_t at = 0;
    for (const Bytes& p : s.packets) {
        while (at < src.size() && src[at] != p)
            ++at;
        ASSERT_LT(at, src.size()) << "a packet not in the source came out";
        ++at;
    }
    EXPECT_LT(s.packets.size(), src.size());
}

// One BB frame on PLP 1 with a broken header field; nothing may come out.
struct BadFrame {
    const char* name;
    BBParams b;
    std::uint64_t mpegcore::T2MICounters::*counter;
};

TEST(T2MIFrames, BadFramesHandOutNothing)
{
    using mpegcore::T2MICounters;
    auto bp = [](auto f) {
        BBParams b;
        b.crcXor = 1;
        f(b);
        return b;
    };
    const BadFrame cases[] = {
        {"crc8_xor_2", bp([](BBParams& b) { b.crcXor = 2; }), &T2MICounters::bbframes_dropped},
        {"dfl_beyond_payload", bp([](BBParams& b) { b.dflOverride = 300 * 8; }), &T2MICounters::bbframes_dropped},
        {"dfl_not_bytes", bp([](BBParams& b) { b.dflOverride = 250 * 8 - 3; }), &T2MICounters::bbframes_dropped},
        {"syncd_beyond_field", bp([](BBParams& b) { b.syncdOverride = 251 * 8; }), &T2MICounters::bbframes_dropped},
        {"gse_stream", bp([](BBParams& b) { b.matype1 = 0x70; }), &T2MICounters::bbframes_unconverted},
        {"normal_with_issy", bp([](BBParams& b) {
             b.crcXor = 0;
             b.matype1 = 0xF8;
         }),
         &T2MICounters::bbframes_unconverted},
        {"normal_odd_upl", bp([](BBParams& b) {
             b.crcXor = 0;
             b.upl = 204 * 8;
         }),
         &T2MICounters::bbframes_unconverted},
    };
    for (const BadFrame& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes field(250);
        for (std::size_t i = 0; i < field.size(); ++i)
            field[i] = static_cast<std::uint8_t>(i);
        std::uint8_t cc = 0;
        Bytes ts = psi();
        tstest::append(ts, carry(kT2miPid, {t2mi_packet(0, 0, bbframe_payload(0, field, 0, c.b))}, cc));
        Sink s(1);
        s.feed(ts);
        EXPECT_TRUE(s.packets.empty());
        EXPECT_EQ(s.frames, 0);
        EXPECT_EQ(s.GetCounters().*c.counter, 1u);
    }
}

TEST(T2MIFrames, SyncdThatDoesNotAddUpDropsTheSplitPacket)
{
    // Four packets, 748 bytes in high efficiency mode, packets at 0, 187,
    // 374 and 561. A field with no packet start (0xFFFF) that would run past
    // the end of the kept packet, and a SYNCD that leaves it short, each
    // give up the kept bytes rather than hand out a packet made of pieces.
    const std::vector<Bytes> src = source(4);
    const UserStream u = adapt(src, {true, false});
    auto field = [&](std::size_t from, std::size_t to) { return Bytes(u.bytes.begin() + from, u.bytes.begin() + to); };
    BBParams b;
    b.crcXor = 1;
    std::uint8_t cc = 0;
    Bytes ts = psi();
    tstest::append(ts, carry(kT2miPid,
                             {t2mi_packet(0, 0, bbframe_payload(0, field(0, 250), 0, b)),           // src0, 63 kept
                              t2mi_packet(0, 1, bbframe_payload(1, field(250, 400), 0xFFFF, b)),    // 63 + 150 > 187
                              t2mi_packet(0, 2, bbframe_payload(2, field(400, 600), 161 * 8, b)),   // 39 of src3 kept
                              t2mi_packet(0, 3, bbframe_payload(3, field(600, 748), 100 * 8, b))},  // 39 + 100 != 187
                             cc));
    Sink s(1);
    s.feed(ts);
    ASSERT_EQ(s.packets.size(), 1u);
    EXPECT_EQ(s.packets[0], src[0]);
    EXPECT_EQ(s.GetCounters().partial_drops, 2u);
    EXPECT_EQ(s.frames, 4);
}

TEST(T2MIFrames, PLP255HasItsOwnSlot)
{
    std::uint8_t count = 0, cc = 0;
    Bytes ts = psi();
    tstest::append(ts, carry(kT2miPid, hem_frames(255, count), cc));
    Sink s(255);
    s.feed(ts);
    EXPECT_EQ(s.packets, source(40));
}

// ---- reassembly faults

TEST(T2MIReassembly, CrcErrorAndTrailingBytesDropThePacket)
{
    std::uint8_t count = 0;
    std::vector<Bytes> frames = hem_frames(1, count, 10, 561);  // whole units only
    ASSERT_GE(frames.size(), 3u);
    frames[1][20] ^= 0x01;      // CRC-32 fails
    frames[2].push_back(0x00);  // a byte behind the CRC: the next header is garbage
    std::uint8_t cc = 0;
    Bytes ts = psi();
    tstest::append(ts, carry(kT2miPid, frames, cc));
    Sink s(1);
    s.feed(ts);
    const std::vector<Bytes> src = source(10);
    // Frames 0 and 2 (its own CRC still checks; the byte behind it is too
    // short for a packet) give their 3 units each, frame 3 its one; frame 1
    // gives none.
    std::vector<Bytes> want(src.begin(), src.begin() + 3);
    want.insert(want.end(), src.begin() + 6, src.end());
    EXPECT_EQ(s.packets, want);
    EXPECT_EQ(s.GetCounters().t2mi_errors, 2u);
}

TEST(T2MIReassembly, LostCarryingPacketLosesNoByteIntoOtherPackets)
{
    std::uint8_t count = 0, cc = 0;
    const std::vector<Bytes> src = source(200);
    BBParams b;
    b.crcXor = 1;
    Bytes carried = carry(kT2miPid, bbframes(adapt(src, {true, false}), 250, b, count), cc);
    // Remove transport packets here and there: continuity breaks.
    Bytes ts = psi();
    const std::size_t n = carried.size() / 188;
    for (std::size_t i = 0; i < n; ++i)
        if (i % 17 != 9)
            ts.insert(ts.end(), carried.begin() + i * 188, carried.begin() + (i + 1) * 188);
    Sink s(1);
    s.feed(ts);
    EXPECT_GT(s.packets.size(), 50u);
    EXPECT_LT(s.packets.size(), src.size());
    // Every packet handed out is a whole source packet, in order.
    std::size_t at = 0;
    for (const Bytes& p : s.packets) {
        while (at < src.size() && src[at] != p)
            ++at;
        ASSERT_LT(at, src.size()) << "a packet not in the source came out";
        ++at;
    }
    EXPECT_GT(s.GetCounters().reassembly_drops + s.GetCounters().partial_drops, 0u);
}

TEST(T2MIReassembly, PointerBeyondPayloadAndAdaptationOnlyPackets)
{
    std::uint8_t count = 0, cc = 0;
    Bytes ts = psi();
    tstest::append(ts, carry(kT2miPid, hem_frames(1, count, 10, 561), cc));
    // A packet start whose pointer field points past the payload, then an
    // adaptation-only packet flagged as a start, both on the T2-MI PID:
    // neither may be read as T2-MI bytes, and the stream after them is whole.
    tstest::Pkt bad;
    bad.pid = kT2miPid;
    bad.cc = cc++ & 0x0F;
    bad.pusi = true;
    bad.payload = {200};
    tstest::append(ts, tstest::packet(bad));
    tstest::Pkt af;
    af.pid = kT2miPid;
    af.cc = (cc - 1) & 0x0F;  // no payload: the counter stays
    af.afc = 2;
    af.pusi = true;
    tstest::append(ts, tstest::packet(af));
    tstest::append(ts, carry(kT2miPid, hem_frames(1, count, 10, 561), cc));
    Sink s(1);
    s.feed(ts);
    std::vector<Bytes> want = source(10);
    const std::vector<Bytes> again = source(10);
    want.insert(want.end(), again.begin(), again.end());
    EXPECT_EQ(s.packets, want);
    EXPECT_EQ(s.GetCounters().t2mi_errors, 0u);
    EXPECT_EQ(s.GetCounters().reassembly_drops, 1u);
}

TEST(T2MIReassembly, TimestampFields)
{
    // rfu 0, bw 3, seconds 0x12_3456_789A, subseconds 0x5A5A5A5 (27 bits), utco 37
    Bytes payload(11, 0);
    const std::uint64_t secs = 0x123456789AULL;
    const std::uint32_t sub = 0x5A5A5A5;
    const std::uint16_t utco = 37;
    // Pack bw(4) seconds(40) sub(27) utco(13) after rfu(4): 88 bits.
    std::uint64_t hi = (std::uint64_t(3) << 40) | secs;  // 48 bits: rfu, bw, seconds
    for (int i = 0; i < 6; ++i)
        payload[i] = static_cast<std::uint8_t>(hi >> (40 - 8 * i));
    const std::uint64_t lo = (std::uint64_t(sub) << 13) | utco;  // 40 bits
    for (int i = 0; i < 5; ++i)
        payload[6 + i] = static_cast<std::uint8_t>(lo >> (32 - 8 * i));
    std::uint8_t cc = 0;
    Bytes ts = psi();
    tstest::append(
        ts, carry(kT2miPid, {t2mi_packet(0x20, 0, payload), t2mi_packet(0x01, 1, {0x05, 0x30, 0x00, 1, 2})}, cc));
    Sink s(1);
    s.feed(ts);
    ASSERT_EQ(s.timestamps, 1);
    EXPECT_EQ(s.lastTs.bw, 3);
    EXPECT_EQ(s.lastTs.T2_timestamp.seconds_since_2000, std::int64_t(secs));
    EXPECT_EQ(s.lastTs.T2_timestamp.subseconds, sub);
    EXPECT_EQ(s.lastTs.utco, utco);
    EXPECT_EQ(s.aux, 1);
}

// ---- finding the T2-MI PID

TEST(T2MIProgram, OnlyTheAnnouncingMapMovesOrEndsTheExtraction)
{
    struct Step {
        const char* what;
        std::uint16_t pmtPid;
        std::uint16_t program;
        std::vector<tstest::Es> es;
        bool valid;
        std::uint16_t pid;
    };
    const Step steps[] = {
        {"one T2-MI stream", kPmtPid, 1, {{0x06, kT2miPid}}, true, kT2miPid},
        {"two streams change nothing", kPmtPid, 1, {{0x06, 0x1001}, {0x1B, 0x1002}}, true, kT2miPid},
        {"another program's video does not end it", 0x21, 2, {{0x1B, 0x300}}, true, kT2miPid},
        {"another program's T2-MI does not take it", 0x21, 2, {{0x06, 0x301}}, true, kT2miPid},
        {"the announcing program moves it", kPmtPid, 1, {{0x06, 0x1003}}, true, 0x1003},
        {"the announcing program ends it", kPmtPid, 1, {{0x1B, 0x1003}}, false, 0x1003},
        {"then any program may announce one", 0x21, 2, {{0x06, 0x302}}, true, 0x302},
    };
    Sink s(1);
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        s.feed(psi(st.pmtPid, st.program, st.es));
        EXPECT_EQ(s.IsValid(), st.valid);
        EXPECT_EQ(s.GetT2MIPID(), st.pid);
    }
}

TEST(T2MIProgram, NothingBeforeThePMT)
{
    std::uint8_t count = 0, cc = 0;
    const Bytes carried = carry(kT2miPid, hem_frames(1, count, 10, 561), cc);
    Sink s(1);
    s.feed(carried);
    EXPECT_TRUE(s.packets.empty());
    EXPECT_FALSE(s.IsValid());
}

}  // namespace

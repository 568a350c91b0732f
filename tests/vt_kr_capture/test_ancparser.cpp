/*
 * Checks an ancillary-data parser by building raw byte planes in memory and comparing what it
 * reports. The tests follow one path: word lists are packed into a plane tagged by stream number,
 * taken in by addStream or addStream0, scanned by parse, then read back through packets,
 * findPacket or an extractor. Packet headers hold positions in the stored word lists, so the order
 * of intake, parse and extraction matters throughout. The time code tests are the exception, since
 * extractTimeCode does intake and scan itself. The audio tests use generated ramps, so a swapped
 * channel or lost sample changes the result.
 */
#include "anc_words.h"
#include "vt_kr_capture/ANCParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace anc_test;

namespace {

// Collects the bytes of one capture plane. The adders return the plane itself so that calls chain,
// and the order of the chain is the order in which the parser meets the words.
struct Plane {
    std::vector<uint8_t> bytes;
    Plane& add(const std::vector<uint16_t>& w, unsigned stream = 0)
    {
        to_plane(bytes, w, stream);
        return *this;
    }
    // The count is in words, not bytes. The filler value never forms a packet flag, so it only
    // shifts the offsets of what follows.
    Plane& blank(size_t n, unsigned stream = 0) { return add(std::vector<uint16_t>(n, 0x040), stream); }
    int size() const { return (int)bytes.size(); }
};

std::vector<uint16_t> udw(std::initializer_list<uint8_t> b)
{
    return bytes_to_words(std::vector<uint8_t>(b));
}

}  // namespace

TEST(ANCParser, FindsPacketsWithTheirHeaderFields)
{
    const auto a = packet(0x61, 0x01, udw({0x10, 0x20, 0x30}));
    const auto b = packet(0x41, 0x07, udw({0x08, 0xFF}));
    Plane pl;
    pl.blank(5).add(a).blank(2).add(b).blank(4);
    ANCParser p;
    p.addStream0(pl.bytes.data(), pl.size(), true);
    p.parse(true);
    const auto& list = p.packets(0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].did, 0x61);
    EXPECT_EQ(list[0].sdid, 0x01);
    EXPECT_EQ(list[0].dc, 3);
    // uwoffset is the index of the first data word in the stream's list: 5 filler words, then 6
    // for the three flag words, DID, SDID and data count, giving 11.
    EXPECT_EQ(list[0].uwoffset, 5 + 6);
    EXPECT_TRUE(list[0].csok);
    EXPECT_EQ(list[1].did, 0x41);
    EXPECT_EQ(list[1].uwoffset, (int)(5 + a.size() + 2 + 6));

    unsigned char buf[8];
    // The return value is the smaller of the packet's data count and the room given: 3 with room
    // for 8, then 2 with room for 2, and 0 with no room.
    EXPECT_EQ(p.extractData8bit(list[0], buf, sizeof buf), 3);
    EXPECT_EQ(buf[0], 0x10);
    EXPECT_EQ(buf[2], 0x30);
    EXPECT_EQ(p.extractData8bit(list[0], buf, 2), 2);
    EXPECT_EQ(p.extractData8bit(list[0], buf, 0), 0);
}

TEST(ANCParser, IntakeKeepsOnlyTheWantedStreamAndIgnoresAnOddByte)
{
    const auto a = packet(0x60, 0x60, udw({1, 2}));
    const auto b = packet(0x61, 0x02, udw({3}));
    Plane pl;
    // Stream 1 sits between two stretches of stream 2 and stream 0 words, so a filter that took a
    // fixed position instead of reading the tag would pick up the wrong packet.
    pl.add(a, 0).add(b, 1).add(a, 2);
    pl.bytes.push_back(0x00);  // stray trailing byte
    ANCParser p;
    p.addStream(pl.bytes.data(), pl.size(), 1, true);
    // The kept list is exactly as long as the one packet sent on stream 1, which also shows that
    // the stray byte did not become a word.
    EXPECT_EQ(p.words(1).size(), b.size());
    EXPECT_TRUE(p.words(0).empty());
    p.parse(false);
    ASSERT_EQ(p.packets(1).size(), 1u);
    EXPECT_EQ(p.packets(1)[0].did, 0x61);
    EXPECT_EQ(p.packets(1)[0].stream, 1);
    // Stored words are down to 10 bits, so the stream tag that travelled with them in the plane
    // must be gone.
    for (uint16_t w : p.words(1))
        EXPECT_LE(w, 0x3FF);
}

TEST(ANCParser, BadChecksumDropsThePacketButAFlagInsideItIsFound)
{
    // A damaged packet whose data happens to hold a whole valid packet.
    const auto inner = packet(0x60, 0x60, udw({7, 8, 9}));
    auto outer = packet(0x50, 0x01, inner);
    // Flipping the lowest bit spoils only the outer checksum, which is the last word. The inner
    // packet and its own checksum stay intact.
    outer.back() ^= 0x001;
    Plane pl;
    pl.add(outer).blank(3);
    ANCParser p;
    p.addStream0(pl.bytes.data(), pl.size(), true);
    p.parse(true);
    ASSERT_EQ(p.packets(0).size(), 1u);
    EXPECT_EQ(p.packets(0)[0].did, 0x60);
    // After a bad checksum the scan goes on inside the dropped packet rather than behind it. The
    // inner packet starts at word 6, the first data word of the outer one, so its own data starts
    // at 12.
    EXPECT_EQ(p.packets(0)[0].uwoffset, 6 + 6);
}

// Each case puts an incomplete structure behind one good packet. The scan must stop there without
// reading past the list and still keep the packet it already found.
TEST(ANCParser, ScanEndsAtTruncatedReferencesFlagsAndPackets)
{
    const auto good = packet(0x61, 0x01, udw({1, 2, 3, 4}));
    struct Case {
        const char* name;
        std::vector<uint16_t> tail;
    };
    std::vector<uint16_t> cut_packet = packet(0x62, 0x01, udw({1, 2, 3, 4, 5}));
    cut_packet.resize(cut_packet.size() - 1);  // checksum missing
    // The flag case has a full six-word header with a data count of 0 but no checksum word. In the
    // third case the header claims 200 data words while only 2 follow.
    const std::vector<Case> cases = {
        {"flag in last six words", {0x000, 0x3FF, 0x3FF, P(0x61), P(0x01), P(0)}},
        {"reference in last five words", {0x3FF, 0x000, 0x000, 0x274, 0x200}},
        {"data count past the end", {0x000, 0x3FF, 0x3FF, P(0x61), P(0x01), P(200), 0x200, 0x200}},
        {"checksum missing", cut_packet},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Plane pl;
        pl.add(good).add(c.tail);
        ANCParser p;
        p.addStream0(pl.bytes.data(), pl.size(), true);
        // HD mode is needed for the reference case, because line numbers are taken from timing
        // references only there.
        p.parse(false);
        ASSERT_EQ(p.packets(0).size(), 1u);
        EXPECT_EQ(p.packets(0)[0].did, 0x61);
    }
}

TEST(ANCParser, LineNumbersFollowTheLastHDTimingReference)
{
    const auto pk = packet(0x61, 0x01, udw({1}));
    Plane pl;
    pl.add(pk).add(trs_hd(42)).add(pk).add(pk).add(trs_hd(1124)).add(pk).blank(2);
    for (bool sd : {false, true}) {
        SCOPED_TRACE(sd ? "SD" : "HD");
        ANCParser p;
        p.addStream0(pl.bytes.data(), pl.size(), true);
        p.parse(sd);
        const auto& list = p.packets(0);
        ASSERT_EQ(list.size(), 4u);
        const int want[4] = {0, 42, 42, 1124};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(list[i].line, sd ? 0 : want[i]) << i;
    }
}

TEST(ANCParser, ParseAppendsAndOnlyAResetEmpties)
{
    Plane pl;
    pl.add(packet(0x61, 0x01, udw({1})));
    ANCParser p;
    p.addStream0(pl.bytes.data(), pl.size(), true);
    p.parse(true);
    // The second call scans the same words from the start again and adds the same packet once
    // more, so callers who want each packet once must parse once per reset.
    p.parse(true);
    EXPECT_EQ(p.packets(0).size(), 2u);
    p.addStream0(pl.bytes.data(), pl.size(), false);
    // Without a reset the words are appended. Two bytes make one word, so two intakes leave twice
    // bytes.size() / 2 words.
    EXPECT_EQ(p.words(0).size(), 2 * pl.bytes.size() / 2);
    p.addStream0(pl.bytes.data(), pl.size(), true);
    // A reset clears the packets as well as the words, and intake does not scan, so the packet
    // list stays empty until the next parse.
    EXPECT_TRUE(p.packets(0).empty());
    EXPECT_EQ(p.words(0).size(), pl.bytes.size() / 2);
}

TEST(ANCParser, FindPacketWalksByDid)
{
    Plane pl;
    pl.add(packet(0x60, 0x60, udw({1}))).add(packet(0x61, 0x01, udw({2}))).add(packet(0x60, 0x61, udw({3})));
    ANCParser p;
    p.addStream0(pl.bytes.data(), pl.size(), true);
    p.parse(true);
    // pos is both input and output: the search starts at that index, inclusive, and leaves the
    // index of the match there, or -1. To go on after a match the caller must add one, or the same
    // packet is found again.
    int pos = 0;
    auto h = p.findPacket(0, 0x60, pos);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(h.sdid, 0x60);
    pos = 1;
    h = p.findPacket(0, 0x60, pos);
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(h.sdid, 0x61);
    // Index 3 is one past the last packet, which is a legal start that finds nothing. The header
    // returned on failure is zeroed, so pos is what tells a miss from a match.
    pos = 3;
    h = p.findPacket(0, 0x60, pos);
    EXPECT_EQ(pos, -1);
    EXPECT_EQ(h.did, 0);
    EXPECT_EQ(h.dc, 0);
    // The assignment inside the call yields pos itself, so the function still writes its result
    // back into the variable.
    h = p.findPacket(5, 0x60, pos = 0);  // a stream never seen
    EXPECT_EQ(pos, -1);
}

TEST(ANCParser, StaleOrForgedHeadersReadNothingOutsideTheWords)
{
    Plane big;
    big.blank(100).add(packet(0x61, 0x01, std::vector<uint16_t>(200, P(0x55))));
    Plane small;
    small.add(packet(0x61, 0x01, udw({1})));
    ANCParser p;
    p.addStream0(big.bytes.data(), big.size(), true);
    p.parse(true);
    // This has to be a copy, because the reset below empties the list it came from.
    const auto stale = p.packets(0).at(0);
    p.addStream0(small.bytes.data(), small.size(), true);  // lists now far shorter
    unsigned char buf[256];
    // The old header points at word 106, after 100 filler and 6 header words, which lies far
    // beyond the new short list. The offset is checked against the words held now, not those
    // present when the header was made.
    EXPECT_EQ(p.extractData8bit(stale, buf, sizeof buf), 0);

    // The stream is left at its default here, and the first check below counts on that being
    // stream 0.
    ANCParser::ST291Header forged;
    forged.dc = 200;
    forged.uwoffset = 6;
    // With an offset inside the list but too large a count, reading stops at the end of the words.
    // A negative offset or an unknown stream yields nothing at all.
    EXPECT_EQ(p.extractData8bit(forged, buf, sizeof buf), (int)p.words(0).size() - 6);
    forged.uwoffset = -3;
    EXPECT_EQ(p.extractData8bit(forged, buf, sizeof buf), 0);
    forged.uwoffset = 0;
    forged.stream = 9;
    EXPECT_EQ(p.extractData8bit(forged, buf, sizeof buf), 0);
}

// ---------------------------------------------------------------------------
// Time code

namespace {

struct TC {
    unsigned h, m, s, f;
    bool drop, colour;
    uint8_t ub[8];  // binary groups 1..8
};

// ST 12-2 ancillary time code: 16 words, time code bits 4i..4i+3 in bits
// 4-7 of word i, DBB1 bit i in bit 3 of word i (i < 8), DBB2 in 8..15.
std::vector<uint16_t> atc_packet(const TC& t, uint8_t dbb1, uint8_t sdid = 0x60, uint8_t dbb2 = 0x5A)
{
    // All 64 time code bits, digits and binary groups interleaved, are gathered in one integer
    // first, so that the loop below can cut them into 16 nibbles.
    uint64_t W = 0;
    // The value is masked to its field width so that it cannot spill into the neighbouring field,
    // and widened before the shift because positions go up to 60.
    auto put = [&W](int at, int n, unsigned v) { W |= (uint64_t)(v & ((1u << n) - 1)) << at; };
    put(0, 4, t.f % 10);
    put(4, 4, t.ub[0]);
    put(8, 2, t.f / 10);
    put(10, 1, t.drop);
    put(11, 1, t.colour);
    put(12, 4, t.ub[1]);
    put(16, 4, t.s % 10);
    put(20, 4, t.ub[2]);
    put(24, 3, t.s / 10);
    put(28, 4, t.ub[3]);
    put(32, 4, t.m % 10);
    put(36, 4, t.ub[4]);
    put(40, 3, t.m / 10);
    put(44, 4, t.ub[5]);
    put(48, 4, t.h % 10);
    put(52, 4, t.ub[6]);
    put(56, 2, t.h / 10);
    put(60, 4, t.ub[7]);
    std::vector<uint16_t> u;
    for (int i = 0; i < 16; ++i) {
        const unsigned dbb = i < 8 ? (dbb1 >> i) & 1u : (dbb2 >> (i - 8)) & 1u;
        // For kVitc with a dbb1 of 0x01, word 0 holds the frame units 2 in the high nibble and the
        // DBB1 bit in bit 3, which makes 0x28. Bits 0-2 hold part of the word index and belong to
        // no field, so a decoder has to ignore them.
        u.push_back(P((uint8_t)((((W >> (4 * i)) & 0xF) << 4) | (dbb << 3) | (i & 7))));
    }
    return packet(0x60, sdid, u);
}

// The two time codes differ in their hours, 10 and 23, which is how the selection test tells which
// packet was decoded.
const TC kVitc{10, 20, 30, 12, false, false, {1, 2, 3, 4, 5, 6, 7, 8}};
const TC kLtc{23, 59, 58, 29, true, true, {0xF, 0xE, 0xD, 0xC, 0xB, 0xA, 0x9, 0x8}};

}  // namespace

TEST(ANCParserTimeCode, DecodesFieldsFlagsAndUserBits)
{
    Plane pl;
    // The time code is on stream 1, where extractTimeCode looks when the signal is not SD. Stream
    // 0 carries only filler.
    pl.blank(4, 0).add(trs_hd(9), 1).add(atc_packet(kLtc, 0x00), 1);
    ANCParser p;
    v4l2_timecode tc{};
    ASSERT_TRUE(p.extractTimeCode(pl.bytes.data(), pl.size(), false, V4L2_CORVANE_TIMECODE_LTC, tc));
    EXPECT_EQ(tc.type, (uint32_t)V4L2_TC_TYPE_25FPS);
    EXPECT_EQ(tc.hours, 23);
    EXPECT_EQ(tc.minutes, 59);
    EXPECT_EQ(tc.seconds, 58);
    EXPECT_EQ(tc.frames, 29);
    EXPECT_EQ(tc.flags, (uint32_t)(V4L2_TC_FLAG_DROPFRAME | V4L2_TC_FLAG_COLORFRAME));
    // Each byte holds two binary groups, with the earlier one in the low nibble: groups 0xF and
    // 0xE give 0xEF.
    EXPECT_EQ(tc.userbits[0], 0xEF);
    EXPECT_EQ(tc.userbits[1], 0xCD);
    EXPECT_EQ(tc.userbits[2], 0xAB);
    EXPECT_EQ(tc.userbits[3], 0x89);
}

TEST(ANCParserTimeCode, KindSelection)
{
    const auto vitc = atc_packet(kVitc, 0x01);
    const auto vitc2 = atc_packet(kVitc, 0x02);
    const auto ltc = atc_packet(kLtc, 0x00);
    // A time code DID with another SDID stops the search, even though a valid LTC packet follows
    // it.
    const auto other_sdid = atc_packet(kLtc, 0x00, 0x61);
    // This one has the right DID and SDID but only 3 data words instead of 16. Unlike the foreign
    // SDID, it is skipped and the search goes on.
    auto short_one = packet(0x60, 0x60, udw({1, 2, 3}));
    struct Case {
        const char* name;
        bool sd;
        std::vector<std::vector<uint16_t>> packets;
        v4l2_corvane_timecode_type type;
        int want_hours;  // -1: none found
    };
    const std::vector<Case> cases = {
        {"LTC wanted, VITC then LTC", false, {vitc, ltc}, V4L2_CORVANE_TIMECODE_LTC, 23},
        {"LTC wanted, VITC only", false, {vitc}, V4L2_CORVANE_TIMECODE_LTC, -1},
        {"VITC wanted, second-line VITC", false, {ltc, vitc2}, V4L2_CORVANE_TIMECODE_VITC, 10},
        {"any takes the first", false, {vitc, ltc}, V4L2_CORVANE_TIMECODE_ANY, 10},
        {"other SDID ends the search", false, {other_sdid, ltc}, V4L2_CORVANE_TIMECODE_ANY, -1},
        {"short packet is passed over", false, {short_one, ltc}, V4L2_CORVANE_TIMECODE_ANY, 23},
        {"SD reads stream 0", true, {ltc}, V4L2_CORVANE_TIMECODE_LTC, 23},
        {"disabled", false, {ltc}, V4L2_CORVANE_TIMECODE_DISABLED, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Plane pl;
        const unsigned stream = c.sd ? 0 : 1;
        pl.blank(3, stream);
        for (const auto& pk : c.packets)
            pl.add(pk, stream);
        ANCParser p;
        v4l2_timecode tc{};
        const bool ok = p.extractTimeCode(pl.bytes.data(), pl.size(), c.sd, c.type, tc);
        EXPECT_EQ(ok, c.want_hours >= 0);
        if (ok) {
            EXPECT_EQ(tc.hours, c.want_hours);
        }
    }
}

// A disabled request returns before any intake, so earlier results survive. Any other kind resets
// the parser, including streams that the time code does not use.
TEST(ANCParserTimeCode, DisabledLeavesTheListsOtherKindsReplaceThem)
{
    Plane audio;
    audio.add(packet(0xE7, 0x01, udw({1})));
    Plane tcplane;
    tcplane.add(atc_packet(kVitc, 0x01), 1);
    ANCParser p;
    p.addStream0(audio.bytes.data(), audio.size(), true);
    p.parse(false);
    v4l2_timecode tc{};
    EXPECT_FALSE(p.extractTimeCode(tcplane.bytes.data(), tcplane.size(), false, V4L2_CORVANE_TIMECODE_DISABLED, tc));
    EXPECT_EQ(p.packets(0).size(), 1u);
    EXPECT_TRUE(p.extractTimeCode(tcplane.bytes.data(), tcplane.size(), false, V4L2_CORVANE_TIMECODE_VITC, tc));
    EXPECT_TRUE(p.packets(0).empty());
    EXPECT_EQ(p.packets(1).size(), 1u);
}

// ---------------------------------------------------------------------------
// Embedded audio

namespace {

// A distinct 24-bit ramp per channel, wrapping through the sign bit.
uint32_t ramp(int ch, int n)
{
    // Channel 0 starts at 0x7FFF00 and its next sample is 0x810103, so the top bit of the 24 is
    // set from the second sample on.
    return (uint32_t)(0x7FFF00 + ch * 0x111111 + n * 0x010203) & 0xFFFFFF;
}

}  // namespace

TEST(ANCParserAudio, HDGroupsComeBackSampleExact)
{
    constexpr int kSamples = 40;
    Plane pl;
    for (int n = 0; n < kSamples; ++n) {
        if (n % 10 == 0)
            pl.add(trs_hd(10 + n / 10));
        // One packet carries one sample for each of the four channels in a group, so 16 channels
        // need four packets per sample.
        for (int g = 0; g < 4; ++g) {
            uint32_t s[4];
            for (int k = 0; k < 4; ++k)
                s[k] = ramp(4 * g + k, n);
            pl.add(st299_packet(g, s, n == 0));
        }
    }
    // Control packets (DIDs 0xE3..0xE0) and other data do not disturb it.
    pl.add(packet(0xE3, 0x01, std::vector<uint16_t>(18, P(0x11)))).add(packet(0x61, 0x01, udw({1, 2})));

    struct Case {
        int channels;
        int maxsamples;
        int want;
    };
    for (const Case& c : {Case{16, 64, kSamples}, Case{8, 64, kSamples}, Case{4, 64, kSamples}, Case{2, 64, kSamples},
                          Case{16, 25, 25}, Case{1, 64, kSamples}}) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, room for " << c.maxsamples);
        ANCParser p;
        p.addStream0(pl.bytes.data(), pl.size(), true);
        p.parse(false);
        // The 16 extra words behind the permitted area hold a marker, so a write past maxsamples *
        // channels shows up in the last loop.
        std::vector<unsigned> buf((size_t)c.maxsamples * c.channels + 16, 0xDEADBEEF);
        std::fill(buf.begin(), buf.begin() + (size_t)c.maxsamples * c.channels, 0u);
        // The result counts samples per channel, not words. Samples are interleaved, with channel
        // ch of sample n at n * channels + ch.
        ASSERT_EQ(p.extractHDAudioPCM(buf.data(), c.channels, c.maxsamples), c.want);
        for (int n = 0; n < c.want; ++n)
            for (int ch = 0; ch < c.channels; ++ch)
                ASSERT_EQ(buf[(size_t)n * c.channels + ch], ramp(ch, n)) << "sample " << n << " ch " << ch;
        for (size_t i = (size_t)c.maxsamples * c.channels; i < buf.size(); ++i)
            ASSERT_EQ(buf[i], 0xDEADBEEFu);
    }
}

TEST(ANCParserAudio, HDPacketShorterThanItsSampleWordsIsSkipped)
{
    uint32_t s[4] = {0x123456, 0x234567, 0x345678, 0x456789};
    Plane pl;
    pl.add(st299_packet(0, s));
    // A group-1 packet of 10 words at the very end of the plane: its sample
    // words would lie past the list.
    pl.add(packet(0xE7, 0x01, std::vector<uint16_t>(10, P(0xAA))));
    ANCParser p;
    p.addStream0(pl.bytes.data(), pl.size(), true);
    p.parse(false);
    // The short packet is well formed, so the scan keeps it. It is the audio extraction that has
    // to compare its length with what a sample needs.
    ASSERT_EQ(p.packets(0).size(), 2u);
    std::vector<unsigned> buf(4 * 4, 0);
    EXPECT_EQ(p.extractHDAudioPCM(buf.data(), 4, 4), 1);
    EXPECT_EQ(buf[0], 0x123456u);
    EXPECT_EQ(buf[3], 0x456789u);
    for (size_t i = 4; i < buf.size(); ++i)
        EXPECT_EQ(buf[i], 0u);
}

TEST(ANCParserAudio, SDGroupsComeBackAs20BitSamplesAndExtendedPacketsAreNotAudio)
{
    constexpr int kSamples = 30;
    Plane pl;
    for (int n = 0; n < kSamples; n += 3) {
        for (int g = 0; g < 2; ++g) {
            std::vector<uint16_t> u;
            // An SD packet holds three samples for four channels, one triplet each. Shifting the
            // ramp right by 4 leaves the 20 bits that a triplet can carry.
            for (int i = n; i < n + 3; ++i)
                for (int k = 0; k < 4; ++k)
                    st272_triplet(u, k, ramp(4 * g + k, i) >> 4, i == 0 && k == 0);
            pl.add(packet((uint8_t)(0xFF - 2 * g), (uint8_t)(n / 3 + 1), u));
            // The group's extended data packet: auxiliary bits, shaped like
            // triplets here so that taking it as audio would show.
            std::vector<uint16_t> ext;
            for (int k = 0; k < 4; ++k)
                st272_triplet(ext, k, 0xFFFFF);
            pl.add(packet((uint8_t)(0xFE - 2 * g), 0x01, ext));
        }
    }
    for (int channels : {8, 4, 2}) {
        SCOPED_TRACE(channels);
        ANCParser p;
        p.addStream0(pl.bytes.data(), pl.size(), true);
        p.parse(true);
        std::vector<unsigned> buf((size_t)64 * channels, 0);
        ASSERT_EQ(p.extractSDAudioPCM(buf.data(), channels, 64), kSamples);
        // The 20 bits come back in the upper part of a 24-bit value with the low 4 bits zero:
        // 0x810103 is sent as 0x81010 and returned as 0x810100.
        for (int n = 0; n < kSamples; ++n)
            for (int ch = 0; ch < channels; ++ch)
                ASSERT_EQ(buf[(size_t)n * channels + ch], ramp(ch, n) & 0xFFFFF0u) << "sample " << n << " ch " << ch;
        for (size_t i = (size_t)kSamples * channels; i < buf.size(); ++i)
            ASSERT_EQ(buf[i], 0u);
    }
}

TEST(ANCParserAudio, SDCountsPerChannelAndReturnsChannelZeros)
{
    // Group 1 carries 5 samples of channel 0 and 2 of channel 1; a DC of 2
    // (not even a triplet) is passed over.
    std::vector<uint16_t> u;
    for (int i = 0; i < 5; ++i)
        st272_triplet(u, 0, 0x10000 + i);
    for (int i = 0; i < 2; ++i)
        st272_triplet(u, 1, 0x20000 + i);
    Plane pl;
    pl.add(packet(0xFF, 0x01, u)).add(packet(0xFF, 0x02, {0x200, 0x200}));
    ANCParser p;
    p.addStream0(pl.bytes.data(), pl.size(), true);
    p.parse(true);
    std::vector<unsigned> buf(2 * 8, 0);
    // Each channel has its own write position, and the result is that of channel 0. Channel 1
    // stopped after 2 samples, so its later slots keep what the caller put there.
    EXPECT_EQ(p.extractSDAudioPCM(buf.data(), 2, 8), 5);
    EXPECT_EQ(buf[0], 0x100000u);
    // Index 8 is sample 4 of channel 0 in a two-channel buffer: 0x10004 shifted left by 4.
    EXPECT_EQ(buf[8], 0x100040u);
    EXPECT_EQ(buf[1], 0x200000u);
    EXPECT_EQ(buf[3], 0x200010u);
    EXPECT_EQ(buf[5], 0u);
    // Room for 3 per channel keeps to it.
    std::vector<unsigned> small(2 * 3, 0);
    EXPECT_EQ(p.extractSDAudioPCM(small.data(), 2, 3), 3);
}

TEST(ANCParserAudio, RefusesArgumentsOutsideTheSampleBuffer)
{
    Plane pl;
    uint32_t s[4] = {1, 2, 3, 4};
    // The plane holds a real HD audio packet, so a zero from the HD extractor comes from the
    // refused arguments and not from missing audio.
    pl.add(st299_packet(0, s));
    ANCParser p;
    p.addStream0(pl.bytes.data(), pl.size(), true);
    p.parse(false);
    unsigned buf[64] = {};
    // Valid channel counts run from 1 to 16, and 17 is the first value above them.
    for (int channels : {0, -1, 17, 100}) {
        EXPECT_EQ(p.extractHDAudioPCM(buf, channels, 2), 0) << channels;
        EXPECT_EQ(p.extractSDAudioPCM(buf, channels, 2), 0) << channels;
    }
    EXPECT_EQ(p.extractHDAudioPCM(buf, 4, 0), 0);
    EXPECT_EQ(p.extractHDAudioPCM(nullptr, 4, 4), 0);
    for (unsigned v : buf)
        EXPECT_EQ(v, 0u);
}

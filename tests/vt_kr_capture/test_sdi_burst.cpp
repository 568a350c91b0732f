// AC-3 in AES3 data bursts: real streams from ffmpeg's encoder and spdif
// muxer fed in blocks of many sizes and both sample widths, hand-made
// bursts for each preamble rule, and the AC-3 header reader's tables.
#include "ac3_stream.h"
#include "vt_kr_capture/Ac3.h"
#include "vt_kr_capture/vt_sdi_burst.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The payload is a copy made inside the callback, so a test can still compare it after the block
// buffers of feed16 and feed32 are gone.
struct delivered {
    unsigned long pos;
    std::vector<uint8_t> payload;
};

struct collector {
    std::vector<delivered> got;
    // The callback keeps a pointer to this collector, so the collector must stay in place for as
    // long as data is pushed.
    void attach(vt_sdi_burst& b)
    {
        b.set_callback([this](unsigned long pos, unsigned char* p, unsigned long n) {
            got.push_back({pos, std::vector<uint8_t>(p, p + n)});
        });
    }
};

// Feeds 16-bit little-endian stereo samples in blocks of `block` bytes, each
// block a fresh copy as a capture buffer would be.
void feed16(vt_sdi_burst& b, const std::vector<uint8_t>& s16, size_t block, uint64_t base = 0)
{
    // The last block may be shorter: 6144 bytes in blocks of 1000 give six full blocks and one of
    // 144. Each position is the block's own offset, so positions run on without gaps.
    for (size_t off = 0; off < s16.size(); off += block) {
        const size_t n = std::min(block, s16.size() - off);
        std::vector<uint8_t> buf(s16.begin() + off, s16.begin() + off + n);
        b.push_data(base + off, buf.data(), n, false);
    }
}

// The same samples widened to 32 bits (the board's width), the low 16 bits
// filled with noise the reader must ignore; positions in 32-bit bytes.
std::vector<uint8_t> widen(const std::vector<uint8_t>& s16, unsigned seed)
{
    // A fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(s16.size() * 2);
    // The sample at byte i lands in the upper half of the 32-bit word at 2 * i. For i = 2 the
    // noise goes to bytes 4 and 5 and the sample to bytes 6 and 7, low byte first.
    for (size_t i = 0; i + 1 < s16.size(); i += 2) {
        out[2 * i] = uint8_t(rng());
        out[2 * i + 1] = uint8_t(rng());
        out[2 * i + 2] = s16[i];
        out[2 * i + 3] = s16[i + 1];
    }
    return out;
}

// Offsets count 32-bit bytes, twice those of the 16-bit stream. The second payload, at 6152 in
// 16-bit bytes, lies at 12304 here, and the reader has to report 6152.
void feed32(vt_sdi_burst& b, const std::vector<uint8_t>& s32, size_t block)
{
    for (size_t off = 0; off < s32.size(); off += block) {
        const size_t n = std::min(block, s32.size() - off);
        std::vector<uint8_t> buf(s32.begin() + off, s32.begin() + off + n);
        b.push_data(off, buf.data(), n, true);
    }
}

const ac3_test::stream& surround()
{
    // Made once, on the first call, and shared by the tests after that. It is const, so a test
    // that alters a frame works on its own copy.
    static const ac3_test::stream s = ac3_test::make("5.1", 384, 0.5);
    return s;
}

// Burst-stream bytes (most significant byte first) as 16-bit LE samples.
std::vector<uint8_t> to_le16(std::vector<uint8_t> be)
{
    // Swaps whole pairs only; an odd last byte would stay where it is.
    for (size_t i = 0; i + 1 < be.size(); i += 2)
        std::swap(be[i], be[i + 1]);
    return be;
}

// One burst around `frame` with the given preamble words, padded with
// silence to `total` bytes, in burst-stream order.
std::vector<uint8_t> make_burst(const std::vector<uint8_t>& frame, uint16_t pb, uint16_t pc, uint16_t pd,
                                size_t lead = 0, size_t total = 6144)
{
    std::vector<uint8_t> out(lead, 0);
    // Four 16-bit words, high byte first: the sync word's second half 0xF872, then Pb, Pc and Pd.
    // They take 8 bytes, which is why a payload is expected 8 bytes after its burst starts.
    const uint8_t pre[8] = {
        0xF8, 0x72, uint8_t(pb >> 8), uint8_t(pb), uint8_t(pc >> 8), uint8_t(pc), uint8_t(pd >> 8), uint8_t(pd)};
    out.insert(out.end(), pre, pre + 8);
    out.insert(out.end(), frame.begin(), frame.end());
    // Only ever pads. A frame that runs past `total` is kept whole, and a total of 1544 (8 + 1536)
    // leaves no silence after a 1536-byte frame.
    out.resize(std::max(out.size(), lead + total), 0);
    return out;
}

TEST(SdiBurst, RealStreamsGiveEveryFrameWithItsHeader)
{
    struct layout_case {
        const char* layout;
        unsigned channels;
    };
    // All layouts run at 384 kbit/s, which at 48 kHz gives 384000 * 0.032 / 8 = 1536 bytes a frame
    // whatever the channel count. Only the channel count should differ between the cases.
    const layout_case layouts[] = {{"mono", 1}, {"stereo", 2}, {"3.0", 3}, {"quad", 4}, {"5.1", 6}};
    for (const auto& lc : layouts) {
        SCOPED_TRACE(lc.layout);
        const auto s = ac3_test::make(lc.layout, 384, 0.3);
        ASSERT_FALSE(s.spdif.empty()) << "ffmpeg could not make the stream";
        const auto frames = s.frames();
        ASSERT_GE(frames.size(), 5u);

        vt_sdi_burst b;
        collector c;
        c.attach(b);
        // The reader prints to stdout when it accepts the first header. The capture must be ended
        // by GetCapturedStdout before another one starts, as googletest allows one at a time.
        testing::internal::CaptureStdout();
        feed16(b, s.spdif, 1920);
        const std::string out = testing::internal::GetCapturedStdout();

        ASSERT_EQ(c.got.size(), frames.size());
        for (size_t k = 0; k < frames.size(); ++k) {
            // Bursts repeat every 1536 stereo samples of 4 bytes, which is 6144 bytes, and the
            // position is that of the payload, not the preamble: frame 1 is at 6152.
            EXPECT_EQ(c.got[k].pos, k * 6144 + 8) << "frame " << k;
            EXPECT_TRUE(c.got[k].payload == frames[k]) << "frame " << k;
        }
        EXPECT_EQ(b.get_data_type(), vt_sdi_burst_ac3);
        EXPECT_EQ(b.get_ac3()->sample_rate(), 48000u);
        EXPECT_EQ(b.get_ac3()->channels(), lc.channels);
        EXPECT_EQ(b.get_ac3()->bitrate(), 384000u);
        EXPECT_EQ(b.get_name_data_type(), "AC-3 48000 " + std::to_string(lc.channels) + " 384000");
        // Comparing the whole output also proves that the line is printed once, not for each
        // frame.
        EXPECT_EQ(out, "vt_kr_capture: bitrate = 384000, channels = " + std::to_string(lc.channels) +
                           ", sample_rate = 48000\n");
    }
}

TEST(SdiBurst, BlockSizeAndSampleWidthDoNotChangeWhatIsFound)
{
    const auto& s = surround();
    ASSERT_FALSE(s.spdif.empty());
    const auto frames = s.frames();
    const auto s32 = widen(s.spdif, 7);
    struct feed_case {
        bool b32;
        size_t block;
    };
    // Sizes around the edges of a burst: 2 and 4 bytes are a single sample, so even the preamble
    // arrives in pieces; 1544 is exactly preamble plus frame and 1542 one sample less. With 6146,
    // one sample over the burst period, each burst starts 2 bytes earlier in its block than the
    // one before; 12292 is the same in 32-bit bytes. A block of 1 << 20 holds up to 170 full burst
    // periods.
    const feed_case cases[] = {{false, 2},    {false, 1000}, {false, 1542},    {false, 1544},
                               {false, 6144}, {false, 6146}, {false, 1 << 20}, {true, 4},
                               {true, 3840},  {true, 12292}, {true, 1 << 20}};
    for (const auto& fc : cases) {
        SCOPED_TRACE(testing::Message() << (fc.b32 ? "32-bit" : "16-bit") << " blocks of " << fc.block);
        vt_sdi_burst b;
        collector c;
        c.attach(b);
        testing::internal::CaptureStdout();
        if (fc.b32)
            feed32(b, s32, fc.block);
        else
            feed16(b, s.spdif, fc.block);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(c.got.size(), frames.size());
        for (size_t k = 0; k < frames.size(); ++k) {
            // 32-bit positions are halved: the same burst-stream positions.
            EXPECT_EQ(c.got[k].pos, k * 6144 + 8);
            EXPECT_TRUE(c.got[k].payload == frames[k]) << "frame " << k;
        }
        // What is kept between blocks has to stay bounded; without this check a reader that stored
        // the whole stream would still pass.
        EXPECT_LT(b.tail_size(), 2 * vt_sdi_burst::kBurstBytes);
    }
}

TEST(SdiBurst, PcmAndOtherFrameSizesStayPcm)
{
    // A 448 kbit/s stream has 1792-byte frames: not a burst this reader takes.
    const auto big = ac3_test::make("5.1", 448, 0.2);
    ASSERT_FALSE(big.spdif.empty());
    // A PCM pair: ffmpeg's own sine tone at 16 bits.
    std::vector<uint8_t> pcm(48000 * 4);
    // i counts samples over both channels, so i / 2 is the stereo frame and left and right get the
    // same value. The buffer holds one second at 48 kHz, low byte first.
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        const int16_t v = int16_t(30000 * std::sin(double(i / 2) * 2 * M_PI * 997 / 48000));
        pcm[2 * i] = uint8_t(v);
        pcm[2 * i + 1] = uint8_t(uint16_t(v) >> 8);
    }
    const std::vector<uint8_t>* inputs[] = {&big.spdif, &pcm};
    for (const std::vector<uint8_t>* data : inputs) {
        vt_sdi_burst b;
        collector c;
        c.attach(b);
        feed16(b, *data, 1920);
        EXPECT_TRUE(c.got.empty());
        EXPECT_EQ(b.get_data_type(), vt_sdi_burst_pcm);
        EXPECT_EQ(b.get_name_data_type(), "PCM");
        // get_ac3() is dereferenced here without any burst found, so it has to give an object even
        // for a PCM pair; that object just isn't valid.
        EXPECT_FALSE(b.get_ac3()->is_valid());
    }
}

TEST(SdiBurst, PreambleRules)
{
    const auto frames = surround().frames();
    ASSERT_FALSE(frames.empty());
    struct preamble_case {
        const char* what;
        uint16_t pb, pc, pd;
        bool burst;
    };
    // Pd counts bits and is accepted from 12280 to 12295, which is 1535 or 1536 whole bytes after
    // dividing by 8; 12279 gives 1534 and 12296 gives 1537. In the low byte of Pc, types 0 and 1
    // pass, while a set bit 1, 5 or 7 refuses the burst.
    const preamble_case cases[] = {
        {"ffmpeg's own words", 0x4E1F, 0x0001, 12288, true}, {"Pb is never looked at", 0x0000, 0x0001, 12288, true},
        {"Pc data type 0", 0x4E1F, 0x0000, 12288, true},     {"Pc high byte free", 0x4E1F, 0x1F01, 12288, true},
        {"Pc data type 2", 0x4E1F, 0x0002, 12288, false},    {"Pc bit 5", 0x4E1F, 0x0021, 12288, false},
        {"Pc bit 7", 0x4E1F, 0x0081, 12288, false},          {"Pd 12280", 0x4E1F, 0x0001, 12280, true},
        {"Pd 12295", 0x4E1F, 0x0001, 12295, true},           {"Pd 12279", 0x4E1F, 0x0001, 12279, false},
        {"Pd 12296", 0x4E1F, 0x0001, 12296, false},          {"Pd of a 1792-byte frame", 0x4E1F, 0x0001, 14336, false},
    };
    for (const auto& pc : cases) {
        SCOPED_TRACE(pc.what);
        vt_sdi_burst b;
        collector c;
        c.attach(b);
        testing::internal::CaptureStdout();
        // The 100 bytes of silence put the payload at 100 + 8 = 108. The 6244 bytes arrive as
        // blocks of 4096 and 2148.
        feed16(b, to_le16(make_burst(frames[0], pc.pb, pc.pc, pc.pd, 100)), 4096);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(c.got.size(), pc.burst ? 1u : 0u);
        EXPECT_EQ(b.get_data_type(), pc.burst ? vt_sdi_burst_ac3 : vt_sdi_burst_pcm);
        if (pc.burst) {
            EXPECT_EQ(c.got[0].pos, 108u);
            // Holds for Pd 12280 too: the full 1536 bytes are handed on, not the 1535 that Pd
            // would give.
            EXPECT_TRUE(c.got[0].payload == frames[0]);
        }
    }
}

TEST(SdiBurst, AlternativeSyncWordIsHandedOnAsTheRealOne)
{
    auto frame = surround().frames().at(0);
    // Turns the sync word 0x0B77 into 0x0B76. The frame is a copy, so the shared stream keeps its
    // own.
    frame[1] = 0x76;
    vt_sdi_burst b;
    collector c;
    c.attach(b);
    testing::internal::CaptureStdout();
    feed16(b, to_le16(make_burst(frame, 0x4E1F, 1, 12288)), 6144);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(c.got.size(), 1u);
    EXPECT_EQ(c.got[0].payload[0], 0x0B);
    EXPECT_EQ(c.got[0].payload[1], 0x77);
    // Only the sync word may be rewritten; everything from byte 2 on must arrive as it was sent.
    EXPECT_TRUE(std::equal(frame.begin() + 2, frame.end(), c.got[0].payload.begin() + 2));
}

TEST(SdiBurst, ReservedHeadersAreRefusedAndLeaveThePairPcm)
{
    const auto good = surround().frames().at(0);
    struct header_case {
        const char* what;
        uint8_t byte4;  // fscod (2 bits) and frmsizecod (6 bits)
    };
    // The first case pairs the reserved rate code with a good size code, 28. The other two have a
    // good rate code, with 38 just past the last valid size code, 37, and 63 the largest that fits
    // in 6 bits.
    const header_case cases[] = {{"fscod 3", uint8_t(0xC0 | 28)}, {"frmsizecod 38", 38}, {"frmsizecod 63", 63}};
    for (const auto& hc : cases) {
        SCOPED_TRACE(hc.what);
        auto frame = good;
        // Byte 4 follows the two-byte sync word and the two-byte crc1. The preamble stays correct,
        // so only the header can be the reason for the refusal.
        frame[4] = hc.byte4;
        vt_sdi_burst b;
        collector c;
        c.attach(b);
        testing::internal::CaptureStdout();
        feed16(b, to_le16(make_burst(frame, 0x4E1F, 1, 12288)), 6144);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(c.got.empty());
        EXPECT_EQ(b.get_data_type(), vt_sdi_burst_pcm);
        EXPECT_EQ(out, "");
    }
}

TEST(SdiBurst, BurstSplitAcrossBlocksIsHandedOnOnceWithItsPosition)
{
    const auto frames = surround().frames();
    // Two bursts back to back after 40 bytes of silence.
    auto be = make_burst(frames[0], 0x4E1F, 1, 12288, 40, 1544);
    // With no padding, the second burst starts right where the first ends: burst one at 40, its
    // payload at 48, burst two at 1584, its payload at 1592, the end at 3128.
    const auto second = make_burst(frames[1], 0x4E1F, 1, 12288, 0, 1544);
    be.insert(be.end(), second.begin(), second.end());
    be.resize(be.size() + 64, 0);
    const auto le = to_le16(be);
    // All splits are even, so no sample is cut. They fall before the first burst (2, 40), after
    // its sync word (42), at or in its payload (48, 50, 60), one sample before its end (1582),
    // between the bursts (1584), after the second sync word (1586), inside the second payload
    // (2000, 3126) and at its end (3128).
    for (size_t split : {2u, 40u, 42u, 48u, 50u, 60u, 1582u, 1584u, 1586u, 2000u, 3126u, 3128u}) {
        SCOPED_TRACE(testing::Message() << "split at " << split);
        vt_sdi_burst b;
        collector c;
        c.attach(b);
        testing::internal::CaptureStdout();
        std::vector<uint8_t> a(le.begin(), le.begin() + split), z(le.begin() + split, le.end());
        // The start at 1000 shows that positions follow the caller's count, not the reader's own.
        // The second call continues at 1000 + split, and a burst that began in the first block
        // must still get its true position.
        b.push_data(1000, a.data(), a.size(), false);
        b.push_data(1000 + split, z.data(), z.size(), false);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(c.got.size(), 2u);
        EXPECT_EQ(c.got[0].pos, 1000u + 48);
        EXPECT_EQ(c.got[1].pos, 1000u + 48 + 1544);
        EXPECT_TRUE(c.got[0].payload == frames[0]);
        EXPECT_TRUE(c.got[1].payload == frames[1]);
    }
}

TEST(SdiBurst, FlashDropsHalfABurstButKeepsTheType)
{
    const auto& s = surround();
    vt_sdi_burst b;
    collector c;
    c.attach(b);
    testing::internal::CaptureStdout();
    // One whole burst, then the first half of the second.
    feed16(b, std::vector<uint8_t>(s.spdif.begin(), s.spdif.begin() + 6144 + 800), 6144 + 800);
    ASSERT_EQ(c.got.size(), 1u);
    // The 800 bytes are the second burst's preamble and 792 bytes of its frame, so the reader has
    // to be holding them.
    EXPECT_GT(b.tail_size(), 0u);
    b.flash();
    EXPECT_EQ(b.tail_size(), 0u);
    EXPECT_EQ(b.get_data_type(), vt_sdi_burst_ac3);
    // The second half alone is no burst; the third burst is found again.
    std::vector<uint8_t> rest(s.spdif.begin() + 6144 + 800, s.spdif.begin() + 3 * 6144);
    // The position starts again at 0, at stream byte 6944. The third burst begins at 12288, so its
    // payload is at 12288 - 6944 + 8 = 5352. Had the flash left the old half in place, the second
    // burst would be completed here and counted too.
    b.push_data(0, rest.data(), rest.size(), false);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(c.got.size(), 2u);
    EXPECT_TRUE(c.got[1].payload == s.frames()[2]);
    EXPECT_EQ(c.got[1].pos, 2 * 6144 - (6144 + 800) + 8);
}

TEST(SdiBurst, FirstHeaderDescribesThePairForGood)
{
    const auto surround_frames = surround().frames();
    // Also at 384 kbit/s, so its frames have the 1536 bytes the reader takes and the second burst
    // is accepted despite the other channel count.
    const auto stereo = ac3_test::make("stereo", 384, 0.1);
    ASSERT_FALSE(stereo.ac3.empty());
    auto be = make_burst(surround_frames[0], 0x4E1F, 1, 12288);
    const auto more = make_burst(stereo.frames()[0], 0x4E1F, 1, 12288);
    be.insert(be.end(), more.begin(), more.end());
    vt_sdi_burst b;
    collector c;
    c.attach(b);
    testing::internal::CaptureStdout();
    feed16(b, to_le16(be), 1920);
    const std::string out = testing::internal::GetCapturedStdout();
    // Both frames are handed on; only the description and the printed line stay with the first
    // header.
    EXPECT_EQ(c.got.size(), 2u);
    EXPECT_EQ(b.get_name_data_type(), "AC-3 48000 6 384000");
    EXPECT_EQ(out, "vt_kr_capture: bitrate = 384000, channels = 6, sample_rate = 48000\n");
}

TEST(SdiBurst, NothingHappensWithoutData)
{
    vt_sdi_burst b;
    collector c;
    c.attach(b);
    // Exactly one 16-bit sample, so the calls below can offer none, half of it, or half of a
    // 32-bit one.
    uint8_t one[2] = {0xF8, 0x72};
    b.push_data(0, nullptr, 100, false);
    b.push_data(0, one, 0, false);
    b.push_data(0, one, 1, false);  // not a whole sample
    // A fragment of a sample is dropped, not kept for the next block; kept bytes would shift every
    // later sample.
    EXPECT_EQ(b.tail_size(), 0u);
    b.push_data(0, one, 2, true);  // not a whole 32-bit sample
    EXPECT_EQ(b.tail_size(), 0u);
    EXPECT_TRUE(c.got.empty());
    // A stereo sample takes 4 bytes in the 16-bit stream: 6152 / 4 = 1538.
    EXPECT_EQ(vt_sdi_burst::position_to_sample(6144 + 8), 1538u);
}

// The header reader's tables, on the first frame of a real stream with
// the fields of interest rewritten.
TEST(Ac3Header, Tables)
{
    const auto frame0 = surround().frames().at(0);
    struct table_case {
        uint8_t byte4;
        uint32_t bitrate, rate;
    };
    // The top two bits choose the rate: 0x00 is 48000, 0x40 is 44100 and 0x80 is 32000. The low
    // six choose the bit rate in pairs, so 28 and 29 both give 384000 and 30 moves on to 448000;
    // 36 and 37 are the last pair.
    const table_case cases[] = {{0x00 | 0, 32000, 48000},   {0x00 | 28, 384000, 48000}, {0x00 | 29, 384000, 48000},
                                {0x00 | 30, 448000, 48000}, {0x40 | 28, 384000, 44100}, {0x80 | 36, 640000, 32000},
                                {0x00 | 37, 640000, 48000}};
    for (const auto& tc : cases) {
        auto f = frame0;
        // The checksum is not recalculated for the new byte, so the read has to succeed without it
        // matching.
        f[4] = tc.byte4;
        mpegcore::CAc3 h;
        mpegcore::CAc3::reader_t r(f.data(), f.size());
        ASSERT_TRUE(h.read(r)) << int(tc.byte4);
        EXPECT_EQ(h.bitrate(), tc.bitrate) << int(tc.byte4);
        EXPECT_EQ(h.sample_rate(), tc.rate) << int(tc.byte4);
    }
}

TEST(Ac3Header, FieldsOfARealFrame)
{
    const auto f = surround().frames().at(0);
    auto copy = f;
    mpegcore::CAc3 h;
    mpegcore::CAc3::reader_t r(copy.data(), copy.size());
    ASSERT_TRUE(h.read(r));
    EXPECT_EQ(h.m_syncinfo.syncword, 0x0B77);
    // crc1 is stored high byte first, in bytes 2 and 3.
    EXPECT_EQ(h.m_syncinfo.crc1, uint16_t(f[2] << 8 | f[3]));
    EXPECT_EQ(h.m_bsi.bsid, 8);  // A/52 streams from ffmpeg carry bsid 8
    EXPECT_EQ(h.m_bsi.acmod, 7);
    EXPECT_EQ(h.m_bsi.lfeon, 1);
    // acmod 7 stands for three front and two surround channels; the lfeon flag adds the sixth.
    EXPECT_EQ(h.channels(), 6u);
}

TEST(Ac3Header, SyncSearchCutHeadersAndEmptyInput)
{
    const auto f = surround().frames().at(0);
    // Leading garbage: the sync word is searched byte by byte.
    std::vector<uint8_t> lead = {0x00, 0x0B, 0x00, 0x77, 0x0B};
    // The last garbage byte and the frame start read 0B 0B 77. A search that skipped both bytes
    // after a failed match would step over the real sync word. 32 bytes of the frame are enough,
    // as the reader needs the header only.
    lead.insert(lead.end(), f.begin(), f.begin() + 32);
    mpegcore::CAc3 h;
    mpegcore::CAc3::reader_t r(lead.data(), lead.size());
    EXPECT_TRUE(h.read(r));
    EXPECT_TRUE(h.is_valid());

    // No sync word fits in 0 or 1 bytes; 2 is the sync word alone, 5 ends after the rate and size
    // codes, and 7 ends after lfeon in this 5.1 frame. Even then the read fails, since the header
    // goes on, and the object must not be left valid.
    for (size_t cut : {0u, 1u, 2u, 5u, 7u}) {
        std::vector<uint8_t> c(f.begin(), f.begin() + cut);
        mpegcore::CAc3 hc;
        mpegcore::CAc3::reader_t rc(c.data(), c.size());
        EXPECT_FALSE(hc.read(rc)) << "cut at " << cut;
        EXPECT_FALSE(hc.is_valid());
    }
    // Each byte looks like the first half of a sync word, so the search has to give up at the end
    // of the data without finding the second half.
    std::vector<uint8_t> none(64, 0x0B);
    mpegcore::CAc3 hn;
    mpegcore::CAc3::reader_t rn(none.data(), none.size());
    EXPECT_FALSE(hn.read(rn));
}

}  // namespace

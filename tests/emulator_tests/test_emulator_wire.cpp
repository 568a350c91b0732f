// What the emulated inputs deliver and what the recorder saw on the outputs,
// read back through the wire decoders and, for ancillary packets, through
// GStreamer's own VBI parser.
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "emu_fixture.h"
#include "platform/corvane_v4l2_ioctl.h"
#include "platform/vt_board_formats.h"
#include "tests/emulator/vtemu_content.h"
#include "tests/emulator/vtemu_modes.h"
#include "tests/emulator/vtemu_wire.h"

using emutest::node;
using emutest::xioctl;

namespace {

// Reading of ST 299 and ST 272 audio words, written from the standards'
// word layouts (not from the generator).
uint32_t hd_sample(const std::vector<uint16_t>& udw, int k)
{
    const uint16_t* u = &udw[static_cast<size_t>(2 + 4 * k)];
    return ((u[0] >> 4) & 0xFu) | (static_cast<uint32_t>(u[1] & 0xFF) << 4) |
           (static_cast<uint32_t>(u[2] & 0xFF) << 12) | (static_cast<uint32_t>(u[3] & 0xF) << 20);
}

struct anc_words {
    std::vector<uint16_t> stream[8];
};

anc_words split_streams(const uint8_t* plane, size_t bytes)
{
    anc_words w;
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        const uint16_t v = static_cast<uint16_t>(plane[i] | plane[i + 1] << 8);
        w.stream[(v >> 10) & 7].push_back(v & 0x3FF);
    }
    return w;
}

class EmulatorWire : public ::testing::Test {
protected:
    void SetUp() override { m_dir = emutest::temp_dir(); }
    std::string m_dir;
};

TEST_F(EmulatorWire, MultiPlanarInputCarriesRecordVbiAudioAndTimeCode)
{
    emutest::load_config("[node /dev/vtemu-in]\nkind = sdi-in-mplane\nmode = 2\naudio_channels = 16\n");
    node n("/dev/vtemu-in", V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE);
    ASSERT_EQ(n.request(8), 8);
    ASSERT_EQ(n.queue_all(), 0);
    ASSERT_EQ(n.streamon(), 0);
    const vt_board_format_full& row = vt_board_formats_full[2];
    uint64_t next_sample[16] = {};
    bool started = false;
    for (int i = 0; i < 6; ++i) {
        v4l2_buffer b{};
        ASSERT_EQ(n.wait_dqbuf(b), 0) << i;
        const int field = i & 1;
        EXPECT_EQ(b.field, field ? V4L2_FIELD_BOTTOM : V4L2_FIELD_TOP) << i;
        EXPECT_EQ(b.sequence, static_cast<uint32_t>(1 + i / 2)) << i;
        // Information record.
        corvane_v4l2_complex_info info;
        std::memcpy(&info, n.plane(b.index, 2), sizeof info);
        ASSERT_TRUE(corvane_complex_info_valid(b, n.plane(b.index, 2)));
        EXPECT_EQ(info.seq, static_cast<int32_t>(b.sequence));
        EXPECT_EQ(info.field, field);
        EXPECT_EQ(info.vbi_size, 1920u * 20 * 20 / 8);
        EXPECT_EQ(info.video_stride, 3840u);
        EXPECT_EQ(info.timestamp / 1000, static_cast<uint64_t>(b.timestamp.tv_sec) * 1000000 + b.timestamp.tv_usec);
        EXPECT_EQ(info.hw_timestamp,
                  static_cast<uint32_t>(static_cast<unsigned __int128>(info.timestamp) * 297 / 2000));
        EXPECT_EQ(b.m.planes[0].bytesused, info.vbi_size + 540u * 3840);
        // Picture marker of this field.
        uint32_t marker = 0;
        ASSERT_TRUE(vtemu::read_marker(n.plane(b.index, 0) + info.vbi_size, 1920, marker));
        EXPECT_EQ(marker, b.sequence << 1 | static_cast<uint32_t>(field));
        // VBI: the first field's line 9 holds the test packet in its luma words.
        std::vector<uint8_t> packed(n.plane(b.index, 0), n.plane(b.index, 0) + info.vbi_size);
        const std::vector<uint16_t> vbi = vtemu::unpack_vbi10(packed);
        ASSERT_EQ(vbi.size(), 20u * 3840);
        const auto line = vtemu::find_anc_packets(&vbi[8 * 3840], 3840, 2, 1);
        if (field == 0) {
            ASSERT_EQ(line.size(), 1u);
            EXPECT_TRUE(line[0].checksum_ok && line[0].parity_ok);
            EXPECT_EQ(line[0].did, vtemu::test_packet_did);
            ASSERT_EQ(line[0].udw.size(), 8u);
            EXPECT_EQ(line[0].udw[3] & 0xFF, b.sequence & 0xFF);
        } else {
            EXPECT_TRUE(line.empty());
        }
        // Ancillary plane: four audio groups a sample period on stream 0,
        // continuous ramps across fields and frames.
        const anc_words w = split_streams(n.plane(b.index, 1), b.m.planes[1].bytesused);
        const auto audio = vtemu::find_anc_packets(w.stream[0].data(), w.stream[0].size());
        ASSERT_FALSE(audio.empty());
        for (const auto& p : audio) {
            ASSERT_TRUE(p.checksum_ok && p.parity_ok);
            ASSERT_GE(p.did, 0xE4);
            ASSERT_LE(p.did, 0xE7);
            ASSERT_EQ(p.dc, 24);
            const int g = 0xE7 - p.did;
            for (int k = 0; k < 4; ++k) {
                const int ch = 4 * g + k;
                const uint32_t x = hd_sample(p.udw, k);
                if (!started)
                    next_sample[ch] = (x >> 8) & 0xFFFF;
                EXPECT_EQ(x, vtemu::ramp_sample(ch, next_sample[ch])) << "channel " << ch;
                ++next_sample[ch];
            }
        }
        if (!started) {
            // The first frame's audio starts at the frame's expected position.
            EXPECT_EQ(next_sample[0] - audio.size() / 4, vtemu::audio_start(1, 25, 1) & 0xFFFF);
        }
        started = true;
        // Time code on stream 1 after a line-number reference, first fields only.
        const auto tc = vtemu::find_anc_packets(w.stream[1].data(), w.stream[1].size());
        if (field == 0) {
            ASSERT_EQ(tc.size(), 1u);
            EXPECT_EQ(tc[0].did, 0x60);
            EXPECT_EQ(tc[0].sdid, 0x60);
            ASSERT_EQ(tc[0].udw.size(), 16u);
            uint64_t word = 0;
            for (int k = 0; k < 16; ++k)
                word |= static_cast<uint64_t>((tc[0].udw[static_cast<size_t>(k)] >> 4) & 0xF) << (4 * k);
            const v4l2_timecode expect = vtemu::frame_timecode(b.sequence, static_cast<uint32_t>(row.fps_r.num),
                                                               static_cast<uint32_t>(row.fps_r.den));
            EXPECT_EQ((word & 0xF) + 10 * ((word >> 8) & 3), expect.frames);
            EXPECT_EQ(((word >> 16) & 0xF) + 10 * ((word >> 24) & 7), expect.seconds);
            EXPECT_EQ((tc[0].udw[0] >> 3) & 1u, 1u);  // VITC flag in the first distributed bit
        } else {
            EXPECT_TRUE(tc.empty());
        }
        ASSERT_EQ(n.qbuf(b.index), 0);
    }
    // Samples of two whole frames of 25 Hz: 2 x 1920.
    EXPECT_EQ(next_sample[15] - next_sample[0], 0u);
}

TEST_F(EmulatorWire, SdInputCarriesSt272AudioWithChannelBits)
{
    emutest::load_config("[node /dev/vtemu-in]\nkind = sdi-in-mplane\nmode = 0\naudio_channels = 8\n");
    node n("/dev/vtemu-in", V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE);
    ASSERT_EQ(n.request(4), 4);
    ASSERT_EQ(n.queue_all(), 0);
    ASSERT_EQ(n.streamon(), 0);
    v4l2_buffer b{};
    ASSERT_EQ(n.wait_dqbuf(b), 0);
    const anc_words w = split_streams(n.plane(b.index, 1), b.m.planes[1].bytesused);
    EXPECT_TRUE(w.stream[1].empty());  // SD: everything on stream 0
    const auto packets = vtemu::find_anc_packets(w.stream[0].data(), w.stream[0].size());
    size_t samples[8] = {};
    bool timecode = false;
    for (const auto& p : packets) {
        ASSERT_TRUE(p.checksum_ok);
        if (p.did == 0x60) {
            timecode = true;
            continue;
        }
        ASSERT_TRUE(p.did == 0xFF || p.did == 0xFD) << std::hex << int(p.did);
        ASSERT_EQ(p.dc % 3, 0);
        const int g = (0xFF - p.did) / 2;
        for (size_t t = 0; t + 2 < p.udw.size(); t += 3) {
            const int ch = 4 * g + ((p.udw[t] >> 1) & 3);
            const uint32_t x = ((p.udw[t] >> 3) & 0x3F) | static_cast<uint32_t>(p.udw[t + 1] & 0x1FF) << 6 |
                               static_cast<uint32_t>(p.udw[t + 2] & 0x1F) << 15;
            EXPECT_EQ(x & 0xF, static_cast<uint32_t>(ch));  // channel id in the ramp's low bits
            ++samples[ch];
        }
    }
    EXPECT_TRUE(timecode);
    for (int c = 1; c < 8; ++c)
        EXPECT_EQ(samples[c], samples[0]) << c;
    // The first field of frame 1 carries half of the frame's 1920 samples.
    EXPECT_EQ(samples[0], 960u);
}

// v210: three 10-bit samples a little-endian 32-bit word.
std::vector<uint8_t> to_v210(const uint16_t* samples, size_t count, size_t stride)
{
    std::vector<uint8_t> out(stride, 0);
    for (size_t w = 0; 3 * w + 2 < count && 4 * w + 3 < stride; ++w) {
        const uint32_t v =
            (samples[3 * w] & 0x3FFu) | (samples[3 * w + 1] & 0x3FFu) << 10 | (samples[3 * w + 2] & 0x3FFu) << 20;
        std::memcpy(&out[4 * w], &v, 4);
    }
    return out;
}

TEST_F(EmulatorWire, GstreamerVbiParserFindsTheTestPacketOfTheVbiNode)
{
    gst_init(nullptr, nullptr);
    struct c {
        int mode;
        int width;
    } cases[] = {{11, 1920}, {6, 1280}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.mode);
        char cfg[256];
        std::snprintf(
            cfg, sizeof cfg,
            "[node /dev/vtemu-v]\nkind = sdi-in\nmode = %d\n[node /dev/vtemu-vbi]\nkind = sdi-in-vbi\nvideo = "
            "/dev/vtemu-v\n",
            k.mode);
        emutest::load_config(cfg);
        node n("/dev/vtemu-vbi", V4L2_BUF_TYPE_VBI_CAPTURE);
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VBI_CAPTURE;
        ASSERT_EQ(xioctl(n.fd(), VIDIOC_G_FMT, &f), 0);
        const uint32_t spl = f.fmt.vbi.samples_per_line;
        ASSERT_EQ(spl, static_cast<uint32_t>(2 * k.width));
        ASSERT_EQ(n.request(3), 3);
        ASSERT_EQ(n.queue_all(), 0);
        ASSERT_EQ(n.streamon(), 0);
        v4l2_buffer b{};
        ASSERT_EQ(n.wait_dqbuf(b), 0);
        ASSERT_EQ(b.bytesused, (f.fmt.vbi.count[0] + f.fmt.vbi.count[1]) * spl * 2);
        const auto* lines = reinterpret_cast<const uint16_t*>(n.plane(b.index, 0));
        const size_t stride = (static_cast<size_t>(k.width) + 47) / 48 * 128;
        const auto v210 = to_v210(lines + vtemu::test_packet_row * spl, spl, stride);
        GstVideoVBIParser* parser = gst_video_vbi_parser_new(GST_VIDEO_FORMAT_v210, static_cast<guint32>(k.width));
        ASSERT_NE(parser, nullptr);
        gst_video_vbi_parser_add_line(parser, v210.data());
        GstVideoAncillary anc;
        ASSERT_EQ(gst_video_vbi_parser_get_ancillary(parser, &anc), GST_VIDEO_VBI_PARSER_RESULT_OK);
        EXPECT_EQ(anc.DID, vtemu::test_packet_did);
        EXPECT_EQ(anc.SDID_block_number, vtemu::test_packet_sdid);
        ASSERT_EQ(anc.data_count, 8u);
        EXPECT_EQ(anc.data[3] & 0xFF, b.sequence & 0xFF);
        EXPECT_EQ(anc.data[4] & 0xFF, 'V');
        EXPECT_EQ(anc.data[7] & 0xFF, 'M');
        // Every other line is black.
        EXPECT_EQ(lines[0], 512);
        EXPECT_EQ(lines[1], 64);
        gst_video_vbi_parser_free(parser);
    }
}

TEST_F(EmulatorWire, ConfiguredVancPacketsReachEveryInputForm)
{
    // A SCTE-104 style packet (DID 0x41, SDID 0x07) on row 11 of the first field.
    const std::vector<uint8_t> payload = {0x08, 0xFF, 0xFF, 0x00, 0x1E, 0x00, 0x00};
    const std::string vanc = "vanc = 11, 0x41, 0x07, 08FFFF001E0000\n";
    struct c {
        const char* kind;
        int mode;
        bool sd;
    } cases[] = {{"sdi-in-mplane", 2, false}, {"sdi-in-mplane", 0, true}, {"sdi-in-vbi", 11, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.kind) + " mode " + std::to_string(k.mode));
        const bool vbi_node = std::string(k.kind) == "sdi-in-vbi";
        std::string cfg = "[node /dev/vtemu-v]\nkind = " + std::string(vbi_node ? "sdi-in" : k.kind) +
                          "\nmode = " + std::to_string(k.mode) + "\n";
        if (vbi_node)
            cfg += "[node /dev/vtemu-vbi]\nkind = sdi-in-vbi\nvideo = /dev/vtemu-v\n";
        cfg += vanc;
        emutest::load_config(cfg);
        node n(vbi_node ? "/dev/vtemu-vbi" : "/dev/vtemu-v",
               vbi_node ? V4L2_BUF_TYPE_VBI_CAPTURE : V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE);
        ASSERT_EQ(n.request(4), 4);
        ASSERT_EQ(n.queue_all(), 0);
        ASSERT_EQ(n.streamon(), 0);
        v4l2_buffer b{};
        ASSERT_EQ(n.wait_dqbuf(b), 0);
        std::vector<uint16_t> lines;
        const size_t spl = static_cast<size_t>(k.sd ? 1440 : 3840);
        if (vbi_node) {
            const auto* p = reinterpret_cast<const uint16_t*>(n.plane(b.index, 0));
            lines.assign(p, p + b.bytesused / 2);
        } else {
            const size_t rows = k.sd ? 22 : 20;
            std::vector<uint8_t> packed(n.plane(b.index, 0), n.plane(b.index, 0) + rows * spl * 10 / 8);
            lines = vtemu::unpack_vbi10(packed);
        }
        ASSERT_GE(lines.size(), 12 * spl);
        const auto found = vtemu::find_anc_packets(&lines[11 * spl], spl, k.sd ? 1 : 2, k.sd ? 0 : 1);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_TRUE(found[0].checksum_ok && found[0].parity_ok);
        EXPECT_EQ(found[0].did, 0x41);
        EXPECT_EQ(found[0].sdid, 0x07);
        std::vector<uint8_t> data;
        for (uint16_t w : found[0].udw)
            data.push_back(static_cast<uint8_t>(w));
        EXPECT_EQ(data, payload);
    }
}

TEST_F(EmulatorWire, IoctlLogNamesEveryCallOnANode)
{
    const std::string log = m_dir + "/ioctl.log";
    std::remove(log.c_str());
    emutest::load_config("log = " + log + "\n[node /dev/vtemu-v]\nkind = sdi-in\nfail_ioctl = VIDIOC_G_PARM\n");
    {
        node n("/dev/vtemu-v", V4L2_BUF_TYPE_VIDEO_CAPTURE);
        ASSERT_EQ(n.request(2), 2);
        v4l2_control ctl{0x00A01C05, 2};
        xioctl(n.fd(), VIDIOC_S_CTRL, &ctl);
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        xioctl(n.fd(), VIDIOC_G_PARM, &parm);
        ASSERT_EQ(n.streamon(), 0);
    }
    std::ifstream f(log);
    std::stringstream text;
    text << f.rdbuf();
    for (const char* line :
         {"/dev/vtemu-v open fd", "VIDIOC_REQBUFS = 0", "mmap buffer 1 plane 0", "control 0x00a01c05 := 2",
          "VIDIOC_G_PARM = -1 Input/output error", "VIDIOC_STREAMON = 0", "/dev/vtemu-v close fd"})
        EXPECT_NE(text.str().find(line), std::string::npos) << line << "\n" << text.str();
}

TEST_F(EmulatorWire, SingleNodeInputFlagsTimeCodeOnItsBuffers)
{
    emutest::load_config("[node /dev/vtemu-v]\nkind = sdi-in\nmode = 4\n");
    node n("/dev/vtemu-v", V4L2_BUF_TYPE_VIDEO_CAPTURE);
    ASSERT_EQ(n.request(3), 3);
    ASSERT_EQ(n.queue_all(), 0);
    ASSERT_EQ(n.streamon(), 0);
    for (int i = 0; i < 3; ++i) {
        v4l2_buffer b{};
        ASSERT_EQ(n.wait_dqbuf(b), 0);
        ASSERT_TRUE(b.flags & V4L2_BUF_FLAG_TIMECODE);
        const v4l2_timecode t = vtemu::frame_timecode(b.sequence, 50, 1);
        EXPECT_EQ(b.timecode.frames, t.frames);
        EXPECT_EQ(b.timecode.type, static_cast<uint32_t>(V4L2_TC_TYPE_50FPS));
        ASSERT_EQ(n.qbuf(b.index), 0);
    }
}

// An ancillary packet built by hand from ST 291: parity on DID/SDID/DC and
// 8-bit user words, 9-bit checksum with its inverted bit 9.
std::vector<uint16_t> packet(uint8_t did, uint8_t sdid, const std::vector<uint8_t>& data)
{
    auto word = [](uint8_t v) {
        const int p = __builtin_parity(v);
        return static_cast<uint16_t>(v | p << 8 | (!p) << 9);
    };
    std::vector<uint16_t> w = {0x000, 0x3FF, 0x3FF, word(did), word(sdid), word(static_cast<uint8_t>(data.size()))};
    for (uint8_t d : data)
        w.push_back(word(d));
    uint32_t sum = 0;
    for (size_t i = 3; i < w.size(); ++i)
        sum += w[i] & 0x1FF;
    sum &= 0x1FF;
    w.push_back(static_cast<uint16_t>(sum | ((~sum >> 8) & 1) << 9));
    return w;
}

TEST(AncDecoder, ChecksParityAndChecksumAndRescansAfterABadPacket)
{
    struct c {
        const char* name;
        std::vector<uint16_t> words;
        size_t packets;
        bool checksum_ok;
        bool parity_ok;
    };
    std::vector<uint16_t> good = packet(0x41, 0x07, {1, 2, 3});
    std::vector<uint16_t> bad_sum = good;
    bad_sum.back() ^= 0x001;
    std::vector<uint16_t> bad_parity = good;
    bad_parity[3] ^= 0x100;  // DID parity flipped: checksum changes too
    std::vector<uint16_t> truncated(good.begin(), good.end() - 1);
    // A bad packet whose user words hold a whole good packet.
    std::vector<uint16_t> inner = packet(0x60, 0x60, {9});
    std::vector<uint16_t> outer = {0x000, 0x3FF, 0x3FF, 0x241, 0x107, static_cast<uint16_t>(0x200 | inner.size())};
    outer.insert(outer.end(), inner.begin(), inner.end());
    outer.push_back(0x000);  // wrong checksum
    const c cases[] = {
        {"good", good, 1, true, true},
        {"bad checksum", bad_sum, 1, false, true},
        {"bad parity", bad_parity, 1, false, false},
        {"truncated", truncated, 0, false, false},
    };
    for (const auto& k : cases) {
        const auto found = vtemu::find_anc_packets(k.words.data(), k.words.size());
        ASSERT_EQ(found.size(), k.packets) << k.name;
        if (k.packets) {
            EXPECT_EQ(found[0].checksum_ok, k.checksum_ok) << k.name;
            EXPECT_EQ(found[0].parity_ok, k.parity_ok) << k.name;
        }
    }
    const auto nested = vtemu::find_anc_packets(outer.data(), outer.size());
    ASSERT_EQ(nested.size(), 2u);
    EXPECT_FALSE(nested[0].checksum_ok);
    EXPECT_TRUE(nested[1].checksum_ok);
    EXPECT_EQ(nested[1].did, 0x60);
}

TEST(AsiDecoder, SymbolsPackFourInFiveBytesAndDecodeToPackets)
{
    // Data bytes 0x47 0x00 0x11 0x10 as one group.
    const uint8_t group[5] = {0x47, 0x01, 0x14, 0x11, 0x44};
    size_t bad = 0;
    auto runs = vtemu::decode_asi(group, 5, bad);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].bytes, (std::vector<uint8_t>{0x47, 0x00, 0x11, 0x10}));
    EXPECT_EQ(bad, 0u);
    // 0x47 then three idle symbols.
    const uint8_t idle[5] = {0x47, 0x01, 0x00, 0x00, 0x00};
    runs = vtemu::decode_asi(idle, 5, bad);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].bytes.size(), 1u);
    // A symbol that is neither data nor idle is counted.
    const uint8_t odd[5] = {0xFF, 0x03, 0x00, 0x00, 0x00};
    runs = vtemu::decode_asi(odd, 5, bad);
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(bad, 1u);
}

std::vector<uint8_t> ts_packet(uint16_t pid, uint8_t cc, uint8_t fill)
{
    std::vector<uint8_t> p(188, fill);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>(pid >> 8);
    p[2] = static_cast<uint8_t>(pid);
    p[3] = static_cast<uint8_t>(0x10 | (cc & 0xF));
    return p;
}

// Codes packets as ASI symbols: data symbols with two idle symbols between.
std::vector<uint8_t> to_symbols(const std::vector<std::vector<uint8_t>>& packets, size_t bytes)
{
    std::vector<uint16_t> sym;
    for (const auto& p : packets) {
        for (uint8_t b : p)
            sym.push_back(static_cast<uint16_t>(0x100 | b));
        sym.push_back(0);
        sym.push_back(0);
    }
    sym.resize(bytes / 5 * 4, 0);
    std::vector<uint8_t> out(bytes, 0);
    for (size_t g = 0; g < sym.size() / 4; ++g) {
        uint64_t v = 0;
        for (int k = 0; k < 4; ++k)
            v |= static_cast<uint64_t>(sym[4 * g + static_cast<size_t>(k)]) << (10 * k);
        for (int j = 0; j < 5; ++j)
            out[5 * g + static_cast<size_t>(j)] = static_cast<uint8_t>(v >> (8 * j));
    }
    return out;
}

TEST_F(EmulatorWire, AsiOutputRecordsSymbolsThatDecodeToThePacketsWritten)
{
    const std::string rec = m_dir + "/asi.rec";
    std::remove(rec.c_str());
    emutest::load_config("[node /dev/vtemu-asi]\nkind = asi-out\nrecord = " + rec + "\n");
    {
        node n("/dev/vtemu-asi", V4L2_BUF_TYPE_VIDEO_OUTPUT);
        ASSERT_EQ(n.request(6), 6);
        for (uint32_t i = 0; i < 6; ++i) {
            std::vector<std::vector<uint8_t>> pk;
            for (uint8_t j = 0; j < 10; ++j)
                pk.push_back(ts_packet(0x100, static_cast<uint8_t>(i * 10 + j), static_cast<uint8_t>(i)));
            const auto sym = to_symbols(pk, 675000);
            ASSERT_GE(n.plane_len(i, 0), 675000u);
            std::memcpy(n.plane(i, 0), sym.data(), sym.size());
            ASSERT_EQ(n.qbuf(i, 675000), 0);
        }
        ASSERT_EQ(n.streamon(), 0);
        v4l2_buffer b{};
        for (int i = 0; i < 6; ++i)
            ASSERT_EQ(n.wait_dqbuf(b), 0);
    }
    const auto records = vtemu::read_records(rec);
    std::vector<std::vector<uint8_t>> got;
    for (const auto& r : records) {
        if (r.header.buffer < 0)
            continue;
        const auto& blob = r.blobs.at(vtemu::blob_type::asi_symbols);
        EXPECT_EQ(blob.size(), 675000u);
        size_t bad = 0;
        const auto runs = vtemu::decode_asi(blob.data(), blob.size(), bad);
        EXPECT_EQ(bad, 0u);
        for (auto& p : vtemu::asi_packets(runs))
            got.push_back(p);
    }
    ASSERT_EQ(got.size(), 60u);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i][3] & 0xF, i % 16) << i;
        EXPECT_EQ(got[i][100], i / 10) << i;
    }
    // Played at 20 ms slots, one after the other.
    for (size_t i = 1; i < records.size(); ++i)
        EXPECT_EQ(records[i].header.time_ns - records[i - 1].header.time_ns,
                  20000000ull * (records[i].header.slot - records[i - 1].header.slot));
}

TEST_F(EmulatorWire, MultiPlanarOutputRecordsVbiPictureAudioAndReturnsTheRecord)
{
    const std::string rec = m_dir + "/mp.rec";
    std::remove(rec.c_str());
    emutest::load_config("[node /dev/vtemu-out]\nkind = sdi-out-mplane\nmode = 6\nrecord = " + rec + "\n");
    const uint32_t vbi_bytes = 1280 * 20 * 25 / 8;
    {
        node n("/dev/vtemu-out", V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE);
        ASSERT_EQ(n.request(3), 3);
        for (uint32_t i = 0; i < 3; ++i) {
            // VBI: line 0 holds a packet in its luma samples, packed 10-bit.
            std::vector<uint16_t> line(2560, 0);
            for (size_t s = 0; s < line.size(); s += 2)
                line[s] = 512, line[s + 1] = 64;
            const auto pk = packet(0x41, 0x07, {static_cast<uint8_t>(i), 0xAA});
            for (size_t w = 0; w < pk.size(); ++w)
                line[2 * w + 1] = pk[w];
            uint8_t* p0 = n.plane(i, 0);
            std::memset(p0, 0, vbi_bytes);
            vtemu::pack10(line.data(), line.size(), p0);
            vtemu::draw_marker(p0 + vbi_bytes, 1280, 40 + i);
            // Audio: 4 channels of 24-bit words, 960 sample periods.
            auto* words = reinterpret_cast<uint32_t*>(n.plane(i, 1));
            for (uint32_t s = 0; s < 960; ++s)
                for (uint32_t c = 0; c < 4; ++c)
                    words[s * 4 + c] = (i << 16) | (s << 2) | c;
            ASSERT_EQ(n.qbuf(i, vbi_bytes + 1280 * 720 * 2, 960 * 16), 0);
        }
        ASSERT_EQ(n.streamon(), 0);
        for (int k = 0; k < 3; ++k) {
            v4l2_buffer b{};
            ASSERT_EQ(n.wait_dqbuf(b), 0);
            EXPECT_EQ(b.sequence, static_cast<uint32_t>(k));
            ASSERT_TRUE(corvane_complex_info_valid(b, n.plane(b.index, 2)));
            corvane_v4l2_complex_info info;
            std::memcpy(&info, n.plane(b.index, 2), sizeof info);
            EXPECT_EQ(info.seq, k);
        }
    }
    const auto records = vtemu::read_records(rec);
    ASSERT_GE(records.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        const auto& r = records[i];
        ASSERT_EQ(r.header.buffer, static_cast<int32_t>(i));
        EXPECT_TRUE(r.header.flags & vtemu::record_marker);
        EXPECT_EQ(r.header.marker, 40 + i);
        const auto vbi = vtemu::unpack_vbi10(r.blobs.at(vtemu::blob_type::vbi10));
        ASSERT_EQ(vbi.size(), 25u * 2560);
        const auto found = vtemu::find_anc_packets(vbi.data(), 2560, 2, 1);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_TRUE(found[0].checksum_ok);
        EXPECT_EQ(found[0].udw[0] & 0xFF, i);
        const auto words = vtemu::audio_words(r.blobs.at(vtemu::blob_type::audio));
        ASSERT_EQ(words.size(), 960u * 4);
        EXPECT_EQ(words[5 * 4 + 3], (i << 16) | (5u << 2) | 3u);
    }
}

TEST_F(EmulatorWire, AsiInputPlaysATransportStreamFileInALoop)
{
    const std::string file = m_dir + "/in.ts";
    {
        std::ofstream f(file, std::ios::binary);
        for (uint8_t i = 0; i < 7; ++i) {
            const auto p = ts_packet(0x200, i, i);
            f.write(reinterpret_cast<const char*>(p.data()), 188);
        }
    }
    // 1 504 000 bit/s: 20 packets of 188 bytes every 20 ms.
    emutest::load_config("[node /dev/vtemu-asi]\nkind = asi-in\nts_bitrate = 1504000\nts_file = " + file + "\n");
    node n("/dev/vtemu-asi", V4L2_BUF_TYPE_VIDEO_CAPTURE);
    ASSERT_EQ(n.request(8), 8);
    ASSERT_EQ(n.queue_all(), 0);
    ASSERT_EQ(n.streamon(), 0);
    size_t packet = 0;
    for (uint32_t k = 0; k < 3; ++k) {
        v4l2_buffer b{};
        ASSERT_EQ(n.wait_dqbuf(b), 0);
        EXPECT_EQ(b.sequence, k);  // ASI input counts from 0
        ASSERT_EQ(b.bytesused, 20u * 188);
        const uint8_t* d = n.plane(b.index, 0);
        for (size_t p = 0; p < 20; ++p, ++packet) {
            EXPECT_EQ(d[188 * p], 0x47);
            EXPECT_EQ(d[188 * p + 3] & 0xF, packet % 7) << packet;
        }
        ASSERT_EQ(n.qbuf(b.index), 0);
    }
}

TEST_F(EmulatorWire, InputRecordingKeepsWhatEachBufferCarried)
{
    const std::string rec = m_dir + "/asi-in.rec";
    std::remove(rec.c_str());
    emutest::load_config(
        "[node /dev/vtemu-asi]\nkind = asi-in\nts_bitrate = 752000\nrecord_input = 1\nrecord = " + rec + "\n");
    std::vector<std::vector<uint8_t>> delivered;
    {
        node n("/dev/vtemu-asi", V4L2_BUF_TYPE_VIDEO_CAPTURE);
        ASSERT_EQ(n.request(6), 6);
        ASSERT_EQ(n.queue_all(), 0);
        ASSERT_EQ(n.streamon(), 0);
        for (int k = 0; k < 3; ++k) {
            v4l2_buffer b{};
            ASSERT_EQ(n.wait_dqbuf(b), 0);
            delivered.emplace_back(n.plane(b.index, 0), n.plane(b.index, 0) + b.bytesused);
        }
    }
    const auto records = vtemu::read_records(rec);
    ASSERT_GE(records.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(records[k].header.sequence, k);
        EXPECT_EQ(records[k].blobs.at(vtemu::blob_type::ts), delivered[k]) << k;
        EXPECT_EQ(delivered[k].size(), 10u * 188);  // 752 kbit/s: 10 packets a block
    }
}

TEST_F(EmulatorWire, AsiNodeAnsweringOnlyTheMultiPlanarType)
{
    emutest::load_config("[node /dev/vtemu-asi]\nkind = asi-in\nmplane = 1\n");
    node n("/dev/vtemu-asi", V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE);
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    EXPECT_EQ(xioctl(n.fd(), VIDIOC_G_FMT, &f), -1);
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
    ASSERT_EQ(xioctl(n.fd(), VIDIOC_G_FMT, &f), 0);
    EXPECT_EQ(f.fmt.pix_mp.num_planes, 1);
    ASSERT_EQ(n.request(3), 3);
    ASSERT_EQ(n.queue_all(), 0);
    ASSERT_EQ(n.streamon(), 0);
    v4l2_buffer b{};
    ASSERT_EQ(n.wait_dqbuf(b), 0);
    EXPECT_EQ(b.length, 1u);
    EXPECT_GT(b.m.planes[0].bytesused, 0u);
}

}  // namespace

// Input content made for the elements' decoders: SD teletext drawn by
// libzvbi's raw VBI encoder and read back by its raw decoder, ancillary
// packets from message files on either field, and ASI byte streams that
// start anywhere, carry garbage between packets or 204-byte packets.
#include <libzvbi.h>

#include <cstring>
#include <fstream>

#include "emu_fixture.h"
#include "tests/emulator/vtemu_content.h"
#include "tests/emulator/vtemu_wire.h"

using emutest::node;
using emutest::xioctl;
using vtemu::harness::board_config;

namespace {

// A teletext packet: magazine/row address (Hamming 8/4 coded) and 40 bytes
// of odd-parity text.
std::vector<uint8_t> teletext_packet(int magazine, int row, const char* text)
{
    const uint8_t ham[16] = {0x15, 0x02, 0x49, 0x5E, 0x64, 0x73, 0x38, 0x2F,
                             0xD0, 0xC7, 0x8C, 0x9B, 0xA1, 0xB6, 0xFD, 0xEA};
    // Magazine takes the low three bits and row the next five, so magazine 8 goes out as 0.
    // Magazine 8, row 1 gives address 8: the low nibble 8 picks ham[8] and the high nibble 0 picks
    // ham[0], low nibble first.
    const int address = (magazine & 7) | (row << 3);
    std::vector<uint8_t> p = {ham[address & 0xF], ham[(address >> 4) & 0xF]};
    for (int i = 0; i < 40; ++i) {
        // Short text repeats until the 40 bytes are full, so text must hold at least one
        // character: its length is the divisor here.
        uint8_t c = static_cast<uint8_t>(text[i % std::strlen(text)] & 0x7F);
        // The top bit is set when the seven text bits hold an even number of ones, which makes the
        // byte's count odd. 'V' (0x56, four ones) becomes 0xD6, while 'T' (0x54, three ones) stays
        // as it is.
        if (!__builtin_parity(c))
            c |= 0x80;
        p.push_back(c);
    }
    return p;
}

std::string hex(const std::vector<uint8_t>& bytes)
{
    std::string out;
    char b[3];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X", v);
        out += b;
    }
    return out;
}

// Decodes one line of 8-bit luma at 13.5 MHz with libzvbi's raw decoder.
bool decode_teletext(const std::vector<uint8_t>& luma, int line, std::vector<uint8_t>& out)
{
    vbi_raw_decoder rd;
    vbi_raw_decoder_init(&rd);
    rd.scanning = 625;
    // With this format the decoder reads one byte of luma per pixel, which is why callers pass
    // their lines through luma8 first.
    rd.sampling_format = VBI_PIXFMT_YUV420;
    rd.sampling_rate = 13500000;
    rd.bytes_per_line = static_cast<int>(luma.size());
    // Samples between the start of the line and the first one captured: 128 at 13.5 MHz is about
    // 9.5 microseconds. The decoder looks for the teletext run-in relative to this.
    rd.offset = 128;
    // The decoder wants both fields: the line goes with a blank line of the
    // other field.
    const bool first = line < 313;
    rd.start[0] = first ? line : 7;
    rd.count[0] = 1;
    rd.start[1] = first ? 320 : line;
    rd.count[1] = 1;
    // The two rows lie one field after the other, which is what the copy into raw below relies on.
    rd.interlaced = FALSE;
    rd.synchronous = TRUE;
    vbi_raw_decoder_add_services(&rd, VBI_SLICED_TELETEXT_B, 0);
    vbi_sliced sliced[2];
    // Both rows start at 16, the black level of 8-bit luma, so the partner line holds no signal
    // that could be decoded.
    std::vector<uint8_t> raw(2 * luma.size(), 16);
    std::memcpy(raw.data() + (first ? 0 : luma.size()), luma.data(), luma.size());
    const int n = vbi_raw_decode(&rd, raw.data(), sliced);
    // Destroyed before the result is judged, so that the early return does not leak the decoder's
    // memory.
    vbi_raw_decoder_destroy(&rd);
    if (n != 1 || !(sliced[0].id & VBI_SLICED_TELETEXT_B))
        return false;
    // A teletext B line yields 42 bytes, the two address bytes and 40 of text, the same layout
    // teletext_packet builds, so callers can compare the two vectors directly.
    out.assign(sliced[0].data, sliced[0].data + 42);
    return true;
}

// Luma of a 10-bit UYVY line as 8-bit samples.
std::vector<uint8_t> luma8(const uint16_t* line, size_t samples)
{
    std::vector<uint8_t> y;
    // Luma sits at the odd indices of UYVY, so 1440 samples give 720 bytes. Dropping two bits maps
    // the 10-bit white level 940 to 235.
    for (size_t i = 1; i < samples; i += 2)
        y.push_back(static_cast<uint8_t>(line[i] >> 2));
    return y;
}

// Runs the same two packets through both ways a capture can deliver them: a VBI node with both
// fields in one buffer of 16-bit samples, and a multi-planar node with one field a buffer and
// packed 10-bit lines.
TEST(InputContent, SdTeletextDrawnByZvbiIsReadBackByZvbi)
{
    const auto first = teletext_packet(1, 0, "VTEMU teletext, first field ");
    // Magazine 8 and a non-zero row exercise the address coding differently from the first packet,
    // and the different text shows up a swap of the two fields.
    const auto second = teletext_packet(8, 1, "second field line 320 ");
    for (bool vbi_node : {false, true}) {
        SCOPED_TRACE(vbi_node ? "VBI node" : "multi-planar");
        vtemu::harness::temp_dir dir;
        board_config cfg;
        cfg.node("/dev/vtemu-tt", vbi_node ? vtemu::kind::sdi_in : vtemu::kind::sdi_in_mplane).mode(0);
        if (vbi_node)
            cfg.node("/dev/vtemu-tt-vbi", vtemu::kind::sdi_in_vbi).video("/dev/vtemu-tt");
        cfg.set("teletext", "7, " + hex(first)).set("teletext", "320, " + hex(second));
        ASSERT_TRUE(cfg.load(dir));
        std::vector<uint8_t> got7, got320;
        if (vbi_node) {
            node n("/dev/vtemu-tt-vbi", V4L2_BUF_TYPE_VBI_CAPTURE);
            v4l2_format f{};
            f.type = V4L2_BUF_TYPE_VBI_CAPTURE;
            ASSERT_EQ(xioctl(n.fd(), VIDIOC_G_FMT, &f), 0);
            ASSERT_EQ(n.request(2), 2);
            ASSERT_EQ(n.queue_all(), 0);
            ASSERT_EQ(n.streamon(), 0);
            v4l2_buffer b{};
            ASSERT_EQ(n.wait_dqbuf(b), 0);
            const auto* lines = reinterpret_cast<const uint16_t*>(n.plane(b.index, 0));
            const size_t spl = f.fmt.vbi.samples_per_line;
            const size_t row7 = 7 - f.fmt.vbi.start[0];
            const size_t row320 = f.fmt.vbi.count[0] + 320 - f.fmt.vbi.start[1];
            ASSERT_TRUE(decode_teletext(luma8(lines + row7 * spl, spl), 7, got7));
            ASSERT_TRUE(decode_teletext(luma8(lines + row320 * spl, spl), 320, got320));
            // Other lines carry no teletext.
            std::vector<uint8_t> none;
            EXPECT_FALSE(decode_teletext(luma8(lines + (row7 + 1) * spl, spl), 8, none));
        } else {
            node n("/dev/vtemu-tt", V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE);
            ASSERT_EQ(n.request(4), 4);
            ASSERT_EQ(n.queue_all(), 0);
            ASSERT_EQ(n.streamon(), 0);
            for (int field = 0; field < 2; ++field) {
                v4l2_buffer b{};
                ASSERT_EQ(n.wait_dqbuf(b), 0);
                // The first field carries 22 rows and the second 23. A row of 1440 samples at 10
                // bits takes 1800 bytes, so 39600 or 41400 bytes are copied.
                const size_t rows = field ? 23 : 22;
                std::vector<uint8_t> packed(n.plane(b.index, 0), n.plane(b.index, 0) + rows * 1440 * 10 / 8);
                const auto lines = vtemu::unpack_vbi10(packed);
                // Field rows are the wire lines from 1 and from 313.
                if (field == 0)
                    ASSERT_TRUE(decode_teletext(luma8(&lines[(7 - 1) * 1440], 1440), 7, got7));
                else
                    ASSERT_TRUE(decode_teletext(luma8(&lines[(320 - 313) * 1440], 1440), 320, got320));
            }
        }
        EXPECT_EQ(got7, first);
        EXPECT_EQ(got320, second);
    }
}

// Puts one message on each field, on different rows, and looks at both rows in both fields, so a
// packet that shows up on the wrong field fails the test as surely as a missing one.
TEST(InputContent, AncillaryPacketsFromMessageFilesOnEitherField)
{
    vtemu::harness::temp_dir dir;
    // A SCTE-104 message (splice request) and an OP-47 packet's user data.
    const std::vector<uint8_t> scte104 = {0x08, 0xFF, 0xFF, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
                                          0x01, 0x01, 0x00, 0x0E, 0x01, 0x00, 0x00, 0x12, 0x34, 0x00};
    std::vector<uint8_t> op47 = {0x51, 0x15, 0x2D, 0x02};
    for (int i = 0; i < 45; ++i)
        op47.push_back(static_cast<uint8_t>(0x20 + i));
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the configuration that names it is loaded.
    std::ofstream(dir.file("scte104.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(scte104.data()), static_cast<std::streamsize>(scte104.size()));
    std::ofstream(dir.file("op47.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(op47.data()), static_cast<std::streamsize>(op47.size()));
    board_config cfg;
    // The settings count fields from 1, while the loop below counts them from 0. The next number
    // is the row within the field, the same index used to find the packet in the unpacked lines.
    cfg.node("/dev/vtemu-anc", vtemu::kind::sdi_in_mplane)
        .mode(2)
        .set("vanc_file", "1, 11, 0x41, 0x07, " + dir.file("scte104.bin"))
        .set("vanc_file", "2, 12, 0x43, 0x02, " + dir.file("op47.bin"));
    ASSERT_TRUE(cfg.load(dir));
    node n("/dev/vtemu-anc", V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE);
    ASSERT_EQ(n.request(4), 4);
    ASSERT_EQ(n.queue_all(), 0);
    ASSERT_EQ(n.streamon(), 0);
    struct expect {
        int row;
        uint8_t did;
        const std::vector<uint8_t>* data;
    } fields[2] = {{11, 0x41, &scte104}, {12, 0x43, &op47}};
    for (int field = 0; field < 2; ++field) {
        v4l2_buffer b{};
        ASSERT_EQ(n.wait_dqbuf(b), 0);
        ASSERT_EQ(b.field, field ? static_cast<uint32_t>(V4L2_FIELD_BOTTOM) : static_cast<uint32_t>(V4L2_FIELD_TOP));
        // Twenty rows of 3840 samples at 10 bits are 4800 bytes each, 96000 in all, enough to
        // reach rows 11 and 12.
        std::vector<uint8_t> packed(n.plane(b.index, 0), n.plane(b.index, 0) + 20 * 3840 * 10 / 8);
        const auto lines = vtemu::unpack_vbi10(packed);
        for (int other = 0; other < 2; ++other) {
            const auto found =
                vtemu::find_anc_packets(&lines[static_cast<size_t>(fields[other].row) * 3840], 3840, 2, 1);
            if (other != field) {
                EXPECT_TRUE(found.empty());  // each file on its own field only
                continue;
            }
            ASSERT_EQ(found.size(), 1u);
            EXPECT_TRUE(found[0].checksum_ok && found[0].parity_ok);
            EXPECT_EQ(found[0].did, fields[field].did);
            std::vector<uint8_t> data;
            // The low eight bits of a 10-bit word are the message byte; the upper two are parity,
            // which parity_ok has covered above.
            for (uint16_t w : found[0].udw)
                data.push_back(static_cast<uint8_t>(w));
            EXPECT_EQ(data, *fields[field].data);
        }
    }
    // A file larger than one packet holds is refused.
    std::ofstream(dir.file("big.bin"), std::ios::binary) << std::string(300, 'x');
    board_config bad;
    bad.node("/dev/vtemu-anc", vtemu::kind::sdi_in_mplane)
        .set("vanc_file", "1, 11, 0x41, 0x07, " + dir.file("big.bin"));
    EXPECT_FALSE(bad.valid());
}

// A configuration with message files is read when a preloaded process
// starts, whatever the process is: it must start and run as without the
// emulator, not wait on the emulator's own start.
TEST(InputContent, MessageFilesLetEveryPreloadedProcessStart)
{
    vtemu::harness::temp_dir dir;
    // The explicit length keeps the zero byte and what follows it; built from the literal alone,
    // the string would end after three bytes.
    std::ofstream(dir.file("scte104.bin"), std::ios::binary) << std::string("\x08\xFF\xFF\x00\x0D", 5);
    board_config cfg;
    cfg.node("/dev/vtemu-anc", vtemu::kind::sdi_in_mplane)
        .set("vanc_file", "1, 11, 0x41, 0x07, " + dir.file("scte104.bin"));
    const std::string conf = cfg.write(dir);
    // The shell replaces itself with cat, which prints the configuration. Finding the vanc_file
    // line in the output proves that the program did its work and did not merely exit with 0.
    const auto r = vtemu::harness::run_command("exec cat " + conf, vtemu::harness::emulator_env(conf),
                                               std::chrono::milliseconds(10000), std::chrono::milliseconds(1000));
    EXPECT_FALSE(r.timed_out) << r.output;
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("vanc_file = 1, 11, 0x41, 0x07, " + dir.file("scte104.bin")), std::string::npos)
        << r.output;
}

struct asi_case {
    const char* name;
    uint32_t packet_size;
    uint32_t offset;
    // Number of garbage bytes and the packet interval, passed on together as ts_garbage; a garbage
    // of 0 leaves that setting out.
    uint32_t garbage, every;
};

TEST(InputContent, AsiByteStreamsStartAnywhereWithGarbageOr204BytePackets)
{
    const asi_case cases[] = {
        {"offset", 188, 77, 0, 1},
        {"garbage", 188, 0, 13, 3},
        {"204", 204, 5, 0, 1},
        {"204 with garbage", 204, 300, 7, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vtemu::harness::temp_dir dir;
        board_config cfg;
        cfg.node("/dev/vtemu-asi-in", vtemu::kind::asi_in).set("ts_bitrate", 2000000);
        if (c.packet_size != 188)
            cfg.set("ts_packet_size", static_cast<long long>(c.packet_size));
        if (c.offset)
            cfg.set("ts_offset", static_cast<long long>(c.offset));
        if (c.garbage)
            cfg.set("ts_garbage", std::to_string(c.garbage) + ", " + std::to_string(c.every));
        ASSERT_TRUE(cfg.load(dir));
        node n("/dev/vtemu-asi-in", V4L2_BUF_TYPE_VIDEO_CAPTURE);
        ASSERT_EQ(n.request(8), 8);
        ASSERT_EQ(n.queue_all(), 0);
        ASSERT_EQ(n.streamon(), 0);
        std::vector<uint8_t> stream;
        for (int k = 0; k < 5; ++k) {
            v4l2_buffer b{};
            ASSERT_EQ(n.wait_dqbuf(b), 0);
            EXPECT_EQ(b.bytesused, 5000u);  // 2 Mbit/s: 5000 bytes a 20 ms block, cut anywhere
            // The bytes are copied out before the buffer is queued again, because from then on the
            // device may overwrite them. Packets cut by a block's end become whole again in the
            // joined stream.
            stream.insert(stream.end(), n.plane(b.index, 0), n.plane(b.index, 0) + b.bytesused);
            ASSERT_EQ(n.qbuf(b.index), 0);
        }
        // Walk the packets as a receiver would: each packet's start is where the
        // previous one ended plus the parity and garbage bytes.
        const size_t unit = c.packet_size;
        size_t first = 0;
        // A sync byte alone can also occur in payload or garbage, so the search asks for the two
        // bytes after it as well: 0x01 0x00, packet identifier 0x100 with the flag bits clear.
        while (first < stream.size() &&
               !(stream[first] == 0x47 && stream[first + 1] == 0x01 && stream[first + 2] == 0x00))
            ++first;
        ASSERT_LT(first, 400u);
        // An offset that is a whole number of units would land on a packet again. 300 bytes into
        // units of 211 leaves 89, so that case must start inside a packet.
        if (c.offset % (unit + c.garbage) != 0) {
            EXPECT_NE(first, 0u);  // the stream did not begin on a packet
        }
        size_t at = first, packets = 0;
        int cc = stream[first + 3] & 0xF;
        // Only the 188 packet bytes have to be present; the extra bytes of a last 204-byte packet
        // may be cut off.
        while (at + 188 <= stream.size()) {
            ASSERT_EQ(stream[at], 0x47) << "packet " << packets;
            EXPECT_EQ(stream[at + 3] & 0xF, cc) << "packet " << packets;
            // The counter has four bits and wraps from 15 to 0. It is advanced before the garbage
            // is skipped, because the search below recognises the next packet by this new value.
            cc = (cc + 1) & 0xF;
            ++packets;
            size_t next = at + unit;
            // Garbage, when configured, lies between this packet and the next sync.
            if (c.garbage) {
                if (next + c.garbage + 4 > stream.size())
                    break;  // the stream ends in this packet's garbage
                size_t skip = 0;
                // Stops at the next header with the expected counter. If none lies within reach,
                // skip ends one past the garbage length, 14 for 13 bytes, and the check below
                // fails.
                while (next + skip < stream.size() && skip <= c.garbage &&
                       !(stream[next + skip] == 0x47 && next + skip + 2 < stream.size() &&
                         stream[next + skip + 1] == 0x01 && stream[next + skip + 2] == 0x00 &&
                         (stream[next + skip + 3] & 0xF) == cc))
                    ++skip;
                EXPECT_TRUE(skip == 0 || skip == c.garbage) << "packet " << packets;
                next += skip;
            }
            at = next;
        }
        // Taking garbage after each packet gives a lower bound, and two packets are allowed for
        // the cut ends: 25000 bytes in units of 188 give 132, so at least 130 are wanted.
        EXPECT_GE(packets, 5u * 5000 / (unit + c.garbage) - 2);
    }
}

}  // namespace

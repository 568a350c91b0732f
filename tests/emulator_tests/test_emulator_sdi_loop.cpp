// An SDI input looped to an SDI output (`loop`, no clock named: the cable
// puts both on one clock) shows in each slot what the output aired in that
// slot: the picture, the VBI rows, the sound as embedded audio packets, the
// time code; a slot the output repeated shows the last picture of its field
// without sound or time code.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "emu_fixture.h"
#include "platform/corvane_v4l2_ioctl.h"
#include "tests/emulator/vtemu_content.h"
#include "tests/emulator/vtemu_modes.h"

using emutest::node;
using emutest::xioctl;
using vtemu::harness::board_config;

namespace {

constexpr uint32_t kPeriods = 960;
constexpr int kOutBuffers = 6;

uint32_t audio_word(uint32_t buffer, uint32_t n, int c)
{
    return ((buffer * 1000 + n) & 0xFFFF) << 8 | static_cast<uint32_t>(c) << 4;
}

uint8_t vbi_byte(uint32_t buffer, size_t j)
{
    return static_cast<uint8_t>(buffer * 31 + j * 7);
}

// One ancillary packet of a 10-bit word list.
struct anc_packet {
    uint8_t did, sdid;
    std::vector<uint16_t> udw;
};

std::vector<anc_packet> parse_anc(const uint16_t* w, size_t n)
{
    std::vector<anc_packet> out;
    for (size_t i = 0; i + 6 <= n; ++i) {
        if ((w[i] & 0x3FF) != 0x000 || (w[i + 1] & 0x3FF) != 0x3FF || (w[i + 2] & 0x3FF) != 0x3FF)
            continue;
        anc_packet p;
        p.did = static_cast<uint8_t>(w[i + 3]);
        p.sdid = static_cast<uint8_t>(w[i + 4]);
        const size_t dc = w[i + 5] & 0xFF;
        if (i + 6 + dc > n)
            break;
        for (size_t k = 0; k < dc; ++k)
            p.udw.push_back(static_cast<uint16_t>(w[i + 6 + k] & 0x3FF));
        out.push_back(p);
        i += 6 + dc;
    }
    return out;
}

// Channel samples (24-bit, or the top 20 bits on SD) of group 1's packets.
std::vector<uint32_t> group1_samples(const std::vector<anc_packet>& packets, bool sd)
{
    std::vector<uint32_t> s;
    for (const auto& p : packets) {
        if (!sd && p.did == 0xE7 && p.udw.size() == 24)
            for (int k = 0; k < 4; ++k)
                s.push_back(((p.udw[2 + 4 * k] >> 4) & 0xF) | (p.udw[3 + 4 * k] & 0xFFu) << 4 |
                            (p.udw[4 + 4 * k] & 0xFFu) << 12 | (p.udw[5 + 4 * k] & 0xFu) << 20);
        if (sd && p.did == 0xFF)
            for (size_t u = 0; u + 3 <= p.udw.size(); u += 3) {
                const uint32_t x =
                    ((p.udw[u] >> 3) & 0x3F) | (p.udw[u + 1] & 0x1FFu) << 6 | (p.udw[u + 2] & 0x1Fu) << 15;
                s.push_back(x << 4);
            }
    }
    return s;
}

// Frames and seconds of an ancillary time code packet.
bool anc_timecode(const std::vector<anc_packet>& packets, int& frames, int& seconds)
{
    for (const auto& p : packets)
        if (p.did == 0x60 && p.sdid == 0x60 && p.udw.size() == 16) {
            const auto nib = [&](int i) { return (p.udw[static_cast<size_t>(i)] >> 4) & 0xF; };
            frames = nib(0) + 10 * (nib(1) & 3);
            seconds = nib(4) + 10 * (nib(5) & 7);
            return true;
        }
    return false;
}

struct loop_case {
    const char* name;
    int mode;
};

TEST(SdiLoop, MultiPlanarInputShowsPictureVbiSoundAndTimeCodeOfEachSlot)
{
    const loop_case cases[] = {{"1080i25", 2}, {"720p50", 6}, {"576i25 (SD audio)", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vtemu::harness::temp_dir dir;
        board_config cfg;
        cfg.node("/dev/vtemu-slo", vtemu::kind::sdi_out_mplane).mode(c.mode).set("hw_clock_base", 777);
        cfg.node("/dev/vtemu-sli", vtemu::kind::sdi_in_mplane)
            .mode(c.mode)
            .set("loop", "/dev/vtemu-slo")
            .set("audio_channels", 4)
            .set("hw_clock_base", 777);
        ASSERT_TRUE(cfg.load(dir));
        const v4l2_bt_timings bt = vtemu::mode_timings(c.mode).bt;
        const bool interlaced = bt.interlaced != 0;
        const bool sd = c.mode <= 1;
        const uint32_t width = bt.width;
        uint32_t vbi[2];
        for (int f = 0; f < 2; ++f)
            vbi[f] = width * 20 * vtemu::vbi_lines(bt, f) / 8;
        if (!interlaced)
            vbi[1] = vbi[0];

        node out("/dev/vtemu-slo", V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE);
        node in("/dev/vtemu-sli", V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE);
        ASSERT_EQ(out.request(kOutBuffers), kOutBuffers);
        ASSERT_EQ(in.request(8), 8);
        for (uint32_t i = 0; i < kOutBuffers; ++i) {
            const int field = interlaced ? static_cast<int>(i & 1) : 0;
            uint8_t* p0 = out.plane(i, 0);
            for (size_t j = 0; j < vbi[field]; ++j)
                p0[j] = vbi_byte(i, j);
            vtemu::draw_marker(p0 + vbi[field], static_cast<int>(width), 500 + i);
            auto* words = reinterpret_cast<uint32_t*>(out.plane(i, 1));
            for (uint32_t n = 0; n < kPeriods; ++n)
                for (int ch = 0; ch < 4; ++ch)
                    words[n * 4 + static_cast<uint32_t>(ch)] = audio_word(i, n, ch);
            v4l2_buffer b = out.describe(i);
            b.m.planes[1].bytesused = kPeriods * 16;
            b.field = interlaced ? (field ? V4L2_FIELD_BOTTOM : V4L2_FIELD_TOP) : V4L2_FIELD_NONE;
            b.flags |= V4L2_BUF_FLAG_TIMECODE;
            b.timecode.type = V4L2_TC_TYPE_25FPS;
            b.timecode.frames = static_cast<uint8_t>(i);
            b.timecode.seconds = 7;
            ASSERT_EQ(xioctl(out.fd(), VIDIOC_QBUF, &b), 0);
        }
        ASSERT_EQ(out.streamon(), 0);
        ASSERT_EQ(in.queue_all(), 0);
        ASSERT_EQ(in.streamon(), 0);

        std::map<uint32_t, corvane_v4l2_complex_info> played;
        int fresh = 0, repeats = 0;
        std::map<int, uint32_t> last_of_field;
        // Output buffers are never queued again: once played, the output repeats.
        for (int got = 0; got < 3 * kOutBuffers; ++got) {
            v4l2_buffer b{};
            ASSERT_EQ(in.wait_dqbuf(b, 5000), 0);
            while (true) {
                v4l2_buffer o{};
                if (out.dqbuf(o) != 0)
                    break;
                corvane_v4l2_complex_info info;
                std::memcpy(&info, out.plane(o.index, 2), sizeof info);
                played[o.index + 500] = info;
            }
            corvane_v4l2_complex_info info;
            std::memcpy(&info, in.plane(b.index, 2), sizeof info);
            const uint8_t* p0 = in.plane(b.index, 0);
            uint32_t marker = 0;
            const bool looped = vtemu::read_marker(p0 + info.vbi_size, static_cast<int>(width), marker) &&
                                marker >= 500 && marker < 500 + kOutBuffers;
            if (!looped) {
                ASSERT_EQ(in.qbuf(b.index), 0);
                continue;  // a slot before the output started
            }
            const uint32_t i = marker - 500;
            const int field = interlaced ? static_cast<int>(i & 1) : 0;
            EXPECT_EQ(info.field, field);
            ASSERT_EQ(info.vbi_size, vbi[field]);
            size_t bad = 0;
            for (size_t j = 0; j < vbi[field]; ++j)
                bad += p0[j] != vbi_byte(i, j);
            EXPECT_EQ(bad, 0u) << "VBI bytes of buffer " << i;
            const auto packets =
                parse_anc(reinterpret_cast<const uint16_t*>(in.plane(b.index, 1)), b.m.planes[1].bytesused / 2);
            const std::vector<uint32_t> s = group1_samples(packets, sd);
            int frames = -1, seconds = -1;
            const bool tc = anc_timecode(packets, frames, seconds);
            const auto seen = last_of_field.find(field);
            if (seen != last_of_field.end() && seen->second == i && i >= kOutBuffers - (interlaced ? 2u : 1u)) {
                // The output's last picture of this field, repeated.
                ++repeats;
                EXPECT_TRUE(s.empty()) << "a repeated slot carries no sound";
                EXPECT_FALSE(tc);
                ASSERT_EQ(in.qbuf(b.index), 0);
                continue;
            }
            last_of_field[field] = i;
            ++fresh;
            ASSERT_EQ(s.size(), kPeriods * 4) << "buffer " << i;
            for (uint32_t n = 0; n < kPeriods; ++n)
                for (int ch = 0; ch < 4; ++ch) {
                    const uint32_t want = sd ? audio_word(i, n, ch) & 0xFFFFF0 : audio_word(i, n, ch);
                    ASSERT_EQ(s[n * 4 + static_cast<uint32_t>(ch)], want)
                        << "buffer " << i << " period " << n << " ch " << ch;
                }
            if (field == 0) {
                ASSERT_TRUE(tc) << "buffer " << i;
                EXPECT_EQ(frames, static_cast<int>(i));
                EXPECT_EQ(seconds, 7);
            }
            // The input's record of the slot carries the output's times.
            const auto p = played.find(marker);
            if (p != played.end()) {
                // Copies: the record's fields are packed.
                const uint32_t hw_out = p->second.hw_timestamp, hw_in = info.hw_timestamp;
                const uint64_t t_out = p->second.timestamp, t_in = info.timestamp;
                EXPECT_EQ(hw_out, hw_in) << "buffer " << i;
                EXPECT_EQ(t_out, t_in) << "buffer " << i;
            }
            ASSERT_EQ(in.qbuf(b.index), 0);
        }
        EXPECT_GE(fresh, kOutBuffers - 2);
        EXPECT_GE(repeats, 2);
    }
}

TEST(SdiLoop, SinglePlanarInputAndItsVbiNodeShowTheOutputPairsSlots)
{
    vtemu::harness::temp_dir dir;
    board_config cfg;
    const int mode = 6;
    cfg.node("/dev/vtemu-sso", vtemu::kind::sdi_out).mode(mode);
    cfg.node("/dev/vtemu-ssov", vtemu::kind::sdi_out_vbi).video("/dev/vtemu-sso");
    cfg.node("/dev/vtemu-ssi", vtemu::kind::sdi_in).mode(mode).set("loop", "/dev/vtemu-sso");
    cfg.node("/dev/vtemu-ssiv", vtemu::kind::sdi_in_vbi).video("/dev/vtemu-ssi");
    ASSERT_TRUE(cfg.load(dir));
    const uint32_t width = vtemu::mode_timings(mode).bt.width;
    node out("/dev/vtemu-sso", V4L2_BUF_TYPE_VIDEO_OUTPUT);
    node outv("/dev/vtemu-ssov", V4L2_BUF_TYPE_VBI_OUTPUT);
    node in("/dev/vtemu-ssi", V4L2_BUF_TYPE_VIDEO_CAPTURE);
    node inv("/dev/vtemu-ssiv", V4L2_BUF_TYPE_VBI_CAPTURE);
    constexpr uint32_t n = 12;
    ASSERT_EQ(out.request(n), static_cast<int>(n));
    ASSERT_EQ(outv.request(n), static_cast<int>(n));
    ASSERT_EQ(in.request(8), 8);
    ASSERT_EQ(inv.request(8), 8);
    const size_t vbi_len = outv.plane_len(0, 0);
    for (uint32_t i = 0; i < n; ++i) {
        vtemu::draw_marker(out.plane(i, 0), static_cast<int>(width), 700 + i);
        v4l2_buffer b = out.describe(i);
        b.bytesused = static_cast<uint32_t>(out.plane_len(i, 0));
        b.flags |= V4L2_BUF_FLAG_TIMECODE;
        b.timecode.type = V4L2_TC_TYPE_50FPS;
        b.timecode.frames = static_cast<uint8_t>(i);
        ASSERT_EQ(xioctl(out.fd(), VIDIOC_QBUF, &b), 0);
        auto* lines = reinterpret_cast<uint16_t*>(outv.plane(i, 0));
        for (size_t j = 0; j < vbi_len / 2; ++j)
            lines[j] = static_cast<uint16_t>((700 + i + j) & 0x3FF);
        ASSERT_EQ(outv.qbuf(i, static_cast<uint32_t>(vbi_len)), 0);
    }
    ASSERT_EQ(out.streamon(), 0);
    ASSERT_EQ(outv.streamon(), 0);
    ASSERT_EQ(in.queue_all(), 0);
    ASSERT_EQ(inv.queue_all(), 0);
    ASSERT_EQ(in.streamon(), 0);
    ASSERT_EQ(inv.streamon(), 0);
    int pictures = 0, vbis = 0;
    for (int k = 0; k < 10; ++k) {
        v4l2_buffer b{};
        ASSERT_EQ(in.wait_dqbuf(b, 5000), 0);
        uint32_t marker = 0;
        if (vtemu::read_marker(in.plane(b.index, 0), static_cast<int>(width), marker) && marker >= 700 &&
            marker < 700 + n) {
            if (b.sequence > n) {
                // Past the output's last buffer: its last picture, repeated,
                // without time code.
                EXPECT_EQ(marker, 700 + n - 1);
                EXPECT_FALSE(b.flags & V4L2_BUF_FLAG_TIMECODE);
            } else {
                ++pictures;
                ASSERT_TRUE(b.flags & V4L2_BUF_FLAG_TIMECODE);
                EXPECT_EQ(b.timecode.frames, marker - 700);
                EXPECT_EQ(marker - 700 + 1, b.sequence);
            }
        }
        ASSERT_EQ(in.qbuf(b.index), 0);
        v4l2_buffer v{};
        ASSERT_EQ(inv.wait_dqbuf(v, 5000), 0);
        const auto* lines = reinterpret_cast<const uint16_t*>(inv.plane(v.index, 0));
        const uint32_t i = (lines[0] + 1024 - 700) & 0x3FF;
        if (i < n) {
            ++vbis;
            // Slot k (sequence k) shows what the output aired in slot k, or,
            // past its last buffer, that buffer repeated.
            EXPECT_EQ(i + 1, std::min(v.sequence, n));
            size_t bad = 0;
            for (size_t j = 0; j < vbi_len / 2; ++j)
                bad += lines[j] != static_cast<uint16_t>((700 + i + j) & 0x3FF);
            EXPECT_EQ(bad, 0u) << "VBI buffer " << i;
        }
        ASSERT_EQ(inv.qbuf(v.index), 0);
    }
    EXPECT_GE(pictures, 3);
    // A VBI slot the test read too late to find on the wire is lost, not
    // wrong.
    EXPECT_GE(vbis, 3);
}

}  // namespace

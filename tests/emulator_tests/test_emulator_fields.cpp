// Field parity on interlaced field streams: a field buffer plays only in a
// slot of its parity, a missed slot is a repeat, and a loose field order
// shows the inversion it causes.
#include <cstring>

#include "emu_fixture.h"
#include "platform/corvane_v4l2_ioctl.h"
#include "tests/emulator/vtemu_content.h"
#include "tests/emulator/vtemu_wire.h"

using emutest::node;
using emutest::xioctl;
using vtemu::harness::board_config;

namespace {

struct field_case {
    const char* name;
    vtemu::kind kind;
    uint32_t type;
    const char* order;  // field_order
};

// Field buffers top, bottom, top, ... carrying their number in the first
// picture row.
class FieldParity : public ::testing::TestWithParam<field_case> {
protected:
    void SetUp() override
    {
        m_rec = m_dir.file("fields.rec");
        board_config cfg;
        cfg.node("/dev/vtemu-fields", GetParam().kind).mode(2).record(m_rec).set("field_order", GetParam().order);
        cfg.set("drop_at", 3);
        ASSERT_TRUE(cfg.load(m_dir));
    }

    void select_fields(node& n)
    {
        if (n.mplane())
            return;  // one field a buffer already
        v4l2_format f{};
        f.type = n.type();
        ASSERT_EQ(xioctl(n.fd(), VIDIOC_G_FMT, &f), 0);
        f.fmt.pix.field = V4L2_FIELD_ALTERNATE;
        ASSERT_EQ(xioctl(n.fd(), VIDIOC_S_FMT, &f), 0);
        ASSERT_EQ(f.fmt.pix.field, static_cast<uint32_t>(V4L2_FIELD_ALTERNATE));
        ASSERT_EQ(f.fmt.pix.sizeimage, 1920u * 540 * 2);
    }

    uint8_t* picture(node& n, uint32_t index)
    {
        return n.mplane() ? n.plane(index, 0) + 1920 * 20 * 20 / 8 : n.plane(index, 0);
    }

    int queue_field(node& n, uint32_t index, uint32_t number)
    {
        vtemu::draw_marker(picture(n, index), 1920, number);
        v4l2_buffer b = n.describe(index);
        b.field = (number & 1) ? V4L2_FIELD_BOTTOM : V4L2_FIELD_TOP;
        return xioctl(n.fd(), VIDIOC_QBUF, &b);
    }

    vtemu::harness::temp_dir m_dir;
    std::string m_rec;
};

TEST_P(FieldParity, FieldsAfterAMissedSlotLandInTheirOwnParity)
{
    const field_case& c = GetParam();
    const bool strict = std::string(c.order) == "strict";
    {
        node n("/dev/vtemu-fields", c.type);
        select_fields(n);
        ASSERT_EQ(n.request(8), 8);
        // Fields top 0, bottom 1, top 2, ... all queued ahead; slot 3 (a top
        // slot) is missed by the board.
        for (uint32_t i = 0; i < 8; ++i)
            ASSERT_EQ(queue_field(n, i, i), 0);
        ASSERT_EQ(n.streamon(), 0);
        for (int i = 0; i < 8; ++i) {
            v4l2_buffer b{};
            ASSERT_EQ(n.wait_dqbuf(b), 0) << i;
            uint32_t marker = 0;
            ASSERT_TRUE(vtemu::read_marker(picture(n, b.index), 1920, marker));
            // The driver reports the field as it played it.
            const uint32_t played = b.field == V4L2_FIELD_BOTTOM ? 1 : 0;
            ASSERT_TRUE(b.field == V4L2_FIELD_TOP || b.field == V4L2_FIELD_BOTTOM);
            if (strict) {
                EXPECT_EQ(played, marker & 1) << i;
            }
        }
    }
    const auto all = vtemu::read_records(m_rec);
    const auto played = vtemu::harness::played(all);
    ASSERT_EQ(played.size(), 8u);
    const auto repeats = vtemu::harness::repeated(all);
    ASSERT_FALSE(repeats.empty());
    EXPECT_EQ(repeats.front().header.slot, 3u);
    for (size_t i = 0; i < played.size(); ++i) {
        const auto& h = played[i].header;
        ASSERT_TRUE(h.flags & vtemu::record_marker);
        EXPECT_EQ(h.marker, i);             // in order, none lost
        const uint32_t own = h.marker & 1;  // the parity the field was made for
        if (strict) {
            EXPECT_EQ(h.slot_field, own) << "slot " << h.slot;
            EXPECT_FALSE(h.flags & vtemu::record_field_inverted);
            // A second repeat keeps the fields after the missed slot in parity.
            EXPECT_EQ(h.slot, i < 2 ? i + 1 : i + 3) << i;
        } else {
            EXPECT_EQ(h.slot, i < 2 ? i + 1 : i + 2) << i;
            EXPECT_EQ((h.flags & vtemu::record_field_inverted) != 0, i >= 2) << "slot " << h.slot;
        }
    }
    EXPECT_EQ(vtemu::harness::flagged(all, vtemu::record_field_inverted).size(), strict ? 0u : 6u);
}

INSTANTIATE_TEST_SUITE_P(Interlaced, FieldParity,
                         ::testing::Values(field_case{"mplane_strict", vtemu::kind::sdi_out_mplane,
                                                      V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE, "strict"},
                                           field_case{"single_strict", vtemu::kind::sdi_out, V4L2_BUF_TYPE_VIDEO_OUTPUT,
                                                      "strict"},
                                           field_case{"mplane_loose", vtemu::kind::sdi_out_mplane,
                                                      V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE, "loose"}),
                         [](const ::testing::TestParamInfo<field_case>& i) { return std::string(i.param.name); });

TEST(FieldStreams, SinglePlanarInputInAlternateModeDeliversMarkedFields)
{
    vtemu::harness::temp_dir dir;
    board_config cfg;
    cfg.node("/dev/vtemu-fin", vtemu::kind::sdi_in).mode(0);
    ASSERT_TRUE(cfg.load(dir));
    node n("/dev/vtemu-fin", V4L2_BUF_TYPE_VIDEO_CAPTURE);
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(xioctl(n.fd(), VIDIOC_G_FMT, &f), 0);
    EXPECT_EQ(f.fmt.pix.field, static_cast<uint32_t>(V4L2_FIELD_INTERLACED));
    f.fmt.pix.field = V4L2_FIELD_ALTERNATE;
    ASSERT_EQ(xioctl(n.fd(), VIDIOC_S_FMT, &f), 0);
    ASSERT_EQ(n.request(4), 4);
    ASSERT_EQ(n.queue_all(), 0);
    ASSERT_EQ(n.streamon(), 0);
    for (int i = 0; i < 4; ++i) {
        v4l2_buffer b{};
        ASSERT_EQ(n.wait_dqbuf(b), 0);
        const uint32_t field = static_cast<uint32_t>(i & 1);
        EXPECT_EQ(b.field, field ? static_cast<uint32_t>(V4L2_FIELD_BOTTOM) : static_cast<uint32_t>(V4L2_FIELD_TOP));
        EXPECT_EQ(b.bytesused, 720u * 288 * 2);
        uint32_t marker = 0;
        ASSERT_TRUE(vtemu::read_marker(n.plane(b.index, 0), 720, marker));
        EXPECT_EQ(marker, b.sequence << 1 | field);
        ASSERT_EQ(n.qbuf(b.index), 0);
    }
}

// An interlaced output that joins a running clock (an input of the same
// clock started first) while a frame's first field is on the wire starts
// with the next frame, as an output genlocked to its reference does: its
// first buffer, a first field, is the first frame it plays, not a frame late
// after a bottom slot it could not fill.
TEST(FieldStreams, AnOutputJoiningARunningClockMidFrameStartsWithTheNextFrame)
{
    vtemu::harness::temp_dir dir;
    const std::string rec = dir.file("join.rec");
    board_config cfg;
    cfg.slowdown(20);  // fields of 400 ms: time to join within one
    cfg.node("/dev/vtemu-jin", vtemu::kind::sdi_in_mplane).mode(2).clock("house");
    cfg.node("/dev/vtemu-jout", vtemu::kind::sdi_out_mplane).mode(2).clock("house").record(rec);
    ASSERT_TRUE(cfg.load(dir));
    node in("/dev/vtemu-jin", V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE);
    node out("/dev/vtemu-jout", V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE);
    ASSERT_EQ(in.request(4), 4);
    ASSERT_EQ(in.queue_all(), 0);
    ASSERT_EQ(out.request(4), 4);
    for (uint32_t i = 0; i < 4; ++i) {
        v4l2_buffer b = out.describe(i);
        b.field = (i & 1) ? V4L2_FIELD_BOTTOM : V4L2_FIELD_TOP;
        ASSERT_EQ(xioctl(out.fd(), VIDIOC_QBUF, &b), 0);
    }
    ASSERT_EQ(in.streamon(), 0);
    // Into the first field of a frame of the clock.
    while (vtemu_stat("/dev/vtemu-jin", "ticks") % 2 == 0)
        usleep(5000);
    const long before = vtemu_stat("/dev/vtemu-jin", "ticks");
    ASSERT_EQ(out.streamon(), 0);
    ASSERT_EQ(vtemu_stat("/dev/vtemu-jin", "ticks"), before) << "the join came a field late";
    v4l2_buffer b{};
    ASSERT_EQ(out.wait_dqbuf(b, 5000), 0);
    EXPECT_EQ(b.index, 0u);
    EXPECT_EQ(b.field, static_cast<uint32_t>(V4L2_FIELD_TOP));
    EXPECT_EQ(b.sequence, 1u);  // the output's first frame
    const auto all = vtemu::read_records(rec);
    ASSERT_FALSE(all.empty());
    EXPECT_GE(all.front().header.buffer, 0) << "slot " << all.front().header.slot << " went out empty";
}

}  // namespace

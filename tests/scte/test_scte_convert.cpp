// Whole sections to messages and messages to sections: the public SCTE 35
// sample messages converted at chosen current times, the message bytes that
// come out, and sections checked with GStreamer's MPEG-TS library.
#include "mpegcore/scte/scte_convert.h"
#include "scte35_fixtures.h"

#define GST_USE_UNSTABLE_API  // the MPEG-TS library warns otherwise
#include <gst/gst.h>
#include <gst/mpegts/mpegts.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>

using namespace mpegcore;
using namespace sctetest;
using vttest::hex;
using vttest::to_hex;

namespace {

// PTS values have 33 bits and count 90 kHz ticks, so times wrap to 0 here, after about 26.5 hours.
// Expected times in these tests are taken modulo this value.
constexpr std::int64_t kWrap = std::int64_t(1) << 33;
// Splice times of the public samples.
constexpr std::int64_t kPoStartTime = 0x072BD0050;  // time_signal, placement opportunity start
// Cases place the current time around these splice times, at 90 ticks to the millisecond: 180000
// ticks before the splice is 2000 ms of pre-roll, written 07 d0 in the message.
constexpr std::int64_t kInsertTime = 0x07369C02E;   // splice_insert

// The buffer is sized from the stored messageSize, so that field must already be right when a
// message comes in. The check is an EXPECT because GoogleTest's ASSERT macros need a function that
// returns void.
std::string message_bytes(const scte104_multiple_operation_message& m)
{
    std::vector<std::uint8_t> out(m.messageSize);
    EXPECT_TRUE(m.write(out.data(), out.size()));
    return to_hex(out);
}

// A failed read marks the test as failed and prints the bytes, but the section is still returned
// and the caller goes on with it.
std::unique_ptr<splice_info_section> section_of(const Bytes& b)
{
    auto s = std::make_unique<splice_info_section>();
    EXPECT_TRUE(s->read(b.data(), b.size())) << to_hex(b);
    return s;
}

// splice_insert, immediate start, with a DTMF and a time descriptor.
Bytes insert_with_dtmf_and_time()
{
    // Section length 0x37 (55) counts the 51 bytes that follow it here plus four for the CRC. Flag
    // byte df sets out of network, program splice and immediate, with no duration. The descriptor
    // loop of 0x1c (28) bytes is 10 for DTMF and 18 for time, each with its tag and length byte.
    // Change a descriptor and its own length, the loop length and the section length must all
    // follow.
    return with_crc("fc 30 37 00 00 00 00 00 00 ff ff f0 0a 05 00 00 00 01 7f df 00 01 00 00 00 1c"
                    " 01 08 43 55 45 49 0a 5f 31 32"
                    " 03 10 43 55 45 49 00 00 5f 00 00 01 00 00 00 05 00 25");
}

// time_signal one second on from 0, with an avail descriptor (not carried
// over for a time signal).
Bytes time_signal_with_avail()
{
    // In the command, fe marks the time as specified and 00 01 5f 90 is 90000 ticks. At current
    // time 0 that gives a pre-roll of 1000 ms, so the message is a lone time signal operation.
    return with_crc("fc 30 20 00 00 00 00 00 00 ff ff f0 05 06 fe 00 01 5f 90 00 0a 00 08 43 55 45 49 00 00 01 35");
}

// The placement opportunity start again, its segmentation descriptor two
// bytes longer: sub-segment 3 of 4.
Bytes time_signal_with_sub_segment()
{
    // Descriptor length 1e is 30, two more than the 28 without the pair 03 04 at the end. The
    // duration 01 a5 99 b0 is 27630000 ticks, exactly 307 seconds, so converting it leaves no odd
    // frames.
    return with_crc("fc 30 36 00 00 00 00 00 00 ff ff f0 05 06 fe 72 bd 00 50 00 20"
                    " 02 1e 43 55 45 49 48 00 00 8e 7f cf 00 01 a5 99 b0 08 08 00 00 00 00 2c a0 a1 8a 34 02 00 03 04");
}

// The section is held as a function and built when the test body calls it. The current time is in
// 90 kHz ticks, and fps matters only where a duration is split into seconds and frames.
struct SampleCase {
    const char* name;
    std::function<Bytes()> section;
    std::int64_t now;
    double fps;
    const char* message;  // empty: no message
};

// Failures name the case rather than dump its bytes.
void PrintTo(const SampleCase& c, std::ostream* os)
{
    *os << c.name;
}

class SampleToMessage : public ::testing::TestWithParam<SampleCase> {};

// Reads the section, converts it at the given time and compares the whole message as hex, so a
// wrong length, order or padding byte shows up as well as a wrong field.
TEST_P(SampleToMessage, GivesTheseBytes)
{
    const auto& c = GetParam();
    auto s = section_of(c.section());
    auto m = to_scte104(c.now, c.fps, *s);
    if (std::string(c.message).empty()) {
        EXPECT_FALSE(m);
        return;
    }
    // Stops here if no message came back, as the lines below dereference it.
    ASSERT_TRUE(m);
    // The operation count and the message size are stored fields, so each is checked against what
    // the message really holds before the bytes are written.
    EXPECT_EQ(m->num_ops, m->opIDs.size());
    EXPECT_EQ(m->messageSize, m->calc_section_length());
    // The expected text goes through hex and back so that both sides have the same spacing and
    // letter case.
    EXPECT_EQ(message_bytes(*m), to_hex(hex(c.message)));
}

// Each expected message is a 12-byte header, then operations of a 2-byte ID, a 2-byte length and
// data. In the first case the size 0x31 is 49: 12, plus 6 for the time signal, plus 31 for the
// segmentation operation. Its duration 01 33 is 307 seconds. A late splice gets pre-roll 0, and
// one 70000 ms ahead gets ff ff, the largest the field holds. Commands other than a splice insert
// or a time signal give no message, even with a descriptor present.
INSTANTIATE_TEST_SUITE_P(
    Convert, SampleToMessage,
    ::testing::Values(
        SampleCase{"placement_opportunity_start", sample_time_signal_po_start, kPoStartTime - 90000, 25.0,
                   "ff ff 00 31 00 00 00 00 00 00 00 02 01 04 00 02 03 e8"
                   " 01 0b 00 1b 48 00 00 8e 00 01 33 08 08 00 00 00 00 2c a0 a1 8a 34 02 00 00 00 00 01 01 03 00"},
        SampleCase{"placement_opportunity_end", sample_time_signal_po_end, 0x0746290A0 - 45000, 25.0,
                   "ff ff 00 31 00 00 00 00 00 00 00 02 01 04 00 02 01 f4"
                   " 01 0b 00 1b 48 00 00 8e 00 00 00 08 08 00 00 00 00 2c a0 a1 8a 35 02 00 00 00 01 01 01 03 00"},
        SampleCase{"program_start_end_takes_the_first_descriptor", sample_time_signal_program_start_end, 0x07A4D88B6,
                   25.0,
                   "ff ff 00 31 00 00 00 00 00 00 00 02 01 04 00 02 00 00"
                   " 01 0b 00 1b 48 00 00 18 00 00 00 08 08 00 00 00 00 2c cb c3 44 11 00 00 00 00 01 01 01 03 00"},
        SampleCase{"splice_insert_with_avail", sample_splice_insert, kInsertTime - 180000, 25.0,
                   "ff ff 00 27 00 00 00 00 00 00 00 02 01 01 00 0e 01 48 00 00 8f 00 00 07 d0 02 5a 00 00 01"
                   " 01 0a 00 05 01 00 00 01 35"},
        SampleCase{"splice_insert_late", sample_splice_insert, kInsertTime + 90000, 25.0,
                   "ff ff 00 27 00 00 00 00 00 00 00 02 01 01 00 0e 01 48 00 00 8f 00 00 00 00 02 5a 00 00 01"
                   " 01 0a 00 05 01 00 00 01 35"},
        SampleCase{"splice_insert_over_65_seconds_ahead", sample_splice_insert, kInsertTime - 90 * 70000, 25.0,
                   "ff ff 00 27 00 00 00 00 00 00 00 02 01 01 00 0e 01 48 00 00 8f 00 00 ff ff 02 5a 00 00 01"
                   " 01 0a 00 05 01 00 00 01 35"},
        SampleCase{"cancel", built_splice_insert_cancel, 0, 25.0,
                   "ff ff 00 1e 00 00 00 00 00 00 00 01 01 01 00 0e 05 00 00 12 34 00 00 00 00 00 00 00 00 00"},
        SampleCase{"immediate_with_dtmf_and_time", insert_with_dtmf_and_time, 0, 25.0,
                   "ff ff 00 36 00 00 00 00 00 00 00 03 01 01 00 0e 02 00 00 00 01 00 01 00 00 00 00 00 00 00"
                   " 01 09 00 04 0a 02 31 32 01 10 00 0c 00 00 5f 00 00 01 00 00 00 05 00 25"},
        SampleCase{"time_signal_leaves_avail_out", time_signal_with_avail, 0, 25.0,
                   "ff ff 00 12 00 00 00 00 00 00 00 01 01 04 00 02 03 e8"},
        SampleCase{
            "sub_segment_pair_carried", time_signal_with_sub_segment, kPoStartTime, 25.0,
            "ff ff 00 33 00 00 00 00 00 00 00 02 01 04 00 02 00 00"
            " 01 0b 00 1d 48 00 00 8e 00 01 33 08 08 00 00 00 00 2c a0 a1 8a 34 02 00 00 00 00 01 01 03 01 03 04"},
        SampleCase{"splice_null", built_splice_null, 0, 25.0, ""},
        SampleCase{"splice_schedule", built_splice_schedule, 0, 25.0, ""},
        SampleCase{"private_command", built_private_command, 0, 25.0, ""},
        SampleCase{"bandwidth_reservation", built_bandwidth_with_time_descriptor, 0, 25.0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The splice time is the command's PTS plus pts_adjustment, modulo 2^33. An adjustment of 2^33 - 1
// therefore acts as minus one tick: 89999 ticks remain, which truncates to 999 ms.
TEST(ConvertSection, PtsAdjustmentMovesTheSpliceOnTheClock)
{
    struct Case {
        std::uint64_t adjustment;
        std::int64_t now;
        std::uint16_t pre_roll;
    };
    // The sample's splice time plus the adjustment, against the current time.
    const Case cases[] = {
        {0, kInsertTime - 90000, 1000},
        {90000, kInsertTime, 1000},
        {std::uint64_t(kWrap - kInsertTime) + 45000, 0, 500},      // lands just after the wrap
        {std::uint64_t(kWrap) - 1, kInsertTime - 90 * 1000, 999},  // one tick back: 999.99 ms
        {90000, kInsertTime + 180000, 0},                          // adjusted, still past
    };
    for (const auto& c : cases) {
        auto s = section_of(sample_splice_insert());
        // Only the field is changed here; writing the section and reading it back shows that the
        // adjustment also survives its 33-bit place in the header.
        s->pts_adjustment = c.adjustment;
        // Through the bytes, as a section arrives.
        Bytes b(s->calc_section_length() + 3);
        // The buffer needs three bytes more than the section length, which does not count the
        // table ID or the two bytes that hold the length itself.
        ASSERT_TRUE(s->write(b.data(), b.size()));
        auto again = section_of(b);
        // Checked before converting, so that a wrong pre-roll below points at the conversion and
        // not at the write or the read.
        ASSERT_EQ(again->pts_adjustment, c.adjustment);
        auto m = to_scte104(c.now, 25.0, *again);
        ASSERT_TRUE(m);
        // Looking an operation up by ID gives the base type, so a cast is needed to reach
        // pre_roll_time. It yields null if the operation is absent or of another type, which the
        // next check catches.
        auto sr = std::dynamic_pointer_cast<scte104_splice_request_data>(m->find_opID(0x0101));
        ASSERT_TRUE(sr);
        EXPECT_EQ(sr->pre_roll_time, c.pre_roll) << c.adjustment;
    }
}

// Flag byte 8f has the program splice bit clear, so the time belongs to component 0x22 alone. The
// conversion must refuse the whole section; the avail descriptor must not produce a message by
// itself.
TEST(ConvertSection, ComponentSpliceGivesNothing)
{
    // splice_insert of component 0x22 at PTS 90000, with an avail descriptor.
    auto s = section_of(with_crc("fc 30 2c 00 00 00 00 00 00 ff ff f0 11 05 00 00 00 09 7f 8f 01 22 fe 00 01 5f 90"
                                 " 00 00 00 00 00 0a 00 08 43 55 45 49 00 00 01 35"));
    // Proves the section was read as a splice insert, so the empty result below comes from the
    // conversion and not from a failed parse.
    ASSERT_TRUE(s->command<splice_insert_t>());
    EXPECT_FALSE(to_scte104(0, 25.0, *s));
}

// A 90 kHz duration becomes whole seconds plus a count of frames for the remainder, each limited
// to what its field can hold.
TEST(ConvertSegmentation, DurationInSecondsAndFrames)
{
    struct Case {
        std::uint64_t ticks;
        double fps;
        std::uint16_t seconds;
        std::uint8_t frames;
    };
    // At 25 fps a frame is 3600 ticks, so 2743200 ticks is 30 seconds and 12 frames. At 30000/1001
    // a frame is 3003 ticks, and floating point error must not turn the exact 12 into 11. 89999
    // ticks is 24.99 frames and truncates to 24. A zero or negative rate keeps the seconds and
    // drops the frames, a huge rate stops at 255 frames, and 70000 seconds stops at 65535.
    const Case cases[] = {
        {30 * 90000 + 12 * 3600, 25.0, 30, 12},
        {30 * 90000 + 12 * 3003, 30000.0 / 1001.0, 30, 12},
        {89999, 25.0, 0, 24},
        {90000, 25.0, 1, 0},
        {30 * 90000 + 12 * 3600, 0.0, 30, 0},
        {30 * 90000 + 12 * 3600, -25.0, 30, 0},
        {30 * 90000 + 12 * 3600, 1e9, 30, 255},
        {90ull * 1000 * 70000, 25.0, 65535, 0},
    };
    for (const auto& c : cases) {
        scte35_segmentation_descriptor sd;
        sd.program_segmentation_flag = 1;
        sd.segmentation_duration_flag = 1;
        sd.segmentation_duration = c.ticks;
        // The descriptor is built by hand instead of read from bytes, so its length has to be
        // filled in here, once the flags are set.
        sd.descriptor_length = static_cast<std::uint8_t>(sd.fixed_body_size());
        auto op = scte35_seg_desc_to_scte104_seg_desc(c.fps, sd);
        ASSERT_TRUE(op);
        EXPECT_EQ(op->duration, c.seconds) << c.ticks << " at " << c.fps;
        EXPECT_EQ(op->duration_extension_frames, c.frames) << c.ticks << " at " << c.fps;
        EXPECT_EQ(op->insert_sub_segment_info, 0);
        // With no UPID the operation has 19 data bytes. The samples above have an 8-byte UPID and
        // so show 0x1b, which is 27; a sub-segment pair would add two more.
        EXPECT_EQ(op->data_length, 19);
    }
}

// ---------------------------------------------------------------------------
// Messages to sections

std::shared_ptr<scte104_splice_request_data> request(std::uint8_t type, std::uint32_t id)
{
    auto r = std::make_shared<scte104_splice_request_data>();
    r->splice_insert_type = type;
    r->splice_event_id = id;
    // Pre-roll is in milliseconds and break duration in tenths of a second, so these stand for 1
    // second and 30 seconds.
    r->pre_roll_time = 1000;
    r->break_duration = 300;
    r->auto_return_flag = 1;
    // The length must match the fields: type 1, event ID 4, program ID 2, pre-roll 2, break 2,
    // then avail number, avails expected and auto return at 1 each.
    r->data_length = 14;
    return r;
}

std::shared_ptr<scte104_time_signal_request_data> time_signal(std::uint16_t pre_roll)
{
    auto t = std::make_shared<scte104_time_signal_request_data>();
    t->pre_roll_time = pre_roll;
    // The pre-roll is the only data, and it takes two bytes.
    t->data_length = 2;
    return t;
}

std::shared_ptr<scte104_insert_avail_descriptor_request_data> avail(std::vector<std::uint32_t> ids)
{
    auto a = std::make_shared<scte104_insert_avail_descriptor_request_data>();
    // The count must be taken before the next line moves the IDs away.
    a->num_provider_avails = static_cast<std::uint8_t>(ids.size());
    a->provider_avail_ids = std::move(ids);
    // Worked out last because it depends on the IDs: one count byte and four bytes for each ID, so
    // 5 for a single avail.
    a->data_length = a->calc_data_length();
    return a;
}

std::shared_ptr<scte104_insert_time_descriptor> time_descriptor()
{
    auto t = std::make_shared<scte104_insert_time_descriptor>();
    t->TAI_seconds = 0x5F000001;
    t->TAI_ns = 5;
    t->UTC_offset = 37;
    // Six bytes of TAI seconds, four of nanoseconds and two of UTC offset. The section descriptor
    // ends in the same values: 5f 00 00 01, 00 00 00 05 and 00 25.
    t->data_length = 12;
    return t;
}

struct PlacementCase {
    const char* name;
    std::vector<std::shared_ptr<scte104_multiple_message_t>> ops;
    // The outer size is the number of sections expected: {} means no section at all, while {{}}
    // means one section with no descriptors.
    std::vector<std::vector<std::uint8_t>> tags;  // descriptor tags per section
};

// Failures name the case rather than dump its bytes.
void PrintTo(const PlacementCase& c, std::ostream* os)
{
    *os << c.name;
}

class DescriptorPlacement : public ::testing::TestWithParam<PlacementCase> {};

// Each request that converts opens a section, and the descriptor operations after it fill that
// section until the next request. Only tags are compared here; their contents are checked
// elsewhere.
TEST_P(DescriptorPlacement, EachGoesToTheRequestItFollows)
{
    const auto& c = GetParam();
    scte104_multiple_operation_message m(0, 0, 0, 0, 0);
    // The order in which operations are added is what is being tested, so they go in exactly as
    // the case lists them.
    for (const auto& op : c.ops)
        ASSERT_TRUE(m.add_message(op));
    auto sections = to_scte35(0, 25.0, m);
    // The counts must agree before the loop uses the same index in both lists.
    ASSERT_EQ(sections.size(), c.tags.size());
    for (std::size_t i = 0; i < sections.size(); ++i) {
        std::vector<std::uint8_t> tags;
        for (const auto& d : sections[i]->descriptors.descriptor)
            tags.push_back(d->descriptor_tag);
        EXPECT_EQ(tags, c.tags[i]) << "section " << i;
        // The stored loop length must match the descriptors actually attached, since it is written
        // into the section.
        EXPECT_EQ(sections[i]->descriptor_loop_length, sections[i]->descriptors.getSize());
    }
}

// Tag 0x00 is an avail descriptor and 0x03 a time descriptor. An avail operation gives one
// descriptor for each ID, so {1, 2} gives two and an empty list none. Operations before the first
// request are dropped. Type 0 gives no section, and the avail after it must be dropped too, not
// attached to the earlier request's section.
INSTANTIATE_TEST_SUITE_P(
    Convert, DescriptorPlacement,
    ::testing::Values(
        PlacementCase{"after_the_second_request", {request(1, 1), time_signal(40), avail({0x135})}, {{}, {0x00}}},
        PlacementCase{"before_any_request", {avail({0x135}), request(1, 1), time_signal(40)}, {{}, {}}},
        PlacementCase{"each_to_its_own",
                      {time_signal(0), time_descriptor(), request(3, 2), avail({1, 2})},
                      {{0x03}, {0x00, 0x00}}},
        PlacementCase{"after_a_dropped_request", {request(1, 1), request(0, 2), avail({7})}, {{}}},
        PlacementCase{"empty_avail_adds_nothing", {request(1, 1), avail({})}, {{}}},
        PlacementCase{"no_request", {avail({1}), time_descriptor()}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Pre-roll is rounded to whole frames on the way to a section, so a message cannot be converted
// without a usable rate. The other direction is more lenient and only loses the frame count.
TEST(ConvertMessage, FrameRateMustBePositive)
{
    scte104_multiple_operation_message m(0, 0, 0, 0, 0);
    m.add_message(request(1, 1));
    m.add_message(time_signal(40));
    // The same message must give two sections at a good rate, so the empty results below can only
    // come from the rate.
    EXPECT_EQ(to_scte35(0, 25.0, m).size(), 2u);
    // NaN is listed separately because every ordered comparison with it is false: a check written
    // as fps <= 0 would let it through.
    for (double fps : {0.0, -25.0, std::nan(""), -std::numeric_limits<double>::infinity()})
        EXPECT_TRUE(to_scte35(0, fps, m).empty()) << fps;
}

// The operation carries its flags as whole bytes, while the descriptor packs them into single
// bits. The descriptor is compared byte for byte so that a flag spilling into its neighbour is
// seen.
TEST(ConvertMessage, SegmentationOperationBecomesItsDescriptor)
{
    struct Case {
        const char* name;
        // Changes the common operation that the loop below builds, so a case states only what
        // differs.
        std::function<void(scte104_insert_segmentation_descriptor_request_data&)> set;
        const char* descriptor;  // bytes as written
    };
    // After the event ID and the 7f byte comes the flag byte: program, duration, not restricted,
    // web, no blackout, archive, then two bits of device restrictions. The plain restricted case
    // is 8f, a duration makes it cf, and unrestricted delivery gives bf with the last five bits
    // all ones. The descriptor length is 0x17 (23), plus 5 for a duration or 2 for a sub-segment
    // pair; a cancel stops after 9.
    const Case cases[] = {
        {"restricted_with_duration_and_frames",
         [](auto& op) {
             // 30 seconds is 2700000 ticks and 12 frames at 25 fps is 43200, together 2743200 or
             // 00 00 29 db a0.
             op.duration = 30;
             op.duration_extension_frames = 12;
         },
         "02 1c 43 55 45 49 48 00 00 8e 7f cf 00 00 29 db a0 08 08 00 00 00 00 2c a0 a1 8a 34 02 00"},
        {"byte_flags_become_bits",
         [](auto& op) {
             // Any non-zero byte sets its flag, and device restrictions keep only the low two
             // bits: 0xFE becomes 10. With archive off, the flag byte is 1001 1010, or 9a.
             op.web_delivery_allowed_flag = 0x80;
             op.no_regional_blackout_flag = 2;
             op.archive_allowed_flag = 0;
             op.device_restrictions = 0xFE;
         },
         "02 17 43 55 45 49 48 00 00 8e 7f 9a 08 08 00 00 00 00 2c a0 a1 8a 34 02 00"},
        {"not_restricted", [](auto& op) { op.delivery_not_restricted_flag = 9; },
         "02 17 43 55 45 49 48 00 00 8e 7f bf 08 08 00 00 00 00 2c a0 a1 8a 34 02 00"},
        {"sub_segment_pair",
         [](auto& op) {
             // Without this flag the pair is not written, even if its numbers are set.
             op.insert_sub_segment_info = 1;
             op.sub_segment_num = 3;
             op.sub_segments_expected = 4;
         },
         "02 19 43 55 45 49 48 00 00 8e 7f 8f 08 08 00 00 00 00 2c a0 a1 8a 34 02 00 03 04"},
        {"cancel", [](auto& op) { op.segmentation_event_cancel_indicator = 4; }, "02 09 43 55 45 49 48 00 00 8e ff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto op = std::make_shared<scte104_insert_segmentation_descriptor_request_data>();
        op->segmentation_event_id = 0x4800008E;
        op->segmentation_upid_type = 8;
        op->segmentation_upid = {0, 0, 0, 0, 0x2c, 0xa0, 0xa1, 0x8a};
        op->segmentation_upid_length = 8;
        op->segmentation_type_id = 0x34;
        op->segment_num = 2;
        op->no_regional_blackout_flag = 1;
        op->archive_allowed_flag = 1;
        op->device_restrictions = 3;
        // The case is applied after the defaults, so that it can override them.
        c.set(*op);
        // Must follow the case's changes, because a sub-segment pair lengthens the data.
        op->data_length = op->calc_data_length();
        scte104_multiple_operation_message m(0, 0, 0, 0, 0);
        // A descriptor needs a request ahead of it to attach to; without this the message would
        // give no section.
        m.add_message(time_signal(0));
        m.add_message(op);
        auto sections = to_scte35(0, 25.0, m);
        ASSERT_EQ(sections.size(), 1u);
        ASSERT_EQ(sections[0]->descriptors.descriptor.size(), 1u);
        const auto& d = sections[0]->descriptors.descriptor.front();
        // The descriptor length leaves out the tag byte and the length byte, hence the two extra.
        Bytes b(2 + d->descriptor_length);
        ts_writer w(b.data(), b.size());
        ASSERT_TRUE(d->write(w));
        w.flush();
        EXPECT_EQ(to_hex(b), to_hex(hex(c.descriptor)));
    }
}

TEST(ConvertRoundTrip, PublicSamplesComeBackByteForByte)
{
    // Time signals with segmentation descriptors and no duration rounding:
    // the section made from the message is the sample itself, but for the
    // cw_index that a made section starts with.
    const std::vector<std::pair<const char*, Bytes>> samples = {
        {"po_start", sample_time_signal_po_start()},
        {"po_end", sample_time_signal_po_end()},
        {"sub_segment", time_signal_with_sub_segment()},
    };
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample.first);
        auto s = section_of(sample.second);
        const auto* t = s->command<splice_time_t>();
        ASSERT_TRUE(t);
        // Two seconds is 2000 ms and exactly 50 frames at 25 fps, so the pre-roll returns to the
        // same 180000 ticks. An offset that was not a whole number of frames would shift the
        // splice time.
        const std::int64_t now = std::int64_t(t->pts_time) - 2 * 90000;
        auto m = to_scte104(now, 25.0, *s);
        ASSERT_TRUE(m);
        // Through the wire form, as the capture side would receive it.
        std::vector<std::uint8_t> wire(m->messageSize);
        ASSERT_TRUE(m->write(wire.data(), wire.size()));
        scte104_multiple_operation_message received;
        ASSERT_TRUE(received.read(wire.data(), wire.size()));
        // The message holds only a delay, not a time, so the same current time must be given again
        // to recover the original PTS.
        auto sections = to_scte35(now, 25.0, received);
        ASSERT_EQ(sections.size(), 1u);
        // Set before writing, because the CRC covers this byte too.
        sections[0]->cw_index = s->cw_index;
        Bytes out(sample.second.size());
        ASSERT_TRUE(sections[0]->write(out.data(), out.size()));
        EXPECT_EQ(to_hex(out), to_hex(sample.second));
    }
}

// ---------------------------------------------------------------------------
// GStreamer reads what we make

struct SectionDeleter {
    // Gives back the one reference the smart pointer owns. A unique_ptr does not call its deleter
    // for null, so no check is needed.
    void operator()(GstMpegtsSection* s) const { gst_mpegts_section_unref(s); }
};

class GstOracle : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, so that GStreamer and its MPEG-TS library are
    // ready before a section is created.
    static void SetUpTestSuite()
    {
        gst_init(nullptr, nullptr);
        gst_mpegts_initialize();
    }
};

// An independent parser checks what one message with three requests becomes: a splice start with
// an avail, a cancel, and a time signal with a time descriptor.
TEST_F(GstOracle, SectionsFromAMessageParseThere)
{
    scte104_multiple_operation_message m(0, 0, 0, 0, 0);
    auto r = request(1, 0x4800008F);
    r->unique_program_id = 0x0BEE;
    r->avail_num = 1;
    r->avails_expected = 2;
    r->auto_return_flag = 9;  // any non-zero byte means yes
    m.add_message(r);
    m.add_message(avail({0x135}));
    m.add_message(request(5, 0x1234));
    m.add_message(time_signal(40));
    m.add_message(time_descriptor());

    // Half a second before the wrap. The first request's 90000 ticks of pre-roll carry it over to
    // 45000, while the time signal's 40 ms, one frame of 3600 ticks, stays below the wrap.
    const std::int64_t now = kWrap - 45000;
    auto sections = to_scte35(now, 25.0, m);
    ASSERT_EQ(sections.size(), 3u);

    struct Expect {
        int command_type;
        std::uint32_t event_id;
        bool cancel;
        std::uint64_t splice_time;
        std::vector<std::string> descriptors;
    };
    // In message order. The cancel has no descriptors because no descriptor operation stands
    // between it and the time signal.
    const Expect expect[] = {
        {5, 0x4800008F, false, 45000, {"00 08 43 55 45 49 00 00 01 35"}},
        {5, 0x1234, true, 0, {}},
        {6, 0, false, (kWrap - 45000 + 3600) % kWrap, {"03 10 43 55 45 49 00 00 5f 00 00 01 00 00 00 05 00 25"}},
    };
    for (std::size_t i = 0; i < sections.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& e = expect[i];
        Bytes b(sections[i]->calc_section_length() + 3);
        ASSERT_TRUE(sections[i]->write(b.data(), b.size()));
        // The new section takes ownership of the data it is given and frees it with GLib, so it
        // gets its own copy and not the vector's memory. The PID is not part of the section bytes.
        std::unique_ptr<GstMpegtsSection, SectionDeleter> gs(
            gst_mpegts_section_new(0x1F0, static_cast<guint8*>(g_memdup2(b.data(), b.size())), b.size()));
        ASSERT_TRUE(gs);
        // The parsed table belongs to the section, so it may be used only while gs is alive.
        const GstMpegtsSCTESIT* sit = gst_mpegts_section_get_scte_sit(gs.get());
        ASSERT_NE(sit, nullptr) << to_hex(b);
        EXPECT_EQ(int(sit->splice_command_type), e.command_type);
        EXPECT_EQ(sit->pts_adjustment, 0u);
        EXPECT_EQ(sit->tier, 0xFFFu);
        // A time signal has its time in the table itself, while a splice insert is listed as an
        // event with its own time.
        if (e.command_type == 6) {
            EXPECT_TRUE(sit->splice_time_specified);
            EXPECT_EQ(sit->splice_time, e.splice_time);
        } else {
            ASSERT_EQ(sit->splices->len, 1u);
            auto* ev = static_cast<GstMpegtsSCTESpliceEvent*>(g_ptr_array_index(sit->splices, 0));
            EXPECT_EQ(ev->splice_event_id, e.event_id);
            EXPECT_EQ(bool(ev->splice_event_cancel_indicator), e.cancel);
            // A cancel ends after its indicator, so the remaining event fields have nothing to be
            // compared with.
            if (!e.cancel) {
                EXPECT_TRUE(ev->out_of_network_indicator);
                EXPECT_TRUE(ev->program_splice_flag);
                EXPECT_FALSE(ev->splice_immediate_flag);
                EXPECT_TRUE(ev->program_splice_time_specified);
                EXPECT_EQ(ev->program_splice_time, e.splice_time);
                EXPECT_TRUE(ev->duration_flag);
                // The request held 9 in this byte. It must arrive as a single set bit, without
                // disturbing the duration next to it.
                EXPECT_TRUE(ev->break_duration_auto_return);
                // 300 tenths of a second at 9000 ticks each.
                EXPECT_EQ(ev->break_duration, 2700000u);
                EXPECT_EQ(ev->unique_program_id, 0x0BEE);
                EXPECT_EQ(ev->avail_num, 1);
                EXPECT_EQ(ev->avails_expected, 2);
            }
        }
        ASSERT_NE(sit->descriptors, nullptr);
        // Checked before the loop, which indexes the expected list by the same number.
        ASSERT_EQ(sit->descriptors->len, e.descriptors.size());
        for (guint k = 0; k < sit->descriptors->len; ++k) {
            auto* d = static_cast<GstMpegtsDescriptor*>(g_ptr_array_index(sit->descriptors, k));
            // The data pointer starts at the tag, but the length counts only what follows the
            // length byte, so two are added.
            EXPECT_EQ(to_hex(d->data, d->length + 2u), e.descriptors[k]);
        }
    }
}

}  // namespace

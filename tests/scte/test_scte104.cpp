// SCTE 104 messages: bytes in, fields out, and back to the same bytes.
#include "mpegcore/scte/scte104.h"
#include "common/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace mpegcore;
using vttest::hex;
using vttest::to_hex;

namespace {

// Builds an operation whose numeric fields have recognisable values, so a swapped or misplaced
// field shows in the wire bytes. Only `type` varies; the data comes to 14 bytes (1+4+2+2+2+1+1+1),
// which is the 00 0e in the expected wire.
std::shared_ptr<scte104_splice_request_data> splice_request(std::uint8_t type)
{
    auto op = std::make_shared<scte104_splice_request_data>();
    op->splice_insert_type = type;
    op->splice_event_id = 0x12345678;
    op->unique_program_id = 0x0102;
    op->pre_roll_time = 1000;
    op->break_duration = 300;
    op->avail_num = 1;
    op->avails_expected = 2;
    op->auto_return_flag = 1;
    // data_length is a stored field that the write checks against the data, so it has to be filled
    // in before the operation is added: add_message counts the stored value into messageSize.
    op->data_length = op->calc_data_length();
    return op;
}

// The smallest operation used here: two data bytes, so it adds six bytes to a message once its
// opID and data_length are counted. A pre-roll of 4000 goes out as 0f a0.
std::shared_ptr<scte104_time_signal_request_data> time_signal(std::uint16_t pre_roll)
{
    auto op = std::make_shared<scte104_time_signal_request_data>();
    op->pre_roll_time = pre_roll;
    op->data_length = op->calc_data_length();
    return op;
}

// Has to stay in step with kSegHead, which spells out the same field values as bytes. With
// sub_info 0 the data is 31 bytes (the 30 of kSegHead plus the flag); with 1 it is 33.
std::shared_ptr<scte104_insert_segmentation_descriptor_request_data> segmentation(std::uint8_t sub_info)
{
    auto op = std::make_shared<scte104_insert_segmentation_descriptor_request_data>();
    op->segmentation_event_id = 0x4800008E;
    op->segmentation_event_cancel_indicator = 0;
    op->duration = 30;
    op->segmentation_upid_type = 0x0C;
    op->segmentation_upid = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L'};
    // The count is kept apart from the vector and must match its size. A count of 40 over these
    // twelve bytes makes the write refuse.
    op->segmentation_upid_length = 12;
    op->segmentation_type_id = 0x34;
    op->segment_num = 1;
    op->segments_expected = 2;
    op->duration_extension_frames = 12;
    op->delivery_not_restricted_flag = 0;
    op->web_delivery_allowed_flag = 1;
    op->no_regional_blackout_flag = 1;
    op->archive_allowed_flag = 0;
    op->device_restrictions = 2;
    op->insert_sub_segment_info = sub_info;
    // The pair is filled in only for the value 1; otherwise both fields keep their defaults, and
    // the wire ends with the flag byte.
    if (sub_info == 1) {
        op->sub_segment_num = 3;
        op->sub_segments_expected = 4;
    }
    // Comes last because the result depends on the UPID and on insert_sub_segment_info. Computed
    // before those are set, it would describe a shorter operation and the write would fail.
    op->data_length = op->calc_data_length();
    return op;
}

// Sizes the buffer from the stored messageSize, so a wrong size shows up here as a failed write.
// EXPECT is used because a fatal ASSERT can't be used in a function that returns a value; the
// buffer is returned even after a failure.
std::vector<std::uint8_t> write_all(const scte104_multiple_operation_message& m)
{
    std::vector<std::uint8_t> out(m.messageSize);
    EXPECT_TRUE(m.write(out.data(), out.size()));
    return out;
}

// The 30 data bytes of segmentation() from the event id to device_restrictions. It stops just
// before insert_sub_segment_info, so that each user can append its own flag and tail.
const char* kSegHead = "48 00 00 8e 00 00 1e 0c 0c 41 42 43 44 45 46 47 48 49 4a 4b 4c 34 01 02 0c 00 01 01 00 02";

// One message and its exact bytes. `build` is a function rather than a finished message, so each
// test makes its own operations and none are shared through their pointers. `wire` is a
// std::string because some cases join kSegHead to other text.
struct MessageCase {
    const char* name;
    std::function<scte104_multiple_operation_message()> build;
    std::string wire;
};

// Failures name the case rather than dump its bytes.
void PrintTo(const MessageCase& c, std::ostream* os)
{
    *os << c.name;
}

// Expected sizes follow one sum: 12 header bytes, plus the time bytes for the time type (0, 6, 4
// or 2), plus 4 bytes of framing and data_length for each operation. A new case needs its size
// bytes worked out the same way.
std::vector<MessageCase> message_cases()
{
    return {
        {"empty_no_time", [] { return scte104_multiple_operation_message(1, 2, 3, 0x0405, 6); },
         "ff ff 00 0c 01 02 03 04 05 06 00 00"},
        {"utc_time",
         [] {
             // The constructor arguments go out in order after the size: (1, 2, 3, 0x0405, 6) in
             // the case above gives 01 02 03 04 05 06. The fourth takes two bytes.
             scte104_multiple_operation_message m(0, 0, 0, 0, 0);
             m.timestamp.time_type = 1;
             m.timestamp.time.utc = {0x5F5E1000, 0x1234};
             // The constructor set messageSize for a message without a time. Changing time_type
             // afterwards does not update it, so it is computed again: 12 + 4 + 2 = 18, or 0x12.
             m.messageSize = m.calc_section_length();
             return m;
         },
         "ff ff 00 12 00 00 00 00 00 00 01 5f 5e 10 00 12 34 00"},
        {"vitc_time",
         [] {
             scte104_multiple_operation_message m(0, 0, 0, 0, 0);
             m.timestamp.time_type = 2;
             m.timestamp.time.vitc = {10, 20, 30, 24};
             // Four single time bytes bring the size to 16, or 0x10; the values 10, 20, 30 and 24
             // go out as 0a 14 1e 18.
             m.messageSize = m.calc_section_length();
             return m;
         },
         "ff ff 00 10 00 00 00 00 00 00 02 0a 14 1e 18 00"},
        {"gpi_time",
         [] {
             scte104_multiple_operation_message m(0, 0, 0, 0, 0);
             m.timestamp.time_type = 3;
             m.timestamp.time.gpi = {7, 1};
             // Two time bytes bring the size to 14, or 0x0e.
             m.messageSize = m.calc_section_length();
             return m;
         },
         "ff ff 00 0e 00 00 00 00 00 00 03 07 01 00"},
        {"unknown_time_type_has_no_time_bytes",
         [] {
             scte104_multiple_operation_message m(0, 0, 0, 0, 0);
             // No new size is computed here: type 9 adds no time bytes, so the constructor's 12
             // still holds. The type byte itself is still written and read back.
             m.timestamp.time_type = 9;
             return m;
         },
         "ff ff 00 0c 00 00 00 00 00 00 09 00"},
        {"splice_request",
         [] {
             scte104_multiple_operation_message m(0, 0, 0, 0, 0);
             // add_message raises both num_ops and messageSize, so no separate size call is
             // needed: 12 + 4 + 14 = 30, or 0x1e.
             m.add_message(splice_request(1));
             return m;
         },
         "ff ff 00 1e 00 00 00 00 00 00 00 01 01 01 00 0e 01 12 34 56 78 01 02 03 e8 01 2c 01 02 01"},
        {"time_signal_and_time_descriptor",
         [] {
             scte104_multiple_operation_message m(0, 0, 0, 0, 0);
             m.add_message(time_signal(4000));
             auto td = std::make_shared<scte104_insert_time_descriptor>();
             // Goes out as six bytes, so only the low 48 bits have a place on the wire. With four
             // bytes for TAI_ns and two for UTC_offset the data is 12 bytes, and the whole message
             // is 12 + 6 + 16 = 34, or 0x22.
             td->TAI_seconds = 0x0000123456789AULL;
             td->TAI_ns = 500000000;
             td->UTC_offset = 37;
             td->data_length = td->calc_data_length();
             m.add_message(td);
             return m;
         },
         "ff ff 00 22 00 00 00 00 00 00 00 02 01 04 00 02 0f a0"
         " 01 10 00 0c 00 12 34 56 78 9a 1d cd 65 00 00 25"},
        {"dtmf_and_avail",
         [] {
             scte104_multiple_operation_message m(0, 0, 0, 0, 0);
             auto d = std::make_shared<scte104_insert_DTMF_descriptor_request_data>();
             d->pre_roll = 50;
             // The count is set by hand and has to equal the number of characters. The data is
             // then pre-roll, count and two characters, 4 bytes in all.
             d->dtmf_length = 2;
             d->DTMF_char = {'1', '*'};
             d->data_length = d->calc_data_length();
             m.add_message(d);
             auto a = std::make_shared<scte104_insert_avail_descriptor_request_data>();
             a->num_provider_avails = 2;
             // Each id takes four bytes after the one-byte count, so two ids give 1 + 2 * 4 = 9
             // data bytes. The second value has its top bit set, which would expose a signed
             // conversion.
             a->provider_avail_ids = {0x00000135, 0xDEADBEEF};
             a->data_length = a->calc_data_length();
             m.add_message(a);
             return m;
         },
         "ff ff 00 21 00 00 00 00 00 00 00 02 01 09 00 04 32 02 31 2a"
         " 01 0a 00 09 02 00 00 01 35 de ad be ef"},
        {"empty_dtmf_and_avail",
         [] {
             // With empty lists the count bytes still go out as zero: two data bytes for the first
             // operation and one for the second, so 12 + 6 + 5 = 23, or 0x17.
             scte104_multiple_operation_message m(0, 0, 0, 0, 0);
             auto d = std::make_shared<scte104_insert_DTMF_descriptor_request_data>();
             d->pre_roll = 1;
             d->data_length = d->calc_data_length();
             m.add_message(d);
             auto a = std::make_shared<scte104_insert_avail_descriptor_request_data>();
             a->data_length = a->calc_data_length();
             m.add_message(a);
             return m;
         },
         "ff ff 00 17 00 00 00 00 00 00 00 02 01 09 00 02 01 00 01 0a 00 01 00"},
        {"segmentation_without_sub_segment",
         [] {
             scte104_multiple_operation_message m(0, 0, 0, 0, 0);
             // 12 + 4 + 31 = 47, or 0x2f; the flag is the last byte.
             m.add_message(segmentation(0));
             return m;
         },
         std::string("ff ff 00 2f 00 00 00 00 00 00 00 01 01 0b 00 1f ") + kSegHead + " 00"},
        {"segmentation_with_sub_segment",
         [] {
             scte104_multiple_operation_message m(0, 0, 0, 0, 0);
             // The pair adds two bytes to both lengths: data_length goes from 0x1f to 0x21 and
             // messageSize from 0x2f to 0x31.
             m.add_message(segmentation(1));
             return m;
         },
         std::string("ff ff 00 31 00 00 00 00 00 00 00 01 01 0b 00 21 ") + kSegHead + " 01 03 04"},
    };
}

class MessageTable : public ::testing::TestWithParam<MessageCase> {};

// Checks the sizes first, then the written bytes, then a read of the expected bytes rather than of
// the output. A fault shared by the writer and the reader therefore can't cancel itself out.
TEST_P(MessageTable, WritesTheWireBytesAndReadsThemBack)
{
    const MessageCase& c = GetParam();
    const auto built = c.build();
    const auto wire = hex(c.wire);
    // Fatal, because write_all takes its buffer size from messageSize. The next check makes sure
    // that the stored size and a freshly computed one agree.
    ASSERT_EQ(built.messageSize, wire.size());
    ASSERT_EQ(built.calc_section_length(), wire.size());
    EXPECT_EQ(to_hex(write_all(built)), to_hex(wire));

    scte104_multiple_operation_message back;
    ASSERT_TRUE(back.read(wire.data(), wire.size()));
    EXPECT_TRUE(back.isEqual(built));
    // Compared both ways, so that a comparison which looks at only one side's list or fields would
    // be caught.
    EXPECT_TRUE(built.isEqual(back));
    // Holds here because the reader knows each operation in this table. An unknown one would be
    // counted in num_ops but not kept in opIDs.
    EXPECT_EQ(back.num_ops, back.opIDs.size());
}

// The case name becomes part of the test name, so it must be unique in the table and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scte104, MessageTable, ::testing::ValuesIn(message_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Reading what others send, including what they should not.

struct ReadCase {
    // One input for the reader and the state it must leave. For a refused input that state is an
    // empty list and a count of zero, not the operations read before the failure.
    const char* name;
    std::string wire;
    bool ok;
    std::vector<std::uint16_t> ops;  // opIDs kept, in order
    // The count announced in the message, which can exceed ops.size(): three operations with an
    // unknown one in the middle give 3 here but two kept ids.
    int num_ops;
};

// Failures name the case rather than dump its bytes.
void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadTable : public ::testing::TestWithParam<ReadCase> {};

// Starts from a message that already holds an operation, so leftovers would show up as an extra
// id, after a refused read as well as a successful one.
TEST_P(ReadTable, ReadsOrRefuses)
{
    const ReadCase& c = GetParam();
    const auto wire = hex(c.wire);
    scte104_multiple_operation_message m;
    // Something left from an earlier read must not survive.
    m.add_message(time_signal(1));
    // Not fatal, since the list and the count below have to be checked for refused input too.
    EXPECT_EQ(m.read(wire.data(), wire.size()), c.ok);
    std::vector<std::uint16_t> ids;
    for (const auto& op : m.opIDs)
        ids.push_back(op->opID);
    EXPECT_EQ(ids, c.ops);
    EXPECT_EQ(m.num_ops, c.num_ops);
}

// messageSize must match where the operations end, not where the buffer ends. One 18-byte message
// followed by four more bytes is accepted with size 0x12; the same content is refused with 0x11,
// and with 0x13 and one spare byte. Inside an operation the rule is looser: 15 data bytes where 14
// are needed are accepted, but one byte where two are needed is not.
INSTANTIATE_TEST_SUITE_P(
    Scte104, ReadTable,
    ::testing::Values(
        ReadCase{"unknown_operation_is_passed_over",
                 "ff ff 00 1f 00 00 00 00 00 00 00 03 01 04 00 02 00 64 01 02 00 03 aa bb cc 01 04 00 02 00 c8",
                 true,
                 {0x0104, 0x0104},
                 3},
        ReadCase{"splice_request_with_a_trailing_flag",
                 "ff ff 00 25 00 00 00 00 00 00 00 02 01 01 00 0f 01 00 00 00 01 00 01 03 e8 00 00 00 00 00 01"
                 " 01 04 00 02 00 c8",
                 true,
                 {0x0101, 0x0104},
                 2},
        ReadCase{"padding_after_the_message_is_left_alone",
                 "ff ff 00 12 00 00 00 00 00 00 00 01 01 04 00 02 00 64 00 00 00 00",
                 true,
                 {0x0104},
                 1},
        ReadCase{"reserved_not_ffff", "ff fe 00 0c 00 00 00 00 00 00 00 00", false, {}, 0},
        ReadCase{"single_operation_message", "00 03 00 15 00 00 00 00 00 00 01 00 00", false, {}, 0},
        ReadCase{"message_size_below_header", "ff ff 00 0b 00 00 00 00 00 00 00 00", false, {}, 0},
        ReadCase{"message_size_past_data", "ff ff 00 0d 00 00 00 00 00 00 00 00", false, {}, 0},
        ReadCase{"message_size_longer_than_content",
                 "ff ff 00 13 00 00 00 00 00 00 00 01 01 04 00 02 00 64 00",
                 false,
                 {},
                 0},
        ReadCase{
            "message_size_shorter_than_content", "ff ff 00 11 00 00 00 00 00 00 00 01 01 04 00 02 00 64", false, {}, 0},
        ReadCase{"operation_runs_past_message", "ff ff 00 12 00 00 00 00 00 00 00 01 01 04 00 04 00 64", false, {}, 0},
        ReadCase{"unknown_operation_runs_past_message",
                 "ff ff 00 12 00 00 00 00 00 00 00 01 01 02 00 09 00 64",
                 false,
                 {},
                 0},
        ReadCase{"operation_shorter_than_its_fields",
                 "ff ff 00 17 00 00 00 00 00 00 00 02 01 04 00 02 00 64 01 04 00 01 00",
                 false,
                 {},
                 0},
        ReadCase{"data_ends_inside_an_operation",
                 "ff ff 00 1e 00 00 00 00 00 00 00 01 01 01 00 0e 01 12 34 56 78 01 02",
                 false,
                 {},
                 0},
        ReadCase{"more_operations_announced_than_framed",
                 "ff ff 00 12 00 00 00 00 00 00 00 02 01 04 00 02 00 64",
                 false,
                 {},
                 0},
        ReadCase{"dtmf_count_beyond_its_operation",
                 "ff ff 00 14 00 00 00 00 00 00 00 01 01 09 00 04 00 05 31 32",
                 false,
                 {},
                 0},
        ReadCase{"avail_count_beyond_its_operation",
                 "ff ff 00 15 00 00 00 00 00 00 00 01 01 0a 00 05 02 00 00 00 01",
                 false,
                 {},
                 0},
        ReadCase{"upid_beyond_its_operation",
                 "ff ff 00 23 00 00 00 00 00 00 00 01 01 0b 00 13 00 00 00 01 00 00 00 09 20 01 02 03 04 05 06 07"
                 " 08 09 0a",
                 false,
                 {},
                 0},
        ReadCase{"time_bytes_missing", "ff ff 00 0c 00 00 00 00 00 00 01 00", false, {}, 0},
        ReadCase{"header_only_cut", "ff ff 00", false, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The table above compares ids only; this looks at the values. If the three data bytes were not
// skipped exactly, the last time signal would be read from the wrong offset and would not give
// 200.
TEST(Scte104Read, OperationAfterAnUnknownOneKeepsItsOwnValues)
{
    // Opcode 0x0102 with three data bytes sits between two time signals.
    const auto wire =
        hex("ff ff 00 1f 00 00 00 00 00 00 00 03 01 04 00 02 00 64 01 02 00 03 aa bb cc 01 04 00 02 00 c8");
    scte104_multiple_operation_message m;
    ASSERT_TRUE(m.read(wire.data(), wire.size()));
    // Fatal, because the lines below index both elements and cast them without a type check.
    ASSERT_EQ(m.opIDs.size(), 2u);
    EXPECT_EQ(std::static_pointer_cast<scte104_time_signal_request_data>(m.opIDs[0])->pre_roll_time, 100);
    EXPECT_EQ(std::static_pointer_cast<scte104_time_signal_request_data>(m.opIDs[1])->pre_roll_time, 200);
    // The size stays as received. It still counts the seven bytes of the skipped operation,
    // although the two kept ones need only 12 + 6 + 6 = 24.
    EXPECT_EQ(m.messageSize, 0x1f);
}

// The splice request declares 15 data bytes, one more than its fields fill. The reader has to step
// over the extra byte to find the time signal, yet keep 15 so that the message can be written
// again at its old size of 37.
TEST(Scte104Read, LongerSpliceRequestKeepsItsDeclaredLength)
{
    const auto wire = hex("ff ff 00 25 00 00 00 00 00 00 00 02 01 01 00 0f 01 00 00 00 01 00 01 03 e8 00 00 00 00 00 01"
                          " 01 04 00 02 00 c8");
    scte104_multiple_operation_message m;
    ASSERT_TRUE(m.read(wire.data(), wire.size()));
    // Gives null both when no such opID is in the list and when the object has another type, so
    // the check that follows covers both.
    auto sr = std::dynamic_pointer_cast<scte104_splice_request_data>(m.find_opID(0x0101));
    ASSERT_TRUE(sr);
    EXPECT_EQ(sr->data_length, 15);
    EXPECT_EQ(sr->splice_event_id, 1u);
    EXPECT_EQ(sr->pre_roll_time, 1000);
    auto ts = std::dynamic_pointer_cast<scte104_time_signal_request_data>(m.find_opID(0x0104));
    ASSERT_TRUE(ts);
    EXPECT_EQ(ts->pre_roll_time, 200);
    // Written again, the unmodelled byte goes out as zero and the framing holds.
    std::vector<std::uint8_t> out(m.messageSize);
    ASSERT_TRUE(m.write(out.data(), out.size()));
    auto expected = wire;
    // Index 30 is the extra byte: 12 header bytes, 4 of framing and the 14 known data bytes come
    // before it.
    expected[30] = 0;
    EXPECT_EQ(to_hex(out), to_hex(expected));
}

// One flag value combined with one tail. The cases show that the length of the data, not the flag,
// decides whether the pair is read.
struct SubSegmentCase {
    const char* name;
    // Not limited to 0 and 1: the value 2 is also tried and must come back unchanged.
    std::uint8_t flag;
    const char* tail;  // bytes after insert_sub_segment_info in the operation
    bool has_pair;
    // Null and "" differ: null expects the write to fail, while "" expects it to succeed with
    // nothing after the flag.
    const char* written_tail;  // the same bytes written back; null: the write refuses
};

// Failures name the case rather than dump its bytes.
void PrintTo(const SubSegmentCase& c, std::ostream* os)
{
    *os << c.name;
}

class SubSegmentTable : public ::testing::TestWithParam<SubSegmentCase> {};

// Builds the message by hand, reads it, checks the pair and the fields before it, then writes it
// again. A single byte left after the flag must not be taken for half a pair.
TEST_P(SubSegmentTable, PairIsReadExactlyWhenTheLengthCarriesIt)
{
    const auto& c = GetParam();
    auto op_bytes = hex(kSegHead);
    op_bytes.push_back(c.flag);
    for (auto b : hex(c.tail))
        op_bytes.push_back(b);
    // The zeros at index 3 and 15 are the low bytes of messageSize and data_length, filled in
    // below. One byte is enough for each, as the longest case here is 50 bytes in total.
    std::vector<std::uint8_t> wire = hex("ff ff 00 00 00 00 00 00 00 00 00 01 01 0b 00 00");
    // Must run before the insert, while wire.size() is still the 16 bytes of header and framing.
    // With the pair this gives 16 + 33 = 49, and data_length becomes 33.
    wire[3] = static_cast<std::uint8_t>(wire.size() + op_bytes.size());
    wire[15] = static_cast<std::uint8_t>(op_bytes.size());
    wire.insert(wire.end(), op_bytes.begin(), op_bytes.end());

    scte104_multiple_operation_message m;
    // Expected to succeed for all cases, including the flag of 1 with no pair: that message can be
    // read but not written back.
    ASSERT_TRUE(m.read(wire.data(), wire.size()));
    auto seg = std::dynamic_pointer_cast<scte104_insert_segmentation_descriptor_request_data>(m.find_opID(0x010B));
    ASSERT_TRUE(seg);
    EXPECT_EQ(seg->insert_sub_segment_info, c.flag);
    // Zero when no pair was carried, even if the flag is 1.
    EXPECT_EQ(seg->sub_segment_num, c.has_pair ? 3 : 0);
    EXPECT_EQ(seg->sub_segments_expected, c.has_pair ? 4 : 0);
    // This field and the next lie before the flag, so they show that the tail did not disturb what
    // was read earlier.
    EXPECT_EQ(seg->segmentation_upid.size(), 12u);
    EXPECT_EQ(seg->device_restrictions, 2);

    // Written back: the pair as read, whatever the flag; bytes this system
    // does not model go out as zeros under the same framing.
    std::vector<std::uint8_t> out(m.messageSize);
    // The flag of 1 calls for a pair, but the kept data_length of 31 has no room for it, so
    // neither writing it nor leaving it out would be consistent.
    if (!c.written_tail) {
        EXPECT_FALSE(m.write(out.data(), out.size()));
        return;
    }
    ASSERT_TRUE(m.write(out.data(), out.size()));
    auto expected = wire;
    const auto tail = hex(c.written_tail);
    // Replaces only the last tail.size() bytes: for the tail 03 04 ee just the ee turns to 00. An
    // empty tail copies nothing.
    std::copy(tail.begin(), tail.end(), expected.end() - std::ptrdiff_t(tail.size()));
    EXPECT_EQ(to_hex(out), to_hex(expected));
    scte104_multiple_operation_message back;
    ASSERT_TRUE(back.read(out.data(), out.size()));
    // Equal even where ee was written back as 00, because a byte that was not modelled is not part
    // of the comparison.
    EXPECT_TRUE(back.isEqual(m));
}

INSTANTIATE_TEST_SUITE_P(Scte104, SubSegmentTable,
                         ::testing::Values(SubSegmentCase{"flag_and_pair", 1, "03 04", true, "03 04"},
                                           SubSegmentCase{"flag_without_pair", 1, "", false, nullptr},
                                           SubSegmentCase{"no_flag_no_pair", 0, "", false, ""},
                                           SubSegmentCase{"pair_then_a_later_field", 1, "03 04 ee", true, "03 04 00"},
                                           SubSegmentCase{"pair_without_flag", 0, "03 04", true, "03 04"},
                                           SubSegmentCase{"pair_with_another_flag_value", 2, "03 04", true, "03 04"},
                                           SubSegmentCase{"no_flag_one_later_byte", 0, "ee", false, "00"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The table's case of a flag without a pair writes into a buffer of exactly messageSize, where a
// refusal could also come from lack of room. The 256 bytes here rule that out, leaving the
// mismatch with data_length as the cause.
TEST(Scte104Read, AnnouncedButMissingSubSegmentPairIsNotWrittenUnderTheOldLength)
{
    auto op_bytes = hex(kSegHead);
    op_bytes.push_back(1);
    std::vector<std::uint8_t> wire = hex("ff ff 00 2f 00 00 00 00 00 00 00 01 01 0b 00 1f");
    wire.insert(wire.end(), op_bytes.begin(), op_bytes.end());
    scte104_multiple_operation_message m;
    ASSERT_TRUE(m.read(wire.data(), wire.size()));
    std::vector<std::uint8_t> out(256);
    EXPECT_FALSE(m.write(out.data(), out.size()));
}

// The null calls pass 12 and 13, the header sizes of the two message kinds, so the length alone
// gives no reason to refuse. The other calls pair a valid pointer with length zero.
TEST(Scte104Read, NullOrEmptyInputIsRefused)
{
    scte104_multiple_operation_message m;
    const std::uint8_t b[1] = {0xff};
    EXPECT_FALSE(m.read(nullptr, 12));
    EXPECT_FALSE(m.read(b, 0));
    scte104_single_operation_message s;
    EXPECT_FALSE(s.read(nullptr, 13));
    EXPECT_FALSE(s.read(b, 0));
}

// The first message is 18 bytes and the second 12. If the first read stopped early or went too
// far, the second would start at the wrong byte and would not find its ff ff marker.
TEST(Scte104Read, ReaderMovesToTheMessageEnd)
{
    // Two messages back to back in one buffer.
    const auto wire = hex("ff ff 00 12 00 00 00 00 00 00 00 01 01 04 00 02 00 64"
                          " ff ff 00 0c 01 00 00 00 00 00 00 00");
    ts_reader r(wire.data(), wire.size());
    scte104_multiple_operation_message a, b;
    ASSERT_TRUE(a.read(r));
    ASSERT_TRUE(b.read(r));
    EXPECT_EQ(a.num_ops, 1);
    EXPECT_EQ(b.protocol_version, 1);
    // getLength() gives what is left to read, so zero means that both messages together used up
    // all 30 bytes.
    EXPECT_EQ(r.getLength(), 0u);
}

// ---------------------------------------------------------------------------
// Writing

TEST(Scte104Write, RefusesWhatWouldComeOutInconsistent)
{
    // `spoil` makes one inconsistency in a message that is otherwise well formed.
    struct Case {
        const char* name;
        std::function<void(scte104_multiple_operation_message&)> spoil;
    };
    // Where a change also moves the total size or the count, the case corrects that too. Otherwise
    // the write could refuse for the wrong reason and the intended check would go untested.
    const std::vector<Case> cases = {
        {"stale_message_size", [](auto& m) { m.messageSize = 12; }},
        {"num_ops_not_the_list", [](auto& m) { m.num_ops = 3; }},
        {"reserved_not_ffff", [](auto& m) { m.Reserved = 0x1234; }},
        {"null_operation",
         [](auto& m) {
             // num_ops is raised to 3 along with the push, so the count matches the list and the
             // null entry itself is what is wrong.
             m.opIDs.push_back(nullptr);
             m.num_ops = 3;
         }},
        {"data_length_short_of_the_data",
         [](auto& m) {
             // The splice request needs 14 bytes. messageSize is computed again from the false 10,
             // so the two lengths agree with each other but not with the data.
             m.opIDs[0]->data_length = 10;
             m.messageSize = m.calc_section_length();
         }},
        {"dtmf_count_past_the_characters",
         [](auto& m) {
             // Index 1 is the DTMF operation that the loop below adds second; the cast is
             // unchecked and depends on that order.
             auto d = std::static_pointer_cast<scte104_insert_DTMF_descriptor_request_data>(m.opIDs[1]);
             d->dtmf_length = 200;  // only two held: must not read past them
         }},
        {"upid_length_past_the_bytes",
         [](auto& m) {
             auto s = segmentation(0);
             // Raised only after segmentation() has stored data_length, so the operation claims 40
             // UPID bytes while holding 12 and being framed for 12.
             s->segmentation_upid_length = 40;
             m.opIDs[0] = s;
             m.messageSize = m.calc_section_length();
         }},
        {"avail_count_not_the_list",
         [](auto& m) {
             auto a = std::make_shared<scte104_insert_avail_descriptor_request_data>();
             // Three announced, one held. The count has to be checked against the list before the
             // ids are written, or the write would run past its end.
             a->num_provider_avails = 3;
             a->provider_avail_ids = {1};
             a->data_length = a->calc_data_length();
             m.opIDs[0] = a;
             m.messageSize = m.calc_section_length();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new message for each case, because spoil changes it in place. Unspoiled it takes 12 +
        // 18 + 8 = 38 bytes.
        scte104_multiple_operation_message m(0, 0, 0, 0, 0);
        m.add_message(splice_request(1));
        auto d = std::make_shared<scte104_insert_DTMF_descriptor_request_data>();
        d->dtmf_length = 2;
        d->DTMF_char = {'1', '2'};
        d->data_length = d->calc_data_length();
        m.add_message(d);
        c.spoil(m);
        // Far more room than the 38 bytes needed, so a refusal can't be put down to a short
        // buffer.
        std::vector<std::uint8_t> out(512, 0xAA);
        EXPECT_FALSE(m.write(out.data(), out.size()));
    }
}

// Tries each length from 1 to 66 for a 67-byte message (12 + 18 + 37), so the cut falls once at
// each byte boundary, including inside multi-byte fields.
TEST(Scte104Write, NeverStoresPastTheBuffer)
{
    scte104_multiple_operation_message m(0, 0, 0, 0, 0);
    m.add_message(splice_request(1));
    m.add_message(segmentation(1));
    std::vector<std::uint8_t> full(m.messageSize);
    // The complete output serves as the reference for the partial writes below, so this has to
    // succeed first.
    ASSERT_TRUE(m.write(full.data(), full.size()));
    for (std::size_t n = 1; n < full.size(); ++n) {
        // The four bytes beyond n are guards: the write is told only n, and a store past that
        // would change an 0xAA.
        std::vector<std::uint8_t> out(n + 4, 0xAA);
        EXPECT_FALSE(m.write(out.data(), n)) << n;
        // The byte form writes nothing into a buffer too small for the message.
        EXPECT_EQ(to_hex(out), to_hex(std::vector<std::uint8_t>(n + 4, 0xAA))) << n;
        // The writer form stops at the buffer's end.
        std::vector<std::uint8_t> out2(n + 4, 0xAA);
        {
            ts_writer w(out2.data(), n);
            EXPECT_FALSE(m.write(w)) << n;
        }
        EXPECT_EQ(to_hex(out2.data() + n, 4), "aa aa aa aa") << n;
        // The writer form has no such all-or-nothing rule: what fits is already in the buffer when
        // it fails, and it equals the start of the full message. A caller has to discard the
        // buffer on false.
        EXPECT_EQ(to_hex(out2.data(), n), to_hex(full.data(), n)) << n;
    }
    EXPECT_FALSE(m.write(nullptr, 100));
}

// ---------------------------------------------------------------------------
// Comparing, finding, adding

TEST(Scte104Compare, EveryFieldCounts)
{
    // Holds one operation of each kind that the changes below touch. It is a function so that each
    // call makes new operations.
    auto base = [] {
        scte104_multiple_operation_message m(1, 2, 3, 4, 5);
        m.timestamp.time_type = 2;
        // The time type is 2 so that these bytes count in the comparison; the vitc_frames change
        // depends on it.
        m.timestamp.time.vitc = {1, 2, 3, 4};
        m.add_message(splice_request(1));
        m.add_message(time_signal(40));
        m.add_message(segmentation(1));
        auto d = std::make_shared<scte104_insert_DTMF_descriptor_request_data>();
        d->dtmf_length = 1;
        d->DTMF_char = {'9'};
        d->data_length = d->calc_data_length();
        m.add_message(d);
        auto a = std::make_shared<scte104_insert_avail_descriptor_request_data>();
        a->num_provider_avails = 1;
        a->provider_avail_ids = {7};
        a->data_length = a->calc_data_length();
        m.add_message(a);
        auto t = std::make_shared<scte104_insert_time_descriptor>();
        t->TAI_seconds = 5;
        t->data_length = t->calc_data_length();
        m.add_message(t);
        return m;
    };
    using M = scte104_multiple_operation_message;
    // This and the next five helpers pick an operation by its position in base() and cast without
    // a check. Reordering the add_message calls there means changing these indices as well.
    auto sr = [](M& m) { return std::static_pointer_cast<scte104_splice_request_data>(m.opIDs[0]); };
    auto ts = [](M& m) { return std::static_pointer_cast<scte104_time_signal_request_data>(m.opIDs[1]); };
    auto sg = [](M& m) {
        return std::static_pointer_cast<scte104_insert_segmentation_descriptor_request_data>(m.opIDs[2]);
    };
    auto dt = [](M& m) { return std::static_pointer_cast<scte104_insert_DTMF_descriptor_request_data>(m.opIDs[3]); };
    auto av = [](M& m) { return std::static_pointer_cast<scte104_insert_avail_descriptor_request_data>(m.opIDs[4]); };
    auto tm = [](M& m) { return std::static_pointer_cast<scte104_insert_time_descriptor>(m.opIDs[5]); };

    // Each entry alters one thing, and leaves counts and sizes as they were: pop_back does not
    // lower num_ops, for instance. Comparing does not need a message that could be written. A new
    // field in an operation needs an entry here.
    const std::vector<std::pair<const char*, std::function<void(M&)>>> changes = {
        {"protocol_version", [](M& m) { m.protocol_version++; }},
        {"AS_index", [](M& m) { m.AS_index++; }},
        {"message_number", [](M& m) { m.message_number++; }},
        {"DPI_PID_index", [](M& m) { m.DPI_PID_index++; }},
        {"SCTE35_protocol_version", [](M& m) { m.SCTE35_protocol_version++; }},
        {"time_type", [](M& m) { m.timestamp.time_type = 3; }},
        {"vitc_frames", [](M& m) { m.timestamp.time.vitc.frames++; }},
        {"operation_order", [](M& m) { std::swap(m.opIDs[0], m.opIDs[1]); }},
        {"one_operation_less", [](M& m) { m.opIDs.pop_back(); }},
        {"splice_insert_type", [&](M& m) { sr(m)->splice_insert_type++; }},
        {"splice_event_id", [&](M& m) { sr(m)->splice_event_id++; }},
        {"unique_program_id", [&](M& m) { sr(m)->unique_program_id++; }},
        {"splice_pre_roll", [&](M& m) { sr(m)->pre_roll_time++; }},
        {"break_duration", [&](M& m) { sr(m)->break_duration++; }},
        {"avail_num", [&](M& m) { sr(m)->avail_num++; }},
        {"avails_expected", [&](M& m) { sr(m)->avails_expected++; }},
        {"auto_return_flag", [&](M& m) { sr(m)->auto_return_flag = 0; }},
        {"time_signal_pre_roll", [&](M& m) { ts(m)->pre_roll_time++; }},
        {"data_length", [&](M& m) { ts(m)->data_length++; }},
        {"seg_event_id", [&](M& m) { sg(m)->segmentation_event_id++; }},
        {"seg_cancel", [&](M& m) { sg(m)->segmentation_event_cancel_indicator = 1; }},
        {"seg_duration", [&](M& m) { sg(m)->duration++; }},
        {"seg_upid_type", [&](M& m) { sg(m)->segmentation_upid_type++; }},
        {"seg_upid_byte", [&](M& m) { sg(m)->segmentation_upid[11]++; }},
        {"seg_type_id", [&](M& m) { sg(m)->segmentation_type_id++; }},
        {"seg_num", [&](M& m) { sg(m)->segment_num++; }},
        {"seg_expected", [&](M& m) { sg(m)->segments_expected++; }},
        {"seg_extension_frames", [&](M& m) { sg(m)->duration_extension_frames++; }},
        {"seg_delivery", [&](M& m) { sg(m)->delivery_not_restricted_flag = 1; }},
        {"seg_web", [&](M& m) { sg(m)->web_delivery_allowed_flag = 0; }},
        {"seg_blackout", [&](M& m) { sg(m)->no_regional_blackout_flag = 0; }},
        {"seg_archive", [&](M& m) { sg(m)->archive_allowed_flag = 1; }},
        {"seg_device", [&](M& m) { sg(m)->device_restrictions = 3; }},
        {"seg_sub_num", [&](M& m) { sg(m)->sub_segment_num++; }},
        {"seg_sub_expected", [&](M& m) { sg(m)->sub_segments_expected++; }},
        {"dtmf_pre_roll", [&](M& m) { dt(m)->pre_roll++; }},
        {"dtmf_char", [&](M& m) { dt(m)->DTMF_char[0] = '#'; }},
        {"avail_id", [&](M& m) { av(m)->provider_avail_ids[0]++; }},
        {"avail_list_longer", [&](M& m) { av(m)->provider_avail_ids.push_back(8); }},
        {"tai_seconds", [&](M& m) { tm(m)->TAI_seconds++; }},
        {"tai_ns", [&](M& m) { tm(m)->TAI_ns++; }},
        {"utc_offset", [&](M& m) { tm(m)->UTC_offset++; }},
    };
    {
        // Without this, a comparison that returned false for everything would pass the loop below.
        M a = base(), b = base();
        EXPECT_TRUE(a.isEqual(b));
    }
    for (const auto& c : changes) {
        SCOPED_TRACE(c.first);
        // Two separate calls rather than a copy: opIDs holds shared pointers, and a change made
        // through an operation shared by both messages would leave them equal.
        M a = base(), b = base();
        c.second(b);
        EXPECT_FALSE(a.isEqual(b));
        EXPECT_FALSE(b.isEqual(a));
    }
}

// The opID and data_length are made the same on purpose, so only the type of the object can tell
// the two apart. A cast based on opID alone would read fields that the other type does not have.
TEST(Scte104Compare, DifferentOperationKindsWithTheSameFramingDiffer)
{
    scte104_time_signal_request_data t;
    scte104_splice_request_data s;
    s.opID = t.opID;
    s.data_length = t.data_length;
    EXPECT_FALSE(t.isEqual(&s));
    EXPECT_FALSE(s.isEqual(&t));
    EXPECT_FALSE(s.isEqual(nullptr));
}

// Two operations share the opID 0x0104, so the result also depends on order. Comparing pointers
// shows that the stored operation itself is returned, not an equal copy.
TEST(Scte104Find, FirstMatchOrNothing)
{
    scte104_multiple_operation_message m(0, 0, 0, 0, 0);
    auto first = time_signal(1), second = time_signal(2);
    m.add_message(splice_request(1));
    m.add_message(first);
    m.add_message(second);
    EXPECT_EQ(m.find_opID(0x0104), first);
    EXPECT_EQ(m.find_opID(0x010B), nullptr);
}

// Covers the two limits of a message, 255 operations and 65535 bytes. A refused add must leave the
// count, the list and the size as they were.
TEST(Scte104Add, KeepsCountAndSizeAndRefusesOverflow)
{
    scte104_multiple_operation_message m(0, 0, 0, 0, 0);
    EXPECT_FALSE(m.add_message(std::shared_ptr<scte104_time_signal_request_data>()));
    // Added without calc_data_length(), to show that add_message goes by the stored value: the
    // size becomes 12 + 4 + 0 = 16, not 18. The next one, with its length set, adds six and gives
    // 22.
    auto bare = std::make_shared<scte104_time_signal_request_data>();  // data_length still 0
    ASSERT_TRUE(m.add_message(bare));
    EXPECT_EQ(m.num_ops, 1);
    EXPECT_EQ(m.messageSize, 16);
    ASSERT_TRUE(m.add_message(time_signal(5)));
    EXPECT_EQ(m.messageSize, 22);
    // Starts at 2 because two operations are already in, so it adds 253 and ends at 255, the
    // highest count that one byte can hold.
    for (int i = 2; i < 255; ++i)
        ASSERT_TRUE(m.add_message(time_signal(5)));
    EXPECT_EQ(m.num_ops, 255);
    EXPECT_FALSE(m.add_message(time_signal(5)));
    EXPECT_EQ(m.num_ops, 255);
    EXPECT_EQ(m.opIDs.size(), 255u);

    // A message may not grow past what its 16-bit size can say.
    scte104_multiple_operation_message big(0, 0, 0, 0, 0);
    auto huge = std::make_shared<scte104_insert_avail_descriptor_request_data>();
    // Only the declared length is large; no ids are held. It gives 12 + 4 + 65516 = 65532, which
    // still fits in 16 bits, while six more would make 65538 and wrap around to 2.
    huge->data_length = 0xFFEC;
    ASSERT_TRUE(big.add_message(huge));
    EXPECT_FALSE(big.add_message(time_signal(5)));
    EXPECT_EQ(big.messageSize, 12 + 4 + 0xFFEC);
}

// ---------------------------------------------------------------------------
// Single operation message

TEST(Scte104Single, AliveRequestAndOtherOperations)
{
    // `ok` and `alive` are separate because a message of another kind can be read successfully
    // without producing alive data.
    struct Case {
        const char* name;
        const char* wire;
        bool ok;
        bool alive;
        std::uint32_t seconds, microseconds;
    };
    // The header here is 13 bytes, and an alive request adds eight for its time, so the valid
    // sizes are 0x0d and 0x15. The cut case announces 21 bytes but supplies 17.
    const Case cases[] = {
        {"alive_request", "00 03 00 15 00 00 00 00 01 02 03 00 04 5f 5e 10 00 00 07 a1 20", true, true, 0x5F5E1000,
         500000},
        {"init_request_header_only", "00 01 00 0d 00 00 00 00 01 02 03 00 04", true, false, 0, 0},
        {"alive_request_missing_time", "00 03 00 0d 00 00 00 00 01 02 03 00 04", false, false, 0, 0},
        {"alive_request_cut", "00 03 00 15 00 00 00 00 01 02 03 00 04 5f 5e 10 00", false, false, 0, 0},
        {"size_below_header", "00 01 00 0c 00 00 00 00 01 02 03 00 04", false, false, 0, 0},
        {"multiple_operation_marker", "ff ff 00 0d 00 00 00 00 01 02 03 00 04", false, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto wire = hex(c.wire);
        // New for each case: the object keeps its data from one read to the next, so reusing it
        // would let an earlier alive request show up in a later case.
        scte104_single_operation_message s;
        EXPECT_EQ(s.read(wire.data(), wire.size()), c.ok);
        auto alive = std::dynamic_pointer_cast<scte104_alive_request_data>(s.pOpID);
        EXPECT_EQ(bool(alive), c.alive);
        // Values and the write are checked only for an alive request that was read; the other
        // cases end with the two checks above.
        if (!c.ok || !alive)
            continue;
        EXPECT_EQ(alive->time.seconds, c.seconds);
        // 00 07 a1 20 is 500000, so this is a full four-byte field, unlike the two-byte one in the
        // UTC timestamp of the other message kind.
        EXPECT_EQ(alive->time.microseconds, c.microseconds);
        EXPECT_EQ(s.message_number, 3);
        EXPECT_EQ(s.DPI_PID_index, 4);
        std::vector<std::uint8_t> out(s.messageSize);
        ASSERT_TRUE(s.write(out.data(), out.size()));
        EXPECT_EQ(to_hex(out), to_hex(wire));
    }
}

// Reading a message without alive data leaves pOpID as it was. A non-null pOpID therefore does not
// tell what the last message was; opID does.
TEST(Scte104Single, ReadOfAnotherOperationKeepsEarlierData)
{
    scte104_single_operation_message s;
    const auto alive = hex("00 03 00 15 00 00 00 00 00 00 00 00 00 00 00 00 2a 00 00 00 00");
    ASSERT_TRUE(s.read(alive.data(), alive.size()));
    const auto other = hex("00 01 00 0d 00 00 00 00 00 00 00 00 00");
    ASSERT_TRUE(s.read(other.data(), other.size()));
    auto a = std::dynamic_pointer_cast<scte104_alive_request_data>(s.pOpID);
    ASSERT_TRUE(a);
    // 42 is the 2a of the first message, still there after the second read, while opID below
    // already belongs to the second.
    EXPECT_EQ(a->time.seconds, 42u);
    EXPECT_EQ(s.opID, 1);
}

}  // namespace

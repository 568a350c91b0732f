/*
 * Checks the exact log lines that mom_to_text and timestamp_to_text produce for SCTE-104 messages.
 * Most tests build a message in memory, add operations to it and compare the whole returned
 * string, so spacing and punctuation count as much as the values. The splice() helper and
 * kSpliceText belong together: the text spells out the values the helper sets, and a change to one
 * needs the same change in the other. The last test sends a message through write and read first,
 * so that its text depends on what survives in the bytes.
 */
#include "vt_kr_capture/vt_scte104_text.h"

#include <gtest/gtest.h>

#include <memory>

using namespace mpegcore;

namespace {

std::shared_ptr<scte104_splice_request_data> splice()
{
    auto sr = std::make_shared<scte104_splice_request_data>();
    sr->splice_insert_type = 1;
    sr->splice_event_id = 12345;
    sr->unique_program_id = 7;
    sr->pre_roll_time = 4000;
    sr->break_duration = 300;
    sr->avail_num = 0;
    sr->avails_expected = 0;
    sr->auto_return_flag = 1;
    // Taken last, when the fields it may depend on have their values.
    sr->data_length = sr->calc_data_length();
    return sr;
}

// An operation the message reader does not build, as an automation system
// may send it.
struct other_operation : scte104_multiple_message_t {
    // Only the id varies. The type derives straight from the base message, so even with the id
    // 0x0101 it is not a scte104_splice_request_data.
    explicit other_operation(uint16_t id) : scte104_multiple_message_t(id) {}
    uint16_t calc_data_length() const override { return 0; }
    bool write(ts_writer&) const override { return true; }
    bool read(ts_reader&) override { return true; }
};

// The leading space is part of the operation's text. With the ", " that ends the num_ops part, the
// line has two spaces before the name.
const char* const kSpliceText =
    " splice_request_data splice_insert_type=1, splice_event_id=12345, unique_program_id=7, pre_roll_time=4000, "
    "brk_duration=300, avail_num=0, avails_expected=0, auto_return_flag=1";

}  // namespace

TEST(Scte104Text, SpliceRequestWithoutTimestamp)
{
    scte104_multiple_operation_message m;
    ASSERT_TRUE(m.add_message(splice()));
    // The timestamp is left as constructed, and then the whole [timestamp=...] part is absent, not
    // printed as unknown.
    EXPECT_EQ(mom_to_text(9, m), std::string("SCTE-104: [line=9], [num_ops=1], ") + kSpliceText);
}

TEST(Scte104Text, VitcTimestampAndATimeSignal)
{
    scte104_multiple_operation_message m;
    m.timestamp.time_type = 2;
    m.timestamp.time.vitc = {10, 20, 30, 12};
    ASSERT_TRUE(m.add_message(splice()));
    ASSERT_TRUE(m.add_message(std::make_shared<scte104_time_signal_request_data>()));
    EXPECT_EQ(mom_to_text(9, m),
              std::string("SCTE-104: [line=9], [timestamp=time_type=2, 10:20:30:12], [num_ops=2], ") + kSpliceText +
                  " klvanc_time_signal_request_data ");
}

TEST(Scte104Text, MessageWithoutOperations)
{
    scte104_multiple_operation_message m;
    // The largest 32-bit value would come out as -1 if the line number were formatted as signed.
    // The separator after num_ops stays even when no operation follows.
    EXPECT_EQ(mom_to_text(4294967295u, m), "SCTE-104: [line=4294967295], [num_ops=0], ");
}

TEST(Scte104Text, OperationNames)
{
    struct Case {
        uint16_t id;
        const char* text;
    };
    // Known names are wrapped in spaces, while the unknown text has a space only at its end.
    const Case cases[] = {
        {0x0104, " klvanc_time_signal_request_data "},
        {0x0108, " klvanc_insert_descriptor_request_data "},
        {0x0109, " klvanc_dtmf_descriptor_request_data "},
        {0x010A, " klvanc_avail_descriptor_request_data "},
        {0x010B, " klvanc_segmentation_descriptor_request_data "},
        {0x010C, " klvanc_proprietary_command_request_data "},
        {0x010F, " klvanc_tier_data "},
        {0x0110, " klvanc_time_descriptor_data "},
        {0x0102, "unknown message "},
        {0x0111, "unknown message "},
        {0x0000, "unknown message "},
        // The splice request id on an operation that is not one.
        {0x0101, "unknown message "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        scte104_multiple_operation_message m;
        ASSERT_TRUE(m.add_message(std::make_shared<other_operation>(c.id)));
        EXPECT_EQ(mom_to_text(21, m), std::string("SCTE-104: [line=21], [num_ops=1], ") + c.text);
    }
}

TEST(Scte104Text, Timestamps)
{
    struct Case {
        uint8_t type;
        const char* text;
    };
    // The largest field values show that nothing is cut or printed as signed. Types outside 1 to 3
    // still print their number, and 255 must appear as digits, not as a character.
    const Case cases[] = {
        {0, "time_type=0, Unknown timestamp"}, {1, "time_type=1, 4294967295:65535"},
        {2, "time_type=2, 23:59:59:29"},       {3, "time_type=3, 255:0"},
        {7, "time_type=7, Unknown timestamp"}, {255, "time_type=255, Unknown timestamp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        scte104_timestamp_t ts;
        ts.time_type = c.type;
        if (c.type == 1)
            ts.time.utc = {4294967295u, 65535};
        if (c.type == 2)
            ts.time.vitc = {23, 59, 59, 29};
        if (c.type == 3)
            ts.time.gpi = {255, 0};
        EXPECT_EQ(timestamp_to_text(ts), c.text);
    }
}

TEST(Scte104Text, ReadMessageGivesTheSameLine)
{
    scte104_multiple_operation_message m(0, 0, 1, 0, 0);
    m.timestamp.time_type = 3;
    m.timestamp.time.gpi = {4, 1};
    ASSERT_TRUE(m.add_message(splice()));
    // The size must be set before the buffer is made, since it gives both the buffer's length and
    // the limit passed to write.
    m.messageSize = m.calc_section_length();
    std::vector<unsigned char> bytes(m.messageSize);
    ASSERT_TRUE(m.write(bytes.data(), bytes.size()));
    // A fresh object, so the values in the text can only come from the bytes read.
    scte104_multiple_operation_message back;
    ASSERT_TRUE(back.read(bytes.data(), bytes.size()));
    EXPECT_EQ(mom_to_text(12, back),
              std::string("SCTE-104: [line=12], [timestamp=time_type=3, 4:1], [num_ops=1], ") + kSpliceText);
}

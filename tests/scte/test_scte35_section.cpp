// splice_info_section: the public sample messages and our own sections read to
// the right fields and write back byte for byte; malformed sections are
// refused; writers never run past their buffer.
#include "mpegcore/scte/scte35.h"
#include "scte35_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

using namespace mpegcore;
using namespace sctetest;
using vttest::to_hex;

namespace {

// Two tables drive most of the checks: one of valid sections, each with a function that inspects
// the decoded fields, and one of sections that must be refused. The valid ones go through reading,
// writing, truncation, short buffers and copying, so a new entry gets all of these at once. Single
// tests then cover reader position, clearing, inconsistent content and length limits. Output is
// compared as hex text, and guard bytes behind a buffer show whether a writer ran past its end.
template <class T>
std::shared_ptr<T> nth(const splice_info_section& s, std::size_t i)
{
    // The index must be below the number of descriptors, since nothing stops the iterator at the
    // end. The result is null if the descriptor there has another class.
    auto it = s.descriptors.descriptor.begin();
    std::advance(it, i);
    return std::dynamic_pointer_cast<T>(*it);
}

// One valid section. The name also becomes part of the test's name, so it must be unique and use
// only letters, digits and underscores.
struct SectionCase {
    const char* name;
    Bytes bytes;
    // Called after a successful read. An ASSERT inside returns from this function only, and the
    // round trip that follows still runs.
    std::function<void(const splice_info_section&)> check;
};

// GoogleTest finds this overload by argument lookup and prints the name where it would otherwise
// dump the object's bytes.
void PrintTo(const SectionCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<SectionCase> sectionCases()
{
    return {
        {"sample_time_signal_po_start", sample_time_signal_po_start(),
         [](const splice_info_section& s) {
             // The length counts what follows it: 17 fixed bytes including the CRC, 5 of command
             // and 30 of descriptors give 52, and the whole section is 55 bytes.
             EXPECT_EQ(s.section_length, 52);
             EXPECT_EQ(s.cw_index, 0xFF);
             EXPECT_EQ(s.reserved1, 0xFFF);
             EXPECT_EQ(s.splice_command_type, time_signal_command_type);
             EXPECT_EQ(s.splice_command_length, 5);
             const splice_time_t* t = s.command<splice_time_t>();
             ASSERT_NE(t, nullptr);
             EXPECT_EQ(t->time_specified_flag, 1);
             EXPECT_EQ(t->pts_time, 0x072BD0050ull);
             // One descriptor: 2 bytes of tag and length and a body of 28, made of 4 for the
             // identifier, 4 for the event id, 2 for indicator and flags, 5 for the duration, 10
             // for UPID type, length and value, and 3 for the type and segment numbers.
             EXPECT_EQ(s.descriptor_loop_length, 30);
             ASSERT_EQ(s.descriptors.descriptor.size(), 1u);
             auto d = nth<scte35_segmentation_descriptor>(s, 0);
             ASSERT_NE(d, nullptr);
             EXPECT_EQ(d->identifier, kSpliceDescriptorIdentifier);
             EXPECT_EQ(d->segmentation_event_id, 0x4800008Eu);
             EXPECT_EQ(d->program_segmentation_flag, 1);
             EXPECT_EQ(d->segmentation_duration_flag, 1);
             // With this flag at 0 the next five bits hold the four restriction fields checked
             // below; with it at 1 they are reserved.
             EXPECT_EQ(d->delivery_not_restricted_flag, 0);
             EXPECT_EQ(d->web_delivery_allowed_flag, 0);
             EXPECT_EQ(d->no_regional_blackout_flag, 1);
             EXPECT_EQ(d->archive_allowed_flag, 1);
             EXPECT_EQ(d->device_restrictions, 3);
             // 307 seconds on the 90 kHz clock: 307 * 90000 = 27630000.
             EXPECT_EQ(d->segmentation_duration, 27630000u);
             EXPECT_EQ(d->segmentation_upid_type, 8);
             EXPECT_EQ(to_hex(d->segmentation_upid), "00 00 00 00 2c a0 a1 8a");
             EXPECT_EQ(d->segmentation_type_id, 0x34);
             EXPECT_EQ(d->segment_num, 2);
             EXPECT_EQ(d->segments_expected, 0);
             EXPECT_EQ(s.CRC_32, 0x9AC9D17Eu);
         }},
        {"sample_splice_insert", sample_splice_insert(),
         [](const splice_info_section& s) {
             EXPECT_EQ(s.splice_command_type, splice_insert_command_type);
             // Event id 4, cancel byte 1, flags 1, splice time 5, break duration 5, program id 2
             // and the two avail counters 1 each: 20 bytes.
             EXPECT_EQ(s.splice_command_length, 20);
             const splice_insert_t* c = s.command<splice_insert_t>();
             ASSERT_NE(c, nullptr);
             EXPECT_EQ(c->splice_event_id, 0x4800008Fu);
             EXPECT_EQ(c->out_of_network_indicator, 1);
             EXPECT_EQ(c->program_splice_flag, 1);
             EXPECT_EQ(c->duration_flag, 1);
             EXPECT_EQ(c->splice_time.pts_time, 0x07369C02Eull);
             EXPECT_EQ(c->break_duration.auto_return, 1);
             EXPECT_EQ(c->break_duration.duration, 0x052CCF5ull);
             ASSERT_EQ(s.descriptors.descriptor.size(), 1u);
             auto a = nth<avail_descriptor>(s, 0);
             ASSERT_NE(a, nullptr);
             EXPECT_EQ(a->identifier, kSpliceDescriptorIdentifier);
             EXPECT_EQ(a->provider_avail_id, 0x135u);
         }},
        {"sample_time_signal_po_end", sample_time_signal_po_end(),
         [](const splice_info_section& s) {
             EXPECT_EQ(s.command<splice_time_t>()->pts_time, 0x0746290A0ull);
             auto d = nth<scte35_segmentation_descriptor>(s, 0);
             ASSERT_NE(d, nullptr);
             // No duration is coded in this message, unlike in the start sample above.
             EXPECT_EQ(d->segmentation_duration_flag, 0);
             EXPECT_EQ(d->web_delivery_allowed_flag, 1);
             EXPECT_EQ(d->segmentation_type_id, 0x35);
         }},
        {"sample_program_start_end", sample_time_signal_program_start_end(),
         [](const splice_info_section& s) {
             ASSERT_EQ(s.descriptors.descriptor.size(), 2u);
             // The descriptors must stay in stream order: here 0x11 comes before 0x10, so sorting
             // by type would fail.
             EXPECT_EQ(nth<scte35_segmentation_descriptor>(s, 0)->segmentation_type_id, 0x11);
             EXPECT_EQ(nth<scte35_segmentation_descriptor>(s, 1)->segmentation_type_id, 0x10);
         }},
        {"sample_three_descriptors", sample_time_signal_three_descriptors(),
         [](const splice_info_section& s) {
             ASSERT_EQ(s.descriptors.descriptor.size(), 3u);
             EXPECT_EQ(nth<scte35_segmentation_descriptor>(s, 2)->segmentation_event_id, 0x48000027u);
         }},
        {"splice_null", built_splice_null(),
         [](const splice_info_section& s) {
             // The smallest complete section: 11 header bytes after the length field, 2 for the
             // empty loop's length and 4 for the CRC.
             EXPECT_EQ(s.section_length, 17);
             EXPECT_EQ(s.splice_command_type, splice_null_command_type);
             // A command without a body leaves the variant empty, so callers have to tell it apart
             // by splice_command_type.
             EXPECT_TRUE(std::holds_alternative<std::monostate>(s.splice_command));
             EXPECT_TRUE(s.descriptors.descriptor.empty());
         }},
        {"splice_insert_cancel", built_splice_insert_cancel(),
         [](const splice_info_section& s) {
             const splice_insert_t* c = s.command<splice_insert_t>();
             ASSERT_NE(c, nullptr);
             EXPECT_EQ(c->splice_event_id, 0x1234u);
             EXPECT_EQ(c->splice_event_cancel_indicator, 1);
         }},
        {"splice_schedule", built_splice_schedule(),
         [](const splice_info_section& s) {
             const splice_schedule_t* c = s.command<splice_schedule_t>();
             ASSERT_NE(c, nullptr);
             ASSERT_EQ(c->splice_event.size(), 2u);
             // The first event is a cancelled one, which ends early. The second reads correctly
             // only if the parser stopped at the right byte.
             EXPECT_EQ(c->splice_event[0].splice_event_cancel_indicator, 1);
             EXPECT_EQ(c->splice_event[1].utc_splice_time, 0x5F000001u);
         }},
        {"private_command", built_private_command(),
         [](const splice_info_section& s) {
             const private_command_t* c = s.command<private_command_t>();
             ASSERT_NE(c, nullptr);
             EXPECT_EQ(c->identifier, kSpliceDescriptorIdentifier);
             EXPECT_EQ(to_hex(c->private_bytes), "01 02 03");
         }},
        {"bandwidth_with_time_descriptor", built_bandwidth_with_time_descriptor(),
         [](const splice_info_section& s) {
             EXPECT_TRUE(std::holds_alternative<std::monostate>(s.splice_command));
             // find_as looks a descriptor up by its tag, here 3, and gives null if there is none
             // of the requested class.
             auto t = s.descriptors.find_as<scte35_time_descriptor>(3);
             ASSERT_NE(t, nullptr);
             EXPECT_EQ(t->TAI_seconds, 0x00005F000001ull);
             EXPECT_EQ(t->TAI_ns, 5u);
             EXPECT_EQ(t->UTC_offset, 37);
         }},
        {"unknown_command_type_kept_as_bytes", with_crc("fc 30 15 00 00 00 00 00 00 ff ff f0 02 08 aa bb 00 02 01 00"),
         [](const splice_info_section& s) {
             // Type 0x08 has no command class of its own, so the 2 bytes given by
             // splice_command_length are kept as they came and can be written back.
             const unknown_command_t* c = s.command<unknown_command_t>();
             ASSERT_NE(c, nullptr);
             EXPECT_EQ(to_hex(c->command_bytes), "aa bb");
             ASSERT_EQ(s.descriptors.descriptor.size(), 1u);
             // Tag 0x01 with no body cannot be a DTMF descriptor: kept generic.
             EXPECT_EQ(s.descriptors.find_as<scte35_dtmf_descriptor>(1), nullptr);
         }},
    };
}

class SectionCodec : public ::testing::TestWithParam<SectionCase> {};

TEST_P(SectionCodec, ReadsFieldsAndWritesBackSameBytes)
{
    const SectionCase& c = GetParam();
    splice_info_section s;
    ASSERT_TRUE(s.read(c.bytes.data(), c.bytes.size()));
    c.check(s);

    // The writer is told about all the space, 8 spare bytes included, so it must stop at the
    // section's end by its own count and leave the 0xAA bytes alone.
    Bytes out(c.bytes.size() + 8, 0xAA);
    ASSERT_TRUE(s.write(out.data(), out.size()));
    EXPECT_EQ(to_hex(out.data(), c.bytes.size()), to_hex(c.bytes));
    EXPECT_EQ(to_hex(out.data() + c.bytes.size(), 8), "aa aa aa aa aa aa aa aa");

    // RenderTable writes into the object's own buffer, and GetSizeBuffer then tells how much of it
    // the section fills. Both ways of writing must give the same bytes.
    ASSERT_TRUE(s.RenderTable());
    ASSERT_EQ(s.GetSizeBuffer(), c.bytes.size());
    EXPECT_EQ(to_hex(s.GetBuffer(), s.GetSizeBuffer()), to_hex(c.bytes));
}

TEST_P(SectionCodec, EveryTruncationIsRefusedAndLeavesNothing)
{
    const SectionCase& c = GetParam();
    // Starts at 1, as an empty input has a test of its own further down. Every cut is tried, so
    // each field boundary is hit as well as the middle of fields.
    for (std::size_t n = 1; n < c.bytes.size(); ++n) {
        Bytes cut(c.bytes.begin(), c.bytes.begin() + n);  // exact size: ASan sees overreads
        splice_info_section s;
        EXPECT_FALSE(s.read(cut.data(), cut.size())) << n;
        // A refused read must not leave a half-parsed command or descriptor list behind, however
        // far it got.
        EXPECT_TRUE(std::holds_alternative<std::monostate>(s.splice_command)) << n;
        EXPECT_TRUE(s.descriptors.descriptor.empty()) << n;
    }
}

TEST_P(SectionCodec, WriterRefusesEveryShortBufferWithoutOverrun)
{
    const SectionCase& c = GetParam();
    splice_info_section s;
    ASSERT_TRUE(s.read(c.bytes.data(), c.bytes.size()));
    for (std::size_t n = 1; n < c.bytes.size(); ++n) {
        // The writer is told n, while the 8 guard bytes behind really exist, so an overrun shows
        // as a changed byte and not as memory damage.
        Bytes out(n + 8, 0xAA);
        EXPECT_FALSE(s.write(out.data(), n)) << n;
        EXPECT_EQ(to_hex(out.data() + n, 8), "aa aa aa aa aa aa aa aa") << n;
    }
    // An object whose own buffer is one byte too small. copyTo brings over the content but leaves
    // the target's buffer size as it is, so rendering has to fail.
    splice_info_section small(nullptr, c.bytes.size() - 1);
    s.copyTo(&small);
    EXPECT_FALSE(small.RenderTable());
    // After a failed render the size is 0, so a caller that goes by the size does not send a
    // partial section.
    EXPECT_EQ(small.GetSizeBuffer(), 0u);
}

TEST_P(SectionCodec, CopyWritesTheSameBytes)
{
    const SectionCase& c = GetParam();
    splice_info_section s;
    ASSERT_TRUE(s.read(c.bytes.data(), c.bytes.size()));
    splice_info_section t;
    s.copyTo(&t);
    s.Clear();  // the copy shares nothing with the source
    // Exactly the size of the section, so the copy must also fit without spare room.
    Bytes out(c.bytes.size());
    ASSERT_TRUE(t.write(out.data(), out.size()));
    EXPECT_EQ(to_hex(out), to_hex(c.bytes));
}

INSTANTIATE_TEST_SUITE_P(Scte35, SectionCodec, ::testing::ValuesIn(sectionCases()),
                         [](const ::testing::TestParamInfo<SectionCase>& i) { return std::string(i.param.name); });

// One section that must be refused; its name follows the same rules as in SectionCase.
struct RejectCase {
    const char* name;
    Bytes bytes;
};

void PrintTo(const RejectCase& c, std::ostream* os)
{
    *os << c.name;
}

// A splice_null section of the given section_length, its loop filled with
// generic descriptors, complete and with a good CRC.
Bytes long_section(std::size_t length)
{
    // The upper four bits of the length share a byte with the flag bits, which are the 3. For
    // 4093, which is 0xFFD, the text begins "fc 3f fd".
    std::string text = "fc 3" + std::string(1, "0123456789abcdef"[(length >> 8) & 15]);
    char buf[8];
    std::snprintf(buf, sizeof buf, " %02zx", length & 0xFF);
    text += buf;
    // Takes off the 17 bytes that are there without descriptors. A length below 17 would wrap
    // around, so callers must stay at or above it. For 4093 the loop is 4076 bytes.
    std::size_t loop = length - 17;
    std::snprintf(buf, sizeof buf, " %02zx", loop >> 8);
    text += " 00 00 00 00 00 00 ff ff f0 00 00" + std::string(buf);
    std::snprintf(buf, sizeof buf, " %02zx", loop & 0xFF);
    text += buf;
    while (loop > 0) {
        // A descriptor takes at most 257 bytes, 2 of header and 255 of body. 4076 gives 15 full
        // ones, and the 221 bytes left make one with a body of 219. The remainder must not be 1,
        // as no descriptor is that short.
        const std::size_t body = loop >= 257 ? 255 : loop - 2;
        std::snprintf(buf, sizeof buf, " 80 %02zx", body);
        text += buf;
        for (std::size_t i = 0; i < body; ++i)
            text += " 5a";
        loop -= body + 2;
    }
    // The CRC comes last because it covers all the text built so far. The section is then length +
    // 3 bytes long.
    return with_crc(text);
}

std::vector<RejectCase> rejectCases()
{
    Bytes badCrc = sample_splice_insert();
    // Damages the stored CRC and leaves the content intact, the opposite of the flipped payload
    // bit below.
    badCrc.back() ^= 1;
    Bytes flipped = sample_splice_insert();
    flipped[20] ^= 0x40;  // a payload bit: the CRC no longer checks
    // The other malformed entries get a correct CRC from with_crc, so the CRC check cannot hide
    // the fault each is meant to show. For instance, section_length_past_data declares 20 bytes
    // where 17 follow, and command_shorter_than_its_syntax gives a time_signal 2 bytes although
    // its PTS flag calls for 5.
    return {
        {"bad_crc", badCrc},
        {"payload_bit_flipped", flipped},
        {"wrong_table_id", with_crc("fd 30 11 00 00 00 00 00 00 ff ff f0 00 00 00 00")},
        {"private_indicator_set", with_crc("fc 70 11 00 00 00 00 00 00 ff ff f0 00 00 00 00")},
        {"encrypted", with_crc("fc 30 11 00 80 00 00 00 00 ff ff f0 00 00 00 00")},
        {"section_length_past_data", with_crc("fc 30 14 00 00 00 00 00 00 ff ff f0 00 00 00 00")},
        {"section_length_4094", long_section(4094)},
        {"section_length_4095", long_section(4095)},
        {"section_length_below_minimum", with_crc("fc 30 0c 00 00 00 00 00 00 ff ff")},
        {"command_length_past_section", with_crc("fc 30 11 00 00 00 00 00 00 ff ff f0 09 06 00 00")},
        {"command_shorter_than_its_syntax", with_crc("fc 30 13 00 00 00 00 00 00 ff ff f0 02 06 fe 00 00 00")},
        {"loop_length_past_section", with_crc("fc 30 11 00 00 00 00 00 00 ff ff f0 00 00 00 05")},
        {"descriptor_past_loop", with_crc("fc 30 15 00 00 00 00 00 00 ff ff f0 00 00 00 04 00 08 43 55")},
        {"private_length_below_four", with_crc("fc 30 14 00 00 00 00 00 00 ff ff f0 03 ff 43 55 45 00 00")},
        {"private_with_unknown_length", with_crc("fc 30 15 00 00 00 00 00 00 ff ff ff ff ff 43 55 45 49 00 00")},
        {"unknown_type_with_unknown_length", with_crc("fc 30 11 00 00 00 00 00 00 ff ff ff ff 02 00 00")},
        {"one_byte", Bytes{0xFC}},
    };
}

class SectionReject : public ::testing::TestWithParam<RejectCase> {};

// Runs a good read first, so that the empty state afterwards proves the failed read cleared the
// object.
TEST_P(SectionReject, IsRefusedAndLeavesNothing)
{
    const RejectCase& c = GetParam();
    splice_info_section s;
    // Something held before must not survive a failed read.
    Bytes good = sample_splice_insert();
    ASSERT_TRUE(s.read(good.data(), good.size()));
    EXPECT_FALSE(s.read(c.bytes.data(), c.bytes.size()));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(s.splice_command));
    EXPECT_TRUE(s.descriptors.descriptor.empty());
}

INSTANTIATE_TEST_SUITE_P(Scte35, SectionReject, ::testing::ValuesIn(rejectCases()),
                         [](const ::testing::TestParamInfo<RejectCase>& i) { return std::string(i.param.name); });

TEST(Scte35Section, NullOrEmptyInputIsRefused)
{
    splice_info_section s;
    Bytes b = built_splice_null();
    // A null pointer must be refused even with a plausible size, and a valid pointer with size 0,
    // for reading and writing alike.
    EXPECT_FALSE(s.read(nullptr, b.size()));
    EXPECT_FALSE(s.read(b.data(), 0));
    EXPECT_FALSE(s.write(nullptr, 64));
    EXPECT_FALSE(s.write(b.data(), 0));
}

// The descriptor loop starts where splice_command_length says, even when the
// command's own syntax ends earlier.
TEST(Scte35Section, LoopFollowsTheDeclaredCommandLength)
{
    // time_signal without PTS (1 byte) declared as 3 bytes; the avail
    // descriptor must be found after them.
    Bytes b = with_crc("fc 30 1e 00 00 00 00 00 00 ff ff f0 03 06 7f ee ee 00 0a 00 08 43 55 45 49 00 00 00 09");
    // The section length 0x1e is 30: 17 fixed bytes, 3 of declared command and 10 of descriptor. A
    // parser that went on after the 1-byte command would take "ee ee" for the loop length.
    splice_info_section s;
    ASSERT_TRUE(s.read(b.data(), b.size()));
    auto a = s.descriptors.find_as<avail_descriptor>(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->provider_avail_id, 9u);
    // Written back, the length is the command's true size and the section
    // stays consistent.
    Bytes out(64);
    ASSERT_TRUE(s.write(out.data(), out.size()));
    // The two filler bytes are not kept, so the rewritten section is 2 bytes shorter than the
    // input.
    EXPECT_EQ(s.splice_command_length, 1);
    splice_info_section again;
    // Passes just the section, not the whole 64-byte buffer: section_length plus the 3 bytes
    // before its count begins.
    ASSERT_TRUE(again.read(out.data(), s.section_length + 3u));
    EXPECT_NE(again.descriptors.find_as<avail_descriptor>(0), nullptr);
}

// Legacy senders put 0xFFF in splice_command_length: the command's own
// syntax then gives its end, and the value is written back as it came.
TEST(Scte35Section, UnknownCommandLengthRoundTrips)
{
    Bytes b = with_crc("fc 30 20 00 00 00 00 00 00 ff ff ff ff 06 fe 00 00 00 10 00 0a 00 08 43 55 45 49 00 00 00 09");
    splice_info_section s;
    ASSERT_TRUE(s.read(b.data(), b.size()));
    // 0xFFF is kept as read rather than replaced by the real size of 5; the byte-for-byte
    // comparison below depends on it.
    EXPECT_EQ(s.splice_command_length, 0xFFF);
    EXPECT_EQ(s.command<splice_time_t>()->pts_time, 0x10u);
    EXPECT_NE(s.descriptors.find_as<avail_descriptor>(0), nullptr);
    Bytes out(b.size());
    ASSERT_TRUE(s.write(out.data(), out.size()));
    EXPECT_EQ(to_hex(out), to_hex(b));
}

TEST(Scte35Section, ReadingAgainReplacesCommandAndDescriptors)
{
    splice_info_section s;
    Bytes a = sample_time_signal_program_start_end();
    Bytes b = sample_splice_insert();
    // This section holds two descriptors and the next one holds one, so a list that was appended
    // to would show three.
    ASSERT_TRUE(s.read(a.data(), a.size()));
    ASSERT_TRUE(s.read(b.data(), b.size()));
    EXPECT_NE(s.command<splice_insert_t>(), nullptr);
    EXPECT_EQ(s.descriptors.descriptor.size(), 1u);
    Bytes out(b.size());
    ASSERT_TRUE(s.write(out.data(), out.size()));
    EXPECT_EQ(to_hex(out), to_hex(b));
}

TEST(Scte35Section, ReadMovesTheReaderBehindTheSection)
{
    Bytes two = built_splice_null();
    Bytes second = sample_splice_insert();
    two.insert(two.end(), second.begin(), second.end());
    // One reader spans both sections. The first read must leave it on the second's table_id, or
    // the second read fails.
    ts_reader r(two.data(), two.size());
    splice_info_section s;
    ASSERT_TRUE(s.read(r));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(s.splice_command));
    ASSERT_TRUE(s.read(r));
    EXPECT_NE(s.command<splice_insert_t>(), nullptr);
    // getLength gives the bytes still unread, so 0 means both sections were consumed in full.
    EXPECT_EQ(r.getLength(), 0u);
}

TEST(Scte35Section, ClearReleasesCommandAndDescriptorsKeepsHeader)
{
    // Gives the object its own 256-byte buffer for RenderTable, large enough for this sample.
    splice_info_section s(nullptr, 256);
    Bytes b = sample_splice_insert();
    ASSERT_TRUE(s.read(b.data(), b.size()));
    ASSERT_TRUE(s.RenderTable());
    s.Clear();
    EXPECT_TRUE(std::holds_alternative<std::monostate>(s.splice_command));
    EXPECT_TRUE(s.descriptors.descriptor.empty());
    EXPECT_EQ(s.GetSizeBuffer(), 0u);
    // The buffer remains allocated after Clear and its first byte is zeroed, so no old table_id
    // can be seen in it.
    EXPECT_EQ(s.GetBuffer()[0], 0);
    EXPECT_EQ(s.table_id, 0xFC);
    // The type outlives the command it described. Writing now would be refused until a matching
    // command is set or the type is changed.
    EXPECT_EQ(s.splice_command_type, splice_insert_command_type);
}

// A command that is not of the declared type, or whose counts disagree with
// its lists, is refused rather than written as a section that reads back
// differently.
TEST(Scte35Section, InconsistentContentIsNotWritten)
{
    Bytes out(256);
    splice_info_section s;
    s.splice_command_type = splice_insert_command_type;  // holds nothing
    EXPECT_FALSE(s.write(out.data(), out.size()));
    // A command is present now, but of the wrong class for the declared type.
    s.splice_command = splice_time_t{};
    EXPECT_FALSE(s.write(out.data(), out.size()));
    splice_insert_t c;
    c.component_count = 1;  // program_splice_flag 0, no component held
    s.splice_command = c;
    EXPECT_FALSE(s.write(out.data(), out.size()));
    // Count and empty list agree now, so the same object is accepted. This shows that the mismatch
    // alone caused the refusal above.
    s.command<splice_insert_t>()->component_count = 0;
    EXPECT_TRUE(s.write(out.data(), out.size()));

    // Encrypted sections are refused on writing just as they are on reading.
    s.encrypted_packet = 1;
    EXPECT_FALSE(s.write(out.data(), out.size()));

    // A private command needs its length to be read again.
    splice_info_section p;
    p.splice_command_type = private_command_command_type;
    p.splice_command = private_command_t{};
    EXPECT_TRUE(p.write(out.data(), out.size()));
    // With 0xFFF a reader must find the command's end from its syntax, but private bytes have no
    // length of their own. A time_signal can be written with this value, as shown earlier.
    p.splice_command_length = 0xFFF;
    EXPECT_FALSE(p.write(out.data(), out.size()));
}

// A section built from fields: the lengths come out of what is written and
// the CRC checks over the whole section.
TEST(Scte35Section, BuiltSectionHasConsistentLengthsAndCrc)
{
    splice_info_section s;
    s.splice_command_type = time_signal_command_type;
    splice_time_t t;
    t.time_specified_flag = 1;
    t.reserved = 0x3F;
    t.pts_time = 0x123456789ull;
    s.splice_command = t;
    s.splice_command_length = 99;  // stale: replaced by the true size
    auto seg = std::make_shared<scte35_segmentation_descriptor>();
    seg->identifier = kSpliceDescriptorIdentifier;
    seg->segmentation_event_id = 1;
    seg->reserved1 = 0x7F;
    seg->program_segmentation_flag = 1;
    seg->delivery_not_restricted_flag = 1;
    seg->reserved2 = 0x1F;
    seg->segmentation_type_id = 0x34;
    seg->segment_num = 1;
    seg->segments_expected = 1;
    // The 2 extra bytes make room for the sub-segment fields. They are optional at the end of the
    // body, and it is the descriptor's length that shows whether they are there.
    seg->descriptor_length = static_cast<std::uint8_t>(seg->fixed_body_size() + 2);
    seg->sub_segment_num = 1;
    seg->sub_segments_expected = 2;
    s.descriptors.descriptor.push_back(seg);

    ASSERT_TRUE(s.RenderTable());
    EXPECT_EQ(s.splice_command_length, 5);
    EXPECT_EQ(s.descriptor_loop_length, 2 + seg->descriptor_length);
    EXPECT_EQ(s.section_length, 17 + 5 + 2 + seg->descriptor_length);
    // Running the CRC over a section together with its own stored CRC gives 0 when the two match.
    EXPECT_EQ(crc32_bitwise(s.GetBuffer(), s.GetSizeBuffer()), 0u);

    splice_info_section back;
    ASSERT_TRUE(back.read(s.GetBuffer(), s.GetSizeBuffer()));
    EXPECT_EQ(*back.command<splice_time_t>(), t);
    // The segmentation descriptor is looked up by its tag, 2. Finding the sub-segment value again
    // shows that the longer length survived the round trip.
    auto d = back.descriptors.find_as<scte35_segmentation_descriptor>(2);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->sub_segments_expected, 2);
    EXPECT_EQ(d->reserved2, 0x1F);
}

TEST(Scte35Section, CopyOfTimeSignalIsIndependent)
{
    Bytes b = built_bandwidth_with_time_descriptor();
    Bytes ts = sample_time_signal_po_start();
    splice_info_section s;
    ASSERT_TRUE(s.read(ts.data(), ts.size()));
    splice_info_section t;
    s.copyTo(&t);
    // Changes the copy and then looks at the source: a shared command object would show the 1
    // there too.
    t.command<splice_time_t>()->pts_time = 1;
    EXPECT_EQ(s.command<splice_time_t>()->pts_time, 0x072BD0050ull);

    ASSERT_TRUE(s.read(b.data(), b.size()));
    splice_info_section u;
    s.copyTo(&u);
    auto td = u.descriptors.find_as<scte35_time_descriptor>(3);
    ASSERT_NE(td, nullptr);
    // Descriptors are held by shared pointers, so copying the list alone would give the same
    // object twice. Different addresses prove that each descriptor was cloned.
    EXPECT_NE(td, s.descriptors.find_as<scte35_time_descriptor>(3));
    EXPECT_EQ(td->UTC_offset, 37);
}

}  // namespace

namespace {

// The longest section allowed reads; one byte more is refused above.
TEST(Scte35Section, LongestSectionIsRead)
{
    Bytes b = long_section(4093);
    // 4093 plus the 3 bytes up to the end of the length field makes 4096.
    ASSERT_EQ(b.size(), 4096u);
    splice_info_section s;
    ASSERT_TRUE(s.read(b.data(), b.size()));
    // 15 descriptors of 257 bytes and one of 221 fill the 4076-byte loop.
    EXPECT_EQ(s.descriptors.descriptor.size(), 16u);
    Bytes out(b.size());
    ASSERT_TRUE(s.write(out.data(), out.size()));
    EXPECT_EQ(out, b);
}

}  // namespace

namespace {

TEST(Scte35Section, TimeSignalWithPtsWithoutDescriptorsIs25Bytes)
{
    splice_info_section s;
    s.splice_command_type = time_signal_command_type;
    splice_time_t t;
    t.time_specified_flag = 1;
    t.pts_time = 1;
    s.splice_command = t;
    ASSERT_TRUE(s.RenderTable());
    EXPECT_EQ(s.splice_command_length, 5);
    // 17 fixed bytes and 5 of command; the 3 bytes before the count make 25 in all.
    EXPECT_EQ(s.section_length, 22);
    EXPECT_EQ(s.GetSizeBuffer(), 25u);
    // Compares 21 of the 25 bytes, leaving out the CRC. The byte fe is the time flag, six reserved
    // bits and the PTS's top bit 0; reserved is not set in this test, so its ones come from the
    // defaults.
    EXPECT_EQ(to_hex(s.GetBuffer(), 21), "fc 30 16 00 00 00 00 00 00 ff ff f0 05 06 fe 00 00 00 01 00 00");
}

}  // namespace

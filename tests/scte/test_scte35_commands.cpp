// Splice command records: each case is a command's bytes, what they must read
// to, and the round trip; every shorter prefix must fail, and every writer
// must fail rather than run past a short buffer.
#include "common/test_util.h"
#include "mpegcore/scte/scte35_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace mpegcore;
using namespace mpegcore::scte35_cmd;
using vttest::hex;
using vttest::to_hex;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads a command of the given type from bytes into a holder; the whole input
// is the command (its length, for a private command).
bool readCommand(std::uint8_t type, const Bytes& in, splice_command_holder& out)
{
    Bytes copy = in;  // a reader over exactly the bytes: overreads show under ASan
    // Zero-length input is passed as a null pointer, so the empty prefix also checks that the
    // reader does not touch its data when the size is 0.
    ts_reader r(copy.empty() ? nullptr : copy.data(), copy.size());
    switch (type) {
    case splice_insert_command_type:
        // emplace puts a fresh default record in the holder before reading. Fields the command
        // does not carry therefore show their defaults, and after a failed read the holder still
        // has this alternative for the caller to inspect.
        return splice_insert_f(r, out.emplace<splice_insert_t>());
    case splice_schedule_command_type:
        return splice_schedule_f(r, out.emplace<splice_schedule_t>());
    case time_signal_command_type:
        return time_signal_f(r, out.emplace<splice_time_t>());
    case private_command_command_type:
        // The length argument is the size of the input, so seven bytes make a command of a
        // four-byte identifier and three private bytes. The other commands find their own end from
        // their flags and counts.
        return private_command_f(r, copy.size(), out.emplace<private_command_t>());
    }
    return false;
}

// The type must name the alternative that the holder has, because std::get throws
// std::bad_variant_access on a mismatch. The callers keep to this by passing the type they read
// with.
bool writeCommand(std::uint8_t type, const splice_command_holder& c, std::uint8_t* buf, std::size_t n)
{
    // The writer is told n, not the real size of the allocation. Callers allocate more than n and
    // fill the rest with a known value, so a store past the limit shows up in the test itself.
    ts_writer w(buf, n);
    switch (type) {
    case splice_insert_command_type:
        return put_splice_insert_f(w, std::get<splice_insert_t>(c));
    case splice_schedule_command_type:
        return put_splice_schedule_f(w, std::get<splice_schedule_t>(c));
    case time_signal_command_type:
        return put_time_signal_f(w, std::get<splice_time_t>(c));
    case private_command_command_type:
        return put_private_command_f(w, std::get<private_command_t>(c));
    }
    return false;
}

struct CommandCase {
    // Used as the suffix of the generated test name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* name;
    std::uint8_t type;
    const char* bytes;
    // Runs on the holder after a successful read. It fetches the alternative that belongs to type,
    // so the two must be changed together.
    std::function<void(const splice_command_holder&)> check;
};

// googletest finds this overload by argument-dependent lookup and prints the case name in place of
// a dump of the struct's bytes.
void PrintTo(const CommandCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::vector<CommandCase>& commandCases()
{
    static const std::vector<CommandCase> cases = {
        {"insert_program_with_time_and_duration", splice_insert_command_type,
         // The splice_insert of the public splice_insert example.
         "48 00 00 8f 7f ef fe 73 69 c0 2e fe 00 52 cc f5 00 00 00 00",
         [](const splice_command_holder& h) {
             const auto& c = std::get<splice_insert_t>(h);
             // The 20 bytes split as 4 for the event id, 1 for cancel and reserved, 1 for the
             // flags, 5 for the splice time, 5 for the break duration and 4 for the ids and avail
             // counts.
             EXPECT_EQ(c.splice_event_id, 0x4800008Fu);
             EXPECT_EQ(c.splice_event_cancel_indicator, 0);
             EXPECT_EQ(c.reserved, 0x7F);
             // The flag byte ef is 1110 1111: out of network, program and duration are 1,
             // immediate is 0, and the low four bits are reserved1, 0x0F.
             EXPECT_EQ(c.out_of_network_indicator, 1);
             EXPECT_EQ(c.program_splice_flag, 1);
             EXPECT_EQ(c.duration_flag, 1);
             EXPECT_EQ(c.splice_immediate_flag, 0);
             EXPECT_EQ(c.reserved1, 0x0F);
             EXPECT_EQ(c.splice_time.time_specified_flag, 1);
             EXPECT_EQ(c.splice_time.reserved, 0x3F);
             // The time is 33 bits wide. The byte fe gives the flag 1, six reserved ones and the
             // top bit 0; 73 69 c0 2e are the lower 32 bits.
             EXPECT_EQ(c.splice_time.pts_time, 0x07369C02Eull);
             EXPECT_EQ(c.break_duration.auto_return, 1);
             EXPECT_EQ(c.break_duration.duration, 0x00052CCF5ull);
             EXPECT_EQ(c.unique_program_id, 0);
             EXPECT_TRUE(c.components.empty());
         }},
        {"insert_cancel_is_five_bytes", splice_insert_command_type, "00 00 00 01 ff",
         [](const splice_command_holder& h) {
             const auto& c = std::get<splice_insert_t>(h);
             EXPECT_EQ(c.splice_event_id, 1u);
             // The byte ff is the cancel bit followed by seven reserved ones. With cancel set the
             // command ends here, so the flag byte and all that follows it are absent.
             EXPECT_EQ(c.splice_event_cancel_indicator, 1);
             EXPECT_EQ(c.reserved, 0x7F);
             EXPECT_EQ(c.reserved1, 0x0F);  // untouched defaults
             EXPECT_TRUE(c.components.empty());
         }},
        {"insert_immediate_program_no_time", splice_insert_command_type,
         // out 1, program 1, duration 1, immediate 1, reserved1 0101; break; ids.
         "00 00 00 02 00 f5 80 00 00 00 64 12 34 05 06",
         [](const splice_command_holder& h) {
             const auto& c = std::get<splice_insert_t>(h);
             // Reserved bits of zero must be accepted and kept. A writer that put ones there would
             // fail the comparison of bytes in the round trip.
             EXPECT_EQ(c.reserved, 0);
             EXPECT_EQ(c.splice_immediate_flag, 1);
             EXPECT_EQ(c.reserved1, 0x5);
             // An immediate splice carries no splice_time, so the break duration follows the flag
             // byte directly and this flag keeps its default of 0.
             EXPECT_EQ(c.splice_time.time_specified_flag, 0);
             EXPECT_EQ(c.break_duration.auto_return, 1);
             // The byte 80 sets only auto_return. The six reserved bits and the top duration bit
             // are 0, and 00 00 00 64 gives 100.
             EXPECT_EQ(c.break_duration.reserved, 0);
             EXPECT_EQ(c.break_duration.duration, 100u);
             EXPECT_EQ(c.unique_program_id, 0x1234);
             EXPECT_EQ(c.avail_num, 5);
             EXPECT_EQ(c.avails_expected, 6);
         }},
        {"insert_components_immediate_keep_order_and_repeats", splice_insert_command_type,
         // program 0, immediate 1: one byte per component; tag 7 twice, then 3.
         "00 00 00 03 7f 1f 03 07 07 03 00 01 02 03",
         [](const splice_command_holder& h) {
             const auto& c = std::get<splice_insert_t>(h);
             EXPECT_EQ(c.program_splice_flag, 0);
             EXPECT_EQ(c.component_count, 3);
             // ASSERT rather than EXPECT, because the indexing below would run past the vector if
             // the list were shorter.
             ASSERT_EQ(c.components.size(), 3u);
             EXPECT_EQ(c.components[0].component_tag, 7);
             EXPECT_EQ(c.components[1].component_tag, 7);
             EXPECT_EQ(c.components[2].component_tag, 3);
         }},
        {"insert_components_with_times", splice_insert_command_type,
         // program 0, immediate 0: tag then splice_time (5 bytes, or 1 without PTS).
         "00 00 00 04 7f 8f 02 21 fe 00 00 00 10 22 7f 00 00 00 00",
         [](const splice_command_holder& h) {
             // The flag byte 8f is 1000 1111, so program, duration and immediate are all 0. Each
             // of the two components then has its own splice_time, and no break duration comes
             // before the last four bytes.
             const auto& c = std::get<splice_insert_t>(h);
             ASSERT_EQ(c.components.size(), 2u);
             EXPECT_EQ(c.components[0].component_tag, 0x21);
             EXPECT_EQ(c.components[0].splice_time.time_specified_flag, 1);
             EXPECT_EQ(c.components[0].splice_time.pts_time, 0x10u);
             EXPECT_EQ(c.components[1].splice_time.time_specified_flag, 0);
             // In 7f the leading bit is 0, so no PTS follows and the other seven bits are all
             // reserved. With a PTS the same field holds only six bits, as 0x3F in the first case.
             EXPECT_EQ(c.components[1].splice_time.reserved, 0x7F);
         }},
        {"time_signal_with_pts", time_signal_command_type, "fe 72 bd 00 50",
         [](const splice_command_holder& h) {
             const auto& t = std::get<splice_time_t>(h);
             EXPECT_EQ(t.time_specified_flag, 1);
             EXPECT_EQ(t.pts_time, 0x072BD0050ull);
         }},
        {"time_signal_pts_top_bit", time_signal_command_type, "ff ff ff ff ff",
         [](const splice_command_holder& h) { EXPECT_EQ(std::get<splice_time_t>(h).pts_time, 0x1FFFFFFFFull); }},
        {"time_signal_without_pts_keeps_reserved", time_signal_command_type, "55",
         [](const splice_command_holder& h) {
             const auto& t = std::get<splice_time_t>(h);
             // The byte 55 is 0101 0101: the flag is 0 and the remaining seven bits are 0x55. A
             // pattern that is not all ones shows that the bits are stored and not just assumed.
             EXPECT_EQ(t.time_specified_flag, 0);
             EXPECT_EQ(t.reserved, 0x55);
         }},
        {"schedule_empty", splice_schedule_command_type, "00",
         [](const splice_command_holder& h) { EXPECT_TRUE(std::get<splice_schedule_t>(h).splice_event.empty()); }},
        {"schedule_repeated_ids_and_reserved_groups", splice_schedule_command_type,
         // Event 9 program splice, both reserved groups all ones; event 9 again,
         // component splice with duration and reserved groups 0x2a / 0x0a;
         // event 5 cancelled.
         "03"
         " 00 00 00 09 7f df 5f 00 00 01 00 01 02 03"
         " 00 00 00 09 2a 2a 01 11 00 00 00 02 fe 00 00 00 64 00 02 04 05"
         " 00 00 00 05 ff",
         [](const splice_command_holder& h) {
             const auto& s = std::get<splice_schedule_t>(h);
             EXPECT_EQ(s.splice_count, 3);
             ASSERT_EQ(s.splice_event.size(), 3u);
             const auto& a = s.splice_event[0];
             EXPECT_EQ(a.splice_event_id, 9u);
             EXPECT_EQ(a.reserved, 0x7F);
             // The byte df is 1101 1111: out of network 1, program 1, duration 0, then five
             // reserved ones.
             EXPECT_EQ(a.reserved1, 0x1F);
             EXPECT_EQ(a.program_splice_flag, 1);
             EXPECT_EQ(a.utc_splice_time, 0x5F000001u);
             const auto& b = s.splice_event[1];
             EXPECT_EQ(b.splice_event_id, 9u);
             EXPECT_EQ(b.reserved, 0x2A);
             // The same byte 2a comes twice but splits differently. First it is cancel 0 and seven
             // bits 0x2A; then it is the flags 0, 0, 1 and five bits 0x0A.
             EXPECT_EQ(b.reserved1, 0x0A);
             EXPECT_EQ(b.duration_flag, 1);
             ASSERT_EQ(b.components.size(), 1u);
             EXPECT_EQ(b.components[0].component_tag, 0x11);
             EXPECT_EQ(b.components[0].utc_splice_time, 2u);
             EXPECT_EQ(b.break_duration.auto_return, 1);
             EXPECT_EQ(b.break_duration.duration, 0x64u);
             // The cancelled event takes just five bytes, the last of the input. A reader that
             // expected more fields after the cancel bit would fail here.
             EXPECT_EQ(s.splice_event[2].splice_event_cancel_indicator, 1);
         }},
        {"private_identifier_only", private_command_command_type, "43 55 45 49",
         [](const splice_command_holder& h) {
             const auto& p = std::get<private_command_t>(h);
             EXPECT_EQ(p.identifier, 0x43554549u);
             // private_length() counts the bytes after the identifier, so a command of four bytes
             // is valid and has a private length of 0.
             EXPECT_EQ(p.private_length(), 0u);
         }},
        {"private_with_bytes", private_command_command_type, "43 55 45 49 01 02 03",
         [](const splice_command_holder& h) {
             const auto& p = std::get<private_command_t>(h);
             EXPECT_EQ(p.private_bytes, (Bytes{1, 2, 3}));
         }},
    };
    return cases;
}

class CommandCodec : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandCodec, ReadsFieldsAndWritesBackSameBytes)
{
    const CommandCase& c = GetParam();
    const Bytes in = hex(c.bytes);
    splice_command_holder h;
    ASSERT_TRUE(readCommand(c.type, in, h));
    c.check(h);

    // Eight guard bytes of 0xAA follow the exact room for the command. The write must succeed with
    // no spare space and leave the guards as they were.
    Bytes out(in.size() + 8, 0xAA);
    ASSERT_TRUE(writeCommand(c.type, h, out.data(), in.size()));
    EXPECT_EQ(to_hex(out.data(), in.size()), to_hex(in));
    EXPECT_EQ(to_hex(out.data() + in.size(), 8), "aa aa aa aa aa aa aa aa");
}

TEST_P(CommandCodec, EveryShorterInputFailsAndLeavesAnEmptyRecord)
{
    const CommandCase& c = GetParam();
    const Bytes in = hex(c.bytes);
    // Truncations inside the lists must not leave entries behind.
    auto empty = [](const splice_command_holder& h) {
        // get_if gives null for an alternative that is not held, so the checks fall through to the
        // one that applies. A time signal has no list and reaches the final true.
        if (auto* i = std::get_if<splice_insert_t>(&h))
            return i->components.empty();
        if (auto* s = std::get_if<splice_schedule_t>(&h))
            return s->splice_event.empty();
        if (auto* p = std::get_if<private_command_t>(&h))
            return p->private_bytes.empty();
        return true;
    };
    // A private command takes its length from outside; its prefixes are other
    // valid commands down to the identifier, so only those below 4 must fail.
    const std::size_t from = c.type == private_command_command_type ? 4 : in.size();
    // The full length is left out, as that input is valid. A five-byte cancelled insert is tried
    // with 0 to 4 bytes, and so is a private command.
    for (std::size_t n = 0; n < from; ++n) {
        splice_command_holder h;
        EXPECT_FALSE(readCommand(c.type, Bytes(in.begin(), in.begin() + n), h)) << "prefix " << n;
        EXPECT_TRUE(empty(h)) << "prefix " << n;
    }
}

TEST_P(CommandCodec, WriterFailsOnShortBufferWithoutOverrun)
{
    const CommandCase& c = GetParam();
    const Bytes in = hex(c.bytes);
    splice_command_holder h;
    ASSERT_TRUE(readCommand(c.type, in, h));
    for (std::size_t n = 0; n < in.size(); ++n) {
        // The guards start right at offset n, so even one byte written past the room given is
        // seen. At n = 0 the writer gets a null pointer, while the guards are still allocated and
        // compared.
        Bytes out(n + 8, 0xAA);
        EXPECT_FALSE(writeCommand(c.type, h, n ? out.data() : nullptr, n)) << "room " << n;
        EXPECT_EQ(to_hex(out.data() + n, 8), "aa aa aa aa aa aa aa aa") << "room " << n;
    }
}

TEST_P(CommandCodec, SizeMatchesBytes)
{
    const CommandCase& c = GetParam();
    const Bytes in = hex(c.bytes);
    splice_command_holder h;
    ASSERT_TRUE(readCommand(c.type, in, h));
    std::size_t n = 0;
    // The size must follow the same flags as the bytes: 5 for a cancelled insert, 20 for the first
    // case. For a private command the four identifier bytes are added here, because
    // private_length() leaves them out.
    if (auto* i = std::get_if<splice_insert_t>(&h))
        n = splice_insert_size(*i);
    else if (auto* s = std::get_if<splice_schedule_t>(&h))
        n = splice_schedule_size(*s);
    else if (auto* t = std::get_if<splice_time_t>(&h))
        n = splice_time_size(*t);
    else
        n = 4 + std::get<private_command_t>(h).private_length();
    EXPECT_EQ(n, in.size());
}

// The last argument builds each test's suffix from the case name, so a failure names its case
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Scte35, CommandCodec, ::testing::ValuesIn(commandCases()),
                         [](const ::testing::TestParamInfo<CommandCase>& i) { return std::string(i.param.name); });

TEST(Scte35Commands, PrivateLengthBelowFourFails)
{
    Bytes b = hex("43 55 45 49 01");
    // Five bytes are available each time, so it is the declared length that must cause the
    // failure, not a lack of data. A length of 3 cannot hold the four-byte identifier.
    for (std::size_t len : {0u, 1u, 3u}) {
        ts_reader r(b.data(), b.size());
        private_command_t p;
        EXPECT_FALSE(private_command_f(r, len, p)) << len;
    }
}

TEST(Scte35Commands, PrivateLengthPastDataFails)
{
    Bytes b = hex("43 55 45 49 01");
    ts_reader r(b.data(), b.size());
    private_command_t p;
    // The identifier fits, but a length of 4000 asks for 3996 more bytes where only one remains.
    EXPECT_FALSE(private_command_f(r, 4000, p));
}

// A stored count that disagrees with the entries held would write a command
// that reads back differently: the writers refuse it.
TEST(Scte35Commands, CountsMustMatchEntriesToWrite)
{
    // Far more room than these small records need, so a refusal comes from the counts and not from
    // the size of the buffer.
    Bytes buf(64);
    {
        splice_insert_t c;
        // These two flags select a component list with tags only, which is the layout where
        // component_count is written.
        c.program_splice_flag = 0;
        c.splice_immediate_flag = 1;
        c.component_count = 2;
        c.components.resize(1);
        ts_writer w(buf.data(), buf.size());
        EXPECT_FALSE(put_splice_insert_f(w, c));
        // The same record is written with only the count corrected. Success here shows that the
        // mismatch of 2 against 1 caused the refusal above. A new writer starts again at the front
        // of the buffer.
        c.component_count = 1;
        ts_writer w2(buf.data(), buf.size());
        EXPECT_TRUE(put_splice_insert_f(w2, c));
    }
    {
        splice_schedule_t s;
        s.splice_count = 1;
        ts_writer w(buf.data(), buf.size());
        EXPECT_FALSE(put_splice_schedule_f(w, s));
    }
    {
        splice_schedule_t s;
        s.splice_count = 1;
        s.splice_event.resize(1);
        s.splice_event[0].program_splice_flag = 0;
        // The outer count now agrees with its single event, so the mismatch lies one level down:
        // the event declares one component and holds none. The check must reach into each event.
        s.splice_event[0].component_count = 1;
        ts_writer w(buf.data(), buf.size());
        EXPECT_FALSE(put_splice_schedule_f(w, s));
    }
}

// A record read into again is wholly replaced: no component or event of the
// first read survives into the second.
TEST(Scte35Commands, ReadingAgainReplacesTheRecord)
{
    Bytes a = hex("00 00 00 03 7f 1f 03 07 07 03 00 01 02 03");
    // A cancelled insert carries only the id and the cancel byte. The zero values checked below
    // can therefore come only from a reset, since the first read set component_count to 3 and
    // unique_program_id to 1.
    Bytes b = hex("00 00 00 01 ff");
    splice_insert_t c;
    ts_reader ra(a.data(), a.size());
    ASSERT_TRUE(splice_insert_f(ra, c));
    ts_reader rb(b.data(), b.size());
    ASSERT_TRUE(splice_insert_f(rb, c));
    EXPECT_TRUE(c.components.empty());
    EXPECT_EQ(c.component_count, 0);
    EXPECT_EQ(c.program_splice_flag, 0);
    EXPECT_EQ(c.unique_program_id, 0);

    Bytes s1 = hex("02 00 00 00 01 ff 00 00 00 02 ff");
    // The first schedule holds two cancelled events and this one a single live event. Both the
    // size of the list and the cancel flag of its first entry must change; the byte df means a
    // program splice without duration, so the time 4 comes next.
    Bytes s2 = hex("01 00 00 00 03 7f df 00 00 00 04 00 00 00 00");
    splice_schedule_t s;
    ts_reader r1(s1.data(), s1.size());
    ASSERT_TRUE(splice_schedule_f(r1, s));
    ts_reader r2(s2.data(), s2.size());
    ASSERT_TRUE(splice_schedule_f(r2, s));
    ASSERT_EQ(s.splice_event.size(), 1u);
    EXPECT_EQ(s.splice_event[0].splice_event_id, 3u);
    EXPECT_EQ(s.splice_event[0].splice_event_cancel_indicator, 0);
    EXPECT_EQ(s.splice_event[0].utc_splice_time, 4u);
}

TEST(Scte35Commands, CopyIsDeep)
{
    Bytes a = hex("00 00 00 04 7f 8f 02 21 fe 00 00 00 10 22 7f 00 00 00 00");
    splice_insert_t c;
    ts_reader r(a.data(), a.size());
    ASSERT_TRUE(splice_insert_f(r, c));
    splice_insert_t d;
    c.copyTo(&d);
    EXPECT_EQ(d, c);
    // Changes an entry inside the list, not a plain member, because a copy that shared its
    // components with the source would still compare equal above.
    d.components[0].splice_time.pts_time = 99;
    EXPECT_EQ(c.components[0].splice_time.pts_time, 0x10u);
}

}  // namespace

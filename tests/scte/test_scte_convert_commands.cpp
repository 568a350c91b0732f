// Splice commands to SCTE 104 operations and back: the time arithmetic on
// the 33-bit 90 kHz clock and the mapping of flags and types.
#include "mpegcore/scte/scte_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

using namespace mpegcore;

namespace {

// One past the largest 33-bit PTS. From 900 ticks before it to 8100 after it is 9000 ticks, or 100
// ms.
constexpr std::int64_t kWrap = std::int64_t(1) << 33;

// The current time is signed and need not lie within the 33-bit range; the cases include one below
// zero and one past the wrap.
struct PreRollCase {
    const char* name;
    std::int64_t now;
    std::uint64_t splice_time;
    std::uint16_t ms;
};

// Failures name the case rather than dump its bytes.
void PrintTo(const PreRollCase& c, std::ostream* os)
{
    *os << c.name;
}

class PreRoll : public ::testing::TestWithParam<PreRollCase> {};

// The expected value is the distance from now to the splice on the wrapping clock, divided by 90
// and truncated, then held between 0 and 65535.
TEST_P(PreRoll, MillisecondsUntilTheSplice)
{
    const auto& c = GetParam();
    EXPECT_EQ(scte35_pre_roll_ms(c.now, c.splice_time), c.ms);
}

// A splice at 2^33 - 100 seen from time 100 is 200 ticks late and must give 0, not be taken for
// one some 26 hours ahead. 65536 ms must stop at 65535; simply cutting it to 16 bits would give 0,
// which means now.
INSTANTIATE_TEST_SUITE_P(Convert, PreRoll,
                         ::testing::Values(PreRollCase{"one_second", 0, 90000, 1000},
                                           PreRollCase{"one_tick_short_truncates", 0, 89999, 999},
                                           PreRollCase{"now_is_the_splice", 123456, 123456, 0},
                                           PreRollCase{"across_the_wrap", kWrap - 900, 8100, 100},
                                           PreRollCase{"unwrapped_now", kWrap + 1000, 91000, 1000},
                                           PreRollCase{"negative_now", -90000, 0, 1000},
                                           PreRollCase{"just_past", 90000, 89999, 0},
                                           PreRollCase{"an_hour_past", 324000000, 0, 0},
                                           PreRollCase{"past_across_the_wrap", 100, kWrap - 100, 0},
                                           PreRollCase{"largest_that_fits", 0, 90ull * 65535, 65535},
                                           PreRollCase{"past_65_seconds_is_clamped", 0, 90ull * 65536, 65535},
                                           PreRollCase{"ten_minutes_is_clamped", 0, 90ull * 600000, 65535}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

splice_insert_t program_insert(bool out, bool immediate)
{
    splice_insert_t si;
    si.splice_event_id = 0x4800008F;
    si.out_of_network_indicator = out;
    si.program_splice_flag = 1;
    si.splice_immediate_flag = immediate;
    // The break is set for returns to the network as well, so the cases that end a break show that
    // it is left out on purpose.
    si.duration_flag = 1;
    si.break_duration.auto_return = 1;
    si.break_duration.duration = 2700000;
    // An immediate splice has no time, but pts_time below is still 90000. A pre-roll of 0 in those
    // cases therefore comes from the flags and not from the value.
    si.splice_time.time_specified_flag = immediate ? 0 : 1;
    si.splice_time.pts_time = 90000;
    si.unique_program_id = 0x1234;
    si.avail_num = 1;
    si.avails_expected = 4;
    return si;
}

// The fields after converts are compared only when an operation is expected; otherwise they are
// placeholders.
struct InsertCase {
    const char* name;
    splice_insert_t si;
    std::int64_t now;
    std::uint64_t adjustment;
    bool converts;
    std::uint8_t type;
    std::uint16_t pre_roll, break_duration;
    std::uint8_t auto_return;
};

// Failures name the case rather than dump its bytes.
void PrintTo(const InsertCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<InsertCase> insert_cases()
{
    // The values after the name and the splice are: current time, PTS adjustment, whether it
    // converts, then the type, pre-roll, break duration and auto return expected.
    std::vector<InsertCase> v;
    // Types 1 to 4 come from two flags: out of network picks start or end, and immediate picks the
    // second of each pair. 2700000 ticks at 9000 per tenth of a second is a break of 300.
    v.push_back({"start_normal", program_insert(true, false), 0, 0, true, 1, 1000, 300, 1});
    v.push_back({"start_immediate", program_insert(true, true), 0, 0, true, 2, 0, 300, 1});
    v.push_back({"end_normal_has_no_break", program_insert(false, false), 0, 0, true, 3, 1000, 0, 0});
    v.push_back({"end_immediate", program_insert(false, true), 0, 0, true, 4, 0, 0, 0});
    {
        auto si = program_insert(true, false);
        // 45000 ticks before the wrap plus an adjustment of 135000 lands on 90000, one second from
        // time 0.
        si.splice_time.pts_time = kWrap - 45000;
        v.push_back({"pts_adjustment_added_on_the_clock", si, 0, 135000, true, 1, 1000, 300, 1});
    }
    {
        auto si = program_insert(true, false);
        // Five seconds late. The request stays a normal start with no pre-roll; it does not turn
        // into the immediate type.
        si.splice_time.pts_time = 450000;
        v.push_back({"late_splice_has_no_pre_roll", si, 900000, 0, true, 1, 0, 300, 1});
    }
    {
        auto si = program_insert(true, false);
        // Both values come to 70000 in their own units, milliseconds and tenths of a second, and
        // each must stop at 65535.
        si.splice_time.pts_time = 90ull * 70000;
        si.break_duration.duration = 9000ull * 70000;
        v.push_back({"long_pre_roll_and_break_are_clamped", si, 0, 0, true, 1, 65535, 65535, 1});
    }
    {
        auto si = program_insert(true, false);
        // The time and the auto return bit keep their values in the struct, but with their flags
        // cleared neither may reach the request.
        si.splice_time.time_specified_flag = 0;
        si.duration_flag = 0;
        v.push_back({"time_not_specified_no_duration", si, 0, 0, true, 1, 0, 0, 0});
    }
    {
        splice_insert_t si;  // a cancel as read: nothing after the indicator
        si.splice_event_id = 0x4800008F;
        si.splice_event_cancel_indicator = 1;
        v.push_back({"cancel", si, 0, 0, true, 5, 0, 0, 0});
    }
    {
        auto si = program_insert(true, false);
        // The cancel indicator has to be looked at first: with the program flag clear, this would
        // otherwise be refused like the component splice below.
        si.splice_event_cancel_indicator = 1;
        si.program_splice_flag = 0;
        v.push_back({"cancel_before_the_program_flag", si, 0, 0, true, 5, 0, 0, 0});
    }
    {
        auto si = program_insert(true, false);
        si.program_splice_flag = 0;
        si.component_count = 1;
        // Keeps the list in step with component_count, as in a section that was really read.
        si.components.push_back({});
        v.push_back({"component_splice", si, 0, 0, false, 0, 0, 0, 0});
    }
    return v;
}

class InsertToRequest : public ::testing::TestWithParam<InsertCase> {};

TEST_P(InsertToRequest, Maps)
{
    const auto& c = GetParam();
    auto op = scte35_si_to_scte104_srd(c.now, c.si, c.adjustment);
    // Checks that a result exists exactly when one is expected; a refused case then has nothing
    // more to compare.
    ASSERT_EQ(bool(op), c.converts);
    if (!op)
        return;
    EXPECT_EQ(op->opID, 0x0101);
    EXPECT_EQ(op->data_length, 14);
    EXPECT_EQ(op->splice_insert_type, c.type);
    EXPECT_EQ(op->pre_roll_time, c.pre_roll);
    EXPECT_EQ(op->break_duration, c.break_duration);
    EXPECT_EQ(op->auto_return_flag, c.auto_return);
    EXPECT_EQ(op->splice_event_id, 0x4800008Fu);
    // A cancel carries only its event ID. One of the cancel cases has all the other fields filled
    // in, so this shows that they are cleared and not copied.
    const bool cancel = c.type == 5;
    EXPECT_EQ(op->unique_program_id, cancel ? 0 : 0x1234);
    EXPECT_EQ(op->avail_num, cancel ? 0 : 1);
    EXPECT_EQ(op->avails_expected, cancel ? 0 : 4);
}

INSTANTIATE_TEST_SUITE_P(Convert, InsertToRequest, ::testing::ValuesIn(insert_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConvertTimeSignal, PreRollFromTheSpliceTime)
{
    struct Case {
        std::uint8_t specified;
        std::uint64_t pts_time, adjustment;
        std::int64_t now;
        std::uint16_t ms;
    };
    // Values are the specified flag, PTS, adjustment, current time and expected pre-roll. PTS 10
    // plus 89990 makes 90000, or 1000 ms. A time signal with no time still gives an operation,
    // with pre-roll 0.
    const Case cases[] = {
        {1, 90000, 0, 0, 1000},          {0, 90000, 0, 0, 0}, {1, 100, 0, 90100, 0}, {1, 10, 89990, 0, 1000},
        {1, 90ull * 99999, 0, 0, 65535},
    };
    for (const auto& c : cases) {
        splice_time_t st;
        st.time_specified_flag = c.specified;
        st.pts_time = c.pts_time;
        auto op = scte35_time_signal_to_scte104_time_signal(c.now, st, c.adjustment);
        ASSERT_TRUE(op);
        EXPECT_EQ(op->opID, 0x0104);
        EXPECT_EQ(op->data_length, 2);
        EXPECT_EQ(op->pre_roll_time, c.ms) << c.pts_time << " at " << c.now;
    }
}

// ---------------------------------------------------------------------------

std::shared_ptr<scte104_splice_request_data> request(std::uint8_t type, std::uint16_t pre_roll, std::uint16_t brk,
                                                     std::uint8_t auto_return)
{
    auto r = std::make_shared<scte104_splice_request_data>();
    r->splice_insert_type = type;
    r->splice_event_id = 77;
    r->unique_program_id = 0x0BEE;
    r->pre_roll_time = pre_roll;
    r->break_duration = brk;
    r->avail_num = 2;
    r->avails_expected = 3;
    r->auto_return_flag = auto_return;
    // The fixed size of this operation's data; the fields above add up to 14 bytes.
    r->data_length = 14;
    return r;
}

struct RequestCase {
    const char* name;
    std::shared_ptr<scte104_splice_request_data> req;
    std::int64_t now;
    double fps;
    bool converts;
    // The size shows which parts are present: 5 bytes for a cancel, 10 for an immediate splice,
    // and 5 more each for a splice time and a break.
    std::size_t command_length;
    std::uint64_t pts_time;  // when a splice time is specified
    std::uint64_t duration;  // when a break is carried
};

// Failures name the case rather than dump its bytes.
void PrintTo(const RequestCase& c, std::ostream* os)
{
    *os << c.name;
}

class RequestToInsert : public ::testing::TestWithParam<RequestCase> {};

// Checks the fields first, then writes the command and reads it back to see that the struct holds
// only values that fit their bits.
TEST_P(RequestToInsert, Maps)
{
    const auto& c = GetParam();
    auto si = scte104_srd_to_scte35_si(c.now, c.fps, c.req);
    ASSERT_EQ(bool(si), c.converts);
    if (!si)
        return;
    // This also catches a break that was wrongly left out or added, which the duration check
    // further down would pass over.
    EXPECT_EQ(scte35_cmd::splice_insert_size(*si), c.command_length);
    EXPECT_EQ(si->splice_event_id, 77u);
    // After a cancel nothing else is written, so the other fields are not checked.
    if (si->splice_event_cancel_indicator)
        return;
    EXPECT_EQ(si->program_splice_flag, 1);
    EXPECT_EQ(si->unique_program_id, 0x0BEE);
    EXPECT_EQ(si->avail_num, 2);
    EXPECT_EQ(si->avails_expected, 3);
    // An immediate splice has no time to compare, and its cases hold 0 there.
    if (si->splice_immediate_flag == 0) {
        EXPECT_EQ(si->splice_time.time_specified_flag, 1);
        EXPECT_EQ(si->splice_time.pts_time, c.pts_time);
    }
    if (si->duration_flag) {
        EXPECT_EQ(si->break_duration.duration, c.duration);
        EXPECT_EQ(si->break_duration.auto_return, 1);
    }
    // Written out, every flag is a single bit: a stray byte value must not
    // spill into the neighbouring fields.
    std::vector<unsigned char> buf(c.command_length);
    ts_writer w(buf.data(), buf.size());
    EXPECT_TRUE(scte35_cmd::put_splice_insert_f(w, *si));
    w.flush();
    splice_insert_t back;
    ts_reader r(buf.data(), buf.size());
    ASSERT_TRUE(scte35_cmd::splice_insert_f(r, back));
    // A flag left at 7 would be written as one bit and read back as 1, so the two would differ
    // here.
    EXPECT_EQ(back, *si);
}

// A frame at this rate lasts exactly 3003 ticks of the 90 kHz clock.
const double kNtsc = 30000.0 / 1001.0;

// At the NTSC rate 1000 ms is 29.97 frames, rounded to 30, so the splice falls at 90090 and not
// 90000. At 50 fps, 200 ms is 10 frames of 1800 ticks. Ending a break drops the requested break
// duration, hence length 15 and not 20. Types outside 1 to 5, rates that are not positive and a
// null request give no command.
INSTANTIATE_TEST_SUITE_P(
    Convert, RequestToInsert,
    ::testing::Values(
        RequestCase{"start_normal_25", request(1, 1000, 300, 1), 0, 25.0, true, 20, 90000, 2700000},
        RequestCase{"start_normal_ntsc_whole_frames", request(1, 1000, 300, 1), 0, kNtsc, true, 20, 90090, 2700000},
        RequestCase{"start_normal_across_the_wrap", request(1, 1000, 0, 0), kWrap - 45000, 25.0, true, 15, 45000, 0},
        RequestCase{"byte_flag_becomes_a_bit", request(1, 40, 10, 7), 1000, 25.0, true, 20, 4600, 90000},
        RequestCase{"start_immediate_without_break", request(2, 1000, 0, 0), 0, 25.0, true, 10, 0, 0},
        RequestCase{"start_immediate_with_break", request(2, 1000, 50, 1), 0, 25.0, true, 15, 0, 450000},
        RequestCase{"end_normal", request(3, 200, 50, 1), 0, 50.0, true, 15, 18000, 0},
        RequestCase{"end_immediate", request(4, 0, 50, 1), 0, 25.0, true, 10, 0, 0},
        RequestCase{"cancel", request(5, 1000, 300, 1), 0, 25.0, true, 5, 0, 0},
        RequestCase{"reserved_type", request(0, 1000, 300, 1), 0, 25.0, false, 0, 0, 0},
        RequestCase{"unknown_type", request(6, 1000, 300, 1), 0, 25.0, false, 0, 0, 0},
        RequestCase{"zero_rate", request(1, 1000, 300, 1), 0, 0.0, false, 0, 0, 0},
        RequestCase{"negative_rate", request(1, 1000, 300, 1), 0, -25.0, false, 0, 0, 0},
        RequestCase{"no_rate", request(1, 1000, 300, 1), 0, std::nan(""), false, 0, 0, 0},
        RequestCase{"missing_request", nullptr, 0, 25.0, false, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConvertPreRollToTicks, WholeFrames)
{
    struct Case {
        std::uint16_t ms;
        double fps;
        std::int64_t ticks;
    };
    // The pre-roll is rounded to the nearest whole frame and then turned into ticks: 30 ms at 25
    // fps is 0.75 frames, so one frame or 3600 ticks. With a rate that is zero, negative, infinite
    // or absurdly large, the result must still be the plain 90 ticks per millisecond.
    const Case cases[] = {
        {1000, 25.0, 90000},  {1000, kNtsc, 90090},   {30, 25.0, 3600},  // 30 ms is about one 40 ms frame
        {0, 25.0, 0},         {65535, 25.0, 5896800},                    // 1638.375 frames -> 1638 -> 65520 ms
        {1000, 0.0, 90000},   {1000, -5.0, 90000},    {1000, std::numeric_limits<double>::infinity(), 90000},
        {1000, 1e300, 90000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pre_roll_time_to_pts(c.ms, c.fps), c.ticks) << c.ms << " ms at " << c.fps;
}

}  // namespace

// The ASI playout fifo: PCR and stamp intake, spreading of the packets between
// timed ones, due items, faults and their reset, recycling of items.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mpegcore/fifo/vt_mpegts_fifo.h"
#include "mpegcore_fifo/test_mpegts_fifo_packets.h"

using mpegcore::vt_mpegts_fifo;
using mpegcore::vt_mpegts_item;
using mpegcore::vt_mpegts_item_list;
using vttest::ts_stream;

namespace {

constexpr std::size_t kDefaultCapacity = 38797312;
constexpr std::int64_t kAll = INT64_MAX;

struct taken {
    std::uint32_t serial;
    std::int64_t time;
};

// Every ready item due by t_end, as (serial, time), given back to the fifo.
std::vector<taken> take(vt_mpegts_fifo& f, std::int64_t t_end = kAll)
{
    vt_mpegts_item_list items;
    f.get_data(0, t_end, items);
    std::vector<taken> out;
    for (vt_mpegts_item* i = items.front(); i; i = vt_mpegts_item_list::next(i)) {
        EXPECT_TRUE(i->has_time());
        EXPECT_EQ(i->get_length(), 188u);
        out.push_back({vttest::ts_serial(i->get_data()), i->time()});
    }
    f.revert(items);
    EXPECT_TRUE(items.empty());
    return out;
}

// PCR ticks for a time in 100 ns units (exact for multiples of 10 units).
constexpr std::uint64_t pcr_of_units(std::int64_t u)
{
    return static_cast<std::uint64_t>(u) * 27 / 10;
}

class MpegtsFifo : public testing::Test {
protected:
    void create(mpegcore::vt_fifo_time_control mode, bool reset_when_empty = false,
                std::size_t capacity = kDefaultCapacity)
    {
        ASSERT_TRUE(m_fifo.create(capacity, 188, nullptr, mode, reset_when_empty));
    }
    void push(const ts_stream& s, std::int64_t time = 0) { m_fifo.push_data(time, s.bytes().data(), s.bytes().size()); }

    vt_mpegts_fifo m_fifo;
};

TEST_F(MpegtsFifo, PcrModeDropsPacketsBeforeTheFirstPcrAndKeepsThePcrPidItChose)
{
    create(mpegcore::pcr_time_type);
    ts_stream s;
    s.add(0x100, 1);                               // before any PCR: dropped
    s.add(0x200, 2, true, pcr_of_units(1000000));  // chooses PID 0x200
    s.add(0x100, 3, true, pcr_of_units(9000000));  // another PID's PCR: untimed packet
    s.add(0x100, 4);
    s.add(0x200, 5, true, pcr_of_units(1300000));
    s.add(0x200, 6, true, pcr_of_units(1400000));
    push(s);
    const auto out = take(m_fifo);
    ASSERT_EQ(out.size(), 4u);  // the last PCR packet waits for the next one
    const std::uint32_t serials[] = {2, 3, 4, 5};
    const std::int64_t times[] = {1000000, 1100000, 1200000, 1300000};
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].serial, serials[i]);
        EXPECT_EQ(out[i].time, times[i]);
    }
    EXPECT_FALSE(m_fifo.is_reset());
}

TEST_F(MpegtsFifo, PacketsBetweenTwoPcrsAreSpreadEvenly)
{
    create(mpegcore::pcr_time_type);
    ts_stream s;
    std::uint32_t serial = 0;
    s.add(0x100, serial++, true, pcr_of_units(0));
    for (int i = 0; i < 99; ++i)
        s.add(0x101, serial++);
    s.add(0x100, serial++, true, pcr_of_units(10000000));  // 1 s later
    push(s);
    auto out = take(m_fifo);
    ASSERT_EQ(out.size(), 100u);
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].serial, i);
        EXPECT_EQ(out[i].time, static_cast<std::int64_t>(i) * 100000);
    }
    EXPECT_EQ(m_fifo.get_fullness(), 0);
    // The second PCR packet starts the next group.
    ts_stream more;
    more.add(0x100, serial++, true, pcr_of_units(10500000));
    push(more);
    out = take(m_fifo);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].serial, 100u);
    EXPECT_EQ(out[0].time, 10000000);
}

TEST_F(MpegtsFifo, PcrStepOfTwoSecondsIsALargeGap)
{
    struct step_case {
        std::uint64_t first_pcr, second_pcr;
        bool gap;
    };
    const step_case cases[] = {
        {0, 53999998, false},  // 19999999 units
        {0, 54000000, true},   // exactly 2 s
        {300, 0, true},        // a step back: counted as a wrap, a day ahead
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second_pcr);
        vt_mpegts_fifo f;
        f.create(kDefaultCapacity, 188, nullptr, mpegcore::pcr_time_type, false);
        ts_stream s;
        s.add(0x100, 1, true, c.first_pcr);
        s.add(0x100, 2, true, c.second_pcr);
        s.add(0x100, 3);
        f.push_data(0, s.bytes().data(), s.bytes().size());
        EXPECT_EQ(f.is_reset(), c.gap);
        EXPECT_FALSE(f.is_underflow());
        EXPECT_FALSE(f.is_overflow());
        if (c.gap) {
            EXPECT_EQ(f.get_error(), "Large gap in flow time");
            // What came before the step is dropped and counted; the step's
            // PCR starts a new time line, and the pushes after it are kept
            // through the reset, which only clears the fault.
            EXPECT_EQ(f.get_reset_dropped(), 1u);
            EXPECT_TRUE(f.keeps_data_on_reset());
            EXPECT_FALSE(f.refuses_data());
            ts_stream later;
            later.add(0x100, 4, true, c.second_pcr + 2700);
            f.push_data(0, later.bytes().data(), later.bytes().size());
            EXPECT_TRUE(take(f).empty());  // nothing leaves while the reset is pending
            f.reset();
            EXPECT_FALSE(f.is_reset());
            EXPECT_EQ(f.get_error(), "Large gap in flow time");  // kept for the worker
            EXPECT_EQ(f.get_reset_dropped(), 1u);
            const auto out = take(f);
            ASSERT_EQ(out.size(), 2u);
            const auto t = static_cast<std::int64_t>(c.second_pcr * 10 / 27);
            EXPECT_EQ(out[0].serial, 2u);
            EXPECT_EQ(out[0].time, t);
            EXPECT_EQ(out[1].serial, 3u);
            EXPECT_EQ(out[1].time, t + 500);
        } else {
            const auto out = take(f);
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].time, 0);
        }
    }
}

TEST_F(MpegtsFifo, PcrWrapIsAcceptedAndTimesKeepRising)
{
    create(mpegcore::pcr_time_type);
    const std::uint64_t W = 2576980377600ULL;
    ts_stream s;
    s.add(0x100, 1, true, W - 270000);  // 10 ms before the wrap
    s.add(0x100, 2);
    s.add(0x100, 3, true, 270000);  // 10 ms after it
    s.add(0x100, 4, true, 540000);
    push(s);
    EXPECT_FALSE(m_fifo.is_reset());
    const auto out = take(m_fifo);
    ASSERT_EQ(out.size(), 3u);
    const std::int64_t t0 = static_cast<std::int64_t>((W - 270000) * 10 / 27);
    EXPECT_EQ(out[0].time, t0);
    EXPECT_EQ(out[1].time, t0 + 100000);
    EXPECT_EQ(out[2].time, static_cast<std::int64_t>((W + 270000) * 10 / 27));
}

TEST_F(MpegtsFifo, StampModeTimesTheFirstPacketOfEachBuffer)
{
    create(mpegcore::stamp_time_type);
    std::uint32_t serial = 0;
    for (std::int64_t stamp : {0, 70000, 140000}) {
        ts_stream s;
        for (int i = 0; i < 7; ++i)
            s.add(0x100, serial++);
        push(s, stamp);
    }
    const auto out = take(m_fifo);
    // The first buffer's first two packets at 0, then its other six spread
    // in steps of 70000 / 6; the second buffer's seven in steps of 10000.
    std::vector<std::int64_t> want = {0};
    for (int k = 0; k < 6; ++k)
        want.push_back(k * 11666);
    for (int k = 0; k < 7; ++k)
        want.push_back(70000 + k * 10000);
    ASSERT_EQ(out.size(), want.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].serial, i);
        EXPECT_EQ(out[i].time, want[i]) << "packet " << i;
    }
}

TEST_F(MpegtsFifo, StampModeBuffersWithoutTimeAreSpreadOrDroppedAndCounted)
{
    create(mpegcore::stamp_time_type);
    std::uint32_t serial = 0;
    auto buffer = [&](std::int64_t stamp, int packets) {
        ts_stream s;
        for (int i = 0; i < packets; ++i)
            s.add(0x100, serial++);
        push(s, stamp);
    };
    buffer(vt_mpegts_fifo::kNoTime, 3);  // nothing to place them by: dropped
    EXPECT_EQ(m_fifo.get_untimed_dropped(), 3u);
    buffer(100000, 2);
    buffer(vt_mpegts_fifo::kNoTime, 2);  // between two stamps: spread
    buffer(150000, 1);
    buffer(160000, 1);
    const auto out = take(m_fifo);
    ASSERT_EQ(out.size(), 5u);
    const std::int64_t want[] = {100000, 100000, 116666, 133332, 150000};
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].serial, i + 3);
        EXPECT_EQ(out[i].time, want[i]);
    }
    EXPECT_EQ(m_fifo.get_untimed_dropped(), 3u);
    EXPECT_FALSE(m_fifo.is_reset());
}

TEST_F(MpegtsFifo, TimesNeverGoBackWhenStampsDo)
{
    create(mpegcore::stamp_time_type);
    std::uint32_t serial = 0;
    for (std::int64_t stamp : {500000, 520000, 300000, 540000, 530000, 600000}) {
        ts_stream s;
        for (int i = 0; i < 3; ++i)
            s.add(0x100, serial++);
        push(s, stamp);
    }
    const auto out = take(m_fifo);
    ASSERT_EQ(out.size(), 15u);
    for (std::size_t i = 1; i < out.size(); ++i) {
        EXPECT_EQ(out[i].serial, out[i - 1].serial + 1);
        EXPECT_GE(out[i].time, out[i - 1].time) << "packet " << i;
    }
}

TEST_F(MpegtsFifo, PacketSplitAcrossPushesIsCompleted)
{
    create(mpegcore::pcr_time_type);
    ts_stream s;
    s.add(0x100, 7, true, 0);
    s.add(0x100, 8);
    s.add(0x100, 9, true, pcr_of_units(20000));
    const auto& b = s.bytes();
    // Cut inside the second packet and inside the third.
    const std::size_t cuts[] = {0, 250, 400, b.size()};
    for (std::size_t i = 0; i + 1 < 4; ++i)
        m_fifo.push_data(0, b.data() + cuts[i], cuts[i + 1] - cuts[i]);
    const auto out = take(m_fifo);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].serial, 7u);
    EXPECT_EQ(out[1].serial, 8u);
    EXPECT_EQ(out[1].time, 10000);
}

TEST_F(MpegtsFifo, DueItemsLeaveInOrderUpToTheEndTime)
{
    create(mpegcore::pcr_time_type);
    ts_stream s;
    for (std::uint32_t i = 0; i < 11; ++i)
        s.add(0x100, i, true, pcr_of_units(100000 + i * 10000));
    push(s);
    EXPECT_EQ(m_fifo.get_front_time(), 100000);
    EXPECT_EQ(m_fifo.get_back_time(), 190000);
    EXPECT_EQ(m_fifo.get_fullness(), 90000);
    EXPECT_TRUE(take(m_fifo, 99999).empty());  // below the front time: nothing
    EXPECT_EQ(m_fifo.get_front_time(), 100000);
    auto out = take(m_fifo, 125000);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out.back().time, 120000);
    EXPECT_EQ(m_fifo.get_front_time(), 130000);
    EXPECT_EQ(m_fifo.get_fullness(), 60000);
    out = take(m_fifo);
    ASSERT_EQ(out.size(), 7u);
    // Empty: front = back.
    EXPECT_EQ(m_fifo.get_front_time(), 190000);
    EXPECT_EQ(m_fifo.get_fullness(), 0);
}

TEST_F(MpegtsFifo, RunningEmptyIsAFaultOnlyWhenAsked)
{
    for (bool reset_when_empty : {false, true}) {
        SCOPED_TRACE(reset_when_empty);
        vt_mpegts_fifo f;
        f.create(kDefaultCapacity, 188, nullptr, mpegcore::pcr_time_type, reset_when_empty);
        vt_mpegts_item_list items;
        f.get_data(0, kAll, items);  // empty before anything arrived: no fault
        EXPECT_FALSE(f.is_reset());
        ts_stream s;
        s.add(0x100, 1, true, 0);
        s.add(0x100, 2, true, 270);
        f.push_data(0, s.bytes().data(), s.bytes().size());
        EXPECT_EQ(take(f).size(), 1u);
        f.get_data(0, kAll, items);
        EXPECT_TRUE(items.empty());
        EXPECT_EQ(f.is_reset(), reset_when_empty);
        EXPECT_EQ(f.is_underflow(), reset_when_empty);
        EXPECT_FALSE(f.is_overflow());
        EXPECT_EQ(f.get_error(), reset_when_empty ? "Fifo emptied" : "");
        EXPECT_EQ(f.get_fullness(), 0);
    }
}

TEST_F(MpegtsFifo, FullRingIsAnOverflowAndTheResetRecyclesItems)
{
    create(mpegcore::pcr_time_type, false, 188 * 10);  // room for ten items
    ts_stream s;
    for (std::uint32_t i = 0; i < 12; ++i)
        s.add(0x100, i, true, pcr_of_units(i * 1000));
    push(s);
    EXPECT_TRUE(m_fifo.is_reset());
    EXPECT_TRUE(m_fifo.is_overflow());
    EXPECT_FALSE(m_fifo.is_underflow());
    EXPECT_EQ(m_fifo.get_error(), "There is not enough memory in fifo");
    EXPECT_EQ(m_fifo.get_item_count(), 10u);
    m_fifo.reset();
    EXPECT_FALSE(m_fifo.is_overflow());
    EXPECT_EQ(m_fifo.get_fullness(), 0);
    // Many rounds through the same ten items: none is made anew, none lost.
    std::uint32_t serial = 100;
    for (int round = 0; round < 50; ++round) {
        ts_stream r;
        for (int i = 0; i < 8; ++i, ++serial)
            r.add(0x100, serial, true, pcr_of_units(serial * 1000));
        push(r);
        const auto out = take(m_fifo);
        ASSERT_EQ(out.size(), round == 0 ? 7u : 8u);
        EXPECT_EQ(out.back().serial, serial - 2);
        ASSERT_FALSE(m_fifo.is_reset());
    }
    EXPECT_EQ(m_fifo.get_item_count(), 10u);
}

TEST_F(MpegtsFifo, ResetStartsANewTimeLineAndFlushForgetsThePartialPacket)
{
    create(mpegcore::pcr_time_type);
    ts_stream s;
    s.add(0x100, 1, true, 0);
    s.add(0x100, 2, true, 2700);
    s.add(0x200, 3, true, 5400);
    push(s);
    m_fifo.reset();
    EXPECT_TRUE(take(m_fifo).empty());
    // A new PCR PID is chosen after the reset, with a fresh PCR count.
    ts_stream t;
    t.add(0x200, 4, true, pcr_of_units(50000000));
    t.add(0x200, 5, true, pcr_of_units(50001000));
    push(t);
    auto out = take(m_fifo);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].serial, 4u);
    EXPECT_EQ(out[0].time, 50000000);

    // Half a packet, then a flush: the half never joins later bytes.
    ts_stream u;
    u.add(0x200, 6, true, pcr_of_units(60000000));
    m_fifo.push_data(0, u.bytes().data(), 100);
    const std::uint64_t dropped = m_fifo.get_reset_dropped();
    EXPECT_EQ(dropped, 3u);  // the reset dropped packets 1 to 3
    m_fifo.flush();
    EXPECT_EQ(m_fifo.get_fullness(), 0);
    EXPECT_EQ(m_fifo.get_reset_dropped(), dropped);  // what a flush drops is not counted
    ts_stream v;
    v.add(0x300, 7, true, pcr_of_units(70000000));
    v.add(0x300, 8, true, pcr_of_units(70001000));
    push(v);
    out = take(m_fifo);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].serial, 7u);
}

TEST_F(MpegtsFifo, ResetForgetsAPartialPacketWhoseRestWasIgnored)
{
    create(mpegcore::pcr_time_type, false, 188 * 2);  // room for two items
    ts_stream s;
    s.add(0x100, 1, true, 0);
    s.add(0x100, 2, true, pcr_of_units(1000));
    s.add(0x100, 3, true, pcr_of_units(2000));  // no room: an overflow
    s.add(0x100, 4);
    // The overflow and the first half of packet 4; its second half arrives
    // while the reset is pending and is ignored.
    m_fifo.push_data(0, s.bytes().data(), 188 * 3 + 94);
    ASSERT_TRUE(m_fifo.is_reset());
    ASSERT_TRUE(m_fifo.refuses_data());
    m_fifo.push_data(0, s.bytes().data() + 188 * 3 + 94, 94);
    m_fifo.reset();
    EXPECT_EQ(m_fifo.get_reset_dropped(), 2u);  // packets 1 and 2
    ts_stream t;
    t.add(0x200, 10, true, pcr_of_units(5000000));
    t.add(0x200, 11, true, pcr_of_units(5010000));
    push(t);
    vt_mpegts_item_list items;
    m_fifo.get_data(0, kAll, items);
    ASSERT_EQ(items.size(), 1u);
    // Packet 10 whole, not the half of packet 4 joined to its head.
    EXPECT_EQ(std::vector<std::uint8_t>(items.front()->get_data(), items.front()->get_data() + 188),
              std::vector<std::uint8_t>(t.packet(0), t.packet(0) + 188));
    m_fifo.revert(items);
}

TEST_F(MpegtsFifo, DestroyForgetsEverythingAndCreateStartsAfresh)
{
    create(mpegcore::pcr_time_type);
    ts_stream s;
    for (std::uint32_t i = 0; i < 5; ++i)
        s.add(0x100, i, true, pcr_of_units(i * 1000));
    push(s);
    m_fifo.destroy();
    EXPECT_EQ(m_fifo.get_item_count(), 0u);
    EXPECT_EQ(m_fifo.get_fullness(), 0);
    create(mpegcore::stamp_time_type);
    ts_stream t;
    t.add(0x100, 9);
    t.add(0x100, 10);
    push(t, 4000);
    const auto out = take(m_fifo);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].serial, 9u);
    EXPECT_EQ(out[0].time, 4000);
}

// PCRs 1 ms apart with three packets between (2500 units a packet); at PCR
// packet 40 the PCR steps. Flagged as a discontinuity (on the PCR packet, or
// on a packet of the PCR PID before it), the new base goes on where the old
// one would have, in either direction: every packet 2500 units after the one
// before, no fault. A flag on another PID changes nothing: the step is a gap.
TEST_F(MpegtsFifo, FlaggedPcrDiscontinuityStartsANewTimeBaseWhereTheOldOneWouldHaveGoneOn)
{
    struct disc_case {
        const char* name;
        std::int64_t step;        // ticks
        std::uint16_t flag_pid;   // PID of the flagged packet
        std::size_t flag_before;  // flagged this many packets before the PCR
        bool gap;
    };
    const disc_case cases[] = {
        {"back 5 s, flag on the PCR", -27000000LL * 5, 0x100, 0, false},
        {"ahead 1 h, flag on the PCR", 27000000LL * 3600, 0x100, 0, false},
        {"ahead 30 ms, flag on the PCR", 810000, 0x100, 0, false},
        {"back 5 s, flag two packets before it", -27000000LL * 5, 0x100, 2, false},
        {"back 5 s, flag on another PID", -27000000LL * 5, 0x101, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vt_mpegts_fifo f;
        f.create(kDefaultCapacity, 188, nullptr, mpegcore::pcr_time_type, false);
        std::vector<std::uint8_t> bytes(320 * 188);
        const std::uint64_t first = 27000000ULL * 100;
        for (std::uint32_t i = 0; i < 320; ++i) {
            const bool pcr = i % 4 == 0;
            std::uint64_t value = first + i / 4 * 27000;
            if (i >= 160)
                value = static_cast<std::uint64_t>(static_cast<std::int64_t>(value) + c.step);
            vttest::ts_packet_fields p;
            p.pid = pcr ? 0x100 : c.flag_pid;
            p.has_pcr = pcr;
            p.pcr = value;
            p.discontinuity = i + c.flag_before == 160;
            // A packet without a PCR carries the flag in an adaptation
            // field of the same length.
            p.has_pcr = pcr || p.discontinuity;
            p.serial = i;
            std::uint8_t* b = &bytes[i * 188];
            vttest::make_ts_packet(p, b);
            if (p.discontinuity && !pcr)
                b[5] = 0x80;  // discontinuity_indicator, no PCR_flag
        }
        f.push_data(0, bytes.data(), bytes.size());
        EXPECT_EQ(f.is_reset(), c.gap);
        if (c.gap)
            continue;
        const auto out = take(f);
        ASSERT_EQ(out.size(), 316u);  // up to the last PCR packet
        const auto t0 = static_cast<std::int64_t>(first * 10 / 27);
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].serial, i);
            ASSERT_EQ(out[i].time, t0 + static_cast<std::int64_t>(i) * 2500) << "packet " << i;
        }
        EXPECT_EQ(f.get_reset_dropped(), 0u);
    }
}

// At the end of the stream the packets waiting for a next time leave,
// spaced as the last group was, however long they run; with no group yet
// they follow the last timed one at once.
TEST_F(MpegtsFifo, EndOfStreamTimesTheWaitingPacketsAtTheLastRate)
{
    struct end_case {
        const char* name;
        mpegcore::vt_fifo_time_control mode;
        std::size_t pcrs;   // PCR mode: PCR packets 1 ms apart, three packets between
        std::size_t after;  // packets after the last PCR (or after the last stamped buffer's first)
        std::int64_t step;  // units between two of them
    };
    const end_case cases[] = {
        {"ends on a PCR packet", mpegcore::pcr_time_type, 5, 0, 2500},
        {"three packets after the last PCR", mpegcore::pcr_time_type, 5, 3, 2500},
        {"PCR PID ends 3 s before the others", mpegcore::pcr_time_type, 5, 1200, 2500},
        {"a single PCR", mpegcore::pcr_time_type, 1, 3, 0},
        {"stamped buffers", mpegcore::stamp_time_type, 3, 6, 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vt_mpegts_fifo f;
        f.create(kDefaultCapacity, 188, nullptr, c.mode, false);
        std::uint32_t serial = 0;
        if (c.mode == mpegcore::pcr_time_type) {
            ts_stream s;
            for (std::size_t k = 0; k < c.pcrs; ++k) {
                s.add(0x100, serial++, true, pcr_of_units(static_cast<std::int64_t>(k) * 10000));
                for (std::size_t j = 0; j < 3 && k + 1 < c.pcrs; ++j)
                    s.add(0x101, serial++);
            }
            for (std::size_t j = 0; j < c.after; ++j)
                s.add(0x101, serial++);
            f.push_data(0, s.bytes().data(), s.bytes().size());
        } else {
            // Buffers of seven packets 70000 units apart: 10000 a packet.
            for (std::size_t b = 0; b < c.pcrs; ++b) {
                ts_stream s;
                for (std::size_t j = 0; j < (b + 1 < c.pcrs ? 7 : 1 + c.after); ++j)
                    s.add(0x100, serial++);
                f.push_data(static_cast<std::int64_t>(b) * 70000, s.bytes().data(), s.bytes().size());
            }
        }
        auto out = take(f);
        const std::size_t before = out.size();
        f.end_of_stream();
        EXPECT_FALSE(f.is_reset());
        const auto rest = take(f);
        out.insert(out.end(), rest.begin(), rest.end());
        ASSERT_EQ(out.size(), serial);
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(out[i].serial, i);
        for (std::size_t i = before + 1; i < out.size(); ++i)
            ASSERT_EQ(out[i].time - out[i - 1].time, c.step) << "packet " << i;
        f.end_of_stream();  // nothing waits any more
        EXPECT_TRUE(take(f).empty());
    }
}

}  // namespace

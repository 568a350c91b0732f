// Transport stream parser: packet and adaptation field decode, continuity,
// unit gathering, framing and sync hunt, section delivery and the dispatch by
// PID, on packets built here from the syntax of ISO/IEC 13818-1.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "mpegcore/BasePID.h"
#include "mpegcore/DataAccumulator.h"
#include "ts_helpers.h"

using namespace mpegcore;
using namespace tstest;

namespace {
// One packet through the steps the parser runs for it; the bytes of the unit
// it completed, if it completed one.
std::optional<Bytes> put(CBasePID& st, const transport_packet& tp)
{
    // The counter check comes first because it updates the PID's continuity state and settles
    // whether the packet is a repetition. A duplicate leaves here, so it can neither close the
    // unit in progress nor be appended to it a second time.
    if (st.counter(tp) == cc_result::duplicate)
        return std::nullopt;
    std::optional<Bytes> done;
    // The finished unit belongs to the PID state, so its bytes are copied out before gather runs
    // on the packet that closed it. The closing packet carries the first bytes of the next unit
    // and must not show up in this one.
    if (CDataAccumulator* u = st.completes(tp))
        done = Bytes(u->get(), u->get() + u->getLength());
    st.gather(tp);
    return done;
}
}  // namespace

// ---- adaptation field

struct AfCase {
    const char* name;
    std::uint8_t afc;
    int afLength;
    Bytes af;
    bool accepted;
    std::int64_t window;  // payload window size seen by OnProcess
    std::uint8_t pcrFlag;
    // Compared with base * 300 + extension, so one number covers both parts of the clock
    // reference; 0 where the row expects no PCR.
    std::uint64_t pcr;  // 27 MHz
    std::uint8_t privLength;
    std::uint8_t extFlag;
    std::uint8_t seamless;
    std::uint8_t spliceCountdown;
};

class AdaptationField : public ::testing::TestWithParam<AfCase> {};

// Feeds the row's packet followed by the same plain packet twice, then compares what the parser
// decoded for the first one. All three must be decoded, rejected field or not, because the later
// two show whether anything leaked out of the first.
TEST_P(AdaptationField, Decodes)
{
    const AfCase& c = GetParam();
    LogParser p;
    p.keepAf = true;
    Pkt k;
    k.afc = c.afc;
    k.afLength = c.afLength;
    k.af = c.af;
    Bytes ts = packet(k);
    // A second packet of the same PID confirms sync and checks continuity.
    Pkt k2;
    k2.cc = 1;
    append(ts, packet(k2));
    append(ts, packet(k2));  // holds the sync candidate of the one before
    p.Process(ts.data(), ts.size());
    ASSERT_EQ(p.afs.size(), 3u);
    const adaptation_field& af = p.afs[0];
    if (!c.accepted) {
        EXPECT_EQ(af.adaptation_field_length, 0);
        EXPECT_EQ(af.PCR_flag, 0);
        // No continuity state came from the rejected packet: the next one is
        // the PID's first, and the third a repetition of it.
        EXPECT_EQ(p.n_cc, 0u);
        // Had the rejected packet been counted, the PID's history would start one packet earlier.
        // The state is read after the third packet, whose counter 1 equals that of the second.
        EXPECT_EQ(p.GetPIDState(0x100)->last_result(), cc_result::duplicate);
        return;
    }
    EXPECT_EQ(af.adaptation_field_length, c.afLength >= 0 ? c.afLength : (c.afc == 2 ? 183 : int(c.af.size())));
    EXPECT_EQ(af.PCR_flag, c.pcrFlag);
    EXPECT_EQ(pcr_27mhz(af), c.pcr);
    EXPECT_EQ(p.n_pcr, c.pcrFlag ? 1u : 0u);
    EXPECT_EQ(af.transport_private_data_length, c.privLength);
    EXPECT_EQ(af.adaptation_field_extension_flag, c.extFlag);
    EXPECT_EQ(af.seamless_splice_flag, c.seamless);
    EXPECT_EQ(af.splice_countdown, c.spliceCountdown);
    // The next packets have no field: none of this one's values show.
    EXPECT_EQ(p.afs[1].adaptation_field_length, 0);
    EXPECT_EQ(p.afs[1].PCR_flag, 0);
    EXPECT_EQ(p.afs[1].program_clock_reference_base, 0u);
    EXPECT_EQ(p.afs[1].transport_private_data_length, 0);
    (void)c.window;
}

// Larger than 32 bits on purpose: the leading 1 is bit 32, so a decoder that holds the base in 32
// bits gives a different PCR. The extension below is 291, which stays under its limit of 300 and
// needs the ninth bit, stored apart from the other eight.
const std::uint64_t kBase = 0x1ABCDEF01ull;  // 33 bits
const std::uint16_t kExt = 0x123;

// An optional part counts only if it fits whole inside the field length. A PCR needs 7 bytes, one
// of flags and six of clock, so lengths 1 and 6 drop it. Private data claiming 9 bytes in a field
// of 5 reads as length 0. In PcrThenCutPrivateKeepsPcr, 1 + 6 + 1 bytes leave a single byte for 5
// of private data, so only that part is lost. In the last row an extension length of 3 cannot hold
// its flags byte and the 5 splice bytes: the extension flag stays 1, the seamless flag does not.
INSTANTIATE_TEST_SUITE_P(
    Table, AdaptationField,
    ::testing::Values(
        AfCase{"FieldOnly183", 2, 183, {0x00}, true, 184, 0, 0, 0, 0, 0, 0},
        AfCase{"LengthZero", 3, 0, {}, true, 183, 0, 0, 0, 0, 0, 0},
        AfCase{"Length184Rejected", 2, 184, {0x10}, false, 184, 0, 0, 0, 0, 0, 0},
        AfCase{"Length255Rejected", 3, 255, {0x10}, false, 184, 0, 0, 0, 0, 0, 0},
        AfCase{"PcrOnly", 3, 7, pcr_field(kBase, kExt), true, 176, 1, kBase * 300 + kExt, 0, 0, 0, 0},
        AfCase{"PcrPastLengthDropped", 3, 1, pcr_field(kBase, kExt), true, 182, 0, 0, 0, 0, 0, 0},
        AfCase{"PcrCutAtSix", 3, 6, pcr_field(kBase, kExt), true, 177, 0, 0, 0, 0, 0, 0},
        AfCase{"SpliceCountdown", 3, 2, {0x04, 0xFE}, true, 181, 0, 0, 0, 0, 0, 0xFE},
        AfCase{"PrivateData", 3, 5, {0x02, 0x03, 0xAA, 0xBB, 0xCC}, true, 178, 0, 0, 3, 0, 0, 0},
        AfCase{"PrivateDataPastLength", 3, 5, {0x02, 0x09, 0xAA, 0xBB, 0xCC}, true, 178, 0, 0, 0, 0, 0, 0},
        AfCase{"PrivateLength188NeverFits", 2, 183, {0x02, 188}, true, 184, 0, 0, 0, 0, 0, 0},
        AfCase{"PcrThenCutPrivateKeepsPcr",
               3,
               9,
               {0x12, 0xD5, 0x5E, 0x6F, 0x78, 0x81, 0x23, 0x05, 0x00},
               true,
               174,
               1,
               ((std::uint64_t(0xD55E6F78) << 1) | 1) * 300 + 0x123,
               0,
               0,
               0,
               0},
        AfCase{"SeamlessSplice", 3, 8, {0x01, 0x06, 0x20, 0x21, 0x00, 0x01, 0x00, 0x01}, true, 175, 0, 0, 0, 1, 1, 0},
        AfCase{"SeamlessCutByExtensionLength",
               3,
               8,
               {0x01, 0x03, 0x20, 0x21, 0x00, 0x01, 0x00, 0x01},
               true,
               175,
               0,
               0,
               0,
               1,
               0,
               0}),
    [](const auto& i) { return std::string(i.param.name); });

// With control 3 the window is 184 less the length byte and the field: length 7 gives 184 - 1 - 7
// = 176, and length 183 gives 0. Control 1 and control 2 leave it at 184, even when a field fills
// the packet.
TEST(AdaptationFieldWindow, ControlThreeMovesThePayloadWindow)
{
    struct Case {
        std::uint8_t afc;
        int len;
        std::int64_t window;
    } cases[] = {{1, -1, 184}, {2, 183, 184}, {3, 183, 0}, {3, 0, 183}, {3, 7, 176}};
    for (const Case& c : cases) {
        struct P : LogParser {
            // Negative means no packet seen yet. Zero cannot serve for that, as it is the right
            // answer for a field of 183 bytes. The check in OnProcess keeps the first packet's
            // window from being replaced by that of the second, which is there to confirm sync.
            std::int64_t window = -1;
            int OnProcess(std::uint32_t, transport_packet& tp) override
            {
                if (window < 0)
                    window = tp.lCurrSizePkt;
                return 0;
            }
        } p;
        Pkt k;
        k.afc = c.afc;
        k.afLength = c.len;
        // Zero bytes keep the flags clear, so the window depends on the length alone. The test for
        // a positive length also keeps -1, the row without a field, from turning into a huge size.
        k.af = Bytes(c.len > 0 ? std::size_t(c.len) : 0, 0x00);
        Bytes ts = packet(k);
        append(ts, packet(Pkt{}));
        p.Process(ts.data(), ts.size());
        EXPECT_EQ(p.window, c.window) << "afc " << int(c.afc) << " length " << c.len;
    }
}

// ---- continuity

struct CcStep {
    std::uint8_t cc;
    std::uint8_t afc;
    bool disc;
};
struct CcCase {
    const char* name;
    std::vector<CcStep> steps;
    std::int64_t errors;
};

class Continuity : public ::testing::TestWithParam<CcCase> {};

// Runs the steps of a row through one PID state and checks the number of breaks twice, in the
// state's own counter and through the alarm callback, so neither can drift from the other.
TEST_P(Continuity, CountsBreaks)
{
    CBasePID st;
    struct Sink : vt_mpeg_alarm_event {
        int n = 0;
        void on_scrambler_pid(std::uint16_t) override {}
        void on_tei_pid(std::uint16_t) override {}
        void on_ts_sync_lost() override {}
        void on_sync_byte_error() override {}
        void on_pat_error(std::uint16_t) override {}
        // A call for any PID but 0x44 adds 100, far above the expected counts of 0 and 1, so an
        // alarm raised with the wrong PID fails the comparison as well.
        void on_cc_error(std::uint16_t pid) override { n += pid == 0x44 ? 1 : 100; }
        void on_pmt_error(std::uint16_t, std::uint16_t) override {}
        void on_pid_error(std::uint16_t) override {}
    } sink;
    st.set_alarm_event(&sink);
    std::uint8_t payload[184] = {};
    for (const CcStep& s : GetParam().steps) {
        transport_packet tp{};
        tp.PID = 0x44;
        tp.continuity_counter = s.cc;
        tp.adaptation_field_control = s.afc;
        tp.af.discontinuity_indicator = s.disc;
        tp.pCurrDataPkt = payload;
        tp.lCurrSizePkt = 184;
        put(st, tp);
    }
    EXPECT_EQ(st.continuity_counter_error, GetParam().errors);
    EXPECT_EQ(sink.n, GetParam().errors);
}

// Only packets with payload advance the counter. After a break the received value becomes the new
// reference: 0, 2, 3 is one error, not two. One repetition is allowed, so 5, 5, 5 fails at the
// third. A packet with only an adaptation field must repeat the last value, and it ends the chance
// of a duplicate: the next payload packet has to carry 6, so another 5 is a break. The
// discontinuity indicator excuses the jump from 5 to 9, and counting goes on from 9.
INSTANTIATE_TEST_SUITE_P(
    Table, Continuity,
    ::testing::Values(CcCase{"Steps", {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}}, 0},
                      CcCase{"GapThenResync", {{0, 1, 0}, {2, 1, 0}, {3, 1, 0}}, 1},
                      CcCase{"Wraps", {{14, 1, 0}, {15, 1, 0}, {0, 1, 0}}, 0},
                      CcCase{"OneDuplicate", {{5, 1, 0}, {5, 1, 0}, {6, 1, 0}}, 0},
                      CcCase{"TwoDuplicates", {{5, 3, 0}, {5, 3, 0}, {5, 3, 0}, {6, 1, 0}}, 1},
                      CcCase{"FieldOnlyKeepsCounter", {{5, 1, 0}, {5, 2, 0}, {6, 1, 0}}, 0},
                      CcCase{"FieldOnlyIncremented", {{5, 1, 0}, {6, 2, 0}}, 1},
                      CcCase{"ReservedControlKeepsCounter", {{5, 1, 0}, {5, 0, 0}, {6, 1, 0}}, 0},
                      CcCase{"RepeatAfterFieldOnlyIsNoDuplicate", {{5, 1, 0}, {5, 2, 0}, {5, 1, 0}}, 1},
                      CcCase{"FlaggedJump", {{5, 1, 0}, {9, 3, 1}, {10, 1, 0}}, 0},
                      CcCase{"UnflaggedJump", {{5, 1, 0}, {9, 3, 0}, {10, 1, 0}}, 1}),
    [](const auto& i) { return std::string(i.param.name); });

// After clear the jump from 3 to 9 is no break, since the next packet counts as the PID's first.
// On the null PID the counter has no meaning: 0, 7, 7, 2 raises nothing, all four payloads
// including the repeated one add to data_counter, and no unit buffer is ever made.
TEST(Continuity, FirstPacketAfterClearAndNullPid)
{
    CBasePID st;
    std::uint8_t payload[184] = {};
    transport_packet tp{};
    tp.PID = 0x44;
    tp.adaptation_field_control = 1;
    tp.pCurrDataPkt = payload;
    tp.lCurrSizePkt = 184;
    tp.continuity_counter = 3;
    put(st, tp);
    st.clear();
    tp.continuity_counter = 9;
    put(st, tp);
    EXPECT_EQ(st.continuity_counter_error, 0);
    EXPECT_EQ(st.last_result(), cc_result::first);

    CBasePID null;
    tp.PID = kNullPID;
    for (std::uint8_t cc : {0, 7, 7, 2}) {
        tp.continuity_counter = cc;
        EXPECT_FALSE(put(null, tp));
    }
    EXPECT_EQ(null.continuity_counter_error, 0);
    EXPECT_EQ(null.data_counter, 4u * 184u);
    EXPECT_EQ(null.getCurData(), nullptr);
}

// ---- unit gathering

namespace {
// Builds the packet as already decoded, without the parser. It only points at the caller's bytes,
// so they must stay alive until put returns. A size below 184 stands for a packet whose adaptation
// field takes up the rest.
transport_packet payload_packet(const std::uint8_t* data, std::size_t n, std::uint8_t cc, bool start)
{
    transport_packet tp{};
    tp.PID = 0x55;
    tp.adaptation_field_control = 1;
    tp.continuity_counter = cc;
    tp.payload_unit_start_indicator = start;
    tp.pCurrDataPkt = data;
    tp.lCurrSizePkt = static_cast<std::int64_t>(n);
    return tp;
}
}  // namespace

TEST(Gathering, UnitsFromStartToStart)
{
    CBasePID st;
    std::uint8_t a[184], b[184];
    std::memset(a, 0xA1, sizeof a);
    std::memset(b, 0xB2, sizeof b);
    // Payload before the first unit start is not gathered.
    EXPECT_FALSE(put(st, payload_packet(a, 184, 0, false)));
    std::optional<Bytes> last = put(st, payload_packet(b, 184, 1, true));
    // Either no unit or an empty one is accepted here, because the payload that came before the
    // first start must not be delivered in any form.
    EXPECT_FALSE(last && !last->empty());
    EXPECT_FALSE(put(st, payload_packet(a, 184, 2, false)));
    last = put(st, payload_packet(b, 10, 3, true));
    ASSERT_TRUE(last);
    // One full start packet and one continuation, 2 * 184 bytes. The 10 bytes of the packet that
    // closed the unit already belong to the next, which is why the length checked at the end is 10
    // + 184.
    ASSERT_EQ(last->size(), 368u);
    EXPECT_EQ((*last)[0], 0xB2);
    EXPECT_EQ((*last)[184], 0xA1);
    // The duplicate of a packet is not appended again.
    put(st, payload_packet(a, 184, 4, false));
    put(st, payload_packet(a, 184, 4, false));
    EXPECT_EQ(st.getCurData()->getLength(), 10u + 184u);
}

// Counters run 0, 1, 3, 4, 5. The break at 3 gives up the two packets gathered so far, and 3 and 4
// are not gathered either since no start has been seen again. The start at 5 therefore finds
// nothing to deliver.
TEST(Gathering, ContinuityErrorDropsTheUnit)
{
    CBasePID st;
    std::uint8_t a[184] = {1};
    put(st, payload_packet(a, 184, 0, true));
    put(st, payload_packet(a, 184, 1, false));
    put(st, payload_packet(a, 184, 3, false));  // one packet lost
    put(st, payload_packet(a, 184, 4, false));
    std::optional<Bytes> last = put(st, payload_packet(a, 184, 5, true));
    EXPECT_FALSE(last && !last->empty()) << "a unit with a hole must not be delivered";
    EXPECT_EQ(st.continuity_counter_error, 1);
}

// 27 * 184 = 4968 bytes fit under the cap of 5000, and one more packet would make 5152. From there
// the unit is abandoned until the next start: the remaining packets of the loop add nothing and
// count no second drop.
TEST(Gathering, UnitIsCappedAndGrowsGeometrically)
{
    CBasePID st;
    st.set_unit_mode(unit_mode::pes, 5000);
    std::uint8_t a[184] = {};
    put(st, payload_packet(a, 184, 0, true));
    std::size_t sizes = 0, lastSize = st.getCurData()->getSize();
    std::uint8_t cc = 1;
    for (int i = 0; i < 40; ++i, ++cc) {
        put(st, payload_packet(a, 184, cc & 15, false));
        if (st.getCurData()->getSize() != lastSize) {
            ++sizes;
            lastSize = st.getCurData()->getSize();
        }
    }
    // 27 packets fill 5000 bytes; the 28th passes the cap and drops the unit.
    EXPECT_EQ(st.units_dropped, 1);
    EXPECT_EQ(st.getCurData()->getLength(), 0u);
    // Growing by the packet would change the capacity again and again on the way to the cap. At
    // most one change is allowed, which keeps the copying of gathered bytes low.
    EXPECT_LE(sizes, 1u);
    // The loop leaves cc one past the last counter sent, so this start is in sequence. An empty
    // result thus comes from the cap and not from a continuity break.
    std::optional<Bytes> last = put(st, payload_packet(a, 184, cc & 15, true));
    EXPECT_FALSE(last && !last->empty()) << "a unit given up must not be delivered";
}

TEST(Accumulator, GrowsByDoublingWithinItsLimit)
{
    struct Case {
        std::size_t size, limit, add1, add2;
        bool ok2;
        std::size_t capacity;
    } cases[] = {
        {0, 1 << 20, 4000, 200, true, 8190},    // default 4095, doubles
        {100, 1 << 20, 100, 1000, true, 1100},  // a jump past double takes the need
        {100, 150, 100, 50, true, 150},         // doubling stops at the limit
        {100, 150, 100, 51, false, 100},        // past the limit: refused, untouched
    };
    // The first block fills or nearly fills the starting capacity, so the second one forces the
    // growth decision. The byte checks at the end of each block show that the contents survive the
    // move to a larger buffer, and that a refused block leaves the old ones in place.
    for (const Case& c : cases) {
        CDataAccumulator acc(c.size, c.limit);
        std::vector<std::uint8_t> a(c.add1, 0x11), b(c.add2, 0x22);
        ASSERT_TRUE(acc.addData(a.data(), a.size()));
        EXPECT_EQ(acc.addData(b.data(), b.size()), c.ok2);
        EXPECT_EQ(acc.getSize(), c.capacity);
        EXPECT_EQ(acc.getLength(), c.add1 + (c.ok2 ? c.add2 : 0));
        EXPECT_EQ(acc.get()[c.add1 - 1], 0x11);
        if (c.ok2) {
            EXPECT_EQ(acc.get()[c.add1 + c.add2 - 1], 0x22);
        }
    }
}

// ---- PCR rate

TEST(PcrRate, FloatingRateOverPositiveIntervalsOnly)
{
    // The rate is bytes * 8 over the PCR interval: 125000 bytes in 2700000 ticks of 27 MHz, a
    // tenth of a second, give 10000000 bit/s. The byte count is added before putPCR, so it belongs
    // to the interval which that PCR closes.
    struct Step {
        std::uint64_t pcr27;
        std::uint64_t bytes;  // counted before this PCR
        std::int64_t rate;    // expected after
    };
    // The 33-bit base wraps at 2^33 and each unit of it is 300 ticks. In AcrossTheWrap the PCR
    // goes from 1350000 ticks before this point to 1350000 after it, which must be measured as
    // 2700000 ticks forward and not as a step back.
    const std::uint64_t wrap = (std::uint64_t(1) << 33) * 300;
    // A repeated PCR has no interval to divide by, so the old rate stays and the bytes keep adding
    // up: 62500 + 62500 over the next tenth of a second give 10000000. A PCR that steps back
    // resets the rate to 0 and starts a new interval, so the 99999 bytes before it are in no later
    // rate.
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"FirstOnlyRecords", {{27000000, 5000, 0}}},
        {"TenthOfSecond", {{0, 0, 0}, {2700000, 125000, 10000000}}},
        {"ShortInterval", {{1000, 0, 0}, {1000 + 270000, 188, 150400}}},
        {"RepeatedPcrKeepsCounting",
         {{0, 0, 0}, {2700000, 62500, 5000000}, {2700000, 62500, 5000000}, {5400000, 62500, 10000000}}},
        {"BackwardsRestarts", {{5400000, 0, 0}, {2700000, 99999, 0}, {5400000, 125000, 10000000}}},
        {"AcrossTheWrap", {{wrap - 1350000, 0, 0}, {1350000, 125000, 10000000}}},
    };
    for (const Case& c : cases) {
        CBasePID st;
        transport_packet tp{};
        tp.PID = 0x66;
        for (const Step& s : c.steps) {
            st.data_counter += s.bytes;
            tp.af.program_clock_reference_base = s.pcr27 / 300;
            tp.af.program_clock_reference_extension = static_cast<std::uint16_t>(s.pcr27 % 300);
            st.putPCR(tp);
            EXPECT_EQ(st.data_rate_pcr, s.rate) << c.name;
            // lastPCR is kept in units of 100 ns, hence the 10 / 27. It follows each PCR, also a
            // repeated one or one that steps back and yields no rate.
            EXPECT_EQ(st.lastPCR, static_cast<std::int64_t>(s.pcr27 * 10 / 27)) << c.name;
        }
    }
}

// ---- framing and sync

TEST(Framing, TailJoinsPacketsAcrossCalls)
{
    Bytes ts;
    for (std::uint8_t i = 0; i < 3; ++i) {
        Pkt k;
        k.cc = i;
        k.payload = {i, i, i};
        append(ts, packet(k));
    }
    LogParser p;
    EXPECT_EQ(p.Process(ts.data(), 100), 0u);
    EXPECT_EQ(p.n_pre, 0u);
    // The first packet is taken once the next boundary shows a sync byte.
    EXPECT_EQ(p.Process(ts.data() + 100, 88), 0u);
    EXPECT_EQ(p.n_pre, 0u);
    EXPECT_EQ(p.Process(ts.data() + 188, 1), 188u);
    EXPECT_EQ(p.n_pre, 1u);
    // The return value counts the bytes of the packets taken, including those kept from earlier
    // calls. This call passes 375 new bytes, and with the one sync byte already held it takes two
    // packets, 376 bytes.
    EXPECT_EQ(p.Process(ts.data() + 189, ts.size() - 189), 189u + 187u);
    EXPECT_EQ(p.n_proc, 3u);
    EXPECT_EQ(p.n_sync, 0u);
    EXPECT_EQ(p.n_cc, 0u);
}

TEST(Framing, FalseSyncByteIsNotTaken)
{
    // Garbage holding a 0x47 whose next boundary is no sync byte, then
    // packets: the 0x47 is skipped, the packets are found.
    Bytes ts = {0x00, 0x47, 0x12, 0x47};
    Bytes filler(188, 0x00);
    append(ts, filler);
    // Four bytes of garbage and 188 zeros, 192 in all. The two 0x47 bytes at offsets 1 and 3 have
    // their next boundaries at 189 and 191, both inside the zeros, so neither is accepted and all
    // 192 bytes are skipped.
    const std::size_t skip = ts.size();
    for (std::uint8_t i = 0; i < 3; ++i) {
        Pkt k;
        k.cc = i;
        append(ts, packet(k));
    }
    LogParser p;
    p.Process(ts.data(), ts.size());
    EXPECT_EQ(p.n_sync, skip);
    EXPECT_EQ(p.n_proc, 3u);
    // Sync was never held before the first packet, so skipping the garbage is a search and not a
    // loss.
    EXPECT_EQ(p.n_lost, 0u);
}

// After the second packet the expected boundary holds 0x01, which is the one loss. The search
// skips three bytes, and the third packet is confirmed by the sync byte of the fourth, so no
// packet is missed.
TEST(Framing, LosingSyncResumesOnTheNextConfirmedPacket)
{
    Bytes ts;
    for (std::uint8_t i = 0; i < 4; ++i) {
        Pkt k;
        k.cc = i;
        append(ts, packet(k));
    }
    ts.insert(ts.begin() + 2 * 188, {0x01, 0x02, 0x03});  // three stray bytes
    LogParser p;
    p.Process(ts.data(), ts.size());
    EXPECT_EQ(p.n_proc, 4u);
    EXPECT_EQ(p.n_sync, 3u);
    EXPECT_EQ(p.n_lost, 1u);
}

TEST(Framing, WithoutTailRemainingBytesAreNotConsumed)
{
    Bytes ts;
    for (std::uint8_t i = 0; i < 2; ++i) {
        Pkt k;
        k.cc = i;
        append(ts, packet(k));
    }
    ts.resize(188 + 100);
    LogParser p(false);
    // The caller has to present the remaining 100 bytes again, since only the returned 188 were
    // used. The second packet's first byte was still enough to confirm the first packet.
    EXPECT_EQ(p.Process(ts.data(), ts.size()), 188u);
    EXPECT_EQ(p.n_proc, 1u);
    // Nothing was kept: the next call starts afresh.
    EXPECT_EQ(p.Process(ts.data() + 188, 100), 0u);
    EXPECT_EQ(p.n_proc, 1u);
}

TEST(Framing, ClearDropsAPartialPacket)
{
    Bytes ts;
    for (std::uint8_t i = 0; i < 3; ++i) {
        Pkt k;
        k.cc = i;
        append(ts, packet(k));
    }
    LogParser p;
    p.Process(ts.data(), 100);
    p.Clear();
    // These are the second and third packets whole. If the 100 bytes from before Clear were still
    // held, the sync bytes would no longer lie 188 apart and bytes would be skipped.
    p.Process(ts.data() + 188, 376);
    EXPECT_EQ(p.n_proc, 2u);
    EXPECT_EQ(p.n_sync, 0u);
}

// ---- sections

namespace {
// The counter goes by reference because the next table on the PID must continue it. Restarting it
// would make the repeated tables look like duplicates or breaks.
Bytes pat_stream(const Bytes& sections, std::uint8_t& cc)
{
    return packetise(0x0000, sections, cc);
}
void feed(CBaseMpegParser& p, Bytes ts)
{
    // A null packet behind lets the last one be confirmed.
    append(ts, packet(Pkt{kNullPID, 0, 1, false, false, 0, {}, -1, {}}));
    p.Process(ts.data(), ts.size());
}
}  // namespace

// The same table with the same version is sent four times and the handler must run four times: an
// unchanged version does not hold a section back.
TEST(Sections, RepeatedPatReachesTheHandlerEveryTime)
{
    const Bytes pat = pat_section(7, {{1, 0x100}});
    std::uint8_t cc = 0;
    Bytes ts;
    for (int i = 0; i < 4; ++i)
        append(ts, pat_stream(pat, cc));
    LogParser p;
    feed(p, ts);
    EXPECT_EQ(p.n_pat, 4u);
    ASSERT_TRUE(p.m_PAT.IsValid());
    EXPECT_EQ(p.m_PAT.m_pLast->transport_stream_id, 7);
}

TEST(Sections, SectionSpanningPacketsAndSeveralPerUnit)
{
    std::vector<std::pair<std::uint16_t, std::uint16_t>> many;
    for (std::uint16_t i = 1; i <= 60; ++i)
        many.push_back({i, static_cast<std::uint16_t>(0x100 + i)});
    const Bytes big = pat_section(1, many);  // 252 bytes: two packets
    const Bytes small = pat_section(2, {{1, 0x100}});
    Bytes both = big;
    append(both, small);
    std::uint8_t cc = 0;
    LogParser p;
    Bytes ts = pat_stream(both, cc);
    // Exactly the first packet and the sync byte that confirms it. The first packet has room for
    // 183 of the 252 bytes after its pointer field, so no section can be complete yet.
    p.Process(ts.data(), 188 + 1);
    EXPECT_EQ(p.n_pat, 0u);
    feed(p, Bytes(ts.begin() + 189, ts.end()));
    ASSERT_EQ(p.n_pat, 2u) << "both sections of the unit are delivered";
    EXPECT_EQ(p.m_PAT.m_pLast->transport_stream_id, 2);
}

TEST(Sections, PointerFieldTailCompletesTheSectionInProgress)
{
    // Section A starts in packet 1 and ends in packet 2 before section B,
    // which packet 2 points at.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> many;
    for (std::uint16_t i = 1; i <= 50; ++i)
        many.push_back({i, static_cast<std::uint16_t>(0x200 + i)});
    const Bytes a = pat_section(10, many);  // 212 bytes
    const Bytes b = pat_section(11, {{1, 0x100}});
    Pkt p1;
    p1.pid = 0;
    p1.pusi = true;
    p1.payload = {0x00};
    p1.payload.insert(p1.payload.end(), a.begin(), a.begin() + 183);
    Pkt p2;
    p2.pid = 0;
    p2.cc = 1;
    p2.pusi = true;
    // 212 - 183 = 29 bytes of section A are left, and the pointer field gives just that number.
    // The bytes it jumps over are the end of A, and B starts right behind them.
    const std::size_t rest = a.size() - 183;
    p2.payload = {static_cast<std::uint8_t>(rest)};
    p2.payload.insert(p2.payload.end(), a.begin() + 183, a.end());
    p2.payload.insert(p2.payload.end(), b.begin(), b.end());
    Bytes ts = packet(p1);
    append(ts, packet(p2));
    LogParser p;
    feed(p, ts);
    ASSERT_EQ(p.n_pat, 2u);
    // m_pLast holds only the later table, so the log is the one place that shows section A was
    // delivered too, with its id 10 and its 50 programs, and before it was replaced.
    EXPECT_NE(p.log.end(), std::find_if(p.log.begin(), p.log.end(),
                                        [](const std::string& s) { return s.rfind("pat 10 50", 0) == 0; }));
    EXPECT_EQ(p.m_PAT.m_pLast->transport_stream_id, 11);
}

TEST(Sections, RejectedForms)
{
    struct Case {
        const char* name;
        Bytes payload;  // of one PUSI packet on PID 0
        std::size_t pats;
    };
    const Bytes good = pat_section(3, {{1, 0x100}});
    Bytes badCrc = good;
    badCrc.back() ^= 1;
    Bytes pointed = {0x02, 0xAA, 0xBB};
    append(pointed, good);
    Bytes pointedPast = {0xF0};
    append(pointedPast, good);
    Bytes next = {0x00};
    append(next, pat_section(3, {{1, 0x100}}, 1, false));
    Bytes stuffedFirst = {0x00, 0xFF};
    append(stuffedFirst, good);
    Bytes wrongTable = {0x00};
    Bytes other = good;
    other[0] = 0x02;
    append(wrongTable, other);
    Bytes plain = {0x00};
    append(plain, good);
    Bytes crcPlain = {0x00};
    append(crcPlain, badCrc);
    // Each payload starts with its pointer field. In PointerSkipsBytes a pointer of 2 steps over
    // two bytes to the table, while 0xF0 points 240 bytes on, past the 183 that follow it. In
    // StuffingEndsUnit an intact section stands behind the 0xFF and is still not read, because
    // 0xFF in the place of a table id means that only stuffing follows.
    const Case cases[] = {
        {"Good", plain, 1},
        {"BadCrc", crcPlain, 0},
        {"PointerSkipsBytes", pointed, 1},
        {"PointerPastPayload", pointedPast, 0},
        {"NextNotApplied", next, 0},
        {"StuffingEndsUnit", stuffedFirst, 0},
        {"TableIdNotPat", wrongTable, 0},
    };
    for (const Case& c : cases) {
        Pkt k;
        k.pid = 0;
        k.pusi = true;
        k.payload = c.payload;
        LogParser p;
        feed(p, packet(k));
        EXPECT_EQ(p.n_pat, c.pats) << c.name;
    }
}

// Without its middle packet the first copy jumps from counter 0 to 2, which is the one break.
// Joining the first and third packets would make a damaged section, so the part held is dropped.
// The second copy goes on at counter 3 and is the one table delivered.
TEST(Sections, ContinuityErrorDropsAHalfSection)
{
    std::vector<std::pair<std::uint16_t, std::uint16_t>> many;
    for (std::uint16_t i = 1; i <= 100; ++i)
        many.push_back({i, static_cast<std::uint16_t>(0x100 + i)});
    const Bytes big = pat_section(1, many);  // 412 bytes: three packets
    std::uint8_t cc = 0;
    Bytes ts = pat_stream(big, cc);
    // Drop the middle packet, then repeat the table whole.
    ts.erase(ts.begin() + 188, ts.begin() + 376);
    append(ts, pat_stream(big, cc));
    LogParser p;
    feed(p, ts);
    EXPECT_EQ(p.n_cc, 1u);
    EXPECT_EQ(p.n_pat, 1u);
}

// ---- dispatch

namespace {
Bytes es_packet(std::uint16_t pid, std::uint8_t cc, bool start = false)
{
    Pkt k;
    k.pid = pid;
    k.cc = cc;
    k.pusi = start;
    // The start of a PES packet of a video stream, with length 0 for a size not given. Such a unit
    // ends only when the next start arrives, which is what the unit counts in these tests rest on.
    if (start)
        k.payload = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00};
    return packet(k);
}
}  // namespace

// An elementary packet goes to the PES handlers only once a PMT has named its PID. Counters 0 and
// 1 come before the PMT and reach only the handler for other PIDs; 2, 3 and 4 reach all of them.
// The start at 4 completes the unit made of 2 and 3, 368 bytes, and its own unit stays open at the
// end.
TEST(Dispatch, ElementaryStreamsFollowThePmt)
{
    std::uint8_t patCc = 0, pmtCc = 0;
    Bytes ts;
    append(ts, es_packet(0x101, 0, true));
    append(ts, pat_stream(pat_section(1, {{1, 0x100}, {0, 0x10}}), patCc));
    append(ts, es_packet(0x101, 1));
    append(ts, packetise(0x100, pmt_section(1, 0x101, {{0x02, 0x101}}), pmtCc));
    append(ts, es_packet(0x101, 2, true));
    append(ts, es_packet(0x101, 3));
    append(ts, es_packet(0x101, 4, true));
    LogParser p;
    feed(p, ts);
    EXPECT_EQ(p.n_pat, 1u);
    EXPECT_EQ(p.n_pmt, 1u);
    // Before the PMT: others; after: per-packet OnPES pair, then other.
    EXPECT_EQ(p.n_pes_pkt, 3u);
    EXPECT_EQ(p.n_pes_prog, 3u);
    EXPECT_EQ(p.n_other, 2u + 3u);
    // Units: the one begun before the PMT was not gathered; one complete.
    ASSERT_EQ(p.n_pes_unit, 1u);
    EXPECT_EQ(p.units[0].size(), 368u);
    // The PMT PID itself never reaches onOtherPid.
    EXPECT_EQ(std::count(p.log.begin(), p.log.end(), "other 256"), 0);
    const std::vector<std::string> want = {"pes 256 257 257", "pesprog 256 1 257 257", "other 257"};
    auto it = std::search(p.log.begin(), p.log.end(), want.begin(), want.end());
    EXPECT_NE(it, p.log.end());
}

// A parser that reads no units (the default unit handler runs) stops
// gathering them after the first; one that reads them keeps gathering. The
// per-packet handlers see the same packets either way.
TEST(Dispatch, UnitsAreGatheredOnlyForAReader)
{
    // Overriding one OnPES overload hides the others of that name, so the using declaration brings
    // them back into view. The overload that takes a whole unit is left alone on purpose: running
    // its default is what tells the parser that nobody reads units.
    struct PacketsOnly : mpegcore::CBaseMpegParser {
        using mpegcore::CBaseMpegParser::OnPES;
        PacketsOnly() : CBaseMpegParser(true) {}
        int per_packet = 0;
        int OnPES(std::uint16_t, const CBaseStreamTypeMap*, transport_packet*) override { return ++per_packet; }
    };
    std::uint8_t patCc = 0, pmtCc = 0;
    Bytes ts;
    append(ts, pat_stream(pat_section(1, {{1, 0x100}}), patCc));
    append(ts, packetise(0x100, pmt_section(1, 0x101, {{0x02, 0x101}}), pmtCc));
    std::uint8_t cc = 0;
    for (int unit = 0; unit < 4; ++unit) {
        append(ts, es_packet(0x101, cc++ & 15, true));
        append(ts, es_packet(0x101, cc++ & 15));
    }
    PacketsOnly quiet;
    feed(quiet, ts);
    LogParser reader;
    feed(reader, ts);
    EXPECT_EQ(quiet.per_packet, 8);
    EXPECT_EQ(reader.n_pes_pkt, 8u);
    // Four units of two packets each are sent, but a unit is complete only at the next start, so
    // the fourth is never delivered. Its 2 * 184 bytes are still in the reader's buffer below. The
    // per-packet count is 8 for both parsers.
    EXPECT_EQ(reader.n_pes_unit, 3u);
    ASSERT_NE(quiet.GetPIDState(0x101), nullptr);
    ASSERT_NE(reader.GetPIDState(0x101), nullptr);
    EXPECT_EQ(quiet.GetPIDState(0x101)->get_unit_mode(), unit_mode::none);
    EXPECT_EQ(reader.GetPIDState(0x101)->get_unit_mode(), unit_mode::pes);
    EXPECT_EQ(reader.GetPIDState(0x101)->getCurData()->getLength(), 2u * 184u);
}

TEST(Dispatch, SharedStreamPcrPidAndConditionalAccess)
{
    std::uint8_t patCc = 0, cc1 = 0, cc2 = 0, catCc = 0;
    Bytes ts;
    append(ts, pat_stream(pat_section(1, {{1, 0x100}, {2, 0x200}}), patCc));
    // Program 1 has its own PCR PID 0x1F0 and ECMs on 0x1E0; program 2
    // shares stream 0x101 and takes its PCR from it.
    append(ts, packetise(0x100, pmt_section(1, 0x1F0, {{0x02, 0x101}}, {0x1E0}), cc1));
    append(ts, packetise(0x200, pmt_section(2, 0x101, {{0x02, 0x101}, {0x04, 0x202}}), cc2));
    // A conditional access table with one CA descriptor. Its length 0x0F counts 5 header bytes,
    // the 6-byte descriptor and the 4-byte CRC added below. The last two bytes, 0xE1D0, hold three
    // reserved bits and the EMM PID 0x1D0.
    Bytes cat = {0x01, 0xB0, 0x0F, 0xFF, 0xFF, 0xC1, 0x00, 0x00, 0x09, 0x04, 0x0B, 0x00, 0xE1, 0xD0};
    const std::uint32_t crc = sectest::av_mpeg_crc(cat.data(), cat.size());
    for (int sh = 24; sh >= 0; sh -= 8)
        cat.push_back(static_cast<std::uint8_t>(crc >> sh));
    append(ts, packetise(0x0001, cat, catCc));
    append(ts, es_packet(0x101, 0));
    Pkt pcr;
    pcr.pid = 0x1F0;
    pcr.afc = 2;
    pcr.af = pcr_field(900000, 0);
    append(ts, packet(pcr));
    // The same packet with the PCR flag clear. Being on the PCR PID is not enough: only the packet
    // that carries a PCR may reach the handler, so the count below stays 1.
    Pkt pcrLess = pcr;
    pcrLess.af = {0x00};
    append(ts, packet(pcrLess));
    append(ts, es_packet(0x1E0, 0));
    append(ts, es_packet(0x1D0, 0));
    LogParser p;
    feed(p, ts);
    EXPECT_EQ(p.n_cat, 1u);
    // Both programs get their pair of calls for the one packet, program 1 first, and the handler
    // for other PIDs runs once after them, not once per program.
    const std::vector<std::string> es = {"pes 256 257 257", "pesprog 256 1 257 257", "pes 512 257 257",
                                         "pesprog 512 2 257 257", "other 257"};
    EXPECT_NE(std::search(p.log.begin(), p.log.end(), es.begin(), es.end()), p.log.end());
    // One PCR packet on the PCR PID: no separate PCR handling for 0x101.
    EXPECT_EQ(p.n_pcr_pes, 1u);
    EXPECT_EQ(std::count(p.log.begin(), p.log.end(), "pcrpes 256 496"), 1);
    // The PCR came on 0x1F0 but is recorded in the state of stream 0x101, whose program 1 names
    // 0x1F0 as its PCR PID. A base of 900000 is 10 seconds at 90 kHz, so the expected value is
    // 100000000 units of 100 ns.
    EXPECT_EQ(p.GetPIDState(0x101)->lastPCR, std::int64_t(900000) * 300 * 10 / 27);
    EXPECT_EQ(p.n_ecm, 1u);
    EXPECT_EQ(p.n_emm, 1u);
    EXPECT_EQ(std::count(p.log.begin(), p.log.end(), "ecm 480"), 1);
    EXPECT_EQ(std::count(p.log.begin(), p.log.end(), "emm 464"), 1);
}

// What the handlers of an elementary packet see of its PID's state: the
// counter already checked, the payload not yet gathered (OnProcess, last,
// sees it gathered). The same for a stream of one program, whose plain
// packets take the short way, and for one shared by two programs, whose
// packets do not, and through a repeated packet and a continuity break.
TEST(Dispatch, PacketHandlersSeeTheCounterBeforeTheGathering)
{
    struct Seen {
        int where;  // 0 per-packet unit handler, 1 per-program handler, 2 OnProcess
        std::uint8_t cc;
        std::size_t unit;
        bool operator==(const Seen& o) const { return where == o.where && cc == o.cc && unit == o.unit; }
    };
    struct Watch : mpegcore::CBaseMpegParser {
        using mpegcore::CBaseMpegParser::OnPES;
        Watch() : CBaseMpegParser(true) {}
        std::vector<Seen> seen;
        void note(int where, std::uint16_t pid)
        {
            const CBasePID* st = GetPIDState(pid);
            const CDataAccumulator* u = st ? st->getCurData() : nullptr;
            // A continuity counter has four bits, so 0xEE cannot be a real one. It marks a call
            // made before the PID had any state, and makes the comparison fail instead of a null
            // pointer being read.
            seen.push_back({where, st ? st->continuity_counter : std::uint8_t(0xEE), u ? u->getLength() : 0});
        }
        int OnPES(std::uint16_t, const CBaseStreamTypeMap*, transport_packet* tp) override
        {
            note(0, tp->PID);
            return 0;
        }
        int OnPES(std::uint16_t, std::uint16_t, const CBaseStreamTypeMap*, transport_packet* tp) override
        {
            note(1, tp->PID);
            return 0;
        }
        // Does nothing, but has to be here: with the default unit handler the parser stops
        // gathering after the first unit, and the lengths this test records would then say nothing
        // about the order of steps.
        int OnPES(std::uint16_t, CBaseStreamTypeMap*, std::uint8_t*, std::size_t) override { return 0; }
        int OnProcess(std::uint32_t, transport_packet& tp) override
        {
            if (tp.PID == 0x101)
                note(2, tp.PID);
            return 0;
        }
    };
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared" : "one program");
        std::uint8_t patCc = 0, cc1 = 0, cc2 = 0;
        Bytes ts;
        append(ts, pat_stream(pat_section(1, {{1, 0x100}, {2, 0x200}}), patCc));
        append(ts, packetise(0x100, pmt_section(1, 0x101, {{0x02, 0x101}}), cc1));
        // With shared set, program 2 lists 0x101 too, and each packet of that PID has two programs
        // to serve. Otherwise it lists its own 0x202, which has no packets in this stream.
        append(ts, packetise(0x200, pmt_section(2, 0x202, {{0x02, std::uint16_t(shared ? 0x101 : 0x202)}}), cc2));
        append(ts, es_packet(0x101, 0, true));
        append(ts, es_packet(0x101, 1));
        append(ts, es_packet(0x101, 2));
        append(ts, es_packet(0x101, 2));  // the one allowed repetition: no handler but OnProcess
        append(ts, es_packet(0x101, 3));
        append(ts, es_packet(0x101, 5));  // a break drops the unit
        append(ts, es_packet(0x101, 6));
        Watch w;
        feed(w, ts);
        const int routes = shared ? 2 : 1;
        std::vector<Seen> want;
        auto packet = [&](std::uint8_t cc, std::size_t before, std::size_t after) {
            for (int r = 0; r < routes; ++r) {
                want.push_back({0, cc, before});
                want.push_back({1, cc, before});
            }
            want.push_back({2, cc, after});
        };
        // A start packet finds 0 bytes gathered and leaves 184, and each later one adds 184. The
        // repeated packet 2 shows up in OnProcess alone, with the length still 552. At counter 5
        // the handlers already see 0, because the counter check gives up the unit before they run.
        // The length stays 0 through 6, as no new start arrives.
        packet(0, 0, 184);
        packet(1, 184, 368);
        packet(2, 368, 552);
        want.push_back({2, 2, 552});
        packet(3, 552, 736);
        packet(5, 0, 0);
        packet(6, 0, 0);
        EXPECT_EQ(w.seen, want);
    }
}

// Once a new PAT no longer lists program 2, its PMT and the state of its streams must go. If they
// stayed, the packet with counter 9 would count as a break after 0 and still reach the PES
// handlers, making two calls instead of one.
TEST(Dispatch, PatWithoutAProgramDropsItsPmtAndContinuity)
{
    std::uint8_t patCc = 0, pmtCc = 0;
    Bytes ts;
    append(ts, pat_stream(pat_section(1, {{1, 0x100}, {2, 0x200}}), patCc));
    append(ts, packetise(0x200, pmt_section(2, 0x202, {{0x02, 0x202}}), pmtCc));
    append(ts, es_packet(0x202, 0));
    append(ts, pat_stream(pat_section(1, {{1, 0x100}}, 1), patCc));
    append(ts, es_packet(0x202, 9));  // would be a break, but the PID is forgotten
    LogParser p;
    feed(p, ts);
    EXPECT_EQ(p.n_pat, 2u);
    EXPECT_EQ(p.m_MapPMT.count(0x200), 0u);
    EXPECT_EQ(p.n_cc, 0u);
    EXPECT_EQ(p.n_pes_pkt, 1u);
}

// The PAT gives PID 0x100 to program 1, so a map for program 9 found there is not applied even
// though its CRC is right. The map for program 1 that follows on the same PID must still be taken,
// and only it is counted.
TEST(Dispatch, PmtOfAnotherProgramOnTheSamePidIsIgnored)
{
    std::uint8_t patCc = 0, pmtCc = 0;
    Bytes ts;
    append(ts, pat_stream(pat_section(1, {{1, 0x100}}), patCc));
    append(ts, packetise(0x100, pmt_section(9, 0x101, {{0x02, 0x101}}), pmtCc));
    append(ts, packetise(0x100, pmt_section(1, 0x101, {{0x02, 0x101}}), pmtCc));
    LogParser p;
    feed(p, ts);
    ASSERT_EQ(p.n_pmt, 1u);
    EXPECT_EQ(p.m_MapPMT.at(0x100)->m_pLast->program_number, 1);
}

TEST(Dispatch, DvbTablesByTableId)
{
    // SDT actual on 0x11 reaches OnSDT; an unknown table id there is ignored.
    Bytes sdt = {0x42, 0xF0, 0x00, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x02, 0xFF, 0x00, 0x05, 0xFC, 0x80, 0x00};
    // The section length counts everything after its own field: 16 bytes less the first 3, plus
    // the 4 of the CRC still to be added, gives 17.
    sdt[2] = static_cast<std::uint8_t>(sdt.size() - 3 + 4);
    std::uint32_t crc = sectest::av_mpeg_crc(sdt.data(), sdt.size());
    for (int sh = 24; sh >= 0; sh -= 8)
        sdt.push_back(static_cast<std::uint8_t>(crc >> sh));
    Bytes unknown = sdt;
    unknown[0] = 0x43;
    // The CRC is computed again over the changed table id. With the old one the section would fail
    // its CRC check, and the test would not show that the id alone keeps it from the handler.
    crc = sectest::av_mpeg_crc(unknown.data(), unknown.size() - 4);
    for (int i = 0; i < 4; ++i)
        unknown[unknown.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    std::uint8_t cc = 0;
    Bytes ts = packetise(0x11, sdt, cc);
    append(ts, packetise(0x11, unknown, cc));
    LogParser p;
    feed(p, ts);
    EXPECT_EQ(p.n_sdt, 1u);
    EXPECT_TRUE(p.m_SDT_Actual.IsValid());
    EXPECT_FALSE(p.m_SDT_Other.IsValid());
}

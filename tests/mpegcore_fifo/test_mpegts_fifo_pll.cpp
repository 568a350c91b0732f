// The stream-time PLL of the playout fifo: its first stamp becomes the
// origin, it steps at most once per 20 ms of board clock, stamps between
// steps are mapped with the present regulator, and inside the fifo every
// accepted PCR (or buffer stamp) goes through it once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "mpegcore/fifo/VTPLL.h"
#include "mpegcore/fifo/vt_mpegts_fifo.h"
#include "mpegcore/fifo/vt_pll.h"
#include "mpegcore_fifo/test_mpegts_fifo_packets.h"

using mpegcore::vt_pll;

namespace {

TEST(MpegtsFifoPll, FirstStampIsTheOriginAndComesBackUnchanged)
{
    const std::int64_t cases[][2] = {{0, 0}, {123456789, -5}, {-7, 987654321987}, {INT64_C(1) << 50, 3}};
    for (const auto& c : cases) {
        vt_pll pll;
        EXPECT_EQ(pll.set_stamp(c[0], c[1]), c[1]);
        EXPECT_EQ(pll.history(), 0u);
        // The second stamp always steps; equal elapsed times leave R at 0.
        const std::int64_t t = pll.set_stamp(c[0] + 100000, c[1] + 100000);
        EXPECT_NEAR(static_cast<double>(t), static_cast<double>(c[1] + 100000), 1.0);
        EXPECT_EQ(pll.history(), 1u);
        // Zero error but for the rounding of the divisions.
        EXPECT_NEAR(static_cast<double>(pll.regulator()), 0.0, 1e-12);
    }
}

TEST(MpegtsFifoPll, StepsAtMostOncePerTwentyMillisecondsOfBoardClock)
{
    // Stamps every 10 ms on both clocks, the board 1 ms per second ahead.
    vt_pll pll;
    pll.set_stamp(0, 0);
    std::vector<std::size_t> history;
    for (int k = 1; k <= 12; ++k) {
        const std::int64_t board = k * 100000 + k * 100;
        pll.set_stamp(board, k * 100000);
        history.push_back(pll.history());
    }
    // Steps at 10 ms (the second stamp), then whenever 20 ms have passed
    // since the last step: 30, 50, 70, ... ms.
    const std::vector<std::size_t> want = {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6};
    EXPECT_EQ(history, want);
}

TEST(MpegtsFifoPll, RegulatorFollowsTheSharedStepsAndMapsStampsBetweenThem)
{
    // Stamps every 40 ms, each one stepping; the regulator must match the
    // SDI playout's loop fed the same elapsed times.
    vt_pll pll;
    CVTPLL ref;
    const std::int64_t s0 = 777777, t0 = 55555555;
    pll.set_stamp(s0, t0);
    ref.ResetPLL(s0, t0);
    for (int k = 1; k <= 3000; ++k) {
        const std::int64_t board = s0 + k * 400000 + k * 400;  // 1 ms per second ahead
        const std::int64_t stream = t0 + k * 400000;
        const std::int64_t mapped = pll.set_stamp(board, stream);
        ref.SetTimeToPLL(board, stream);
        ASSERT_EQ(pll.regulator(), ref.GetRegulator()) << "step " << k;
        const long double dt = CVTPLL::ToSeconds(stream) - CVTPLL::ToSeconds(t0);
        EXPECT_EQ(mapped, CVTPLL::ToUnits(CVTPLL::ToSeconds(t0) + (ref.GetRegulator() + dt)));
    }
    // The board runs ahead: the mapped times run ahead of the stream's by R.
    EXPECT_GT(pll.regulator(), 0.0L);
    EXPECT_EQ(pll.history(), 1000u);
    // A stamp 10 ms after the last step maps with the same regulator.
    const long double r = pll.regulator();
    const std::int64_t board = s0 + 3000 * 400400 + 100000;
    const std::int64_t stream = t0 + 3000 * 400000 + 100000;
    const std::int64_t mapped = pll.set_stamp(board, stream);
    EXPECT_EQ(pll.regulator(), r);
    EXPECT_NEAR(static_cast<double>(mapped - stream), static_cast<double>(r * 1e7L), 1.0);
}

TEST(MpegtsFifoPll, ResetMakesTheNextStampTheNewOrigin)
{
    vt_pll pll;
    pll.set_stamp(0, 0);
    for (int k = 1; k < 100; ++k)
        pll.set_stamp(k * 400000 + k * 4000, k * 400000);
    EXPECT_NE(pll.regulator(), 0.0L);
    pll.reset();
    EXPECT_EQ(pll.set_stamp(5, 99999999), 99999999);
    EXPECT_EQ(pll.history(), 0u);
    EXPECT_EQ(pll.regulator(), 0.0L);
    EXPECT_NEAR(static_cast<double>(pll.set_stamp(400005, 100399999)), 100399999.0, 1.0);
}

// A board clock the test sets, counting how often it is read.
class manual_clock : public mpegcore::vt_clock {
public:
    std::int64_t get_clock_time() override
    {
        ++reads;
        return now;
    }
    std::int64_t now = 0;
    int reads = 0;
};

TEST(MpegtsFifoPll, FifoMapsEachAcceptedPcrThroughThePll)
{
    auto clock = std::make_shared<manual_clock>();
    mpegcore::vt_mpegts_fifo fifo;
    fifo.create(38797312, 188, clock, mpegcore::pcr_time_type, false);
    // A PCR every 40 ms with two packets after it; the board clock runs
    // 2 ms per second ahead of the stream.
    std::uint32_t serial = 0;
    for (int k = 0; k < 1500; ++k) {
        vttest::ts_stream s;
        s.add(0x100, serial++, true, static_cast<std::uint64_t>(k) * 1080000);
        s.add(0x101, serial++);
        s.add(0x102, serial++);
        clock->now = k * 400000 + k * 800;
        fifo.push_data(0, s.bytes().data(), s.bytes().size());
    }
    EXPECT_EQ(clock->reads, 1500);  // once per PCR, not per packet
    mpegcore::vt_mpegts_item_list items;
    fifo.get_data(0, INT64_MAX, items);
    ASSERT_EQ(items.size(), 1499u * 3);
    std::int64_t last = INT64_MIN;
    std::size_t i = 0;
    std::int64_t first_time = 0, last_pcr_time = 0;
    for (auto* it = items.front(); it; it = mpegcore::vt_mpegts_item_list::next(it), ++i) {
        EXPECT_GE(it->time(), last);
        last = it->time();
        if (i == 0)
            first_time = it->time();
        if (i % 3 == 0)
            last_pcr_time = it->time();
    }
    EXPECT_EQ(first_time, 0);  // the first PCR is the origin
    // By the end the mapped PCR times run ahead of the stream's own.
    EXPECT_GT(last_pcr_time, 1498LL * 400000);
    fifo.revert(items);
    // A reset starts a new PLL run: the next PCR comes back unchanged.
    fifo.reset();
    vttest::ts_stream s;
    s.add(0x100, serial++, true, 27000000ULL * 1000);
    s.add(0x100, serial++, true, 27000000ULL * 1000 + 1080000);
    clock->now = 999;
    fifo.push_data(0, s.bytes().data(), s.bytes().size());
    fifo.get_data(0, INT64_MAX, items);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.front()->time(), 10000000LL * 1000);
    fifo.revert(items);
}

}  // namespace

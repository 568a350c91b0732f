#pragma once
// Test streams for the ASI playout and the checks made on what came out: a
// PCR-paced stream whose packets carry serial numbers, and the check that
// every packet left in order, none lost, each PCR packet at the symbol its
// PCR gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "asi_test_env.h"
#include "mpegcore_fifo/test_mpegts_fifo_packets.h"

namespace asitest {

constexpr std::uint16_t kPcrPid = 0x100;

struct pcr_stream {
    vttest::ts_stream ts;
    std::vector<std::uint64_t> pcr;  // PCR of packet i, or UINT64_MAX
};

// PCRs every `interval` 27 MHz ticks on kPcrPid from `first_pcr`, with 0 to 3
// packets of other PIDs between two PCRs (a repeating pattern); packet i
// carries serial first_serial + i.
inline pcr_stream make_pcr_stream(std::uint64_t first_pcr, std::uint64_t interval, std::size_t pcrs,
                                  std::uint32_t first_serial = 0)
{
    pcr_stream s;
    std::uint32_t serial = first_serial;
    for (std::size_t k = 0; k < pcrs; ++k) {
        const std::uint64_t pcr = (first_pcr + k * interval) % 2576980377600ULL;
        s.ts.add(kPcrPid, serial++, true, pcr);
        s.pcr.push_back(pcr);
        const std::size_t between = (k * 7 + k / 3) % 4;
        for (std::size_t j = 0; j < between; ++j) {
            s.ts.add(static_cast<std::uint16_t>(0x101 + j), serial++);
            s.pcr.push_back(UINT64_MAX);
        }
    }
    return s;
}

// A constant-rate stream of `packets` packets, packet i carrying serial i:
// every `per_pcr`-th a PCR packet on kPcrPid, `interval` ticks after the one
// before, the others on 0x101. Optionally the PCR PID ends early (no PCR
// from packet `pcr_ends` on), or its PCR steps by `step` ticks at packet
// `step_at` (a PCR packet), flagged as a discontinuity or not.
struct cbr_stream {
    std::uint64_t first_pcr = 27000000ULL * 60;
    std::uint64_t interval = 270000;
    std::size_t per_pcr = 4;
    std::size_t packets = 0;
    std::size_t pcr_ends = SIZE_MAX;
    std::size_t step_at = SIZE_MAX;
    std::int64_t step = 0;
    bool flagged = false;

    pcr_stream make() const
    {
        pcr_stream s;
        for (std::size_t i = 0; i < packets; ++i) {
            const auto serial = static_cast<std::uint32_t>(i);
            if (i % per_pcr != 0 || i >= pcr_ends) {
                s.ts.add(0x101, serial);
                s.pcr.push_back(UINT64_MAX);
                continue;
            }
            std::uint64_t pcr = first_pcr + i / per_pcr * interval;
            if (i >= step_at)
                pcr = static_cast<std::uint64_t>(static_cast<std::int64_t>(pcr) + step);
            s.ts.add(kPcrPid, serial, true, pcr, flagged && i == step_at);
            s.pcr.push_back(pcr);
        }
        return s;
    }
};

// Time of a PCR in 100 ns units, on a count that keeps rising across wraps.
inline std::int64_t pcr_units(std::uint64_t monotonic_pcr)
{
    return static_cast<std::int64_t>(monotonic_pcr * 10 / 27);
}

// The checks of a PCR-paced playout: the packets came out in order with none
// lost up to `expect` (the packets after the last PCR wait for the next one
// and are not counted), nothing but data and idle symbols, no packet broken,
// and each PCR packet at ceil(27 * dT / 10) symbols after the first one,
// within one symbol. Returns the number of packets found.
inline std::size_t check_pcr_playout(const pcr_stream& s, const std::vector<wire_packet>& packets, std::size_t bad,
                                     std::size_t broken, std::size_t expect)
{
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(broken, 0u);
    EXPECT_GE(packets.size(), expect);
    std::size_t n = std::min(packets.size(), expect);
    std::uint64_t first_symbol = 0;
    std::int64_t first_time = 0;
    std::uint64_t wraps = 0, last_pcr = 0;
    std::size_t misplaced = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& p = packets[i];
        const std::uint32_t serial = vttest::ts_serial(p.bytes.data()) - vttest::ts_serial(packets[0].bytes.data());
        if (serial != i) {
            ADD_FAILURE() << "packet " << i << " came out as serial " << serial;
            return n;
        }
        if (s.pcr[i] == UINT64_MAX)
            continue;
        if (s.pcr[i] < last_pcr)
            ++wraps;
        last_pcr = s.pcr[i];
        const std::int64_t t = pcr_units(wraps * 2576980377600ULL + s.pcr[i]);
        if (i == 0) {
            first_symbol = p.symbol;
            first_time = t;
            continue;
        }
        const std::int64_t want = static_cast<std::int64_t>((27 * (t - first_time) + 9) / 10);
        const std::int64_t got = static_cast<std::int64_t>(p.symbol - first_symbol);
        if (got < want - 1 || got > want + 1) {
            if (++misplaced <= 5)
                ADD_FAILURE() << "PCR packet " << i << " at symbol " << got << ", its PCR gives " << want;
        }
    }
    EXPECT_EQ(misplaced, 0u);
    return n;
}

// Only PCR packets, `interval` ticks apart.
inline vttest::ts_stream pcr_only(std::uint64_t first_pcr, std::uint64_t interval, std::size_t pcrs)
{
    vttest::ts_stream s;
    for (std::size_t k = 0; k < pcrs; ++k)
        s.add(kPcrPid, static_cast<std::uint32_t>(k), true, first_pcr + k * interval);
    return s;
}

// Index of the last PCR packet: the packets from it on wait for a next PCR.
inline std::size_t last_pcr_index(const pcr_stream& s)
{
    std::size_t last = 0;
    for (std::size_t i = 0; i < s.pcr.size(); ++i)
        if (s.pcr[i] != UINT64_MAX)
            last = i;
    return last;
}

}  // namespace asitest

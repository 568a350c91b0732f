// The ASI playout fifo driven by arbitrary input: buffers of packets with
// arbitrary PIDs, PCRs and stamps (or plain arbitrary bytes), takes of due
// packets, resets and flushes, with or without a clock for the PLL. Every
// packet handed out is a whole packet; between two resets the times handed
// out never go back and the packets come out in the order they went in, with
// none missing after the first one, also across a PCR flagged as a
// discontinuity. An unflagged PCR jump drops what came before it and starts
// the order afresh with what follows.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "mpegcore/fifo/vt_mpegts_fifo.h"
#include "mpegcore_fifo/test_mpegts_fifo_packets.h"

namespace {

class reader {
public:
    reader(const std::uint8_t* p, std::size_t n) : m_p(p), m_n(n) {}
    bool more() const { return m_at < m_n; }
    std::uint8_t byte() { return m_at < m_n ? m_p[m_at++] : 0; }
    std::uint32_t u16() { return static_cast<std::uint32_t>(byte()) << 8 | byte(); }
    const std::uint8_t* rest(std::size_t& n)
    {
        n = m_n - m_at;
        return m_p + m_at;
    }
    void skip(std::size_t k) { m_at = k > m_n - m_at ? m_n : m_at + k; }

private:
    const std::uint8_t* m_p;
    std::size_t m_n;
    std::size_t m_at = 0;
};

class fuzz_clock : public mpegcore::vt_clock {
public:
    std::int64_t get_clock_time() override { return now; }
    std::int64_t now = 0;
};

struct checker {
    mpegcore::vt_mpegts_fifo& fifo;
    bool structured;
    std::vector<std::uint32_t> epoch_of;  // by serial
    std::uint32_t epoch = 0;
    bool have_last = false;
    std::uint32_t last_serial = 0;
    std::uint32_t last_epoch = 0;
    std::int64_t last_time = INT64_MIN;

    void new_epoch() { ++epoch; }

    void take(std::int64_t t_end)
    {
        mpegcore::vt_mpegts_item_list items;
        fifo.get_data(0, t_end, items);
        for (auto* it = items.front(); it; it = mpegcore::vt_mpegts_item_list::next(it)) {
            if (!it->has_time() || it->get_length() != 188 || it->get_data()[0] != 0x47)
                std::abort();
            const std::uint32_t serial = structured ? vttest::ts_serial(it->get_data()) : 0;
            const std::uint32_t e = structured ? (serial < epoch_of.size() ? epoch_of[serial] : UINT32_MAX) : epoch;
            if (e == UINT32_MAX)
                std::abort();  // a packet that was never pushed
            if (have_last && e == last_epoch) {
                if (it->time() < last_time)
                    std::abort();  // time went back
                if (structured && serial != last_serial + 1)
                    std::abort();  // lost or reordered
            }
            if (structured && have_last && serial <= last_serial)
                std::abort();
            have_last = true;
            last_serial = serial;
            last_epoch = e;
            last_time = it->time();
        }
        fifo.revert(items);
        if (!items.empty())
            std::abort();
    }
    // The worker's answer to a fault.
    void after_push()
    {
        if (fifo.is_reset()) {
            // After a PCR jump the fifo holds only what came after it, in
            // order from the jump on.
            const bool jump = fifo.keeps_data_on_reset();
            fifo.reset();
            if (jump)
                have_last = false;
            else
                new_epoch();
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    reader in(data, size);
    const std::uint8_t flags = in.byte();
    const bool stamp_mode = flags & 1;
    const bool pll = flags & 2;
    const bool raw = flags & 4;
    static const std::size_t capacities[] = {188 * 3, 188 * 16, 188 * 200, 188 * 2000};
    const std::size_t capacity = capacities[(flags >> 3) & 3];
    const bool reset_when_empty = flags & 0x20;

    auto clock = std::make_shared<fuzz_clock>();
    // One fifo for every run (the parser is costly to build); destroy and
    // create make each run start from nothing.
    static mpegcore::vt_mpegts_fifo fifo;
    fifo.destroy();
    fifo.create(capacity, 188, pll ? clock : nullptr, stamp_mode ? mpegcore::stamp_time_type : mpegcore::pcr_time_type,
                reset_when_empty);
    checker check{fifo, !raw, {}};
    std::int64_t t_end = INT64_MIN / 2;

    if (raw) {
        // Arbitrary bytes in arbitrary chunks, each with an arbitrary stamp.
        while (in.more()) {
            const std::size_t len = in.byte();
            const std::uint8_t s = in.byte();
            const std::int64_t stamp =
                s == 0xFF ? mpegcore::vt_mpegts_fifo::kNoTime : static_cast<std::int64_t>(s) * 100000 - 5000000;
            clock->now += in.byte() * 10000;
            std::size_t n = 0;
            const std::uint8_t* p = in.rest(n);
            if (n > len)
                n = len;
            std::vector<std::uint8_t> chunk(p, p + n);  // exact size: overreads are seen
            fifo.push_data(stamp, chunk.data(), chunk.size());
            in.skip(n);
            check.after_push();
            t_end = INT64_MAX;
            check.take(t_end);
            if (fifo.is_reset()) {
                fifo.reset();
                check.new_epoch();
            }
        }
        return 0;
    }

    std::uint32_t serial = 0;
    std::uint64_t pcr = static_cast<std::uint64_t>(in.u16()) << 20;
    std::int64_t stamp = 0;
    std::uint8_t cc[4] = {};
    while (in.more()) {
        const std::uint8_t op = in.byte();
        clock->now += (op >> 4) * 50000;
        switch (op % 8) {
        case 0:
        case 1:
        case 2:
        case 3: {
            // One buffer of packets.
            const std::size_t count = in.byte() % 9;
            const std::uint8_t s = in.byte();
            std::int64_t buffer_stamp = mpegcore::vt_mpegts_fifo::kNoTime;
            if (s != 0xFF) {
                stamp += (static_cast<std::int64_t>(s) - 32) * 20000;
                buffer_stamp = stamp;
            }
            vttest::ts_stream ts;
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint8_t p = in.byte();
                vttest::ts_packet_fields fields;
                fields.pid = static_cast<std::uint16_t>(0x100 + (p & 3));
                fields.cc = cc[p & 3]++;
                fields.serial = serial++;
                if (p & 4) {
                    fields.has_pcr = true;
                    fields.discontinuity = (p & 32) != 0;
                    // Mostly forward, sometimes back, sometimes far.
                    const std::uint64_t step = in.byte();
                    if (p & 8)
                        pcr = pcr - std::min<std::uint64_t>(pcr, step * 1000);
                    else
                        pcr += (p & 16) ? step * 10000000 : step * 5000;
                    fields.pcr = pcr % (2576980377600ULL);
                }
                ts.add(fields);
                check.epoch_of.push_back(check.epoch);
            }
            // Now and then in two pieces, cut inside a packet.
            const auto& bytes = ts.bytes();
            const std::size_t cut = bytes.empty() ? 0 : (op & 0x40 ? bytes.size() / 2 + 1 : bytes.size());
            std::vector<std::uint8_t> a(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
            std::vector<std::uint8_t> b(bytes.begin() + static_cast<std::ptrdiff_t>(cut), bytes.end());
            fifo.push_data(buffer_stamp, a.data(), a.size());
            if (!b.empty())
                fifo.push_data(mpegcore::vt_mpegts_fifo::kNoTime, b.data(), b.size());
            check.after_push();
            break;
        }
        case 4:
        case 5: {
            const std::int64_t step = static_cast<std::int64_t>(in.u16()) * 1000;
            t_end = t_end < fifo.get_front_time() ? fifo.get_front_time() : t_end;
            t_end += step;
            check.take(t_end);
            check.after_push();
            break;
        }
        case 6:
            fifo.reset();
            check.new_epoch();
            t_end = INT64_MIN / 2;
            break;
        case 7:
            fifo.flush();
            check.new_epoch();
            t_end = INT64_MIN / 2;
            break;
        }
        // Every packet pushed since the last epoch change belongs to it.
        if (check.epoch_of.size() < serial)
            std::abort();
    }
    check.take(INT64_MAX);
    return 0;
}

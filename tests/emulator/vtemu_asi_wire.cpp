// The DVB-ASI cable of an output looped to an input: symbols decoded as the
// output plays them, bytes handed to the input by their air time.
#include "tests/emulator/vtemu_asi_wire.h"

#include <algorithm>
#include <cstring>

#include "tests/emulator/vtemu_device.h"

namespace vtemu {
namespace {

// 10-bit symbols in one 20 ms slot, and the board time one symbol lasts
// (1000/27 ns) as a multiple of 1/27 ns.
constexpr uint64_t slot_symbols = 540000;
constexpr int64_t symbol_t27 = 1000;

}  // namespace

void asi_wire::drop_front(uint64_t n)
{
    while (n > 0 && !m_runs.empty()) {
        run& r = m_runs.front();
        const uint64_t k = std::min(n, r.len);
        r.len -= k;
        r.pos += k;
        r.t27 += static_cast<int64_t>(k) * symbol_t27;
        m_tail += k;
        n -= k;
        if (r.len == 0)
            m_runs.pop_front();
    }
}

void asi_wire::prepare()
{
    if (!m_ring)
        m_ring.reset(new uint8_t[capacity]);
    std::memset(m_ring.get(), 0, capacity);
}

void asi_wire::push(int64_t t27, const uint8_t* bytes, size_t n)
{
    if (n == 0)
        return;
    if (!m_ring)
        m_ring.reset(new uint8_t[capacity]);
    if (n > capacity) {
        // More than the wire keeps: only the newest bytes stay.
        m_overrun += n - capacity;
        t27 += static_cast<int64_t>(n - capacity) * symbol_t27;
        bytes += n - capacity;
        n = capacity;
    }
    if (pending() + n > capacity) {
        const uint64_t excess = pending() + n - capacity;
        m_overrun += excess;
        drop_front(excess);
    }
    // A run that goes on where the last one ended (a packet cut by the end
    // of a slot) is kept as one.
    if (!m_runs.empty()) {
        run& last = m_runs.back();
        if (last.pos + last.len == m_head && last.t27 + static_cast<int64_t>(last.len) * symbol_t27 == t27)
            last.len += n;
        else
            m_runs.push_back(run{t27, m_head, n});
    } else {
        m_runs.push_back(run{t27, m_head, n});
    }
    const size_t at = static_cast<size_t>(m_head % capacity);
    const size_t first = std::min(n, capacity - at);
    std::memcpy(&m_ring[at], bytes, first);
    if (first < n)
        std::memcpy(&m_ring[0], bytes + first, n - first);
    m_head += n;
}

void asi_wire::discard_before(int64_t t27)
{
    while (!m_runs.empty()) {
        const run& r = m_runs.front();
        if (r.t27 >= t27)
            return;
        // Bytes j of the run with r.t27 + j * symbol_t27 < t27.
        const uint64_t old = static_cast<uint64_t>((t27 - r.t27 + symbol_t27 - 1) / symbol_t27);
        drop_front(std::min(old, r.len));
    }
}

size_t asi_wire::take_before(int64_t t27, uint8_t* out, size_t cap)
{
    size_t got = 0;
    while (got < cap && !m_runs.empty()) {
        const run r = m_runs.front();
        if (r.t27 >= t27)
            break;
        const uint64_t aired = static_cast<uint64_t>((t27 - r.t27 + symbol_t27 - 1) / symbol_t27);
        const uint64_t n = std::min<uint64_t>({aired, r.len, cap - got});
        for (uint64_t j = 0; j < n;) {
            const size_t at = static_cast<size_t>((r.pos + j) % capacity);
            const size_t k = static_cast<size_t>(std::min<uint64_t>(n - j, capacity - at));
            std::memcpy(out + got + j, &m_ring[at], k);
            j += k;
        }
        got += static_cast<size_t>(n);
        drop_front(n);
        if (n < r.len)
            break;  // the rest of the run is still on its way
    }
    return got;
}

device* asi_looped_output(emulator& e, const device& in)
{
    if (in.cfg.type != kind::asi_in || in.cfg.loop.empty())
        return nullptr;
    device* out = find_path(e, in.cfg.loop);
    return out && out->cfg.type == kind::asi_out ? out : nullptr;
}

void asi_air(emulator& e, device& out, uint64_t k, const uint8_t* symbols, size_t bytes)
{
    // The inputs that listen to this output.
    device* rx[8];
    size_t nrx = 0;
    for (auto& d : e.devices)
        if (nrx < 8 && asi_looped_output(e, *d) == &out)
            rx[nrx++] = d.get();
    if (nrx == 0)
        return;
    for (size_t i = 0; i < nrx; ++i)
        if (!rx[i]->asi_rx)
            rx[i]->asi_rx = std::make_shared<asi_wire>();
    // Slot k started one slot before the tick that completes it.
    const int64_t slot_t27 = tick_time(e, out, k - 1) * 27;
    const uint64_t groups = std::min<uint64_t>(bytes / 5, slot_symbols / 4);
    // The bytes of the current run of data symbols, written in place.
    std::vector<uint8_t>& run = out.scratch8;
    if (run.size() < slot_symbols)
        run.resize(slot_symbols);
    uint8_t* const base = run.data();
    size_t len = 0;
    uint64_t run_start = 0;
    auto flush = [&]() {
        if (len == 0)
            return;
        for (size_t i = 0; i < nrx; ++i)
            rx[i]->asi_rx->push(slot_t27 + static_cast<int64_t>(run_start) * symbol_t27, base, len);
        len = 0;
    };
    // Bit 8 of each symbol of a group: a data symbol.
    constexpr uint64_t marks = 0x100ULL | 0x100ULL << 10 | 0x100ULL << 20 | 0x100ULL << 30;
    for (uint64_t g = 0; g < groups; ++g) {
        const uint8_t* p = symbols + 5 * g;
        const uint64_t v = static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 8 |
                           static_cast<uint64_t>(p[2]) << 16 | static_cast<uint64_t>(p[3]) << 24 |
                           static_cast<uint64_t>(p[4]) << 32;
        if (v == 0) {
            flush();
            continue;
        }
        if ((v & marks) == marks) {
            // Four data symbols, the common case inside a packet.
            if (len == 0)
                run_start = 4 * g;
            base[len] = static_cast<uint8_t>(v);
            base[len + 1] = static_cast<uint8_t>(v >> 10);
            base[len + 2] = static_cast<uint8_t>(v >> 20);
            base[len + 3] = static_cast<uint8_t>(v >> 30);
            len += 4;
            continue;
        }
        for (uint64_t s = 0; s < 4; ++s) {
            const uint32_t sym = static_cast<uint32_t>(v >> (10 * s)) & 0x3FF;
            if (sym & 0x100) {
                if (len == 0)
                    run_start = 4 * g + s;
                base[len++] = static_cast<uint8_t>(sym);
            } else {
                flush();
            }
        }
    }
    flush();
}

size_t asi_receive(emulator& e, device& in, uint64_t, int64_t t, uint8_t* out, size_t cap)
{
    device* tx = asi_looped_output(e, in);
    if (!tx)
        return 0;
    // The output plays lazily too: bring it up to now before reading what it aired.
    advance(e, *tx);
    if (!in.asi_rx)
        return 0;
    asi_wire& w = *in.asi_rx;
    w.discard_before((in.asi_rx_from - asi_wire::delay_ns) * 27);
    const size_t n = w.take_before((t - asi_wire::delay_ns) * 27, out, cap);
    const uint64_t lost = w.overrun();
    if (lost != in.asi_rx_overrun) {
        logf(e, &in, "wire overrun: %llu bytes the input did not read in time",
             static_cast<unsigned long long>(lost - in.asi_rx_overrun));
        in.asi_rx_overrun = lost;
    }
    return n;
}

}  // namespace vtemu

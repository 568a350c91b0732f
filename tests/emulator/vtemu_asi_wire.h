// The DVB-ASI cable between an ASI output and an ASI input looped to it
// (`loop = <output path>` on the input). The output's data symbols go on the
// wire at 27 million symbols a second, each at the board time of its place in
// the slot that played it; idle symbols (and slots without a fresh buffer)
// carry nothing. The input receives, in each 20 ms block, the bytes that
// aired during the 20 ms before the block's end less one block: a fixed wire
// delay of one block, so that every byte it hands out comes from a slot the
// output has finished, whatever the phase between the two nodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace vtemu {

struct device;
struct emulator;

// What the receiver of one looped input holds: data bytes and the air time
// of each run of them, in board nanoseconds times 27 (a symbol lasts exactly
// 1000/27 ns, so the times stay exact integers).
class asi_wire {
public:
    // Bytes the wire keeps for a receiver that does not read: 16 MiB, more
    // than half a second at the highest ASI data rate.
    static constexpr size_t capacity = size_t(1) << 24;
    // The input's block ends this long after the bytes it carries aired.
    static constexpr int64_t delay_ns = 20000000;
    // The most data bytes one 20 ms slot carries (one a symbol).
    static constexpr size_t slot_bytes = 540000;

    // Makes the ring and touches every page of it, so that no slot pays for
    // first use (in a virtual machine, a third of a second for 16 MiB, under
    // the emulator's lock, which runs the looped output dry).
    void prepare();
    // Appends `n` bytes whose first byte aired at t27, one symbol apart.
    void push(int64_t t27, const uint8_t* bytes, size_t n);
    // Forgets everything that aired before t27.
    void discard_before(int64_t t27);
    // Moves up to `cap` bytes that aired before t27 into `out`; returns the count.
    size_t take_before(int64_t t27, uint8_t* out, size_t cap);
    size_t pending() const { return static_cast<size_t>(m_head - m_tail); }
    // Bytes lost because the receiver did not read in time.
    uint64_t overrun() const { return m_overrun; }

private:
    struct run {
        int64_t t27;   // air time of the first byte
        uint64_t pos;  // ring position of the first byte
        uint64_t len;
    };
    void drop_front(uint64_t n);
    // Made by prepare() when the board is loaded, or else left uninitialised
    // on the first bytes: its pages are then first touched as bytes arrive, a
    // few a slot, never all at once under the emulator's lock.
    std::unique_ptr<uint8_t[]> m_ring;
    uint64_t m_head = 0, m_tail = 0;
    std::deque<run> m_runs;
    uint64_t m_overrun = 0;
};

// An ASI output played slot k (its symbols as queued): hands the data bytes
// to every input looped to it.
void asi_air(emulator& e, device& out, uint64_t k, const uint8_t* symbols, size_t bytes);
// An input looped to an ASI output completes block k at board time t: fills
// `out` (up to `cap` bytes) with what the wire delivered; returns the count.
size_t asi_receive(emulator& e, device& in, uint64_t k, int64_t t, uint8_t* out, size_t cap);
// The output an ASI input is looped to, or null.
device* asi_looped_output(emulator& e, const device& in);

}  // namespace vtemu

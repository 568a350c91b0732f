#pragma once
// The playout fifo of the element with an end of stream: the packets after
// the stream's last time (the last PCR, or the last buffer stamp) wait in
// the fifo for a next time that never comes. At the end of the stream one
// closing packet is put through the fifo's own intake, timed where the
// stream's next time would fall at its last rate (the last PCR interval or
// the last stamp interval, per packet), so that the waiting packets are
// spread up to it and played; the closing packet itself stays behind, as
// every newest timed packet does, and never reaches the wire. With no rate
// known yet, the waiting packets go out right after the last timed one.
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "mpegcore/fifo/vt_mpegts_fifo.h"

class vt_asi_playout_fifo : public mpegcore::vt_mpegts_fifo {
public:
    vt_asi_playout_fifo() = default;

    bool create(std::size_t capacity, std::size_t item_size, std::shared_ptr<mpegcore::vt_clock> clock,
                mpegcore::vt_fifo_time_control time_control, bool reset_when_empty);
    void destroy();
    void reset();
    void flush();
    void push_data(std::int64_t time, const std::uint8_t* data, std::size_t size);

    // Streaming thread, at the end of the stream: times the packets still
    // waiting for a next PCR or stamp. Nothing when none wait.
    void end_of_stream();

    // Parser slot: watches the times the fifo takes, then stores the packet.
    int OnProcess(std::uint32_t index, mpegcore::transport_packet& packet) override;

    // Packets stored after the last timed one (inspection).
    std::uint64_t waiting() const { return m_nSinceTime; }

private:
    void forget();

    // The time-keeping fields below are the intake's, but the worker's reset
    // and the streaming thread's flush forget them too: every access to
    // them, the parse that runs OnProcess included, holds this lock.
    std::mutex m_csTimes;

    mpegcore::vt_fifo_time_control m_eTimeControl = mpegcore::pcr_time_type;
    // PCR mode: the PCR PID and its last two PCRs (27 MHz, 33+9 bits as one count).
    std::int32_t m_nPcrPid = -1;
    std::uint64_t m_nLastPcr = 0;
    std::uint8_t m_nPcrCC = 0;
    // Stamp mode: the last stamp given to a packet, and a stamp pushed but
    // not yet given.
    std::int64_t m_tLastStamp = 0;
    std::int64_t m_tPendingStamp = 0;
    bool m_bStampPending = false;
    bool m_bTimed = false;  // a packet was timed since the last reset
    // The last interval between two times: its length (27 MHz ticks or
    // units) and the packets it held.
    std::uint64_t m_nIntervalTicks = 0;
    std::uint64_t m_nIntervalPackets = 0;
    // Packets stored since the last timed one, that one included.
    std::uint64_t m_nSinceTime = 0;
    // The closing packets go through the intake; only the first is stored.
    bool m_bClosing = false;
    std::uint8_t m_closing[188] = {};
};

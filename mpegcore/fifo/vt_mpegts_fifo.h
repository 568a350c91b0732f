#pragma once
// The playout fifo of the ASI renderer: a transport stream parser that keeps
// every complete packet of the pushed bytes as one item timed in 100 ns units,
// either by the stream's own PCR (one PCR PID; the packets between two PCRs
// spread evenly) or by the time stamps of the pushed buffers (the first
// packet of each buffer timed, the others spread evenly). Optionally each
// time is mapped onto a board clock through the stream-time PLL.
//
// A PCR flagged as a discontinuity starts a new time base that goes on where
// the old one would have at the stream's last rate; an unflagged PCR step of
// 2 s or more drops what came before it and starts a new time line with the
// step's PCR, and asks for the output to be reset without losing what comes
// after it. At the end of the stream the packets still waiting for a next
// time are timed at the last rate.
//
// Threads: the streaming thread pushes (intake); the worker takes due items,
// gives them back and resets after a fault. The intake runs under its own
// lock, which reset, flush and destroy take too, so a reset never meets an
// intake half way.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "mpegcore/BaseMpegParser.h"
#include "mpegcore/fifo/vt_clock.h"
#include "mpegcore/fifo/vt_mpeg_time.h"
#include "mpegcore/fifo/vt_mpegts_item_list.h"
#include "mpegcore/fifo/vt_pll.h"
#include "vtcore/vt_memory_manager.h"

namespace mpegcore {

enum vt_fifo_time_control {
    pcr_time_type = 0,    // packets timed by the PCR of the stream
    stamp_time_type = 1,  // packets timed by buffer time stamps
};

class vt_mpegts_fifo : public CBaseMpegParser {
public:
    // The time of a pushed buffer that carried no time stamp: the all-ones
    // GStreamer time divided by 100.
    static constexpr std::int64_t kNoTime = static_cast<std::int64_t>(UINT64_MAX / 100);
    // A step between two accepted PCRs must be smaller than this (2 s).
    static constexpr std::int64_t kTrembling = 20000000;

    vt_mpegts_fifo();
    ~vt_mpegts_fifo() override;

    // Sizes the memory ring (capacity bytes, items of item_size bytes) and
    // takes the settings; a clock turns the PLL on. Always succeeds.
    bool create(std::size_t capacity, std::size_t item_size, std::shared_ptr<vt_clock> clock,
                vt_fifo_time_control time_control, bool reset_when_empty);
    // Deletes every item and forgets the stream.
    void destroy();
    // Worker, after a fault: returns every item to the free list and forgets
    // the PCR PID, the time line, the fault and the partial packet the parser
    // kept; the ring stays. The packets dropped are counted. After a PCR jump
    // the fifo has already started over by itself: only the fault is cleared.
    void reset();
    // A flush of the pipeline: everything is forgotten, nothing counted.
    void flush();

    // Streaming thread: the bytes of one buffer and its time (units, or
    // kNoTime). Ignored while a reset that empties the fifo is pending.
    void push_data(std::int64_t time, const std::uint8_t* data, std::size_t size);
    // Streaming thread, at the end of the stream: the packets waiting for a
    // next time (the last timed one and those after it) are timed at the
    // stream's last rate and made ready.
    void end_of_stream();

    // Worker: back time - front time.
    std::int64_t get_fullness();
    // Worker: a packet is ready to be taken.
    bool has_ready();
    std::int64_t get_front_time() const { return m_tStartFifo.load(); }
    std::int64_t get_back_time() const { return m_tStopFifo.load(); }
    // Worker: moves every ready item due by t_end to the back of `items`.
    void get_data(std::int64_t t_start, std::int64_t t_end, vt_mpegts_item_list& items);
    // Worker: gives the items back for reuse; `items` ends empty.
    void revert(vt_mpegts_item_list& items);

    bool is_reset() const { return m_bNeedReset.load(); }
    // A reset is pending and pushes are ignored until it is done.
    bool refuses_data() const { return m_bNeedReset.load() && !m_bKeepOnReset.load(); }
    // The pending reset keeps the fifo's packets (they follow a PCR jump).
    bool keeps_data_on_reset() const { return m_bKeepOnReset.load(); }
    bool is_underflow() const { return m_bFifoUnderflow.load(); }
    bool is_overflow() const { return m_bFifoOverflow.load(); }
    std::string get_error() const;
    // Packets dropped because no time could be given to them (stamp mode,
    // before the first buffer with a time stamp), since create.
    std::uint64_t get_untimed_dropped() const { return m_nUntimedDropped.load(); }
    // Packets dropped by resets after faults, since create.
    std::uint64_t get_reset_dropped() const { return m_nResetDropped.load(); }
    // Items made so far (each holds one block of the ring).
    std::size_t get_item_count() const { return m_nItems.load(); }

    // Parser slot: every complete packet, in stream order.
    int OnProcess(std::uint32_t index, transport_packet& packet) override;

private:
    // Under the intake lock: forgets the stream, the partial packet too.
    void reset_locked(bool count);
    // Under the item locks: every item back to the free list (counted as
    // dropped by a reset when `count`), nothing ready.
    void drop_items_locked(bool count);
    // Under every lock: the PCR PID, the time line, the PLL and any fault
    // forgotten, as before the first packet.
    void forget_stream_locked();
    void delete_items();
    std::int64_t time_to_pll(std::int64_t t);
    vt_mpegts_item* make_item(const transport_packet& packet);
    void add_to_fifo(const transport_packet& packet);
    void append_to_fifo(const transport_packet& packet);
    void store(vt_mpegts_item* item);
    void copy_to_use();
    void update_start_stop();
    void set_fault(const char* text, bool underflow, bool overflow, bool keep = false);
    // The span of k packet steps at the stream's last rate.
    std::int64_t last_rate_span(std::int64_t k) const;
    void accept_pcr(const transport_packet& packet, std::int64_t stream_time);
    void start_over(const transport_packet& packet);
    void on_process_by_pcr(const transport_packet& packet);
    void on_process_by_stamp(const transport_packet& packet);

    // Intake: the parser, the tmp list, the PCR state, the stamps, the PLL.
    std::mutex m_csIntake;
    // Ready list and the front and back times.
    std::mutex m_csItems;
    vt_mpegts_item_list m_listItems;
    std::size_t m_nCapacity = 0;
    std::size_t m_nItemSize = 188;
    std::int64_t m_tTimeStamp = 0;
    std::int64_t m_tLastTimeStamp = 0;
    // The time of the newest timed item: no later item is timed below it, so
    // the fifo hands out times that never go back.
    std::int64_t m_tLastTimed = INT64_MIN;
    VTMonotonicPCR m_pcrTimeStamp;
    // PCR mode: stream time of the PCR count's zero (moved by each flagged
    // discontinuity), and stream time of the last accepted PCR.
    std::int64_t m_tPcrOrigin = 0;
    std::int64_t m_tLastPcr = 0;
    // A packet of the PCR PID flagged a discontinuity: its next PCR starts a
    // new time base.
    bool m_bDiscontinuity = false;
    // The last group spread: its span and its number of packet steps, the
    // stream's last rate.
    std::int64_t m_tRateSpan = 0;
    std::int64_t m_nRateSteps = 0;
    vt_fifo_time_control m_time_control = pcr_time_type;
    VTSDK::VTMemoryManager m_memory_manager;
    // Free list.
    std::mutex m_csFreeItems;
    vt_mpegts_item_list m_listFreeItems;
    // Full items waiting for their times; the newest timed one is at the back.
    vt_mpegts_item_list m_listTmpItems;
    bool m_bFirst = true;
    bool m_bStarted = false;
    std::int32_t m_pid_pcr = -1;
    vt_pll m_pll;
    std::shared_ptr<vt_clock> m_pClock;
    std::atomic<std::int64_t> m_tStartFifo{0};
    std::atomic<std::int64_t> m_tStopFifo{0};
    std::atomic<bool> m_bNeedReset{false};
    // Set with the need-reset flag when the fault started the time line over
    // by itself: the reset keeps the packets and pushes go on.
    std::atomic<bool> m_bKeepOnReset{false};
    std::atomic<std::uint64_t> m_nResetDropped{0};
    bool m_bResetWhenEmpty = true;
    mutable std::mutex m_csError;
    std::string m_strError;
    std::atomic<bool> m_bFifoUnderflow{false};
    std::atomic<bool> m_bFifoOverflow{false};
    // Stamp mode: the pushed buffer's stamp waits for its first packet.
    bool m_bFirstTimeStamp = false;
    std::atomic<std::uint64_t> m_nUntimedDropped{0};
    // Bytes of a partial packet the parser keeps for the next push.
    std::size_t m_nParserTail = 0;
    std::atomic<std::size_t> m_nItems{0};
};

}  // namespace mpegcore

#include "mpegcore/fifo/vt_mpegts_fifo.h"

#include <algorithm>

namespace mpegcore {

vt_mpegts_fifo::vt_mpegts_fifo() : CBaseMpegParser(true)
{
}

vt_mpegts_fifo::~vt_mpegts_fifo() = default;

bool vt_mpegts_fifo::create(std::size_t capacity, std::size_t item_size, std::shared_ptr<vt_clock> clock,
                            vt_fifo_time_control time_control, bool reset_when_empty)
{
    std::lock_guard<std::mutex> intake(m_csIntake);
    std::lock_guard<std::mutex> items(m_csItems);
    std::lock_guard<std::mutex> free_items(m_csFreeItems);
    // Items of an earlier run hold blocks of the ring that is made anew here.
    delete_items();
    m_nCapacity = capacity;
    m_nItemSize = item_size ? item_size : 188;
    m_time_control = time_control;
    m_pClock = std::move(clock);
    m_bResetWhenEmpty = reset_when_empty;
    forget_stream_locked();
    m_nUntimedDropped = 0;
    m_nResetDropped = 0;
    m_memory_manager.reset(capacity);
    return true;
}

void vt_mpegts_fifo::delete_items()
{
    m_listTmpItems.delete_all();
    m_listItems.delete_all();
    m_listFreeItems.delete_all();
    m_nItems = 0;
}

void vt_mpegts_fifo::destroy()
{
    std::lock_guard<std::mutex> intake(m_csIntake);
    std::lock_guard<std::mutex> items(m_csItems);
    std::lock_guard<std::mutex> free_items(m_csFreeItems);
    delete_items();
    // The blocks of the deleted items go back to the ring.
    m_memory_manager.reset();
    forget_stream_locked();
    m_nCapacity = 0;
    m_nItemSize = 188;
    m_pClock.reset();
    Clear();
    m_nParserTail = 0;
    std::lock_guard<std::mutex> error(m_csError);
    m_strError.clear();
}

void vt_mpegts_fifo::reset()
{
    std::lock_guard<std::mutex> intake(m_csIntake);
    if (m_bKeepOnReset.load()) {
        // The intake dropped what came before the PCR jump and started a
        // new time line at once: what it took in since stays.
        m_bKeepOnReset = false;
        m_bFifoUnderflow = false;
        m_bFifoOverflow = false;
        m_bNeedReset = false;
        return;
    }
    reset_locked(true);
}

void vt_mpegts_fifo::flush()
{
    std::lock_guard<std::mutex> intake(m_csIntake);
    reset_locked(false);
}

void vt_mpegts_fifo::drop_items_locked(bool count)
{
    if (count)
        m_nResetDropped += m_listTmpItems.size() + m_listItems.size();
    m_listFreeItems.splice_back(m_listTmpItems);
    m_listFreeItems.splice_back(m_listItems);
    m_bStarted = false;
    m_tStartFifo = 0;
    m_tStopFifo = 0;
}

void vt_mpegts_fifo::forget_stream_locked()
{
    m_pid_pcr = -1;
    m_bFirst = true;
    m_bStarted = false;
    m_pll.reset();
    m_pcrTimeStamp = 0ULL;
    m_tPcrOrigin = 0;
    m_tLastPcr = 0;
    m_bDiscontinuity = false;
    m_tRateSpan = 0;
    m_nRateSteps = 0;
    m_tLastTimed = INT64_MIN;
    // A stamp that found no packet before the reset belongs to what was dropped.
    m_bFirstTimeStamp = false;
    m_tStartFifo = 0;
    m_tStopFifo = 0;
    m_bNeedReset = false;
    m_bKeepOnReset = false;
    m_bFifoUnderflow = false;
    m_bFifoOverflow = false;
}

void vt_mpegts_fifo::reset_locked(bool count)
{
    {
        std::lock_guard<std::mutex> items(m_csItems);
        std::lock_guard<std::mutex> free_items(m_csFreeItems);
        drop_items_locked(count);
        forget_stream_locked();
    }
    // The bytes pushed while a reset was pending were ignored: a partial
    // packet kept from before them must not be completed by later bytes.
    if (m_nParserTail) {
        Clear();
        m_nParserTail = 0;
    }
}

void vt_mpegts_fifo::push_data(std::int64_t time, const std::uint8_t* data, std::size_t size)
{
    if (refuses_data())
        return;
    std::lock_guard<std::mutex> intake(m_csIntake);
    if (m_time_control == stamp_time_type) {
        // A buffer without a time stamp gives no time: its packets are spread
        // between the neighbouring stamps.
        if (time != kNoTime) {
            m_tTimeStamp = time_to_pll(time);
            m_bFirstTimeStamp = true;
        }
    }
    if (data && size) {
        const std::size_t consumed = Process(data, size);
        const std::size_t seen = m_nParserTail + size;
        m_nParserTail = consumed < seen ? seen - consumed : 0;
    }
}

std::int64_t vt_mpegts_fifo::time_to_pll(std::int64_t t)
{
    if (!m_pClock)
        return t;
    return m_pll.set_stamp(m_pClock->get_clock_time(), t);
}

std::int64_t vt_mpegts_fifo::get_fullness()
{
    std::lock_guard<std::mutex> items(m_csItems);
    return m_tStopFifo.load() - m_tStartFifo.load();
}

bool vt_mpegts_fifo::has_ready()
{
    std::lock_guard<std::mutex> items(m_csItems);
    return !m_listItems.empty();
}

void vt_mpegts_fifo::update_start_stop()
{
    if (m_listItems.empty()) {
        m_tStartFifo = m_tStopFifo.load();
    } else {
        m_tStartFifo = m_listItems.front()->time();
        m_tStopFifo = m_listItems.back()->time();
    }
}

void vt_mpegts_fifo::get_data(std::int64_t /*t_start*/, std::int64_t t_end, vt_mpegts_item_list& items)
{
    std::lock_guard<std::mutex> lock(m_csItems);
    // A pending reset drops or keeps the items; none goes out on the time
    // base the reset replaces.
    if (m_bNeedReset.load())
        return;
    if (!m_listItems.empty()) {
        while (!m_listItems.empty() && m_listItems.front()->time() <= t_end)
            items.push_back(m_listItems.pop_front());
        update_start_stop();
        return;
    }
    if (m_bStarted && m_bResetWhenEmpty) {
        set_fault("Fifo emptied", true, false);
        return;
    }
    update_start_stop();
}

void vt_mpegts_fifo::revert(vt_mpegts_item_list& items)
{
    std::lock_guard<std::mutex> lock(m_csFreeItems);
    m_listFreeItems.splice_back(items);
}

void vt_mpegts_fifo::end_of_stream()
{
    std::lock_guard<std::mutex> intake(m_csIntake);
    // Nothing waits, or a pending reset drops it all anyway.
    if (refuses_data() || m_listTmpItems.empty() || !m_listTmpItems.front()->has_time())
        return;
    // No next time will come: the waiting packets are spaced as the last
    // group was, from the last timed one on, however long they run.
    const std::int64_t t_first = m_listTmpItems.front()->time();
    std::lock_guard<std::mutex> lock(m_csItems);
    std::int64_t k = 0;
    while (vt_mpegts_item* item = m_listTmpItems.pop_front()) {
        const std::int64_t t = t_first + last_rate_span(k++);
        item->set_time(t);
        m_tStopFifo = t;
        m_tLastTimed = t;
        m_listItems.push_back(item);
    }
    update_start_stop();
    m_bStarted = true;
}

std::string vt_mpegts_fifo::get_error() const
{
    std::lock_guard<std::mutex> lock(m_csError);
    return m_strError;
}

void vt_mpegts_fifo::set_fault(const char* text, bool underflow, bool overflow, bool keep)
{
    {
        std::lock_guard<std::mutex> lock(m_csError);
        m_strError = text;
    }
    if (underflow)
        m_bFifoUnderflow = true;
    if (overflow)
        m_bFifoOverflow = true;
    // A fault that empties the fifo overrides one that would keep it.
    m_bKeepOnReset = keep;
    // Last: a reader that sees the flag finds the text and the kind set.
    m_bNeedReset = true;
}

vt_mpegts_item* vt_mpegts_fifo::make_item(const transport_packet& packet)
{
    vt_mpegts_item* item = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_csFreeItems);
        item = m_listFreeItems.pop_front();
    }
    if (item) {
        item->clear();
    } else {
        // Blocks are taken from the ring one after the other and never given
        // back: the ring bounds how many items there can ever be.
        unsigned char* block = m_memory_manager.lock(m_nItemSize);
        if (!block || !m_memory_manager.commit(m_nItemSize))
            return nullptr;
        item = new vt_mpegts_item(block, m_nItemSize);
        ++m_nItems;
    }
    if (packet.pStartDataPkt && packet.lSizePkt > 0)
        item->copy_from(packet.pStartDataPkt, static_cast<std::size_t>(packet.lSizePkt));
    return item;
}

void vt_mpegts_fifo::store(vt_mpegts_item* item)
{
    m_listTmpItems.push_back(item);
}

void vt_mpegts_fifo::add_to_fifo(const transport_packet& packet)
{
    vt_mpegts_item* item = make_item(packet);
    if (!item) {
        set_fault("There is not enough memory in fifo", false, true);
        return;
    }
    const std::int64_t t = std::max(m_tTimeStamp, m_tLastTimed);
    m_tLastTimed = t;
    item->set_time(t);
    store(item);
    copy_to_use();
}

void vt_mpegts_fifo::append_to_fifo(const transport_packet& packet)
{
    vt_mpegts_item* item = make_item(packet);
    if (!item) {
        set_fault("There is not enough memory in fifo", false, true);
        return;
    }
    store(item);
}

void vt_mpegts_fifo::copy_to_use()
{
    const std::size_t n = m_listTmpItems.size();
    if (n < 2)
        return;
    const std::int64_t t_first = m_listTmpItems.front()->time();
    const std::int64_t t_last = m_listTmpItems.back()->time();
    const std::int64_t step = (t_last - t_first) / static_cast<std::int64_t>(n - 1);
    m_tRateSpan = t_last - t_first;
    m_nRateSteps = static_cast<std::int64_t>(n - 1);
    std::lock_guard<std::mutex> lock(m_csItems);
    std::int64_t t = t_first;
    while (m_listTmpItems.size() > 1) {
        vt_mpegts_item* item = m_listTmpItems.pop_front();
        item->set_time(t);
        m_tStopFifo = t;
        m_listItems.push_back(item);
        t += step;
    }
    update_start_stop();
    m_bStarted = true;
}

int vt_mpegts_fifo::OnProcess(std::uint32_t, transport_packet& packet)
{
    if (m_time_control == pcr_time_type)
        on_process_by_pcr(packet);
    else
        on_process_by_stamp(packet);
    return 0;
}

std::int64_t vt_mpegts_fifo::last_rate_span(std::int64_t k) const
{
    if (m_nRateSteps <= 0)
        return 0;
    return static_cast<std::int64_t>(static_cast<__int128>(m_tRateSpan) * k / m_nRateSteps);
}

void vt_mpegts_fifo::accept_pcr(const transport_packet& packet, std::int64_t stream_time)
{
    m_tLastPcr = stream_time;
    m_tTimeStamp = time_to_pll(stream_time);
    m_tLastTimeStamp = m_tTimeStamp;
    add_to_fifo(packet);
}

void vt_mpegts_fifo::start_over(const transport_packet& packet)
{
    // A PCR jump without a discontinuity flag: the time line cannot be
    // followed across it. What came before it is dropped (counted) and the
    // jump's PCR starts a new line on the same PID, with a new PLL run; the
    // worker resets the output, and keeps what arrives meanwhile.
    {
        std::lock_guard<std::mutex> items(m_csItems);
        std::lock_guard<std::mutex> free_items(m_csFreeItems);
        drop_items_locked(true);
    }
    // First the fault, so that a packet lost for want of memory below turns
    // it into one that empties the fifo.
    set_fault("Large gap in flow time", false, false, true);
    m_pll.reset();
    m_tLastTimed = INT64_MIN;
    m_tRateSpan = 0;
    m_nRateSteps = 0;
    m_pcrTimeStamp =
        VTMonotonicPCR(packet.af.program_clock_reference_base, packet.af.program_clock_reference_extension);
    m_tPcrOrigin = 0;
    accept_pcr(packet, m_pcrTimeStamp.toUnit());
}

void vt_mpegts_fifo::on_process_by_pcr(const transport_packet& packet)
{
    const bool has_af = packet.adaptation_field_control == 2 || packet.adaptation_field_control == 3;
    const bool has_pcr = has_af && packet.af.adaptation_field_length >= 7 && packet.af.PCR_flag == 1;
    if (m_bFirst) {
        // Nothing is stored before the first PCR: there is no time to give.
        if (!has_pcr)
            return;
        m_pid_pcr = packet.PID;
        m_bFirst = false;
        m_bDiscontinuity = false;
        m_pcrTimeStamp.next_stamp(packet.af.program_clock_reference_base, packet.af.program_clock_reference_extension);
        m_tPcrOrigin = 0;
        accept_pcr(packet, m_pcrTimeStamp.toUnit());
        return;
    }
    if (packet.PID == m_pid_pcr && has_af && packet.af.adaptation_field_length > 0 && packet.af.discontinuity_indicator)
        m_bDiscontinuity = true;
    if (has_pcr && packet.PID == m_pid_pcr) {
        if (m_bDiscontinuity) {
            // A new time base (a spliced or concatenated stream): its first
            // PCR is placed where the old base would have put this packet at
            // the stream's last rate, and the count goes on from it. The
            // step, whatever its size or direction, is no gap.
            m_bDiscontinuity = false;
            const std::int64_t stream_time =
                m_tLastPcr + last_rate_span(static_cast<std::int64_t>(m_listTmpItems.size()));
            m_pcrTimeStamp =
                VTMonotonicPCR(packet.af.program_clock_reference_base, packet.af.program_clock_reference_extension);
            m_tPcrOrigin = stream_time - m_pcrTimeStamp.toUnit();
            accept_pcr(packet, stream_time);
            return;
        }
        m_pcrTimeStamp.next_stamp(packet.af.program_clock_reference_base, packet.af.program_clock_reference_extension);
        const std::int64_t stream_time = m_pcrTimeStamp.toUnit() + m_tPcrOrigin;
        const std::int64_t t = time_to_pll(stream_time);
        m_tTimeStamp = t;
        if (m_tLastTimeStamp - kTrembling < t && t < m_tLastTimeStamp + kTrembling) {
            m_tLastTimeStamp = t;
            m_tLastPcr = stream_time;
            add_to_fifo(packet);
        } else {
            start_over(packet);
        }
        return;
    }
    append_to_fifo(packet);
}

void vt_mpegts_fifo::on_process_by_stamp(const transport_packet& packet)
{
    if (m_bFirst) {
        if (!m_bFirstTimeStamp) {
            // No stamp since the start or the reset: the packet cannot be
            // placed in time.
            ++m_nUntimedDropped;
            return;
        }
        // The stamp stays pending: the buffer's second packet takes it too.
        m_bFirst = false;
        add_to_fifo(packet);
        return;
    }
    if (m_bFirstTimeStamp) {
        m_bFirstTimeStamp = false;
        add_to_fifo(packet);
        return;
    }
    append_to_fifo(packet);
}

}  // namespace mpegcore

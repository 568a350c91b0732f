#include "vt_asi_renderer/vt_asi_playout_fifo.h"

#include <cstring>

namespace {

// The PCR wraps at 2^33 periods of 300 ticks.
constexpr std::uint64_t kPcrWrap = (std::uint64_t(1) << 33) * 300;

bool carries_pcr(const mpegcore::transport_packet& p)
{
    return (p.adaptation_field_control == 2 || p.adaptation_field_control == 3) && p.af.adaptation_field_length >= 7 &&
           p.af.PCR_flag == 1;
}

// An adaptation-only packet (its continuity counter does not move) that
// carries a PCR and stuffing.
void pcr_packet(std::uint8_t* p, std::uint16_t pid, std::uint8_t cc, std::uint64_t pcr)
{
    std::memset(p, 0xFF, 188);
    p[0] = 0x47;
    p[1] = static_cast<std::uint8_t>((pid >> 8) & 0x1F);
    p[2] = static_cast<std::uint8_t>(pid);
    p[3] = static_cast<std::uint8_t>(0x20 | (cc & 0x0F));
    p[4] = 183;
    p[5] = 0x10;
    const std::uint64_t base = pcr / 300;
    const std::uint64_t ext = pcr % 300;
    p[6] = static_cast<std::uint8_t>(base >> 25);
    p[7] = static_cast<std::uint8_t>(base >> 17);
    p[8] = static_cast<std::uint8_t>(base >> 9);
    p[9] = static_cast<std::uint8_t>(base >> 1);
    p[10] = static_cast<std::uint8_t>(((base & 1) << 7) | 0x7E | ((ext >> 8) & 1));
    p[11] = static_cast<std::uint8_t>(ext);
}

void null_packet(std::uint8_t* p, std::uint8_t cc)
{
    std::memset(p, 0xFF, 188);
    p[0] = 0x47;
    p[1] = 0x1F;
    p[2] = 0xFF;
    p[3] = static_cast<std::uint8_t>(0x10 | (cc & 0x0F));
}

}  // namespace

void vt_asi_playout_fifo::forget()
{
    m_nPcrPid = -1;
    m_nLastPcr = 0;
    m_nPcrCC = 0;
    m_tLastStamp = 0;
    m_tPendingStamp = 0;
    m_bStampPending = false;
    m_bTimed = false;
    m_nIntervalTicks = 0;
    m_nIntervalPackets = 0;
    m_nSinceTime = 0;
    m_bClosing = false;
}

bool vt_asi_playout_fifo::create(std::size_t capacity, std::size_t item_size, std::shared_ptr<mpegcore::vt_clock> clock,
                                 mpegcore::vt_fifo_time_control time_control, bool reset_when_empty)
{
    std::lock_guard<std::mutex> times(m_csTimes);
    forget();
    m_eTimeControl = time_control;
    return vt_mpegts_fifo::create(capacity, item_size, std::move(clock), time_control, reset_when_empty);
}

void vt_asi_playout_fifo::destroy()
{
    std::lock_guard<std::mutex> times(m_csTimes);
    vt_mpegts_fifo::destroy();
    forget();
}

void vt_asi_playout_fifo::reset()
{
    // The worker resets while the streaming thread may push: the reset
    // waits for an intake in progress, and the next intake finds the times
    // forgotten (the fifo chooses its PCR PID afresh as well).
    std::lock_guard<std::mutex> times(m_csTimes);
    vt_mpegts_fifo::reset();
    forget();
}

void vt_asi_playout_fifo::flush()
{
    std::lock_guard<std::mutex> times(m_csTimes);
    vt_mpegts_fifo::flush();
    forget();
}

void vt_asi_playout_fifo::push_data(std::int64_t time, const std::uint8_t* data, std::size_t size)
{
    std::lock_guard<std::mutex> times(m_csTimes);
    if (m_eTimeControl == mpegcore::stamp_time_type && time != kNoTime && !is_reset()) {
        m_tPendingStamp = time;
        m_bStampPending = true;
    }
    vt_mpegts_fifo::push_data(time, data, size);
}

int vt_asi_playout_fifo::OnProcess(std::uint32_t index, mpegcore::transport_packet& packet)
{
    if (m_bClosing) {
        // Only the closing packet itself: not a partial packet of the stream
        // that the closing bytes completed, nor the packets after it.
        if (!packet.pStartDataPkt || packet.lSizePkt != 188 || std::memcmp(packet.pStartDataPkt, m_closing, 188) != 0)
            return 0;
        m_bClosing = false;
        return vt_mpegts_fifo::OnProcess(index, packet);
    }
    if (m_eTimeControl == mpegcore::pcr_time_type) {
        const bool pcr = carries_pcr(packet);
        if (m_nPcrPid < 0) {
            // The fifo keeps nothing before its first PCR.
            if (!pcr)
                return vt_mpegts_fifo::OnProcess(index, packet);
            m_nPcrPid = packet.PID;
        } else if (!(pcr && packet.PID == m_nPcrPid)) {
            ++m_nSinceTime;
            if (packet.PID == m_nPcrPid)
                m_nPcrCC = packet.continuity_counter;
            return vt_mpegts_fifo::OnProcess(index, packet);
        }
        const std::uint64_t value =
            packet.af.program_clock_reference_base * 300 + packet.af.program_clock_reference_extension;
        if (m_bTimed) {
            m_nIntervalTicks = (value + kPcrWrap - m_nLastPcr) % kPcrWrap;
            m_nIntervalPackets = m_nSinceTime;
        }
        m_nLastPcr = value;
        m_nPcrCC = packet.continuity_counter;
        m_bTimed = true;
        m_nSinceTime = 1;
        return vt_mpegts_fifo::OnProcess(index, packet);
    }
    if (m_bStampPending) {
        // This packet takes the pushed buffer's stamp.
        m_bStampPending = false;
        if (m_bTimed && m_tPendingStamp > m_tLastStamp) {
            m_nIntervalTicks = static_cast<std::uint64_t>(m_tPendingStamp - m_tLastStamp);
            m_nIntervalPackets = m_nSinceTime;
        }
        m_tLastStamp = m_tPendingStamp;
        m_bTimed = true;
        m_nSinceTime = 1;
    } else if (m_bTimed) {
        ++m_nSinceTime;
    }
    return vt_mpegts_fifo::OnProcess(index, packet);
}

void vt_asi_playout_fifo::end_of_stream()
{
    std::lock_guard<std::mutex> times(m_csTimes);
    // Only the timed packet itself waits: nothing to close.
    if (!m_bTimed || m_nSinceTime <= 1 || is_reset())
        return;
    // Where the stream's next time would fall: the waiting packets at the
    // last interval's rate, or right behind the last time.
    std::uint64_t step = 0;
    if (m_nIntervalPackets > 0)
        step = static_cast<std::uint64_t>(static_cast<unsigned __int128>(m_nIntervalTicks) * m_nSinceTime /
                                          m_nIntervalPackets);
    if (step == 0)
        step = m_nSinceTime;
    // The closing packet, then two more, so that a parser that takes a
    // packet only when the next one starts where it should finds it.
    std::uint8_t bytes[3 * 188];
    std::int64_t time = kNoTime;
    if (m_eTimeControl == mpegcore::pcr_time_type) {
        pcr_packet(bytes, static_cast<std::uint16_t>(m_nPcrPid), m_nPcrCC, (m_nLastPcr + step) % kPcrWrap);
    } else {
        null_packet(bytes, 0);
        time = m_tLastStamp + static_cast<std::int64_t>(step);
    }
    null_packet(bytes + 188, 1);
    null_packet(bytes + 376, 2);
    std::memcpy(m_closing, bytes, 188);
    m_bClosing = true;
    vt_mpegts_fifo::push_data(time, bytes, sizeof bytes);
    m_bClosing = false;
}

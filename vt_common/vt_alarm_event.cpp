#include "vt_common/vt_alarm_event.h"

#include <functional>
#include <utility>

#include "vtcore/vtglobal.h"

namespace {

constexpr std::int64_t ns_per_second = 1000000000;

std::string log_line(const vt_alarm_data& d, std::uint32_t count)
{
    return "code=" + std::to_string(static_cast<std::uint32_t>(d.code)) +
           ", level=" + std::to_string(static_cast<std::uint32_t>(d.level)) + ", reg_time=" + d.reg_time +
           ", source=" + d.source + ", description=" + d.description + ", count=" + std::to_string(count);
}

}  // namespace

std::string vt_alarm_hash(VTAlarmCode nCode, VTAlarmLevel eLevel, const std::string& source, const std::string& desc)
{
    const std::string key = std::to_string(static_cast<std::uint32_t>(nCode)) +
                            std::to_string(static_cast<std::uint32_t>(eLevel)) + source + desc;
    return std::to_string(static_cast<std::uint64_t>(std::hash<std::string>{}(key)));
}

// ---- vt_i_alarm_event ------------------------------------------------------

vt_i_alarm_event::vt_i_alarm_event(const std::chrono::seconds& duration, VTAlarmCode nCode, VTAlarmLevel eLevel,
                                   const std::string& source, const std::string& desc, unsigned stream_type,
                                   unsigned stream_pid, std::shared_ptr<const vt_alarm_clock> clock)
    : m_duration(duration), m_clock(clock ? std::move(clock) : vt_alarm_clock::system())
{
    m_data.hash = vt_alarm_hash(nCode, eLevel, source, desc);
    m_data.code = nCode;
    m_data.level = eLevel;
    m_data.source = source;
    m_data.description = desc;
    m_data.stream_type = stream_type;
    m_data.stream_pid = stream_pid;
    m_time_point.store(now_ns());
}

vt_alarm_data vt_i_alarm_event::get_data() const
{
    std::lock_guard<std::mutex> lock(m_csData);
    vt_alarm_data d = m_data;
    d.active = m_bActive.load();
    d.count = m_nCount.load();
    return d;
}

std::int64_t vt_i_alarm_event::now_ns() const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(m_clock->steady_now().time_since_epoch()).count();
}

bool vt_i_alarm_event::duration_passed(std::int64_t now) const
{
    // A time point ahead of `now` (an event that raced this check) counts as
    // no time elapsed.
    const std::int64_t elapsed = now - m_time_point.load();
    const std::int64_t seconds = elapsed > 0 ? elapsed / ns_per_second : 0;
    return seconds > static_cast<std::int64_t>(m_duration.count());
}

void vt_i_alarm_event::stamp_reg_time()
{
    const std::time_t t = m_clock->wall_now();
    m_data.reg_time = VTSDK::toString("dd.MM.yyyy hh:mm:ss", t, true);
}

// ---- vt_alarm_event --------------------------------------------------------

vt_alarm_event::vt_alarm_event(const std::chrono::seconds& duration, VTAlarmCode nCode, VTAlarmLevel eLevel,
                               const std::string& source, const std::string& desc, unsigned stream_type,
                               unsigned stream_pid, std::shared_ptr<const vt_alarm_clock> clock)
    : vt_i_alarm_event(duration, nCode, eLevel, source, desc, stream_type, stream_pid, std::move(clock))
{
}

void vt_alarm_event::event(std::int64_t)
{
    m_time_point.store(now_ns());
    // Mostly already inactive: a load spares the locked store on every buffer.
    if (m_bActive.load(std::memory_order_relaxed))
        m_bActive.store(false);
}

bool vt_alarm_event::check()
{
    std::lock_guard<std::mutex> lock(m_csData);
    if (duration_passed(now_ns())) {
        m_bAlarm.store(true);
        // Each activation counts and restamps once, however often the host polls.
        if (!m_bActive.exchange(true)) {
            stamp_reg_time();
            m_nCount.fetch_add(1);
        }
    } else {
        m_bActive.store(false);
    }
    return m_bAlarm.load();
}

void vt_alarm_event::reset()
{
    std::lock_guard<std::mutex> lock(m_csData);
    m_time_point.store(now_ns());
    m_bActive.store(false);
    m_nCount.store(0);
    m_bAlarm.store(false);
}

bool vt_alarm_event::active()
{
    return m_bActive.load();
}

std::string vt_alarm_event::hash() const
{
    return m_data.hash;
}

std::string vt_alarm_event::get_log_message() const
{
    std::lock_guard<std::mutex> lock(m_csData);
    return log_line(m_data, m_nCount.load());
}

// ---- vt_alarm_counter ------------------------------------------------------

vt_alarm_counter::vt_alarm_counter(const std::chrono::seconds& duration, VTAlarmCode nCode, VTAlarmLevel eLevel,
                                   const std::string& source, const std::string& desc, unsigned stream_type,
                                   unsigned stream_pid, std::shared_ptr<const vt_alarm_clock> clock)
    : vt_i_alarm_event(duration, nCode, eLevel, source, desc, stream_type, stream_pid, std::move(clock))
{
}

void vt_alarm_counter::event(std::int64_t n)
{
    // Under the lock, so a host check cannot clear the flag that this incident
    // has just set from the time point of the one before.
    std::lock_guard<std::mutex> lock(m_csData);
    m_time_point.store(now_ns());
    if (!m_bAlarm.load(std::memory_order_relaxed))
        m_bAlarm.store(true);
    // Every writer of the count holds m_csData: no read-modify-write needed,
    // the store only has to be whole for the host's lock-free reads.
    m_nCount.store(m_nCount.load(std::memory_order_relaxed) + static_cast<std::uint32_t>(n), std::memory_order_release);
    if (!m_bActive.load(std::memory_order_relaxed)) {
        stamp_reg_time();
        m_bActive.store(true);
    }
}

bool vt_alarm_counter::check()
{
    std::lock_guard<std::mutex> lock(m_csData);
    if (!m_bAlarm.load())
        return false;
    if (duration_passed(now_ns()))
        m_bActive.store(false);
    return true;
}

void vt_alarm_counter::reset()
{
    std::lock_guard<std::mutex> lock(m_csData);
    m_time_point.store(now_ns());
    m_bActive.store(false);
    m_nCount.store(0);
    m_bAlarm.store(false);
}

bool vt_alarm_counter::active()
{
    return m_bActive.load();
}

std::string vt_alarm_counter::hash() const
{
    return m_data.hash;
}

std::string vt_alarm_counter::get_log_message() const
{
    std::lock_guard<std::mutex> lock(m_csData);
    return log_line(m_data, m_nCount.load());
}

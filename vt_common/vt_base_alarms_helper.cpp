#include <utility>

#include "vt_common/vt_alarm_event.h"

// Every operation holds m_cs for its whole run, calls into the manager
// included: the host must not call back into this helper from those calls.

vt_base_alarms_helper::vt_base_alarms_helper(std::shared_ptr<const vt_alarm_clock> clock) : m_clock(std::move(clock))
{
}

template <typename Alarm>
std::shared_ptr<vt_i_alarm_event> vt_base_alarms_helper::add(const std::chrono::seconds& duration, VTAlarmCode nCode,
                                                             VTAlarmLevel eLevel, const std::string& source,
                                                             const std::string& desc, unsigned stream_type,
                                                             unsigned stream_pin)
{
    // Made before the lock: the allocation and hashing need no guard.
    std::shared_ptr<vt_i_alarm_event> alarm =
        std::make_shared<Alarm>(duration, nCode, eLevel, source, desc, stream_type, stream_pin, m_clock);
    const std::string key = alarm->hash();

    std::lock_guard<std::mutex> lock(m_cs);
    const auto it = m_mapAlarms.find(key);
    if (it != m_mapAlarms.end())
        return it->second;  // whatever its kind: the hash is the identity
    if (m_bRegistered && m_p_alarm_manager)
        m_p_alarm_manager->register_alarm(alarm);
    m_mapAlarms.emplace(key, alarm);
    return alarm;
}

std::shared_ptr<vt_i_alarm_event> vt_base_alarms_helper::add_alarm(const std::chrono::seconds& duration,
                                                                   VTAlarmCode nCode, VTAlarmLevel eLevel,
                                                                   const std::string& source, const std::string& desc,
                                                                   unsigned stream_type, unsigned stream_pin)
{
    return add<vt_alarm_event>(duration, nCode, eLevel, source, desc, stream_type, stream_pin);
}

std::shared_ptr<vt_i_alarm_event> vt_base_alarms_helper::add_alarm_counter(const std::chrono::seconds& duration,
                                                                           VTAlarmCode nCode, VTAlarmLevel eLevel,
                                                                           const std::string& source,
                                                                           const std::string& desc,
                                                                           unsigned stream_type, unsigned stream_pin)
{
    return add<vt_alarm_counter>(duration, nCode, eLevel, source, desc, stream_type, stream_pin);
}

void vt_base_alarms_helper::remove_alarm(std::shared_ptr<vt_i_alarm_event> pAlarm)
{
    if (!pAlarm)
        return;
    const std::string key = pAlarm->hash();
    std::lock_guard<std::mutex> lock(m_cs);
    const auto it = m_mapAlarms.find(key);
    if (it == m_mapAlarms.end())
        return;
    // The manager holds the object it was given at registration: unregister
    // that one. A caller's alarm of equal hash may be another object.
    if (m_bRegistered && m_p_alarm_manager)
        m_p_alarm_manager->unregister_alarm(it->second);
    m_mapAlarms.erase(it);
}

void vt_base_alarms_helper::set_alarm_manager(vt_i_alarm_manager* p_alarm_manager)
{
    std::lock_guard<std::mutex> lock(m_cs);
    if (p_alarm_manager == m_p_alarm_manager)
        return;
    if (m_p_alarm_manager && m_bRegistered) {
        for (const auto& entry : m_mapAlarms)
            m_p_alarm_manager->unregister_alarm(entry.second);
        m_bRegistered = false;
    }
    m_p_alarm_manager = p_alarm_manager;
    // Any manager set receives every held alarm, also one set after a start
    // without a manager: no alarm is left unregistered.
    if (m_p_alarm_manager) {
        for (const auto& entry : m_mapAlarms)
            m_p_alarm_manager->register_alarm(entry.second);
        m_bRegistered = true;
    }
}

void vt_base_alarms_helper::start()
{
    std::lock_guard<std::mutex> lock(m_cs);
    reg_alarms();
}

void vt_base_alarms_helper::stop()
{
    std::lock_guard<std::mutex> lock(m_cs);
    unreg_alarms();
}

void vt_base_alarms_helper::reg_alarms()
{
    if (m_bRegistered)
        return;
    if (m_p_alarm_manager) {
        for (const auto& entry : m_mapAlarms)
            m_p_alarm_manager->register_alarm(entry.second);
    }
    m_bRegistered = true;
}

void vt_base_alarms_helper::unreg_alarms()
{
    if (!m_bRegistered)
        return;
    if (m_p_alarm_manager) {
        for (const auto& entry : m_mapAlarms)
            m_p_alarm_manager->unregister_alarm(entry.second);
    }
    m_bRegistered = false;
}

void vt_base_alarms_helper::reg_alarm(std::shared_ptr<vt_i_alarm_event> alarm)
{
    std::lock_guard<std::mutex> lock(m_cs);
    if (m_p_alarm_manager && alarm)
        m_p_alarm_manager->register_alarm(std::move(alarm));
}

void vt_base_alarms_helper::unreg_alarm(std::shared_ptr<vt_i_alarm_event> alarm)
{
    std::lock_guard<std::mutex> lock(m_cs);
    if (m_p_alarm_manager && alarm)
        m_p_alarm_manager->unregister_alarm(std::move(alarm));
}

std::shared_ptr<vt_i_graph_log> vt_base_alarms_helper::get_log()
{
    std::lock_guard<std::mutex> lock(m_cs);
    return m_p_alarm_manager ? m_p_alarm_manager->get_graph_log() : nullptr;
}

void vt_base_alarms_helper::write_log(const std::string& line)
{
    // Written outside the lock: the host's log may take its own locks.
    if (const std::shared_ptr<vt_i_graph_log> log = get_log())
        log->write(line);
}

bool vt_base_alarms_helper::is_registered() const
{
    std::lock_guard<std::mutex> lock(m_cs);
    return m_bRegistered;
}

vt_i_alarm_manager* vt_base_alarms_helper::get_alarm_manager() const
{
    std::lock_guard<std::mutex> lock(m_cs);
    return m_p_alarm_manager;
}

std::vector<std::shared_ptr<vt_i_alarm_event>> vt_base_alarms_helper::get_alarms() const
{
    std::lock_guard<std::mutex> lock(m_cs);
    std::vector<std::shared_ptr<vt_i_alarm_event>> out;
    out.reserve(m_mapAlarms.size());
    for (const auto& entry : m_mapAlarms)
        out.push_back(entry.second);
    return out;
}

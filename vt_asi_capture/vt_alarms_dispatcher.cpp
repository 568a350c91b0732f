#include "vt_asi_capture/vt_alarms_dispatcher.h"

#include <chrono>
#include <string>

void vt_alarms_dispatcher::start()
{
    const std::string name = get_source_name();
    {
        // The capture thread names its counters from this copy: the property
        // may change the source name while the thread runs.
        std::lock_guard<std::mutex> lock(m_cs);
        m_strRunSourceName = name;
    }
    if (name.empty())
        return;
    const std::chrono::seconds second(1);
    add_alarm(second, eAlarmASIInputSyncLost, vt_error_alarm, name, "Sync lost ", m_aSyncLost);
    add_alarm(second, eAlarmASIInputRawNoInputData, vt_error_alarm, name, "No raw input data ", m_aNoRawInput);
    add_alarm(second, eAlarmASIInputNoInputData, vt_error_alarm, name, "No input data ", m_aNoInput);
    m_alarm_helper.start();
}

void vt_alarms_dispatcher::stop()
{
    std::lock_guard<std::mutex> lock(m_cs);
    for (const alarm_slot* slot : {&m_aSyncLost, &m_aNoRawInput, &m_aNoInput}) {
        if (const alarm_slot alarm = load_slot(*slot)) {
            m_alarm_helper.unreg_alarm(alarm);
            alarm->reset();
        }
    }
    for (auto& entry : m_mapAlarmCC) {
        if (entry.second) {
            m_alarm_helper.unreg_alarm(entry.second);
            entry.second->reset();
        }
    }
    m_mapAlarmCC.clear();
    m_alarm_helper.stop();
}

void vt_alarms_dispatcher::set_alarm_manager(vt_i_alarm_manager* manager)
{
    std::lock_guard<std::mutex> lock(m_cs);
    if (manager == m_alarm_helper.get_alarm_manager())
        return;
    for (const auto& entry : m_mapAlarmCC)
        if (entry.second)
            m_alarm_helper.unreg_alarm(entry.second);
    vt_base_alarms_dispatcher::set_alarm_manager(manager);
    for (const auto& entry : m_mapAlarmCC)
        if (entry.second)
            m_alarm_helper.reg_alarm(entry.second);
}

void vt_alarms_dispatcher::sync_lost_event()
{
    slot_event(m_aSyncLost, 0);
}

void vt_alarms_dispatcher::raw_input_data_event()
{
    slot_event(m_aNoRawInput, 0);
}

void vt_alarms_dispatcher::input_data_event()
{
    slot_event(m_aNoInput, 0);
}

void vt_alarms_dispatcher::cc_event(std::uint16_t pid)
{
    std::lock_guard<std::mutex> lock(m_cs);
    const auto it = m_mapAlarmCC.find(pid);
    if (it != m_mapAlarmCC.end()) {
        if (it->second)
            it->second->event(1);
        return;
    }
    auto counter = std::make_shared<vt_alarm_counter>(std::chrono::seconds(5), eAlarmRemuxerInputCC, vt_error_alarm,
                                                      m_strRunSourceName, "CC error on PID " + std::to_string(pid), 0u,
                                                      static_cast<unsigned>(pid));
    m_alarm_helper.reg_alarm(counter);
    m_mapAlarmCC[pid] = counter;
    counter->event(1);
}

std::map<std::uint16_t, vt_alarms_dispatcher::alarm_slot> vt_alarms_dispatcher::cc_alarms() const
{
    std::lock_guard<std::mutex> lock(m_cs);
    return m_mapAlarmCC;
}

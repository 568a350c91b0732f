#include "vt_shared/vt_base_alarms_dispatcher.h"

#include <atomic>
#include <utility>

vt_base_alarms_dispatcher::vt_base_alarms_dispatcher(std::shared_ptr<const vt_alarm_clock> clock)
    : m_alarm_helper(std::move(clock))
{
}

void vt_base_alarms_dispatcher::set_source_name(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_csSource);
    m_strSourceName = name;
}

std::string vt_base_alarms_dispatcher::get_source_name() const
{
    std::lock_guard<std::mutex> lock(m_csSource);
    return m_strSourceName;
}

void vt_base_alarms_dispatcher::set_alarm_manager(vt_i_alarm_manager* manager)
{
    m_alarm_helper.set_alarm_manager(manager);
}

template <typename Add>
void vt_base_alarms_dispatcher::fill_slot(const Add& add, alarm_slot& slot)
{
    if (alarm_slot held = load_slot(slot)) {
        if (held->get_data().source == get_source_name()) {
            held->reset();
            return;
        }
        m_alarm_helper.remove_alarm(held);
        store_slot(slot, nullptr);
    }
    store_slot(slot, add());
}

void vt_base_alarms_dispatcher::add_alarm(const std::chrono::seconds& duration, VTAlarmCode code, VTAlarmLevel level,
                                          const std::string& source, const std::string& description, alarm_slot& slot)
{
    fill_slot([&] { return m_alarm_helper.add_alarm(duration, code, level, source, description, 0, 0); }, slot);
}

void vt_base_alarms_dispatcher::add_alarm_counter(const std::chrono::seconds& duration, VTAlarmCode code,
                                                  VTAlarmLevel level, const std::string& source,
                                                  const std::string& description, alarm_slot& slot)
{
    fill_slot([&] { return m_alarm_helper.add_alarm_counter(duration, code, level, source, description, 0, 0); }, slot);
}

void vt_base_alarms_dispatcher::remove_alarm(alarm_slot& slot)
{
    if (alarm_slot held = load_slot(slot)) {
        m_alarm_helper.remove_alarm(held);
        store_slot(slot, nullptr);
    }
}

vt_base_alarms_dispatcher::alarm_slot vt_base_alarms_dispatcher::load_slot(const alarm_slot& slot)
{
    return std::atomic_load(&slot);
}

void vt_base_alarms_dispatcher::store_slot(alarm_slot& slot, alarm_slot alarm)
{
    std::atomic_store(&slot, std::move(alarm));
}

void vt_base_alarms_dispatcher::slot_event(const alarm_slot& slot, std::int64_t n)
{
    if (const alarm_slot alarm = load_slot(slot))
        alarm->event(n);
}

#include "vt_asi_renderer/vt_alarms_dispatcher.h"

#include <chrono>
#include <string>

vt_alarms_dispatcher::vt_alarms_dispatcher(std::shared_ptr<const vt_alarm_clock> clock)
    : vt_base_alarms_dispatcher(std::move(clock))
{
}

void vt_alarms_dispatcher::start()
{
    const std::string source = get_source_name();
    if (source.empty())
        return;
    add_alarm_counter(std::chrono::seconds(1), eAlarmRemuxerOutputUnderflow, vt_error_alarm, source,
                      "Output buffer underflow", m_aUnderflow);
    add_alarm_counter(std::chrono::seconds(1), eAlarmRemuxerOutputOverflow, vt_error_alarm, source,
                      "Output buffer overflow", m_aOverflow);
    m_alarm_helper.start();
}

void vt_alarms_dispatcher::stop()
{
    for (alarm_slot* slot : {&m_aUnderflow, &m_aOverflow}) {
        alarm_slot alarm = load_slot(*slot);
        if (!alarm)
            continue;
        m_alarm_helper.unreg_alarm(alarm);
        store_slot(*slot, nullptr);
    }
    m_alarm_helper.stop();
}

void vt_alarms_dispatcher::fifo_underflow_event()
{
    slot_event(m_aUnderflow, 1);
}

void vt_alarms_dispatcher::fifo_overflow_event()
{
    slot_event(m_aOverflow, 1);
}

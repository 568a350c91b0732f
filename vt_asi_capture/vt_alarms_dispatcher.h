#pragma once
// The ASI capture element's alarms: three no-data alarms (input signal,
// device blocks, transport packets) and one incident counter per PID with
// continuity errors, made on its first error and registered at once.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "vt_common/vt_alarm_event.h"
#include "vt_shared/vt_base_alarms_dispatcher.h"

class vt_alarms_dispatcher : public vt_base_alarms_dispatcher {
public:
    vt_alarms_dispatcher() = default;
    vt_alarms_dispatcher(const vt_alarms_dispatcher&) = delete;
    vt_alarms_dispatcher& operator=(const vt_alarms_dispatcher&) = delete;

    // Makes (or revives) the no-data alarms under the source name and
    // registers the element's alarms; nothing without a source name.
    void start();
    // Unregisters and resets everything; forgets the per-PID counters.
    void stop();

    // The "alarm-manager" property: the element's alarms move to the new
    // manager, the per-PID counters of the run too (a host must not keep a
    // counter that the element no longer reports to it).
    void set_alarm_manager(vt_i_alarm_manager* manager);

    // Heartbeats of the no-data alarms, from the capture thread, lock-free.
    void sync_lost_event();
    void raw_input_data_event();
    void input_data_event();
    // One continuity error on the PID.
    void cc_event(std::uint16_t pid);

    // The alarms of the current run.
    alarm_slot sync_lost_alarm() const { return load_slot(m_aSyncLost); }
    alarm_slot no_raw_input_alarm() const { return load_slot(m_aNoRawInput); }
    alarm_slot no_input_alarm() const { return load_slot(m_aNoInput); }
    std::map<std::uint16_t, alarm_slot> cc_alarms() const;

private:
    alarm_slot m_aSyncLost;
    alarm_slot m_aNoRawInput;
    alarm_slot m_aNoInput;
    std::map<std::uint16_t, alarm_slot> m_mapAlarmCC;
    mutable std::mutex m_cs;
    std::string m_strRunSourceName;  // the source name of the current run (m_cs)
};

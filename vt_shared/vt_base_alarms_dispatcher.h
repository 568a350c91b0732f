#pragma once
// What the elements' alarm dispatchers share: the alarm source name, the
// alarm helper with the host's manager, and the procedure that fills one
// alarm slot at a start (keep and reset an alarm of the same source, else
// replace it). Each element's vt_alarms_dispatcher derives from this class
// and adds its own slots, start, stop and events.
//
// Slots are std::shared_ptr<vt_i_alarm_event> members of the derived class.
// Streaming threads read them for every event while a start or a stop on the
// application thread may replace them, so every read and write of a slot
// goes through load_slot / store_slot (or the helpers built on them), which
// make the exchange atomic.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/vt_i_alarm_manager.h"
#include "vt_common/vt_alarm.h"
#include "vt_common/vt_alarm_clock.h"
#include "vt_common/vt_alarm_event.h"

class vt_base_alarms_dispatcher {
public:
    using alarm_slot = std::shared_ptr<vt_i_alarm_event>;

    // Alarms are made with clock (null: the real clocks).
    explicit vt_base_alarms_dispatcher(std::shared_ptr<const vt_alarm_clock> clock = nullptr);
    // Unregisters nothing: the element stops its dispatcher first.
    ~vt_base_alarms_dispatcher() = default;

    vt_base_alarms_dispatcher(const vt_base_alarms_dispatcher&) = delete;
    vt_base_alarms_dispatcher& operator=(const vt_base_alarms_dispatcher&) = delete;

    // The "alarm-source-name" property. Alarms already made keep their source
    // until the next start refreshes them.
    void set_source_name(const std::string& name);
    std::string get_source_name() const;

    // The "alarm-manager" property: every alarm of the helper moves from the
    // old manager to the new one (a null manager: registration is dropped).
    void set_alarm_manager(vt_i_alarm_manager* manager);

    // Fills one slot for a run. An alarm in the slot whose source is the
    // current source name is reset and kept; any other is removed from the
    // helper (unregistered when registration is on) and the slot refilled by
    // the helper's add_alarm (a no-data alarm), which returns the alarm held
    // under the same identity if there is one, registering a new one at once
    // while registration is on.
    void add_alarm(const std::chrono::seconds& duration, VTAlarmCode code, VTAlarmLevel level,
                   const std::string& source, const std::string& description, alarm_slot& slot);
    // The same with an incident counter.
    void add_alarm_counter(const std::chrono::seconds& duration, VTAlarmCode code, VTAlarmLevel level,
                           const std::string& source, const std::string& description, alarm_slot& slot);
    // Empties the slot and removes its alarm from the helper (unregistered
    // when registration is on); nothing for an empty slot.
    void remove_alarm(alarm_slot& slot);

    // Atomic access to a slot.
    static alarm_slot load_slot(const alarm_slot& slot);
    static void store_slot(alarm_slot& slot, alarm_slot alarm);
    // Reports to the slot's alarm through a copy: a data arrival (n = 0) or
    // n incidents. Nothing for an empty slot.
    static void slot_event(const alarm_slot& slot, std::int64_t n);

    vt_base_alarms_helper& alarm_helper() { return m_alarm_helper; }
    const vt_base_alarms_helper& alarm_helper() const { return m_alarm_helper; }

protected:
    vt_base_alarms_helper m_alarm_helper;

private:
    template <typename Add>
    void fill_slot(const Add& add, alarm_slot& slot);

    // The property setter and getter may run on other threads than a start:
    // read it through get_source_name.
    mutable std::mutex m_csSource;
    std::string m_strSourceName;
};

#pragma once
// The host application's alarm manager, as the elements see it. The object
// lives in the host and is handed to an element through its "alarm-manager"
// property; the elements never own it.
#include <memory>

class vt_i_alarm_event;
class vt_i_graph_log;

class vt_i_alarm_manager {
public:
    // Virtual slots in order: 0 and 1 the destructors, 2 register_alarm,
    // 3 unregister_alarm, 4 an operation of the host that the elements never
    // call, 5 get_graph_log. The order is the host's binary interface.
    virtual ~vt_i_alarm_manager() = default;

    // The manager keeps its own reference to a registered alarm until it is
    // unregistered with the same object; unregistering an alarm it does not
    // hold is harmless. Results are the host's; the elements ignore them.
    // None of these may call back into the alarm helper that calls them: the
    // helper holds its lock across the call.
    virtual bool register_alarm(std::shared_ptr<vt_i_alarm_event> alarm) = 0;
    virtual bool unregister_alarm(std::shared_ptr<vt_i_alarm_event> alarm) = 0;

    // Holds slot 4 so that get_graph_log lands in slot 5. Never called here.
    virtual void host_slot_4() {}

    // The host's graph log; may be empty.
    virtual std::shared_ptr<vt_i_graph_log> get_graph_log() = 0;
};

#pragma once
// The ASI playout element's alarms: two incident counters, output buffer
// underflow and output buffer overflow, made at every start under the
// element's alarm source name and registered with the host's alarm manager.
// The worker reports incidents; the host polls.
#include <memory>

#include "vt_shared/vt_base_alarms_dispatcher.h"

class vt_alarms_dispatcher : public vt_base_alarms_dispatcher {
public:
    explicit vt_alarms_dispatcher(std::shared_ptr<const vt_alarm_clock> clock = nullptr);

    // Application thread, before the worker starts: makes (or takes back
    // from the helper) the two counters and registers the helper's alarms.
    // With an empty source name nothing is made.
    void start();
    // Application thread, after the worker is joined: unregisters and
    // empties the slots; the alarms stay in the helper for the next run.
    void stop();

    // Worker: one incident each; nothing while a slot is empty.
    void fifo_underflow_event();
    void fifo_overflow_event();

    alarm_slot underflow_alarm() const { return load_slot(m_aUnderflow); }
    alarm_slot overflow_alarm() const { return load_slot(m_aOverflow); }

private:
    alarm_slot m_aUnderflow;
    alarm_slot m_aOverflow;
};

#pragma once
// The alarm kinds the elements raise and the helper that keeps an element's
// alarms registered with the host's alarm manager.
//
// Alarms are pull-based: no thread, no timer. Streaming threads call event();
// the host polls check(), active(), get_data() and get_log_message() from its
// own thread. Time passes for an alarm only when the host calls check().
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vt_i_alarm_manager.h"
#include "platform/vt_i_graph_log.h"
#include "vt_common/vt_alarm.h"
#include "vt_common/vt_alarm_clock.h"

// The alarm as the host polls it.
class vt_i_alarm_event {
public:
    // Virtual slots in order: the two destructors, get_data, check, reset,
    // event, active, hash, get_log_message. The order is the host's binary
    // interface: do not reorder.
    virtual ~vt_i_alarm_event() = default;
    // A copy of the record, taken as one consistent snapshot.
    virtual vt_alarm_data get_data() const;
    // Brings the active flag up to date; returns true once the alarm has fired
    // since creation or the last reset (latched).
    virtual bool check() = 0;
    // Back to the timing state after construction; reg_time keeps its text.
    virtual void reset() = 0;
    // A data arrival (no-data alarm; n is ignored) or n incidents (counter).
    virtual void event(std::int64_t n) = 0;
    // The active flag as last set by event or check.
    virtual bool active() = 0;
    virtual std::string hash() const = 0;
    // "code=..., level=..., reg_time=..., source=..., description=..., count=..."
    virtual std::string get_log_message() const = 0;

    vt_i_alarm_event(const vt_i_alarm_event&) = delete;
    vt_i_alarm_event& operator=(const vt_i_alarm_event&) = delete;

protected:
    vt_i_alarm_event(const std::chrono::seconds& duration, VTAlarmCode nCode, VTAlarmLevel eLevel,
                     const std::string& source, const std::string& desc, unsigned stream_type, unsigned stream_pid,
                     std::shared_ptr<const vt_alarm_clock> clock);

    // Steady-clock nanoseconds; the alarm's time point is kept in this form.
    std::int64_t now_ns() const;
    // Whole seconds since m_time_point, truncated, is more than the duration.
    bool duration_passed(std::int64_t now) const;
    // reg_time := the wall clock now. Caller holds m_csData.
    void stamp_reg_time();

    // The fixed fields of the record and reg_time (guarded by m_csData). The
    // record's active and count live in m_bActive and m_nCount instead: the
    // no-data alarm's event clears the flag on every buffer without a lock.
    vt_alarm_data m_data;
    std::atomic<bool> m_bActive{false};
    std::atomic<std::uint32_t> m_nCount{0};
    // Serialises the writers of reg_time and the state changes that go with an
    // activation, and gives get_data and the log line a consistent view.
    mutable std::mutex m_csData;

    std::atomic<std::int64_t> m_time_point;  // last event (or creation, or reset), steady ns
    std::chrono::seconds m_duration;
    std::atomic<bool> m_bAlarm{false};  // latched: fired since creation or reset

private:
    std::shared_ptr<const vt_alarm_clock> m_clock;
};

// Fires when no data arrived for more whole seconds than its duration.
class vt_alarm_event final : public vt_i_alarm_event {
public:
    // A null clock means the process's real clocks.
    vt_alarm_event(const std::chrono::seconds& duration, VTAlarmCode nCode, VTAlarmLevel eLevel,
                   const std::string& source, const std::string& desc, unsigned stream_type, unsigned stream_pid,
                   std::shared_ptr<const vt_alarm_clock> clock = nullptr);

    bool check() override;
    void reset() override;
    // Called for every buffer: one clock read and two atomic stores, no lock.
    void event(std::int64_t n) override;
    bool active() override;
    std::string hash() const override;
    std::string get_log_message() const override;
};

// Counts incidents; active from each incident until its duration has passed
// without another.
class vt_alarm_counter final : public vt_i_alarm_event {
public:
    vt_alarm_counter(const std::chrono::seconds& duration, VTAlarmCode nCode, VTAlarmLevel eLevel,
                     const std::string& source, const std::string& desc, unsigned stream_type, unsigned stream_pid,
                     std::shared_ptr<const vt_alarm_clock> clock = nullptr);

    bool check() override;
    void reset() override;
    // n incidents; the count grows by n taken as 32-bit unsigned.
    void event(std::int64_t n) override;
    bool active() override;
    std::string hash() const override;
    std::string get_log_message() const override;
};

// Identity of an alarm: the decimal text of the standard string hash of its
// code, level, source and description run together. The host may store it.
std::string vt_alarm_hash(VTAlarmCode nCode, VTAlarmLevel eLevel, const std::string& source, const std::string& desc);

// An element's alarms, keyed by hash, kept registered with the host's alarm
// manager while registration is on.
class vt_base_alarms_helper {
public:
    // Alarms the helper makes use `clock` (null: the real clocks).
    explicit vt_base_alarms_helper(std::shared_ptr<const vt_alarm_clock> clock = nullptr);
    // Releases the held alarms without unregistering them: the element stops
    // the helper first.
    ~vt_base_alarms_helper() = default;

    vt_base_alarms_helper(const vt_base_alarms_helper&) = delete;
    vt_base_alarms_helper& operator=(const vt_base_alarms_helper&) = delete;

    // A no-data alarm for these values, or whatever alarm is already held
    // under the same hash (the new one is then dropped, never registered).
    std::shared_ptr<vt_i_alarm_event> add_alarm(const std::chrono::seconds& duration, VTAlarmCode nCode,
                                                VTAlarmLevel eLevel, const std::string& source, const std::string& desc,
                                                unsigned stream_type, unsigned stream_pin);
    // The same for an incident counter.
    std::shared_ptr<vt_i_alarm_event> add_alarm_counter(const std::chrono::seconds& duration, VTAlarmCode nCode,
                                                        VTAlarmLevel eLevel, const std::string& source,
                                                        const std::string& desc, unsigned stream_type,
                                                        unsigned stream_pin);
    // Forgets the alarm held under pAlarm's hash and unregisters that held
    // object (the one the manager was given), whatever object the caller has.
    void remove_alarm(std::shared_ptr<vt_i_alarm_event> pAlarm);
    // Moves every registration to another manager (null: none). Any manager
    // set receives every held alarm at once and turns registration on.
    void set_alarm_manager(vt_i_alarm_manager* p_alarm_manager);
    // Registration on: every held alarm is registered with the manager.
    void start();
    // Registration off: every held alarm is unregistered; they stay held.
    void stop();
    // Register / unregister one alarm kept outside the map with the current
    // manager, whatever the registration state.
    void reg_alarm(std::shared_ptr<vt_i_alarm_event> alarm);
    void unreg_alarm(std::shared_ptr<vt_i_alarm_event> alarm);
    // The manager's graph log; empty without a manager. Write to it after
    // this returns, never from inside a manager call.
    std::shared_ptr<vt_i_graph_log> get_log();
    // get_log, then write the line when there is a log.
    void write_log(const std::string& line);

    // Inspection, each under the lock.
    bool is_registered() const;
    vt_i_alarm_manager* get_alarm_manager() const;
    std::vector<std::shared_ptr<vt_i_alarm_event>> get_alarms() const;  // in key order

private:
    template <typename Alarm>
    std::shared_ptr<vt_i_alarm_event> add(const std::chrono::seconds& duration, VTAlarmCode nCode, VTAlarmLevel eLevel,
                                          const std::string& source, const std::string& desc, unsigned stream_type,
                                          unsigned stream_pin);
    // The steps of start and stop; m_cs held.
    void reg_alarms();
    void unreg_alarms();

    mutable std::mutex m_cs;
    std::map<std::string, std::shared_ptr<vt_i_alarm_event>> m_mapAlarms;
    bool m_bRegistered = false;
    vt_i_alarm_manager* m_p_alarm_manager = nullptr;  // the host's; not owned
    std::shared_ptr<const vt_alarm_clock> m_clock;
};

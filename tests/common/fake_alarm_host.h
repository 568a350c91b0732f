#pragma once
// A recording stand-in for the host application's alarm manager and graph
// log, for tests of the alarm helper and of the elements' alarms.
//
// It behaves as the helper expects of a host: it keeps its own reference to
// each registered alarm until that same object is unregistered, takes an
// unknown unregister quietly (but counts it), and can poll the registered
// alarms from a thread of its own, as the host does.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/vt_i_alarm_manager.h"
#include "platform/vt_i_graph_log.h"
#include "vt_common/vt_alarm_event.h"

namespace vttest {

class fake_graph_log : public vt_i_graph_log {
public:
    bool write(const std::string& line) override
    {
        std::lock_guard<std::mutex> lock(m_cs);
        m_lines.push_back(line);
        return true;
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(m_cs);
        return m_lines;
    }

private:
    mutable std::mutex m_cs;
    std::vector<std::string> m_lines;
};

class fake_alarm_manager : public vt_i_alarm_manager {
public:
    enum class op { reg, unreg };
    struct call {
        op what;
        std::string hash;
        const vt_i_alarm_event* alarm;
    };

    explicit fake_alarm_manager(bool with_log = true) : m_log(with_log ? std::make_shared<fake_graph_log>() : nullptr)
    {
    }
    ~fake_alarm_manager() override { stop_polling(); }

    bool register_alarm(std::shared_ptr<vt_i_alarm_event> alarm) override
    {
        std::lock_guard<std::mutex> lock(m_cs);
        m_calls.push_back({op::reg, alarm ? alarm->hash() : std::string(), alarm.get()});
        if (!alarm)
            return false;
        if (std::find(m_held.begin(), m_held.end(), alarm) != m_held.end()) {
            ++m_duplicates;  // registered twice without an unregister between
            return false;
        }
        m_held.push_back(std::move(alarm));
        return true;
    }

    bool unregister_alarm(std::shared_ptr<vt_i_alarm_event> alarm) override
    {
        std::lock_guard<std::mutex> lock(m_cs);
        m_calls.push_back({op::unreg, alarm ? alarm->hash() : std::string(), alarm.get()});
        const auto it = std::find(m_held.begin(), m_held.end(), alarm);
        if (it == m_held.end()) {
            ++m_unknown;  // harmless, as for the real host
            return false;
        }
        m_held.erase(it);
        return true;
    }

    std::shared_ptr<vt_i_graph_log> get_graph_log() override { return m_log; }

    // What the host holds now, in registration order.
    std::vector<std::shared_ptr<vt_i_alarm_event>> held() const
    {
        std::lock_guard<std::mutex> lock(m_cs);
        return m_held;
    }
    // Hashes of what the host holds, sorted.
    std::vector<std::string> held_hashes() const
    {
        std::vector<std::string> out;
        for (const auto& a : held())
            out.push_back(a->hash());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<call> calls() const
    {
        std::lock_guard<std::mutex> lock(m_cs);
        return m_calls;
    }
    void clear_calls()
    {
        std::lock_guard<std::mutex> lock(m_cs);
        m_calls.clear();
    }
    std::size_t duplicate_registrations() const
    {
        std::lock_guard<std::mutex> lock(m_cs);
        return m_duplicates;
    }
    std::size_t unknown_unregisters() const
    {
        std::lock_guard<std::mutex> lock(m_cs);
        return m_unknown;
    }
    fake_graph_log* log() const { return m_log.get(); }

    // Polls every held alarm from a thread of its own until stop_polling:
    // check, active, get_data, hash and the log line, as the host does.
    void start_polling()
    {
        if (m_poller.joinable())
            return;
        m_stop.store(false);
        m_poller = std::thread([this] {
            while (!m_stop.load()) {
                for (const auto& a : held()) {
                    a->check();
                    a->active();
                    const vt_alarm_data d = a->get_data();
                    if (d.hash != a->hash() || a->get_log_message().empty())
                        m_inconsistent.fetch_add(1);
                }
                m_polls.fetch_add(1);
                std::this_thread::yield();
            }
        });
    }
    void stop_polling()
    {
        m_stop.store(true);
        if (m_poller.joinable())
            m_poller.join();
    }
    std::uint64_t polls() const { return m_polls.load(); }
    std::uint64_t inconsistent_reads() const { return m_inconsistent.load(); }

private:
    mutable std::mutex m_cs;
    std::vector<std::shared_ptr<vt_i_alarm_event>> m_held;
    std::vector<call> m_calls;
    std::size_t m_duplicates = 0;
    std::size_t m_unknown = 0;
    std::shared_ptr<fake_graph_log> m_log;

    std::thread m_poller;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_polls{0};
    std::atomic<std::uint64_t> m_inconsistent{0};
};

// A clock the test moves by hand. Wall time follows the steady time from a
// chosen calendar start, so activation stamps are exact too.
class manual_alarm_clock : public vt_alarm_clock {
public:
    explicit manual_alarm_clock(std::time_t wall_start = 0) : m_wall_start(wall_start) {}

    std::chrono::steady_clock::time_point steady_now() const override
    {
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(m_ns.load()));
    }
    std::time_t wall_now() const override { return m_wall_start + static_cast<std::time_t>(m_ns.load() / 1000000000); }
    void set_ms(std::int64_t ms) { m_ns.store(ms * 1000000); }
    void advance_ms(std::int64_t ms) { m_ns.fetch_add(ms * 1000000); }

private:
    std::time_t m_wall_start;
    std::atomic<std::int64_t> m_ns{0};
};

}  // namespace vttest

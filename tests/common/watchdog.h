#pragma once
// Bounds for the steps a test cannot time out by itself (a join, a state
// change, a stop that waits for a thread): when one does not return in time
// the program ends at once with a message naming what it waited for, rather
// than being found by ctest's timeout minutes later with no reason given.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace vttest {

class watchdog {
public:
    watchdog(std::string what, std::chrono::milliseconds limit) : m_what(std::move(what))
    {
        m_thread = std::thread([this, limit] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_cv.wait_for(lock, limit, [this] { return m_done; }))
                return;
            // stderr: a test may be holding stdout captured.
            std::fprintf(stderr, "\nHANG: %s did not return within %lld ms\n", m_what.c_str(),
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::abort();
        });
    }
    ~watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    watchdog(const watchdog&) = delete;
    watchdog& operator=(const watchdog&) = delete;

private:
    std::string m_what;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    std::thread m_thread;
};

// Runs `step` under a watchdog of `limit`, naming it `what`.
template <typename Step>
auto bounded(const std::string& what, std::chrono::milliseconds limit, Step&& step) -> decltype(step())
{
    watchdog guard(what, limit);
    return step();
}

}  // namespace vttest

#pragma once
// A test's helper thread that is stopped and joined however the test ends:
// a failed ASSERT returns from the test body, and a std::thread still
// joinable there would end the program without saying why.
#include <atomic>
#include <thread>
#include <utility>

namespace vttest {

class scoped_thread {
public:
    // `body` gets the flag that asks it to end.
    template <typename Body>
    explicit scoped_thread(Body&& body)
    {
        m_thread = std::thread([this, b = std::forward<Body>(body)]() mutable { b(m_stop); });
    }
    ~scoped_thread() { stop(); }
    scoped_thread(const scoped_thread&) = delete;
    scoped_thread& operator=(const scoped_thread&) = delete;
    // Asks the thread to end and waits for it; later calls do nothing.
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace vttest

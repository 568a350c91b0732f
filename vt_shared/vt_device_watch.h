#pragma once
// The one rule, in all four elements, for a device that fails while the run
// plays. The element's own recovery (a retry of the refused step, a restart
// of the output or the capture) gets the device back, or the run ends with
// the element's error naming the device and what failed: an application (a
// broadcast supervisor) can only restart a pipeline that tells it it failed.
//
// A device that delivers nothing (no buffer played or captured) for
// kDeadFor is restarted; once kRestarts restarts in a row have delivered
// nothing for kDeadFor each, the element gives up. So a permanent fault is
// reported about (kRestarts + 1) x kDeadFor after the last delivery, and a
// passing one (a stream-on refused for a few seconds at a restart) is got
// over. The clock runs only while the element waits for the device: not
// while its output fills to the latency, nor while an input has no signal.
//
// Used by one thread (the element's worker), set up before it runs.
#include <chrono>
#include <cstdint>
#include <string>

#include "vt_shared/vt_failure_text.h"

class vt_device_watch {
public:
    using clock = std::chrono::steady_clock;
    enum class verdict {
        wait,     // the device still has time
        restart,  // dead for kDeadFor: the element restarts it (and calls restarted)
        give_up,  // dead through kRestarts restarts: the run ends with the error
    };

    static constexpr std::chrono::milliseconds kDeadFor{2000};
    static constexpr unsigned kRestarts = 3;

    // The clock runs from `now`: a run's start, or a wait for data or signal
    // that ended. The restarts in a row are kept (a run's start forgets them
    // with forget()).
    void arm(clock::time_point now)
    {
        if (!m_bArmed)
            m_tLast = now;
        if (!m_bDelivered && !m_bRan)
            m_tLastDelivery = now;
        m_bArmed = m_bRan = true;
    }
    // The element waits for something other than the device.
    void disarm() { m_bArmed = false; }
    // A new run: no restart in a row yet, the clock stopped.
    void forget()
    {
        m_nRestarts = 0;
        m_bArmed = m_bRan = m_bDelivered = false;
    }
    // The device played or captured a buffer: all is well again.
    void delivered(clock::time_point now)
    {
        m_tLast = now;
        m_tLastDelivery = now;
        m_bDelivered = true;
        m_nRestarts = 0;
    }
    // The element restarted the device, on the watch's verdict or on a fault
    // of its own (a fifo fault's reset): the device has kDeadFor again.
    void restarted(clock::time_point now)
    {
        ++m_nRestarts;
        m_tLast = now;
    }
    // What to do while the device delivers nothing.
    verdict check(clock::time_point now) const
    {
        if (!m_bArmed || now - m_tLast < m_deadFor)
            return verdict::wait;
        return m_nRestarts < kRestarts ? verdict::restart : verdict::give_up;
    }

    unsigned restarts() const { return m_nRestarts; }
    // kRestarts restarts in a row delivered nothing: a fault of the
    // element's own that would restart the device once more (a fifo that
    // runs dry at once, a write refused at every start) gives up instead.
    bool exhausted() const { return m_nRestarts >= kRestarts; }
    // The sentence of a device that failed without a refused call (it
    // stalled): "has played nothing for 8 s, through 3 restarts" (an input:
    // "captured"). Counted from its last delivery in this run, or from when
    // the watch first ran.
    std::string dead_words(vt_device_way way, clock::time_point now) const;

    // Tests shorten the bound so that a row's fault ends the run within a
    // second or two; the rule stays the same.
    void set_dead_for(std::chrono::milliseconds d) { m_deadFor = d; }
    std::chrono::milliseconds dead_for() const { return m_deadFor; }

private:
    std::chrono::milliseconds m_deadFor{kDeadFor};
    bool m_bArmed = false;
    bool m_bDelivered = false;
    bool m_bRan = false;  // armed since the last forget()
    unsigned m_nRestarts = 0;
    clock::time_point m_tLast{};
    clock::time_point m_tLastDelivery{};
};

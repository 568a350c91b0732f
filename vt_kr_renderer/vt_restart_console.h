#pragma once
// The console lines of one restart of the output are printed together or not
// at all: from the fault that causes it (the fifo running empty or full, a
// refused sound write) through the reset to the devices' start after it. The
// rule is that of every repeated line (vt_console_limit: the first three,
// then every hundredth), counted once per restart, as "Number of fifo
// restarts" counts them. So the console never shows more faults than resets,
// and the restarts it shows are the statistics' first, second, third,
// hundredth... of the run.
#include <mutex>

#include "vt_shared/vt_console_limit.h"

class vt_restart_console {
public:
    // A line of the restart under way: the first one opens the restart and
    // counts it; the others follow its decision. True: print it.
    bool pass()
    {
        std::lock_guard<std::mutex> lock(m_cs);
        if (!m_bOpen) {
            m_bOpen = true;
            m_bPrint = m_limit.pass();
        }
        return m_bPrint;
    }
    // The output has been reset: the next fault opens another restart.
    void close()
    {
        std::lock_guard<std::mutex> lock(m_cs);
        m_bOpen = false;
    }
    // A new run, whose restarts the statistics count from 0.
    void reset()
    {
        std::lock_guard<std::mutex> lock(m_cs);
        m_bOpen = false;
        m_limit.reset();
    }

private:
    std::mutex m_cs;
    vt_console_limit m_limit;
    bool m_bOpen = false;
    bool m_bPrint = false;
};

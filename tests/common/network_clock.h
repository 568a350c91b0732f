#pragma once
// A pipeline clock whose time is another machine's, all in this process on
// the loopback: GStreamer's network time provider serves a system clock on
// CLOCK_REALTIME (years away from CLOCK_MONOTONIC, as another machine's time
// would be), and a GstNetClientClock follows it, as a plant's pipelines
// follow a shared clock.
#include <gst/gst.h>
#include <gst/net/gstnet.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace vttest {

// Any clock's time less CLOCK_MONOTONIC's, read between two monotonic
// readings at most `within_ns` apart (a reading the thread was interrupted
// in, on a busy machine, is off by the interruption); false when none was
// that close in 1000 tries.
inline bool close_clock_offset(GstClock* clock, std::int64_t& out, std::int64_t within_ns = 10000)
{
    auto mono = [] {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    };
    std::int64_t window = -1;
    for (int i = 0; i < 1000 && (window < 0 || window > within_ns); ++i) {
        const std::int64_t a = mono();
        const auto c = static_cast<std::int64_t>(gst_clock_get_time(clock));
        const std::int64_t b = mono();
        if (window < 0 || b - a < window) {
            window = b - a;
            out = c - (a + b) / 2;
        }
    }
    return window >= 0 && window <= within_ns;
}

class network_clock {
public:
    network_clock()
    {
        m_pServed = GST_CLOCK(g_object_new(GST_TYPE_SYSTEM_CLOCK, "clock-type", GST_CLOCK_TYPE_REALTIME, nullptr));
        gst_object_ref_sink(m_pServed);
        m_pProvider = gst_net_time_provider_new(m_pServed, "127.0.0.1", 0);
        if (!m_pProvider)
            return;
        gint port = 0;
        g_object_get(m_pProvider, "port", &port, nullptr);
        m_pClient = gst_net_client_clock_new("vt-test-net-clock", "127.0.0.1", port, gst_clock_get_time(m_pServed));
        if (m_pClient)
            m_bSynced = gst_clock_wait_for_sync(m_pClient, 10 * GST_SECOND);
    }
    ~network_clock()
    {
        if (m_pClient)
            gst_object_unref(m_pClient);
        if (m_pProvider)
            gst_object_unref(m_pProvider);
        gst_object_unref(m_pServed);
    }
    network_clock(const network_clock&) = delete;
    network_clock& operator=(const network_clock&) = delete;

    // The client clock (the clock keeps it); null when none could be made.
    GstClock* clock() const { return m_pClient; }
    // Whether the client followed the provider within 10 s. Until it does it
    // runs from the provider's time at its making, on its own: a verdict
    // that holds whatever its estimate does holds then too.
    bool synced() const { return m_bSynced; }

    // The client's time less CLOCK_MONOTONIC's, read between two monotonic
    // readings at most `within_ns` apart (an interrupted reading is off by
    // the interruption); false when none was that close in 1000 tries.
    bool offset(std::int64_t& out, std::int64_t within_ns = 10000) const
    {
        return close_clock_offset(m_pClient, out, within_ns);
    }

    // The provider's time less CLOCK_MONOTONIC's, the time the client
    // follows; false when no reading was that close.
    bool provider_offset(std::int64_t& out, std::int64_t within_ns = 10000) const
    {
        return close_clock_offset(m_pServed, out, within_ns);
    }

    // Waits, at most 5 s, until the client's estimate of its provider has
    // settled: in its first second it may still step by milliseconds, as
    // a busy machine delays its exchanges. True once three readings 100 ms
    // apart agree within 200 us. For the figures programs, which say
    // whether it settled; a busy machine may keep it from settling, so no
    // test's verdict waits on it.
    bool settle() const
    {
        std::int64_t last = 0;
        int agreeing = 0;
        for (int i = 0; i < 50 && agreeing < 2; ++i) {
            std::int64_t o = 0;
            if (!offset(o))
                continue;
            agreeing = i > 0 && std::llabs(o - last) <= 200000 ? agreeing + 1 : 0;
            last = o;
            if (agreeing < 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return agreeing >= 2;
    }

private:
    GstClock* m_pServed = nullptr;
    GstNetTimeProvider* m_pProvider = nullptr;
    GstClock* m_pClient = nullptr;
    bool m_bSynced = false;
};

}  // namespace vttest

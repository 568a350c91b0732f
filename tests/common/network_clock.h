#pragma once
// A pipeline clock whose time is another machine's, all in this process on
// the loopback: GStreamer's network time provider serves a system clock on
// CLOCK_REALTIME (years away from CLOCK_MONOTONIC, as another machine's time
// would be), and a GstNetClientClock follows it, as a plant's pipelines
// follow a shared clock.
#include <gst/gst.h>
#include <gst/net/gstnet.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "tests/common/scoped_thread.h"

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
        m_pTracker.reset();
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
    // Whether the client followed the provider within 10 s.
    bool synced() const { return m_bSynced; }

    // The client's time less CLOCK_MONOTONIC's, read between two monotonic
    // readings at most `within_ns` apart (an interrupted reading is off by
    // the interruption); false when none was that close in 1000 tries.
    bool offset(std::int64_t& out, std::int64_t within_ns = 10000) const
    {
        return close_clock_offset(m_pClient, out, within_ns);
    }

    // Waits, at most 5 s, until the client's estimate of its provider has
    // settled: in its first second it may still step by milliseconds, as
    // a busy machine delays its exchanges. True once three readings 100 ms
    // apart agree within 200 us.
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

    // The client's estimate of its provider wanders by tens of microseconds
    // over seconds: from now on its offset is read every 5 ms, so that a
    // time of the clock can be put on CLOCK_MONOTONIC by the offset of its
    // moment.
    void track()
    {
        m_pTracker = std::make_unique<scoped_thread>([this](std::atomic<bool>& stop) {
            while (!stop) {
                std::int64_t o = 0;
                if (offset(o)) {
                    const auto at = static_cast<std::int64_t>(gst_clock_get_time(m_pClient));
                    std::lock_guard<std::mutex> lock(m_cs);
                    m_track.emplace_back(at, o);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    // The offset read nearest to the clock's time `at` (tracked, else read
    // now); false without any reading.
    bool offset_at(std::int64_t at, std::int64_t& out) const
    {
        {
            std::lock_guard<std::mutex> lock(m_cs);
            if (!m_track.empty()) {
                auto it = std::lower_bound(m_track.begin(), m_track.end(), std::make_pair(at, INT64_MIN));
                if (it == m_track.end() || (it != m_track.begin() && at - (it - 1)->first < it->first - at))
                    --it;
                out = it->second;
                return true;
            }
        }
        return offset(out);
    }

private:
    GstClock* m_pServed = nullptr;
    GstNetTimeProvider* m_pProvider = nullptr;
    GstClock* m_pClient = nullptr;
    bool m_bSynced = false;
    mutable std::mutex m_cs;
    std::vector<std::pair<std::int64_t, std::int64_t>> m_track;  // (clock time, offset)
    std::unique_ptr<scoped_thread> m_pTracker;
};

}  // namespace vttest

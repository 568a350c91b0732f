#pragma once
// The clock a test pipeline runs on, by kind: GStreamer's system clock (the
// pipeline's own choice); a clock whose time is its own, years from
// CLOCK_MONOTONIC, but known exactly; or a real network clock, whose time
// is its estimate of another machine's.
#include <gst/gst.h>

#include <memory>

#include "tests/common/network_clock.h"
#include "tests/common/years_ahead_clock.h"

namespace vttest {

enum class test_clock { system, years_ahead, network };

// Makes the clock of a kind and holds it while the test runs.
class pipeline_clock {
public:
    explicit pipeline_clock(test_clock kind)
    {
        if (kind == test_clock::network)
            m_pNet = std::make_unique<network_clock>();
        else if (kind == test_clock::years_ahead)
            m_pOwn = make_years_ahead_clock();
        m_bReady = kind == test_clock::system || get() != nullptr;
    }
    ~pipeline_clock()
    {
        if (m_pOwn)
            gst_object_unref(m_pOwn);
    }
    pipeline_clock(const pipeline_clock&) = delete;
    pipeline_clock& operator=(const pipeline_clock&) = delete;

    // False when the clock asked for could not be made.
    bool ready() const { return m_bReady; }
    // The network clock, when that kind was asked for.
    network_clock* net() const { return m_pNet.get(); }
    // Gives the pipeline this clock; on the system clock it keeps its own
    // choice.
    void use_in(GstElement* pipeline) const
    {
        if (GstClock* clock = get())
            gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
    }

private:
    GstClock* get() const { return m_pNet ? m_pNet->clock() : m_pOwn; }

    std::unique_ptr<network_clock> m_pNet;
    GstClock* m_pOwn = nullptr;
    bool m_bReady = false;
};

}  // namespace vttest

#pragma once
// Helpers of the suites that run elements in this process: the plug-ins
// loaded from their files as GStreamer loads them, and a bounded wait.
#include <gst/gst.h>

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <thread>

#include "common/watchdog.h"

namespace vttest {

// Initialises GStreamer if needed and loads each plug-in file; a file that
// does not load is reported as a test failure.
inline bool load_plugin_files(std::initializer_list<const char*> files)
{
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
    bool all = true;
    for (const char* file : files) {
        GError* error = nullptr;
        GstPlugin* p = gst_plugin_load_file(file, &error);
        if (!p) {
            ADD_FAILURE() << file << ": " << (error ? error->message : "?");
            all = false;
        } else {
            gst_object_unref(p);
        }
        if (error)
            g_error_free(error);
    }
    return all;
}

// Waits until pred holds, at most `limit`; false when it never did.
template <typename Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Waits until `element` has reached `state`, at most `limit`. A failure names
// the element, the state waited for and where it stands.
inline ::testing::AssertionResult reached_state(GstElement* element, GstState state, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    GstStateChangeReturn ret = GST_STATE_CHANGE_FAILURE;
    for (;;) {
        ret = gst_element_get_state(element, &current, &pending, 20 * GST_MSECOND);
        if (ret == GST_STATE_CHANGE_FAILURE)
            break;
        if (current == state && pending == GST_STATE_VOID_PENDING)
            return ::testing::AssertionSuccess();
        if (std::chrono::steady_clock::now() > end)
            break;
        // A live pipeline answers at once (no preroll): do not spin.
        if (ret != GST_STATE_CHANGE_ASYNC)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ::testing::AssertionFailure() << GST_ELEMENT_NAME(element) << " did not reach "
                                         << gst_element_state_get_name(state) << " within " << limit.count()
                                         << " ms: it is " << gst_element_state_get_name(current) << ", pending "
                                         << gst_element_state_get_name(pending) << " ("
                                         << gst_element_state_change_return_get_name(ret) << ")";
}

// A pipeline's running time now: its clock less its base time; none
// without a clock.
inline GstClockTime running_time_now(GstElement* pipeline)
{
    GstClock* clock = gst_element_get_clock(pipeline);
    if (!clock)
        return GST_CLOCK_TIME_NONE;
    const GstClockTime t = gst_clock_get_time(clock) - gst_element_get_base_time(pipeline);
    gst_object_unref(clock);
    return t;
}

// Sets `element` to `state` under a watchdog: a state change that blocks
// (a thread that cannot be joined) ends the program within `limit`, naming it.
inline GstStateChangeReturn set_state_bounded(GstElement* element, GstState state,
                                              std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    return bounded(std::string("setting ") + GST_ELEMENT_NAME(element) + " to " + gst_element_state_get_name(state),
                   limit, [&] { return gst_element_set_state(element, state); });
}

}  // namespace vttest

#pragma once
// Helpers of the suites that run elements in this process: the plug-ins
// loaded from their files as GStreamer loads them, and a bounded wait.
#include <gst/gst.h>

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <thread>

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

}  // namespace vttest

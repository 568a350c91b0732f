#pragma once
// The capture element registered in-process, its engine reached through the
// instance, the board emulator configured from a text, and the test ALSA
// configuration (alsa-lib's own file and null plugins).
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/gst_wait.h"
#include "emulator_tests/emu_fixture.h"
#include "vt_kr_capture/gstvtkrcapture.h"
#include "vt_kr_capture/vt_capture.h"

extern "C" void gst_plugin_vtkrcapture_register(void);

namespace captest {

inline void init()
{
    static const bool once = [] {
        // alsa-lib reads its configuration path once, on first use.
        setenv("ALSA_CONFIG_PATH", VT_ALSA_TEST_CONFIG, 1);
        gst_init(nullptr, nullptr);
        gst_plugin_vtkrcapture_register();
        return true;
    }();
    (void)once;
}

inline vt_capture* engine(GstElement* e)
{
    return static_cast<vt_capture*>(reinterpret_cast<Gstvtkrcapture*>(e)->pCapture);
}

// An element owned by the test; unreferenced (after NULL) at the end.
struct element {
    GstElement* e = nullptr;
    element()
    {
        init();
        e = gst_element_factory_make("vtkrcapture", nullptr);
        if (e)
            gst_object_ref_sink(e);
    }
    ~element()
    {
        if (e) {
            gst_element_set_state(e, GST_STATE_NULL);
            gst_object_unref(e);
        }
    }
    element(const element&) = delete;
    element& operator=(const element&) = delete;
    vt_capture* engine() const { return captest::engine(e); }
    GstPad* pad(const char* name) const { return gst_element_get_static_pad(e, name); }
    bool has_pad(const char* name) const
    {
        GstPad* p = pad(name);
        if (p)
            gst_object_unref(p);
        return p != nullptr;
    }
};

// Emulated nodes: a multi-planar SDI input, a separate-node pair, an SDI
// output, in `mode`.
inline std::string board_config(int mode)
{
    const std::string m = std::to_string(mode);
    return "[node /dev/vtcap-video300]\nkind = sdi-in-mplane\nmode = " + m +
           "\n"
           "[node /dev/vtcap-video200]\nkind = sdi-in\nmode = " +
           m +
           "\n"
           "[node /dev/vtcap-vbi200]\nkind = sdi-in-vbi\nvideo = /dev/vtcap-video200\n"
           "[node /dev/vtcap-video100]\nkind = sdi-out-mplane\nmode = " +
           m + "\n";
}

// Captures the console for a scope; take() ends it early and returns it.
// GoogleTest prints a failure on stdout: one that happens while the console
// is captured is shown again on stderr, so that a failed run says why.
struct stdout_capture {
    stdout_capture() : m_failed_before(testing::Test::HasFailure()) { testing::internal::CaptureStdout(); }
    ~stdout_capture()
    {
        if (!m_done)
            show_if_failed(testing::internal::GetCapturedStdout());
    }
    stdout_capture(const stdout_capture&) = delete;
    stdout_capture& operator=(const stdout_capture&) = delete;
    std::string take()
    {
        m_done = true;
        std::string text = testing::internal::GetCapturedStdout();
        show_if_failed(text);
        return text;
    }

private:
    void show_if_failed(const std::string& text) const
    {
        if (!m_failed_before && testing::Test::HasFailure())
            std::fprintf(stderr, "--- console captured while the test failed ---\n%s\n---\n", text.c_str());
    }
    bool m_failed_before;
    bool m_done = false;
};

using vttest::wait_for;

// Generous bounds for a loaded machine: media of a few seconds arrive well
// within these, and a state change of the element within kStateBound (a
// hang check; the sanitizer build on two busy cores runs several times
// slower, and a state change there joins instrumented threads).
constexpr std::chrono::milliseconds kMediaBound{20000};
#ifdef VT_SANITIZED
constexpr std::chrono::milliseconds kStateBound{8000};
#else
constexpr std::chrono::milliseconds kStateBound{3000};
#endif

constexpr const char* kMplaneNode = "/dev/vtcap-video300";
constexpr const char* kSeparateNode = "/dev/vtcap-video200";
constexpr const char* kOutputNode = "/dev/vtcap-video100";

}  // namespace captest

#pragma once
// Why a device could not be set up or start streaming, and the element's
// error that tells the application: what failed, in words, naming the node
// by its path (the VBI node's own when that one failed) or the ALSA device
// by its name, and the device's console line that told it, as the error's
// detail. Every device of the four elements keeps one, filled where the step
// failed; the engines post it as it is.
#include <gst/gst.h>

#include <cstddef>
#include <string>

#include "vt_shared/vt_failure_text.h"

struct vt_device_failure {
    std::string text;    // "Input device /dev/video0 cannot ...", "" while nothing failed
    std::string detail;  // the console line the device printed for it
    // The first queueing of buffers or the stream-on (the ALSA start)
    // failed, not the set-up before streaming.
    bool streaming = false;
    // Where the words after the node's path begin in `text` (0 for a text
    // that names no node).
    std::size_t words_at = 0;

    bool failed() const { return !text.empty(); }
    void clear()
    {
        text.clear();
        detail.clear();
        streaming = false;
        words_at = 0;
    }
    // What the failure says of its node ("cannot be opened: ..."), for a
    // sentence that names the node itself.
    std::string words() const { return text.substr(words_at); }
    // The same failure in another sentence of its node: "<Output device
    // node> <lead><words>", with the same detail (a node that a reset set up
    // again in vain: "could not be reopened: ").
    vt_device_failure restated(const std::string& lead) const;

    // Keeps `text` as what failed, with this thread's last console line (the
    // one the failing step just printed, "" when it printed none since the
    // last vt_device_console_forget) as the detail. Returns false, for the
    // caller to return.
    bool keep(std::string what, bool on_stream = false);
    // The same for a node: "Input device <node> <words>" or "Output device
    // <node> <words>".
    bool keep(vt_device_way way, const std::string& node, const std::string& words, bool on_stream = false);
};

// Posts a failure as the element's error: GST_RESOURCE_ERROR, `setup_code`
// (OPEN_READ for an input, OPEN_WRITE for an output) for the set-up,
// FAILED for the start of streaming. Use VT_POST_DEVICE_FAILURE, which
// names the caller's place in the message, as GST_ELEMENT_ERROR does.
void vt_post_device_failure(GstElement* element, const vt_device_failure& failure, GstResourceError setup_code,
                            const char* file, const char* function, int line);

#define VT_POST_DEVICE_FAILURE(element, failure, setup_code)                                                           \
    vt_post_device_failure((element), (failure), (setup_code), __FILE__, GST_FUNCTION, __LINE__)

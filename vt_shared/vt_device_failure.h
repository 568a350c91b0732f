#pragma once
// Why a device could not be set up or start streaming, and the element's
// error that tells the application: what failed, in words, naming the node
// by its path (the VBI node's own when that one failed) or the ALSA device
// by its name, and the device's console line that told it, as the error's
// detail.
#include <gst/gst.h>

#include <string>

struct vt_device_failure {
    std::string text;    // "Input device /dev/video0 cannot ...", "" while nothing failed
    std::string detail;  // the console line the device printed for it
    // The first queueing of buffers or the stream-on (the ALSA start)
    // failed, not the set-up before streaming.
    bool streaming = false;

    bool failed() const { return !text.empty(); }
    void clear()
    {
        text.clear();
        detail.clear();
        streaming = false;
    }
};

// Posts a failure as the element's error: GST_RESOURCE_ERROR, `setup_code`
// (OPEN_READ for an input, OPEN_WRITE for an output) for the set-up,
// FAILED for the start of streaming. Use VT_POST_DEVICE_FAILURE, which
// names the caller's place in the message, as GST_ELEMENT_ERROR does.
void vt_post_device_failure(GstElement* element, const vt_device_failure& failure, GstResourceError setup_code,
                            const char* file, const char* function, int line);

#define VT_POST_DEVICE_FAILURE(element, failure, setup_code)                                                           \
    vt_post_device_failure((element), (failure), (setup_code), __FILE__, GST_FUNCTION, __LINE__)

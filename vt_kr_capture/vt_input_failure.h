#pragma once
// Why an input device could not be set up or start streaming, for the
// element's error message: what failed, in words, naming the node (the VBI
// node's own path when that one failed) or the ALSA device, and the
// device's console line that told it, as the message's detail.
#include <string>

struct vt_input_failure {
    std::string text;    // "Input device /dev/video0 cannot ...", "" while nothing failed
    std::string detail;  // the console line the device printed for it
    // The first queueing of buffers or the stream-on (the ALSA start) failed,
    // not the set-up before streaming.
    bool streaming = false;

    bool failed() const { return !text.empty(); }
    void clear()
    {
        text.clear();
        detail.clear();
        streaming = false;
    }
};

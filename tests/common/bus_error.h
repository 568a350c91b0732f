#pragma once
// The error messages an element posted on a bus, as the fault tests judge
// them: how many, and the first one's domain, code, text, detail and source.
#include <gst/gst.h>

#include <string>

namespace vttest {

struct bus_error {
    int count = 0;  // error messages popped
    GQuark domain = 0;
    int code = 0;
    std::string text;
    std::string debug;
    const GstObject* source = nullptr;  // compared only: no reference is held

    bool is(GQuark d, int c) const { return count > 0 && domain == d && code == c; }
};

// Pops the first error message, waiting up to `wait` for it, and every one
// already queued behind it.
inline bus_error pop_bus_errors(GstBus* bus, GstClockTime wait = 0)
{
    bus_error out;
    GstMessage* m = gst_bus_timed_pop_filtered(bus, wait, GST_MESSAGE_ERROR);
    while (m) {
        if (out.count++ == 0) {
            GError* err = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_error(m, &err, &debug);
            out.domain = err->domain;
            out.code = err->code;
            out.text = err->message;
            out.debug = debug ? debug : "";
            out.source = GST_MESSAGE_SRC(m);
            g_error_free(err);
            g_free(debug);
        }
        gst_message_unref(m);
        m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    }
    return out;
}

}  // namespace vttest

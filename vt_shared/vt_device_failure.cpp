#include "vt_shared/vt_device_failure.h"

#include "vt_shared/vt_device_console.h"

bool vt_device_failure::keep(std::string what, bool on_stream)
{
    text = std::move(what);
    detail = vt_device_console_last();
    streaming = on_stream;
    words_at = 0;
    return false;
}

bool vt_device_failure::keep(vt_device_way way, const std::string& node, const std::string& words, bool on_stream)
{
    std::string named = std::string(vt_device_words(way)) + " " + node + " ";
    const std::size_t at = named.size();
    keep(std::move(named) + words, on_stream);
    words_at = at;
    return false;
}

vt_device_failure vt_device_failure::restated(const std::string& lead) const
{
    vt_device_failure said = *this;
    said.text = text.substr(0, words_at) + lead + words();
    return said;
}

void vt_post_device_failure(GstElement* element, const vt_device_failure& failure, GstResourceError setup_code,
                            const char* file, const char* function, int line)
{
    if (!element)
        return;
    // The message takes both strings; a failure without a console line has
    // no detail beyond the place.
    gst_element_message_full(element, GST_MESSAGE_ERROR, GST_RESOURCE_ERROR,
                             failure.streaming ? GST_RESOURCE_ERROR_FAILED : setup_code, g_strdup(failure.text.c_str()),
                             failure.detail.empty() ? nullptr : g_strdup(failure.detail.c_str()), file, function, line);
}

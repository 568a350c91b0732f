#include "vt_shared/vt_device_failure.h"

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

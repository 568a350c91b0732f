#pragma once
// Registers a pipeline clock a test defines: a subclass of GstClock or of
// the system clock whose internal time is the test's own function.
#include <gst/gst.h>

namespace vttest {

using internal_time_fn = GstClockTime (*)(GstClock*);

inline void test_clock_class_init(gpointer klass, gpointer internal_time)
{
    GST_CLOCK_CLASS(klass)->get_internal_time = reinterpret_cast<internal_time_fn>(internal_time);
}

template <typename Instance, typename Class>
GType register_test_clock(GType parent, const char* name, internal_time_fn internal_time)
{
    GTypeInfo info{};
    info.class_size = sizeof(Class);
    info.class_init = test_clock_class_init;
    info.class_data = reinterpret_cast<gconstpointer>(internal_time);
    info.instance_size = sizeof(Instance);
    return g_type_register_static(parent, name, &info, GTypeFlags(0));
}

}  // namespace vttest

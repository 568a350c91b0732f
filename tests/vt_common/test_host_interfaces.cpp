// The host calls the alarms and the statistics object, and the elements call
// the host's manager and log, through virtual tables built by different
// compilers at different times: each operation must sit in its agreed slot.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/vt_i_alarm_manager.h"
#include "platform/vt_i_graph_log.h"
#include "vt_common/vt_alarm_event.h"
#include "vt_common/vt_base_statistics.h"

namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

// Under the x86-64 C++ ABI a pointer to a virtual member function holds
// 1 + the byte offset of its slot in the virtual table.
template <typename F>
std::ptrdiff_t slot_of(F f)
{
    struct rep {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    };
    static_assert(sizeof(F) == sizeof(rep), "unexpected member pointer layout");
    rep r;
    std::memcpy(&r, &f, sizeof r);
    EXPECT_EQ(r.ptr % sizeof(void*), 1u) << "not a virtual function";
    return static_cast<std::ptrdiff_t>((r.ptr - 1) / sizeof(void*));
}

struct slot_case {
    const char* name;
    std::ptrdiff_t actual;
    std::ptrdiff_t expected;
};

TEST(HostInterfaces, OperationsSitInTheirSlots)
{
    // Slots 0 and 1 are the complete and deleting destructors in every class.
    const slot_case cases[] = {
        {"vt_i_alarm_event::get_data", slot_of(&vt_i_alarm_event::get_data), 2},
        {"vt_i_alarm_event::check", slot_of(&vt_i_alarm_event::check), 3},
        {"vt_i_alarm_event::reset", slot_of(&vt_i_alarm_event::reset), 4},
        {"vt_i_alarm_event::event", slot_of(&vt_i_alarm_event::event), 5},
        {"vt_i_alarm_event::active", slot_of(&vt_i_alarm_event::active), 6},
        {"vt_i_alarm_event::hash", slot_of(&vt_i_alarm_event::hash), 7},
        {"vt_i_alarm_event::get_log_message", slot_of(&vt_i_alarm_event::get_log_message), 8},
        {"vt_i_alarm_manager::register_alarm", slot_of(&vt_i_alarm_manager::register_alarm), 2},
        {"vt_i_alarm_manager::unregister_alarm", slot_of(&vt_i_alarm_manager::unregister_alarm), 3},
        {"vt_i_alarm_manager::get_graph_log", slot_of(&vt_i_alarm_manager::get_graph_log), 5},
        {"vt_i_graph_log::write", slot_of(&vt_i_graph_log::write), 2},
        {"vt_base_statistics::get_items", slot_of(&vt_base_statistics::get_items), 2},
    };
    for (const slot_case& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
}

#endif

// The host receives the record by value: its field order is binding. Checked
// when this file compiles.
static_assert(offsetof(vt_alarm_data, hash) < offsetof(vt_alarm_data, code));
static_assert(offsetof(vt_alarm_data, code) < offsetof(vt_alarm_data, active));
static_assert(offsetof(vt_alarm_data, active) < offsetof(vt_alarm_data, level));
static_assert(offsetof(vt_alarm_data, level) < offsetof(vt_alarm_data, source));
static_assert(offsetof(vt_alarm_data, source) < offsetof(vt_alarm_data, reg_time));
static_assert(offsetof(vt_alarm_data, reg_time) < offsetof(vt_alarm_data, last_time));
static_assert(offsetof(vt_alarm_data, last_time) < offsetof(vt_alarm_data, description));
static_assert(offsetof(vt_alarm_data, description) < offsetof(vt_alarm_data, count));
static_assert(offsetof(vt_alarm_data, count) < offsetof(vt_alarm_data, stream_type));
static_assert(offsetof(vt_alarm_data, stream_type) < offsetof(vt_alarm_data, stream_pid));
static_assert(sizeof(VTAlarmCode) == 4 && sizeof(VTAlarmLevel) == 4);

}  // namespace

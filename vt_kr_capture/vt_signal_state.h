#pragma once
// The input signal state, from the answer to the DV-timings query.
#include <cstdint>

enum vt_signal_state : int32_t {
    vt_ok = 0,
    vt_no_data = 1,
    vt_no_link = 2,
    vt_no_lock = 3,
    vt_range = 4,
    vt_unknown = 5,
};

#pragma once
// Which DV timing of the driver is the timing of a board mode, shared by the
// SDI playout and capture devices so that both choose the same one. The
// board table keeps 23.98, 29.97 and 59.94 as two-decimal display rates;
// the signal runs at 24000/1001, 30000/1001 and 60000/1001, and a driver
// states those as the whole rate with the reduced-rate flag. Rates are
// compared as exact fractions: as floats the two never meet.
#include <linux/videodev2.h>

#include <string>

#include "platform/vt_board_formats.h"

// The exact frame rate of a board mode: the 1000/1001 rates as such, the
// others as the table stores them. An unknown mode gives mode 0's.
vt_board_rate vt_board_exact_rate(vt_v4l2_enum_sdi_mode mode);

// Whether a DV timing has the picture size, scan and exact frame rate of a
// board mode (the reduced-rate flag taken into account).
bool vt_board_timing_matches(const v4l2_bt_timings& bt, vt_v4l2_enum_sdi_mode mode);

// Frames a second of a DV timing, for messages.
double vt_dv_timing_fps(const v4l2_bt_timings& bt);

// A board mode in an error message: "mode 2 (1920x1080i, 25.00 fps)".
std::string vt_board_mode_text(vt_v4l2_enum_sdi_mode mode);

// A DV timing in an error message: "1920x1080i, 30.00 fps".
std::string vt_dv_timing_text(const v4l2_bt_timings& bt);

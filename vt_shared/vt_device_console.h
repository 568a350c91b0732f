#pragma once
// The devices' console lines. Each is printed where its element's lines
// always go: on stdout (the SDI elements, vt_device_console) or through
// g_print (the ASI elements, vt_device_gprint, which a host's print handler
// receives); the last one printed on the calling thread is also kept, so
// that a device that fails can hand its own words to the application (as
// the detail of the element's error message) and not only to the console.
#include <string>

// printf to stdout, and keep the line (up to 511 characters, without its
// newline) as this thread's last.
void vt_device_console(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same through g_print, for the elements whose lines go that way: a
// host that installs a print handler receives them.
void vt_device_gprint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A line the rule for repeated lines may hold back: printed on stdout when
// `print` is true, and kept as this thread's last either way, so that the
// failure it tells of still carries it as its detail.
void vt_device_console_if(bool print, const char* format, ...) __attribute__((format(printf, 2, 3)));

// This thread's last device line, or "" when it printed none since
// vt_device_console_forget().
std::string vt_device_console_last();
void vt_device_console_forget();

#include "vt_shared/vt_device_console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <glib.h>

namespace {

// Fixed size, so that keeping a line costs no allocation of its own. The
// thread-local block itself is the C library's: in a plug-in (loaded with
// dlopen) it is allocated on a thread's first line, once per thread. After
// it, a line printed on stdout (vt_device_console) allocates nothing, a
// worker's in its loop among them; a line through g_print
// (vt_device_gprint) does, as g_print formats every line into a string of
// its own.
thread_local char t_last[512];

}  // namespace

namespace {

// Keeps the line in t_last and prints it through `out`; a line longer than
// t_last is printed whole from `format`, though only its head is kept.
template <typename Whole, typename Kept>
void keep_and_print(const char* format, va_list args, Whole whole, Kept kept)
{
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(t_last, sizeof t_last, format, args);
    if (n < 0)
        t_last[0] = '\0';
    else if (static_cast<std::size_t>(n) < sizeof t_last)
        kept(t_last);
    else
        whole(format, copy);
    va_end(copy);
    const std::size_t len = std::strlen(t_last);
    if (len > 0 && t_last[len - 1] == '\n')
        t_last[len - 1] = '\0';
}

}  // namespace

void vt_device_console(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    keep_and_print(
        format, args, [](const char* f, va_list a) { std::vprintf(f, a); },
        [](const char* line) { std::fputs(line, stdout); });
    va_end(args);
}

void vt_device_console_if(bool print, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    if (print)
        keep_and_print(
            format, args, [](const char* f, va_list a) { std::vprintf(f, a); },
            [](const char* line) { std::fputs(line, stdout); });
    else
        keep_and_print(
            format, args, [](const char*, va_list) {}, [](const char*) {});
    va_end(args);
}

void vt_device_gprint(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    keep_and_print(
        format, args,
        [](const char* f, va_list a) {
            gchar* line = g_strdup_vprintf(f, a);
            g_print("%s", line);
            g_free(line);
        },
        [](const char* line) { g_print("%s", line); });
    va_end(args);
}

std::string vt_device_console_last()
{
    return t_last;
}

void vt_device_console_forget()
{
    t_last[0] = '\0';
}

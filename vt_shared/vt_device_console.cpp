#include "vt_shared/vt_device_console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Fixed size, so that keeping a line costs no allocation of its own. The
// thread-local block itself is the C library's: in a plug-in (loaded with
// dlopen) it is allocated on a thread's first line, once per thread; the
// lines after it on that thread, a worker's in its loop among them,
// allocate nothing.
thread_local char t_last[512];

}  // namespace

void vt_device_console(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(t_last, sizeof t_last, format, args);
    va_end(args);
    if (n < 0) {
        t_last[0] = '\0';
    } else if (static_cast<std::size_t>(n) < sizeof t_last) {
        std::fputs(t_last, stdout);
    } else {
        std::vprintf(format, copy);  // the whole line, though only its head is kept
    }
    va_end(copy);
    const std::size_t len = std::strlen(t_last);
    if (len > 0 && t_last[len - 1] == '\n')
        t_last[len - 1] = '\0';
}

std::string vt_device_console_last()
{
    return t_last;
}

void vt_device_console_forget()
{
    t_last[0] = '\0';
}

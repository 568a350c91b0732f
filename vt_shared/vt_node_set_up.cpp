#include "vt_shared/vt_node_set_up.h"

#include <unistd.h>

#include "vt_shared/vt_device_console.h"

bool vt_set_up_again(const std::string& node, const vt_node_kind& kind, vt_device_failure& failure,
                     const std::function<int(int& fd)>& classify, const std::function<bool(int& fd)>& set_up)
{
    failure.clear();
    vt_device_console_forget();
    int fd = -1;
    bool ok = false;
    if (classify(fd) == kind.kind) {
        ok = set_up(fd);
    } else if (!failure.failed()) {
        // It opens, but as another kind of node (the driver was loaded
        // otherwise meanwhile): the device's set-up would not fit it.
        vt_device_console("%s: device %s is no longer %s\n", kind.prefix, node.c_str(), kind.words);
        failure.keep(kind.way, node, std::string("is no longer ") + kind.words);
    }
    if (fd != -1)
        ::close(fd);
    return ok;
}

#pragma once
// Setting up again a board node that its device closed. A driver lets go of
// a queue whose stream-off it refused only when the descriptor is closed, so
// the SDI devices close such a node and open it again where the next run
// needs it: by its path, still of the kind the device drives, then set up by
// the device as it was.
#include <functional>
#include <string>

#include "vt_shared/vt_device_failure.h"

// The kind of node a device drives.
struct vt_node_kind {
    vt_device_way way;
    int kind;            // as the device's classification of a node answers
    const char* words;   // the same in words: "a multi-planar output"
    const char* prefix;  // the device's console prefix: "vkkrrenderer"
};

// Opens `node` with `classify`, which answers its kind (and keeps in
// `failure` why a node it cannot use is of no use), then hands the
// descriptor to `set_up`, which takes it or keeps why it failed. A node of
// another kind fails with "is no longer <words>", said on the console. A
// descriptor nobody took is closed. `failure` holds only what this set-up
// met: its detail is a line printed here, never one printed before (a
// refused stream-off's). True when the node is set up.
bool vt_set_up_again(const std::string& node, const vt_node_kind& kind, vt_device_failure& failure,
                     const std::function<int(int& fd)>& classify, const std::function<bool(int& fd)>& set_up);

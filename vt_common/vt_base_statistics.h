#pragma once
// The interface through which the host reads an element's statistics.
#include <string>
#include <utility>
#include <vector>

class vt_base_statistics {
public:
    using items = std::vector<std::pair<std::string, std::string>>;

    // Virtual slots in order: the two destructors, then get_items. The order
    // is the host's binary interface: do not reorder.
    virtual ~vt_base_statistics() = default;

    // The (name, text) pairs in display order, built afresh on each call. An
    // implementation takes its own lock while it reads values that streaming
    // threads update: the host calls this from its own thread.
    virtual items get_items() const = 0;
};

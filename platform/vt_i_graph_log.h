#pragma once
// The host application's graph log, as the elements see it. The object lives
// in the host; the elements only reach it through the alarm manager.
#include <string>

class vt_i_graph_log {
public:
    // Virtual slots in order: the two destructors (complete and deleting),
    // then write. The order is the host's binary interface: do not reorder.
    virtual ~vt_i_graph_log() = default;
    // Writes one text line. The result is the host's; the elements ignore it.
    virtual bool write(const std::string& line) = 0;
};

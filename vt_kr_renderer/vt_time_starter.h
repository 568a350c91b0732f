#pragma once
// The common time origin of all inputs: the first stamped buffer of any
// stream after a reset fixes it, and every later stamp is taken relative to
// it; a stamp before the origin is refused.
#include <cstdint>

class vt_time_starter {
public:
    struct result {
        std::int64_t end;  // end - origin
        std::int64_t pts;  // pts - origin
        bool accepted;
    };

    result set_time_stamp(std::int64_t pts, std::int64_t end);
    void reset();

    std::int64_t m_time_start = 0;
    bool m_bFirst = true;
};

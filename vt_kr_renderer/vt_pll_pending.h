#pragma once
// Placeholder until the shared PLL lands on main; removed at that merge.
#include <cstdint>
class CVTPLL {
public:
    void clear() {}
    void ResetPLL(std::int64_t, std::int64_t) {}
    std::int64_t SetTimeToPLL(std::int64_t, std::int64_t t) { return t; }
    long double GetRegulator() const { return 0; }
};

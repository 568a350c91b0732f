#pragma once
// Conditional access section (ISO/IEC 13818-1, PID 0x0001): one descriptor loop whose CA descriptors name the EMM PIDs.
#include "mpegcore/DescriptorLoopTable.h"

namespace mpegcore {

class CCAT : public CDescriptorLoopTable {
public:
    using CDescriptorLoopTable::CDescriptorLoopTable;

    // Appends deep copies of the descriptors to the target's list.
    void copyTo(CCAT* target) const { copyLoopTableTo(target); }
};

}  // namespace mpegcore

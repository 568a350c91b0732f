#pragma once
// Transport stream description section (ISO/IEC 13818-1, table_id 0x03 on PID 0x0002): one descriptor loop.
#include "mpegcore/DescriptorLoopTable.h"

namespace mpegcore {

class CTSDT : public CDescriptorLoopTable {
public:
    using CDescriptorLoopTable::CDescriptorLoopTable;

    // Appends deep copies of the descriptors to the target's list.
    void copyTo(CTSDT* target) const { copyLoopTableTo(target); }
};

}  // namespace mpegcore

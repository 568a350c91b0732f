#pragma once
// Heap allocations (operator new) made by the test program so far, for the
// checks that a hot path allocates nothing once it has been set up.
#include <cstdint>

namespace testutil {
std::uint64_t heapAllocations();
}  // namespace testutil

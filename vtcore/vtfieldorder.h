#pragma once
// Field order of an image: which field of an interlaced frame comes first in
// time, or that the image is progressive or a single field.
#include <cstdint>

namespace VTSDK {

enum VTFieldOrder : std::int32_t {
    FieldOrder_Upper_First = 0,  // lines 0, 2, 4, ... are earlier in time
    FieldOrder_Lower_First = 1,  // lines 1, 3, 5, ... are earlier in time
    FieldOrder_Progressive = 2,
    Single_Field_Upper = 3,  // the image is one upper field
    Single_Field_Lower = 4,  // the image is one lower field
};

// A single field has no second field to weave, so it scales and copies like a
// progressive frame; only the two interlaced orders are not progressive.
constexpr bool isProgressiveImage(VTFieldOrder order)
{
    return static_cast<std::uint32_t>(order) > 1u;
}

}  // namespace VTSDK

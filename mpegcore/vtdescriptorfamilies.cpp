// Fills the descriptor tag table once. A descriptor family added to the
// library lists its registration function here (a static registrar in its own
// file would be dropped by the linker when nothing else in that file is used).
#include "mpegcore/dvb_descriptors.h"
#include "mpegcore/scte35_descriptors.h"
#include "mpegcore/vtdescriptorregistry.h"

namespace mpegcore {

void register_descriptor_families(VTDescriptorRegistry& registry)
{
    register_mpeg2_system_descriptors(registry);
    register_dvb_descriptors(registry);
    register_scte35_descriptors(registry);
}

}  // namespace mpegcore

#include "mpegcore/vtdescriptorregistry.h"

namespace mpegcore {

namespace {
// A mode arrives as an enumeration but may hold any value a caller cast in.
bool valid_mode(VTDescriptorType mode)
{
    const int m = static_cast<int>(mode);
    return m >= 0 && m < VTDescriptorRegistry::kModes;
}
}  // namespace

VTDescriptorRegistry::VTDescriptorRegistry() = default;

VTDescriptorRegistry& VTDescriptorRegistry::instance()
{
    // Never destroyed: lists may read during static teardown.
    static VTDescriptorRegistry* registry = new VTDescriptorRegistry();
    return *registry;
}

void VTDescriptorRegistry::add(VTDescriptorType mode, std::uint8_t tag, descriptor_factory factory)
{
    if (!valid_mode(mode))
        return;
    m_table[mode][tag].factory = factory;
}

void VTDescriptorRegistry::addExtension(VTDescriptorType mode, std::uint8_t tag, std::uint8_t ext,
                                        descriptor_factory factory)
{
    if (!valid_mode(mode))
        return;
    entry& e = m_table[mode][tag];
    if (!e.extensions) {
        e.extensions = std::make_unique<std::array<descriptor_factory, 256>>();
        e.extensions->fill(nullptr);
    }
    (*e.extensions)[ext] = factory;
}

void VTDescriptorRegistry::remove(VTDescriptorType mode, std::uint8_t tag)
{
    if (!valid_mode(mode))
        return;
    m_table[mode][tag].factory = nullptr;
    m_table[mode][tag].extensions.reset();
}

descriptor_factory VTDescriptorRegistry::lookup(VTDescriptorType mode, std::uint8_t tag, const unsigned char* body,
                                                std::size_t bodyLength) const
{
    if (!valid_mode(mode))
        return nullptr;
    const entry& e = m_table[mode][tag];
    if (e.extensions && bodyLength > 0) {
        if (descriptor_factory f = (*e.extensions)[body[0]])
            return f;
    }
    return e.factory;
}

}  // namespace mpegcore

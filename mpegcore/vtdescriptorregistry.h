#pragma once
// The one tag table from which a descriptor list picks the class of each
// descriptor it reads, per list mode. Descriptor families add their classes
// from their own source files:
//
//     void register_dvb_descriptors(VTDescriptorRegistry& r)
//     {
//         r.add<service_descriptor>(e_ts_desc_type, 0x48);
//         r.addExtension<T2_delivery_system_descriptor>(e_ts_desc_type, 0x7F, 0x04);
//     }
//
// and list that function in vtdescriptorfamilies.cpp, which fills the table
// once, before the first lookup. A family registered later through
// instance() is seen by every list read after that call; register before
// reading starts, as lookups take no lock.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "mpegcore/base_descriptor.h"

namespace mpegcore {

enum VTDescriptorType { e_ts_desc_type = 0, e_scte35_desc_type = 1 };

using descriptor_factory = std::shared_ptr<base_descriptor> (*)();

template <class T>
std::shared_ptr<base_descriptor> make_descriptor()
{
    return std::make_shared<T>();
}

class VTDescriptorRegistry {
public:
    static constexpr int kModes = 2;

    VTDescriptorRegistry();

    // The process-wide table, filled with every family listed in
    // vtdescriptorfamilies.cpp on first use.
    static VTDescriptorRegistry& instance();

    // The class of `tag` in `mode`; replaces an earlier entry.
    void add(VTDescriptorType mode, std::uint8_t tag, descriptor_factory factory);
    template <class T>
    void add(VTDescriptorType mode, std::uint8_t tag)
    {
        add(mode, tag, &make_descriptor<T>);
    }
    // For tags whose first body byte selects the class (0x7F in DVB): the
    // class of extension tag `ext`. add() for the tag itself gives the class
    // of every extension tag not listed.
    void addExtension(VTDescriptorType mode, std::uint8_t tag, std::uint8_t ext, descriptor_factory factory);
    template <class T>
    void addExtension(VTDescriptorType mode, std::uint8_t tag, std::uint8_t ext)
    {
        addExtension(mode, tag, ext, &make_descriptor<T>);
    }
    // Drops the classes of `tag` (its descriptors are read as generic again).
    void remove(VTDescriptorType mode, std::uint8_t tag);

    // The factory for a descriptor with this tag and body (body may be empty);
    // null means generic.
    descriptor_factory lookup(VTDescriptorType mode, std::uint8_t tag, const unsigned char* body,
                              std::size_t bodyLength) const;

private:
    struct entry {
        descriptor_factory factory = nullptr;
        std::unique_ptr<std::array<descriptor_factory, 256>> extensions;
    };
    std::array<std::array<entry, 256>, kModes> m_table;
};

// Family registration functions of this library; see vtdescriptorfamilies.cpp.
void register_mpeg2_system_descriptors(VTDescriptorRegistry& registry);

}  // namespace mpegcore

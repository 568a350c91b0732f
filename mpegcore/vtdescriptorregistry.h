#pragma once
// The one tag table from which a descriptor list picks the class of each
// descriptor it reads, per list mode. Each class registers itself beside its
// code, when the library is loaded:
//
//     static const registered_descriptor<service_descriptor> kService{e_ts_desc_type};
//     static const registered_extension<T2_delivery_system_descriptor> kT2{e_ts_desc_type};
//
// (the descriptor sources are linked as objects, so the linker never drops a
// registration nobody refers to). A class added later through instance() is
// seen by every list read after that call; lookups take no lock.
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

    // The process-wide table.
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

// Registers T for its tag (or another tag it also serves) in one mode.
template <class T>
struct registered_descriptor {
    explicit registered_descriptor(VTDescriptorType mode, std::uint8_t tag = T::kTag)
    {
        VTDescriptorRegistry::instance().add<T>(mode, tag);
    }
};

// Registers T for its extension tag under its tag.
template <class T>
struct registered_extension {
    explicit registered_extension(VTDescriptorType mode)
    {
        VTDescriptorRegistry::instance().addExtension<T>(mode, T::kTag, T::kExtensionTag);
    }
};

}  // namespace mpegcore

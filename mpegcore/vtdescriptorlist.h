#pragma once
// A descriptor loop: read in transport stream or SCTE-35 mode, each
// descriptor built as the class the tag table gives its tag (or kept
// generic), held in stream order behind shared pointers.
#include <cstdint>
#include <list>
#include <memory>

#include "mpegcore/base_descriptor.h"
#include "mpegcore/vtdescriptorregistry.h"

namespace mpegcore {

class VTDescriptorList {
public:
    std::list<std::shared_ptr<base_descriptor>> descriptor;

    explicit VTDescriptorList(VTDescriptorType type = e_ts_desc_type) : m_type(type) {}
    virtual ~VTDescriptorList();

    // Copies would share their descriptors; copyTo makes deep copies.
    VTDescriptorList(const VTDescriptorList&) = delete;
    VTDescriptorList& operator=(const VTDescriptorList&) = delete;
    VTDescriptorList(VTDescriptorList&&) = default;
    VTDescriptorList& operator=(VTDescriptorList&&) = default;

    VTDescriptorType getType() const { return m_type; }

    // Reads the whole reader as one loop and appends its descriptors, each
    // as the class the tag table gives its tag in this list's mode. Each
    // descriptor is read through a reader bounded to its own 2 +
    // descriptor_length bytes and the loop then moves to that declared end;
    // a typed descriptor that fails inside its bounds, or does not fill them
    // exactly, is kept generic with its bytes as they came. False when a
    // descriptor's declared length runs past the loop (or a lone byte is
    // left): the descriptors before it stay.
    bool read(ts_reader& reader);

    // Reads one descriptor as class T (no tag table lookup), with the same
    // bounds and generic fallback as read().
    template <class T>
    bool add(ts_reader& reader)
    {
        return addOne(reader, &make_descriptor<T>);
    }

    // First descriptor with this tag, sharing ownership with the list.
    std::shared_ptr<base_descriptor> find(std::uint8_t tag) const;
    // First descriptor with this tag that is of class T: a tag whose body did
    // not parse is held generic, so a plain cast of find() is not safe.
    template <class T>
    std::shared_ptr<T> find_as(std::uint8_t tag) const
    {
        for (const auto& d : descriptor)
            if (d->descriptor_tag == tag)
                if (auto t = std::dynamic_pointer_cast<T>(d))
                    return t;
        return nullptr;
    }

    // Calls f(const T&) for every descriptor of class T (tag T::kTag), in
    // stream order.
    template <class T, class F>
    void for_each(F&& f) const
    {
        for (const auto& d : descriptor)
            if (d->descriptor_tag == T::kTag)
                if (const auto* t = dynamic_cast<const T*>(d.get()))
                    f(*t);
    }

    // Sum of 2 + descriptor_length as stored, modulo 65536.
    std::uint16_t getSize() const;
    // Writes every descriptor in order. False when the writer ran out of room
    // or a descriptor's bytes disagree with its descriptor_length (the loop
    // lengths of a section are computed from those lengths).
    bool write(ts_writer& writer) const;
    // Appends deep copies to `target`; its mode stays.
    void copyTo(VTDescriptorList& target) const;
    void clear() { descriptor.clear(); }

private:
    bool addOne(ts_reader& reader, descriptor_factory factory);

    VTDescriptorType m_type;
};

}  // namespace mpegcore

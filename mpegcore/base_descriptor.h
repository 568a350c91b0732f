#pragma once
// Descriptor base, the generic descriptor (a tag without a class of its own
// is kept as tag, length and raw body bytes and written back byte for byte),
// and descriptor_codec, which gives every typed descriptor its create, copy,
// read and write, so that each class codes only its own body.
#include <cstdint>
#include <memory>

#include "mpegcore/mpeg_bitstream.h"
#include "vtcore/vtalignmemory.h"

namespace mpegcore {

struct base_descriptor {
    std::uint8_t descriptor_tag = 0;
    // Body bytes after the length in the stream; kept as read, never
    // recomputed from the content.
    std::uint8_t descriptor_length = 0;
    // The raw body; filled only for generic descriptors.
    VTSDK::VTAlignMemory<unsigned char> descriptor_data;

    base_descriptor() = default;
    virtual ~base_descriptor();

    // A new default object of the caller's own class.
    virtual std::shared_ptr<base_descriptor> create() const;
    // Copies tag, length and (when held) the body; the target must be of the
    // same class as this object.
    virtual void copyTo(base_descriptor* target) const;
    // Puts tag, length and the body held (if any). False when the writer ran
    // out of room or the body held is shorter than descriptor_length.
    virtual bool write(ts_writer& writer) const;
    // Reads tag and length; true when descriptor_length more bytes are there.
    // Reads nothing of the body.
    virtual bool read(ts_reader& reader);

protected:
    explicit base_descriptor(std::uint8_t tag) : descriptor_tag(tag) {}
    base_descriptor(const base_descriptor&) = default;
    base_descriptor& operator=(const base_descriptor&) = default;
};

// The target of a copy is made by create(), so it is of the source's class;
// a mismatched target is null here and gets the base part only.
template <class T>
T* same_class(base_descriptor* target)
{
    return dynamic_cast<T*>(target);
}

// A typed descriptor T (derived from Base, a base_descriptor) that codes its
// body in
//     bool readBody(ts_reader& body);        // exactly descriptor_length bytes
//     bool writeBody(ts_writer& w) const;
// The body is read through a reader bounded to descriptor_length and must be
// used up exactly (a descriptor with bytes to spare stays generic in a list);
// it must write exactly descriptor_length bytes, so that a stale length can
// never write a descriptor that reads back differently. A copy is a copy of
// every field.
template <class T, class Base = base_descriptor>
struct descriptor_codec : Base {
    using Base::Base;

    std::shared_ptr<base_descriptor> create() const override { return std::make_shared<T>(); }

    void copyTo(base_descriptor* target) const override
    {
        T* t = same_class<T>(target);
        if (!t) {
            base_descriptor::copyTo(target);
            return;
        }
        if (t == this)
            return;
        *t = static_cast<const T&>(*this);
        // A body held is the copy's own, not shared.
        if (this->descriptor_data.isValid()) {
            t->descriptor_data = VTSDK::VTAlignMemory<unsigned char>();
            base_descriptor::copyTo(t);
        }
    }

    bool read(ts_reader& r) override
    {
        if (!base_descriptor::read(r))
            return false;
        ts_reader body = r.sub(this->descriptor_length);
        return static_cast<T*>(this)->readBody(body) && !body.failed() && body.getLength() == 0;
    }

    bool write(ts_writer& w) const override
    {
        w.putBits<8>(this->descriptor_tag);
        w.putBits<8>(this->descriptor_length);
        const std::size_t before = w.getWritedBytes();
        return static_cast<const T*>(this)->writeBody(w) && !w.failed() &&
               w.getWritedBytes() - before == this->descriptor_length;
    }

protected:
    descriptor_codec(const descriptor_codec&) = default;
    descriptor_codec& operator=(const descriptor_codec&) = default;
};

}  // namespace mpegcore

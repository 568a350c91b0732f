#pragma once
// Descriptor base, and the generic descriptor: a tag without a class of its
// own is kept as tag, length and raw body bytes and written back byte for byte.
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

}  // namespace mpegcore

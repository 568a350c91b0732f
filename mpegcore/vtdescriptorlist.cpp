#include "mpegcore/vtdescriptorlist.h"

#include <cstring>

namespace mpegcore {

VTDescriptorList::~VTDescriptorList() = default;

bool VTDescriptorList::read(ts_reader& reader)
{
    const VTDescriptorRegistry& table = VTDescriptorRegistry::instance();
    while (reader.getLength() > 0) {
        const unsigned char* p = reader.getData();
        // A lone byte, or a length past the loop, ends the loop as failed;
        // the descriptors before it stay.
        if (reader.getLength() < 2 || std::size_t(p[1]) + 2 > reader.getLength())
            return false;
        if (!addOne(reader, table.lookup(m_type, p[0], p + 2, p[1])))
            return false;
    }
    return true;
}

bool VTDescriptorList::addOne(ts_reader& reader, descriptor_factory factory)
{
    const unsigned char* p = reader.getData();
    if (reader.getLength() < 2 || std::size_t(p[1]) + 2 > reader.getLength())
        return false;
    // The descriptor's own bytes, and no more: the loop stands behind them
    // whatever the class makes of them.
    ts_reader bounded = reader.sub(std::size_t(p[1]) + 2);
    std::shared_ptr<base_descriptor> d;
    if (factory) {
        d = factory();
        if (!d->read(bounded) || bounded.getLength() != 0)
            d.reset();
    }
    if (!d) {
        // Generic: tag, length and the body as raw bytes.
        d = std::make_shared<base_descriptor>();
        d->descriptor_tag = p[0];
        d->descriptor_length = p[1];
        if (d->descriptor_length) {
            d->descriptor_data.alloc(d->descriptor_length, 8);
            std::memcpy(d->descriptor_data.get(), p + 2, d->descriptor_length);
        }
    }
    descriptor.push_back(std::move(d));
    return true;
}

std::shared_ptr<base_descriptor> VTDescriptorList::find(std::uint8_t tag) const
{
    for (const auto& d : descriptor)
        if (d->descriptor_tag == tag)
            return d;
    return nullptr;
}

std::uint16_t VTDescriptorList::getSize() const
{
    std::uint16_t size = 0;
    for (const auto& d : descriptor)
        size = static_cast<std::uint16_t>(size + d->descriptor_length + 2);
    return size;
}

bool VTDescriptorList::write(ts_writer& writer) const
{
    for (const auto& d : descriptor) {
        const std::size_t before = writer.getWritedBytes();
        if (!d->write(writer))
            return false;
        if (writer.getWritedBytes() - before != std::size_t(d->descriptor_length) + 2)
            return false;
    }
    return true;
}

void VTDescriptorList::copyTo(VTDescriptorList& target) const
{
    for (const auto& d : descriptor) {
        std::shared_ptr<base_descriptor> copy = d->create();
        d->copyTo(copy.get());
        target.descriptor.push_back(std::move(copy));
    }
}

}  // namespace mpegcore

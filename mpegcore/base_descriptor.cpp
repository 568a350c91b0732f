#include "mpegcore/base_descriptor.h"

#include <algorithm>
#include <cstring>

namespace mpegcore {

base_descriptor::~base_descriptor() = default;

std::shared_ptr<base_descriptor> base_descriptor::create() const
{
    return std::make_shared<base_descriptor>();
}

void base_descriptor::copyTo(base_descriptor* target) const
{
    if (!target || target == this)
        return;
    target->descriptor_tag = descriptor_tag;
    target->descriptor_length = descriptor_length;
    if (descriptor_data.isValid()) {
        // The body held may be shorter than a length a caller changed: copy
        // what is there and zero the rest rather than read past it.
        const std::size_t have = std::min<std::size_t>(descriptor_data.size(), descriptor_length);
        target->descriptor_data.alloc(descriptor_length, 8);
        if (descriptor_length) {
            std::memcpy(target->descriptor_data.get(), descriptor_data.get(), have);
            std::memset(target->descriptor_data.get() + have, 0, descriptor_length - have);
        }
    }
}

bool base_descriptor::write(ts_writer& writer) const
{
    if (!writer.putBits<8>(descriptor_tag) || !writer.putBits<8>(descriptor_length))
        return false;
    if (!descriptor_data.isValid() || descriptor_length == 0)
        return true;
    if (descriptor_data.size() < descriptor_length)
        return false;
    const unsigned char* body = descriptor_data.get();
    for (std::size_t i = 0; i < descriptor_length; ++i)
        if (!writer.putBits<8>(body[i]))
            return false;
    return true;
}

bool base_descriptor::read(ts_reader& reader)
{
    if (!reader.getBits<8>(descriptor_tag) || !reader.getBits<8>(descriptor_length))
        return false;
    return reader.getLength() >= descriptor_length;
}

}  // namespace mpegcore

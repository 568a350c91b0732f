// Feeds arbitrary bytes to the SCTE 104 message readers from an exact-size
// copy (so a read past the input trips the address sanitizer). A message
// that reads and writes must read back to the same message and write to the
// same bytes again.
#include "mpegcore/scte/scte104.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void multiple_message(const std::uint8_t* data, std::size_t size)
{
    mpegcore::scte104_multiple_operation_message m;
    if (!m.read(data, size))
        return;
    check(m.num_ops >= m.opIDs.size());
    check(m.messageSize <= size);
    for (const auto& op : m.opIDs)
        check(op && op->calc_data_length() <= 0xFFFF);

    std::vector<std::uint8_t> out(m.messageSize);
    if (!m.write(out.data(), out.size()))
        return;
    mpegcore::scte104_multiple_operation_message again;
    check(again.read(out.data(), out.size()));
    std::vector<std::uint8_t> out2(again.messageSize);
    check(again.write(out2.data(), out2.size()));
    check(out == out2);
}

void single_message(const std::uint8_t* data, std::size_t size)
{
    mpegcore::scte104_single_operation_message s;
    if (!s.read(data, size))
        return;
    check(s.messageSize <= size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(copy.get(), data, size);
    multiple_message(copy.get(), size);
    single_message(copy.get(), size);
    return 0;
}

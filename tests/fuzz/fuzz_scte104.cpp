// Feeds arbitrary bytes to the SCTE 104 message readers and to the SCTE 35
// section reader, from an exact-size copy (so a read past the input trips
// the address sanitizer). A message that reads and writes must read back and
// write to the same bytes again; a section that reads must convert to a
// message that writes and reads back, and a message that reads must convert
// to sections that write and read back.
#include "mpegcore/scte/scte104.h"
#include "mpegcore/scte/scte_convert.h"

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

    for (double fps : {25.0, 30000.0 / 1001.0}) {
        for (const auto& section : mpegcore::to_scte35(std::int64_t(size) * 1000, fps, m)) {
            std::vector<std::uint8_t> b(section->calc_section_length() + 3u);
            check(section->write(b.data(), b.size()));
            mpegcore::splice_info_section back;
            check(back.read(b.data(), b.size()));
        }
    }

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

void section(const std::uint8_t* data, std::size_t size)
{
    mpegcore::splice_info_section s;
    if (!s.read(data, size))
        return;
    // Current times around the splice and across the clock's wrap.
    const std::int64_t times[] = {0, std::int64_t(size) * 90000, (std::int64_t(1) << 33) - 1, -1};
    for (std::int64_t now : times) {
        auto m = mpegcore::to_scte104(now, 25.0, s);
        if (!m)
            continue;
        check(m->num_ops == m->opIDs.size() && m->messageSize == m->calc_section_length());
        std::vector<std::uint8_t> out(m->messageSize);
        check(m->write(out.data(), out.size()));
        mpegcore::scte104_multiple_operation_message back;
        check(back.read(out.data(), out.size()));
        check(back.isEqual(*m));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(copy.get(), data, size);
    multiple_message(copy.get(), size);
    single_message(copy.get(), size);
    section(copy.get(), size);
    return 0;
}

// Feeds arbitrary bytes to the SCTE 104 message readers and to the SCTE 35
// section reader, from an exact-size copy (so a read past the input trips
// the address sanitizer). The section is read as it comes and again with its
// CRC-32 recomputed at the declared end, so mutated sections reach the
// conversion to SCTE 104.
//
// Reaches: scte104_multiple_operation_message::read_body,
// scte104_multiple_operation_message::write,
// scte104_single_operation_message::read,
// scte104_single_operation_message::write,
// scte104_insert_DTMF_descriptor_request_data::read,
// scte104_insert_segmentation_descriptor_request_data::read,
// scte104_insert_time_descriptor::read, to_scte35, to_scte104,
// scte35_dtmf_desc_to_scte104_dtmf_desc,
// scte35_avail_desc_to_scte104_avail_desc,
// scte35_seg_desc_to_scte104_seg_desc, scte35_si_to_scte104_srd,
// scte104_srd_to_scte35_si.
//
// Checks: a multiple operation message that reads and writes reads back
// equal and writes the same bytes again, and when every operation was read
// whole it writes the bytes it came from; a single operation message that
// reads writes back the bytes it came from (or refuses a size it cannot
// write); conversions in both directions give messages and sections that
// write and read back equal.
#include "mpegcore/scte/scte104.h"
#include "mpegcore/scte/scte_convert.h"
#include "tests/fuzz/fixups.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using fuzzfix::check;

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
    // Every field read goes out again as read: only bytes past the fields
    // (written as zeros) may differ.
    check(again.isEqual(m));
    // Operations read whole (nothing past the fields they write, nothing
    // padded) read back equal and write exactly the bytes they came from.
    bool whole = m.num_ops == m.opIDs.size();
    for (const auto& op : m.opIDs)
        whole = whole && op->calc_data_length() == op->data_length;
    if (whole)
        check(std::memcmp(out.data(), data, out.size()) == 0);
}

void single_message(const std::uint8_t* data, std::size_t size)
{
    mpegcore::scte104_single_operation_message s;
    if (!s.read(data, size))
        return;
    check(s.messageSize <= size);
    std::vector<std::uint8_t> out(s.messageSize);
    // Only the alive request's data is parsed: a message carrying any other
    // data cannot be written from what was read.
    if (s.messageSize != s.calc_section_length()) {
        check(!s.write(out.data(), out.size()));
        return;
    }
    check(s.write(out.data(), out.size()));
    check(std::memcmp(out.data(), data, out.size()) == 0);
    mpegcore::scte104_single_operation_message back;
    check(back.read(out.data(), out.size()));
    std::vector<std::uint8_t> again(back.messageSize);
    check(back.write(again.data(), again.size()) && again == out);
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
    if (fuzzfix::fix_section_crc(copy.get(), size) && std::memcmp(copy.get(), data, size) != 0)
        section(copy.get(), size);
    return 0;
}

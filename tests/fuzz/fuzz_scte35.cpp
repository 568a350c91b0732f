// Arbitrary bytes read as a splice_info_section from a buffer of exact size
// (any access past it trips the address sanitizer), first as they come and
// then with the CRC-32 recomputed at the declared end, so that mutated
// sections get past it to the command and descriptor readers.
//
// Reaches: splice_info_section::read, splice_info_section::write,
// splice_info_section::readCommand, splice_schedule_f, splice_insert_f,
// time_signal_f, private_command_f, put_splice_insert_f,
// put_splice_schedule_f, scte35_segmentation_descriptor::readBody,
// scte35_dtmf_descriptor::readBody, scte35_time_descriptor::readBody,
// avail_descriptor::readBody.
//
// Checks: a section that reads is written back byte for byte (unless it
// carried bytes the reader passes over: alignment stuffing, or command bytes
// past the command's syntax); the writing reads back
// and writes the same bytes again; a buffer one byte short is refused; a
// copy writes the same bytes.
#include "mpegcore/scte/scte35.h"
#include "tests/fuzz/fixups.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

using fuzzfix::check;

void round_trip(const unsigned char* in, std::size_t size)
{
    mpegcore::splice_info_section s;
    if (!s.read(size ? in : nullptr, size))
        return;

    // Bytes the reader passed over (alignment stuffing, command bytes past
    // what the command's syntax holds) are not written again.
    const bool exact = s.alignment_stuffing == 0 && s.splice_command_length == s.command_size();
    const std::size_t n = std::size_t(s.calc_section_length()) + 3;
    check(n <= 4096);
    std::unique_ptr<unsigned char[]> out(new unsigned char[n]);
    check(s.write(out.get(), n));
    check(std::size_t(s.section_length) + 3 == n);
    if (exact)
        check(n <= size && std::memcmp(out.get(), in, n) == 0);

    mpegcore::splice_info_section back;
    check(back.read(out.get(), n));
    std::unique_ptr<unsigned char[]> again(new unsigned char[n]);
    check(back.write(again.get(), n));
    check(std::memcmp(out.get(), again.get(), n) == 0);

    if (n > 1) {
        std::unique_ptr<unsigned char[]> shortBuf(new unsigned char[n - 1]);
        check(!back.write(shortBuf.get(), n - 1));
    }

    mpegcore::splice_info_section copy;
    s.copyTo(&copy);
    check(copy.write(again.get(), n));
    check(std::memcmp(out.get(), again.get(), n) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::unique_ptr<unsigned char[]> in(new unsigned char[size ? size : 1]);
    if (size)
        std::memcpy(in.get(), data, size);
    round_trip(in.get(), size);
    if (fuzzfix::fix_section_crc(in.get(), size) && std::memcmp(in.get(), data, size) != 0)
        round_trip(in.get(), size);
    return 0;
}

// Reads arbitrary bytes as a splice_info_section from a buffer of exact size
// (any access past it trips the address sanitizer). Whatever reads must write
// again, read back, and write the same bytes a second time; a buffer one byte
// short must be refused without a store past it; a copy writes the same.
#include "mpegcore/scte/scte35.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::unique_ptr<unsigned char[]> in(new unsigned char[size ? size : 1]);
    if (size)
        std::memcpy(in.get(), data, size);
    mpegcore::splice_info_section s;
    if (!s.read(size ? in.get() : nullptr, size))
        return 0;

    const std::size_t n = std::size_t(s.calc_section_length()) + 3;
    check(n <= 4096);
    std::unique_ptr<unsigned char[]> out(new unsigned char[n]);
    check(s.write(out.get(), n));
    check(std::size_t(s.section_length) + 3 == n);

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
    return 0;
}

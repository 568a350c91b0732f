// DVB SI tables and descriptors from arbitrary bytes. The first byte picks
// what the rest is read as (and, with its top bit clear, has the CRC fixed). Besides memory safety, checks that whatever
// reads also renders, that the rendering reads back and renders the same
// bytes again, that a copy renders the same bytes, and that a descriptor
// loop that reads writes back byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mpegcore/BAT.h"
#include "mpegcore/EIT.h"
#include "mpegcore/NIT.h"
#include "mpegcore/SDT.h"
#include "mpegcore/TDT.h"
#include "mpegcore/TOT.h"
#include "mpegcore/mpeg_crc32.h"
#include "mpegcore/vtdescriptors.h"

using namespace mpegcore;

namespace {

constexpr std::size_t kRoom = 8192;  // more than any 12-bit section_length needs

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

template <class T>
std::vector<std::uint8_t> rendered(T& t)
{
    check(t.RenderTable());
    return std::vector<std::uint8_t>(t.GetBuffer(), t.GetBuffer() + t.GetSizeBuffer());
}

// Most inputs would stop at the CRC: give the section the CRC it needs so
// the fuzzer reaches the table's own fields.
void fix_crc(std::vector<std::uint8_t>& in)
{
    if (in.size() < 3)
        return;
    const std::size_t total = ((std::size_t(in[1]) & 0x0F) << 8 | in[2]) + 3;
    if (total < 7 || total > in.size())
        return;
    const std::uint32_t c = mpeg2_crc32(in.data(), total - 4);
    for (int i = 0; i < 4; ++i)
        in[total - 4 + i] = static_cast<std::uint8_t>(c >> (24 - 8 * i));
}

template <class T>
void table(const std::uint8_t* data, std::size_t size, bool fixCrc)
{
    std::vector<std::uint8_t> in(data, data + size);
    if (fixCrc)
        fix_crc(in);
    T t(nullptr, kRoom);
    ts_reader r(in.data(), in.size());
    if (!t.read(r))
        return;
    std::vector<std::uint8_t> first = rendered(t);
    T back(nullptr, kRoom);
    ts_reader r2(first.data(), first.size());
    check(back.read(r2));
    check(rendered(back) == first);
    T copy(nullptr, kRoom);
    t.copyTo(&copy);
    check(rendered(copy) == first);
}

void loop(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> in(data, data + size);
    VTDescriptorList list(e_ts_desc_type);
    ts_reader r(in.data(), in.size());
    if (!list.read(r))
        return;
    std::vector<std::uint8_t> out(size + 8);
    std::size_t n;
    {
        ts_writer w(out.data(), out.size());
        check(list.write(w));
        w.flush();
        n = w.getWritedBytes();
    }
    check(n == size && std::memcmp(out.data(), in.data(), size) == 0);
}

void times(const std::uint8_t* data, std::size_t size)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < size && i < 8; ++i)
        v = v << 8 | data[i];
    const std::time_t t = CEventInfo::start_time_to_time_t(v & 0xFFFFFFFFFFull);
    const std::uint64_t again = CEventInfo::time_t_to_start_time(static_cast<std::time_t>(v >> 24) - (1ll << 38));
    (void)t;
    (void)again;
    (void)CEventInfo::duration_to_sec(static_cast<std::uint32_t>(v));
    (void)CEventInfo::sec_to_duration(static_cast<std::uint32_t>(v));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t* body = data + 1;
    const std::size_t n = size - 1;
    const bool fixCrc = !(data[0] & 0x80);
    switch (data[0] % 8) {
    case 0: table<CNIT>(body, n, fixCrc); break;
    case 1: table<CSDT>(body, n, fixCrc); break;
    case 2: table<CEIT>(body, n, fixCrc); break;
    case 3: table<CBAT>(body, n, fixCrc); break;
    case 4: table<CTDT>(body, n, false); break;
    case 5: table<CTOT>(body, n, fixCrc); break;
    case 6: loop(body, n); break;
    default: times(body, n); break;
    }
    return 0;
}

// DVB SI tables and descriptors from arbitrary bytes. The first byte picks
// what the rest is read as: NIT, SDT, EIT, BAT, TDT, TOT, a descriptor loop,
// or the event time conversions; with its top bit clear the section's CRC-32
// is recomputed after mutation, so mutated sections reach the table fields
// and the DVB descriptors behind them.
//
// Reaches: CNIT::read, CSDT::read, CEIT::read, CBAT::read, CTDT::read,
// CTOT::read, CNIT::RenderTable, CSDT::RenderTable, CEIT::RenderTable,
// CBAT::RenderTable, CTOT::RenderTable, network_name_descriptor::readBody,
// service_list_descriptor::readBody, service_descriptor::readBody,
// short_event_descriptor::readBody, extended_event_descriptor::readBody,
// T2_delivery_system_descriptor::readBody,
// local_time_offset_descriptor::readBody,
// dvb_start_time_to_time_t, dvb_time_t_to_start_time.
//
// Checks: whatever reads also renders; the rendering reads back and renders
// the same bytes again; a copy renders the same bytes; a descriptor loop
// that reads writes back byte for byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mpegcore/BAT.h"
#include "mpegcore/EIT.h"
#include "mpegcore/NIT.h"
#include "mpegcore/SDT.h"
#include "mpegcore/TDT.h"
#include "mpegcore/TOT.h"
#include "mpegcore/vtdescriptors.h"
#include "tests/fuzz/fixups.h"

using namespace mpegcore;

namespace {

constexpr std::size_t kRoom = 8192;  // more than any 12-bit section_length needs

using fuzzfix::check;

template <class T>
std::vector<std::uint8_t> rendered(T& t)
{
    check(t.RenderTable());
    return std::vector<std::uint8_t>(t.GetBuffer(), t.GetBuffer() + t.GetSizeBuffer());
}

template <class T>
void table(const std::uint8_t* data, std::size_t size, bool fixCrc)
{
    std::vector<std::uint8_t> in(data, data + size);
    if (fixCrc)
        fuzzfix::fix_section_crc(in.data(), in.size());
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
    check(n == size && std::equal(in.begin(), in.end(), out.begin()));
}

bool bcd_below(std::uint32_t b, std::uint32_t limit)
{
    return (b >> 4) < 10 && (b & 15) < 10 && (b >> 4) * 10 + (b & 15) < limit;
}

// The time conversions go both ways without loss wherever a value has a
// form on the other side, over the whole 16-bit MJD range (1858-11-17 to
// 2038-04-22).
void times(const std::uint8_t* data, std::size_t size)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < size && i < 8; ++i)
        v = v << 8 | data[i];
    const std::uint64_t dvb = v & kUndefinedDvbTime;
    const std::time_t t = CEventInfo::start_time_to_time_t(dvb);
    if (!is_undefined_dvb_time(dvb) && bcd_below((dvb >> 16) & 0xFF, 24) && bcd_below((dvb >> 8) & 0xFF, 60) &&
        bcd_below(dvb & 0xFF, 60))
        check(CEventInfo::time_t_to_start_time(t) == dvb);
    else if (is_undefined_dvb_time(dvb))
        check(t == -1);

    const std::time_t posix = static_cast<std::time_t>(v >> 24) - (std::time_t(1) << 38);
    const std::uint64_t back = CEventInfo::time_t_to_start_time(posix);
    if (back != kUndefinedDvbTime)
        check(CEventInfo::start_time_to_time_t(back) == posix);

    const std::uint32_t seconds = static_cast<std::uint32_t>(v % 360000);
    check(CEventInfo::duration_to_sec(CEventInfo::sec_to_duration(seconds)) == seconds);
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
    case 0:
        table<CNIT>(body, n, fixCrc);
        break;
    case 1:
        table<CSDT>(body, n, fixCrc);
        break;
    case 2:
        table<CEIT>(body, n, fixCrc);
        break;
    case 3:
        table<CBAT>(body, n, fixCrc);
        break;
    case 4:
        table<CTDT>(body, n, false);
        break;
    case 5:
        table<CTOT>(body, n, fixCrc);
        break;
    case 6:
        loop(body, n);
        break;
    default:
        times(body, n);
        break;
    }
    return 0;
}

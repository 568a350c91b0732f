// Arbitrary bytes to the descriptor list (both modes) and to the PAT, PMT,
// CAT and TSDT readers. What reads must render, and what renders must read
// back; a descriptor loop that reads must write back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mpegcore/CAT.h"
#include "mpegcore/PAT.h"
#include "mpegcore/PMT.h"
#include "mpegcore/TSDT.h"
#include "mpegcore/mpeg_crc32.h"
#include "mpegcore/vtdescriptors.h"

using namespace mpegcore;

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void loop(std::vector<unsigned char>& bytes, VTDescriptorType mode)
{
    VTDescriptorList list(mode);
    ts_reader r(bytes.data(), bytes.size());
    if (!list.read(r))
        return;
    std::vector<unsigned char> out(bytes.size() + 1);
    ts_writer w(out.data(), out.size());
    check(list.write(w));
    w.flush();
    check(w.getWritedBytes() == bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i)
        check(out[i] == bytes[i]);
    VTDescriptorList copy(mode);
    list.copyTo(copy);
    check(copy.getSize() == list.getSize());
}

template <class T>
void table(std::vector<unsigned char>& bytes)
{
    // Through the wrapper, as the parser does it.
    CPacketWrapper<T> wrapper;
    ts_reader r(bytes.data(), bytes.size());
    wrapper.Parser(r);

    T t(nullptr, 8192);
    ts_reader r2(bytes.data(), bytes.size());
    if (!t.read(r2))
        return;
    if (!t.RenderTable())
        return;
    std::vector<unsigned char> out(t.GetBuffer(), t.GetBuffer() + t.GetSizeBuffer());
    T back(nullptr, 8192);
    ts_reader r3(out.data(), out.size());
    check(back.read(r3));
    T copy(nullptr, 8192);
    t.copyTo(&copy);
    check(copy.RenderTable());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An exact-size copy, so that a read past the input shows under ASan.
    std::vector<unsigned char> bytes(data, data + size);
    loop(bytes, e_ts_desc_type);
    loop(bytes, e_scte35_desc_type);
    table<CPAT>(bytes);
    table<CPMT>(bytes);
    table<CCAT>(bytes);
    table<CTSDT>(bytes);

    // Random bytes almost never carry a good CRC: fix it at the declared end
    // so that the table bodies are explored too.
    if (size >= 3) {
        const std::size_t total = (std::size_t(bytes[1] & 0x0F) << 8 | bytes[2]) + 3;
        if (total >= 7 && total <= size) {
            const std::uint32_t c = mpeg2_crc32(bytes.data(), total - 4);
            for (int i = 0; i < 4; ++i)
                bytes[total - 4 + i] = static_cast<unsigned char>(c >> (24 - 8 * i));
            table<CPAT>(bytes);
            table<CPMT>(bytes);
            table<CCAT>(bytes);
            table<CTSDT>(bytes);
        }
    }
    return 0;
}

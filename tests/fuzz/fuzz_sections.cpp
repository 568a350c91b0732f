// Arbitrary bytes to the descriptor list (both modes) and to the PAT, PMT,
// CAT and TSDT readers, as they come and again with the CRC-32 recomputed at
// the declared end (so mutated sections get past it to their fields).
//
// Reaches: CPAT::read, CPMT::read, CDescriptorLoopTable::read,
// CPAT::RenderTable, CPMT::RenderTable, CDescriptorLoopTable::RenderTable,
// CPMT::copyTo, VTDescriptorList::read, VTDescriptorList::addOne,
// VTDescriptorList::write, CA_descriptor::readBody,
// ISO_639_language_descriptor::readBody, registration_descriptor::readBody.
//
// Checks: a section that reads renders, with the length it declares; the
// rendering reads back and renders to the same bytes; a copy renders the
// same bytes; the parser's wrapper gives the read's verdict and knows a
// repeated section; a descriptor loop that reads writes back byte for byte.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mpegcore/CAT.h"
#include "mpegcore/PAT.h"
#include "mpegcore/PMT.h"
#include "mpegcore/TSDT.h"
#include "mpegcore/vtdescriptors.h"
#include "tests/fuzz/fixups.h"

using namespace mpegcore;

namespace {

using fuzzfix::check;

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
std::vector<unsigned char> rendered(T& t)
{
    check(t.RenderTable());
    check(t.GetSizeBuffer() == std::size_t(t.section_length) + 3);
    return std::vector<unsigned char>(t.GetBuffer(), t.GetBuffer() + t.GetSizeBuffer());
}

template <class T>
void table(std::vector<unsigned char>& bytes)
{
    T t(nullptr, 8192);
    ts_reader r(bytes.data(), bytes.size());
    const bool ok = t.read(r);

    // Through the wrapper, as the parser does it: the same verdict, and a
    // repetition of the same bytes is recognised without a second parse.
    CPacketWrapper<T> wrapper;
    ts_reader r2(bytes.data(), bytes.size());
    check(bool(wrapper.Parser(r2)) == ok);
    bool changed = false;
    ts_reader r3(bytes.data(), bytes.size());
    check(bool(wrapper.ParseChanged(r3, changed)) == ok && changed == ok);
    ts_reader r4(bytes.data(), bytes.size());
    check(bool(wrapper.ParseChanged(r4, changed)) == ok && !changed);
    if (!ok)
        return;

    // What reads renders; the rendering reads back and renders to the same
    // bytes; a copy renders them too.
    std::vector<unsigned char> first = rendered(t);
    T back(nullptr, 8192);
    ts_reader r5(first.data(), first.size());
    check(back.read(r5));
    check(rendered(back) == first);
    T copy(nullptr, 8192);
    t.copyTo(&copy);
    check(rendered(copy) == first);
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
        const std::vector<unsigned char> before = bytes;
        if (fuzzfix::fix_section_crc(bytes.data(), bytes.size()) && bytes != before) {
            table<CPAT>(bytes);
            table<CPMT>(bytes);
            table<CCAT>(bytes);
            table<CTSDT>(bytes);
        }
    }
    return 0;
}

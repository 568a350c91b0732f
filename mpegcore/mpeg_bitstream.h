#pragma once
// The reader and writer every section and descriptor codec of this library
// works through, over the caller's bytes.
#include "vtcore/vtbsreader.h"
#include "vtcore/vtbswriter.h"

namespace mpegcore {

using BOOL = int;
using ts_reader = VTSDK::VTBSReaderT<unsigned char*>;
using ts_writer = VTSDK::VTBSWriterT<unsigned char*>;

// A reader over the next n bytes of r, which must stand on a byte boundary
// and hold at least n bytes. Sections, loops and descriptors are each read
// through one of these, so a wrong inner length can never reach the bytes of
// the next item.
inline ts_reader bounded_reader(const ts_reader& r, std::size_t n)
{
    return ts_reader(r.getData(), n);
}

}  // namespace mpegcore

#pragma once
// The one reader and writer every section, descriptor, command and message
// codec of this library works through. The reader reads the caller's bytes
// without changing them; each item is read through a sub-reader bounded to
// its own declared length (VTBSReaderT::sub), so a wrong inner length can
// never reach the bytes of the next item. Both fail sticky: a group of
// fields is read one field per line and checked once.
#include "vtcore/vtbsreader.h"
#include "vtcore/vtbswriter.h"

namespace mpegcore {

using BOOL = int;
using ts_reader = VTSDK::VTBSReaderT<const unsigned char*>;
using ts_writer = VTSDK::VTBSWriterT<unsigned char*>;

}  // namespace mpegcore

#pragma once
// Every descriptor class of the library.
#include "mpegcore/base_descriptor.h"
#include "mpegcore/dvb_descriptors.h"
#include "mpegcore/mpeg2_descriptors.h"
#include "mpegcore/scte35_descriptors.h"
#include "mpegcore/vtdescriptorlist.h"

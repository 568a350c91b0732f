/* The floor: a bare header scan that frames the packets and keeps the
 * continuity counter of each PID, and does nothing else (no tables, no
 * units). */
#ifndef VT_BENCH_HEADER_SCAN_H
#define VT_BENCH_HEADER_SCAN_H

#include "ts_work.h"

#ifdef __cplusplus
extern "C" {
#endif

struct header_scan {
    struct ts_work work;
    uint8_t cc[8192];
    struct ts_packet_tail tail;
};

void header_scan_init(struct header_scan* s);
void header_scan_feed(void* scan, const uint8_t* data, size_t size);

#ifdef __cplusplus
}
#endif

#endif

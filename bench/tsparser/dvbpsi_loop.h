/* The peer: a plain C loop over libdvbpsi doing the parser's work (PAT, the
 * PMTs the PAT names and the SDT decoded by libdvbpsi, which hands a table
 * on only when its version changes; continuity checked per PID; the units of
 * every elementary PID the PMTs list gathered from one unit start to the
 * next). */
#ifndef VT_BENCH_DVBPSI_LOOP_H
#define VT_BENCH_DVBPSI_LOOP_H

#include "ts_work.h"

#ifdef __cplusplus
extern "C" {
#endif

struct dvbpsi_loop;
struct dvbpsi_loop* dvbpsi_loop_new(void);
void dvbpsi_loop_feed(void* loop, const uint8_t* data, size_t size);
const struct ts_work* dvbpsi_loop_work(const struct dvbpsi_loop* loop);
void dvbpsi_loop_free(struct dvbpsi_loop* loop);

#ifdef __cplusplus
}
#endif

#endif

/* The work every transport stream program of this folder does, and the
 * figures it prints, so that runs of different programs over one file can be
 * checked to have done the same thing: packets framed, PSI tables handed on,
 * continuity errors found, and PES units gathered whole (each unit's bytes
 * are touched at both ends, so a program cannot skip the copy). Plain C, so
 * that the C peers share it. */
#ifndef VT_BENCH_TS_WORK_H
#define VT_BENCH_TS_WORK_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ts_work {
    uint64_t packets;   /* framed packets, null packets included */
    uint64_t tables;    /* PAT, PMT and SDT tables handed on */
    uint64_t cc_errors; /* continuity breaks */
    uint64_t pes_units; /* PES units completed by the next unit start */
    uint64_t pes_bytes; /* their bytes */
    uint64_t pes_fold;  /* first and last byte of each unit, summed */
};

static inline void ts_work_unit(struct ts_work* w, const uint8_t* data, size_t size)
{
    if (!size)
        return;
    ++w->pes_units;
    w->pes_bytes += size;
    w->pes_fold += (uint64_t)data[0] + data[size - 1];
}

/* One line the comparison driver reads back. */
static inline void ts_work_print(FILE* out, const char* who, const struct ts_work* w)
{
    fprintf(out, "%s: packets %llu tables %llu cc_errors %llu pes_units %llu pes_bytes %llu pes_fold %llu\n", who,
            (unsigned long long)w->packets, (unsigned long long)w->tables, (unsigned long long)w->cc_errors,
            (unsigned long long)w->pes_units, (unsigned long long)w->pes_bytes, (unsigned long long)w->pes_fold);
}

/* Cuts chunks into 188-byte packets for the C programs, keeping a partial
 * packet between chunks; a byte that is not 0x47 where a packet should start
 * is skipped (the muxes these run on keep the grid). */
struct ts_packet_tail {
    uint8_t bytes[188];
    size_t size;
};
typedef void (*ts_packet_fn)(void* ctx, const uint8_t* packet);
void ts_feed_packets(struct ts_packet_tail* tail, const uint8_t* data, size_t size, ts_packet_fn packet, void* ctx);

/* Feeds a file to `feed` in chunks of `chunk` bytes read with read(), as a
 * capture loop reads a device; 0 on success. */
typedef void (*ts_feed_fn)(void* ctx, const uint8_t* data, size_t size);
int ts_feed_file(const char* path, size_t chunk, ts_feed_fn feed, void* ctx);

#ifdef __cplusplus
}
#endif

#endif

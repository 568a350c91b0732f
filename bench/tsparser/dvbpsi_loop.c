#include "dvbpsi_loop.h"

#include <stdbool.h>

/* libdvbpsi's headers lean on each other (and on bool): this order. */
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/demux.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/pmt.h>
#include <dvbpsi/sdt.h>

#include <stdlib.h>
#include <string.h>

/* The parser gives up a unit beyond 4 MiB; so does this loop. */
#define UNIT_LIMIT (4u << 20)

struct unit {
    uint8_t* data;
    size_t size, capacity;
    bool open; /* a unit start was seen */
};

struct dvbpsi_loop {
    struct ts_work work;
    dvbpsi_t* pat;
    dvbpsi_t* sdt;
    dvbpsi_t* pmt[8192];
    bool es[8192];
    struct unit units[8192];
    uint8_t cc[8192];
    bool had_payload[8192];
    bool duplicate_seen[8192];
    struct ts_packet_tail tail;
};

static void unit_append(struct unit* u, const uint8_t* p, size_t n)
{
    if (u->size + n > UNIT_LIMIT) {
        u->open = false;
        u->size = 0;
        return;
    }
    if (u->size + n > u->capacity) {
        size_t c = u->capacity ? 2 * u->capacity : 4096;
        while (c < u->size + n)
            c *= 2;
        u->data = (uint8_t*)realloc(u->data, c);
        u->capacity = c;
    }
    memcpy(u->data + u->size, p, n);
    u->size += n;
}

static void on_pmt(void* self, dvbpsi_pmt_t* pmt)
{
    struct dvbpsi_loop* l = (struct dvbpsi_loop*)self;
    ++l->work.tables;
    for (dvbpsi_pmt_es_t* es = pmt->p_first_es; es; es = es->p_next)
        l->es[es->i_pid] = true;
    dvbpsi_pmt_delete(pmt);
}

static void on_pat(void* self, dvbpsi_pat_t* pat)
{
    struct dvbpsi_loop* l = (struct dvbpsi_loop*)self;
    ++l->work.tables;
    for (dvbpsi_pat_program_t* p = pat->p_first_program; p; p = p->p_next) {
        if (!p->i_number || l->pmt[p->i_pid])
            continue;
        dvbpsi_t* d = dvbpsi_new(NULL, DVBPSI_MSG_NONE);
        dvbpsi_pmt_attach(d, p->i_number, on_pmt, l);
        l->pmt[p->i_pid] = d;
    }
    dvbpsi_pat_delete(pat);
}

static void on_sdt(void* self, dvbpsi_sdt_t* sdt)
{
    ++((struct dvbpsi_loop*)self)->work.tables;
    dvbpsi_sdt_delete(sdt);
}

static void on_new_subtable(dvbpsi_t* d, uint8_t table_id, uint16_t extension, void* self)
{
    if (table_id == 0x42)
        dvbpsi_sdt_attach(d, table_id, extension, on_sdt, self);
}

struct dvbpsi_loop* dvbpsi_loop_new(void)
{
    struct dvbpsi_loop* l = (struct dvbpsi_loop*)calloc(1, sizeof *l);
    l->pat = dvbpsi_new(NULL, DVBPSI_MSG_NONE);
    dvbpsi_pat_attach(l->pat, on_pat, l);
    l->sdt = dvbpsi_new(NULL, DVBPSI_MSG_NONE);
    dvbpsi_AttachDemux(l->sdt, on_new_subtable, l);
    memset(l->cc, 0xFF, sizeof l->cc);
    return l;
}

void dvbpsi_loop_free(struct dvbpsi_loop* l)
{
    dvbpsi_pat_detach(l->pat);
    dvbpsi_delete(l->pat);
    dvbpsi_DetachDemux(l->sdt);
    dvbpsi_delete(l->sdt);
    for (int pid = 0; pid < 8192; ++pid) {
        if (l->pmt[pid]) {
            dvbpsi_pmt_detach(l->pmt[pid]);
            dvbpsi_delete(l->pmt[pid]);
        }
        free(l->units[pid].data);
    }
    free(l);
}

const struct ts_work* dvbpsi_loop_work(const struct dvbpsi_loop* l)
{
    return &l->work;
}

/* The parser's continuity rule: one repetition of a payload packet passes
 * (and brings nothing new), a packet without payload keeps the counter. */
static bool continuity(struct dvbpsi_loop* l, uint16_t pid, uint8_t cc, bool payload, bool* duplicate)
{
    const uint8_t last = l->cc[pid];
    const bool last_payload = l->had_payload[pid];
    l->cc[pid] = cc;
    l->had_payload[pid] = payload;
    *duplicate = false;
    if (last == 0xFF)
        return true;
    if (payload) {
        if (cc == ((last + 1) & 0x0F)) {
            l->duplicate_seen[pid] = false;
            return true;
        }
        if (cc == last && last_payload && !l->duplicate_seen[pid]) {
            l->duplicate_seen[pid] = true;
            *duplicate = true;
            return true;
        }
    } else if (cc == last) {
        return true;
    }
    l->duplicate_seen[pid] = false;
    return false;
}

static void packet(void* self, const uint8_t* p)
{
    struct dvbpsi_loop* l = (struct dvbpsi_loop*)self;
    ++l->work.packets;
    const uint16_t pid = (uint16_t)((p[1] & 0x1F) << 8 | p[2]);
    if (pid == 0x1FFF)
        return;
    const bool payload = p[3] & 0x10;
    bool duplicate;
    if (!continuity(l, pid, p[3] & 0x0F, payload, &duplicate)) {
        ++l->work.cc_errors;
        l->units[pid].open = false;
        l->units[pid].size = 0;
    }
    if (duplicate)
        return;
    /* libdvbpsi takes a mutable packet it does not change. */
    uint8_t* mp = (uint8_t*)p;
    if (pid == 0x0000) {
        dvbpsi_packet_push(l->pat, mp);
        return;
    }
    if (pid == 0x0011) {
        dvbpsi_packet_push(l->sdt, mp);
        return;
    }
    if (l->pmt[pid]) {
        dvbpsi_packet_push(l->pmt[pid], mp);
        return;
    }
    if (!l->es[pid] || !payload)
        return;
    size_t off = 4;
    if (p[3] & 0x20) {
        off += 1 + (size_t)p[4];
        if (off > 188)
            return;
    }
    struct unit* u = &l->units[pid];
    if (p[1] & 0x40) {
        if (u->open)
            ts_work_unit(&l->work, u->data, u->size);
        u->open = true;
        u->size = 0;
    } else if (!u->open) {
        return;
    }
    unit_append(u, p + off, 188 - off);
}

void dvbpsi_loop_feed(void* self, const uint8_t* data, size_t size)
{
    struct dvbpsi_loop* l = (struct dvbpsi_loop*)self;
    ts_feed_packets(&l->tail, data, size, packet, l);
}

#ifdef DVBPSI_LOOP_MAIN
int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s file.ts [chunk bytes]\n", argv[0]);
        return 2;
    }
    const size_t chunk = argc > 2 ? (size_t)strtoul(argv[2], NULL, 0) : 65536;
    struct dvbpsi_loop* l = dvbpsi_loop_new();
    const int rc = ts_feed_file(argv[1], chunk, dvbpsi_loop_feed, l);
    ts_work_print(stdout, "dvbpsi", dvbpsi_loop_work(l));
    dvbpsi_loop_free(l);
    return rc;
}
#endif

#include "header_scan.h"

#include <stdlib.h>
#include <string.h>

void header_scan_init(struct header_scan* s)
{
    memset(s, 0, sizeof *s);
    memset(s->cc, 0xFF, sizeof s->cc);
}

static void packet(void* self, const uint8_t* p)
{
    struct header_scan* s = (struct header_scan*)self;
    ++s->work.packets;
    const uint16_t pid = (uint16_t)((p[1] & 0x1F) << 8 | p[2]);
    if (pid == 0x1FFF)
        return;
    const uint8_t cc = p[3] & 0x0F;
    const uint8_t last = s->cc[pid];
    const uint8_t expected = (uint8_t)((last + ((p[3] & 0x10) ? 1 : 0)) & 0x0F);
    if (last != 0xFF && cc != expected && cc != last)
        ++s->work.cc_errors;
    s->cc[pid] = cc;
}

void header_scan_feed(void* self, const uint8_t* data, size_t size)
{
    struct header_scan* s = (struct header_scan*)self;
    ts_feed_packets(&s->tail, data, size, packet, s);
}

#ifdef HEADER_SCAN_MAIN
int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s file.ts [chunk bytes]\n", argv[0]);
        return 2;
    }
    const size_t chunk = argc > 2 ? (size_t)strtoul(argv[2], NULL, 0) : 65536;
    static struct header_scan s;
    header_scan_init(&s);
    const int rc = ts_feed_file(argv[1], chunk, header_scan_feed, &s);
    ts_work_print(stdout, "scan", &s.work);
    return rc;
}
#endif

#include "ts_work.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int ts_feed_file(const char* path, size_t chunk, ts_feed_fn feed, void* ctx)
{
    const int fd = open(path, O_RDONLY);
    if (fd < 0) {
        perror(path);
        return 1;
    }
    uint8_t* buf = (uint8_t*)malloc(chunk);
    if (!buf) {
        close(fd);
        return 1;
    }
    int rc = 0;
    for (;;) {
        const ssize_t n = read(fd, buf, chunk);
        if (n < 0) {
            perror(path);
            rc = 1;
            break;
        }
        if (n == 0)
            break;
        feed(ctx, buf, (size_t)n);
    }
    free(buf);
    close(fd);
    return rc;
}

void ts_feed_packets(struct ts_packet_tail* tail, const uint8_t* data, size_t size, ts_packet_fn packet, void* ctx)
{
    if (tail->size) {
        size_t k = 188 - tail->size;
        if (k > size)
            k = size;
        memcpy(tail->bytes + tail->size, data, k);
        tail->size += k;
        data += k;
        size -= k;
        if (tail->size < 188)
            return;
        if (tail->bytes[0] == 0x47)
            packet(ctx, tail->bytes);
        tail->size = 0;
    }
    while (size >= 188) {
        if (data[0] != 0x47) {
            ++data;
            --size;
            continue;
        }
        packet(ctx, data);
        data += 188;
        size -= 188;
    }
    memcpy(tail->bytes, data, size);
    tail->size = size;
}

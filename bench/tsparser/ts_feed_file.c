#include "ts_work.h"

#include <fcntl.h>
#include <stdlib.h>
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

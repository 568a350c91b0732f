// This parser over a file read in chunks: the program the comparison driver
// times beside the libdvbpsi loop and the bare header scan.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "vt_loop.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s file.ts [chunk bytes]\n", argv[0]);
        return 2;
    }
    const std::size_t chunk = argc > 2 ? std::strtoul(argv[2], nullptr, 0) : 65536;
    auto parser = std::make_unique<vt_loop>();
    const int rc = ts_feed_file(argv[1], chunk, &vt_loop::feed, parser.get());
    ts_work_print(stdout, "vt", &parser->work);
    return rc;
}

// This parser over a file read in chunks: the program the comparison driver
// times beside the libdvbpsi loop and the bare header scan.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "vt_loop.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s file.ts [chunk bytes] [packets]\n", argv[0]);
        return 2;
    }
    const std::size_t chunk = argc > 2 ? std::strtoul(argv[2], nullptr, 0) : 65536;
    // "packets": no reader of PES units, as the ASI elements run the parser.
    std::unique_ptr<vt_packet_loop> parser;
    if (argc > 3 && std::strcmp(argv[3], "packets") == 0)
        parser = std::make_unique<vt_packet_loop>();
    else
        parser = std::make_unique<vt_loop>();
    const int rc = ts_feed_file(argv[1], chunk, &vt_packet_loop::feed, parser.get());
    ts_work_print(stdout, "vt", &parser->work);
    return rc;
}

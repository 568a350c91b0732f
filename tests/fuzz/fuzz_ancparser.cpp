// Arbitrary ancillary planes through the ANC packet parser and all of its
// extractors, with sample buffers of exactly the size they are given.
// Input: a flags byte (bit 0 SD, bit 1 two fields, bits 2-5 channels - 1,
// bit 6 leave the checksums as they come), a byte for the DID searched and
// the samples per channel, then the plane's 16-bit words. Unless told
// otherwise the checksum of every packet of each data stream is recomputed
// after mutation, so mutated packets reach the extractors.
//
// Reaches: ANCParser::addStream, ANCParser::parseStream,
// ANCParser::findPacket, ANCParser::extractData8bit,
// ANCParser::extractTimeCode, ANCParser::extractHDAudioPCM,
// ANCParser::extractSDAudioPCM.
//
// Checks: time code digits in range; sample counts within the buffer and
// samples within 24 bits; user data never longer than the packet's count.
#include "vt_kr_capture/ANCParser.h"
#include "tests/fuzz/fixups.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using fuzzfix::check;

// The checksum of every packet of each of the eight data streams (bits
// 10-12 of a word), over that stream's words in plane order.
void fix_checksums(uint8_t* plane, size_t size)
{
    const size_t count = size / 2;
    std::vector<size_t> at;
    for (unsigned stream = 0; stream < 8; ++stream) {
        at.clear();
        for (size_t i = 0; i < count; ++i)
            if (((plane[2 * i + 1] >> 2) & 7) == stream)
                at.push_back(2 * i);
        fuzzfix::fix_anc_packets(
            at.size(), [&](size_t i) { return unsigned(plane[at[i]] | (plane[at[i] + 1] & 3) << 8); },
            [&](size_t i, unsigned v) {
                plane[at[i]] = uint8_t(v);
                plane[at[i] + 1] = uint8_t((plane[at[i] + 1] & ~3u) | (v >> 8));
            },
            false);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t wanted_did = data[1];
    const bool sd = data[0] & 1;
    const bool second_field = data[0] & 2;
    const int channels = 1 + ((data[0] >> 2) & 15);
    const int maxsamples = 1 + data[1] % 64;
    const bool fix = !(data[0] & 0x40);
    data += 2, size -= 2;
    // A copy of exactly the bytes, so reading past the plane trips ASan.
    std::unique_ptr<uint8_t[]> plane(new uint8_t[size ? size : 1]);
    for (size_t i = 0; i < size; ++i)
        plane[i] = data[i];
    if (fix)
        fix_checksums(plane.get(), size);
    const int half = (int)(size / 2);

    ANCParser p;
    v4l2_timecode tc{};
    for (auto type : {V4L2_CORVANE_TIMECODE_LTC, V4L2_CORVANE_TIMECODE_VITC, V4L2_CORVANE_TIMECODE_ANY})
        if (p.extractTimeCode(plane.get(), (int)size, sd, type, tc))
            check(tc.frames <= 45 && tc.seconds <= 85 && tc.minutes <= 85 && tc.hours <= 45);

    p.addStream0(plane.get(), second_field ? half : (int)size, true);
    if (second_field)
        p.addStream0(plane.get() + half, (int)size - half, false);
    p.parse(sd);

    const size_t n = (size_t)channels * maxsamples;
    std::unique_ptr<unsigned[]> samples(new unsigned[n]());
    const int got = sd ? p.extractSDAudioPCM(samples.get(), channels, maxsamples)
                       : p.extractHDAudioPCM(samples.get(), channels, maxsamples);
    check(got >= 0 && got <= maxsamples);
    for (size_t i = 0; i < n; ++i)
        check(samples[i] <= 0xFFFFFF);

    unsigned char buf[255];
    for (unsigned char stream = 0; stream < 8; ++stream) {
        int pos = 0;
        for (;;) {
            const auto h = p.findPacket(stream, wanted_did, pos);
            if (pos < 0)
                break;
            const int k = p.extractData8bit(h, buf, sizeof buf);
            check(k >= 0 && k <= h.dc);
            ++pos;
        }
    }
    return 0;
}

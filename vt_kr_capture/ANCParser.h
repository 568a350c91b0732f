#pragma once
// SMPTE 291 packets of the board's ancillary-data plane, and what the capture
// element takes from them: embedded audio (ST 299-1 for HD, ST 272 for SD),
// 8-bit user data and the ancillary time code (ST 12-2).
#include "platform/corvane_v4l2_ioctl.h"

#include <linux/videodev2.h>

#include <cstdint>
#include <map>
#include <vector>

class ANCParser {
public:
    struct ST291Header {
        uint8_t did = 0;
        uint8_t sdid = 0;
        uint8_t dc = 0;
        int stream = 0;
        int line = 0;      // HD line number of the last timing reference; 0 for SD
        int uwoffset = 0;  // index of the first user data word in the stream's words
        bool csok = false;
    };

    ANCParser() = default;

    // Plane words are 16-bit little-endian: 10-bit word in bits 0-9, data
    // stream id in bits 10-12. A reset empties every list first (keys stay,
    // and so does the memory, so a frame's intake allocates nothing once
    // the lists have grown).
    void addStream0(const unsigned char* data, int size, bool reset);
    void addStream(const unsigned char* data, int size, unsigned char stream, bool reset);

    // Appends the packets with a correct checksum of every stream.
    void parse(bool sd);

    // The first packet of `stream` at or after index `pos` with this DID;
    // pos becomes its index, or -1 (and the header all zero) when none.
    ST291Header findPacket(unsigned char stream, unsigned char did, int& pos);

    // Low 8 bits of the packet's first min(dc, maxsize) user data words.
    int extractData8bit(const ST291Header& header, unsigned char* buf, int maxsize);

    bool extractTimeCode(const unsigned char* data, int size, bool sd, v4l2_corvane_timecode_type type,
                         v4l2_timecode& tc);

    // 24-bit samples (MSB at bit 23), interleaved by `channels` (1..16);
    // at most `maxsamples` per channel. Returns channel 0's count.
    int extractHDAudioPCM(unsigned int* samples, int channels, int maxsamples);
    int extractSDAudioPCM(unsigned int* samples, int channels, int maxsamples);

    // Read access for callers that walk the packets themselves.
    const std::vector<ST291Header>& packets(unsigned char stream) { return m_packets[stream]; }
    const std::vector<uint16_t>& words(unsigned char stream) { return m_data[stream]; }

private:
    void reset();
    void parseStream(unsigned char stream, const std::vector<uint16_t>& words, bool sd, std::vector<ST291Header>& out);

    std::map<uint8_t, std::vector<uint16_t>> m_data;
    std::map<uint8_t, std::vector<ST291Header>> m_packets;
};

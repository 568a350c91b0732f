#pragma once
// SMPTE ST 337 data bursts carrying AC-3 in one AES3 stereo pair.
//
// The pair's samples are looked at as a stream of 16-bit words, most
// significant byte first (the burst stream); positions count bytes of that
// stream. A burst is the preamble Pa Pb Pc Pd followed by one 1536-byte AC-3
// frame. Each complete burst's payload goes to the callback; the first AC-3
// header seen describes the pair from then on.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "vt_kr_capture/Ac3.h"

enum vt_sdi_burst_data_type : int32_t {
    vt_sdi_burst_pcm = 0,
    vt_sdi_burst_ac3 = 1,
};

class vt_sdi_burst {
public:
    using callback_t = std::function<void(unsigned long, unsigned char*, unsigned long)>;

    static constexpr std::size_t kPreambleBytes = 8;
    static constexpr std::size_t kPayloadBytes = 1536;
    static constexpr std::size_t kBurstBytes = kPreambleBytes + kPayloadBytes;

    vt_sdi_burst() = default;
    vt_sdi_burst(const vt_sdi_burst&) = delete;
    vt_sdi_burst& operator=(const vt_sdi_burst&) = delete;

    void set_callback(callback_t cb) { m_fCallback = std::move(cb); }

    // nSize bytes of interleaved left/right samples, 16-bit or (b32bps)
    // 32-bit little-endian, starting at stream position nPos in bytes of the
    // caller's sample width. The data are rewritten in place (byte order,
    // and for 32-bit input compacted to the top 16 bits of each sample).
    void push_data(unsigned long nPos, unsigned char* pData, unsigned long nSize, bool b32bps);
    // Forgets what is waiting for more data; the type and header stay.
    void flash();

    vt_sdi_burst_data_type get_data_type() const { return m_data_type; }
    const mpegcore::CAc3* get_ac3() const { return &m_ac3; }
    std::string get_name_data_type() const;

    // Scans data already in burst-stream order, pData[0] at position nPos.
    void processing(unsigned long nPos, unsigned char* pData, unsigned long nSize);

    // 48 kHz sample frame of the pair at a burst-stream position (two 16-bit
    // words per sample frame): what an AC-3 buffer's time stamp is made from.
    static uint64_t position_to_sample(uint64_t nPos) { return nPos / 4; }

    // Bytes waiting for the next block (for tests).
    std::size_t tail_size() const { return m_nTailSize; }

private:
    // Scans [p + from, p + n) of a buffer whose first byte has stream
    // position base, until the cursor reaches stop_before. Returns where the
    // cursor stopped: at a burst cut by the end of the data, within the last
    // few bytes, or at or beyond stop_before.
    std::size_t scan(uint64_t base, unsigned char* p, std::size_t n, std::size_t stop_before, std::size_t from);
    // Makes [p, p + n) the tail, starting at stream position pos.
    void keep_tail(uint64_t pos, const unsigned char* p, std::size_t n);
    bool reserve_tail(std::size_t n);

    callback_t m_fCallback;
    std::unique_ptr<unsigned char[]> m_pTail;
    std::size_t m_nTailSize = 0;
    std::size_t m_nMaxTailSize = 0;
    uint64_t m_tStart = 0;
    mpegcore::CAc3 m_ac3;
    vt_sdi_burst_data_type m_data_type = vt_sdi_burst_pcm;
};

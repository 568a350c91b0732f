#include "vt_kr_capture/vt_sdi_burst.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned char kPa0 = 0xF8;
constexpr unsigned char kPa1 = 0x72;
// A preamble is only looked at while more than this many bytes follow the
// cursor; fewer wait for the next block.
constexpr std::size_t kMinScan = 10;

// Pd holds the payload length in bits; an AC-3 frame of 1536 bytes (or one
// byte short, as some encoders state it).
bool payload_length_ok(unsigned pd)
{
    const unsigned bytes = pd / 8;
    return bytes == 1536 || bytes == 1535;
}

// Swaps the bytes of every 16-bit word, eight bytes at a time.
void swap16(unsigned char* p, std::size_t n)
{
    constexpr uint64_t kLow = 0x00FF00FF00FF00FFull;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        w = ((w & kLow) << 8) | ((w >> 8) & kLow);
        std::memcpy(p + i, &w, 8);
    }
    for (; i + 1 < n; i += 2)
        std::swap(p[i], p[i + 1]);
}

}  // namespace

void vt_sdi_burst::push_data(unsigned long nPos, unsigned char* pData, unsigned long nSize, bool b32bps)
{
    if (!pData || nSize == 0)
        return;

    uint64_t pos = nPos;
    std::size_t n;
    if (b32bps) {
        // Top 16 bits of each little-endian 32-bit sample, most significant
        // byte first, packed from the start of the buffer.
        const std::size_t samples = nSize / 4;
        for (std::size_t i = 0; i < samples; ++i) {
            const unsigned char hi = pData[4 * i + 3];
            const unsigned char lo = pData[4 * i + 2];
            pData[2 * i] = hi;
            pData[2 * i + 1] = lo;
        }
        n = samples * 2;
        pos /= 2;
    } else {
        n = nSize & ~std::size_t(1);
        swap16(pData, n);
    }
    if (n == 0)
        return;

    if (m_nTailSize == 0) {
        processing(pos, pData, n);
        return;
    }

    // Data are waiting. Only as much of the block is joined to them as a
    // preamble that starts among them needs to be checked, or, once one is
    // found, to make its burst whole; the rest of the block is scanned where
    // it lies.
    const std::size_t t = m_nTailSize;
    const uint64_t base = m_tStart;
    std::size_t k = 0;  // bytes of the block joined so far
    std::size_t want = std::min<std::size_t>(n, kMinScan + 1);
    std::size_t c = 0;  // scan position in the joined bytes
    for (;;) {
        if (!reserve_tail(t + want)) {
            m_nTailSize = 0;
            processing(pos, pData, n);
            return;
        }
        std::memcpy(m_pTail.get() + t + k, pData + k, want - k);
        k = want;
        c = scan(base, m_pTail.get(), t + k, t, c);
        if (c >= t)
            break;
        if (k == n) {
            // The whole block is joined and still not enough: wait for more.
            keep_tail(base + c, m_pTail.get() + c, t + k - c);
            return;
        }
        // A preamble at c among the waiting bytes: join the rest of its burst.
        want = std::min<std::size_t>(n, c + kBurstBytes - t);
    }
    m_nTailSize = 0;
    const std::size_t skip = c - t;
    processing(base + c, pData + skip, n - skip);
}

void vt_sdi_burst::processing(unsigned long nPos, unsigned char* pData, unsigned long nSize)
{
    if (!pData) {
        m_nTailSize = 0;
        return;
    }
    const std::size_t c = scan(nPos, pData, nSize, nSize, 0);
    keep_tail(nPos + c, pData + c, nSize - c);
}

std::size_t vt_sdi_burst::scan(uint64_t base, unsigned char* p, std::size_t n, std::size_t stop_before, std::size_t c)
{
    while (n - c > kMinScan && c < stop_before) {
        const std::size_t end = std::min(n - kMinScan, stop_before);
        const void* hit = std::memchr(p + c, kPa0, end - c);
        if (!hit)
            return end == n - kMinScan ? end : stop_before;
        const std::size_t q = static_cast<const unsigned char*>(hit) - p;
        // q + 9 < n: at least 11 bytes follow q.
        if (p[q + 1] != kPa1 || p[q + 5] > 0x01 || !payload_length_ok(unsigned(p[q + 6]) << 8 | p[q + 7]) ||
            p[q + 8] != 0x0B || (p[q + 9] != 0x77 && p[q + 9] != 0x76)) {
            c = q + 1;
            continue;
        }
        p[q + 9] = 0x77;
        if (n - (q + kPreambleBytes) < kPayloadBytes)
            return q;  // the burst is cut: wait for the rest

        unsigned char* payload = p + q + kPreambleBytes;
        mpegcore::CAc3 header;
        mpegcore::CAc3::reader_t reader(payload, kPayloadBytes);
        if (!header.read(reader)) {
            c = q + 1;
            continue;
        }
        if (!m_ac3.is_valid()) {
            std::printf("vt_kr_capture: bitrate = %u, channels = %u, sample_rate = %u\n", header.bitrate(),
                        header.channels(), header.sample_rate());
            m_ac3 = header;
        }
        m_data_type = vt_sdi_burst_ac3;
        if (header.sample_rate() == 0) {
            c = q + 1;
            continue;
        }
        if (m_fCallback)
            m_fCallback(static_cast<unsigned long>(base + q + kPreambleBytes), payload, kPayloadBytes);
        c = q + kBurstBytes;
    }
    return std::min(c, n);
}

bool vt_sdi_burst::reserve_tail(std::size_t n)
{
    if (n <= m_nMaxTailSize)
        return true;
    // Room for two bursts: a waiting burst plus the block part joined to it
    // never needs more, so the buffer is allocated once per run.
    const std::size_t cap = std::max(n, 2 * kBurstBytes);
    std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[cap]);
    if (!buf)
        return false;
    if (m_nTailSize)
        std::memcpy(buf.get(), m_pTail.get(), m_nTailSize);
    m_pTail = std::move(buf);
    m_nMaxTailSize = cap;
    return true;
}

void vt_sdi_burst::keep_tail(uint64_t pos, const unsigned char* p, std::size_t n)
{
    if (n == 0) {
        m_nTailSize = 0;
        m_tStart = pos;
        return;
    }
    if (n > m_nMaxTailSize) {
        // The source never lies inside a buffer smaller than itself.
        m_nTailSize = 0;
        if (!reserve_tail(n))
            return;
    }
    std::memmove(m_pTail.get(), p, n);
    m_nTailSize = n;
    m_tStart = pos;
}

void vt_sdi_burst::flash()
{
    m_pTail.reset();
    m_nTailSize = 0;
    m_nMaxTailSize = 0;
    m_tStart = 0;
}

std::string vt_sdi_burst::get_name_data_type() const
{
    switch (m_data_type) {
    case vt_sdi_burst_pcm:
        return "PCM";
    case vt_sdi_burst_ac3:
        return "AC-3 " + std::to_string(m_ac3.sample_rate()) + " " + std::to_string(m_ac3.channels()) + " " +
               std::to_string(m_ac3.bitrate());
    }
    return std::string();
}

// Feeds arbitrary bytes, in arbitrary chunks, to the transport stream parser
// and reads everything its handlers are given, so that a packet, unit or
// table pointing outside live memory trips the address sanitizer. Checks that
// every packet handed on starts with a sync byte and that the byte counts
// add up.
#include "mpegcore/BaseMpegParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

volatile std::uint64_t g_sink;

class Probe : public mpegcore::CBaseMpegParser {
public:
    using mpegcore::CBaseMpegParser::OnPES;
    explicit Probe(bool tail) : CBaseMpegParser(tail) {}
    std::size_t packets = 0, skipped = 0;

    void on_sync_byte_error() override { ++skipped; }
    int OnProcess(std::uint32_t, mpegcore::transport_packet& tp) override
    {
        ++packets;
        check(tp.pStartDataPkt[0] == 0x47 && tp.lSizePkt == 188);
        check(tp.lCurrSizePkt >= 0 && tp.lCurrSizePkt <= 184);
        check(tp.pCurrDataPkt + tp.lCurrSizePkt == tp.pStartDataPkt + 188);
        check(tp.af.adaptation_field_length <= 183);
        check(tp.af.transport_private_data_length <= tp.af.adaptation_field_length);
        touch(tp.pStartDataPkt, 188);
        touch(tp.af.private_data_byte, tp.af.transport_private_data_length);
        return 0;
    }
    int OnPAT(mpegcore::CPAT* t) override
    {
        for (auto& e : t->program_map)
            g_sink += e.second.program_number;
        return 0;
    }
    int OnPMT(mpegcore::CBaseMpegProgram* prog, mpegcore::CPMT* t) override
    {
        g_sink += prog->program_number;
        for (auto& e : t->stream_map)
            g_sink += e.second->stream_type;
        g_sink += t->descriptors.getSize();
        return 0;
    }
    int OnSDT(mpegcore::CSDT* t) override { g_sink += t->sds.size(); return 0; }
    int OnEIT(mpegcore::CEIT* t) override { g_sink += t->table_id; return 0; }
    int OnNIT(mpegcore::CNIT* t) override { g_sink += t->table_id; return 0; }
    int OnCAT(mpegcore::CCAT* t) override { g_sink += t->descriptors.getSize(); return 0; }
    int OnPES(std::uint16_t, mpegcore::CBaseStreamTypeMap* e, std::uint8_t* d, std::size_t n) override
    {
        check(e != nullptr && n <= kPESUnitLimit);
        touch(d, n);
        return 0;
    }
    int OnPES(std::uint16_t, const mpegcore::CBaseStreamTypeMap*, mpegcore::transport_packet* tp) override
    {
        touch(tp->pCurrDataPkt, static_cast<std::size_t>(tp->lCurrSizePkt));
        return 0;
    }

private:
    static void touch(const std::uint8_t* p, std::size_t n)
    {
        std::uint64_t s = 0;
        for (std::size_t i = 0; i < n; ++i)
            s += p[i];
        g_sink += s;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const bool tail = data[0] & 1;
    std::uint32_t seed = data[1];
    data += 2;
    size -= 2;
    Probe p(tail);
    std::size_t fed = 0, consumed = 0;
    while (fed < size) {
        // Chunk lengths from a small generator: 1 byte up to a few packets.
        seed = seed * 1103515245u + 12345u;
        std::size_t n = 1 + (seed >> 16) % 700;
        if (n > size - fed)
            n = size - fed;
        // Each chunk in its own allocation of exact size.
        std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[n]);
        std::memcpy(chunk.get(), data + fed, n);
        consumed += p.Process(chunk.get(), n);
        fed += n;
        if ((seed >> 8) % 97 == 0)
            p.Clear();
    }
    check(p.packets * 188 + p.skipped <= size);
    (void)consumed;
    return 0;
}

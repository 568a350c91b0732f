// Bit reader and writer against GstBitReader/GstBitWriter on the same field
// lists: the nanoseconds per field of each, their ratio, and the allocations
// per iteration (0 expected on both sides).
//
// How it is fair: both read (or write) the same fields, widths chosen at run
// time on both sides for the random lists and fixed for the table fields,
// over the same 4 KiB buffer that stays in the first-level cache; CPU time.
#include "common/alloc_counter.h"
#include "common/bench_main.h"
#include "vtcore/vtbsreader.h"
#include "vtcore/vtbswriter.h"

#include <benchmark/benchmark.h>
#include <gst/base/gstbitreader.h>
#include <gst/base/gstbitwriter.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBytes = 4096;

struct Field {
    unsigned width;
    std::uint64_t value;
};

// Widths 1..32 at random, as a run-time-width caller would ask for them.
std::vector<Field> randomFields()
{
    std::mt19937_64 rng(42);
    std::vector<Field> out;
    std::size_t bits = 0;
    while (true) {
        const unsigned w = 1 + rng() % 32;
        if (bits + w > kBytes * 8)
            break;
        out.push_back({w, rng() & VTSDK::mask_impl.mask[w]});
        bits += w;
    }
    return out;
}

std::vector<unsigned char> randomBytes()
{
    std::mt19937_64 rng(7);
    std::vector<unsigned char> b(kBytes);
    for (auto& c : b)
        c = static_cast<unsigned char>(rng());
    return b;
}

const std::vector<Field>& fields()
{
    static const std::vector<Field> f = randomFields();
    return f;
}

// One section header and two elementary-stream entries of a PMT, 160 bits:
// the fixed widths the table codecs use.
constexpr std::size_t kRecordBits = 160;
constexpr std::size_t kRecords = kBytes * 8 / kRecordBits;
constexpr std::size_t kRecordFields = 21;

void setCounters(benchmark::State& state, std::size_t perIter, const vtbench::AllocationScope& a)
{
    // Counted before the counter map itself allocates.
    const double allocs = static_cast<double>(a.count());
    state.counters["ns_per_field"] = benchmark::Counter(
        static_cast<double>(perIter), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_iter"] = benchmark::Counter(allocs, benchmark::Counter::kAvgIterations);
}

void BM_ReadRandomWidths_vt(benchmark::State& state)
{
    auto data = randomBytes();
    const auto& fl = fields();
    vtbench::AllocationScope allocs;
    for (auto _ : state) {
        VTSDK::VTBSReaderT<unsigned char*> r(data.data(), data.size());
        std::uint64_t sum = 0;
        for (const Field& f : fl)
            sum += r.getBits(f.width);
        benchmark::DoNotOptimize(sum);
    }
    setCounters(state, fl.size(), allocs);
}

void BM_ReadRandomWidths_gst(benchmark::State& state)
{
    auto data = randomBytes();
    const auto& fl = fields();
    vtbench::AllocationScope allocs;
    for (auto _ : state) {
        GstBitReader r;
        gst_bit_reader_init(&r, data.data(), data.size());
        std::uint64_t sum = 0;
        for (const Field& f : fl) {
            guint32 v = 0;
            gst_bit_reader_get_bits_uint32(&r, &v, f.width);
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    setCounters(state, fl.size(), allocs);
}

void BM_WriteRandomWidths_vt(benchmark::State& state)
{
    std::vector<unsigned char> out(kBytes);
    const auto& fl = fields();
    vtbench::AllocationScope allocs;
    for (auto _ : state) {
        VTSDK::VTBSWriterT<unsigned char*> w(out.data(), out.size());
        for (const Field& f : fl)
            w.putBits(f.value, static_cast<unsigned char>(f.width));
        w.flush();
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, fl.size(), allocs);
}

void BM_WriteRandomWidths_gst(benchmark::State& state)
{
    std::vector<unsigned char> out(kBytes);
    const auto& fl = fields();
    vtbench::AllocationScope allocs;
    for (auto _ : state) {
        GstBitWriter w;
        gst_bit_writer_init_with_data(&w, out.data(), out.size(), FALSE);
        for (const Field& f : fl)
            gst_bit_writer_put_bits_uint32(&w, static_cast<guint32>(f.value), f.width);
        gst_bit_writer_align_bytes(&w, 0);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, fl.size(), allocs);
}

void BM_ReadTableFields_vt(benchmark::State& state)
{
    auto data = randomBytes();
    vtbench::AllocationScope allocs;
    for (auto _ : state) {
        VTSDK::VTBSReaderT<unsigned char*> r(data.data(), data.size());
        unsigned sum = 0;
        for (std::size_t i = 0; i < kRecords; ++i) {
            unsigned char u8 = 0, f1 = 0, f2 = 0, f3 = 0, f4 = 0, f5 = 0;
            unsigned short u16 = 0, pid = 0, len = 0;
            unsigned int crc = 0;
            r.getBits<8>(u8);
            sum += u8;
            r.getBits<1>(f1);
            r.getBits<1>(f2);
            r.getBits<2>(f3);
            sum += f1 + f2 + f3;
            r.getBits<12>(len);
            r.getBits<16>(u16);
            sum += len + u16;
            r.getBits<2>(f3);
            r.getBits<5>(f4);
            r.getBits<1>(f5);
            sum += f3 + f4 + f5;
            r.getBits<8>(u8);
            sum += u8;
            r.getBits<8>(u8);
            sum += u8;
            for (int e = 0; e < 2; ++e) {
                r.getBits<8>(u8);
                r.getBits<3>(f1);
                r.getBits<13>(pid);
                r.getBits<4>(f2);
                r.getBits<12>(len);
                sum += u8 + f1 + pid + f2 + len;
            }
            r.getBits<8>(u8);
            r.getBits<32>(crc);
            sum += u8 + crc;
        }
        benchmark::DoNotOptimize(sum);
    }
    setCounters(state, kRecords * kRecordFields, allocs);
}

void BM_ReadTableFields_gst(benchmark::State& state)
{
    auto data = randomBytes();
    vtbench::AllocationScope allocs;
    for (auto _ : state) {
        GstBitReader r;
        gst_bit_reader_init(&r, data.data(), data.size());
        unsigned sum = 0;
        for (std::size_t i = 0; i < kRecords; ++i) {
            guint8 u8 = 0, f1 = 0, f2 = 0, f3 = 0, f4 = 0, f5 = 0;
            guint16 u16 = 0, pid = 0, len = 0;
            guint32 crc = 0;
            gst_bit_reader_get_bits_uint8(&r, &u8, 8);
            sum += u8;
            gst_bit_reader_get_bits_uint8(&r, &f1, 1);
            gst_bit_reader_get_bits_uint8(&r, &f2, 1);
            gst_bit_reader_get_bits_uint8(&r, &f3, 2);
            sum += f1 + f2 + f3;
            gst_bit_reader_get_bits_uint16(&r, &len, 12);
            gst_bit_reader_get_bits_uint16(&r, &u16, 16);
            sum += len + u16;
            gst_bit_reader_get_bits_uint8(&r, &f3, 2);
            gst_bit_reader_get_bits_uint8(&r, &f4, 5);
            gst_bit_reader_get_bits_uint8(&r, &f5, 1);
            sum += f3 + f4 + f5;
            gst_bit_reader_get_bits_uint8(&r, &u8, 8);
            sum += u8;
            gst_bit_reader_get_bits_uint8(&r, &u8, 8);
            sum += u8;
            for (int e = 0; e < 2; ++e) {
                gst_bit_reader_get_bits_uint8(&r, &u8, 8);
                gst_bit_reader_get_bits_uint8(&r, &f1, 3);
                gst_bit_reader_get_bits_uint16(&r, &pid, 13);
                gst_bit_reader_get_bits_uint8(&r, &f2, 4);
                gst_bit_reader_get_bits_uint16(&r, &len, 12);
                sum += u8 + f1 + pid + f2 + len;
            }
            gst_bit_reader_get_bits_uint8(&r, &u8, 8);
            gst_bit_reader_get_bits_uint32(&r, &crc, 32);
            sum += u8 + crc;
        }
        benchmark::DoNotOptimize(sum);
    }
    setCounters(state, kRecords * kRecordFields, allocs);
}

void BM_WriteTableFields_vt(benchmark::State& state)
{
    std::vector<unsigned char> out(kBytes);
    vtbench::AllocationScope allocs;
    unsigned seed = 1;
    for (auto _ : state) {
        VTSDK::VTBSWriterT<unsigned char*> w(out.data(), out.size());
        for (std::size_t i = 0; i < kRecords; ++i) {
            const unsigned s = seed + static_cast<unsigned>(i);
            w.putBits<8, unsigned char>(static_cast<unsigned char>(s));
            w.putBits<1, unsigned char>(1);
            w.putBits<1, unsigned char>(0);
            w.putBits<2, unsigned char>(3);
            w.putBits<12, unsigned short>(static_cast<unsigned short>(s));
            w.putBits<16, unsigned short>(static_cast<unsigned short>(s));
            w.putBits<2, unsigned char>(3);
            w.putBits<5, unsigned char>(static_cast<unsigned char>(s));
            w.putBits<1, unsigned char>(1);
            w.putBits<8, unsigned char>(0);
            w.putBits<8, unsigned char>(0);
            for (int e = 0; e < 2; ++e) {
                w.putBits<8, unsigned char>(2);
                w.putBits<3, unsigned char>(7);
                w.putBits<13, unsigned short>(static_cast<unsigned short>(s));
                w.putBits<4, unsigned char>(15);
                w.putBits<12, unsigned short>(0);
            }
            w.putBits<8, unsigned char>(0);
            w.putBits<32, unsigned int>(s * 2654435761u);
        }
        w.flush();
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        ++seed;
    }
    setCounters(state, kRecords * kRecordFields, allocs);
}

void BM_WriteTableFields_gst(benchmark::State& state)
{
    std::vector<unsigned char> out(kBytes);
    vtbench::AllocationScope allocs;
    unsigned seed = 1;
    for (auto _ : state) {
        GstBitWriter w;
        gst_bit_writer_init_with_data(&w, out.data(), out.size(), FALSE);
        for (std::size_t i = 0; i < kRecords; ++i) {
            const unsigned s = seed + static_cast<unsigned>(i);
            gst_bit_writer_put_bits_uint8(&w, static_cast<guint8>(s), 8);
            gst_bit_writer_put_bits_uint8(&w, 1, 1);
            gst_bit_writer_put_bits_uint8(&w, 0, 1);
            gst_bit_writer_put_bits_uint8(&w, 3, 2);
            gst_bit_writer_put_bits_uint16(&w, static_cast<guint16>(s & 0xfff), 12);
            gst_bit_writer_put_bits_uint16(&w, static_cast<guint16>(s), 16);
            gst_bit_writer_put_bits_uint8(&w, 3, 2);
            gst_bit_writer_put_bits_uint8(&w, static_cast<guint8>(s & 31), 5);
            gst_bit_writer_put_bits_uint8(&w, 1, 1);
            gst_bit_writer_put_bits_uint8(&w, 0, 8);
            gst_bit_writer_put_bits_uint8(&w, 0, 8);
            for (int e = 0; e < 2; ++e) {
                gst_bit_writer_put_bits_uint8(&w, 2, 8);
                gst_bit_writer_put_bits_uint8(&w, 7, 3);
                gst_bit_writer_put_bits_uint16(&w, static_cast<guint16>(s & 0x1fff), 13);
                gst_bit_writer_put_bits_uint8(&w, 15, 4);
                gst_bit_writer_put_bits_uint16(&w, 0, 12);
            }
            gst_bit_writer_put_bits_uint8(&w, 0, 8);
            gst_bit_writer_put_bits_uint32(&w, s * 2654435761u, 32);
        }
        gst_bit_writer_align_bytes(&w, 0);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        ++seed;
    }
    setCounters(state, kRecords * kRecordFields, allocs);
}

BENCHMARK(BM_ReadRandomWidths_vt);
BENCHMARK(BM_ReadRandomWidths_gst);
BENCHMARK(BM_WriteRandomWidths_vt);
BENCHMARK(BM_WriteRandomWidths_gst);
BENCHMARK(BM_ReadTableFields_vt);
BENCHMARK(BM_ReadTableFields_gst);
BENCHMARK(BM_WriteTableFields_vt);
BENCHMARK(BM_WriteTableFields_gst);

}  // namespace

int main(int argc, char** argv)
{
    // Each of our runs ("..._vt...") beside GStreamer's ("..._gst...").
    return vtbench::run_benchmarks(argc, argv, [](const vtbench::Results& r) {
        for (const auto& kv : r.all()) {
            const std::string& name = kv.first;
            const auto pos = name.rfind("_vt");
            if (pos == std::string::npos)
                continue;
            const vtbench::Figures* peer = r.find(name.substr(0, pos) + "_gst" + name.substr(pos + 3));
            if (!peer)
                continue;
            const double vt = r.counter(name, "ns_per_field") * 1e9;
            const double gst = peer->counters.count("ns_per_field") ? peer->counters.at("ns_per_field") * 1e9 : 0;
            if (vt > 0)
                std::printf("%-28s vt %.3f ns/field  gst %.3f ns/field  gst/vt %.2fx\n",
                            name.substr(3, pos - 3).c_str(), vt, gst, gst / vt);
        }
    });
}

// The parser on real transport streams written by the ffmpeg CLI: handler
// counts against an independent count of the file, continuity after a packet
// is cut out, identical callbacks whatever the chunking, and every section
// that libdvbpsi finds reaching its handler here.
#include <gtest/gtest.h>

#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/psi.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <unistd.h>

#include "ts_helpers.h"

using namespace mpegcore;
using namespace tstest;

namespace {

// One parameter of the suite. name becomes the test name suffix, so it has to be unique and made
// of characters gtest accepts; args goes to ffmpeg, and HandlerCountsMatchTheFile also searches it
// for "-muxrate".
struct StreamCase {
    const char* name;
    std::string args;
};

Bytes make_ts(const StreamCase& c)
{
    return vttest::make_ffmpeg_ts(c.args, "160x120", 1);
}

const StreamCase kStreams[] = {
    {"Mpeg2Mp2NullsAndPcrOnly", "-map 0:v -map 1:a -c:v mpeg2video -b:v 1M -c:a mp2 -muxrate 3M"},
    {"H264Aac", "-map 0:v -map 1:a -c:v libx264 -preset ultrafast -c:a aac"},
    {"TwoPrograms", "-map 0:v -map 1:a -map 2:v -map 3:a -c:v mpeg2video -c:a mp2 -muxrate 4M"
                    " -program title=A:st=0:st=1 -program title=B:st=2:st=3"},
};

// An independent count of what the file holds, by plain byte inspection.
struct FileCount {
    // others takes in the elementary stream packets too, so esPackets is a part of it. esUnits
    // counts finished units, not unit starts.
    std::size_t packets = 0, nulls = 0, pcrs = 0, fieldOnly = 0, pats = 0, sdts = 0, pmts = 0, others = 0,
                esPackets = 0, esUnits = 0;
};

// The PID is 13 bits: the low five of byte 1, then byte 2. Bytes 0x41 0x00 give 0x100, as the 0x40
// unit start bit is masked off.
std::uint16_t pid_of(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>((p[1] & 0x1F) << 8 | p[2]);
}

// Works in a single pass, so a PID counts as a PMT or elementary stream PID only from the packet
// after the table that announces it.
FileCount count_file(const Bytes& ts)
{
    FileCount c;
    const std::set<std::uint16_t> fixed = {0x00, 0x01, 0x02, 0x10, 0x11, 0x12, 0x14};
    std::map<std::uint16_t, std::uint16_t> pmtPids;  // PMT PID -> program
    std::set<std::uint16_t> esPids;
    std::map<std::uint16_t, int> starts;  // unit starts seen per ES PID once tracked
    bool patSeen = false;
    for (std::size_t i = 0; i + 188 <= ts.size(); i += 188) {
        const std::uint8_t* p = &ts[i];
        const std::uint16_t pid = pid_of(p);
        // Bit 1 means an adaptation field is present and bit 0 a payload, so 3 is both and 2 is a
        // field alone.
        const int afc = p[3] >> 4 & 3;
        const bool pusi = p[1] & 0x40;
        ++c.packets;
        // A PCR needs the flags byte plus six bytes, hence a field length of at least 7. This runs
        // before the PID checks, so a PCR counts whatever its PID.
        if ((afc & 2) && p[4] >= 7 && (p[5] & 0x10))
            ++c.pcrs;
        if (afc == 2)
            ++c.fieldOnly;
        // Skips the 4 header bytes and, if there is a field, its length byte and contents: a field
        // length of 7 puts the payload at offset 12.
        const std::uint8_t* payload = p + 4 + ((afc & 2) ? 1 + p[4] : 0);
        if (pid == kNullPID) {
            ++c.nulls;
            continue;
        }
        if (pid == 0 && pusi) {
            // Every section ffmpeg writes fits one packet.
            const std::uint8_t* s = payload + 1 + payload[0];
            // The section length counts the bytes after itself, so the whole section is len + 3
            // bytes.
            const std::size_t len = (s[1] & 0x0F) << 8 | s[2];
            EXPECT_LE(len + 3, std::size_t(p + 188 - s));
            ++c.pats;
            patSeen = true;
            // Program entries start at byte 8 and stop before the 4 CRC bytes. With one program
            // len is 13, so the bound is 12: k = 8 is read and k = 12 ends the loop.
            for (std::size_t k = 8; k + 4 <= len + 3 - 4; k += 4) {
                const std::uint16_t prog = static_cast<std::uint16_t>(s[k] << 8 | s[k + 1]);
                // Program number 0 points to the network PID, not to a PMT.
                if (prog)
                    pmtPids[static_cast<std::uint16_t>((s[k + 2] & 0x1F) << 8 | s[k + 3])] = prog;
            }
        }
        if (pid == 0x11 && pusi)
            ++c.sdts;
        if (fixed.count(pid))
            continue;
        if (patSeen && pmtPids.count(pid)) {
            if (pusi) {
                ++c.pmts;
                const std::uint8_t* s = payload + 1 + payload[0];
                const std::size_t len = (s[1] & 0x0F) << 8 | s[2];
                const std::size_t info = (s[10] & 0x0F) << 8 | s[11];
                // An entry is 5 bytes plus its descriptors. Two streams without any descriptors
                // give len 23 and a bound of 22, so k takes 12 and 17, then stops at 22.
                for (std::size_t k = 12 + info; k + 5 <= len + 3 - 4;) {
                    esPids.insert(static_cast<std::uint16_t>((s[k + 1] & 0x1F) << 8 | s[k + 2]));
                    k += 5 + ((s[k + 3] & 0x0F) << 8 | s[k + 4]);
                }
            }
            continue;
        }
        ++c.others;
        if (esPids.count(pid)) {
            ++c.esPackets;
            // A unit is known to be complete only when the next one starts, so the first start on
            // a PID adds nothing: three starts make two units, and the last unit stays uncounted.
            if (pusi && (afc & 1) && starts[pid]++ > 0)
                ++c.esUnits;
        }
    }
    return c;
}

class FfmpegStreams : public ::testing::TestWithParam<StreamCase> {
protected:
    // A fatal failure here keeps the test body from running, so the tests may index packets
    // without checking for an empty or ragged stream.
    void SetUp() override
    {
        ts = make_ts(GetParam());
        ASSERT_FALSE(ts.empty()) << "ffmpeg did not write the stream";
        ASSERT_EQ(ts.size() % 188, 0u);
    }
    Bytes ts;
};

}  // namespace

TEST_P(FfmpegStreams, HandlerCountsMatchTheFile)
{
    LogParser p(true, false);
    p.Process(ts.data(), ts.size());
    const FileCount c = count_file(ts);
    EXPECT_EQ(p.n_pre, c.packets);
    EXPECT_EQ(p.n_proc, c.packets);
    EXPECT_EQ(p.n_sync, 0u);
    EXPECT_EQ(p.n_cc, 0u);
    EXPECT_EQ(p.n_null, c.nulls);
    EXPECT_EQ(p.n_pcr, c.pcrs);
    EXPECT_EQ(p.n_pat, c.pats);
    EXPECT_EQ(p.n_sdt, c.sdts);
    EXPECT_EQ(p.n_pmt, c.pmts);
    EXPECT_EQ(p.n_other, c.others);
    EXPECT_EQ(p.n_pes_pkt, c.esPackets);
    EXPECT_EQ(p.n_pes_prog, c.esPackets);
    EXPECT_EQ(p.n_pes_unit, c.esUnits);
    // Keeps the equalities above from passing on a stream with hardly any units.
    EXPECT_GT(c.esUnits, 10u);
    if (GetParam().args.find("-muxrate") != std::string::npos) {
        // Constant rate: the stream must hold null and adaptation-only packets.
        EXPECT_GT(c.nulls, 0u);
        EXPECT_GT(c.fieldOnly, 0u);
    }
    // Each unit is one whole PES packet.
    for (const Bytes& u : p.units) {
        ASSERT_GE(u.size(), 6u);
        EXPECT_EQ(u[0], 0x00);
        EXPECT_EQ(u[1], 0x00);
        EXPECT_EQ(u[2], 0x01);
        // The length field counts the bytes after the 6-byte start: 0x01 0x0A is 266, so the unit
        // has 272 bytes. Zero means the length is left open, which is allowed for video, so there
        // is nothing to compare.
        const std::size_t len = std::size_t(u[4]) << 8 | u[5];
        if (len) {
            EXPECT_EQ(u.size(), 6 + len);
        }
    }
    for (std::uint16_t pid = 0; pid < 0x1FFF; ++pid)
        if (const CBasePID* st = p.GetPIDState(pid)) {
            EXPECT_EQ(st->continuity_counter_error, 0) << pid;
        }
}

TEST_P(FfmpegStreams, OneRemovedPayloadPacketIsOneContinuityError)
{
    // Cut one payload packet of an elementary stream, past the middle, not a
    // unit start.
    std::size_t cut = ts.size() / 188 / 2;
    for (; cut < ts.size() / 188; ++cut) {
        const std::uint8_t* p = &ts[cut * 188];
        const std::uint16_t pid = pid_of(p);
        // Payload-only packets carry no PCR, so the cut removes payload and nothing else.
        if (pid >= 0x100 && pid < kNullPID && (p[3] >> 4 & 3) == 1 && !(p[1] & 0x40))
            break;
    }
    ASSERT_LT(cut, ts.size() / 188);
    const std::uint16_t pid = pid_of(&ts[cut * 188]);
    Bytes damaged = ts;
    damaged.erase(damaged.begin() + cut * 188, damaged.begin() + (cut + 1) * 188);
    LogParser whole(true, false), cutOne(true, false);
    whole.Process(ts.data(), ts.size());
    cutOne.Process(damaged.data(), damaged.size());
    EXPECT_EQ(cutOne.n_cc, 1u);
    EXPECT_EQ(cutOne.cc_pids, std::vector<std::uint16_t>{pid});
    // The unit with the hole is not delivered.
    EXPECT_EQ(cutOne.n_pes_unit + 1, whole.n_pes_unit);
}

TEST_P(FfmpegStreams, ChunkingDoesNotChangeTheCallbacks)
{
    LogParser whole;
    whole.Process(ts.data(), ts.size());
    // More log entries than packets, so the comparisons below have real content.
    ASSERT_GT(whole.log.size(), ts.size() / 188);
    std::mt19937 rng(1234);
    // The sizes sit on and around the 188-byte packet, so chunk ends fall at shifting places
    // inside packets; 0 stands for a random size per call. The fixed seed makes a failure
    // repeatable.
    for (std::size_t chunk : {std::size_t(1), std::size_t(7), std::size_t(187), std::size_t(188), std::size_t(189),
                              std::size_t(4096), std::size_t(0)}) {
        LogParser p;
        std::uniform_int_distribution<std::size_t> pick(1, 3000);
        for (std::size_t at = 0; at < ts.size();) {
            const std::size_t n = std::min(chunk ? chunk : pick(rng), ts.size() - at);
            p.Process(ts.data() + at, n);
            at += n;
        }
        ASSERT_EQ(p.log.size(), whole.log.size()) << "chunk " << chunk;
        EXPECT_TRUE(p.log == whole.log) << "chunk " << chunk;
    }
}

namespace {

using SectionKey = std::tuple<std::uint16_t, std::uint8_t, std::uint32_t>;  // PID, table_id, CRC

// Context for the libdvbpsi callback, since a section does not carry its PID. out is borrowed from
// dvbpsi_sections.
struct Gathered {
    std::vector<SectionKey>* out;
    std::uint16_t pid;
};

void gather(dvbpsi_t* h, dvbpsi_psi_section_t* s)
{
    auto* g = static_cast<Gathered*>(h->p_sys);
    for (dvbpsi_psi_section_t* x = s; x; x = x->p_next)
        if (dvbpsi_ValidPSISection(x) && x->b_syntax_indicator) {
            // The CRC field as it stands at the section's end.
            const std::uint8_t* c = x->p_payload_end;
            g->out->emplace_back(g->pid, x->i_table_id,
                                 std::uint32_t(c[0]) << 24 | std::uint32_t(c[1]) << 16 | std::uint32_t(c[2]) << 8 |
                                     c[3]);
        }
    // The callback owns the chain it is given; the keys are copied out by now.
    dvbpsi_DeletePSISections(s);
}

// Sections libdvbpsi gathers on the given PIDs, in stream order.
std::vector<SectionKey> dvbpsi_sections(const Bytes& ts, const std::set<std::uint16_t>& pids)
{
    std::vector<SectionKey> out;
    std::map<std::uint16_t, dvbpsi_t*> handles;
    // Handles keep pointers into this map, which holds its elements in place as more PIDs are
    // added.
    std::map<std::uint16_t, Gathered> ctx;
    for (std::uint16_t pid : pids) {
        dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
        ctx[pid] = Gathered{&out, pid};
        h->p_sys = &ctx[pid];
        // A bare decoder with no table-specific parsing: it assembles sections of up to 4096 bytes
        // and hands them to gather.
        h->p_decoder =
            static_cast<dvbpsi_decoder_t*>(dvbpsi_decoder_new(&gather, 4096, true, sizeof(dvbpsi_decoder_t)));
        handles[pid] = h;
    }
    Bytes copy = ts;
    for (std::size_t i = 0; i + 188 <= copy.size(); i += 188) {
        auto it = handles.find(pid_of(&copy[i]));
        if (it != handles.end())
            dvbpsi_packet_push(it->second, &copy[i]);
    }
    for (auto& h : handles) {
        // The decoder goes first, while the handle that points to it still exists.
        dvbpsi_decoder_delete(h.second->p_decoder);
        h.second->p_decoder = nullptr;
        dvbpsi_delete(h.second);
    }
    return out;
}

// Notes the key of a table as its handler is called, then passes the call on so that LogParser
// still does its own work.
class SectionLog : public LogParser {
public:
    SectionLog() : LogParser(true, false) {}
    std::vector<SectionKey> seen;
    int OnPAT(CPAT* t) override
    {
        seen.emplace_back(0, t->table_id, t->CRC);
        return LogParser::OnPAT(t);
    }
    int OnPMT(CBaseMpegProgram* prog, CPMT* t) override
    {
        seen.emplace_back(prog->map_PID.program_map_PID, t->table_id, t->CRC);
        return LogParser::OnPMT(prog, t);
    }
    int OnSDT(CSDT* t) override
    {
        seen.emplace_back(0x11, t->table_id, t->CRC);
        return LogParser::OnSDT(t);
    }
};

}  // namespace

TEST_P(FfmpegStreams, EverySectionLibdvbpsiFindsReachesItsHandler)
{
    SectionLog p;
    p.Process(ts.data(), ts.size());
    // The PID set below is read from the last PAT, so parsing has to come first and leave a valid
    // one.
    ASSERT_TRUE(p.m_PAT.IsValid());
    std::set<std::uint16_t> pids = {0x00, 0x11};
    for (auto& e : p.m_PAT.m_pLast->program_map)
        pids.insert(e.first);
    std::vector<SectionKey> want = dvbpsi_sections(ts, pids);
    ASSERT_GT(want.size(), 4u);
    // Compares order and repeats as well as content, so a table sent ten times must reach its
    // handler ten times.
    EXPECT_EQ(p.seen, want);
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, FfmpegStreams, ::testing::ValuesIn(kStreams),
                         [](const auto& i) { return std::string(i.param.name); });

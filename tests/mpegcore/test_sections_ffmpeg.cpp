// Real sections: transport streams written by ffmpeg (several programs and
// stream types) are split into sections, parsed here and by GStreamer's
// MPEG-TS library, compared, and rendered back.
#include <gtest/gtest.h>

#include <ostream>

// Runs each set of ffmpeg arguments through one parameterized test. The PAT on PID 0 is parsed by
// both libraries, compared and rendered back; its program_map then supplies the PIDs on which PMT
// sections are looked up, and each of those goes through the same steps. Helpers reduce both sides
// to plain maps or byte vectors that one EXPECT_EQ can compare. GStreamer has to be initialized
// before the first section is built, which the fixture does once for the suite.
#define GST_USE_UNSTABLE_API 1
#include <gst/gst.h>
#include <gst/mpegts/mpegts.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <map>
#include <string>
#include <vector>

#include "mpegcore/PAT.h"
#include "mpegcore/PMT.h"
#include "mpegcore/mpeg2_descriptors.h"
#include "section_helpers.h"

using namespace mpegcore;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct StreamCase {
    const char* name;
    std::string args;  // ffmpeg arguments between the inputs and the output
};
// GoogleTest finds this overload by argument-dependent lookup and shows the case name in place of
// a raw dump of the object.
inline void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.name;
}

Bytes make_ts(const StreamCase& c)
{
    return vttest::make_ffmpeg_ts(c.args, "64x48", 0.3);
}

// Keyed by PID like program_map, so both sides compare directly. A null array gives an empty map.
std::map<std::uint16_t, std::uint16_t> gst_pat(GstMpegtsSection* s)
{
    std::map<std::uint16_t, std::uint16_t> p;
    GPtrArray* a = gst_mpegts_section_get_pat(s);
    for (guint i = 0; a && i < a->len; ++i) {
        auto* prog = static_cast<GstMpegtsPatProgram*>(g_ptr_array_index(a, i));
        p[prog->network_or_program_map_PID] = prog->program_number;
    }
    if (a)
        g_ptr_array_unref(a);
    return p;
}

Bytes rendered(const CBaseMpegTable& t)
{
    // Pointers do not convert to bytes, so the braces select the iterator-range constructor and
    // copy the buffer.
    return {t.GetBuffer(), t.GetBuffer() + t.GetSizeBuffer()};
}

}  // namespace

class FfmpegSections : public ::testing::TestWithParam<StreamCase> {
protected:
    static void SetUpTestSuite()
    {
        gst_init(nullptr, nullptr);
        gst_mpegts_initialize();
    }
};

TEST_P(FfmpegSections, ParseLikeGstreamerAndRenderBack)
{
    const Bytes ts = make_ts(GetParam());
    ASSERT_FALSE(ts.empty()) << "ffmpeg did not write the stream";

    auto pats = sectest::sections_on_pid(ts, 0);
    ASSERT_FALSE(pats.empty());
    CPacketWrapper<CPAT> pat;
    auto r = sectest::reader_over(pats.front());
    ASSERT_TRUE(pat.Parser(r));
    // The section takes ownership of its data and releases it through GLib, so it gets a g_memdup2
    // copy and not the vector's own storage.
    GstMpegtsSection* gs = gst_mpegts_section_new(
        0, static_cast<guint8*>(g_memdup2(pats.front().data(), pats.front().size())), pats.front().size());
    ASSERT_NE(gs, nullptr);
    std::map<std::uint16_t, std::uint16_t> ours;
    for (auto& e : pat.m_pLast->program_map)
        ours[e.first] = e.second.program_number;
    EXPECT_EQ(ours, gst_pat(gs));
    EXPECT_EQ(pat.m_pLast->transport_stream_id, gs->subtable_extension);
    gst_mpegts_section_unref(gs);
    ASSERT_TRUE(pat.m_pLast->RenderTable());
    EXPECT_EQ(rendered(*pat.m_pLast), pats.front());

    std::size_t streams = 0;
    for (auto& prog : pat.m_pLast->program_map) {
        // Program number 0 announces the network PID, which carries no PMT.
        if (prog.second.program_number == 0)
            continue;
        const std::uint16_t pid = prog.first;
        auto pmts = sectest::sections_on_pid(ts, pid);
        ASSERT_FALSE(pmts.empty()) << "no PMT on PID " << pid;
        for (const Bytes& sec : pmts) {
            CPacketWrapper<CPMT> w;
            // The reader works on a copy, so sec stays the untouched reference for GStreamer and
            // for the final byte comparison.
            Bytes copy = sec;
            auto rp = sectest::reader_over(copy);
            ASSERT_TRUE(w.Parser(rp));
            const CPMT& pmt = *w.m_pLast;
            EXPECT_EQ(pmt.program_number, prog.second.program_number);

            GstMpegtsSection* g =
                gst_mpegts_section_new(pid, static_cast<guint8*>(g_memdup2(sec.data(), sec.size())), sec.size());
            ASSERT_NE(g, nullptr);
            // gp belongs to g, so it may be used only until the unref further down.
            const GstMpegtsPMT* gp = gst_mpegts_section_get_pmt(g);
            ASSERT_NE(gp, nullptr);
            EXPECT_EQ(pmt.PCR_PID, gp->pcr_pid);
            EXPECT_EQ(pmt.descriptors.descriptor.size(), gp->descriptors->len);
            ASSERT_EQ(pmt.stream_map.size(), gp->streams->len);
            for (guint i = 0; i < gp->streams->len; ++i) {
                auto* st = static_cast<GstMpegtsPMTStream*>(g_ptr_array_index(gp->streams, i));
                ASSERT_EQ(pmt.stream_map.count(st->pid), 1u);
                const CBaseStreamTypeMap& e = *pmt.stream_map.at(st->pid);
                EXPECT_EQ(e.stream_type, st->stream_type);
                // Fatal on purpose: the loop below advances a list iterator in step with k and
                // would run past the end if the lengths differed.
                ASSERT_EQ(e.descriptors.descriptor.size(), st->descriptors->len);
                auto it = e.descriptors.descriptor.begin();
                for (guint k = 0; k < st->descriptors->len; ++k, ++it) {
                    auto* d = static_cast<GstMpegtsDescriptor*>(g_ptr_array_index(st->descriptors, k));
                    EXPECT_EQ((*it)->descriptor_tag, d->tag);
                    EXPECT_EQ((*it)->descriptor_length, d->length);
                    gchar* lang = nullptr;
                    if (d->tag == 0x0A && gst_mpegts_descriptor_parse_iso_639_language_idx(d, 0, &lang, nullptr)) {
                        // A non-null cast shows that the parser built the typed class for tag
                        // 0x0A.
                        auto iso = std::dynamic_pointer_cast<ISO_639_language_descriptor>(*it);
                        ASSERT_NE(iso, nullptr);
                        EXPECT_EQ(std::string(iso->language_list.front().ISO_639_language_code, 3), lang);
                        g_free(lang);
                    }
                }
                ++streams;
            }
            gst_mpegts_section_unref(g);

            ASSERT_TRUE(w.m_pLast->RenderTable());
            EXPECT_EQ(vttest::to_hex(rendered(*w.m_pLast)), vttest::to_hex(sec));
        }
    }
    // Keeps the test from passing without comparing a stream; the smallest cases map one video and
    // one audio.
    EXPECT_GE(streams, 2u);
}

// In the first case the five -map options number the outputs 0 to 4, so program 1 owns streams 0
// and 1 and program 7 owns 2, 3 and 4. The second case moves the PMT to PID 0x0ABC, which is found
// only by following the PAT. Names become test name suffixes and must stay alphanumeric and
// unique.
INSTANTIATE_TEST_SUITE_P(
    Streams, FfmpegSections,
    ::testing::Values(
        StreamCase{"TwoProgramsFiveStreams",
                   "-map 0:v -map 1:a -map 2:v -map 3:a -map 1:a -c:v:0 mpeg2video -c:v:1 libx264"
                   " -c:a:0 mp2 -c:a:1 ac3 -c:a:2 aac -metadata:s:a:0 language=eng -metadata:s:a:1 language=deu"
                   " -program program_num=1:title=One:st=0:st=1 -program program_num=7:title=Two:st=2:st=3:st=4"},
        StreamCase{"OneProgramOtherPids",
                   "-map 0:v -map 1:a -c:v mpeg2video -c:a mp2 -metadata:s:a:0 language=fra"
                   " -mpegts_pmt_start_pid 0x0ABC -mpegts_start_pid 0x0321 -mpegts_service_id 0x4455"},
        StreamCase{"H264Ac3", "-map 0:v -map 3:a -c:v libx264 -c:a ac3 -mpegts_flags system_b"}),
    [](const auto& info) { return std::string(info.param.name); });

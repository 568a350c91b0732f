// Cross-checks with independent implementations: sections built by
// GStreamer's MPEG-TS library and by libdvbpsi parse here to the same values,
// and sections rendered here parse there to the same values.
#include <gtest/gtest.h>

#include <gst/gst.h>
// Checks PAT, PMT, CAT and TSDT handling in both directions. In one direction a foreign library
// builds a section, which is parsed here, compared field by field and rendered again; in the other
// a table object is filled by hand, rendered, and read by GStreamer. Raw sections travel between
// the libraries as byte vectors, and descriptor loops are flattened to bytes so that typed and raw
// forms can be compared. Each test initializes GStreamer through gst_ready before it touches a
// section.
#define GST_USE_UNSTABLE_API 1
#include <gst/mpegts/mpegts.h>

#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/cat.h>

#include <cstring>
#include <map>
#include <vector>

#include "mpegcore/CAT.h"
#include "mpegcore/PAT.h"
#include "mpegcore/PMT.h"
#include "mpegcore/TSDT.h"
#include "mpegcore/mpeg2_descriptors.h"
#include "section_helpers.h"

using namespace mpegcore;
using sectest::reader_over;

namespace {

struct GstInit {
    GstInit()
    {
        gst_init(nullptr, nullptr);
        gst_mpegts_initialize();
    }
};
void gst_ready()
{
    // A function-local static is constructed on the first call only, so each test can call this
    // and still run alone or in any order.
    static GstInit once;
}

using Bytes = std::vector<std::uint8_t>;

// Bytes of a section GStreamer built; the section is released.
Bytes packetize(GstMpegtsSection* s)
{
    gsize n = 0;
    guint8* d = gst_mpegts_section_packetize(s, &n);
    // The buffer from gst_mpegts_section_packetize belongs to the section, so it is copied out
    // before the unref.
    Bytes out(d, d + n);
    gst_mpegts_section_unref(s);
    return out;
}

// Holds one section reference and gives it back in the destructor, which also runs when a fatal
// assertion leaves the test early. s is null if GStreamer refuses the bytes, so tests check it
// before use.
struct GstParsed {
    GstMpegtsSection* s = nullptr;
    GstParsed(guint16 pid, const Bytes& b)
    {
        // GStreamer takes over the buffer and frees it with GLib, hence the duplicate.
        s = gst_mpegts_section_new(pid, static_cast<guint8*>(g_memdup2(b.data(), b.size())), b.size());
    }
    ~GstParsed()
    {
        if (s)
            gst_mpegts_section_unref(s);
    }
};

// A descriptor list written out as bytes (tag, length, body per descriptor).
Bytes list_bytes(const VTDescriptorList& l)
{
    Bytes out(4096);
    std::size_t n;
    {
        ts_writer w(out.data(), out.size());
        // Fatal assertions need a function returning void, so helpers that return a value use
        // EXPECT.
        EXPECT_TRUE(l.write(w));
        // Flushing comes before the byte count is read, and the inner block ends the writer before
        // the vector is resized.
        w.flush();
        n = w.getWritedBytes();
    }
    out.resize(n);
    return out;
}

Bytes gst_list_bytes(GPtrArray* descriptors)
{
    Bytes out;
    for (guint i = 0; descriptors && i < descriptors->len; ++i) {
        auto* d = static_cast<GstMpegtsDescriptor*>(g_ptr_array_index(descriptors, i));
        // data starts at the tag byte, so two header bytes are added to the body length. Tag 0x03
        // with body 0x48 has length 1 and yields the three bytes 03 01 48.
        out.insert(out.end(), d->data, d->data + 2 + d->length);
    }
    return out;
}

using Programs = std::map<std::uint16_t, std::uint16_t>;  // PID -> program_number

Programs programs_of(const CPAT& pat)
{
    Programs p;
    for (auto& e : pat.program_map)
        p[e.first] = e.second.program_number;
    return p;
}

Programs gst_programs(GstMpegtsSection* s)
{
    Programs p;
    GPtrArray* a = gst_mpegts_section_get_pat(s);
    // A PAT without programs has to give an array of length 0, not null. On null the failure is
    // recorded and the loop is skipped.
    EXPECT_NE(a, nullptr);
    for (guint i = 0; a && i < a->len; ++i) {
        auto* prog = static_cast<GstMpegtsPatProgram*>(g_ptr_array_index(a, i));
        p[prog->network_or_program_map_PID] = prog->program_number;
    }
    if (a)
        g_ptr_array_unref(a);
    return p;
}

}  // namespace

class PatWithGstreamer : public ::testing::TestWithParam<Programs> {
protected:
    void SetUp() override { gst_ready(); }
};

TEST_P(PatWithGstreamer, BuiltThereParsedHere)
{
    GPtrArray* progs = gst_mpegts_pat_new();
    for (auto& e : GetParam()) {
        GstMpegtsPatProgram* p = gst_mpegts_pat_program_new();
        p->program_number = e.second;
        p->network_or_program_map_PID = e.first;
        g_ptr_array_add(progs, p);
    }
    // The section takes ownership of progs, and packetize then releases the section, so nothing is
    // freed here.
    GstMpegtsSection* s = gst_mpegts_section_from_pat(progs, 0x1234);
    Bytes b = packetize(s);

    CPacketWrapper<CPAT> w;
    auto r = reader_over(b);
    ASSERT_TRUE(w.Parser(r));
    const CPAT& pat = *w.m_pLast;
    EXPECT_EQ(pat.transport_stream_id, 0x1234);
    // section_length counts the bytes after its own field, and three bytes come before that point.
    // An empty PAT has length 9 (5 header bytes and a 4-byte CRC) and is 12 bytes in all.
    EXPECT_EQ(pat.section_length + 3u, b.size());
    EXPECT_EQ(programs_of(pat), GetParam());

    // And back: rendered here, parsed there.
    ASSERT_TRUE(w.m_pLast->RenderTable());
    Bytes out(w.m_pLast->GetBuffer(), w.m_pLast->GetBuffer() + w.m_pLast->GetSizeBuffer());
    GstParsed back(0, out);
    ASSERT_NE(back.s, nullptr) << "GStreamer rejects the rendered PAT (CRC or length)";
    EXPECT_EQ(back.s->subtable_extension, 0x1234);
    EXPECT_EQ(gst_programs(back.s), GetParam());
}

TEST_P(PatWithGstreamer, RenderedHereParsedThere)
{
    // No parse has filled this table, so each header field is set by hand. Reserved fields get all
    // their bits set: 3 for two bits, 7 for three.
    CPAT pat(nullptr, 1024);
    pat.table_id = 0;
    pat.section_syntax_indicator = 1;
    pat.reserved = 3;
    pat.transport_stream_id = 0x0BAD;
    pat.reserved1 = 3;
    pat.version_number = 17;
    pat.current_next_indicator = 1;
    for (auto& e : GetParam()) {
        CBaseMpegProgram p;
        p.program_number = e.second;
        p.reserved = 7;
        // The PID is held twice, in the entry and as the map key, and the two must agree.
        p.map_PID.program_map_PID = e.first;
        pat.program_map[e.first] = p;
    }
    ASSERT_TRUE(pat.RenderTable());
    Bytes out(pat.GetBuffer(), pat.GetBuffer() + pat.GetSizeBuffer());
    GstParsed g(0, out);
    ASSERT_NE(g.s, nullptr);
    EXPECT_EQ(g.s->table_id, 0);
    EXPECT_EQ(g.s->subtable_extension, 0x0BAD);
    EXPECT_EQ(g.s->version_number, 17);
    // The test does not assign CRC, so equality shows that the member matches the CRC GStreamer
    // read from the rendered bytes.
    EXPECT_EQ(g.s->crc, pat.CRC);
    EXPECT_EQ(gst_programs(g.s), GetParam());
}

// Covers an empty table, one program, and a mix with network entry 0 and the largest program
// number, 0xFFFF. The generated set has PIDs from 0x20 to 0x275 in steps of 3 and takes 8 + 200 *
// 4 + 4 = 812 bytes, within the 1024 a PAT section may have.
INSTANTIATE_TEST_SUITE_P(Programs, PatWithGstreamer,
                         ::testing::Values(Programs{}, Programs{{0x100, 1}},
                                           Programs{{0x10, 0}, {0x100, 1}, {0x200, 2}, {0x1FFE, 0xFFFF}}, [] {
                                               Programs p;
                                               for (int i = 0; i < 200; ++i)
                                                   p[0x20 + 3 * i] = i + 1;
                                               return p;
                                           }()));

// ---- PMT

namespace {

// Takes the body alone; GStreamer adds the tag and length bytes and copies the data, so a
// temporary may be passed.
GstMpegtsDescriptor* custom(guint8 tag, const Bytes& body)
{
    return gst_mpegts_descriptor_from_custom(tag, body.data(), body.size());
}

struct StreamSpec {
    std::uint8_t type;
    std::uint16_t pid;
    // A function and not a ready list, because the PMT takes ownership of the descriptors and each
    // build needs fresh ones. Lambdas without captures convert to this pointer type.
    std::vector<GstMpegtsDescriptor*> (*descriptors)();
};

Bytes gst_pmt_bytes(const std::vector<StreamSpec>& streams)
{
    GstMpegtsPMT* pmt = gst_mpegts_pmt_new();
    pmt->pcr_pid = 0x101;
    pmt->program_number = 0x2A;
    guint8 cuei_extra[] = {0xAB, 0xCD};
    g_ptr_array_add(pmt->descriptors, gst_mpegts_descriptor_from_registration("CUEI", cuei_extra, 2));
    // A CA descriptor body: system ID 0x0B00, then 0xE200, which is three set reserved bits over
    // the 13-bit PID 0x200, then two private bytes.
    g_ptr_array_add(pmt->descriptors, custom(0x09, {0x0B, 0x00, 0xE2, 0x00, 0x01, 0x02}));
    for (const StreamSpec& sp : streams) {
        GstMpegtsPMTStream* st = gst_mpegts_pmt_stream_new();
        st->stream_type = sp.type;
        st->pid = sp.pid;
        for (GstMpegtsDescriptor* d : sp.descriptors())
            g_ptr_array_add(st->descriptors, d);
        g_ptr_array_add(pmt->streams, st);
    }
    // Ownership of pmt, with its streams and descriptors, passes to the section, which packetize
    // releases.
    return packetize(gst_mpegts_section_from_pmt(pmt, 0x1000));
}

// PIDs must stay distinct and ascending when entries are added, because stream_map is keyed by PID
// and the caller expects identical bytes back. The last entry covers an empty descriptor loop.
std::vector<StreamSpec> sample_streams()
{
    return {
        {0x02, 0x101,
         [] {
             return std::vector<GstMpegtsDescriptor*>{custom(0x02, {0x48, 0x00, 0x5F})};
         }},
        {0x03, 0x102,
         [] {
             return std::vector<GstMpegtsDescriptor*>{gst_mpegts_descriptor_from_iso_639_language("eng"),
                                                      custom(0x03, {0x48})};
         }},
        {0x06, 0x103,
         [] {
             // A DVB tag this library keeps generic, and an ISO 639 loop of two.
             return std::vector<GstMpegtsDescriptor*>{custom(0x6A, {0x00}),
                                                      custom(0x0A, {'d', 'e', 'u', 1, 'f', 'r', 'a', 2})};
         }},
        {0x1B, 0x1FF, [] { return std::vector<GstMpegtsDescriptor*>{}; }},
    };
}

}  // namespace

TEST(PmtWithGstreamer, BuiltThereParsedHereAndBack)
{
    gst_ready();
    Bytes b = gst_pmt_bytes(sample_streams());
    // Both parsers read the same bytes, so GStreamer's values are the reference. gp below points
    // into ref.s and lives as long as ref.
    GstParsed ref(0x1000, b);
    ASSERT_NE(ref.s, nullptr);
    const GstMpegtsPMT* gp = gst_mpegts_section_get_pmt(ref.s);
    ASSERT_NE(gp, nullptr);

    CPacketWrapper<CPMT> w;
    auto r = reader_over(b);
    ASSERT_TRUE(w.Parser(r));
    const CPMT& pmt = *w.m_pLast;
    EXPECT_EQ(pmt.program_number, ref.s->subtable_extension);
    EXPECT_EQ(pmt.version_number, ref.s->version_number);
    EXPECT_EQ(pmt.PCR_PID, gp->pcr_pid);
    // Writes the parsed descriptors out again and compares them with the raw loop, which also
    // covers bodies that have no field checks.
    EXPECT_EQ(list_bytes(pmt.descriptors), gst_list_bytes(gp->descriptors));
    auto reg = pmt.descriptors.find_as<registration_descriptor>(0x05);
    ASSERT_NE(reg, nullptr);
    // The four characters of "CUEI" read as a big-endian number: 43 55 45 49.
    EXPECT_EQ(reg->format_identifier, 0x43554549u);
    EXPECT_EQ(reg->additional_identification_info[1], 0xCD);
    auto ca = pmt.descriptors.find_as<CA_descriptor>(0x09);
    ASSERT_NE(ca, nullptr);
    EXPECT_EQ(ca->CA_PID, 0x200);
    EXPECT_EQ(ca->private_data_byte[1], 0x02);

    ASSERT_EQ(pmt.stream_map.size(), gp->streams->len);
    for (guint i = 0; i < gp->streams->len; ++i) {
        auto* gs = static_cast<GstMpegtsPMTStream*>(g_ptr_array_index(gp->streams, i));
        // Fatal, because at() on the next line throws for a missing key.
        ASSERT_EQ(pmt.stream_map.count(gs->pid), 1u) << gs->pid;
        const CBaseStreamTypeMap& e = *pmt.stream_map.at(gs->pid);
        EXPECT_EQ(e.stream_type, gs->stream_type);
        EXPECT_EQ(list_bytes(e.descriptors), gst_list_bytes(gs->descriptors)) << gs->pid;
        // Typed where GStreamer decodes the same descriptor.
        gchar* lang = nullptr;
        for (guint k = 0; k < gs->descriptors->len; ++k) {
            auto* d = static_cast<GstMpegtsDescriptor*>(g_ptr_array_index(gs->descriptors, k));
            if (d->tag == 0x0A && gst_mpegts_descriptor_parse_iso_639_language_idx(d, 0, &lang, nullptr)) {
                // find_as searches by tag, which is enough here since no sample stream has more
                // than one descriptor with tag 0x0A.
                auto ours = e.descriptors.find_as<ISO_639_language_descriptor>(0x0A);
                ASSERT_NE(ours, nullptr);
                EXPECT_EQ(std::string(ours->language_list.front().ISO_639_language_code, 3), lang);
                // For PID 0x103 the body is 8 bytes at 4 per entry, so both sides must report two
                // languages, with "deu" first.
                EXPECT_EQ(ours->language_list.size(), gst_mpegts_descriptor_parse_iso_639_language_nb(d));
                g_free(lang);
            }
        }
    }

    // GStreamer writes streams in the order given, which is PID order here,
    // so the section renders back to the very same bytes.
    ASSERT_TRUE(w.m_pLast->RenderTable());
    Bytes out(w.m_pLast->GetBuffer(), w.m_pLast->GetBuffer() + w.m_pLast->GetSizeBuffer());
    EXPECT_EQ(vttest::to_hex(out), vttest::to_hex(b));
}

TEST(PmtWithGstreamer, RenderedHereParsedThere)
{
    gst_ready();
    CPMT pmt(nullptr, 1024);
    pmt.table_id = 2;
    pmt.section_syntax_indicator = 1;
    pmt.reserved = 3;
    pmt.program_number = 7;
    pmt.reserved1 = 3;
    pmt.version_number = 5;
    pmt.current_next_indicator = 1;
    pmt.reserved2 = 7;
    // PID 0x1FFF as PCR_PID means that the program has no PCR.
    pmt.PCR_PID = 0x1FFF;
    pmt.reserved3 = 0xF;
    auto std_d = std::make_shared<STD_descriptor>();
    // descriptor_length is set by hand and must match the body: seven reserved bits and one flag
    // make one byte.
    std_d->descriptor_length = 1;
    std_d->reserved = 0x7F;
    std_d->leak_valid_flag = 1;
    pmt.descriptors.descriptor.push_back(std_d);
    // Each pass changes type, PID and language count together, so a mix-up between streams shows:
    // i = 2 gives type 0x11, PID 0x2FE and three languages.
    for (int i = 0; i < 3; ++i) {
        auto e = std::make_shared<CBaseStreamTypeMap>();
        e->stream_type = static_cast<std::uint8_t>(0x0F + i);
        e->reserved1 = 7;
        e->elementary_PID = static_cast<std::uint16_t>(0x300 - i);  // inserted out of order
        e->reserved2 = 0xF;
        auto lang = std::make_shared<ISO_639_language_descriptor>();
        for (int k = 0; k <= i; ++k)
            lang->language_list.push_back({{'a', 'b', char('c' + k)}, std::uint8_t(k)});
        // An entry is three letters and one type byte, so i = 2 gives 4 * 3 = 12.
        lang->descriptor_length = static_cast<std::uint8_t>(4 * (i + 1));
        e->descriptors.descriptor.push_back(lang);
        pmt.stream_map[e->elementary_PID] = e;
    }
    ASSERT_TRUE(pmt.RenderTable());
    Bytes out(pmt.GetBuffer(), pmt.GetBuffer() + pmt.GetSizeBuffer());
    GstParsed g(0x1000, out);
    ASSERT_NE(g.s, nullptr);
    const GstMpegtsPMT* gp = gst_mpegts_section_get_pmt(g.s);
    ASSERT_NE(gp, nullptr);
    EXPECT_EQ(g.s->subtable_extension, 7);
    EXPECT_EQ(g.s->version_number, 5);
    EXPECT_EQ(gp->pcr_pid, 0x1FFF);
    ASSERT_EQ(gp->descriptors->len, 1u);
    // The test sets no descriptor_tag, so 0x11 has to come from STD_descriptor itself.
    EXPECT_EQ(static_cast<GstMpegtsDescriptor*>(g_ptr_array_index(gp->descriptors, 0))->tag, 0x11);
    ASSERT_EQ(gp->streams->len, 3u);
    // Ascending PIDs reverse the build order. Index 0 here is the stream built last, with PID
    // 0x2FE, type 0x11 and three languages; index 2 is the first, with PID 0x300, type 0x0F and
    // one.
    for (guint i = 0; i < 3; ++i) {
        auto* gs = static_cast<GstMpegtsPMTStream*>(g_ptr_array_index(gp->streams, i));
        EXPECT_EQ(gs->pid, 0x2FE + i);  // ascending PID order
        EXPECT_EQ(gs->stream_type, 0x11 - i);
        ASSERT_EQ(gs->descriptors->len, 1u);
        auto* d = static_cast<GstMpegtsDescriptor*>(g_ptr_array_index(gs->descriptors, 0));
        EXPECT_EQ(gst_mpegts_descriptor_parse_iso_639_language_nb(d), 3 - i);
    }
}

// ---- CAT (libdvbpsi builds it) and TSDT

namespace {

// Returns the first generated section as bytes, or an empty vector if libdvbpsi generates none,
// which the caller's size check catches.
Bytes dvbpsi_cat_bytes(const std::vector<Bytes>& caBodies)
{
    dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
    dvbpsi_cat_t cat;
    dvbpsi_cat_init(&cat, 9, true);
    for (const Bytes& body : caBodies)
        dvbpsi_cat_descriptor_add(&cat, 0x09, static_cast<uint8_t>(body.size()), const_cast<uint8_t*>(body.data()));
    dvbpsi_psi_section_t* sec = dvbpsi_cat_sections_generate(h, &cat);
    Bytes out;
    // i_length excludes the first three bytes of the section. The two bodies used below take 6 and
    // 9 bytes with their headers, so i_length is 5 + 15 + 4 = 24 and 27 bytes are copied.
    if (sec)
        out.assign(sec->p_data, sec->p_data + sec->i_length + 3);
    dvbpsi_DeletePSISections(sec);
    // cat lives on the stack, so only the descriptors it holds are freed. The handle goes last,
    // after the objects made with it.
    dvbpsi_cat_empty(&cat);
    dvbpsi_delete(h);
    return out;
}

}  // namespace

TEST(CatWithOracles, BuiltByLibdvbpsiParsedHereRenderedForGstreamer)
{
    gst_ready();
    const std::vector<Bytes> bodies = {{0x0B, 0x00, 0xE2, 0x00}, {0x18, 0x10, 0xE3, 0x01, 0xAA, 0xBB, 0xCC}};
    Bytes b = dvbpsi_cat_bytes(bodies);
    // Eight header bytes and a 4-byte CRC make 12, so a larger size means that the descriptor loop
    // is not empty.
    ASSERT_GT(b.size(), 12u);
    CPacketWrapper<CCAT> w;
    auto r = reader_over(b);
    ASSERT_TRUE(w.Parser(r));
    const CCAT& cat = *w.m_pLast;
    EXPECT_EQ(cat.table_id, 0x01);
    EXPECT_EQ(cat.version_number, 9);
    ASSERT_EQ(cat.descriptors.descriptor.size(), 2u);
    auto it = cat.descriptors.descriptor.begin();
    auto first = std::dynamic_pointer_cast<CA_descriptor>(*it);
    auto second = std::dynamic_pointer_cast<CA_descriptor>(*++it);
    // Both casts must succeed before the fields are read; a generic descriptor object would give
    // null here.
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->CA_system_ID, 0x0B00);
    EXPECT_EQ(first->CA_PID, 0x200);
    EXPECT_EQ(second->CA_system_ID, 0x1810);
    // The bytes E3 01 hold three reserved bits above the PID, leaving 0x301.
    EXPECT_EQ(second->CA_PID, 0x301);
    EXPECT_EQ(second->private_data_byte[2], 0xCC);

    ASSERT_TRUE(w.m_pLast->RenderTable());
    Bytes out(w.m_pLast->GetBuffer(), w.m_pLast->GetBuffer() + w.m_pLast->GetSizeBuffer());
    EXPECT_EQ(out, b);
    GstParsed g(1, out);
    ASSERT_NE(g.s, nullptr);
    GPtrArray* d = gst_mpegts_section_get_cat(g.s);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->len, 2u);
    guint16 sys = 0, pid = 0;
    // Index 1 is the longer descriptor, so a wrong length for the first one would shift what is
    // read here. Private data is not requested, hence the null pointers.
    ASSERT_TRUE(gst_mpegts_descriptor_parse_ca(static_cast<GstMpegtsDescriptor*>(g_ptr_array_index(d, 1)), &sys, &pid,
                                               nullptr, nullptr));
    EXPECT_EQ(sys, 0x1810);
    EXPECT_EQ(pid, 0x301);
    // The array from gst_mpegts_section_get_cat is the caller's to release, unlike the PMT pointer
    // used in the tests above.
    g_ptr_array_unref(d);
}

TEST(TsdtWithGstreamer, RenderedHereParsedThere)
{
    gst_ready();
    CTSDT t(nullptr, 1024);
    t.table_id = 0x03;
    t.section_syntax_indicator = 1;
    t.reserved = 3;
    // A TSDT has 18 reserved bits where a PAT has its stream ID and two reserved bits; 0x3FFFF
    // sets all of them.
    t.reserved1 = 0x3FFFF;
    t.version_number = 2;
    t.current_next_indicator = 1;
    auto reg = std::make_shared<registration_descriptor>();
    // Counts the four identifier bytes alone, as no additional information is attached.
    reg->descriptor_length = 4;
    reg->format_identifier = 0x48444D56;  // "HDMV"
    t.descriptors.descriptor.push_back(reg);
    ASSERT_TRUE(t.RenderTable());
    // The section has 8 header bytes, one 6-byte descriptor and a 4-byte CRC, 18 in all. The loop
    // parser below therefore starts at offset 8 and gets 18 - 12 = 6 bytes.
    Bytes out(t.GetBuffer(), t.GetBuffer() + t.GetSizeBuffer());
    GstParsed g(2, out);
    ASSERT_NE(g.s, nullptr);
    EXPECT_EQ(g.s->version_number, 2);
    EXPECT_EQ(g.s->crc, t.CRC);
    // This GStreamer does not classify table 0x03 as a TSDT, so its loop is
    // handed to the library's own descriptor loop parser.
    GPtrArray* d = gst_mpegts_parse_descriptors(const_cast<guint8*>(out.data()) + 8, out.size() - 12);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->len, 1u);
    auto* gd = static_cast<GstMpegtsDescriptor*>(g_ptr_array_index(d, 0));
    EXPECT_EQ(gd->tag, 0x05);
    // Skips the tag and length bytes to compare the identifier in stream order.
    EXPECT_EQ(std::memcmp(gd->data + 2, "HDMV", 4), 0);
    g_ptr_array_unref(d);
}

// Section framing, CRC, the packet wrapper and the PAT, PMT, CAT and TSDT
// codecs on hand-made sections (CRC from libavutil).
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <vector>

#include "mpegcore/CAT.h"
#include "mpegcore/PAT.h"
#include "mpegcore/PMT.h"
#include "mpegcore/TSDT.h"
#include "mpegcore/mpeg2_descriptors.h"
#include "section_helpers.h"

using namespace mpegcore;
using sectest::reader_over;
using sectest::with_crc;
using vttest::hex;

namespace {

// Copies the filled part of the table's own buffer, so the result stays comparable after a later
// render or Clear rewrites that buffer.
std::vector<std::uint8_t> rendered(const CBaseMpegTable& t)
{
    return {t.GetBuffer(), t.GetBuffer() + t.GetSizeBuffer()};
}

}  // namespace

TEST(MpegCrc32, MatchesTheCheckValueAndLibavutil)
{
    const char* check = "123456789";
    EXPECT_EQ(mpeg2_crc32(reinterpret_cast<const std::uint8_t*>(check), 9), 0x0376E6E7u);
    std::vector<std::uint8_t> data(1000);
    // 131 is odd, so the pattern runs through all 256 byte values before it repeats.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 131 + 7);
    // The lengths sit on both sides of multiples of 8 and go down to 0 and up to the whole array.
    // The bound check below drops the pairs that would overrun it, such as 999 bytes from offset
    // 5.
    for (std::size_t n : {0u, 1u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 188u, 999u, 1000u})
        for (std::size_t at : {0u, 1u, 5u}) {  // unaligned starts too
            if (at + n <= data.size()) {
                EXPECT_EQ(mpeg2_crc32(data.data() + at, n), sectest::av_mpeg_crc(data.data() + at, n))
                    << n << "@" << at;
            }
        }
    // A section with its CRC appended checks to 0.
    auto s = with_crc("00 b0 0d 00 01 c1 00 00 00 01 e1 00");
    // This CRC has no final inversion and is appended most significant byte first, so running it
    // over data plus CRC leaves a zero remainder. Later tests use that to check a rendered section
    // without picking out its last four bytes.
    EXPECT_EQ(mpeg2_crc32(s.data(), s.size()), 0u);
}

TEST(BaseMpegTable, HeaderBitsAndClearKeepsHeader)
{
    CPAT pat(nullptr, 1024);
    auto s = with_crc("00 b0 0d 00 01 c1 00 00 00 01 e1 00");
    auto r = reader_over(s);
    ASSERT_TRUE(pat.read(r));
    EXPECT_EQ(pat.table_id, 0);
    EXPECT_EQ(pat.section_syntax_indicator, 1);
    EXPECT_EQ(pat.zero, 0);
    EXPECT_EQ(pat.reserved, 3);
    // 0xb0 splits into syntax indicator 1, zero bit 0, reserved 3 and four high length bits of 0;
    // 0x0d then gives 13. That counts what follows the length field: 5 fixed bytes, one 4-byte
    // program and the 4-byte CRC. With the 3 bytes in front, the render below comes to 16.
    EXPECT_EQ(pat.section_length, 13);
    ASSERT_TRUE(pat.RenderTable());
    EXPECT_EQ(pat.GetSizeBuffer(), 16u);
    pat.Clear();
    EXPECT_EQ(pat.GetSizeBuffer(), 0u);
    EXPECT_EQ(pat.section_length, 13);
    EXPECT_TRUE(pat.program_map.empty());
    // Clear zeroes the buffer to its full capacity, not just the 16 bytes rendered before. The
    // table was built with a null buffer pointer, so this is storage it provides for itself.
    for (std::size_t i = 0; i < 1024; ++i)
        ASSERT_EQ(pat.GetBuffer()[i], 0) << i;
}

// AddData needs the new bytes to be strictly fewer than the free ones. With 5 of 8 bytes used, 3
// more are refused and 2 are taken, which leaves one byte free. The refused call must change
// neither size nor contents: the two accepted bytes land directly behind the first five.
TEST(BaseMpegTable, AddDataRefusesToFillTheBuffer)
{
    unsigned char buf[8];
    CPAT pat(buf, sizeof buf);
    const unsigned char five[5] = {1, 2, 3, 4, 5};
    EXPECT_TRUE(pat.AddData(five, 5));
    EXPECT_FALSE(pat.AddData(five, 3));  // exactly the free space left
    EXPECT_TRUE(pat.AddData(five, 2));
    EXPECT_EQ(pat.GetSizeBuffer(), 7u);
    EXPECT_EQ(std::memcmp(buf, "\x01\x02\x03\x04\x05\x01\x02", 7), 0);
}

// The wrapper parses into m_pCurrent and exchanges it with m_pLast once a section has been
// accepted. Readers of m_pLast therefore keep seeing the last good table while a bad section is
// being tried.
TEST(PacketWrapper, SwapsOnSuccessAndKeepsLastOnFailure)
{
    CPacketWrapper<CPAT> w;
    EXPECT_FALSE(w.IsValid());
    auto first = with_crc("00 b0 0d 00 01 c1 00 00 00 01 e1 00");
    auto second = with_crc("00 b0 11 00 02 c3 00 00 00 01 e1 00 00 02 e2 00");
    auto r1 = reader_over(first);
    ASSERT_TRUE(w.Parser(r1));
    auto r2 = reader_over(second);
    ASSERT_TRUE(w.Parser(r2));
    EXPECT_TRUE(w.IsValid());
    EXPECT_EQ(w.m_pLast->transport_stream_id, 2);
    EXPECT_EQ(w.m_pLast->program_map.size(), 2u);
    EXPECT_TRUE(w.m_pCurrent->program_map.empty());  // the table that held the first, cleared

    auto bad = second;
    // Turns the first program number from 1 into 0x11 and leaves the old CRC in place. The framing
    // and lengths are still right, so it is the checksum that has to reject the section.
    bad[9] ^= 0x10;
    auto r3 = reader_over(bad);
    EXPECT_FALSE(w.Parser(r3));
    EXPECT_TRUE(w.IsValid());
    EXPECT_EQ(w.m_pLast->transport_stream_id, 2);
    EXPECT_EQ(w.m_pLast->program_map.size(), 2u);
    w.Clear();
    EXPECT_FALSE(w.IsValid());
}

TEST(PacketWrapper, FailedSectionLeavesNoEntriesBehind)
{
    // A PMT whose second stream's ES_info_length runs past the section: the
    // first entry was read before the failure and must not survive it, nor
    // be added to by the next attempt.
    CPacketWrapper<CPMT> w;
    // The second stream declares 9 descriptor bytes, but 6 remain before the CRC. Counting the 4
    // CRC bytes as well would make 10 and let it pass, so the limit has to be the start of the
    // CRC. The CRC itself is correct, which leaves the length as the reason to fail.
    auto bad = with_crc("02 b0 1d 00 01 c1 00 00 e1 00 f0 00  02 e1 00 f0 00  03 e1 01 f0 09 0a 04 65 6e 67 00");
    auto r = reader_over(bad);
    EXPECT_FALSE(w.Parser(r));
    EXPECT_TRUE(w.m_pCurrent->stream_map.empty());
    // Uses PIDs 0x101 and 0x102, so an entry left over from the failed section would still stand
    // out at 0x100.
    auto good = with_crc("02 b0 17 00 01 c1 00 00 e1 01 f0 00 02 e1 01 f0 00 03 e1 02 f0 00");
    auto r2 = reader_over(good);
    ASSERT_TRUE(w.Parser(r2));
    EXPECT_EQ(w.m_pLast->stream_map.size(), 2u);
    EXPECT_EQ(w.m_pLast->stream_map.count(0x100), 0u);
}

// ---- PAT

struct PatCase {
    const char* name;
    std::string body;  // without CRC
    bool ok;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> entries;  // map_PID -> program_number
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PatCase. With it, a failing case is reported by name instead of by a dump of the struct.
inline void PrintTo(const PatCase& c, std::ostream* os)
{
    *os << c.name;
}

class PatRead : public ::testing::TestWithParam<PatCase> {};

TEST_P(PatRead, Entries)
{
    const PatCase& c = GetParam();
    auto s = with_crc(c.body);
    CPAT pat(nullptr, 1024);
    auto r = reader_over(s);
    // An assertion rather than an expectation, because the entry checks below make sense only if
    // the outcome was the expected one.
    ASSERT_EQ(pat.read(r), c.ok);
    if (!c.ok)
        return;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> got;
    for (auto& e : pat.program_map) {
        // The map key repeats the PID stored inside the entry, and the two must agree.
        EXPECT_EQ(e.first, e.second.map_PID.program_map_PID);
        got.emplace_back(e.first, e.second.program_number);
    }
    // Compares in iteration order, so the expected lists have to be in ascending PID order,
    // whatever order the section used.
    EXPECT_EQ(got, c.entries);
    EXPECT_EQ(r.getLength(), 0u);  // reader stands behind the section
}

// PIDs are the low 13 bits, so e1 00 is PID 0x100 and e0 10 is PID 0x10. SamePidKeepsLater maps
// programs 1 and 5 to PID 0x100, and the later one replaces the earlier. ThreeStrayBytes has
// length 12, that is 5 fixed bytes, 3 over and 4 of CRC; less than a 4-byte entry is ignored, not
// an error. TooShort declares 5, below the minimum of 9 for fixed fields and CRC.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatRead,
    ::testing::Values(PatCase{"SortedByPid",
                              "00 b0 15 00 07 c1 00 00 00 01 e1 00 00 02 e2 00 00 00 e0 10",
                              true,
                              {{0x10, 0}, {0x100, 1}, {0x200, 2}}},
                      PatCase{
                          "SamePidKeepsLater", "00 b0 11 00 07 c1 00 00 00 01 e1 00 00 05 e1 00", true, {{0x100, 5}}},
                      PatCase{"NoPrograms", "00 b0 09 00 07 c1 00 00", true, {}},
                      PatCase{"ThreeStrayBytes", "00 b0 0c 00 07 c1 00 00 aa bb cc", true, {}},
                      // One entry and one stray byte: the CRC is the one at the declared end.
                      PatCase{"EntryAndStrayByte", "00 b0 0e 00 07 c1 00 00 00 01 e1 00 ee", true, {{0x100, 1}}},
                      PatCase{"TableIdNotChecked", "42 b0 0d 00 07 c1 00 00 00 01 e1 00", true, {{0x100, 1}}},
                      // Shorter than its fixed fields: the CRC would overlap them.
                      PatCase{"TooShort", "00 b0 05 00", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PatRead, IncompleteOrCorruptFails)
{
    auto s = with_crc("00 b0 11 00 07 c1 00 00 00 01 e1 00 00 02 e2 00");
    // Tries each proper prefix of the 20-byte section, the empty one included. Data that arrives
    // in pieces must fail without leaving entries in the map.
    for (std::size_t n = 0; n < s.size(); ++n) {
        CPAT pat(nullptr, 1024);
        mpegcore::ts_reader r(s.data(), n);
        EXPECT_FALSE(pat.read(r)) << "length " << n;
        EXPECT_TRUE(pat.program_map.empty());
    }
    // Flips one bit per byte, the four CRC bytes included. A CRC detects any single-bit error, so
    // none of these may be read as a valid table.
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto bad = s;
        bad[i] ^= 0x01;
        CPAT pat(nullptr, 1024);
        auto r = reader_over(bad);
        // Here byte 1 would raise the length from 17 to 273, and byte 2 would lower it to 16.
        if (i == 1 || i == 2)
            continue;  // a changed section_length makes it incomplete or short: covered above
        EXPECT_FALSE(pat.read(r)) << "byte " << i;
        EXPECT_TRUE(pat.program_map.empty());
    }
}

TEST(PatRender, RendersSortedWithFreshCrc)
{
    auto in = with_crc("00 b0 15 00 07 c1 00 00 00 01 e1 00 00 02 e2 00 00 00 e0 10");
    CPAT pat(nullptr, 1024);
    auto r = reader_over(in);
    ASSERT_TRUE(pat.read(r));
    ASSERT_TRUE(pat.RenderTable());
    auto out = rendered(pat);
    // The section listed PIDs 0x100, 0x200, 0x10, while the map renders them as 0x10, 0x100,
    // 0x200. The bytes differ from the input, so the CRC that was read cannot be reused; the next
    // check shows that the CRC field is updated too.
    EXPECT_EQ(out, with_crc("00 b0 15 00 07 c1 00 00 00 00 e0 10 00 01 e1 00 00 02 e2 00"));
    EXPECT_EQ(pat.CRC, sectest::av_mpeg_crc(out.data(), out.size() - 4));
}

TEST(PatRender, FailsWhenTheSectionDoesNotFit)
{
    // 253 programs fill 1024 bytes exactly; 254 do not fit.
    std::vector<unsigned char> mem(1024 + 16, 0xA5);
    // The table is told about 1024 bytes of a larger block. The 16 bytes of 0xA5 behind them
    // reveal a write past the stated capacity.
    CPAT pat(mem.data(), 1024);
    pat.section_syntax_indicator = 1;
    pat.reserved = 3;
    // 8 bytes up to the first entry, 253 * 4 = 1012 bytes of programs and 4 of CRC make 1024; one
    // more program would need 1028.
    for (std::uint16_t i = 0; i < 253; ++i) {
        CBaseMpegProgram p;
        p.program_number = i + 1;
        p.reserved = 7;
        p.map_PID.program_map_PID = 0x100 + i;
        pat.program_map[p.map_PID.program_map_PID] = p;
    }
    ASSERT_TRUE(pat.RenderTable());
    EXPECT_EQ(pat.GetSizeBuffer(), 1024u);
    EXPECT_EQ(mpeg2_crc32(mem.data(), 1024), 0u);
    CBaseMpegProgram p;
    p.map_PID.program_map_PID = 0x1000;
    // The PIDs used so far end at 0x1FC, so this key adds a 254th entry instead of replacing one.
    pat.program_map[0x1000] = p;
    EXPECT_FALSE(pat.RenderTable());
    // A failed render reports size 0, so no partial section can be taken for a result.
    EXPECT_EQ(pat.GetSizeBuffer(), 0u);
    for (std::size_t i = 1024; i < mem.size(); ++i)
        ASSERT_EQ(mem[i], 0xA5) << i;
}

TEST(PatCopy, KeepsOtherEntriesAndCountsThem)
{
    auto in = with_crc("00 b0 0d 00 07 c1 00 00 00 01 e1 00");
    CPAT src(nullptr, 1024), dst(nullptr, 1024);
    auto r = reader_over(in);
    ASSERT_TRUE(src.read(r));
    CBaseMpegProgram other;
    other.program_number = 9;
    other.map_PID.program_map_PID = 0x300;
    dst.program_map[0x300] = other;
    // copyTo merges into the target map instead of replacing it. The new length covers both
    // entries, 5 + 2 * 4 + 4 = 17, while the CRC is the source's, made for one program. The target
    // has to be rendered before its CRC describes its contents.
    src.copyTo(&dst);
    EXPECT_EQ(dst.program_map.size(), 2u);
    EXPECT_EQ(dst.section_length, 17);
    EXPECT_EQ(dst.transport_stream_id, 7);
    EXPECT_EQ(dst.CRC, src.CRC);
    EXPECT_TRUE(dst.program_map[0x100].IsValid());
}

// Inequality on a PAT looks at header fields and the number of programs. Tables a and b differ in
// program number, and so in CRC, yet do not count as different; c differs through its version,
// since c1 holds version 0 and c3 version 1. This operator cannot be used to detect changed
// entries.
TEST(PatCompare, HeaderAndCountOnly)
{
    auto a = with_crc("00 b0 0d 00 07 c1 00 00 00 01 e1 00");
    auto b = with_crc("00 b0 0d 00 07 c1 00 00 00 09 e1 00");  // other program number
    auto c = with_crc("00 b0 0d 00 07 c3 00 00 00 01 e1 00");  // other version
    CPAT pa(nullptr, 1024), pb(nullptr, 1024), pc(nullptr, 1024);
    auto ra = reader_over(a), rb = reader_over(b), rc = reader_over(c);
    ASSERT_TRUE(pa.read(ra) && pb.read(rb) && pc.read(rc));
    EXPECT_FALSE(pa != pb);
    EXPECT_TRUE(pa != pc);
}

// ---- PMT

TEST(PmtRead, TwoStreamsWithoutDescriptors)
{
    // The length 0x17 is 23: 9 fixed bytes, two 5-byte stream entries and 4 of CRC. The streams
    // already stand in ascending PID order and the reserved bits are kept as read, so rendering
    // gives back the same bytes.
    auto s = with_crc("02 b0 17 00 01 c1 00 00 e1 01 f0 00 02 e1 01 f0 00 03 e1 02 f0 00");
    CPMT pmt(nullptr, 1024);
    auto r = reader_over(s);
    ASSERT_TRUE(pmt.read(r));
    EXPECT_EQ(pmt.section_length, 23);
    EXPECT_EQ(pmt.PCR_PID, 0x101);
    ASSERT_EQ(pmt.stream_map.size(), 2u);
    EXPECT_EQ(pmt.stream_map[0x101]->stream_type, 0x02);
    EXPECT_EQ(pmt.stream_map[0x102]->stream_type, 0x03);
    EXPECT_EQ(pmt.stream_map[0x102]->reserved1, 7);
    EXPECT_EQ(pmt.stream_map[0x102]->reserved2, 0xF);
    ASSERT_TRUE(pmt.RenderTable());
    EXPECT_EQ(rendered(pmt), s);
}

struct PmtFailCase {
    const char* name;
    std::string body;
    std::string trailer;  // bytes after the section (more accumulated data)
};
inline void PrintTo(const PmtFailCase& c, std::ostream* os)
{
    *os << c.name;
}

// The CRC is computed over the body before the trailer is added, so it is valid in these cases.
// Each rejection must come from a check on the header or on a length.
class PmtRejects : public ::testing::TestWithParam<PmtFailCase> {};

TEST_P(PmtRejects, Section)
{
    auto s = with_crc(GetParam().body);
    auto t = hex(GetParam().trailer);
    s.insert(s.end(), t.begin(), t.end());
    CPMT pmt(nullptr, 1024);
    auto r = reader_over(s);
    EXPECT_FALSE(pmt.read(r));
}

// 0xf0 in byte 1 sets the bit that must be zero, and table id 3 is refused, whereas the PAT reader
// accepts a foreign id. ShorterThanFixedFields declares 11 where 9 fixed bytes and the CRC need
// 13. In the last two cases a loop of 6 bytes has 2 before the CRC; the other 4 would be the CRC
// itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, PmtRejects,
    ::testing::Values(PmtFailCase{"ZeroBitSet", "02 f0 0d 00 01 c1 00 00 e1 01 f0 00", ""},
                      PmtFailCase{"OtherTableId", "03 b0 0d 00 01 c1 00 00 e1 01 f0 00", ""},
                      PmtFailCase{"ShorterThanFixedFields", "02 b0 0b 00 01 c1 00 00 e1 01", ""},
                      // program_info_length 6 runs past the section's end into the bytes
                      // that follow it in the accumulated data.
                      PmtFailCase{"ProgramInfoPastSection", "02 b0 0f 00 01 c1 00 00 e1 01 f0 06 0a 04",
                                  "65 6e 67 00 ff ff ff ff"},
                      PmtFailCase{"EsInfoPastSection", "02 b0 14 00 01 c1 00 00 e1 01 f0 00 03 e1 02 f0 06 0a 04",
                                  "65 6e 67 00 ff ff ff ff"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PmtRead, StrayStreamBytesAndDuplicatePids)
{
    auto s =
        with_crc("02 b0 1b 00 01 c1 00 00 e1 01 f0 00 02 e1 01 f0 00 1b e1 01 f0 00 aa bb cc dd");  // 4 stray bytes
    CPMT pmt(nullptr, 1024);
    auto r = reader_over(s);
    // The 4 bytes left over are fewer than a 5-byte stream header and are ignored. Both entries
    // use PID 0x101, so the second one, type 0x1b, replaces the first.
    ASSERT_TRUE(pmt.read(r));
    ASSERT_EQ(pmt.stream_map.size(), 1u);
    EXPECT_EQ(pmt.stream_map[0x101]->stream_type, 0x1b);
}

TEST(PmtRead, BadDescriptorFailsAloneAndLoopsStayInTheirBounds)
{
    // Program loop: an ISO 639 descriptor whose length (3) is shorter than an
    // entry: kept generic, and the registration descriptor after it is read.
    // Stream loop: a video descriptor declared with 1 byte while its flag says
    // 3: kept generic; the next entry still parses.
    auto s = with_crc("02 b0 2b 00 01 c1 00 00 e1 01 f0 0b  0a 03 65 6e 67  05 04 43 55 45 49"
                      "  02 e1 01 f0 03 02 01 48  0f e1 02 f0 06 0a 04 64 65 75 01");
    CPMT pmt(nullptr, 1024);
    auto r = reader_over(s);
    ASSERT_TRUE(pmt.read(r));
    // Both descriptors are still counted. The malformed one stays in the list as a generic
    // descriptor, so looking up its tag by the specific type in the next line gives null: find_as
    // needs the type to match, not just the tag.
    ASSERT_EQ(pmt.descriptors.descriptor.size(), 2u);
    EXPECT_EQ(pmt.descriptors.find_as<ISO_639_language_descriptor>(0x0A), nullptr);
    auto reg = pmt.descriptors.find_as<registration_descriptor>(0x05);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->format_identifier, 0x43554549u);
    ASSERT_EQ(pmt.stream_map.size(), 2u);
    EXPECT_EQ(pmt.stream_map[0x101]->descriptors.find_as<video_stream_descriptor>(0x02), nullptr);
    auto lang = pmt.stream_map[0x102]->descriptors.find_as<ISO_639_language_descriptor>(0x0A);
    ASSERT_NE(lang, nullptr);
    EXPECT_EQ(std::string(lang->language_list.front().ISO_639_language_code, 3), "deu");
    // Generic descriptors write back byte for byte: the section renders as read.
    ASSERT_TRUE(pmt.RenderTable());
    EXPECT_EQ(rendered(pmt), s);
}

TEST(PmtRender, LengthsFollowTheDescriptorsHeld)
{
    auto s = with_crc("02 b0 12 00 01 c1 00 00 e1 01 f0 00 02 e1 01 f0 00");
    CPMT pmt(nullptr, 1024);
    auto r = reader_over(s);
    ASSERT_TRUE(pmt.read(r));
    auto ca = std::make_shared<CA_descriptor>();
    // descriptor_length has to be set by hand on a descriptor built in code. It excludes the tag
    // and length bytes, so 4 here adds 6 bytes to the loop.
    ca->descriptor_length = 4;
    ca->CA_system_ID = 0x0B00;
    ca->reserved = 7;
    ca->CA_PID = 0x200;
    pmt.descriptors.descriptor.push_back(ca);
    auto lang = std::make_shared<ISO_639_language_descriptor>();
    lang->descriptor_length = 4;
    lang->language_list.push_back({{'e', 'n', 'g'}, 0});
    // The table shares ownership of lang, so the entry added to lang further down changes what the
    // table renders.
    pmt.stream_map[0x101]->descriptors.descriptor.push_back(lang);
    ASSERT_TRUE(pmt.RenderTable());
    // The section length grows from 18 to 30 (0x1e): 9 fixed bytes, 6 of program descriptors, a
    // 5-byte stream header, 6 of stream descriptors and 4 of CRC. The render also stores the new
    // loop lengths in the table, as the next two checks show.
    EXPECT_EQ(rendered(pmt),
              with_crc("02 b0 1e 00 01 c1 00 00 e1 01 f0 06 09 04 0b 00 e2 00 02 e1 01 f0 06 0a 04 65 6e 67 00"));
    EXPECT_EQ(pmt.program_info_length, 6);
    EXPECT_EQ(pmt.stream_map[0x101]->ES_info_length, 6);

    // A descriptor whose content disagrees with its declared length would
    // make every loop length wrong: the render refuses.
    lang->language_list.push_back({{'d', 'e', 'u'}, 0});
    // Two languages take 8 bytes while the declared length is still 4.
    EXPECT_FALSE(pmt.RenderTable());
    EXPECT_EQ(pmt.GetSizeBuffer(), 0u);
}

TEST(PmtCopyCompare, CopyKeepsTargetEntriesAndCompareIgnoresSectionNumber)
{
    auto a = with_crc("02 b0 18 00 01 c1 00 00 e1 01 f0 00 02 e1 01 f0 06 0a 04 65 6e 67 00");
    CPMT src(nullptr, 1024), dst(nullptr, 1024);
    auto r = reader_over(a);
    ASSERT_TRUE(src.read(r));
    auto extra = std::make_shared<CBaseStreamTypeMap>();
    extra->elementary_PID = 0x300;
    dst.stream_map[0x300] = extra;
    // As with the PAT, entries of the target survive the copy. The length differs from the PAT's
    // rule, though: it covers the source's streams alone and comes to 24.
    src.copyTo(&dst);
    EXPECT_EQ(dst.stream_map.size(), 2u);
    EXPECT_EQ(dst.section_length, 13 + 5 + 6);  // the target entry is not counted
    // Deep copy: changing the copy leaves the source alone.
    auto copied = dst.stream_map[0x101]->descriptors.find_as<ISO_639_language_descriptor>(0x0A);
    ASSERT_NE(copied, nullptr);
    copied->language_list.front().audio_type = 3;
    EXPECT_EQ(
        src.stream_map[0x101]->descriptors.find_as<ISO_639_language_descriptor>(0x0A)->language_list.front().audio_type,
        0);

    CPMT b(nullptr, 1024), c(nullptr, 1024);
    auto sb = with_crc("02 b0 18 00 01 c1 05 00 e1 01 f0 00 02 e1 01 f0 06 0a 04 65 6e 67 00");  // section_number 5
    // 0x81 is binary 10 00000 1: the two reserved bits change from 3 to 2 while version 0 and the
    // current flag stay. Table b also has another CRC than src and still compares equal, so the
    // CRC takes no part in the comparison.
    auto sc = with_crc("02 b0 18 00 01 81 00 00 e1 01 f0 00 02 e1 01 f0 06 0a 04 65 6e 67 00");  // reserved1 2
    auto rb = reader_over(sb), rc = reader_over(sc);
    ASSERT_TRUE(b.read(rb) && c.read(rc));
    EXPECT_FALSE(src != b);
    EXPECT_TRUE(src != c);
}

// ---- CAT and TSDT share their layout

template <class T>
class DescriptorSection : public ::testing::Test {
};
using DescriptorSectionTypes = ::testing::Types<CCAT, CTSDT>;
// Runs the TYPED_TEST bodies below once for each listed type, so whatever they check has to hold
// for CCAT and CTSDT alike.
TYPED_TEST_SUITE(DescriptorSection, DescriptorSectionTypes);

TYPED_TEST(DescriptorSection, ReadRenderCopy)
{
    // Both types read this section with table id 1, and the next test gives both of them id 2, so
    // neither reader checks the id. The caller has to choose the right table type.
    auto s = with_crc("01 b0 0f ff ff c1 00 00 09 04 0b 00 e2 00");
    TypeParam t(nullptr, 1024);
    auto r = reader_over(s);
    ASSERT_TRUE(t.read(r));
    EXPECT_EQ(t.section_length, 15);
    // The field is 18 bits wide: the 16 bits of ff ff and the top two bits of c1.
    EXPECT_EQ(t.reserved1, 0x3FFFFu);
    // The template keyword is required because the type of t depends on TypeParam; without it the
    // < would be parsed as a comparison.
    auto ca = t.descriptors.template find_as<CA_descriptor>(0x09);
    ASSERT_NE(ca, nullptr);
    EXPECT_EQ(ca->CA_system_ID, 0x0B00);
    EXPECT_EQ(ca->CA_PID, 0x200);
    ASSERT_TRUE(t.RenderTable());
    EXPECT_EQ(rendered(t), s);

    TypeParam dst(nullptr, 1024);
    auto other = std::make_shared<STD_descriptor>();
    other->descriptor_length = 1;
    dst.descriptors.descriptor.push_back(other);
    // The source's descriptors join those already in the target. The 3 bytes of the target's own
    // descriptor are left out of the length, which stays 5 + 6 + 4 = 15.
    t.copyTo(&dst);
    EXPECT_EQ(dst.descriptors.descriptor.size(), 2u);
    EXPECT_EQ(dst.section_length, 15);  // counts only the source's descriptors

    // Clear drops the descriptors but leaves the header fields, so a nonzero section_length does
    // not mean that the table holds anything.
    t.Clear();
    EXPECT_TRUE(t.descriptors.descriptor.empty());
    EXPECT_EQ(t.section_length, 15);
}

TYPED_TEST(DescriptorSection, EmptyLoopBadDescriptorAndIncomplete)
{
    auto empty = with_crc("02 b0 09 ff ff c1 00 00");
    TypeParam t(nullptr, 1024);
    auto r = reader_over(empty);
    ASSERT_TRUE(t.read(r));
    EXPECT_TRUE(t.descriptors.descriptor.empty());
    ASSERT_TRUE(t.RenderTable());
    EXPECT_EQ(t.GetSizeBuffer(), 12u);

    // The second descriptor claims 9 bytes where 2 are left: the section
    // still reads, with the first descriptor, and the CRC is the real one.
    auto bad = with_crc("01 b0 13 ff ff c1 00 00 09 04 0b 00 e2 00 05 09 41 42");
    TypeParam u(nullptr, 1024);
    auto rb = reader_over(bad);
    ASSERT_TRUE(u.read(rb));
    EXPECT_EQ(u.descriptors.descriptor.size(), 1u);
    // The CRC position follows from the section length, 3 + 19 - 4 = 18, not from where the
    // descriptor loop gave up.
    EXPECT_EQ(u.CRC, sectest::av_mpeg_crc(bad.data(), bad.size() - 4));

    // First packets of a longer section: not complete yet, list untouched.
    mpegcore::ts_reader partial(bad.data(), bad.size() - 1);
    TypeParam v(nullptr, 1024);
    EXPECT_FALSE(v.read(partial));
    EXPECT_TRUE(v.descriptors.descriptor.empty());
}

TEST(PmtHostile, DescriptorOverrunningItsLoopNeverReachesTheNextEntry)
{
    // Stream 0x101 carries one descriptor of every tag whose declared length
    // (0, 1, 255) runs past, fits or fills its 3-byte ES loop; stream 0x102
    // behind it must come out whole every time.
    for (int tag = 0; tag < 256; ++tag) {
        for (int length : {0, 1, 255}) {
            // Starts from plain hex without a CRC, because the length bytes are still zero here
            // and must be filled in before a CRC can cover them.
            std::vector<std::uint8_t> s = hex("02 b0 00 00 01 c1 00 00 e1 01 f0 00  1b e1 01 f0 03");
            s.push_back(static_cast<std::uint8_t>(tag));
            s.push_back(static_cast<std::uint8_t>(length));
            s.push_back(0x55);
            const auto tail = hex("0f e1 02 f0 06 0a 04 65 6e 67 00");
            s.insert(s.end(), tail.begin(), tail.end());
            // Leaves out the 3 bytes up to the length field and adds the 4 CRC bytes to come: 32 -
            // 3 + 4 = 33.
            const std::size_t sl = s.size() - 3 + 4;
            s[1] = static_cast<std::uint8_t>(0xB0 | sl >> 8);
            s[2] = static_cast<std::uint8_t>(sl);
            const std::uint32_t c = sectest::av_mpeg_crc(s.data(), s.size());
            // Appends the CRC most significant byte first, the order in which the section reader
            // expects it.
            for (int sh = 24; sh >= 0; sh -= 8)
                s.push_back(static_cast<std::uint8_t>(c >> sh));

            CPacketWrapper<CPMT> w;
            auto r = reader_over(s);
            // The stream's loop length of 3 is correct and just the descriptor inside it overruns,
            // so the section is accepted. A loop length that runs past the section, as in the
            // PmtRejects cases, fails the whole table.
            ASSERT_TRUE(w.Parser(r)) << tag << "/" << length;
            const CPMT& pmt = *w.m_pLast;
            ASSERT_EQ(pmt.stream_map.size(), 2u) << tag << "/" << length;
            const auto& second = *pmt.stream_map.at(0x102);
            EXPECT_EQ(second.stream_type, 0x0f);
            auto lang = second.descriptors.find_as<ISO_639_language_descriptor>(0x0A);
            ASSERT_NE(lang, nullptr) << tag << "/" << length;
            EXPECT_EQ(std::string(lang->language_list.front().ISO_639_language_code, 3), "eng");
            // A descriptor that fits its loop is kept (length 0 leaves one
            // stray byte behind it, which is no descriptor); 255 is dropped.
            EXPECT_EQ(pmt.stream_map.at(0x101)->descriptors.descriptor.size(), length == 255 ? 0u : 1u)
                << tag << "/" << length;
        }
    }
}

TEST(PacketWrapper, ParseChangedSkipsOnlyTheSameBytes)
{
    CPacketWrapper<CPAT> w;
    auto a = with_crc("00 b0 0d 00 01 c1 00 00 00 01 e1 00");
    auto b = with_crc("00 b0 0d 00 01 c3 00 00 00 01 e1 00");  // next version
    struct Step {
        std::vector<std::uint8_t>* bytes;
        bool ok, changed;
        std::uint8_t version;
    };
    auto bad = a;
    // Changes a PID byte without renewing the CRC.
    bad[10] ^= 1;
    // The comparison is with the last accepted section. The bad one fails and is not remembered,
    // so a right after it is still unchanged. Once b has been accepted, a counts as changed again,
    // although it was seen before.
    const Step steps[] = {{&a, true, true, 0},  {&a, true, false, 0}, {&bad, false, false, 0},
                          {&a, true, false, 0}, {&b, true, true, 1},  {&a, true, true, 0}};
    int i = 0;
    for (const Step& st : steps) {
        // Starts from the opposite of the expected value, so the check passes only if ParseChanged
        // sets the flag itself, on failure too.
        bool changed = !st.changed;
        auto r = reader_over(*st.bytes);
        EXPECT_EQ(bool(w.ParseChanged(r, changed)), st.ok) << i;
        EXPECT_EQ(changed, st.changed) << i;
        // After the failed step this still shows version 0 with its one program, so a bad section
        // does not disturb m_pLast.
        EXPECT_EQ(w.m_pLast->version_number, st.version) << i;
        EXPECT_EQ(w.m_pLast->program_map.size(), 1u) << i;
        if (st.ok) {
            // A section skipped as unchanged is consumed from the reader just like a parsed one,
            // so the caller can go on with the data behind it.
            EXPECT_EQ(r.getLength(), 0u) << i;
        }
        ++i;
    }
    // After Clear the same bytes parse again.
    w.Clear();
    bool changed = false;
    auto r = reader_over(a);
    EXPECT_TRUE(w.ParseChanged(r, changed));
    EXPECT_TRUE(changed);
}

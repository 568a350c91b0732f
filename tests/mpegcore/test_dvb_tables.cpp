// NIT, SDT, EIT, BAT, TDT and TOT: reads of good and broken sections,
// rendering limits, copies and the EIT writer.
#include <gtest/gtest.h>

#include "dvb_oracles.h"
#include "mpegcore/BAT.h"
#include "mpegcore/EIT.h"
#include "mpegcore/NIT.h"
#include "mpegcore/SDT.h"
#include "mpegcore/TDT.h"
#include "mpegcore/TOT.h"
#include "section_helpers.h"

using namespace mpegcore;

namespace {

// A long-header section: the header with section_length worked out from the
// body, the body, and a CRC from libavutil.
std::vector<std::uint8_t> section(std::uint8_t table_id, const std::string& body)
{
    // The length counts what follows the length field, so it is the body plus the four CRC bytes.
    // The empty NIT body has 9 bytes, giving 13 (0x0d) and a section of 16 bytes in all. The top
    // four bits of the second byte are set to ones, which leaves 12 bits for the length: a body
    // over 4091 bytes would not be encoded correctly.
    const std::vector<std::uint8_t> b = vttest::hex(body);
    const std::size_t len = b.size() + 4;
    char head[16];
    std::snprintf(head, sizeof head, "%02x %02x %02x ", table_id, unsigned(0xF0 | (len >> 8)), unsigned(len & 0xFF));
    return sectest::with_crc(head + body);
}

// Takes the bytes by value so that a test can pass a temporary section and the reader gets a
// mutable pointer. The copy is gone once this returns, so checks made later must rely on what the
// table itself holds.
template <class T>
bool read_into(T& table, std::vector<std::uint8_t> bytes)
{
    ts_reader r(bytes.data(), bytes.size());
    return table.read(r);
}

// An empty vector stands for a refused render, which lets callers test one value. The bytes are
// copied out of the table's buffer, so the result outlives a later render or Clear.
template <class T>
std::vector<std::uint8_t> render(T& table)
{
    if (!table.RenderTable())
        return {};
    return std::vector<std::uint8_t>(table.GetBuffer(), table.GetBuffer() + table.GetSizeBuffer());
}

// Counts the items of a table's main loop. The primary template has no body, so a table type needs
// its own specialization below before run_read_cases can be linked for it.
template <class T>
std::size_t entries(const T& t);
template <>
std::size_t entries(const CNIT& t)
{
    return t.transport_stream.size();
}
template <>
std::size_t entries(const CSDT& t)
{
    return t.sds.size();
}
template <>
std::size_t entries(const CEIT& t)
{
    return t.eventInfo.size();
}
template <>
std::size_t entries(const CBAT& t)
{
    return t.BouquetAssociationStreamList.size();
}
// The TOT has no loop of entries, so its descriptors are counted instead. For the NIT and BAT, the
// descriptors of the first loop are not part of the count.
template <>
std::size_t entries(const CTOT& t)
{
    return t.descriptors.descriptor.size();
}

// One section body without header or CRC, which section() adds. The entries value is compared when
// ok is true; in failing rows it is a mere placeholder.
struct ReadCase {
    const char* name;
    std::uint8_t table_id;
    const char* body;
    bool ok;
    std::size_t entries;
};

// Builds a new table for each case, so nothing carries over from the one before. The round trip
// compares entry counts and not bytes, because a section with stray loop bytes reads well but need
// not render back to the same bytes.
template <class T>
void run_read_cases(const std::vector<ReadCase>& cases, std::size_t capacity)
{
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        T table(nullptr, capacity);
        std::vector<std::uint8_t> bytes = section(c.table_id, c.body);
        EXPECT_EQ(read_into(table, bytes), c.ok);
        if (c.ok) {
            EXPECT_EQ(entries(table), c.entries);
            // Whatever was read renders back to a section that reads again.
            std::vector<std::uint8_t> again = render(table);
            // A failed ASSERT returns from this helper, so the remaining cases of the table are
            // skipped too.
            ASSERT_FALSE(again.empty());
            T back(nullptr, capacity);
            EXPECT_TRUE(read_into(back, again));
            EXPECT_EQ(entries(back), c.entries);
        }
    }
}

}  // namespace

TEST(DvbTableRead, Nit)
{
    // An entry starts with 6 bytes: two ids and a descriptor length. Five loop bytes are therefore
    // ignored as stray. In the case past the transport stream loop, the loop has 8 bytes, so 2
    // remain after the entry header while the entry claims 4. The section does hold those 4 bytes,
    // so the read has to be bounded by the enclosing loop and not by the section end.
    run_read_cases<CNIT>(
        {
            {"empty", 0x40, "3001 c1 00 00 f000 f000", true, 0},
            {"one entry", 0x40, "3001 c1 00 00 f004 40 02 4e54 f00c 1234 2345 f006 5201 07 5201 08", true, 1},
            {"stray loop bytes are not an entry", 0x40, "3001 c1 00 00 f000 f005 1234 2345 f0", true, 0},
            {"entry loop past the transport stream loop", 0x40, "3001 c1 00 00 f000 f008 1234 2345 f004 5201 0752 01",
             false, 0},
            {"transport stream loop past the section", 0x40, "3001 c1 00 00 f000 f0ff 1234 2345 f000", false, 0},
            {"network loop past the section", 0x40, "3001 c1 00 00 f0ff 40 02 4e54", false, 0},
            {"bad descriptor fails alone", 0x40, "3001 c1 00 00 f005 5201 07 4709 f000", true, 0},
            {"shorter than its fixed fields", 0x40, "3001 c1 00 00 f000", false, 0},
        },
        1024);
}

TEST(DvbTableRead, Sdt)
{
    // A service starts with 5 bytes, so the 4 stray ones make no service. In the overlong case the
    // low 12 bits of 8003 become 8009: 9 descriptor bytes are claimed where 3 are present, and
    // even the 4 CRC bytes would not make up the difference.
    run_read_cases<CSDT>(
        {
            {"empty", 0x42, "1234 c1 00 00 2345 ff", true, 0},
            {"two services", 0x42, "1234 c1 00 00 2345 ff 0102 fc 8003 5201 07 0101 fd 9000", true, 2},
            {"same id twice keeps one", 0x42, "1234 c1 00 00 2345 ff 0101 fc 8000 0101 fd 9003 5201 07", true, 1},
            {"stray bytes are not a service", 0x42, "1234 c1 00 00 2345 ff 0101 fc 80", true, 0},
            {"descriptor loop past the section", 0x42, "1234 c1 00 00 2345 ff 0101 fc 8009 5201 07", false, 0},
            {"shorter than its fixed fields", 0x42, "1234 c1 00 00 2345", false, 0},
        },
        1024);
}

TEST(DvbTableRead, Eit)
{
    // An event header takes 12 bytes: id 2, start time 5, duration 3, and 2 for status and loop
    // length. Eleven bytes are thus one short of an event and are ignored, while a complete header
    // whose loop length is too large fails the read.
    run_read_cases<CEIT>(
        {
            {"empty", 0x4e, "0101 c1 00 00 1234 2345 00 4e", true, 0},
            {"two events", 0x4e,
             "0101 c1 00 00 1234 2345 00 4e 0001 c079124500 013000 8003 5201 07 0002 ffffffffff ffffff 1000", true, 2},
            {"eleven stray bytes are not an event", 0x4e, "0101 c1 00 00 1234 2345 00 4e 0001 c079124500 013000 80",
             true, 0},
            {"event loop past the section", 0x4e, "0101 c1 00 00 1234 2345 00 4e 0001 c079124500 013000 8009 5201 07",
             false, 0},
            {"shorter than its fixed fields", 0x4e, "0101 c1 00 00 1234 2345 00", false, 0},
        },
        4096);
}

TEST(DvbTableRead, Bat)
{
    // In the bad entry case the loop lengths agree, 6 header bytes plus 3 making f009. The fault
    // lies inside the descriptor, which claims 5 payload bytes and has 1.
    run_read_cases<CBAT>(
        {
            {"empty", 0x4a, "4001 c1 00 00 f000 f000", true, 0},
            {"one entry", 0x4a, "4001 c1 00 00 f004 47 02 4254 f00a 1234 2345 f004 4102 0001", true, 1},
            // Unlike the NIT, a descriptor loop that does not parse fails the BAT.
            {"bad bouquet descriptor", 0x4a, "4001 c1 00 00 f005 5201 07 4709 f000", false, 0},
            {"bad entry descriptor", 0x4a, "4001 c1 00 00 f000 f009 1234 2345 f003 5205 07", false, 0},
            {"stray loop bytes are not an entry", 0x4a, "4001 c1 00 00 f000 f003 1234 23", true, 0},
        },
        4096);
}

TEST(DvbTableRead, Tot)
{
    // The local time offset descriptor takes 15 bytes, 2 of header and 13 of payload, hence f00f.
    // With f010 the loop wants one byte more, which the CRC could supply, so this case checks that
    // CRC bytes are not taken as descriptor data.
    run_read_cases<CTOT>(
        {
            {"no descriptors", 0x73, "c079124500 f000", true, 0},
            {"local time offset", 0x73, "c079124500 f00f 58 0d 474252 02 0100 c079010000 0000", true, 1},
            {"loop past the section", 0x73, "c079124500 f010 58 0d 474252 02 0100 c079010000 0000", false, 0},
            {"shorter than its fixed fields", 0x73, "c079124500 f0", false, 0},
        },
        1024);
}

TEST(DvbTableRead, BrokenFramesFailEveryTable)
{
    struct Case {
        const char* name;
        std::uint8_t table_id;
        const char* body;
    };
    const Case cases[] = {
        {"nit", 0x40, "3001 c1 00 00 f000 f000"},
        {"sdt", 0x42, "1234 c1 00 00 2345 ff"},
        {"eit", 0x4e, "0101 c1 00 00 1234 2345 00 4e"},
        {"bat", 0x4a, "4001 c1 00 00 f000 f000"},
        {"tot", 0x73, "c079124500 f000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> good = section(c.table_id, c.body);
        std::vector<std::uint8_t> badCrc = good;
        // Byte 4 is the second byte of the body, part of an id or of the TOT's time. The lengths
        // stay intact, so the section still parses and the CRC is what has to reject it.
        badCrc[4] ^= 0x01;
        // Without its last byte the section is one byte shorter than its section_length promises.
        std::vector<std::uint8_t> cut(good.begin(), good.end() - 1);
        CNIT nit(nullptr, 1024);
        CSDT sdt(nullptr, 1024);
        CEIT eit(nullptr, 4096);
        CBAT bat(nullptr, 4096);
        CTOT tot(nullptr, 1024);
        for (const auto* bytes : {&badCrc, &cut}) {
            switch (c.table_id) {
            case 0x40:
                EXPECT_FALSE(read_into(nit, *bytes));
                break;
            case 0x42:
                EXPECT_FALSE(read_into(sdt, *bytes));
                break;
            case 0x4e:
                EXPECT_FALSE(read_into(eit, *bytes));
                break;
            case 0x4a:
                EXPECT_FALSE(read_into(bat, *bytes));
                break;
            default:
                EXPECT_FALSE(read_into(tot, *bytes));
                break;
            }
        }
    }
}

TEST(DvbTableRead, SdtKeepsTheLaterOfTwoServicesWithOneId)
{
    CSDT sdt(nullptr, 1024);
    ASSERT_TRUE(read_into(sdt, section(0x42, "1234 c1 00 00 2345 ff 0101 fc 8000 0101 fd 9003 5201 07")));
    ASSERT_EQ(sdt.sds.size(), 1u);
    const CServiceDescriptionSection& s = *sdt.sds.at(0x0101);
    // Both services carry running status 4, since 8000 and 9003 share their top three bits. The
    // later one is told apart by the two checks that follow: fd sets the present/following flag
    // that fc leaves clear, and its loop holds one descriptor where the first had none.
    EXPECT_EQ(s.running_status, 4);
    EXPECT_EQ(s.EIT_present_following_flag, 1);
    EXPECT_EQ(s.descriptors.descriptor.size(), 1u);
    // Rendering gives the one service a fresh CRC.
    std::vector<std::uint8_t> out = render(sdt);
    // The fixed fields take 11 bytes and the CRC 4, then come one 5-byte service header and a
    // 3-byte descriptor, 23 in all. The section that was read had 28, with the dropped service's 5
    // bytes.
    EXPECT_EQ(out.size(), 15u + 5 + 3);
    // Running the CRC over a section including its own CRC field leaves zero when the field is
    // right.
    EXPECT_EQ(sectest::av_mpeg_crc(out.data(), out.size()), 0u);
}

TEST(DvbTableRead, EitUndefinedTimesStayUndefined)
{
    CEIT eit(nullptr, 4096);
    ASSERT_TRUE(read_into(eit, section(0x4e, "0101 c1 00 00 1234 2345 00 4e 0002 ffffffffff ffffff 1000")));
    ASSERT_EQ(eit.eventInfo.size(), 1u);
    const CEventInfo& e = *eit.eventInfo.front();
    // All bits set in the 40-bit start time and the 24-bit duration mean undefined. Both
    // conversions report that as -1, so callers must check before using the result as a time or a
    // length.
    EXPECT_TRUE(e.is_start_time_undefined());
    EXPECT_TRUE(e.is_duration_undefined());
    EXPECT_EQ(CEventInfo::start_time_to_time_t(e.start_time), std::time_t(-1));
    EXPECT_EQ(CEventInfo::duration_to_sec(e.duration), -1);
}

TEST(DvbTableRead, Tdt)
{
    struct Case {
        const char* name;
        const char* bytes;
        bool ok;
        std::uint64_t time;
    };
    // A TDT has no CRC, so these rows spell out the whole section instead of going through
    // section(). The time needs 5 bytes, both by section_length and by what is really there: the
    // third row breaks the first condition and the fourth the second.
    const Case cases[] = {
        {"plain", "70 70 05 c079124500", true, 0xC079124500ull},
        {"longer section takes its first five bytes", "70 70 07 c079124500 aabb", true, 0xC079124500ull},
        {"section_length below five", "70 70 03 c07912", false, 0},
        {"cut short", "70 70 05 c0791245", false, 0},
        {"header only", "70 70", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTDT tdt(nullptr, 1024);
        EXPECT_EQ(read_into(tdt, vttest::hex(c.bytes)), c.ok);
        if (c.ok) {
            EXPECT_EQ(tdt.UTC_time, c.time);
        }
    }
}

TEST(DvbTableRender, FreshTablesRenderTheirEmptySections)
{
    // Every field starts at zero: a fresh table renders the same bytes
    // whatever the memory held before.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* head;
    };
    CNIT nit(nullptr, 1024);
    CSDT sdt(nullptr, 1024);
    CEIT eit(nullptr, 4096);
    CBAT bat(nullptr, 4096);
    CTOT tot(nullptr, 1024);
    CTDT tdt(nullptr, 1024);
    const Case cases[] = {
        {"nit", render(nit), "00 00 0d 00 00 00 00 00 00 00 00 00"},
        {"sdt", render(sdt), "00 00 0c 00 00 00 00 00 00 00 00"},
        {"eit", render(eit), "00 00 0f 00 00 00 00 00 00 00 00 00 00 00"},
        {"bat", render(bat), "00 00 0d 00 00 00 00 00 00 00 00 00"},
        {"tot", render(tot), "00 00 0b 00 00 00 00 00 00 00"},
        {"tdt", render(tdt), "00 00 05 00 00 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string head = c.head;
        ASSERT_GE(c.bytes.size(), (head.size() + 1) / 3);
        // Each byte takes three characters in the text except the last, which has no space after
        // it. The NIT's 35 characters give (35 + 1) / 3 = 12 bytes, and the 4 CRC bytes checked
        // below bring the section to 16, matching its length 0d plus 3.
        EXPECT_EQ(vttest::to_hex(c.bytes.data(), (head.size() + 1) / 3), head);
        if (std::string(c.name) != "tdt") {
            EXPECT_EQ(c.bytes.size(), (head.size() + 1) / 3 + 4);
            EXPECT_EQ(sectest::av_mpeg_crc(c.bytes.data(), c.bytes.size()), 0u);
        }
    }
    // An exception to the zero start: a new transport stream entry has its reserved bits set to
    // ones.
    EXPECT_EQ(CBaseTransportStream().reserved_future_use, 0x0F);
}

TEST(DvbTableRender, TdtFromATime)
{
    // The first 16 bits are the Modified Julian Date and the rest is the time in BCD. 750516300
    // seconds are 8686 days and 45900 seconds; 8686 + 40587 = 49273 = 0xC079, and 45900 seconds
    // are 12:45:00, written 12 45 00.
    const std::uint64_t t = CEventInfo::time_t_to_start_time(750516300);  // 1993-10-13 12:45:00
    CTDT tdt(t, nullptr, 1024);
    EXPECT_EQ(vttest::to_hex(render(tdt)), "70 70 05 c0 79 12 45 00");
    // Clear drops the rendered bytes but leaves the time, so the table can be rendered again.
    tdt.Clear();
    EXPECT_EQ(tdt.UTC_time, t);
    EXPECT_EQ(tdt.GetSizeBuffer(), 0u);
}

TEST(DvbTableRender, SectionsThatDoNotFitAreRefused)
{
    CSDT sdt(nullptr, 1024);
    // 250 services of 5 bytes, 11 fixed bytes and 4 for the CRC make 1265. That is over this
    // table's 1024 bytes but within the 4096 of the second table, so the buffer size alone decides
    // the outcome.
    for (std::uint16_t id = 0; id < 250; ++id)
        sdt.sds[id] = std::make_shared<CServiceDescriptionSection>();
    EXPECT_FALSE(sdt.RenderTable());  // 1265 bytes
    EXPECT_EQ(sdt.GetSizeBuffer(), 0u);
    CSDT big(nullptr, 4096);
    for (std::uint16_t id = 0; id < 250; ++id)
        big.sds[id] = std::make_shared<CServiceDescriptionSection>();
    EXPECT_TRUE(big.RenderTable());
    EXPECT_EQ(big.GetSizeBuffer(), 1265u);

    // More than a 12-bit section_length can say.
    CEIT eit(nullptr, 8192);
    // 400 events of 12 bytes plus 14 fixed bytes and the CRC make 4818 bytes. These fit the
    // 8192-byte buffer, but the section_length would be 4815, above the limit of 4095.
    for (int i = 0; i < 400; ++i)
        eit.eventInfo.push_back(std::make_shared<CEventInfo>());
    EXPECT_FALSE(eit.RenderTable());
    EXPECT_EQ(eit.GetSizeBuffer(), 0u);

    // The section needs 29 bytes: 10 fixed, 15 for the descriptor and 4 for the CRC. Without the
    // descriptor its 14 bytes would fit, so the size check has to include the descriptors.
    CTOT tot(nullptr, 20);
    dvbtest::load(tot.descriptors, "58 0d 474252 02 0100 c079010000 0000");
    EXPECT_FALSE(tot.RenderTable());
}

TEST(DvbTableRender, CopiesReproduceTheSection)
{
    std::vector<std::uint8_t> nitBytes =
        section(0x40, "3001 c1 00 00 f004 40 02 4e54 f016 1234 2345 f006 5201 07 5201 08 1235 2345 f004 4102 0001");
    std::vector<std::uint8_t> sdtBytes = section(0x42, "1234 c1 00 00 2345 ff 0101 fc 8003 5201 07 0102 fd 9000");
    std::vector<std::uint8_t> eitBytes =
        section(0x4e, "0101 c1 00 00 1234 2345 00 4e 0001 c079124500 013000 8003 5201 07 0002 c079134500 000500 1000");
    std::vector<std::uint8_t> batBytes = section(0x4a, "4001 c1 00 00 f004 47 02 4254 f00a 1234 2345 f004 4102 0001");
    std::vector<std::uint8_t> totBytes = section(0x73, "c079124500 f00f 58 0d 474252 02 0100 c079010000 0000");
    // The copy is rendered and the source is not, so matching bytes show that copyTo carried over
    // all the section's contents. The length check compares the value the source read with the one
    // the copy holds after rendering.
    auto check = [](auto& src, auto& dst, const std::vector<std::uint8_t>& bytes) {
        SCOPED_TRACE(vttest::to_hex(bytes));
        ASSERT_TRUE(read_into(src, bytes));
        src.copyTo(&dst);
        EXPECT_EQ(vttest::to_hex(render(dst)), vttest::to_hex(bytes));
        EXPECT_EQ(dst.section_length, src.section_length);
    };
    CNIT n1(nullptr, 1024), n2(nullptr, 1024);
    check(n1, n2, nitBytes);
    // Equal bytes would also come from shared pointers. The entries and the descriptors inside
    // them must be separate objects, or a change to one table would show in the other.
    EXPECT_NE(n1.transport_stream.front().get(), n2.transport_stream.front().get());
    EXPECT_NE(n1.transport_stream.front()->descriptors.descriptor.front().get(),
              n2.transport_stream.front()->descriptors.descriptor.front().get());
    CSDT s1(nullptr, 1024), s2(nullptr, 1024);
    check(s1, s2, sdtBytes);
    EXPECT_NE(s1.sds.begin()->second.get(), s2.sds.begin()->second.get());
    CEIT e1(nullptr, 4096), e2(nullptr, 4096);
    check(e1, e2, eitBytes);
    CBAT b1(nullptr, 4096), b2(nullptr, 4096);
    check(b1, b2, batBytes);
    CTOT t1(nullptr, 1024), t2(nullptr, 1024);
    check(t1, t2, totBytes);
    CTDT d1(nullptr, 1024), d2(nullptr, 1024);
    check(d1, d2, vttest::hex("70 70 05 c079124500"));
}

TEST(DvbTableRender, EitWritesTheWholeSectionAtTheWritersPosition)
{
    std::vector<std::uint8_t> bytes =
        section(0x4e, "0101 c1 00 00 1234 2345 00 4e 0001 c079124500 013000 8003 5201 07");
    CEIT eit(nullptr, 4096);
    ASSERT_TRUE(read_into(eit, bytes));
    // Filled with 0xEE so that a byte the writer fails to set shows up in the comparison.
    std::vector<std::uint8_t> out(7 + bytes.size(), 0xEE);
    {
        ts_writer w(out.data(), out.size());
        // Moves the writer 7 bytes on (32 + 24 bits). The CRC must then cover the section from its
        // own first byte and not from the start of the buffer, or the comparison below fails.
        w.putBits<32>(0x01020304u);
        w.putBits<24>(0x050607u);
        EXPECT_TRUE(eit.write(w));
    }
    EXPECT_EQ(vttest::to_hex(out.data() + 7, bytes.size()), vttest::to_hex(bytes));
    // One byte short: refused.
    std::vector<std::uint8_t> small(bytes.size() - 1);
    ts_writer w(small.data(), small.size());
    EXPECT_FALSE(eit.write(w));
}

TEST(DvbTableRender, EventLoopLengthFollowsTheList)
{
    CEIT eit(nullptr, 4096);
    ASSERT_TRUE(read_into(eit, section(0x4e, "0101 c1 00 00 1234 2345 00 4e 0001 c079124500 013000 8003 5201 07")));
    // Adds a 6-byte descriptor to the 3-byte one already read. The event still holds the loop
    // length 3 from the section, so rendering has to work it out anew as 9; with the old value the
    // new descriptor would fall outside the event's loop.
    dvbtest::load(eit.eventInfo.front()->descriptors, "5f 04 00000028");
    std::vector<std::uint8_t> out = render(eit);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(eit.eventInfo.front()->descriptors_loop_length, 9);
    CEIT back(nullptr, 4096);
    ASSERT_TRUE(read_into(back, out));
    ASSERT_EQ(back.eventInfo.size(), 1u);
    EXPECT_EQ(back.eventInfo.front()->descriptors.descriptor.size(), 2u);
}

TEST(DvbTableWrapper, EitAndBatBuffersAndFailedParses)
{
    // The wrapper picks the buffer size by table type: EIT and BAT get 4096 bytes, the NIT 1024.
    CPacketWrapper<CEIT> eit;
    EXPECT_EQ(eit.m_pCurrent->GetMaxSize(), 4096u);
    CPacketWrapper<CBAT> bat;
    EXPECT_EQ(bat.m_pLast->GetMaxSize(), 4096u);
    CPacketWrapper<CNIT> nit;
    EXPECT_EQ(nit.m_pCurrent->GetMaxSize(), 1024u);

    // An event appended before the failing one does not stay behind.
    std::vector<std::uint8_t> bad =
        section(0x4e, "0101 c1 00 00 1234 2345 00 4e 0001 c079124500 013000 8000 0002 c079124500 013000 8009 5201 07");
    // The first event is complete with an empty loop, and the second claims 9 descriptor bytes but
    // has 3. The parse therefore fails after one event was accepted, and the current table must
    // end up empty and the wrapper not valid.
    ts_reader r(bad.data(), bad.size());
    EXPECT_FALSE(eit.Parser(r));
    EXPECT_TRUE(eit.m_pCurrent->eventInfo.empty());
    EXPECT_FALSE(eit.IsValid());
}

// DVB descriptors read through the descriptor list: which loops give typed
// descriptors, which stay generic (never taking the next descriptor's
// bytes), field values, byte-exact write-back, copies and short writers.
#include <gtest/gtest.h>

#include <typeinfo>

#include "dvb_oracles.h"
#include "mpegcore/dvb_descriptors.h"
#include "mpegcore/vtdescriptors.h"

using namespace mpegcore;

namespace {

// Parses the loop while it is being constructed and stores the outcome of the read in ok instead
// of asserting it, so the same helper serves loops that must fail. bytes stays beside list because
// the tests compare what the list writes with the exact input.
struct DvbLoop {
    std::vector<std::uint8_t> bytes;
    VTDescriptorList list{e_ts_desc_type};
    bool ok = false;
    explicit DvbLoop(const std::string& text) : bytes(vttest::hex(text))
    {
        ts_reader r(bytes.data(), bytes.size());
        ok = list.read(r);
    }
};

// "48t,52g": tag and t (typed) or g (generic) per descriptor.
std::string kinds(const VTDescriptorList& list)
{
    std::string s;
    for (const auto& d : list.descriptor) {
        // The longest piece is a comma, two hex digits, one letter and the terminating zero, five
        // characters in all, so eight are enough.
        char buf[8];
        // typeid compares the exact dynamic class, so g means the object is a plain
        // base_descriptor and t means some class derived from it. It does not tell which one: an
        // extension_descriptor and a T2_delivery_system_descriptor both show as 7ft.
        std::snprintf(buf, sizeof buf, "%s%02x%s", s.empty() ? "" : ",", d->descriptor_tag,
                      typeid(*d) == typeid(base_descriptor) ? "g" : "t");
        s += buf;
    }
    return s;
}

// Writes the list into a buffer of room bytes and returns just the part the writer reports as
// used. The result of list.write goes out through ok and the bytes come back either way, so a
// caller can look at partial output after a failed write. The default of 600 is ample for the
// loops used here; a test that wants a writer to run out passes a smaller room.
std::vector<std::uint8_t> written(const VTDescriptorList& list, bool* ok = nullptr, std::size_t room = 600)
{
    std::vector<std::uint8_t> out(room);
    std::size_t n;
    {
        ts_writer w(out.data(), out.size());
        const bool done = list.write(w);
        if (ok)
            *ok = done;
        // The flush has to come before the count is taken, and the inner scope ends the writer,
        // which was given a pointer into out, before out is resized.
        w.flush();
        n = w.getWritedBytes();
    }
    out.resize(n);
    return out;
}

}  // namespace

struct DvbLoopCase {
    const char* name;
    // Hex text of the whole loop, one or more descriptors, each starting with its tag byte and its
    // length byte. Spaces only group the digits for the reader.
    const char* loop;
    const char* kinds;  // expected classes; every case also writes back byte for byte
};

// The cases pair well-formed bodies with ones that are one step wrong. For example, a T2 body of 4
// bytes is the short form and one of 6 bytes the long form, so the 5 bytes 04 01 0002 03 fit
// neither and the case expects 7fg. In 48 05 01 00 09 4f6e the name claims 9 bytes where 2 are
// left, so it expects 48g.
class DvbLoopCases : public ::testing::TestWithParam<DvbLoopCase> {};

// Runs one loop through read, class check, write and copy. Generic descriptors go through the same
// write-back as typed ones, so a body that could not be decoded must still come out unchanged.
TEST_P(DvbLoopCases, ClassesAndWriteBack)
{
    // The reference stays valid for the whole test because gtest owns the parameter.
    const DvbLoopCase& c = GetParam();
    DvbLoop l(c.loop);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(kinds(l.list), c.kinds);
    bool ok = false;
    // Both sides are turned into hex text so that a mismatch prints readable bytes. The flag is
    // checked in a statement of its own because this call is what sets it.
    EXPECT_EQ(vttest::to_hex(written(l.list, &ok)), vttest::to_hex(l.bytes));
    EXPECT_TRUE(ok);
    // A deep copy writes the same bytes.
    VTDescriptorList copy(e_ts_desc_type);
    // The target starts empty here; copying onto descriptors that already hold entries is covered
    // by CopiesShareNothingAndReplaceTheTarget.
    l.list.copyTo(copy);
    EXPECT_EQ(vttest::to_hex(written(copy)), vttest::to_hex(l.bytes));
}

// The 52 01 07 behind each descriptor shows that a bad one never takes the
// next descriptor's bytes.
INSTANTIATE_TEST_SUITE_P(
    Dvb, DvbLoopCases,
    ::testing::Values(
        DvbLoopCase{"NetworkNameEmpty", "40 00 52 01 07", "40t,52t"},
        DvbLoopCase{"NetworkName", "40 03 414243 52 01 07", "40t,52t"},
        DvbLoopCase{"ServiceList", "41 06 0001 01 0002 19 52 01 07", "41t,52t"},
        DvbLoopCase{"ServiceListStrayByte", "41 07 0001 01 0002 19 ff 52 01 07", "41g,52t"},
        DvbLoopCase{"ServiceListShort", "41 02 0001 52 01 07", "41g,52t"},
        DvbLoopCase{"BouquetName", "47 04 42717431 52 01 07", "47t,52t"},
        DvbLoopCase{"Service", "48 08 01 02 5650 03 4f6e65 52 01 07", "48t,52t"},
        DvbLoopCase{"ServiceNameOverruns", "48 05 01 00 09 4f6e 52 01 07", "48g,52t"},
        DvbLoopCase{"ServiceNameShort", "48 08 01 00 02 4f6e ffff ff 52 01 07", "48g,52t"},
        DvbLoopCase{"ServiceCharacterTable", "48 06 01 00 03 15 4f6e 52 01 07", "48t,52t"},
        DvbLoopCase{"StreamIdentifier", "52 01 07 52 01 08", "52t,52t"},
        DvbLoopCase{"StreamIdentifierEmpty", "52 00 52 01 07", "52g,52t"},
        DvbLoopCase{"StreamIdentifierLong", "52 02 07 09 52 01 07", "52g,52t"},
        DvbLoopCase{"PrivateDataSpecifier", "5f 04 00000028 52 01 07", "5ft,52t"},
        DvbLoopCase{"PrivateDataSpecifierShort", "5f 03 000000 52 01 07", "5fg,52t"},
        DvbLoopCase{"LogicalChannels", "83 08 1001 fc05 1002 7fff 52 01 07", "83t,52t"},
        DvbLoopCase{"LogicalChannelsStray", "83 05 1001 fc05 00 52 01 07", "83g,52t"},
        DvbLoopCase{"ExtensionTagOnly", "7f 01 05 52 01 07", "7ft,52t"},
        DvbLoopCase{"ExtensionSelectors", "7f 05 05 01020304 52 01 07", "7ft,52t"},
        DvbLoopCase{"ExtensionEmpty", "7f 00 52 01 07", "7fg,52t"},
        DvbLoopCase{"T2Short", "7f 04 04 01 0002 52 01 07", "7ft,52t"},
        DvbLoopCase{"T2Long", "7f 06 04 01 0002 03 04 52 01 07", "7ft,52t"},
        DvbLoopCase{"T2LongWithCell", "7f 0d 04 01 0002 03 04 0001 000f4240 00 52 01 07", "7ft,52t"},
        DvbLoopCase{"T2CutSystemParameters", "7f 05 04 01 0002 03 52 01 07", "7fg,52t"},
        DvbLoopCase{"T2TooShort", "7f 03 04 01 00 52 01 07", "7fg,52t"},
        DvbLoopCase{"ShortEventEmptyTexts", "4d 05 656e67 00 00 52 01 07", "4dt,52t"},
        DvbLoopCase{"ShortEvent", "4d 0a 656e67 02 4869 03 596f75 52 01 07", "4dt,52t"},
        DvbLoopCase{"ShortEventNameOverruns", "4d 05 656e67 04 00 52 01 07", "4dg,52t"},
        DvbLoopCase{"ExtendedEventTextOnly", "4e 10 01 656e67 00 0a 30313233343536373839 52 01 07", "4et,52t"},
        DvbLoopCase{"ExtendedEventItems", "4e 18 01 656e67 0e 03 446972 05 536d697468 00 02 5859 04 4d6f7265 52 01 07",
                    "4et,52t"},
        DvbLoopCase{"ExtendedEventItemOverrunsItems", "4e 0a 01 656e67 03 01 41 01 42 00 52 01 07", "4eg,52t"},
        DvbLoopCase{"ExtendedEventItemsOverrunDescriptor", "4e 06 01 656e67 09 00 52 01 07", "4eg,52t"},
        DvbLoopCase{"ParentalRatings", "55 08 474252 08 444555 0c 52 01 07", "55t,52t"},
        DvbLoopCase{"ParentalRatingsNone", "55 00 52 01 07", "55t,52t"},
        DvbLoopCase{"ParentalRatingsStray", "55 06 474252 08 4445 52 01 07", "55g,52t"},
        DvbLoopCase{"LocalTimeOffsets", "58 1a 474252 02 0100 c079010000 0000 444555 07 0130 c079020000 0200 52 01 07",
                    "58t,52t"},
        DvbLoopCase{"LocalTimeOffsetsShort", "58 0c 474252 02 0100 c079010000 00 52 01 07", "58g,52t"},
        DvbLoopCase{"Teletext", "56 0a 656e67 09 00 646575 11 88 52 01 07", "56t,52t"},
        DvbLoopCase{"TeletextVbiTag", "46 05 656e67 09 00 52 01 07", "46t,52t"},
        DvbLoopCase{"TeletextNone", "56 00 52 01 07", "56t,52t"},
        DvbLoopCase{"TeletextPartEntry", "56 07 656e67 09 00 6465 52 01 07", "56g,52t"},
        DvbLoopCase{"Subtitling", "59 10 656e67 10 0001 0002 646575 20 0003 0004 52 01 07", "59t,52t"},
        DvbLoopCase{"SubtitlingPartEntry", "59 0a 656e67 10 0001 0002 6465 52 01 07", "59g,52t"},
        DvbLoopCase{"VbiData", "45 07 01 05 c1c2c3c4c5 52 01 07", "45t,52t"},
        DvbLoopCase{"VbiDataTwoEmptyServices", "45 04 01 00 02 00 52 01 07", "45t,52t"},
        DvbLoopCase{"VbiDataOverruns", "45 07 01 06 c1c2c3c4c5 52 01 07", "45g,52t"},
        DvbLoopCase{"VbiDataLoneByte", "45 01 01 52 01 07", "45g,52t"},
        DvbLoopCase{"Ac3NoFields", "6a 01 0f 52 01 07", "6at,52t"},
        DvbLoopCase{"Ac3TypeAndBsid", "6a 04 cf 42 08 99 52 01 07", "6at,52t"},
        DvbLoopCase{"Ac3FlagsWithoutFields", "6a 02 f0 01 52 01 07", "6ag,52t"},
        DvbLoopCase{"Ac3Empty", "6a 00 52 01 07", "6ag,52t"}),
    [](const ::testing::TestParamInfo<DvbLoopCase>& i) { return std::string(i.param.name); });

TEST(DvbDescriptors, LoopThatOverrunsFailsWithEarlierDescriptorsKept)
{
    // The T2 descriptor declares more bytes than the loop has, even though
    // its six-byte body is there.
    DvbLoop l("52 01 07 7f 08 04 01 0002 03 04");
    // The length 08 asks for eight bytes and six follow, so the read as a whole must report
    // failure.
    EXPECT_FALSE(l.ok);
    // The 52 descriptor read before the bad one stays in the list, and the cut one is not added
    // even as a generic descriptor. Code that reads a list after a failed read can therefore find
    // a valid leading part in it.
    EXPECT_EQ(kinds(l.list), "52t");
}

// Puts seven descriptors in one loop and checks the decoded fields against values worked out by
// hand from the bytes. The bit fields get values that differ from their neighbours where possible,
// so that a wrong width or a swapped order shows up.
TEST(DvbDescriptors, FieldsOfKnownBytes)
{
    DvbLoop l("83 08 1001 fc05 1002 7fff "
              "7f 0d 04 01 0002 4b 57 0001 000f4240 00 "
              "6a 04 cf 42 08 99 "
              "45 07 01 05 c1c2c3c4c5 "
              "4e 18 21 656e67 0e 03 446972 05 536d697468 00 02 5859 04 4d6f7265 "
              "58 0d 474252 06 0100 c079010000 0200 "
              "46 05 656e67 49 88");
    ASSERT_TRUE(l.ok);
    // This must hold before the lookups, since a wrong length in one descriptor would shift the
    // ones after it.
    ASSERT_EQ(l.list.descriptor.size(), 7u);

    auto lc = l.list.find_as<logical_channel_descriptor>(0x83);
    ASSERT_TRUE(lc);
    ASSERT_EQ(lc->m_listService.size(), 2u);
    const auto& s1 = lc->m_listService.front();
    const auto& s2 = lc->m_listService.back();
    // The 16 bits after each service id split into 1, 5 and 10 bits. fc05 is 1 11111 0000000101,
    // giving visible 1, reserved 0x1F and channel 5; 7fff is 0 11111 1111111111, giving visible 0
    // and channel 1023, the largest the field can hold.
    EXPECT_EQ(s1.service_id, 0x1001);
    EXPECT_EQ(s1.visible_service_flag, 1);
    EXPECT_EQ(s1.reserved, 0x1F);
    EXPECT_EQ(s1.logical_channel_number, 5);
    EXPECT_EQ(s2.service_id, 0x1002);
    EXPECT_EQ(s2.visible_service_flag, 0);
    EXPECT_EQ(s2.logical_channel_number, 1023);

    auto t2 = l.list.find_as<T2_delivery_system_descriptor>(0x7F);
    ASSERT_TRUE(t2);
    // The body starts with the extension tag 04, then plp_id 01 and T2_system_id 0002. Its 13
    // bytes go past the 4 of the short form, so has_system_parameters must be true and the fields
    // from 4b 57 are filled.
    EXPECT_EQ(t2->descriptor_tag_extension, 0x04);
    EXPECT_EQ(t2->plp_id, 1);
    EXPECT_EQ(t2->T2_system_id, 2);
    EXPECT_TRUE(t2->has_system_parameters());
    EXPECT_EQ(t2->SISO_MISO, 1);  // 0x4b = 01 0010 11
    EXPECT_EQ(t2->bandwidth, 2);
    EXPECT_EQ(t2->reserved_future_use, 3);
    EXPECT_EQ(t2->guard_interval, 2);  // 0x57 = 010 101 1 1
    EXPECT_EQ(t2->transmission_mode, 5);
    EXPECT_EQ(t2->other_frequency_flag, 1);
    EXPECT_EQ(t2->tfs_flag, 1);
    // The cell loop is kept as raw bytes and not split into cells: 0001, 000f4240 and 00 make 2 +
    // 4 + 1 = 7.
    EXPECT_EQ(t2->cell_loop_bytes.size(), 7u);

    auto ac3 = l.list.find_as<ac3_descriptor>(0x6A);
    ASSERT_TRUE(ac3);
    // The flag byte cf is 1100 1111: the two upper flags are set, the next two are clear and the
    // low four bits are reserved. Just the set flags have a byte after them, so 42 is
    // component_type, 08 is bsid, and 99 is left over as additional info.
    EXPECT_EQ(ac3->component_type_flag, 1);
    EXPECT_EQ(ac3->bsid_flag, 1);
    EXPECT_EQ(ac3->mainid_flag, 0);
    EXPECT_EQ(ac3->asvc_flag, 0);
    EXPECT_EQ(ac3->reserved_flags, 0xF);
    EXPECT_EQ(ac3->component_type, 0x42);
    EXPECT_EQ(ac3->bsid, 0x08);
    EXPECT_EQ(ac3->additional_info_byte, std::vector<unsigned char>{0x99});

    auto vbi = l.list.find_as<VBI_data_descriptor>(0x45);
    ASSERT_TRUE(vbi);
    ASSERT_EQ(vbi->service_list.size(), 1u);
    EXPECT_EQ(vbi->service_list.front().data_service_id, 1);
    EXPECT_EQ(vbi->service_list.front().data_service_descriptor_length, 5);
    // Index 4 is the last of the five service bytes, which shows that the whole inner length was
    // taken.
    EXPECT_EQ(vbi->service_list.front().service_data[4], 0xc5);

    auto xe = l.list.find_as<extended_event_descriptor>(0x4E);
    ASSERT_TRUE(xe);
    // Both numbers share the byte 21, the high nibble being descriptor_number. The values differ
    // so that exchanged nibbles would be noticed.
    EXPECT_EQ(xe->descriptor_number, 2);
    EXPECT_EQ(xe->last_descriptor_number, 1);
    ASSERT_EQ(xe->items.size(), 2u);
    // The items length 0e covers 1 + 3 + 1 + 5 = 10 bytes for the first item and 1 + 0 + 1 + 2 = 4
    // for the second. The second item has an empty description, and parsing must still go on to
    // its text.
    EXPECT_EQ(xe->items[0].item_description_length, 3);
    EXPECT_EQ(std::string(xe->items[0].item_char.begin(), xe->items[0].item_char.end()), "Smith");
    EXPECT_EQ(xe->items[1].item_description_length, 0);
    EXPECT_EQ(std::string(xe->items[1].item_char.begin(), xe->items[1].item_char.end()), "XY");
    EXPECT_EQ(std::string(xe->text_char.begin(), xe->text_char.end()), "More");

    auto lto = l.list.find_as<local_time_offset_descriptor>(0x58);
    ASSERT_TRUE(lto);
    ASSERT_EQ(lto->m_listEntry.size(), 1u);
    const auto& e = lto->m_listEntry.front();
    // The byte 06 is 000001 1 0: six bits of region, one reserved bit and one polarity bit.
    EXPECT_EQ(e.country_region_id, 1);
    EXPECT_EQ(e.reserved, 1);
    EXPECT_EQ(e.local_time_offset_polarity, 0);
    EXPECT_EQ(e.local_time_offset, 0x0100);
    // Five bytes, so the value needs a type wider than 32 bits; the literal is unsigned long long
    // for that reason.
    EXPECT_EQ(e.time_of_change, 0xc079010000ull);
    EXPECT_EQ(e.next_time_offset, 0x0200u);

    auto tt = l.list.find_as<teletext_descriptor>(0x46);
    ASSERT_TRUE(tt);
    ASSERT_EQ(tt->teletext_list.size(), 1u);
    EXPECT_EQ(tt->teletext_list.front().teletext_type, 9);  // 0x49 = 01001 001
    EXPECT_EQ(tt->teletext_list.front().teletext_magazine_number, 1);
    EXPECT_EQ(tt->teletext_list.front().teletext_page_number, 0x88);
}

// A descriptor built in code, not read from a stream, has to carry the right tag from the start.
// create() is called on a temporary, and the shared pointer it returns outlives that temporary.
TEST(DvbDescriptors, CreatePresetsTags)
{
    struct Case {
        std::shared_ptr<base_descriptor> made;
        std::uint8_t tag;
    };
    // teletext_descriptor also reads tag 0x46, yet create() presets 0x56, so code that wants the
    // VBI form must set the tag itself. Two classes share 0x7F and are told apart by the extension
    // tag, checked after the loop.
    const Case cases[] = {
        {network_name_descriptor().create(), 0x40},
        {service_list_descriptor().create(), 0x41},
        {VBI_data_descriptor().create(), 0x45},
        {teletext_descriptor().create(), 0x56},
        {bouquet_name_descriptor().create(), 0x47},
        {service_descriptor().create(), 0x48},
        {short_event_descriptor().create(), 0x4D},
        {extended_event_descriptor().create(), 0x4E},
        {stream_identifier_descriptor().create(), 0x52},
        {parental_rating_descriptor().create(), 0x55},
        {local_time_offset_descriptor().create(), 0x58},
        {subtitling_descriptor().create(), 0x59},
        {private_data_specifier_descriptor().create(), 0x5F},
        {ac3_descriptor().create(), 0x6A},
        {extension_descriptor().create(), 0x7F},
        {T2_delivery_system_descriptor().create(), 0x7F},
        {logical_channel_descriptor().create(), 0x83},
    };
    for (const Case& c : cases) {
        // The class name is added to the message because a bare tag mismatch would not say which
        // row of the table failed.
        EXPECT_EQ(c.made->descriptor_tag, c.tag) << typeid(*c.made).name();
        EXPECT_EQ(c.made->descriptor_length, 0) << typeid(*c.made).name();
    }
    // The cast also proves that create() made the T2 class itself and not a plain
    // extension_descriptor.
    auto t2 = std::dynamic_pointer_cast<T2_delivery_system_descriptor>(T2_delivery_system_descriptor().create());
    ASSERT_TRUE(t2);
    EXPECT_EQ(t2->descriptor_tag_extension, 0x04);
}

TEST(DvbDescriptors, CopiesShareNothingAndReplaceTheTarget)
{
    DvbLoop src("41 06 0001 01 0002 19  83 04 1001 fc05  58 0d 474252 06 0100 c079010000 0200");
    ASSERT_TRUE(src.ok);
    // Every copy replaces the target's entries: a copy equals its source.
    service_list_descriptor sl;
    // The target starts with three entries and the source has two. Appending would leave five and
    // overwriting in place would leave three, so a size of 2 proves that the old entries went.
    sl.services.resize(3);
    src.list.find(0x41)->copyTo(&sl);
    EXPECT_EQ(sl.services.size(), 2u);
    logical_channel_descriptor lc;
    lc.m_listService.resize(2);
    src.list.find(0x83)->copyTo(&lc);
    ASSERT_EQ(lc.m_listService.size(), 1u);
    EXPECT_EQ(lc.m_listService.back().logical_channel_number, 5);
    // The length travels with the entries: one entry is two bytes of service id and two of flags
    // and channel number, hence 4.
    EXPECT_EQ(lc.descriptor_length, 4);
    // Local time offset entries are new objects.
    auto copy = src.list.find(0x58)->create();
    // create() supplies an empty object of the matching class and copyTo fills it, so the copy is
    // made without naming the class.
    src.list.find(0x58)->copyTo(copy.get());
    auto* lto = dynamic_cast<local_time_offset_descriptor*>(copy.get());
    ASSERT_NE(lto, nullptr);
    // The change is made in the copy and looked for in the source, which must still hold 0x0100; a
    // shared entry would show 0x0900 in both.
    lto->m_listEntry.front().local_time_offset = 0x0900;
    EXPECT_EQ(src.list.find_as<local_time_offset_descriptor>(0x58)->m_listEntry.front().local_time_offset, 0x0100);
}

TEST(DvbDescriptors, WritesRefuseWhatTheyCannotPut)
{
    // A writer without room.
    DvbLoop l("48 08 01 02 5650 03 4f6e65");
    ASSERT_TRUE(l.ok);
    // Starts as true so that the false expected below must have come from the write.
    bool ok = true;
    // The descriptor takes 2 + 8 = 10 bytes and there is room for 6. The write fails, but the six
    // bytes that fit are still counted, so a caller must go by the result and not by the presence
    // of output.
    std::vector<std::uint8_t> out = written(l.list, &ok, 6);
    EXPECT_FALSE(ok);
    EXPECT_EQ(out.size(), 6u);

    // Item and text lengths that disagree with the bytes held are refused
    // rather than read past the vectors.
    DvbLoop x("4e 10 01 656e67 00 0a 30313233343536373839");
    auto xe = x.list.find_as<extended_event_descriptor>(0x4E);
    ASSERT_TRUE(xe);
    // xe shares its object with the list, and text_char still holds ten bytes while the length now
    // claims 40.
    xe->text_length = 40;
    std::vector<std::uint8_t> buf(64);
    ts_writer w(buf.data(), buf.size());
    EXPECT_FALSE(xe->write(w));
    // The text length is put right again so that the second refusal has to come from the items.
    // The new item claims three bytes and holds none.
    xe->text_length = 10;
    xe->items.push_back({});
    xe->items.back().item_length = 3;
    ts_writer w2(buf.data(), buf.size());
    EXPECT_FALSE(xe->write(w2));

    // A bouquet name whose bytes disagree with descriptor_length is refused
    // by the descriptor itself, and by the list that holds it.
    bouquet_name_descriptor bn;
    bn.descriptor_length = 3;
    bn.character = {'A', 'B', 'C', 'D', 'E'};
    std::vector<std::uint8_t> b(16);
    {
        ts_writer wb(b.data(), b.size());
        EXPECT_FALSE(bn.write(wb));
    }
    VTDescriptorList list(e_ts_desc_type);
    // The list gets a copy of bn, which carries the same disagreement: a length of 3 with five
    // characters.
    list.descriptor.push_back(std::make_shared<bouquet_name_descriptor>(bn));
    // The returned bytes are dropped on purpose; what counts is that ok is overwritten with the
    // result of the list's own write.
    written(list, &ok);
    EXPECT_FALSE(ok);
}

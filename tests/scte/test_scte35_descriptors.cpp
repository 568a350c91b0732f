// Splice descriptors read through the descriptor list: which class each
// tag builds in each mode, the fields read, the bytes written back, and
// copies that write the same bytes.
#include "common/test_util.h"
#include "mpegcore/vtdescriptors.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace mpegcore;
using vttest::hex;
using vttest::to_hex;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct DescriptorCase {
    const char* name;
    // Given to the list before it reads. The same tag can build another class under the other
    // mode, so the bytes alone do not decide the result.
    VTDescriptorType mode;
    const char* bytes;
    // Gets the descriptor through its base pointer; the check itself finds out which class was
    // built.
    std::function<void(const std::shared_ptr<base_descriptor>&)> check;
};

void PrintTo(const DescriptorCase& c, std::ostream* os)
{
    *os << c.name;
}

// Throws when the class is wrong, so a check can use the result without testing for null.
// googletest reports the exception as a failure of that case.
template <class T>
const T& as(const std::shared_ptr<base_descriptor>& d)
{
    auto* t = dynamic_cast<const T*>(d.get());
    if (!t)
        throw std::runtime_error("descriptor not of the expected class");
    return *t;
}

bool isGeneric(const std::shared_ptr<base_descriptor>& d)
{
    // typeid compares the exact dynamic type. A dynamic_cast to the base would succeed for every
    // typed descriptor too and prove nothing.
    return typeid(*d) == typeid(base_descriptor);
}

std::vector<DescriptorCase> descriptorCases()
{
    return {
        {"avail", e_scte35_desc_type, "00 08 43 55 45 49 00 00 00 01",
         [](const auto& d) {
             // The length 08 covers what follows the length byte: four bytes of identifier and
             // four of provider_avail_id.
             EXPECT_EQ(as<avail_descriptor>(d).identifier, 0x43554549u);
             EXPECT_EQ(as<avail_descriptor>(d).provider_avail_id, 1u);
         }},
        {"avail_in_ts_mode", e_ts_desc_type, "00 08 43 55 45 49 00 00 00 02",
         [](const auto& d) { EXPECT_EQ(as<avail_descriptor>(d).provider_avail_id, 2u); }},
        {"dtmf", e_scte35_desc_type, "01 09 43 55 45 49 3c 7f 31 32 33",
         [](const auto& d) {
             const auto& t = as<scte35_dtmf_descriptor>(d);
             EXPECT_EQ(t.preroll, 60);
             // The byte 7f is 011 11111: a count of 3 in the top three bits and five reserved
             // ones. The length 9 is 4 + 1 + 1 + 3.
             EXPECT_EQ(t.dtmf_count, 3);
             EXPECT_EQ(t.reserved, 0x1F);
             EXPECT_EQ(to_hex(t.DTMF_chars), "31 32 33");
         }},
        {"segmentation_cancel", e_scte35_desc_type, "02 09 43 55 45 49 00 00 00 07 ff",
         [](const auto& d) {
             const auto& t = as<scte35_segmentation_descriptor>(d);
             EXPECT_EQ(t.segmentation_event_id, 7u);
             EXPECT_EQ(t.segmentation_event_cancel_indicator, 1);
             // The byte ff is the cancel bit and seven reserved ones. With the event cancelled the
             // descriptor ends there, at length 9.
             EXPECT_EQ(t.reserved1, 0x7F);
         }},
        {"segmentation_with_sub_segments", e_scte35_desc_type,
         // program, duration, restrictions; UPID length 0; type 0x34, 1 of 1, sub 1 of 2.
         "02 16 43 55 45 49 00 00 00 01 7f df 00 00 00 00 64 00 00 34 01 01 01 02",
         [](const auto& d) {
             const auto& t = as<scte35_segmentation_descriptor>(d);
             EXPECT_EQ(t.segmentation_duration, 100u);
             EXPECT_EQ(t.segmentation_type_id, 0x34);
             // The length 0x16 is 22: identifier 4, event id 4, two flag bytes, duration 5, UPID
             // type and length 2, then type, segment numbers and sub-segment numbers 5.
             EXPECT_EQ(t.sub_segment_num, 1);
             EXPECT_EQ(t.sub_segments_expected, 2);
         }},
        {"segmentation_type_34_without_sub_segments", e_scte35_desc_type,
         "02 14 43 55 45 49 00 00 00 01 7f df 00 00 00 00 64 00 00 34 01 01",
         [](const auto& d) {
             const auto& t = as<scte35_segmentation_descriptor>(d);
             EXPECT_EQ(t.segments_expected, 1);
             // The length 0x14 is two bytes less and ends after segments_expected. The sub-segment
             // fields are then absent even for type 0x34, and keep their default of 0.
             EXPECT_EQ(t.sub_segment_num, 0);
         }},
        {"segmentation_type_30_with_sub_segment_bytes", e_scte35_desc_type,
         "02 16 43 55 45 49 00 00 00 01 7f df 00 00 00 00 64 00 00 30 01 01 03 04",
         [](const auto& d) {
             const auto& t = as<scte35_segmentation_descriptor>(d);
             EXPECT_EQ(t.segmentation_type_id, 0x30);
             EXPECT_EQ(t.sub_segment_num, 3);
             EXPECT_EQ(t.sub_segments_expected, 4);
         }},
        {"segmentation_two_components", e_scte35_desc_type,
         // program 0, no duration, not restricted (reserved2 0x15); 2 components
         // of 6 bytes; UPID type 9, 2 bytes.
         "02 1e 43 55 45 49 00 00 00 02 7f 35 02 11 fe 00 00 00 05 22 80 00 00 00 06 09 02 ab cd 10 00 00",
         [](const auto& d) {
             const auto& t = as<scte35_segmentation_descriptor>(d);
             // The flag byte 35 is 0011 0101: program 0, duration 0, not restricted 1, and the low
             // five bits 0x15 are reserved2.
             EXPECT_EQ(t.program_segmentation_flag, 0);
             EXPECT_EQ(t.delivery_not_restricted_flag, 1);
             EXPECT_EQ(t.reserved2, 0x15);
             ASSERT_EQ(t.components.size(), 2u);
             EXPECT_EQ(t.components[0].component_tag, 0x11);
             EXPECT_EQ(t.components[0].reserved, 0x7F);
             EXPECT_EQ(t.components[0].pts_offset, 5u);
             // The byte 80 holds seven reserved bits, 1000000 or 0x40, and the top bit of the
             // 33-bit pts_offset, which is 0. The offset 6 comes from the next four bytes.
             EXPECT_EQ(t.components[1].reserved, 0x40);
             EXPECT_EQ(t.components[1].pts_offset, 6u);
             EXPECT_EQ(t.segmentation_upid_type, 9);
             EXPECT_EQ(to_hex(t.segmentation_upid), "ab cd");
             EXPECT_EQ(t.segmentation_type_id, 0x10);
         }},
        {"time", e_scte35_desc_type, "03 10 43 55 45 49 00 01 02 03 04 05 06 07 08 09 00 25",
         [](const auto& d) {
             const auto& t = as<scte35_time_descriptor>(d);
             EXPECT_EQ(t.identifier, 0x43554549u);
             EXPECT_EQ(t.TAI_seconds, 0x000102030405ull);
             EXPECT_EQ(t.TAI_ns, 0x06070809u);
             // The fields take 4 + 6 + 4 + 2 = 16 bytes, exactly the length 0x10. The next two
             // cases declare 20 and 4, and both must give the base class yet still write back
             // unchanged.
             EXPECT_EQ(t.UTC_offset, 37);
         }},
        {"time_with_surplus_is_generic", e_scte35_desc_type,
         "03 14 43 55 45 49 00 01 02 03 04 05 06 07 08 09 00 25 aa bb cc dd",
         [](const auto& d) { EXPECT_TRUE(isGeneric(d)); }},
        {"time_too_short_is_generic", e_scte35_desc_type, "03 04 43 55 45 49",
         [](const auto& d) { EXPECT_TRUE(isGeneric(d)); }},
        {"cue_identifier_in_ts_mode", e_ts_desc_type, "8a 01 00",
         [](const auto& d) { EXPECT_EQ(as<cue_identifier_descriptor>(d).cue_stream_type, 0); }},
        {"cue_identifier_tag_in_scte35_mode_is_generic", e_scte35_desc_type, "8a 01 00",
         [](const auto& d) { EXPECT_TRUE(isGeneric(d)); }},
        {"dtmf_tag_in_ts_mode_is_not_dtmf", e_ts_desc_type, "01 09 43 55 45 49 3c 7f 31 32 33",
         [](const auto& d) { EXPECT_EQ(dynamic_cast<scte35_dtmf_descriptor*>(d.get()), nullptr); }},
    };
}

class SpliceDescriptor : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(SpliceDescriptor, ReadsAsItsClassAndWritesBack)
{
    const DescriptorCase& c = GetParam();
    Bytes in = hex(c.bytes);
    VTDescriptorList list(c.mode);
    ts_reader r(in.data(), in.size());
    ASSERT_TRUE(list.read(r));
    // Checked before front() is used, and shows that the input gave one descriptor and not
    // several.
    ASSERT_EQ(list.descriptor.size(), 1u);
    c.check(list.descriptor.front());

    Bytes out(in.size() + 4, 0xAA);
    {
        // The writer sees only in.size() bytes although the vector has four more as guards. Its
        // scope closes before the comparison, so nothing it does on destruction can come later.
        ts_writer w(out.data(), in.size());
        ASSERT_TRUE(list.write(w));
    }
    EXPECT_EQ(to_hex(out.data(), in.size()), to_hex(in));
    EXPECT_EQ(to_hex(out.data() + in.size(), 4), "aa aa aa aa");

    // The copy writes the same bytes, whatever class and fields it holds.
    VTDescriptorList copy(c.mode);
    list.copyTo(copy);
    // The source list is emptied before the copy is written, so the copy must hold its own
    // entries.
    list.clear();
    Bytes again(in.size());
    {
        ts_writer w(again.data(), again.size());
        ASSERT_TRUE(copy.write(w));
    }
    EXPECT_EQ(to_hex(again), to_hex(in));
}

TEST_P(SpliceDescriptor, WriterRefusesShortBuffers)
{
    const DescriptorCase& c = GetParam();
    Bytes in = hex(c.bytes);
    VTDescriptorList list(c.mode);
    ts_reader r(in.data(), in.size());
    ASSERT_TRUE(list.read(r));
    for (std::size_t n = 1; n < in.size(); ++n) {
        Bytes out(n + 4, 0xAA);
        ts_writer w(out.data(), n);
        EXPECT_FALSE(list.write(w)) << n;
        // Flushed before the guards are compared, so that a late store past the limit would also
        // be caught after the failed write.
        w.flush();
        EXPECT_EQ(to_hex(out.data() + n, 4), "aa aa aa aa") << n;
    }
}

// Each case name becomes the suffix of a test name, so names in the table must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scte35, SpliceDescriptor, ::testing::ValuesIn(descriptorCases()),
                         [](const ::testing::TestParamInfo<DescriptorCase>& i) { return std::string(i.param.name); });

// The sub-segment fields go through a copy whenever the length carries them,
// whatever the type id.
TEST(SpliceDescriptors, SegmentationCopyKeepsSubSegmentsOfAnyType)
{
    Bytes in = hex("02 16 43 55 45 49 00 00 00 01 7f df 00 00 00 00 64 00 00 30 01 01 03 04");
    VTDescriptorList list(e_scte35_desc_type);
    ts_reader r(in.data(), in.size());
    ASSERT_TRUE(list.read(r));
    VTDescriptorList copy(e_scte35_desc_type);
    list.copyTo(copy);
    // Looks up tag 2 in the copy and asks for the concrete class. The result can be null, hence
    // the check before the fields are read.
    auto t = copy.find_as<scte35_segmentation_descriptor>(2);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->sub_segment_num, 3);
    EXPECT_EQ(t->sub_segments_expected, 4);
}

TEST(SpliceDescriptors, DtmfCountAboveCharactersHeldIsNotWritten)
{
    scte35_dtmf_descriptor d;
    // The length 9 is right for a count of 3, as 4 + 1 + 1 + 3. Only the two characters held
    // disagree, so that is what the writer must notice.
    d.descriptor_length = 9;
    d.dtmf_count = 3;
    d.DTMF_chars = {'1', '2'};
    Bytes out(16);
    ts_writer w(out.data(), out.size());
    EXPECT_FALSE(d.write(w));
}

TEST(SpliceDescriptors, StaleLengthIsNotWritten)
{
    avail_descriptor d;
    d.descriptor_length = 6;  // the fields take 8
    // Sixteen bytes are more than the ten that the descriptor needs with its tag and length, so
    // the refusal comes from the wrong length and not from lack of room.
    Bytes out(16);
    ts_writer w(out.data(), out.size());
    EXPECT_FALSE(d.write(w));
}

// Reading into a descriptor again replaces its lists rather than appending.
TEST(SpliceDescriptors, ReadingAgainReplacesLists)
{
    Bytes in = hex("02 1e 43 55 45 49 00 00 00 02 7f 35 02 11 fe 00 00 00 05 22 80 00 00 00 06 09 02 ab cd 10 00 00");
    scte35_segmentation_descriptor d;
    // The second pass uses a new reader on the same bytes but the same descriptor. If the lists
    // were appended to, both sizes below would be 4.
    for (int i = 0; i < 2; ++i) {
        ts_reader r(in.data(), in.size());
        ASSERT_TRUE(d.read(r));
    }
    EXPECT_EQ(d.components.size(), 2u);
    EXPECT_EQ(d.segmentation_upid.size(), 2u);
}

// A typed descriptor read alone leaves the reader at its declared end.
TEST(SpliceDescriptors, StandaloneReadEndsAtDeclaredLength)
{
    // Tag, length and 16 bytes of content make 18 bytes; the trailing 77 belongs to no descriptor.
    // Reading it next shows that the reader stopped neither short of the declared end nor past it.
    Bytes in = hex("03 10 43 55 45 49 00 01 02 03 04 05 06 07 08 09 00 25 77");
    scte35_time_descriptor d;
    ts_reader r(in.data(), in.size());
    ASSERT_TRUE(d.read(r));
    std::uint8_t next = 0;
    ASSERT_TRUE(r.getBits<8>(next));
    EXPECT_EQ(next, 0x77);
}

}  // namespace

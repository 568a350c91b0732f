// Descriptor list reading (bounds, generic fallback, modes), the MPEG-2
// system descriptor classes, and hostile loops for every tag.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <typeinfo>
#include <vector>

#include "mpegcore/vtdescriptors.h"
#include "section_helpers.h"

using namespace mpegcore;
using vttest::hex;

namespace {

struct Loop {
    std::vector<std::uint8_t> bytes;
    VTDescriptorList list;
    bool ok = false;
    Loop(const std::string& text, VTDescriptorType mode = e_ts_desc_type) : bytes(hex(text)), list(mode)
    {
        ts_reader r(bytes.data(), bytes.size());
        ok = list.read(r);
    }
};

std::vector<std::uint8_t> write_list(const VTDescriptorList& list, std::size_t room = 1024, bool* ok = nullptr)
{
    std::vector<std::uint8_t> out(room);
    std::size_t n;
    {
        ts_writer w(out.data(), out.size());
        bool done = list.write(w);
        if (ok)
            *ok = done;
        w.flush();
        n = w.getWritedBytes();
    }
    out.resize(n);
    return out;
}

std::string kinds(const VTDescriptorList& list)
{
    std::string s;
    for (const auto& d : list.descriptor) {
        if (!s.empty())
            s += ",";
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02x%s", d->descriptor_tag, typeid(*d) == typeid(base_descriptor) ? "g" : "t");
        s += buf;
    }
    return s;
}

}  // namespace

struct LoopCase {
    const char* name;
    VTDescriptorType mode;
    std::string loop;
    bool ok;
    std::string kinds;  // tag + g(eneric) / t(yped), in order
};
inline void PrintTo(const LoopCase& c, std::ostream* os)
{
    *os << c.name;
}

class DescriptorLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(DescriptorLoop, ReadsAndWritesBack)
{
    const LoopCase& c = GetParam();
    Loop l(c.loop, c.mode);
    EXPECT_EQ(l.ok, c.ok);
    EXPECT_EQ(kinds(l.list), c.kinds);
    if (c.ok) {
        // A loop that reads writes back to exactly its bytes, typed or generic.
        bool wrote = false;
        EXPECT_EQ(vttest::to_hex(write_list(l.list, 1024, &wrote)), vttest::to_hex(l.bytes));
        EXPECT_TRUE(wrote);
        EXPECT_EQ(l.list.getSize(), l.bytes.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DescriptorLoop,
    ::testing::Values(LoopCase{"Empty", e_ts_desc_type, "", true, ""},
                      LoopCase{"LoneByteFails", e_ts_desc_type, "48", false, ""},
                      LoopCase{"ZeroLengthAtEndKept", e_ts_desc_type, "48 00", true, "48g"},
                      LoopCase{"ZeroLengthTypedAtEnd", e_ts_desc_type, "0a 04 65 6e 67 00 0a 00", true, "0at,0at"},
                      LoopCase{"UnknownTagGeneric", e_ts_desc_type, "1c 03 01 02 03", true, "1cg"},
                      LoopCase{"HighTagsGeneric", e_ts_desc_type, "8b 01 00 ff 02 aa bb", true, "8bg,ffg"},
                      LoopCase{"OverrunFailsKeepsEarlier", e_ts_desc_type, "11 01 ff 1c 05 01 02", false, "11t"},
                      LoopCase{"RegistrationInTsMode", e_ts_desc_type, "05 04 43 55 45 49", true, "05t"},
                      LoopCase{"RegistrationGenericInScte35", e_scte35_desc_type, "05 04 43 55 45 49", true, "05g"},
                      // Declared shorter than the syntax: kept generic, and the next
                      // descriptor is read from its own bytes.
                      LoopCase{"ShortVideoStaysGeneric", e_ts_desc_type, "02 01 48 03 01 40", true, "02g,03t"},
                      LoopCase{"Mpeg1VideoOneByte", e_ts_desc_type, "02 01 4c 03 01 40", true, "02t,03t"},
                      // Declared longer than the syntax: kept generic, surplus not read as
                      // a descriptor.
                      LoopCase{"LongVideoStaysGeneric", e_ts_desc_type, "02 03 4c 0a 04 11 01 40", true, "02g,11t"},
                      LoopCase{"RegistrationShortStaysGeneric", e_ts_desc_type, "05 02 43 55 0a 00", true, "05g,0at"},
                      LoopCase{"Iso639OddLengthGeneric", e_ts_desc_type, "0a 05 65 6e 67 00 01", true, "0ag"},
                      LoopCase{"CaWithPrivateBytes", e_ts_desc_type, "09 06 0b 00 e1 00 aa bb", true, "09t"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DescriptorList, RegistrationExtraBytesBeyondTheArrayStayGeneric)
{
    // 4 + 200 bytes: more than the 188 the class can hold.
    std::string loop = "05 cc 43 55 45 49";
    for (int i = 0; i < 200; ++i)
        loop += " 5a";
    Loop l(loop);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(kinds(l.list), "05g");
    EXPECT_EQ(write_list(l.list), l.bytes);

    // 4 + 188 fits and is typed.
    std::string fits = "05 c0 43 55 45 49";
    for (int i = 0; i < 188; ++i)
        fits += " 5a";
    Loop f(fits);
    ASSERT_TRUE(f.ok);
    auto reg = f.list.find_as<registration_descriptor>(0x05);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->additional_identification_info[187], 0x5a);

    // A caller that raises the length past the array gets a failed write,
    // not bytes from beyond it.
    reg->descriptor_length = 250;
    bool ok = true;
    write_list(f.list, 1024, &ok);
    EXPECT_FALSE(ok);
}

TEST(DescriptorList, FindCopySizeAndClear)
{
    Loop l("0a 04 65 6e 67 00 0a 04 64 65 75 01 1c 0a 00 01 02 03 04 05 06 07 08 09");
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.list.getSize(), 4 + 2 + 4 + 2 + 10 + 2);
    auto first = l.list.find_as<ISO_639_language_descriptor>(0x0A);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first->language_list.front().ISO_639_language_code, 3), "eng");
    EXPECT_EQ(l.list.find(0x33), nullptr);
    EXPECT_EQ(VTDescriptorList().find(0x0A), nullptr);

    VTDescriptorList target(e_scte35_desc_type);
    Loop two("11 01 ff 1c 00");
    two.list.copyTo(target);
    l.list.copyTo(target);
    EXPECT_EQ(target.descriptor.size(), 5u);
    EXPECT_EQ(target.getType(), e_scte35_desc_type);
    // Copies share nothing with the source.
    auto copied = target.find_as<ISO_639_language_descriptor>(0x0A);
    copied->language_list.front().audio_type = 9;
    auto generic = target.find(0x1c);
    ASSERT_TRUE(generic->descriptor_data.isValid() || generic->descriptor_length == 0);
    auto srcGeneric = l.list.find(0x1c);
    auto dstGeneric = *std::next(target.descriptor.begin(), 4);
    ASSERT_EQ(dstGeneric->descriptor_length, 10);
    dstGeneric->descriptor_data.get()[0] = 0xEE;
    EXPECT_EQ(srcGeneric->descriptor_data.get()[0], 0x00);
    EXPECT_EQ(first->language_list.front().audio_type, 0);

    // A descriptor held by a caller outlives the list's clear.
    l.list.clear();
    EXPECT_TRUE(l.list.descriptor.empty());
    EXPECT_EQ(first->language_list.size(), 1u);

    // Reading twice without clear appends.
    ts_reader r(l.bytes.data(), l.bytes.size());
    ASSERT_TRUE(l.list.read(r));
    ts_reader r2(l.bytes.data(), l.bytes.size());
    ASSERT_TRUE(l.list.read(r2));
    EXPECT_EQ(l.list.descriptor.size(), 6u);
}

// ---- registry open to other families

namespace {
struct test_ext_descriptor : base_descriptor {
    std::uint8_t descriptor_tag_extension = 0;
    test_ext_descriptor() : base_descriptor(0xF0) {}
    std::shared_ptr<base_descriptor> create() const override { return std::make_shared<test_ext_descriptor>(); }
    bool read(ts_reader& r) override { return base_descriptor::read(r) && r.getBits<8>(descriptor_tag_extension); }
    bool write(ts_writer& w) const override
    {
        return base_descriptor::write(w) && w.putBits<8>(descriptor_tag_extension);
    }
};
struct test_other_ext_descriptor : test_ext_descriptor {
    std::shared_ptr<base_descriptor> create() const override { return std::make_shared<test_other_ext_descriptor>(); }
};
}  // namespace

TEST(DescriptorRegistry, FamiliesAddTagsAndExtensionTags)
{
    // A user-private tag, so the real families' entries stay untouched for
    // the tests that run after this one in the same process.
    auto& reg = VTDescriptorRegistry::instance();
    reg.add<test_other_ext_descriptor>(e_ts_desc_type, 0xF0);
    reg.addExtension<test_ext_descriptor>(e_ts_desc_type, 0xF0, 0x04);
    Loop l("f0 01 04 f0 01 05 f0 00");
    reg.remove(e_ts_desc_type, 0xF0);
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.list.descriptor.size(), 3u);
    auto it = l.list.descriptor.begin();
    EXPECT_EQ(typeid(**it), typeid(test_ext_descriptor));
    EXPECT_EQ(typeid(**++it), typeid(test_other_ext_descriptor));
    EXPECT_EQ(typeid(**++it), typeid(base_descriptor));  // no extension tag to read: generic
    Loop after("f0 01 04");
    EXPECT_EQ(kinds(after.list), "f0g");
}

// ---- the MPEG-2 system descriptor classes

TEST(SystemDescriptors, FieldsOfKnownBytes)
{
    Loop v("02 03 48 00 5f");
    auto video = v.list.find_as<video_stream_descriptor>(0x02);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->frame_rate_code, 9);
    EXPECT_EQ(video->MPEG_1_only_flag, 0);
    EXPECT_EQ(video->profile_and_level_indication, 0);
    EXPECT_EQ(video->chroma_format, 1);
    EXPECT_EQ(video->frame_rate_extension_flag, 0);
    EXPECT_EQ(video->reserved, 0x1F);

    Loop a("03 01 d8");
    auto audio = a.list.find_as<audio_stream_descriptor>(0x03);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->free_format_flag, 1);
    EXPECT_EQ(audio->ID, 1);
    EXPECT_EQ(audio->layer, 1);
    EXPECT_EQ(audio->variable_rate_audio_indicator, 1);
    EXPECT_EQ(audio->reserved, 0);

    Loop c("09 04 0b 00 e1 00");
    auto ca = c.list.find_as<CA_descriptor>(0x09);
    ASSERT_NE(ca, nullptr);
    EXPECT_EQ(ca->CA_system_ID, 0x0B00);
    EXPECT_EQ(ca->reserved, 7);
    EXPECT_EQ(ca->CA_PID, 0x100);

    Loop r("05 06 43 55 45 49 01 02");
    auto reg = r.list.find_as<registration_descriptor>(0x05);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->format_identifier, 0x43554549u);
    EXPECT_EQ(reg->additional_identification_info[0], 1);
    EXPECT_EQ(reg->additional_identification_info[1], 2);

    Loop m("0c 04 80 05 7f ff");
    auto mux = m.list.find_as<multiplex_buffer_utilization_descriptor>(0x0C);
    ASSERT_NE(mux, nullptr);
    EXPECT_EQ(mux->bound_valid_flag, 1);
    EXPECT_EQ(mux->LTW_offset_lower_bound, 5);
    EXPECT_EQ(mux->reserved, 0);
    EXPECT_EQ(mux->LTW_offset_upper_bound, 0x7FFF);

    Loop s("10 06 ff ff ff 40 00 01");
    auto sb = s.list.find_as<smoothing_buffer_descriptor>(0x10);
    ASSERT_NE(sb, nullptr);
    EXPECT_EQ(sb->reserved, 3);
    EXPECT_EQ(sb->sb_leak_rate, 0x3FFFFFu);
    EXPECT_EQ(sb->reserved1, 1);
    EXPECT_EQ(sb->sb_size, 1u);

    Loop d("11 01 fe");
    auto std_d = d.list.find_as<STD_descriptor>(0x11);
    ASSERT_NE(std_d, nullptr);
    EXPECT_EQ(std_d->reserved, 0x7F);
    EXPECT_EQ(std_d->leak_valid_flag, 0);

    Loop l("0a 08 65 6e 67 00 64 65 75 03 0a 00");
    auto lang = l.list.find_as<ISO_639_language_descriptor>(0x0A);
    ASSERT_NE(lang, nullptr);
    ASSERT_EQ(lang->language_list.size(), 2u);
    EXPECT_EQ(std::string(lang->language_list.back().ISO_639_language_code, 3), "deu");
    EXPECT_EQ(lang->language_list.back().audio_type, 3);
    EXPECT_EQ(l.list.descriptor.size(), 2u);
}

TEST(SystemDescriptors, WriteFailsWithoutRoomAndStaysInside)
{
    multiplex_buffer_utilization_descriptor mux;
    mux.descriptor_length = 4;
    std::uint8_t buf[8];
    std::memset(buf, 0xA5, sizeof buf);
    {
        ts_writer w(buf, 3);
        EXPECT_FALSE(mux.write(w));
    }
    for (int i = 3; i < 8; ++i)
        EXPECT_EQ(buf[i], 0xA5);
}

TEST(SystemDescriptors, CopyToReplacesLanguages)
{
    ISO_639_language_descriptor src, dst;
    src.descriptor_length = 4;
    src.language_list.push_back({{'e', 'n', 'g'}, 1});
    for (int i = 0; i < 3; ++i)
        dst.language_list.push_back({{'x', 'x', 'x'}, 0});
    src.copyTo(&dst);
    ASSERT_EQ(dst.language_list.size(), 1u);
    EXPECT_EQ(dst.language_list.front().audio_type, 1);
    EXPECT_EQ(dst.descriptor_length, 4);
}

// ---- hostile loops: every tag, lengths 0, 1, 255 and overruns, both modes

TEST(DescriptorListHostile, EveryTagEveryAwkwardLength)
{
    for (VTDescriptorType mode : {e_ts_desc_type, e_scte35_desc_type}) {
        for (int tag = 0; tag < 256; ++tag) {
            for (int length : {0, 1, 2, 3, 4, 5, 6, 255}) {
                // The descriptor, then a sentinel generic descriptor that must
                // survive untouched whatever the first one claims.
                std::vector<std::uint8_t> body(length);
                for (int i = 0; i < length; ++i)
                    body[i] = static_cast<std::uint8_t>(0xFF - i);
                std::vector<std::uint8_t> loop{std::uint8_t(tag), std::uint8_t(length)};
                loop.insert(loop.end(), body.begin(), body.end());
                const std::size_t first = loop.size();
                loop.insert(loop.end(), {0xEE, 0x02, 0x12, 0x34});

                // Exact copy of the loop in its own allocation, so ASan sees
                // any read past it.
                std::vector<std::uint8_t> exact(loop);
                VTDescriptorList list(mode);
                ts_reader r(exact.data(), exact.size());
                ASSERT_TRUE(list.read(r)) << tag << "/" << length;
                ASSERT_EQ(list.descriptor.size(), 2u) << tag << "/" << length;
                EXPECT_EQ(list.descriptor.front()->descriptor_length, length);
                EXPECT_EQ(list.descriptor.back()->descriptor_tag, 0xEE);
                EXPECT_EQ(write_list(list), loop) << tag << "/" << length;

                // Cut inside the first descriptor: the loop fails, nothing kept.
                for (std::size_t cut : {std::size_t(1), first - 1}) {
                    if (cut >= first || cut < 1)
                        continue;
                    std::vector<std::uint8_t> shortLoop(loop.begin(), loop.begin() + cut);
                    VTDescriptorList l2(mode);
                    ts_reader r2(shortLoop.data(), shortLoop.size());
                    EXPECT_FALSE(l2.read(r2)) << tag << "/" << length << " cut " << cut;
                    EXPECT_TRUE(l2.descriptor.empty());
                }
                // Copies of whatever was built write the same bytes.
                VTDescriptorList copy(mode);
                list.copyTo(copy);
                EXPECT_EQ(write_list(copy), loop) << tag << "/" << length;
            }
        }
    }
}

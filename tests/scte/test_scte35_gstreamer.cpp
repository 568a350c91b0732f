// Cross-check with GStreamer's MPEG-TS library, an independent SCTE-35 codec:
// sections it parses must read here with the same fields, sections written
// here must parse there, and sections it builds must read here.
#include "mpegcore/scte/scte35.h"
#include "scte35_fixtures.h"

#define GST_USE_UNSTABLE_API  // the MPEG-TS library warns otherwise
#include <gst/gst.h>
#include <gst/mpegts/mpegts.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace mpegcore;
using namespace sctetest;
using vttest::to_hex;

namespace {

// Three tests pass sections between the two codecs as raw bytes and end in the same field-by-field
// comparison, expectSame. It takes a splice_info_section from this library and the SIT record that
// GStreamer parsed from the same bytes, so both sides must have read or written the section first.
// The GStreamer record belongs to its section, which the owning pointer defined here releases, so
// that pointer has to outlive the comparison. The library is initialised once for the whole suite
// before any test runs.
struct SectionDeleter {
    void operator()(GstMpegtsSection* s) const { gst_mpegts_section_unref(s); }
};
using GstSection = std::unique_ptr<GstMpegtsSection, SectionDeleter>;

// ASSERT failures inside expectSame leave that helper but not the calling test, so a loop over
// sections goes on to its next entry after a mismatch there. An ASSERT written directly in a test
// body ends the whole test.
class GstScte35 : public ::testing::Test {
protected:
    // GoogleTest runs this once before the first test of the suite. gst_init has to come first,
    // since the MPEG-TS library builds on GStreamer's core.
    static void SetUpTestSuite()
    {
        gst_init(nullptr, nullptr);
        gst_mpegts_initialize();
    }

    // Wraps raw bytes as a GStreamer section. The PID is just a label for the section here;
    // gstPacketize uses the same one.
    static GstSection gstParse(const Bytes& b)
    {
        // The section takes ownership of the buffer and frees it with GLib, so it must get a
        // GLib-allocated copy. Passing the vector's own storage would free it twice.
        guint8* data = static_cast<guint8*>(g_memdup2(b.data(), b.size()));
        return GstSection(gst_mpegts_section_new(0x1F0, data, b.size()));
    }

    // Turns a SIT record into section bytes. The record is consumed by the call, so the caller
    // must not use or free it afterwards.
    static Bytes gstPacketize(GstMpegtsSCTESIT* sit)
    {
        GstSection sec(gst_mpegts_section_from_scte_sit(sit, 0x1F0));
        if (!sec)
            return {};
        gsize size = 0;
        const guint8* p = gst_mpegts_section_packetize(sec.get(), &size);
        // The packetized data belongs to the section, so it is copied into a vector before sec
        // goes out of scope. Failure comes back as an empty vector, which the caller has to test
        // for.
        return p ? Bytes(p, p + size) : Bytes{};
    }

    // The bytes of each descriptor as our list writes them.
    static std::vector<std::string> ourDescriptorBytes(const splice_info_section& s)
    {
        std::vector<std::string> out;
        for (const auto& d : s.descriptors.descriptor) {
            // descriptor_length leaves out the tag and length bytes, hence the 2 extra. The buffer
            // has no slack, so a descriptor that writes more than it declares does not fit.
            Bytes b(2 + d->descriptor_length);
            ts_writer w(b.data(), b.size());
            EXPECT_TRUE(d->write(w));
            w.flush();
            out.push_back(to_hex(b));
        }
        return out;
    }

    // Every field both models carry must agree.
    static void expectSame(const splice_info_section& s, const GstMpegtsSCTESIT* g)
    {
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->encrypted_packet, s.encrypted_packet != 0);
        EXPECT_EQ(g->pts_adjustment, s.pts_adjustment);
        EXPECT_EQ(g->cw_index, s.cw_index);
        // The 12 bits that GStreamer calls tier are held in reserved1 in our model.
        EXPECT_EQ(g->tier, s.reserved1);
        EXPECT_EQ(unsigned(g->splice_command_type), unsigned(s.splice_command_type));
        // command<T>() gives null when the section holds another command, so at most one of the
        // three command blocks below runs. For a splice_null none does, and the header and
        // descriptors are still compared.
        if (const splice_time_t* t = s.command<splice_time_t>()) {
            EXPECT_EQ(g->splice_time_specified, t->time_specified_flag == 1);
            // Without the flag no PTS is coded, so there is no value for the two sides to agree
            // on.
            if (t->time_specified_flag) {
                EXPECT_EQ(g->splice_time, t->pts_time);
            }
        }
        if (const splice_insert_t* c = s.command<splice_insert_t>()) {
            ASSERT_NE(g->splices, nullptr);
            // A splice_insert describes a single event, while GStreamer uses the same array for
            // the many events of a splice_schedule.
            ASSERT_EQ(g->splices->len, 1u);
            auto* e = static_cast<GstMpegtsSCTESpliceEvent*>(g_ptr_array_index(g->splices, 0));
            EXPECT_TRUE(e->insert_event);
            EXPECT_EQ(e->splice_event_id, c->splice_event_id);
            EXPECT_EQ(e->splice_event_cancel_indicator, c->splice_event_cancel_indicator != 0);
            // A cancelled event ends after its indicator, so the remaining fields were not in the
            // section and are not compared.
            if (!c->splice_event_cancel_indicator) {
                EXPECT_EQ(e->out_of_network_indicator, c->out_of_network_indicator != 0);
                EXPECT_EQ(e->program_splice_flag, c->program_splice_flag != 0);
                EXPECT_EQ(e->duration_flag, c->duration_flag != 0);
                EXPECT_EQ(e->splice_immediate_flag, c->splice_immediate_flag != 0);
                // The program-wide time is coded only for a program splice that is not immediate.
                // In the other modes the field holds nothing that came from the section.
                if (c->program_splice_flag && !c->splice_immediate_flag) {
                    EXPECT_EQ(e->program_splice_time_specified, c->splice_time.time_specified_flag != 0);
                    if (c->splice_time.time_specified_flag) {
                        EXPECT_EQ(e->program_splice_time, c->splice_time.pts_time);
                    }
                }
                if (!c->program_splice_flag) {
                    ASSERT_NE(e->components, nullptr);
                    // The lengths must match before the loop, because it indexes our vector with
                    // GStreamer's count. Comparing by position also checks that both sides keep
                    // the stream order.
                    ASSERT_EQ(e->components->len, c->components.size());
                    for (guint k = 0; k < e->components->len; ++k) {
                        auto* gc = static_cast<GstMpegtsSCTESpliceComponent*>(g_ptr_array_index(e->components, k));
                        const component_insert_t& oc = c->components[k];
                        EXPECT_EQ(gc->tag, oc.component_tag) << k;
                        if (!c->splice_immediate_flag) {
                            EXPECT_EQ(gc->splice_time_specified, oc.splice_time.time_specified_flag != 0) << k;
                            if (oc.splice_time.time_specified_flag) {
                                EXPECT_EQ(gc->splice_time, oc.splice_time.pts_time) << k;
                            }
                        }
                    }
                }
                if (c->duration_flag) {
                    EXPECT_EQ(e->break_duration_auto_return, c->break_duration.auto_return != 0);
                    EXPECT_EQ(e->break_duration, c->break_duration.duration);
                }
                EXPECT_EQ(e->unique_program_id, c->unique_program_id);
                EXPECT_EQ(e->avail_num, c->avail_num);
                EXPECT_EQ(e->avails_expected, c->avails_expected);
            }
        }
        if (const splice_schedule_t* c = s.command<splice_schedule_t>()) {
            ASSERT_NE(g->splices, nullptr);
            ASSERT_EQ(g->splices->len, c->splice_event.size());
            for (guint i = 0; i < g->splices->len; ++i) {
                auto* e = static_cast<GstMpegtsSCTESpliceEvent*>(g_ptr_array_index(g->splices, i));
                const splice_event_t& o = c->splice_event[i];
                EXPECT_EQ(e->splice_event_id, o.splice_event_id);
                EXPECT_EQ(e->splice_event_cancel_indicator, o.splice_event_cancel_indicator != 0);
                // The UTC time of the event as a whole exists only in program mode, so for
                // component events just the id and the cancel indicator are compared.
                if (!o.splice_event_cancel_indicator && o.program_splice_flag) {
                    EXPECT_EQ(e->utc_splice_time, o.utc_splice_time);
                }
            }
        }
        // Descriptors: same count, and each one's bytes as GStreamer holds them
        // equal those our class writes.
        const std::vector<std::string> ours = ourDescriptorBytes(s);
        // The array is expected to exist even for a section without descriptors; its length is
        // then 0.
        ASSERT_NE(g->descriptors, nullptr);
        ASSERT_EQ(g->descriptors->len, ours.size());
        for (guint i = 0; i < g->descriptors->len; ++i) {
            auto* d = static_cast<GstMpegtsDescriptor*>(g_ptr_array_index(g->descriptors, i));
            // GStreamer's data pointer starts at the descriptor's tag while length counts only the
            // body, so 2 is added to cover the tag and length bytes.
            EXPECT_EQ(to_hex(d->data, d->length + 2u), ours[i]) << i;
        }
    }
};

TEST_F(GstScte35, TheirParseOfOurInputsAgrees)
{
    const std::vector<Bytes> inputs = {
        sample_time_signal_po_start(),
        sample_splice_insert(),
        sample_time_signal_po_end(),
        sample_time_signal_program_start_end(),
        sample_time_signal_three_descriptors(),
        built_splice_null(),
        built_splice_insert_cancel(),
        built_splice_schedule(),
        built_bandwidth_with_time_descriptor(),
    };
    for (const Bytes& b : inputs) {
        // Puts the section's hex into any failure message of this iteration, including those
        // raised inside expectSame.
        SCOPED_TRACE(to_hex(b));
        splice_info_section s;
        ASSERT_TRUE(s.read(b.data(), b.size()));
        GstSection g = gstParse(b);
        ASSERT_TRUE(g);
        // Confirms that GStreamer recognised the bytes as a splice information table before the
        // record is asked for.
        ASSERT_EQ(GST_MPEGTS_SECTION_TYPE(g.get()), GST_MPEGTS_SECTION_SCTE_SIT);
        expectSame(s, gst_mpegts_section_get_scte_sit(g.get()));
    }
}

// Sections built from fields here, written, and parsed by GStreamer.
TEST_F(GstScte35, OurWrittenSectionsParseThere)
{
    std::vector<std::unique_ptr<splice_info_section>> built;
    {
        auto s = std::make_unique<splice_info_section>();
        // No command object is set: splice_null has no body, so the empty variant is the matching
        // content.
        s->splice_command_type = splice_null_command_type;
        built.push_back(std::move(s));
    }
    {
        auto s = std::make_unique<splice_info_section>();
        s->splice_command_type = splice_insert_command_type;
        splice_insert_t c;
        c.splice_event_id = 0xDEADBEEF;
        c.out_of_network_indicator = 1;
        c.program_splice_flag = 1;
        c.duration_flag = 1;
        c.splice_time.time_specified_flag = 1;
        // The largest 33-bit value: a PTS cut to 32 bits would lose its top bit and fail the
        // comparison.
        c.splice_time.pts_time = 0x1FFFFFFFFull;
        c.break_duration.auto_return = 1;
        // 30 seconds on the 90 kHz clock: 30 * 90000 = 2700000.
        c.break_duration.duration = 2700000;
        c.unique_program_id = 0x4242;
        c.avail_num = 1;
        c.avails_expected = 2;
        s->splice_command = c;
        // Only bit 32 is set, so a 32-bit truncation of the adjustment would turn it into 0.
        s->pts_adjustment = 0x100000000ull;
        auto a = std::make_shared<avail_descriptor>();
        a->identifier = kSpliceDescriptorIdentifier;
        a->provider_avail_id = 77;
        s->descriptors.descriptor.push_back(a);
        built.push_back(std::move(s));
    }
    {
        auto s = std::make_unique<splice_info_section>();
        s->splice_command_type = splice_insert_command_type;
        splice_insert_t c;
        c.splice_event_id = 5;
        c.splice_event_cancel_indicator = 1;
        s->splice_command = c;
        built.push_back(std::move(s));
    }
    {
        auto s = std::make_unique<splice_info_section>();
        s->splice_command_type = splice_insert_command_type;
        splice_insert_t c;
        c.splice_event_id = 6;
        c.program_splice_flag = 1;
        // An immediate splice carries no time, so none is set here and expectSame skips it.
        c.splice_immediate_flag = 1;
        s->splice_command = c;
        built.push_back(std::move(s));
    }
    {
        // Component splice with a repeated tag, kept in stream order.
        auto s = std::make_unique<splice_info_section>();
        s->splice_command_type = splice_insert_command_type;
        splice_insert_t c;
        c.splice_event_id = 9;
        c.out_of_network_indicator = 1;
        // Program_splice_flag stays 0, which selects component mode. The times become 1048, 1016
        // and 1048, so sorting the list or keying it by tag would change the order or drop an
        // entry.
        for (std::uint8_t tag : {0x30, 0x10, 0x30}) {
            component_insert_t k;
            k.component_tag = tag;
            k.splice_time.time_specified_flag = 1;
            // Six reserved bits set to ones; with the flag and the 33-bit PTS they fill 5 bytes.
            k.splice_time.reserved = 0x3F;
            k.splice_time.pts_time = 1000u + tag;
            c.components.push_back(k);
        }
        // The count is kept apart from the list and must agree with it, or write refuses the
        // section.
        c.component_count = 3;
        s->splice_command = c;
        built.push_back(std::move(s));
    }
    {
        auto s = std::make_unique<splice_info_section>();
        Bytes b = sample_time_signal_three_descriptors();
        ASSERT_TRUE(s->read(b.data(), b.size()));
        // Changes a section that was read, not built, so the CRC it came with no longer fits and a
        // new one must be written.
        s->command<splice_time_t>()->pts_time = 12345;
        built.push_back(std::move(s));
    }
    for (auto& s : built) {
        Bytes out(1024);
        ASSERT_TRUE(s->write(out.data(), out.size()));
        // write has set section_length by now, so the trim must follow it. The 3 bytes are the
        // table_id and the length field, which section_length does not count.
        out.resize(s->section_length + 3u);
        SCOPED_TRACE(to_hex(out));
        GstSection g = gstParse(out);
        ASSERT_TRUE(g);
        expectSame(*s, gst_mpegts_section_get_scte_sit(g.get()));
    }
}

// Sections GStreamer builds read here with the fields it was given.
TEST_F(GstScte35, TheirBuiltSectionsReadHere)
{
    struct Built {
        const char* name;
        GstMpegtsSCTESIT* sit;
    };
    // At 90 kHz the splice time 900000 is 10 seconds and the break 2700000 is 30 seconds.
    const Built cases[] = {
        {"null", gst_mpegts_scte_null_new()},
        {"cancel", gst_mpegts_scte_cancel_new(0x1234)},
        {"splice_in", gst_mpegts_scte_splice_in_new(7, 900000)},
        {"splice_out", gst_mpegts_scte_splice_out_new(8, 900000, 2700000)},
    };
    // The section built from each takes the record over.
    for (const Built& c : cases) {
        SCOPED_TRACE(c.name);
        c.sit->is_running_time = FALSE;  // times are taken as given
        Bytes b = gstPacketize(c.sit);
        ASSERT_FALSE(b.empty());
        splice_info_section s;
        ASSERT_TRUE(s.read(b.data(), b.size())) << to_hex(b);
        // The record went away with the section made from it, so GStreamer parses its own bytes
        // again to supply the side that expectSame needs.
        GstSection g = gstParse(b);
        ASSERT_TRUE(g);
        expectSame(s, gst_mpegts_section_get_scte_sit(g.get()));
        // What GStreamer wrote, we write back unchanged.
        Bytes out(b.size());
        ASSERT_TRUE(s.write(out.data(), out.size()));
        EXPECT_EQ(to_hex(out), to_hex(b));
    }
}

}  // namespace

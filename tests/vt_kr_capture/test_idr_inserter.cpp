// The IDR inserter against real pipelines: a small element registered under
// the AVC encoder's factory name "vtmcavcencoder" records every
// "chapter-list" it is given; the inserter must find the encoders that the
// video pad reaches (through fan-outs, joins and bins, but not behind another
// encoder) and hand each the frames of the splice points.
#include "vt_kr_capture/vt_idr_inserter.h"

#include <libklvanc/vanc.h>

#include <gst/gst.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

// The record as the encoder reads it: three {frame, kind} pairs of 32 bits.
using Record = std::array<uint32_t, 6>;
constexpr uint32_t kNone = 0xFFFFFFFF;

// The pipelines are made of small elements of the test's own, registered as
// factories in the process, so that no plug-in is loaded: a source, a
// pass-through, a three-way fan, a two-way join, and the encoder stand-in.
struct ElementKind {
    const char* factory;
    const char* type;
    std::vector<const char*> sinks, srcs;
    bool encoder;
};

const ElementKind kKinds[] = {
    {"vttestsrc", "VtTestSrc", {}, {"src"}, false},
    {"vttestpass", "VtTestPass", {"sink"}, {"src"}, false},
    {"vttestfan", "VtTestFan", {"sink"}, {"src_0", "src_1", "src_2"}, false},
    {"vttestjoin", "VtTestJoin", {"sink_0", "sink_1"}, {"src"}, false},
    {"vtmcavcencoder", "VtTestAvcEncoder", {"sink"}, {"src"}, true},
};

struct TestElement {
    GstElement parent;
    std::vector<Record>* records;
};
struct TestElementClass {
    GstElementClass parent_class;
    const ElementKind* kind;
};

GstStaticPadTemplate s_sink = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
GstStaticPadTemplate s_src = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

void element_set_property(GObject* obj, guint id, const GValue* value, GParamSpec* pspec)
{
    if (id != 1) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(obj, id, pspec);
        return;
    }
    // Copied during the set: the caller's record lives only that long.
    Record r;
    std::memcpy(r.data(), g_value_get_pointer(value), sizeof r);
    reinterpret_cast<TestElement*>(obj)->records->push_back(r);
}

void element_finalize(GObject* obj)
{
    delete reinterpret_cast<TestElement*>(obj)->records;
    G_OBJECT_CLASS(g_type_class_peek(GST_TYPE_ELEMENT))->finalize(obj);
}

void element_class_init(gpointer klass, gpointer data)
{
    const auto* kind = static_cast<const ElementKind*>(data);
    reinterpret_cast<TestElementClass*>(klass)->kind = kind;
    GObjectClass* oc = G_OBJECT_CLASS(klass);
    oc->finalize = element_finalize;
    if (kind->encoder) {
        oc->set_property = element_set_property;
        g_object_class_install_property(oc, 1,
                                        g_param_spec_pointer("chapter-list", "Chapter list", "IDR frames to come",
                                                             (GParamFlags)(G_PARAM_WRITABLE | G_PARAM_STATIC_STRINGS)));
    }
    GstElementClass* ec = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(ec, &s_sink);
    gst_element_class_add_static_pad_template(ec, &s_src);
    gst_element_class_set_static_metadata(ec, kind->type, "Testing", "Test element", "test");
}

void element_init(GTypeInstance* inst, gpointer klass)
{
    auto* e = reinterpret_cast<TestElement*>(inst);
    e->records = new std::vector<Record>();
    const ElementKind* kind = static_cast<TestElementClass*>(klass)->kind;
    for (const char* name : kind->sinks)
        gst_element_add_pad(GST_ELEMENT(e), gst_pad_new_from_static_template(&s_sink, name));
    for (const char* name : kind->srcs)
        gst_element_add_pad(GST_ELEMENT(e), gst_pad_new_from_static_template(&s_src, name));
}

void register_elements()
{
    static bool done = [] {
        for (const auto& k : kKinds) {
            GTypeInfo info{};
            info.class_size = sizeof(TestElementClass);
            info.class_init = element_class_init;
            info.class_data = &k;
            info.instance_size = sizeof(TestElement);
            info.instance_init = element_init;
            const GType type = g_type_register_static(GST_TYPE_ELEMENT, k.type, &info, (GTypeFlags)0);
            if (!gst_element_register(nullptr, k.factory, GST_RANK_NONE, type))
                return false;
        }
        return true;
    }();
    ASSERT_TRUE(done);
}

const std::vector<Record>& records(GstElement* e)
{
    return *reinterpret_cast<TestElement*>(e)->records;
}

klvanc_splice_request_data request(uint32_t type, uint16_t preRoll, uint16_t brk, uint8_t autoReturn)
{
    klvanc_splice_request_data r;
    std::memset(&r, 0, sizeof r);
    r.splice_insert_type = type;
    r.splice_event_id = 77;
    r.pre_roll_time = preRoll;
    r.brk_duration = brk;
    r.auto_return_flag = autoReturn;
    return r;
}

class IdrInserter : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
    void SetUp() override { register_elements(); }
    void TearDown() override
    {
        inserter.stop_inspector();
        for (GstElement* e : held)
            gst_object_unref(e);
        if (pipeline)
            gst_object_unref(pipeline);
    }

    void launch(const char* description)
    {
        GError* err = nullptr;
        pipeline = gst_parse_launch(description, &err);
        ASSERT_EQ(err, nullptr) << err->message;
        ASSERT_NE(pipeline, nullptr);
    }

    GstElement* by_name(const char* name)
    {
        GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline), name);
        EXPECT_NE(e, nullptr) << name;
        if (e)
            held.push_back(e);
        return e;
    }

    // The capture element's video pad stands in as the source's pad.
    GstPad* video_pad()
    {
        GstPad* pad = gst_element_get_static_pad(by_name("src"), "src");
        gst_object_unref(pad);  // the element keeps it
        return pad;
    }

    GstElement* pipeline = nullptr;
    std::vector<GstElement*> held;
    vt_idr_inserter inserter;
};

TEST_F(IdrInserter, SpliceRequestsBecomeChapterLists)
{
    launch("vttestsrc name=src ! vttestpass ! vtmcavcencoder name=enc ! vttestpass");
    GstElement* enc = by_name("enc");
    struct Case {
        const char* name;
        double fps;
        unsigned long frame;
        bool hasRequest;
        klvanc_splice_request_data req;
        std::vector<Record> expected;  // empty: nothing set
    } cases[] = {
        {"normal start, pre-roll and auto-return break",
         25.0,
         1000,
         true,
         request(1, 4000, 300, 1),
         {{1100, 8, 1850, 8, kNone, 0}}},
        {"normal end", 25.0, 7, true, request(3, 4000, 300, 1), {{107, 8, 857, 8, kNone, 0}}},
        {"immediate start", 25.0, 500, true, request(2, 4000, 300, 1), {{500, 8, 1250, 8, kNone, 0}}},
        {"immediate end", 25.0, 500, true, request(4, 0, 20, 1), {{500, 8, 550, 8, kNone, 0}}},
        {"immediate start, no break", 25.0, 42, true, request(2, 4000, 0, 1), {{42, 8, kNone, 0, kNone, 0}}},
        {"break without auto-return", 25.0, 42, true, request(1, 4000, 300, 0), {{142, 8, kNone, 0, kNone, 0}}},
        {"29.97 rounds 120.38 down", 30000.0 / 1001, 0, true, request(1, 4000, 0, 0), {{120, 8, kNone, 0, kNone, 0}}},
        {"50 fps break of 2.5 s", 50.0, 10, true, request(1, 1000, 25, 1), {{60, 8, 185, 8, kNone, 0}}},
        {"frames beyond 32 bits keep their low bits",
         25.0,
         0x100000005ul,
         true,
         request(1, 4000, 300, 1),
         {{0x69, 8, 0x357, 8, kNone, 0}}},
        {"cancel", 25.0, 9, true, request(5, 4000, 300, 1), {{kNone, 0, kNone, 0, kNone, 0}}},
        {"type 0 sets nothing", 25.0, 9, true, request(0, 4000, 300, 1), {}},
        {"type 6 sets nothing", 25.0, 9, true, request(6, 4000, 300, 1), {}},
        {"no request", 25.0, 9, false, request(1, 4000, 300, 1), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inserter.start_inspector(video_pad(), c.fps);
        ASSERT_EQ(inserter.encoder_count(), 1u);
        const size_t before = records(enc).size();
        inserter.force_encoder_idr(c.frame, c.hasRequest ? &c.req : nullptr);
        EXPECT_EQ(std::vector<Record>(records(enc).begin() + (long)before, records(enc).end()), c.expected);
        inserter.stop_inspector();
        EXPECT_EQ(inserter.encoder_count(), 0u);
    }
}

TEST_F(IdrInserter, FramesFromTimes)
{
    EXPECT_EQ(inserter.fps(), 25.0);
    struct Case {
        double fps;
        unsigned short preRoll, brk;
        unsigned long preFrames, brkFrames;
    } cases[] = {{25.0, 4000, 300, 100, 750}, {30000.0 / 1001, 4000, 300, 120, 899}, {25.0, 19, 0, 0, 0},
                 {25.0, 21, 1, 1, 2},         {60.0, 65535, 65535, 3932, 393210},    {24.0, 0, 0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fps);
        inserter.start_inspector(nullptr, c.fps);
        EXPECT_EQ(inserter.convert_to_frame(c.preRoll), c.preFrames);
        EXPECT_EQ(inserter.brk_duration_to_frame(c.brk), c.brkFrames);
    }
}

TEST_F(IdrInserter, EncodersBehindATeeButNotBehindAnEncoder)
{
    launch("vttestsrc name=src ! vttestfan name=t "
           "t.src_0 ! vttestpass ! vtmcavcencoder name=e1 ! vttestpass "
           "t.src_1 ! vttestpass ! vtmcavcencoder name=e2 ! vtmcavcencoder name=e3 ! vttestpass "
           "t.src_2 ! vttestpass ! vttestpass");
    GstElement* e1 = by_name("e1");
    GstElement* e2 = by_name("e2");
    GstElement* e3 = by_name("e3");
    const int ref1 = GST_OBJECT_REFCOUNT_VALUE(e1), ref2 = GST_OBJECT_REFCOUNT_VALUE(e2);
    inserter.start_inspector(video_pad(), 25.0);
    EXPECT_EQ(inserter.encoder_count(), 2u);
    EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(e1), ref1 + 1);
    const unsigned long k = 2500;
    const auto req = request(1, 4000, 300, 1);
    inserter.force_encoder_idr(k, &req);
    const std::vector<Record> expected{{k + 100, 8, k + 850, 8, kNone, 0}};
    EXPECT_EQ(records(e1), expected);
    EXPECT_EQ(records(e2), expected);
    EXPECT_TRUE(records(e3).empty());
    inserter.stop_inspector();
    EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(e1), ref1);
    EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(e2), ref2);
    // Stopped: no encoder is told any more.
    inserter.force_encoder_idr(k + 1, &req);
    EXPECT_EQ(records(e1).size(), 1u);
}

TEST_F(IdrInserter, WhatTheSearchFinds)
{
    struct Case {
        const char* name;
        const char* pipeline;
        size_t encoders;
    } cases[] = {
        {"video pad not linked", "vttestsrc name=src  vtmcavcencoder ! vttestpass", 0},
        {"no encoder downstream", "vttestsrc name=src ! vttestpass ! vttestfan ! vttestpass", 0},
        {"encoder right behind the pad", "vttestsrc name=src ! vtmcavcencoder ! vttestpass", 1},
        {"encoder further down", "vttestsrc name=src ! vttestpass ! vttestfan ! vttestpass ! vtmcavcencoder", 1},
        {"encoder with nothing behind it", "vttestsrc name=src ! vttestpass ! vtmcavcencoder", 1},
        // Two paths to one encoder: found once per path.
        {"two paths into one encoder",
         "vttestsrc name=src ! vttestfan name=t t.src_0 ! vttestpass ! f.sink_0 t.src_1 ! vttestpass ! f.sink_1 "
         "vttestjoin name=f ! vtmcavcencoder ! vttestpass",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        launch(c.pipeline);
        inserter.start_inspector(video_pad(), 25.0);
        EXPECT_EQ(inserter.encoder_count(), c.encoders);
        const auto req = request(2, 0, 0, 0);
        inserter.force_encoder_idr(1, &req);  // harmless with no encoder
        inserter.stop_inspector();
        for (GstElement* e : held)
            gst_object_unref(e);
        held.clear();
        gst_object_unref(pipeline);
        pipeline = nullptr;
    }
}

// A bin of the elements, linked in a row, with ghost pads at both ends.
GstElement* bin_of(const char* name, std::initializer_list<GstElement*> elements)
{
    GstElement* bin = gst_bin_new(name);
    GstElement* prev = nullptr;
    GstElement* first = nullptr;
    for (GstElement* e : elements) {
        gst_bin_add(GST_BIN(bin), e);
        if (prev) {
            EXPECT_TRUE(gst_element_link(prev, e));
        }
        if (!first)
            first = e;
        prev = e;
    }
    GstPad* sink = gst_element_get_static_pad(first, "sink");
    GstPad* src = gst_element_get_static_pad(prev, "src");
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", sink));
    gst_element_add_pad(bin, gst_ghost_pad_new("src", src));
    gst_object_unref(sink);
    gst_object_unref(src);
    return bin;
}

TEST_F(IdrInserter, EncodersInsideAndBehindBins)
{
    launch("vttestsrc name=src ! vttestfan name=t t.src_0 ! vttestpass name=q1 t.src_1 ! vttestpass name=q2");
    GstElement* q1 = by_name("q1");
    GstElement* q2 = by_name("q2");
    // Behind a bin: out through its ghost source pad.
    GstElement* ea = gst_element_factory_make("vtmcavcencoder", "ea");
    GstElement* b1 = bin_of("b1", {gst_element_factory_make("vttestpass", nullptr)});
    // Inside a bin inside a bin: in through two ghost sink pads.
    GstElement* eb = gst_element_factory_make("vtmcavcencoder", "eb");
    GstElement* b3 = bin_of("b3", {gst_element_factory_make("vttestpass", nullptr), eb});
    GstElement* b2 = bin_of("b2", {gst_element_factory_make("vttestpass", nullptr), b3});
    GstElement* sink1 = gst_element_factory_make("vttestpass", nullptr);
    GstElement* sink2 = gst_element_factory_make("vttestpass", nullptr);
    gst_bin_add_many(GST_BIN(pipeline), b1, ea, sink1, b2, sink2, nullptr);
    ASSERT_TRUE(gst_element_link_many(q1, b1, ea, sink1, nullptr));
    ASSERT_TRUE(gst_element_link_many(q2, b2, sink2, nullptr));

    inserter.start_inspector(video_pad(), 25.0);
    EXPECT_EQ(inserter.encoder_count(), 2u);
    const auto req = request(1, 4000, 300, 1);
    inserter.force_encoder_idr(10, &req);
    const std::vector<Record> expected{{110, 8, 860, 8, kNone, 0}};
    EXPECT_EQ(records(ea), expected);
    EXPECT_EQ(records(eb), expected);
}

}  // namespace

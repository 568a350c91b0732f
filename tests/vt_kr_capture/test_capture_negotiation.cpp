// What start() negotiates on each linked pad: the caps every pad announces
// for each mode, the sample width of the PCM pads, and the buffer pool each
// pad ends up with, against hand-made peers for every kind of ALLOCATION
// answer and against GStreamer's own elements.
#include "capture_fixture.h"
#include "test_sink_pad.h"

namespace {

using captest::element;
using captest::params_of;
using captest::pool_params;
using captest::test_sink;

// 1658880 bytes, twice what a 720 × 576 UYVY frame needs (829440). The pool tests below expect it
// as the smallest buffer size, whatever less a peer asks for.
constexpr guint kSdFrame = 720 * 576 * 4;

// An element opened on the emulated multi-planar node and in PAUSED, so its
// pads are active; `lines` audio pads made before the open.
struct paused_element {
    element el;
    // The order matters: the emulated board has to be configured before the element opens it, and
    // the properties have to be set before the state change that does the opening. What the
    // element prints meanwhile is caught and dropped. The capture ends here because GoogleTest
    // allows one at a time and the tests start their own.
    explicit paused_element(int mode = 0, unsigned lines = 0, unsigned default_bits = 0)
    {
        emutest::load_config(captest::board_config(mode));
        testing::internal::CaptureStdout();
        g_object_set(el.e, "v4l2", captest::kMplaneNode, "mode", static_cast<guint>(mode), "alsa", "vt_in_null",
                     "default_audio_bits", default_bits, nullptr);
        // With 0 the property is not touched at all, so the element keeps its own default.
        if (lines)
            g_object_set(el.e, "number_of_audio_lines", lines, nullptr);
        // A live source answers the change to PAUSED with NO_PREROLL, as it has no data to preroll
        // with. That is the success value here, and SUCCESS would count as a failure.
        ok = gst_element_set_state(el.e, GST_STATE_PAUSED) == GST_STATE_CHANGE_NO_PREROLL;
        testing::internal::GetCapturedStdout();
    }
    // The element must be back in NULL before its last reference goes. The body of the destructor
    // runs before the member is destroyed, so the order is right.
    ~paused_element()
    {
        testing::internal::CaptureStdout();
        gst_element_set_state(el.e, GST_STATE_NULL);
        testing::internal::GetCapturedStdout();
    }
    // A constructor cannot use the ASSERT macros, so the result is kept for the test to assert
    // before it goes on.
    bool ok = false;
};

// The video caps say progressive for the interlaced modes too. The VBI caps are the ones that tell
// them apart, with "interleaved" for modes 0 to 2.
std::string video_caps(int w, int h, int num, int den)
{
    return "video/x-raw, format=(string)UYVY, width=(int)" + std::to_string(w) + ", height=(int)" + std::to_string(h) +
           ", framerate=(fraction)" + std::to_string(num) + "/" + std::to_string(den) +
           ", multiview-mode=(string)mono, pixel-aspect-ratio=(fraction)1/1, interlace-mode=(string)progressive";
}

// Both strings are parsed and compared as caps, so the order of the fields and the spacing play no
// part. A string that does not parse makes the result false and does not crash the comparison.
bool caps_equal(const std::string& a, const std::string& b)
{
    GstCaps* x = gst_caps_from_string(a.c_str());
    GstCaps* y = gst_caps_from_string(b.c_str());
    const bool eq = x && y && gst_caps_is_equal(x, y);
    if (x)
        gst_caps_unref(x);
    if (y)
        gst_caps_unref(y);
    return eq;
}

// The query returns a reference and the conversion a new string; both are released once the text
// has been copied.
std::string pad_caps(GstPad* pad)
{
    GstCaps* caps = gst_pad_query_caps(pad, nullptr);
    gchar* s = gst_caps_to_string(caps);
    std::string out(s);
    g_free(s);
    gst_caps_unref(caps);
    return out;
}

// The element is never opened here: the caps follow from the "mode" property alone. One element
// goes through the modes in turn, so caps kept from the previous mode would show up as a mismatch.
TEST(CaptureCaps, VideoAndVbiCapsOfEveryKindOfMode)
{
    struct mode_case {
        guint mode;
        int w, h, num, den;
        const char* interlace;
        // Lines and first line number of the two fields, then samples per line, which is twice the
        // width as each pixel has a luma and a chroma sample. A progressive mode has no second
        // field: its count is 0 and its start stays 1.
        int count0, count1, start0, start1, spl;
    };
    const mode_case cases[] = {
        {0, 720, 576, 25, 1, "interleaved", 22, 23, 1, 313, 1440},
        {1, 720, 576, 30, 1, "interleaved", 19, 19, 1, 261, 1440},
        {2, 1920, 1080, 25, 1, "interleaved", 20, 20, 1, 564, 3840},
        // The 1000/1001 modes at the signal's rate, as GStreamer states it.
        {7, 1280, 720, 60000, 1001, "progressive", 25, 0, 1, 1, 2560},
        {9, 1920, 1080, 24000, 1001, "progressive", 41, 0, 1, 1, 3840},
        {12, 1920, 1080, 30000, 1001, "progressive", 41, 0, 1, 1, 3840},
        {13, 1920, 1080, 60000, 1001, "progressive", 41, 0, 1, 1, 3840},
        {15, 3840, 2160, 30000, 1001, "progressive", 82, 0, 1, 1, 7680},
        {18, 3840, 2160, 60000, 1001, "progressive", 82, 0, 1, 1, 7680},
        {19, 3840, 2160, 60, 1, "progressive", 82, 0, 1, 1, 7680},
    };
    element el;
    g_object_set(el.e, "use_vbi", TRUE, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        g_object_set(el.e, "mode", c.mode, nullptr);
        EXPECT_TRUE(caps_equal(pad_caps(el.engine()->video_pad()), video_caps(c.w, c.h, c.num, c.den)))
            << pad_caps(el.engine()->video_pad());
        const std::string vbi =
            "application/x-vbi, format=(string)Y10, width=(int)" + std::to_string(c.w) + ", height=(int)" +
            std::to_string(c.h) + ", framerate=(fraction)" + std::to_string(c.num) + "/" + std::to_string(c.den) +
            ", interlace-mode=(string)" + c.interlace + ", count-0=(int)" + std::to_string(c.count0) +
            ", count-1=(int)" + std::to_string(c.count1) + ", start-0=(int)" + std::to_string(c.start0) +
            ", start-1=(int)" + std::to_string(c.start1) + ", sample-per-line=(int)" + std::to_string(c.spl);
        EXPECT_TRUE(caps_equal(pad_caps(el.engine()->vbi_pad()), vbi)) << pad_caps(el.engine()->vbi_pad());
    }
    g_object_set(el.e, "use_vbi", FALSE, nullptr);
    EXPECT_TRUE(caps_equal(pad_caps(el.engine()->teletext_pad()), "application/x-teletext"));
    EXPECT_TRUE(caps_equal(pad_caps(el.engine()->scte104_pad()), "application/x-scte104"));
}

// The answer is the intersection of the pad's caps with the filter. I420 shares nothing with UYVY
// and leaves it empty; plain video/x-raw leaves the pad's one format, which is fixed.
TEST(CaptureCaps, CapsQueriesHonourTheirFilter)
{
    element el;
    GstCaps* filter = gst_caps_from_string("video/x-raw, format=(string)I420");
    GstCaps* caps = gst_pad_query_caps(el.engine()->video_pad(), filter);
    EXPECT_TRUE(gst_caps_is_empty(caps));
    gst_caps_unref(caps);
    gst_caps_unref(filter);
    filter = gst_caps_from_string("video/x-raw");
    caps = gst_pad_query_caps(el.engine()->video_pad(), filter);
    EXPECT_TRUE(gst_caps_is_fixed(caps));
    gst_caps_unref(caps);
    gst_caps_unref(filter);
}

TEST(CaptureCaps, UnnegotiatedPcmCapsFollowDefaultAudioBits)
{
    element el;
    testing::internal::CaptureStdout();
    g_object_set(el.e, "alsa", "vt_no_such_pcm", "number_of_audio_lines", 1u, nullptr);
    testing::internal::GetCapturedStdout();
    GstPad* pad = el.pad("src_audio0");
    ASSERT_NE(pad, nullptr);
    // The property is a choice and not a number of bits: 0 stands for 16 bits and 1 for 32. Going
    // back to 0 shows that the caps follow each change and do not stick to the widest value seen.
    for (guint bits : {0u, 1u, 0u}) {
        g_object_set(el.e, "default_audio_bits", bits, nullptr);
        const std::string want = std::string("audio/x-raw, format=(string)") + (bits ? "S32LE" : "S16LE") +
                                 ", rate=(int)48000, channels=(int)2, layout=(string)interleaved, "
                                 "channel-mask=(bitmask)0x0000000000000003";
        EXPECT_TRUE(caps_equal(pad_caps(pad), want)) << pad_caps(pad);
    }
    gst_object_unref(pad);
}

TEST(CaptureNegotiation, VideoPoolFromEachKindOfAllocationAnswer)
{
    using alloc = test_sink::alloc;
    struct pool_case {
        const char* what;
        alloc kind;
        // What the peer answers to the ALLOCATION query. A 0 in min or max means that it states no
        // value.
        guint size, min, max;
        bool peer_pool;  // the pad uses the peer's pool
        pool_params want;
    };
    // The size is raised to at least kSdFrame, min is capped at 100, and max is never below min.
    // For a pool of the element's own, min 0 and max 0 give 30 and 40; a max of 5 is below the
    // default min of 30, so both become 30; a min of 2 without a max gives 2 and 2. A peer's pool
    // without a max is bounded at 30, so min 3 gives 3 and 30, while min 50 with max 10 gives 50
    // and 50.
    const pool_case cases[] = {
        {"no answer", alloc::none, 0, 0, 0, false, {kSdFrame, 30, 40}},
        {"entry without pool, min 2", alloc::entry_without_pool, 1000, 2, 0, false, {kSdFrame, 2, 2}},
        {"entry without pool, large buffers", alloc::entry_without_pool, 5000000, 0, 0, false, {5000000, 30, 40}},
        {"entry without pool, max below default min", alloc::entry_without_pool, 0, 0, 5, false, {kSdFrame, 30, 30}},
        {"entry without pool, huge min", alloc::entry_without_pool, 0, 500, 0, false, {kSdFrame, 100, 100}},
        {"peer pool without limit", alloc::pool, 829440, 3, 0, true, {kSdFrame, 3, 30}},
        {"peer pool with max below min", alloc::pool, 829440, 50, 10, true, {kSdFrame, 50, 50}},
        {"peer pool with huge min", alloc::pool, 829440, 500, 0, true, {kSdFrame, 100, 100}},
        {"peer pool as asked", alloc::pool, 2000000, 2, 8, true, {2000000, 2, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new element for each case, so that no pool and no event of an earlier case can be
        // taken for one of this.
        paused_element p;
        ASSERT_TRUE(p.ok);
        test_sink sink;
        // The answer has to be in place before the negotiation, which is when the query is sent.
        sink.answer(c.kind, c.size, c.min, c.max);
        ASSERT_TRUE(sink.link_from(p.el.engine()->video_pad()));
        EXPECT_TRUE(p.el.engine()->neogation());
        auto pool = p.el.engine()->video_pool();
        ASSERT_TRUE(pool);
        // Compares the objects themselves: the same settings in a pool of the element's own would
        // not do where the peer's is to be used, and the reverse.
        EXPECT_EQ(pool.get() == sink.offered_pool(), c.peer_pool);
        EXPECT_TRUE(gst_buffer_pool_is_active(pool.get()));
        const pool_params got = params_of(pool.get());
        EXPECT_EQ(got.size, c.want.size);
        EXPECT_EQ(got.min, c.want.min);
        EXPECT_EQ(got.max, c.want.max);
        if (c.peer_pool) {
            // The settings of a peer's pool are rewritten by the element, caps included, so the
            // pool must name the format that was negotiated on the pad.
            EXPECT_TRUE(caps_equal(got.caps, video_caps(720, 576, 25, 1))) << got.caps;
        }
        // The pad announced itself before anything else.
        const auto ev = sink.events();
        // Asserted first because the next two lines index the list. GStreamer requires
        // stream-start before caps.
        ASSERT_GE(ev.size(), 2u);
        EXPECT_EQ(ev[0], GST_EVENT_STREAM_START);
        EXPECT_EQ(ev[1], GST_EVENT_CAPS);
        EXPECT_TRUE(caps_equal(sink.caps(), video_caps(720, 576, 25, 1)));
        // A buffer of the pool holds a whole frame.
        GstBuffer* b = nullptr;
        ASSERT_EQ(gst_buffer_pool_acquire_buffer(pool.get(), &b, nullptr), GST_FLOW_OK);
        // UYVY has two bytes a pixel, so a frame takes 720 × 576 × 2 = 829440 bytes, half of the
        // smallest buffer size.
        EXPECT_GE(gst_buffer_get_size(b), 720u * 576u * 2u);
        // The buffer goes back before the pool is stopped. A pool cannot finish its deactivation
        // while one of its buffers is still out.
        gst_buffer_unref(b);
        // The extra reference keeps the object alive for the check after stop(), when the engine
        // has let go of it. The test's own handle is given up first, so that it does not hold the
        // pool as the engine would.
        auto* raw = static_cast<GstBufferPool*>(gst_object_ref(pool.get()));
        pool.reset();
        p.el.engine()->stop();
        EXPECT_FALSE(p.el.engine()->video_pool());
        // Dropping the pool deactivates it: the peer's too.
        EXPECT_FALSE(gst_buffer_pool_is_active(raw));
        gst_object_unref(raw);
    }
}

TEST(CaptureNegotiation, DataPadPools)
{
    using alloc = test_sink::alloc;
    {
        SCOPED_TRACE("teletext and SCTE-104, own pools");
        paused_element p;
        ASSERT_TRUE(p.ok);
        // Neither sink is told what to answer, so both pads fall back to pools of the element's
        // own.
        test_sink tt, scte;
        ASSERT_TRUE(tt.link_from(p.el.engine()->teletext_pad()));
        ASSERT_TRUE(scte.link_from(p.el.engine()->scte104_pad()));
        EXPECT_TRUE(p.el.engine()->neogation());
        // The payload pads use buffers of 1 MiB (1048576 bytes), independent of the video mode,
        // with the same default bounds of 30 and 40 as video.
        EXPECT_EQ(params_of(p.el.engine()->teletext_pool().get()), (pool_params{1048576, 30, 40}));
        EXPECT_EQ(params_of(p.el.engine()->scte104_pool().get()), (pool_params{1048576, 30, 40}));
        EXPECT_TRUE(caps_equal(tt.caps(), "application/x-teletext"));
        EXPECT_TRUE(caps_equal(scte.caps(), "application/x-scte104"));
        // Without "use_vbi" the VBI pad gets no pool.
        EXPECT_FALSE(p.el.engine()->vbi_pool());
    }
    {
        SCOPED_TRACE("VBI, own pool: one time code per buffer");
        paused_element p;
        ASSERT_TRUE(p.ok);
        // Set when the element is already in PAUSED: the negotiation reads the property, so it has
        // to be set before that and not before the open.
        g_object_set(p.el.e, "use_vbi", TRUE, nullptr);
        test_sink vbi, tt;
        ASSERT_TRUE(vbi.link_from(p.el.engine()->vbi_pad()));
        ASSERT_TRUE(tt.link_from(p.el.engine()->teletext_pad()));
        EXPECT_TRUE(p.el.engine()->neogation());
        EXPECT_EQ(params_of(p.el.engine()->vbi_pool().get()), (pool_params{kSdFrame, 30, 40}));
        // The ring has as many entries as the pool may have buffers, 40 for min 30 and max 40, so
        // each buffer in flight can have a time code of its own.
        EXPECT_EQ(p.el.engine()->time_code_ring_size(), 40u);
        // With "use_vbi" the teletext pad is not negotiated, linked or not.
        EXPECT_FALSE(p.el.engine()->teletext_pool());
        EXPECT_TRUE(tt.events().empty());
        p.el.engine()->stop();
        EXPECT_EQ(p.el.engine()->time_code_ring_size(), 0u);
    }
    {
        SCOPED_TRACE("VBI, the peer's pool: no time codes");
        paused_element p;
        ASSERT_TRUE(p.ok);
        g_object_set(p.el.e, "use_vbi", TRUE, nullptr);
        test_sink vbi;
        vbi.answer(alloc::pool, 4096, 4, 8);
        ASSERT_TRUE(vbi.link_from(p.el.engine()->vbi_pad()));
        EXPECT_TRUE(p.el.engine()->neogation());
        EXPECT_EQ(p.el.engine()->vbi_pool().get(), vbi.offered_pool());
        // Ring and own pool go together: with the peer's pool in use the ring stays empty,
        // although that pool has up to 8 buffers.
        EXPECT_EQ(p.el.engine()->time_code_ring_size(), 0u);
    }
}

// The first linked peer decides when its caps name integer samples; with no such format named,
// "default_audio_bits" does. Caps and buffers must agree on the width in the end, as a mismatch
// would make the peer read the samples wrongly.
TEST(CaptureNegotiation, PcmSampleWidthFromTheFirstLinkedPeer)
{
    struct width_case {
        const char* peer;
        guint default_bits;
        // True when the width came from the peer's caps, false when the default was used.
        bool fixed;
        guint bits;       // of the buffers
        bool caps_taken;  // the peer took the caps
        const char* format;
    };
    // A list with both widths gives the wider one, 32. S32BE settles the width at 32 although the
    // little-endian caps are then refused. F32LE settles nothing, so the default gives 16 or 32,
    // and the caps are refused as well. Caps without a format, or ANY, take the default and accept
    // it.
    const width_case cases[] = {
        {"audio/x-raw, format=(string)S16LE", 0, true, 16, true, "S16LE"},
        {"audio/x-raw, format=(string)S16LE", 1, true, 16, true, "S16LE"},
        {"audio/x-raw, format=(string){ S16LE, S32LE }", 0, true, 32, true, "S32LE"},
        {"audio/x-raw, format=(string)S32BE", 0, true, 32, false, nullptr},
        {"audio/x-raw, format=(string)F32LE", 1, false, 32, false, nullptr},
        {"audio/x-raw", 1, false, 32, true, "S32LE"},
        {"audio/x-raw", 0, false, 16, true, "S16LE"},
        {"audio/x-raw, format=(string)F32LE", 0, false, 16, false, nullptr},
        // Whatever the peer takes: caps and buffers agree on the width.
        {"ANY", 0, false, 16, true, "S16LE"},
        {"ANY", 1, false, 32, true, "S32LE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.peer << " default " << c.default_bits);
        paused_element p(0, 1, c.default_bits);
        ASSERT_TRUE(p.ok);
        // The multi-planar device delivers 32-bit pairs.
        EXPECT_EQ(p.el.engine()->output_stereo_format().bit_per_sample(), 32);
        // The peer's caps are what it answers to the caps query.
        test_sink narrow(c.peer);
        GstPad* pad = p.el.pad("src_audio0");
        ASSERT_TRUE(narrow.link_from(pad));
        testing::internal::CaptureStdout();
        p.el.engine()->neogation();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(p.el.engine()->audio_format_is_fixed(), c.fixed);
        EXPECT_EQ(p.el.engine()->output_stereo_format().bit_per_sample(), c.bits);
        if (c.caps_taken) {
            EXPECT_NE(narrow.caps().find(c.format), std::string::npos) << narrow.caps();
            // The message is looked for as well as the caps, because the sink's caps alone would
            // not show a complaint printed on the way.
            EXPECT_EQ(out.find("Can't set audio caps"), std::string::npos);
            // The pad answers with the format of its buffers.
            EXPECT_NE(pad_caps(pad).find(c.bits == 32 ? "S32LE" : "S16LE"), std::string::npos);
        } else {
            // The whole output is compared, so the message must come once, with nothing before or
            // after it.
            EXPECT_EQ(out, "vtkrcapture: Can't set audio caps.");
            // A pad whose caps were refused gets no pool.
            EXPECT_FALSE(p.el.engine()->audio_pads().front()->m_pAudioBufferPool);
        }
        gst_object_unref(pad);
    }
}

TEST(CaptureNegotiation, OnlyLinkedAudioPadsAreNegotiated)
{
    // Three audio pads with a default of 32 bits, of which just the middle one is linked, to a
    // peer that takes 16.
    paused_element p(0, 3, 1);
    ASSERT_TRUE(p.ok);
    test_sink second("audio/x-raw, format=(string)S16LE");
    GstPad* pad1 = p.el.pad("src_audio1");
    ASSERT_TRUE(second.link_from(pad1));
    gst_object_unref(pad1);
    EXPECT_TRUE(p.el.engine()->neogation());
    const auto pads = p.el.engine()->audio_pads();
    ASSERT_EQ(pads.size(), 3u);
    auto it = pads.begin();
    // The list is in the order of the pad names: src_audio0, src_audio1, src_audio2. The outer two
    // are not linked and have no pool.
    EXPECT_FALSE((*it++)->m_pAudioBufferPool);
    const auto& mid = *it++;
    ASSERT_TRUE(mid->m_pAudioBufferPool);
    // Audio pools may grow to 100 buffers of 1 MiB, where video and the data pads stop at 40.
    EXPECT_EQ(params_of(mid->m_pAudioBufferPool.get()), (pool_params{1048576, 30, 100}));
    EXPECT_FALSE((*it)->m_pAudioBufferPool);
    // The second pad's peer chose the width, although the default is 32.
    EXPECT_TRUE(p.el.engine()->audio_format_is_fixed());
    EXPECT_EQ(p.el.engine()->output_stereo_format().bit_per_sample(), 16);
}

// GStreamer's own elements as peers, through the element's own state changes.
TEST(CaptureNegotiation, RealPeers)
{
    struct peer_case {
        const char* what;
        const char* downstream;  // after "c.src_video ! "
        const char* probe;       // element whose sink pad carries the caps
        bool caps_taken;
        bool peer_pool;
        guint mode_after_link;  // the mode the element is set to once linked
    };
    // The peers differ in their answer to the ALLOCATION query. A videoconvert that passes frames
    // through brings no pool of its own into play and the element makes one; when it has to
    // convert to I420 it offers a video pool, which the element then uses. The last case sends
    // 1920 × 1080 to an appsink that takes 720 × 576 only.
    const peer_case cases[] = {
        {"fakesink", "fakesink name=p async=false", "p", true, false, 0},
        {"queue", "queue name=p ! fakesink async=false", "p", true, false, 0},
        {"videoconvert passing through", "videoconvert name=p ! fakesink async=false", "p", true, false, 0},
        {"videoconvert converting", "videoconvert name=p ! video/x-raw,format=I420 ! fakesink async=false", "p", true,
         true, 0},
        {"appsink with the same caps",
         "appsink name=p async=false caps=\"video/x-raw,format=UYVY,width=720,height=576,framerate=25/1\"", "p", true,
         false, 0},
        {"appsink fixed to another mode",
         "appsink name=p async=false caps=\"video/x-raw,format=UYVY,width=720,height=576,framerate=25/1\"", "p", false,
         false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The board is set up for the mode the element will have when it opens, not for the one it
        // is linked in.
        emutest::load_config(captest::board_config(static_cast<int>(c.mode_after_link)));
        captest::init();
        // The pipeline is linked at mode 0, whose caps each of these peers accepts. The mode is
        // changed afterwards, so the mismatch of the last case comes up in the negotiation and not
        // in the linking.
        const std::string desc =
            std::string("vtkrcapture name=c v4l2=") + captest::kMplaneNode + " mode=0 c.src_video ! " + c.downstream;
        GError* err = nullptr;
        GstElement* pipe = gst_parse_launch(desc.c_str(), &err);
        ASSERT_NE(pipe, nullptr) << (err ? err->message : "");
        GstElement* cap = gst_bin_get_by_name(GST_BIN(pipe), "c");
        GstElement* peer = gst_bin_get_by_name(GST_BIN(pipe), c.probe);
        g_object_set(cap, "mode", c.mode_after_link, nullptr);
        testing::internal::CaptureStdout();
        // Just FAILURE is ruled out: a live pipeline may answer with something other than SUCCESS,
        // and refused video caps do not fail the state change either.
        EXPECT_NE(gst_element_set_state(pipe, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        const std::string out = testing::internal::GetCapturedStdout();
        GstPad* sinkpad = gst_element_get_static_pad(peer, "sink");
        // Null as long as no caps event was accepted on the pad, which is what the refused case
        // expects.
        GstCaps* caps = gst_pad_get_current_caps(sinkpad);
        auto pool = captest::engine(cap)->video_pool();
        if (c.caps_taken) {
            ASSERT_NE(caps, nullptr);
            gchar* s = gst_caps_to_string(caps);
            EXPECT_TRUE(caps_equal(s, video_caps(720, 576, 25, 1))) << s;
            g_free(s);
            ASSERT_TRUE(pool);
            const pool_params got = params_of(pool.get());
            if (c.peer_pool) {
                // The converter's own video pool, bounded and sized for a frame.
                EXPECT_STREQ(G_OBJECT_TYPE_NAME(pool.get()), "GstVideoBufferPool");
                // A lower bound and not an exact size, as GStreamer's video pool may enlarge its
                // buffers for its own layout. The max of 30 is the limit put on a peer's pool that
                // states none.
                EXPECT_GE(got.size, kSdFrame);
                EXPECT_EQ(got.max, 30u);
                EXPECT_LE(got.min, got.max);
            } else {
                EXPECT_STREQ(G_OBJECT_TYPE_NAME(pool.get()), "GstBufferPool");
                EXPECT_EQ(got, (pool_params{kSdFrame, 30, 40}));
            }
            EXPECT_TRUE(gst_buffer_pool_is_active(pool.get()));
        } else {
            EXPECT_EQ(caps, nullptr);
            EXPECT_FALSE(pool);
            EXPECT_NE(out.find("vtkrcapture: Can't set video caps."), std::string::npos) << out;
        }
        if (caps)
            gst_caps_unref(caps);
        // The test's handle goes before the pipeline is shut down, so that it does not keep the
        // pool beyond the element's own release.
        pool.reset();
        testing::internal::CaptureStdout();
        gst_element_set_state(pipe, GST_STATE_NULL);
        testing::internal::GetCapturedStdout();
        // Looking up an element or a pad returns a new reference, so each is released here, and
        // the pipeline last.
        gst_object_unref(sinkpad);
        gst_object_unref(peer);
        gst_object_unref(cap);
        gst_object_unref(pipe);
    }
}

// audioconvert takes both widths, so the wider one is chosen although the description leaves
// "default_audio_bits" unset.
TEST(CaptureNegotiation, AudioConvertTakesTheWidestPcm)
{
    emutest::load_config(captest::board_config(0));
    captest::init();
    const std::string desc = std::string("vtkrcapture name=c v4l2=") + captest::kMplaneNode +
                             " alsa=vt_in_null number_of_audio_lines=1 c.src_audio0 ! audioconvert name=p ! "
                             "fakesink async=false";
    testing::internal::CaptureStdout();
    GstElement* pipe = gst_parse_launch(desc.c_str(), nullptr);
    ASSERT_NE(pipe, nullptr);
    EXPECT_NE(gst_element_set_state(pipe, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    testing::internal::GetCapturedStdout();
    GstElement* cap = gst_bin_get_by_name(GST_BIN(pipe), "c");
    GstElement* conv = gst_bin_get_by_name(GST_BIN(pipe), "p");
    GstPad* sinkpad = gst_element_get_static_pad(conv, "sink");
    GstCaps* caps = gst_pad_get_current_caps(sinkpad);
    ASSERT_NE(caps, nullptr);
    gchar* s = gst_caps_to_string(caps);
    EXPECT_TRUE(caps_equal(s, "audio/x-raw, format=(string)S32LE, rate=(int)48000, channels=(int)2, "
                              "layout=(string)interleaved, channel-mask=(bitmask)0x0000000000000003"))
        << s;
    g_free(s);
    // Shows that the 32 bits came from the peer's caps; the width alone could also have come from
    // the device, which delivers 32-bit pairs.
    EXPECT_TRUE(captest::engine(cap)->audio_format_is_fixed());
    gst_caps_unref(caps);
    testing::internal::CaptureStdout();
    gst_element_set_state(pipe, GST_STATE_NULL);
    testing::internal::GetCapturedStdout();
    gst_object_unref(sinkpad);
    gst_object_unref(conv);
    gst_object_unref(cap);
    gst_object_unref(pipe);
}

// The video pool lives as long as PLAYING does: each start negotiates anew, each return to PAUSED
// drops the pool. The peers therefore have to see the announcements once a run, three times in
// total.
TEST(CaptureNegotiation, EveryRestartAnnouncesThePadsAgain)
{
    paused_element p;
    ASSERT_TRUE(p.ok);
    test_sink video, teletext;
    ASSERT_TRUE(video.link_from(p.el.engine()->video_pad()));
    ASSERT_TRUE(teletext.link_from(p.el.engine()->teletext_pad()));
    testing::internal::CaptureStdout();
    for (int run = 0; run < 3; ++run) {
        EXPECT_EQ(gst_element_set_state(p.el.e, GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
        EXPECT_TRUE(p.el.engine()->video_pool());
        // Going down to PAUSED gives NO_PREROLL as well, since the element is live.
        EXPECT_EQ(gst_element_set_state(p.el.e, GST_STATE_PAUSED), GST_STATE_CHANGE_NO_PREROLL);
        EXPECT_FALSE(p.el.engine()->video_pool());
    }
    testing::internal::GetCapturedStdout();
    for (const test_sink* s : {&video, &teletext}) {
        EXPECT_EQ(s->count(GST_EVENT_STREAM_START), 3u);
        EXPECT_EQ(s->count(GST_EVENT_CAPS), 3u);
        // Each run: stream-start and caps, and no flush at its end: a peer
        // keeps what it was given (a filesink truncates on flush-stop).
        const std::vector<std::string> run = {"stream-start", "caps"};
        std::vector<std::string> want;
        for (int i = 0; i < 3; ++i)
            want.insert(want.end(), run.begin(), run.end());
        // The sequence is compared as a whole, six entries for three runs, so a flush recorded
        // between two runs would fail the test even though the counts above are right.
        EXPECT_EQ(s->sequence(), want);
    }
}

}  // namespace

namespace {

// Checks the rate on a running element: the state change to PLAYING hands the mode's rate to the
// IDR inserter, so it is read before the element goes back to PAUSED.
TEST(CaptureNegotiation, EncodersAreLookedForAtTheModesRate)
{
    struct rate_case {
        int mode;
        double fps;
    };
    // The signal's exact rate, not the board table's rounded 59.94 or 29.97:
    // splice times are counted in frames of it.
    const rate_case cases[] = {{0, 25.0}, {7, 60000.0 / 1001.0}, {12, 30000.0 / 1001.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        paused_element p(c.mode);
        ASSERT_TRUE(p.ok);
        // Declared after the element and so destroyed before it, which ends this capture before
        // the element's destructor starts its own.
        captest::stdout_capture quiet;
        ASSERT_EQ(gst_element_set_state(p.el.e, GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
        // The comparison allows a few units in the last place. 60000 / 1001 is about 59.94006, so
        // a rounded 59.94 would not pass.
        EXPECT_DOUBLE_EQ(p.el.engine()->idr_inserter().fps(), c.fps);
        // The element stands alone here with no encoder downstream, so the search has to end with
        // none.
        EXPECT_EQ(p.el.engine()->idr_inserter().encoder_count(), 0u);
        gst_element_set_state(p.el.e, GST_STATE_PAUSED);
    }
}

}  // namespace

// The element as GStreamer and the host see it: plug-in descriptor, type,
// pad templates, metadata, properties (in-process and through
// gst-inspect-1.0 on the built plug-in), the pads a new element has and how
// "number_of_audio_lines" and "use_vbi" change them.
#include "capture_fixture.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>
#include <sstream>
#include <vector>

extern "C" const GstPluginDesc* gst_plugin_vtkrcapture_get_desc(void);

namespace {

using captest::element;

std::string run(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    pclose(p);
    return out;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
            line.pop_back();
        out.push_back(line);
    }
    return out;
}

TEST(CaptureElement, DescriptorAndEntryPoints)
{
    captest::init();
    const GstPluginDesc* d = gst_plugin_vtkrcapture_get_desc();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->major_version, 1);
    EXPECT_EQ(d->minor_version, 20);
    EXPECT_STREQ(d->name, "vtkrcapture");
    EXPECT_STREQ(d->description, "Vantrel-Kesta KRXXX Capture");
    EXPECT_STREQ(d->version, "1.20.3");
    EXPECT_STREQ(d->license, "LGPL");
    EXPECT_STREQ(d->source, "vtkrcapture");
    EXPECT_STREQ(d->package, "KR-A/KR-B/KR-C.. Gst capture");
    EXPECT_STREQ(d->origin, "VanTrel-Kesta");
    EXPECT_EQ(d->release_datetime, nullptr);

    const GType t = gst_vtkrcapture_get_type();
    EXPECT_EQ(t, gst_vtkrcapture_get_type());
    EXPECT_STREQ(g_type_name(t), "GstVtKrCaptureType");
    EXPECT_EQ(g_type_parent(t), GST_TYPE_ELEMENT);

    GstElementFactory* f = gst_element_factory_find("vtkrcapture");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(f)), (guint)GST_RANK_NONE);
    EXPECT_STREQ(gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_LONGNAME), "Vantrel-Kesta KRXXX Capture");
    EXPECT_STREQ(gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_KLASS), "Vantrel-Kesta Corvane");
    EXPECT_STREQ(gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_DESCRIPTION), "Capture for vantrel board");
    gst_object_unref(f);
}

TEST(CaptureElement, PadTemplatesInOrder)
{
    element el;
    ASSERT_NE(el.e, nullptr);
    struct templ {
        const char* name;
        const char* caps;
    };
    const templ expected[] = {
        {"src_video", "video/x-raw, format=(string){ UYVY }, width=(int)[ 1, 32768 ], height=(int)[ 1, 32768 ], "
                      "framerate=(fraction)[ 0/1, 2147483647/1 ]"},
        {"src_audio", "audio/x-raw, format=(string){ S32LE, S16LE, S8 }, rate=(int)48000, channels=(int)[ 1, 2 ], "
                      "layout=(string)interleaved, channel-mask=(bitmask)0x0000000000000003"},
        {"src_teletext", "application/x-teletext"},
        {"src_scte_104", "application/x-scte104"},
        {"src_vbi", "application/x-vbi, format=(string){ Y10 }, width=(int)[ 1, 2147483647 ], height=(int)[ 1, "
                    "2147483647 ], framerate=(fraction)[ 0/1, 2147483647/1 ], interlace-mode=(string){ interleaved, "
                    "progressive }, count-0=(int)[ 0, 2147483647 ], count-1=(int)[ 0, 2147483647 ], "
                    "start-0=(int)[ 0, 2147483647 ], start-1=(int)[ 0, 2147483647 ], "
                    "sample-per-line=(int)[ 0, 2147483647 ]"},
    };
    GList* list = gst_element_class_get_pad_template_list(GST_ELEMENT_GET_CLASS(el.e));
    ASSERT_EQ(g_list_length(list), 5u);
    size_t i = 0;
    for (GList* l = list; l; l = l->next, ++i) {
        GstPadTemplate* t = GST_PAD_TEMPLATE(l->data);
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(GST_PAD_TEMPLATE_NAME_TEMPLATE(t), expected[i].name);
        EXPECT_EQ(GST_PAD_TEMPLATE_DIRECTION(t), GST_PAD_SRC);
        EXPECT_EQ(GST_PAD_TEMPLATE_PRESENCE(t), GST_PAD_ALWAYS);
        GstCaps* want = gst_caps_from_string(expected[i].caps);
        GstCaps* have = gst_pad_template_get_caps(t);
        EXPECT_TRUE(gst_caps_is_strictly_equal(want, have)) << gst_caps_to_string(have);
        gst_caps_unref(want);
        gst_caps_unref(have);
    }
}

TEST(CaptureElement, PropertiesAsDeclared)
{
    element el;
    const GParamFlags rw = static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_WRITABLE);
    const GParamFlags rws = static_cast<GParamFlags>(rw | G_PARAM_STATIC_STRINGS);
    struct prop {
        const char* name;
        const char* nick;
        const char* blurb;
        GType type;
        long long min, max, def;
        GParamFlags flags;
    };
    const char* mode_blurb =
        "SDI output mode, 0 - 720x576 50i, 1 - 720x576 60i, 2 - 1920x1080 50i, 3 - 1920x1080 60i, 4 - 1920x1080 "
        "50p, 5 - 1920x1080 60p, 6 - 1280x720 50p, 7 - 1280x720 59.94p, 8 - 1280x720 60p, 9 - 1920x1080 23.98p, 10 "
        "- 1920x1080 24p, 11 - 1920x1080 25p, 12 - 1920x1080 29.97p, 13 - 1920x1080 59.94p, 14 - 3840x2160 25p, 15 "
        "- 3840x2160 29.97p, 16 - 3840x2160 30p, 17 - 3840x2160 50p, 18 - 3840x2160 59.94p, 19 - 3840x2160 60p";
    const prop table[] = {
        {"v4l2", "v4l2", "Video for linux 2 video device, example v4l2=/dev/video0", G_TYPE_STRING, 0, 0, 0, rw},
        {"alsa", "alsa", "ALSA audio device, example alsa=plughw:1,0", G_TYPE_STRING, 0, 0, 0, rw},
        {"mode", "mode", mode_blurb, G_TYPE_UINT, 0, 19, 0, rw},
        {"number_of_audio_lines", "number_of_audio_lines", "Number of audio lines", G_TYPE_UINT, 0, 8, 0, rw},
        {"generate_frames", "generate_frames", "Generate frames with no input signal", G_TYPE_BOOLEAN, 0, 1, 0, rw},
        {"bad_frame_usage", "bad_frame_usage", "Bad frame usage", G_TYPE_UINT, 0, 2, 0, rw},
        {"statistics", "statistics", "Video, audio, teletext, SCTE-104 capture statistics", G_TYPE_POINTER, 0, 0, 0,
         G_PARAM_READABLE},
        {"use_vbi", "use_vbi", "Using vbi pad", G_TYPE_BOOLEAN, 0, 1, 0, rw},
        {"timecode_type", "timecode_type", "Type of timecode, 0 - None, 1 - LTC, 2 - VITC, 3 - ANY", G_TYPE_UINT, 0, 3,
         0, rw},
        {"default_audio_bits", "default_audio_bits", "Bits per sample for default audio, 0 - 16, 1 - 24", G_TYPE_UINT,
         0, 1, 0, rw},
        {"time_reserve_ms", "time_reserve_ms", "Duration of queued frames [ms]", G_TYPE_INT, -1, INT_MAX, -1,
         G_PARAM_READABLE},
        {"alarm-source-name", "Alarm source name", "Name of source alarm for alarm manager", G_TYPE_STRING, 0, 0, 0,
         rws},
        {"alarm-manager", "alarm-manager", "Set alarm manager", G_TYPE_POINTER, 0, 0, 0, G_PARAM_WRITABLE},
    };
    GObjectClass* klass = G_OBJECT_GET_CLASS(el.e);
    guint n = 0;
    GParamSpec** all = g_object_class_list_properties(klass, &n);
    g_free(all);
    EXPECT_EQ(n, 2u + 13u);  // "name" and "parent" of GstObject, then ours
    guint id = 1;
    for (const auto& p : table) {
        SCOPED_TRACE(p.name);
        GParamSpec* s = g_object_class_find_property(klass, p.name);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->owner_type, gst_vtkrcapture_get_type());
        EXPECT_EQ(s->param_id, id++);
        EXPECT_STREQ(g_param_spec_get_nick(s), p.nick);
        EXPECT_STREQ(g_param_spec_get_blurb(s), p.blurb);
        EXPECT_EQ(G_PARAM_SPEC_VALUE_TYPE(s), p.type);
        EXPECT_EQ(s->flags & (rws | G_PARAM_READABLE | G_PARAM_WRITABLE), p.flags);
        if (p.type == G_TYPE_UINT) {
            auto* u = G_PARAM_SPEC_UINT(s);
            EXPECT_EQ(u->minimum, p.min);
            EXPECT_EQ(u->maximum, p.max);
            EXPECT_EQ(u->default_value, p.def);
        } else if (p.type == G_TYPE_INT) {
            auto* i = G_PARAM_SPEC_INT(s);
            EXPECT_EQ(i->minimum, p.min);
            EXPECT_EQ(i->maximum, p.max);
            EXPECT_EQ(i->default_value, p.def);
        } else if (p.type == G_TYPE_BOOLEAN) {
            EXPECT_EQ(G_PARAM_SPEC_BOOLEAN(s)->default_value, p.def);
        } else if (p.type == G_TYPE_STRING) {
            EXPECT_STREQ(G_PARAM_SPEC_STRING(s)->default_value, "");
        }
    }
}

TEST(CaptureElement, NewElementPadsAndValues)
{
    element el;
    EXPECT_TRUE(el.has_pad("src_video"));
    EXPECT_TRUE(el.has_pad("src_teletext"));
    EXPECT_TRUE(el.has_pad("src_scte104"));
    EXPECT_FALSE(el.has_pad("src_vbi"));
    EXPECT_FALSE(el.has_pad("src_audio0"));
    EXPECT_EQ(el.e->numsrcpads, 3);

    gchar *v4l2 = nullptr, *alsa = nullptr, *source = nullptr;
    guint mode = 9, lines = 9, tc = 9, bits = 9, bad = 9;
    gboolean use_vbi = TRUE, gen = TRUE;
    gint reserve = 0;
    gpointer stats = nullptr;
    g_object_get(el.e, "v4l2", &v4l2, "alsa", &alsa, "mode", &mode, "number_of_audio_lines", &lines, "use_vbi",
                 &use_vbi, "timecode_type", &tc, "default_audio_bits", &bits, "time_reserve_ms", &reserve, "statistics",
                 &stats, "generate_frames", &gen, "bad_frame_usage", &bad, "alarm-source-name", &source, nullptr);
    EXPECT_STREQ(v4l2, "");
    EXPECT_STREQ(alsa, "");
    EXPECT_STREQ(source, "");
    EXPECT_EQ(mode, 0u);
    EXPECT_EQ(lines, 0u);
    EXPECT_FALSE(use_vbi);
    EXPECT_FALSE(gen);
    EXPECT_EQ(tc, 0u);
    EXPECT_EQ(bits, 0u);
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(reserve, -1);
    // The statistics object is the engine's first member.
    EXPECT_EQ(stats, static_cast<void*>(el.engine()));
    auto* base = static_cast<vt_base_statistics*>(stats);
    EXPECT_EQ(base->get_items().front().first, "System time");
    g_free(v4l2);
    g_free(alsa);
    g_free(source);
}

TEST(CaptureElement, PlainPropertiesRoundTrip)
{
    element el;
    g_object_set(el.e, "v4l2", "/dev/video7", "alsa", "hw:3,0", "mode", 13u, "generate_frames", TRUE, "bad_frame_usage",
                 2u, "timecode_type", 3u, "default_audio_bits", 1u, "alarm-source-name", "SDI 1", nullptr);
    gchar *v4l2 = nullptr, *alsa = nullptr, *source = nullptr;
    guint mode = 0, tc = 0, bits = 0, bad = 0;
    gboolean gen = FALSE;
    g_object_get(el.e, "v4l2", &v4l2, "alsa", &alsa, "mode", &mode, "generate_frames", &gen, "bad_frame_usage", &bad,
                 "timecode_type", &tc, "default_audio_bits", &bits, "alarm-source-name", &source, nullptr);
    EXPECT_STREQ(v4l2, "/dev/video7");
    EXPECT_STREQ(alsa, "hw:3,0");
    EXPECT_STREQ(source, "SDI 1");
    EXPECT_EQ(mode, 13u);
    EXPECT_TRUE(gen);
    EXPECT_EQ(bad, 2u);
    EXPECT_EQ(tc, 3u);
    EXPECT_EQ(bits, 1u);
    g_free(v4l2);
    g_free(alsa);
    g_free(source);
}

TEST(CaptureElement, AudioLinesMakeAndRemovePads)
{
    element el;
    testing::internal::CaptureStdout();
    g_object_set(el.e, "alsa", "vt_no_such_pcm", "number_of_audio_lines", 3u, nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    for (const char* name : {"src_audio0", "src_audio1", "src_audio2"})
        EXPECT_TRUE(el.has_pad(name)) << name;
    EXPECT_FALSE(el.has_pad("src_audio3"));
    guint lines = 0;
    g_object_get(el.e, "number_of_audio_lines", &lines, nullptr);
    EXPECT_EQ(lines, 3u);
    // No device to listen to: every pair is taken as PCM.
    EXPECT_NE(out.find("vt_capture: audio type = PCM\nvt_capture: audio type = PCM\nvt_capture: audio type = PCM\n"),
              std::string::npos)
        << out;

    testing::internal::CaptureStdout();
    g_object_set(el.e, "number_of_audio_lines", 1u, nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(el.has_pad("src_audio0"));
    EXPECT_FALSE(el.has_pad("src_audio1"));
    EXPECT_EQ(el.e->numsrcpads, 4);

    testing::internal::CaptureStdout();
    g_object_set(el.e, "number_of_audio_lines", 0u, nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(el.has_pad("src_audio0"));
    EXPECT_EQ(el.e->numsrcpads, 3);
}

TEST(CaptureElement, UseVbiSwapsPadsAndBackWithoutLosingThem)
{
    element el;
    GstPad* teletext = el.pad("src_teletext");
    ASSERT_NE(teletext, nullptr);
    struct step {
        gboolean use_vbi;
        bool teletext, scte104, vbi;
    };
    const step steps[] = {{TRUE, false, false, true},
                          {TRUE, false, false, true},
                          {FALSE, true, true, false},
                          {TRUE, false, false, true},
                          {FALSE, true, true, false}};
    for (const auto& s : steps) {
        g_object_set(el.e, "use_vbi", s.use_vbi, nullptr);
        EXPECT_EQ(el.has_pad("src_teletext"), s.teletext);
        EXPECT_EQ(el.has_pad("src_scte104"), s.scte104);
        EXPECT_EQ(el.has_pad("src_vbi"), s.vbi);
        gboolean v = !s.use_vbi;
        g_object_get(el.e, "use_vbi", &v, nullptr);
        EXPECT_EQ(v, s.use_vbi);
    }
    // The pad put back is the very object taken off, alive all along.
    GstPad* again = el.pad("src_teletext");
    EXPECT_EQ(again, teletext);
    EXPECT_EQ(el.engine()->teletext_pad(), teletext);
    gst_object_unref(again);
    gst_object_unref(teletext);
}

TEST(CaptureElement, UnknownPropertyIdWarns)
{
    element el;
    struct call {
        bool set;
        guint id;
    };
    const call calls[] = {
        {true, PROP_STATISTICS}, {true, PROP_TIME_RESERVE_MS}, {true, 14}, {false, PROP_ALARM_MANAGER}, {false, 14}};
    GParamSpec* any = g_object_class_find_property(G_OBJECT_GET_CLASS(el.e), "mode");
    for (const auto& c : calls) {
        SCOPED_TRACE(c.id);
        GValue v = G_VALUE_INIT;
        g_value_init(&v, G_TYPE_UINT);
        g_test_expect_message(nullptr, G_LOG_LEVEL_WARNING, "*invalid property id*");
        if (c.set)
            el.engine()->set_property(c.id, &v, any);
        else
            el.engine()->get_property(c.id, &v, any);
        g_test_assert_expected_messages();
        g_value_unset(&v);
    }
}

TEST(CaptureElement, GstInspectShowsTheDeclaredFace)
{
#ifdef VT_SANITIZED
    GTEST_SKIP() << "the sanitizer build's plug-in cannot load into an uninstrumented gst-inspect-1.0";
#endif
    char reg[] = "/tmp/vtcap-registry-XXXXXX";
    const int fd = mkstemp(reg);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const std::string out = run(std::string("env -u LD_PRELOAD GST_REGISTRY=") + reg +
                                " GST_PLUGIN_PATH=" VT_PLUGIN_DIR " gst-inspect-1.0 vtkrcapture 2>&1");
    std::remove(reg);
    const auto got = lines_of(out);
    // Lines that must appear, in this order. GObject shows property names
    // with '-' for '_'; the names set by the host are found either way.
    const std::vector<std::string> expected = {
        "  Rank                     none (0)",
        "  Long-name                Vantrel-Kesta KRXXX Capture",
        "  Klass                    Vantrel-Kesta Corvane",
        "  Description              Capture for vantrel board",
        "  Name                     vtkrcapture",
        "  Description              Vantrel-Kesta KRXXX Capture",
        "  Version                  1.20.3",
        "  License                  LGPL",
        "  Source module            vtkrcapture",
        "  Binary package           KR-A/KR-B/KR-C.. Gst capture",
        "  Origin URL               VanTrel-Kesta",
        "                   +----GstVtKrCaptureType",
        "  SRC template: 'src_audio'",
        "  SRC template: 'src_scte_104'",
        "  SRC template: 'src_teletext'",
        "  SRC template: 'src_vbi'",
        "  SRC template: 'src_video'",
        "  SRC: 'src_video'",
        "  SRC: 'src_teletext'",
        "  SRC: 'src_scte104'",
        "    Pad Template: 'src_scte_104'",
        "  alarm-manager       : Set alarm manager",
        "                        flags: writable",
        "  alarm-source-name   : Name of source alarm for alarm manager",
        "  alsa                : ALSA audio device, example alsa=plughw:1,0",
        "  bad-frame-usage     : Bad frame usage",
        "                        Unsigned Integer. Range: 0 - 2 Default: 0",
        "  default-audio-bits  : Bits per sample for default audio, 0 - 16, 1 - 24",
        "                        Unsigned Integer. Range: 0 - 1 Default: 0",
        "  generate-frames     : Generate frames with no input signal",
        "                        Boolean. Default: false",
        "                        Unsigned Integer. Range: 0 - 19 Default: 0",
        "  number-of-audio-lines: Number of audio lines",
        "                        Unsigned Integer. Range: 0 - 8 Default: 0",
        "  statistics          : Video, audio, teletext, SCTE-104 capture statistics",
        "                        flags: readable",
        "  time-reserve-ms     : Duration of queued frames [ms]",
        "                        flags: readable",
        "                        Integer. Range: -1 - 2147483647 Default: -1",
        "  timecode-type       : Type of timecode, 0 - None, 1 - LTC, 2 - VITC, 3 - ANY",
        "                        Unsigned Integer. Range: 0 - 3 Default: 0",
        "  use-vbi             : Using vbi pad",
        "                        Boolean. Default: false",
        "  v4l2                : Video for linux 2 video device, example v4l2=/dev/video0",
    };
    size_t at = 0;
    for (const auto& want : expected) {
        while (at < got.size() && got[at] != want)
            ++at;
        ASSERT_LT(at, got.size()) << "missing or out of order: \"" << want << "\"\n" << out;
        ++at;
    }
    // Exactly the five templates, three pads and fifteen properties.
    auto count = [&](const std::string& prefix) {
        size_t n = 0;
        for (const auto& l : got)
            n += l.rfind(prefix, 0) == 0;
        return n;
    };
    EXPECT_EQ(count("  SRC template: "), 5u);
    EXPECT_EQ(count("  SRC: "), 3u);
    EXPECT_EQ(count("                        flags: "), 15u);
}

TEST(CaptureElement, PluginExportsOnlyItsEntryPoints)
{
    const std::string out = run("nm -D --defined-only " VT_PLUGIN_DIR "/libvtkrcapture.so");
    std::vector<std::string> names;
    for (const auto& l : lines_of(out)) {
        const auto sp = l.rfind(' ');
        if (sp == std::string::npos)
            continue;
        const std::string name = l.substr(sp + 1);
        // Linker-made markers are not functions of ours.
        if (name.empty() || name[0] == '_')
            continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected = {"gst_plugin_vtkrcapture_get_desc", "gst_plugin_vtkrcapture_register"};
    EXPECT_EQ(names, expected) << out;
}

}  // namespace

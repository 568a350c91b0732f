// What gst-inspect-1.0 shows of the element, run as a separate process over
// the built plug-in with a registry of its own, compared with the element's
// published descriptor, metadata, templates and properties; and the
// templates' caps compared with the published caps texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "renderer_test_util.h"

namespace {

// On failure to make the directory or start the process the result is empty, which the tests then
// report as missing text.
std::string run_inspect()
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/vt_inspect_XXXXXX";
    if (!mkdtemp(dir))
        return {};
    const std::string registry = std::string(dir) + "/registry.bin";
    // The registry in the new directory keeps the user's own plug-in cache from being read or
    // changed, and the empty system path keeps installed plug-ins out. Error output is merged in,
    // so a plug-in that fails to load explains itself in the text the assertions print.
    std::string cmd = "GST_REGISTRY=" + registry +
                      " GST_PLUGIN_PATH=" VT_PLUGIN_DIR
                      " GST_PLUGIN_SYSTEM_PATH_1_0= gst-inspect-1.0 vtkrrenderer 2>&1";
    // A plug-in built with a sanitizer needs its runtime loaded first in a gst-inspect built
    // without it. Leak checking is off because its report at exit would end up in the text. The
    // settings stand in front of the command, so they apply to gst-inspect and not to the test
    // process.
    const std::string preload = VT_SANITIZER_PRELOAD;
    if (!preload.empty())
        cmd = "ASAN_OPTIONS=detect_leaks=0 LD_PRELOAD=" + preload + " " + cmd;
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        std::array<char, 4096> buf;
        std::size_t n;
        // The buffer has no terminating zero, so the count must be passed on. Reading goes on to
        // the end of the output before pclose waits for the process.
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
            out.append(buf.data(), n);
        pclose(p);
    }
    // The registry goes first, since rmdir removes only an empty directory, and after pclose, when
    // the process can no longer write it.
    std::remove(registry.c_str());
    rmdir(dir);
    return out;
}

// The text after "key" on its line, trimmed.
std::string field(const std::string& text, const std::string& key)
{
    // The two spaces before and the one after keep a key from matching inside a longer word. The
    // first match wins, so for a key that occurs twice, such as "Description", this gives the
    // element's line and not the plug-in's.
    const std::size_t at = text.find("  " + key + " ");
    if (at == std::string::npos)
        return "<missing>";
    std::size_t b = at + 2 + key.size();
    while (b < text.size() && text[b] == ' ')
        ++b;
    // On a last line without a line end, e is npos and substr takes the rest of the text.
    const std::size_t e = text.find('\n', b);
    return text.substr(b, e - b);
}

// The block gst-inspect prints for one property: its first line to the next
// property's first line.
std::string property_block(const std::string& text, const std::string& name)
{
    // The search starts at the property section, so a line of the same name further up cannot be
    // taken for the property.
    const std::size_t props = text.find("Element Properties:");
    if (props == std::string::npos)
        return {};
    const std::size_t at = text.find("\n  " + name + " ", props);
    // A short name is padded with spaces before its colon; a name that fills the column is
    // followed by the colon at once, so both forms are tried.
    const std::size_t at2 = at == std::string::npos ? text.find("\n  " + name + ":", props) : at;
    if (at2 == std::string::npos)
        return {};
    // at2 is the line end before the property's first line. Starting one past it keeps that line
    // end from being found as the block's end.
    std::size_t end = at2 + 1;
    while (true) {
        end = text.find('\n', end);
        // The last property has no follower, so its block runs to the end of the text. The length
        // test also guards the three characters read below.
        if (end == std::string::npos || end + 3 >= text.size())
            return text.substr(at2 + 1);
        // Exactly two spaces of indent mark the next property's first line; flags and type lines
        // are indented deeper and stay in the block.
        if (text[end + 1] == ' ' && text[end + 2] == ' ' && text[end + 3] != ' ')
            return text.substr(at2 + 1, end - at2 - 1);
        // Without this step find would return the same line end again and the loop would not end.
        ++end;
    }
}

// The process runs once, on the first call, and the tests share its text. The reference stays
// valid until the program ends.
const std::string& inspect_text()
{
    static const std::string text = run_inspect();
    return text;
}

TEST(Inspect, DescriptorAndMetadata)
{
    const std::string& t = inspect_text();
    // The whole text is printed on failure, and the test stops here, as the lookups below would
    // only repeat that the text is missing.
    ASSERT_NE(t.find("Factory Details:"), std::string::npos) << t;
    const std::pair<const char*, const char*> expected[] = {
        {"Rank", "none (0)"},
        {"Long-name", "Vantrel-Kesta KRXXX Renerer"},
        {"Klass", "Vantrel-Kesta Corvane"},
        {"Description", "Renderer for vantrel board"},
        {"Name", "vtkrrenderer"},
        {"Version", "1.20.3"},
        {"License", "LGPL"},
        {"Source module", "vt_kr_renderer"},
        {"Binary package", "KR-A/KR-B/KR-C.. Gst renderer"},
        {"Origin URL", "VanTrel-Kesta"},
    };
    for (const auto& e : expected)
        EXPECT_EQ(field(t, e.first), e.second) << e.first;
    // The plug-in's description is its second "Description" line.
    EXPECT_NE(t.find("Description              Vantrel-Kesta KRXXX Renerer"), std::string::npos);
    EXPECT_NE(t.find("+----GstVTKRRendererType"), std::string::npos);
}

TEST(Inspect, SixAlwaysSinkTemplatesAndFourPads)
{
    const std::string& t = inspect_text();
    for (const char* name :
         {"sink_video", "sink_audio", "sink_teletext", "sink_scte_35", "sink_scte_104", "sink_vbi"}) {
        // Name and availability are searched as one piece, so the "Always" has to belong to this
        // template and not to another.
        const std::string head = std::string("SINK template: '") + name + "'\n    Availability: Always";
        EXPECT_NE(t.find(head), std::string::npos) << name;
    }
    // One string for the four pads also fixes their order. Pad and template names differ for two
    // of them: sink_scte35 comes from sink_scte_35, and src_audio0, a sink despite its name, from
    // sink_audio.
    const std::string pads = "Pads:\n  SINK: 'sink_video'\n    Pad Template: 'sink_video'\n  SINK: 'sink_teletext'\n"
                             "    Pad Template: 'sink_teletext'\n  SINK: 'sink_scte35'\n    Pad Template: "
                             "'sink_scte_35'\n  SINK: 'src_audio0'\n    Pad Template: 'sink_audio'\n";
    EXPECT_NE(t.find(pads), std::string::npos) << t;
}

TEST(Inspect, PropertiesAsDeclared)
{
    const std::string& t = inspect_text();
    // GLib shows each name in its canonical form ('_' as '-').
    struct Prop {
        const char* name;
        const char* blurb;
        const char* flags;
        const char* value;  // the type line
    } props[] = {
        {"v4l2", "Video for linux 2 asi device, example v4l2=/dev/video0", "readable, writable",
         "String. Default: \"\""},
        {"mode",
         "SDI output mode, 0 - 720x576 50i, 1 - 720x576 60i, 2 - 1920x1080 50i, 3 - 1920x1080 60i, 4 - "
         "1920x1080 50p, 5 - 1920x1080 60p, 6 - 1280x720 50p, 7 - 1280x720 59.94p, 8 - 1280x720 60p, 9 - "
         "1920x1080 23.98p, 10 - 1920x1080 24p, 11 - 1920x1080 25p, 12 - 1920x1080 29.97p, 13 - 1920x1080 "
         "59.94p, 14 - 3840x2160 25p, 15 - 3840x2160 29.97p, 16 - 3840x2160 30p, 17 - 3840x2160 50p, 18 - "
         "3840x2160 59.94p, 19 - 3840x2160 60p",
         "readable, writable", "Unsigned Long. Range: 0 - 19 Default: 0"},
        {"alsa", "ALSA audio device, example alsa=plughw:1,0", "readable, writable", "String. Default: \"\""},
        {"buffer-capacity", "[ms] Buffer capacity", "readable, writable",
         "Unsigned Long. Range: 0 - 60000 Default: 5000"},
        {"latency", "[ms] Latency", "readable, writable", "Unsigned Long. Range: 0 - 60000 Default: 2000"},
        {"hw-buffers", "Number of hw buffers", "readable, writable", "Unsigned Long. Range: 3 - 25 Default: 3"},
        {"vbi-lines", "VBI lines", "writable", "Pointer. Write only"},
        {"number-of-audio-lines", "Number of audio lines", "readable, writable",
         "Unsigned Long. Range: 0 - 8 Default: 1"},
        {"statistics", "Video, audio, teletext, SCTE-35 renderer statistics", "readable", "Pointer."},
        {"use-vbi", "Using vbi pad", "readable, writable", "Boolean. Default: false"},
        {"timecode-type", "Type of timecode, 0 - None, 1 - LTC, 2 - VITC, 3 - ANY", "readable, writable",
         "Unsigned Integer. Range: 0 - 3 Default: 0"},
        {"use-pll", "Use PLL", "readable, writable", "Boolean. Default: true"},
        {"use-hwtime", "Sync by input hardware time", "readable, writable", "Boolean. Default: true"},
        {"alarm-source-name", "Name of source alarm for alarm manager", "readable, writable", "String. Default: \"\""},
        {"alarm-manager", "Manager of alarms", "writable", "Pointer. Write only"},
        {"watchdog", "Using the watchdog", "readable, writable", "Boolean. Default: false"},
        {"color-range", "Color range", "readable, writable", "Boolean. Default: true"},
    };
    for (const Prop& p : props) {
        const std::string block = property_block(t, p.name);
        // An empty block means the property was not found.
        ASSERT_FALSE(block.empty()) << p.name;
        EXPECT_NE(block.find(std::string(": ") + p.blurb + "\n"), std::string::npos) << block;
        // The line end in the search makes the match exact: without it "readable" would also be
        // found in "readable, writable", and a read-only property that became writable would pass.
        EXPECT_NE(block.find(std::string("flags: ") + p.flags + "\n"), std::string::npos) << block;
        // The type line is searched without a line end, so text may follow it.
        EXPECT_NE(block.find(p.value), std::string::npos) << block;
    }
}

// The nicks, which gst-inspect does not show, by property id.
TEST(Inspect, NicksOfEveryProperty)
{
    // This test works on an element in its own process, so the type must be registered before one
    // can be made.
    vttest::register_renderer();
    GstElement* e = vttest::make_renderer();
    guint n = 0;
    GParamSpec** specs = g_object_class_list_properties(G_OBJECT_GET_CLASS(e), &n);
    std::vector<std::pair<std::string, std::string>> own;
    // The list also holds properties inherited from the parent classes, such as the object's name;
    // only those the element's own class installed are compared.
    for (guint i = 0; i < n; ++i)
        if (specs[i]->owner_type == G_OBJECT_TYPE(e))
            own.emplace_back(g_param_spec_get_name(specs[i]), g_param_spec_get_nick(specs[i]));
    // Only the array belongs to the caller; the specs stay with the class. Names and nicks were
    // copied into strings above.
    g_free(specs);
    // The vectors are compared in order, so a property installed under another id fails as well. A
    // nick is kept as written, unlike a name: "buffer_capacity" against "buffer-capacity".
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"v4l2", "v4l2"},
        {"mode", "mode"},
        {"alsa", "alsa"},
        {"buffer-capacity", "buffer_capacity"},
        {"latency", "latency"},
        {"vbi-lines", "vbi_lines"},
        {"number-of-audio-lines", "number_of_audio_lines"},
        {"statistics", "statistics"},
        {"use-vbi", "use_vbi"},
        {"timecode-type", "timecode_type"},
        {"use-pll", "use_pll"},
        {"alarm-source-name", "Alarm source name"},
        {"alarm-manager", "Manager of alarms"},
        {"watchdog", "Using the watchdog"},
        {"hw-buffers", "Number of hw buffers"},
        {"use-hwtime", "Sink to input"},
        {"color-range", "color range"},
    };
    EXPECT_EQ(own, expected);
    gst_object_unref(e);
}

TEST(Inspect, TemplateCapsAreThePublishedOnes)
{
    vttest::register_renderer();
    GstElementFactory* f = gst_element_factory_find("vtkrrenderer");
    ASSERT_NE(f, nullptr);
    const std::pair<const char*, const char*> expected[] = {
        {"sink_video",
         "video/x-raw, format = { (string)BGR, (string)RGB, (string)YVYU, (string)UYVY, (string)NV12, (string)BGRA, "
         "(string)BGRx, (string)ARGB, (string)xRGB },width = (int)[ 1, 32768 ], height = (int) [ 1, 32768 ], "
         "framerate = [ 0/1, 2147483647/1 ]"},
        {"sink_audio", "audio/x-raw, format= (string) { S32LE, S16LE, S8 }, rate = (int) 48000, channels = (int) [ 1, "
                       "2 ],layout = (string) interleaved"},
        {"sink_teletext", "application/x-teletext"},
        {"sink_scte_35", "application/x-scte35"},
        {"sink_scte_104", "application/x-scte104"},
        {"sink_vbi", "application/x-vbi, format = { (string)Y10  }, width = (int) [ 1, MAX ], height = (int) [ 1, MAX "
                     "], framerate = (fraction) [ 0/1, MAX ], interlace-mode = (string) { interleaved, progressive }, "
                     "count-0 = (int) [ 0, MAX ], count-1 = (int) [ 0, MAX ], start-0 = (int) [ 0, MAX ], start-1 = "
                     "(int) [ 0, MAX ], sample-per-line = (int) [ 0, MAX ]"},
    };
    const GList* templates = gst_element_factory_get_static_pad_templates(f);
    // The count must hold before the loop, which uses i as an index into the six expected entries.
    // The cast is needed only because g_list_length takes a non-const list; nothing is changed.
    ASSERT_EQ(g_list_length(const_cast<GList*>(templates)), 6u);
    std::size_t i = 0;
    for (const GList* l = templates; l; l = l->next, ++i) {
        auto* t = static_cast<GstStaticPadTemplate*>(l->data);
        EXPECT_STREQ(t->name_template, expected[i].first);
        EXPECT_EQ(t->direction, GST_PAD_SINK);
        EXPECT_EQ(t->presence, GST_PAD_ALWAYS);
        GstCaps* want = gst_caps_from_string(expected[i].second);
        GstCaps* have = gst_static_caps_get(&t->static_caps);
        // Both sides are compared as parsed caps, not as text, so spacing such as "format=
        // (string)" does not matter.
        EXPECT_TRUE(gst_caps_is_equal(want, have)) << t->name_template;
        gst_caps_unref(want);
        // gst_static_caps_get returns a reference of its own, which has to be given back like the
        // parsed caps.
        gst_caps_unref(have);
    }
    // The template list belongs to the factory, so the reference from the find is held until the
    // loop is done.
    gst_object_unref(f);
}

}  // namespace

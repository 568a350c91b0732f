// Recordings into files, as a user makes them: what the element pushed stays
// in the files through the end of stream (also one asked for while paused),
// through a pause and a resume, and into a muxer, on both node kinds; a normal stop is not reported as a push
// failure.
#include "capture_fixture.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "tests/emulator/harness/vtemu_harness.h"

namespace {

namespace harness = vtemu::harness;
using clock_type = std::chrono::steady_clock;

constexpr const char* kVbiNode = "/dev/vtcap-vbi200";

struct scoped_env {
    std::string name;
    scoped_env(const char* n, const std::string& value) : name(n) { setenv(n, value.c_str(), 1); }
    ~scoped_env() { unsetenv(name.c_str()); }
};

long long file_size(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// What reached one sink pad: buffers and bytes.
struct pad_count {
    std::atomic<size_t> buffers{0};
    std::atomic<long long> bytes{0};
    static GstPadProbeReturn probe(GstPad*, GstPadProbeInfo* info, gpointer self)
    {
        auto* c = static_cast<pad_count*>(self);
        ++c->buffers;
        c->bytes += static_cast<long long>(gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info)));
        return GST_PAD_PROBE_OK;
    }
};

// Waits for the pipeline's end of stream or error, then takes it to NULL:
// "eos", the error's text, or "none" after the bound.
std::string run_to_end(GstElement* pipe)
{
    GstBus* bus = gst_element_get_bus(pipe);
    GstMessage* m =
        gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    gst_object_unref(bus);
    std::string what = "none";
    if (m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS) {
        what = "eos";
    } else if (m) {
        GError* error = nullptr;
        gst_message_parse_error(m, &error, nullptr);
        what = error ? error->message : "error";
        if (error)
            g_error_free(error);
    }
    if (m)
        gst_message_unref(m);
    if (gst_element_set_state(pipe, GST_STATE_NULL) != GST_STATE_CHANGE_SUCCESS)
        what += ", no NULL";
    return what;
}

// A pipeline of the element with each pad given recorded into a file of
// its own, counted at the filesink. One thread pushes on several pads, so
// each file has its queue, as behind a tee.
struct recording {
    GstElement* pipe = nullptr;
    GstElement* cap = nullptr;
    std::map<std::string, std::string> paths;
    std::map<std::string, std::unique_ptr<pad_count>> counts;

    // The `slow` pad's branch takes a buffer every 100 ms through a queue of
    // one: the thread pushing on that pad spends its time inside the push.
    recording(const harness::temp_dir& dir, const std::string& element, const std::vector<const char*>& pads,
              const char* slow = nullptr)
    {
        captest::init();
        std::string desc = element;
        for (const char* p : pads) {
            const std::string path = dir.file(std::string(p) + ".raw");
            paths[p] = path;
            const bool held = slow && std::string(slow) == p;
            desc += std::string(" c.") + p +
                    (held ? " ! queue max-size-buffers=1 ! identity sleep-time=100000" : " ! queue") +
                    " ! filesink name=f_" + p + " location=" + path;
        }
        pipe = gst_parse_launch(desc.c_str(), nullptr);
        if (!pipe)
            return;
        cap = gst_bin_get_by_name(GST_BIN(pipe), "c");
        for (const char* p : pads)
            count_at(std::string("f_") + p, p);
    }
    ~recording()
    {
        if (!pipe)
            return;
        gst_element_set_state(pipe, GST_STATE_NULL);
        if (cap)
            gst_object_unref(cap);
        gst_object_unref(pipe);
    }
    recording(const recording&) = delete;
    recording& operator=(const recording&) = delete;

    void count_at(const std::string& sink_name, const std::string& key)
    {
        auto& c = counts[key];
        c = std::make_unique<pad_count>();
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipe), sink_name.c_str());
        ASSERT_NE(sink, nullptr) << sink_name;
        GstPad* pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, pad_count::probe, c.get(), nullptr);
        gst_object_unref(pad);
        gst_object_unref(sink);
    }
    // Every counted pad has `more` buffers beyond what it had.
    bool flow(size_t more)
    {
        std::map<std::string, size_t> from;
        for (const auto& c : counts)
            from[c.first] = c.second->buffers;
        return captest::wait_for(
            [&] {
                for (const auto& c : counts)
                    if (c.second->buffers < from[c.first] + more)
                        return false;
                return true;
            },
            captest::kMediaBound);
    }
    // Each pad's count, with its filesink's state when that is not PLAYING
    // (current/pending), which tells a sink left waiting from an element
    // that stopped pushing.
    std::string counted() const
    {
        std::string s;
        for (const auto& c : counts) {
            s += c.first + ": " + std::to_string(c.second->buffers.load()) + " buffers";
            GstElement* sink = gst_bin_get_by_name(GST_BIN(pipe), ("f_" + c.first).c_str());
            if (sink) {
                GstState now = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
                gst_element_get_state(sink, &now, &pending, 0);
                if (now != GST_STATE_PLAYING || pending != GST_STATE_VOID_PENDING)
                    s += std::string(" (sink ") + gst_element_state_get_name(now) + "/" +
                         gst_element_state_get_name(pending) + ")";
                gst_object_unref(sink);
            }
            s += "; ";
        }
        return s;
    }
    // The application's end of stream (gst-launch-1.0 -e on Ctrl-C), played
    // out to every sink, then the pipeline to NULL.
    std::string end()
    {
        gst_element_send_event(pipe, gst_event_new_eos());
        return run_to_end(pipe);
    }
    // Each file holds every byte that reached its filesink.
    void expect_files_whole() const
    {
        for (const auto& p : paths) {
            SCOPED_TRACE(p.first);
            const pad_count& c = *counts.at(p.first);
            EXPECT_GT(c.buffers.load(), 0u);
            EXPECT_EQ(file_size(p.second), c.bytes.load()) << c.buffers.load() << " buffers";
        }
    }
};

// Emulated nodes of both kinds, a SCTE-104 message on every frame.
void load_board(const harness::temp_dir& dir)
{
    // A splice request as SCTE-104 message bytes, behind the single-packet
    // payload descriptor.
    const std::string scte = "9, 0x41, 0x07, 08FFFF001E00000100000000010101000E010000303900070FA0012C000001";
    harness::board_config cfg;
    cfg.node(captest::kMplaneNode, vtemu::kind::sdi_in_mplane).mode(2).set("vanc", scte);
    cfg.node(captest::kSeparateNode, vtemu::kind::sdi_in).mode(2);
    cfg.node(kVbiNode, vtemu::kind::sdi_in_vbi).video(captest::kSeparateNode).set("vanc", scte);
    ASSERT_TRUE(cfg.load(dir));
}

std::string capture_element(const char* node, bool use_vbi)
{
    return std::string("vtkrcapture name=c v4l2=") + node +
           " mode=2 alsa=vt_paced number_of_audio_lines=1 use_vbi=" + (use_vbi ? "true" : "false");
}

size_t frame_bytes()
{
    const vt_board_format_full& row = vt_board_formats_full[2];
    return static_cast<size_t>(row.width) * row.height * 2;
}

TEST(CaptureRecording, EndOfStreamLeavesEveryBufferInTheFiles)
{
    struct eos_case {
        const char* what;
        const char* node;
        bool use_vbi;
    };
    const eos_case cases[] = {
        {"multi-planar, SCTE-104", captest::kMplaneNode, false},
        {"multi-planar, VBI lines", captest::kMplaneNode, true},
        {"separate nodes, SCTE-104", captest::kSeparateNode, false},
        {"separate nodes, VBI lines", captest::kSeparateNode, true},
    };
    scoped_env plugin("VT_ALSA_PLUGIN", harness::alsa_plugin_library());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        harness::temp_dir dir;
        load_board(dir);
        recording r(dir, capture_element(c.node, c.use_vbi),
                    {"src_video", "src_audio0", c.use_vbi ? "src_vbi" : "src_scte104"});
        ASSERT_NE(r.pipe, nullptr);
        bool flowed = false;
        std::string ended, out;
        {
            captest::stdout_capture console;
            gst_element_set_state(r.pipe, GST_STATE_PLAYING);
            flowed = r.flow(8);
            ended = r.end();
            out = console.take();
        }
        EXPECT_TRUE(flowed) << r.counted();
        EXPECT_EQ(ended, "eos");
        r.expect_files_whole();
        // Whole pictures only.
        EXPECT_EQ(static_cast<size_t>(file_size(r.paths["src_video"])), r.counts["src_video"]->buffers * frame_bytes());
        EXPECT_EQ(out.find("Can't push buffer"), std::string::npos) << out;
    }
    EXPECT_GE(vtemu_reload(), 0);
}

TEST(CaptureRecording, PauseAndResumeKeepWhatTheFilesHold)
{
    // At each pause the filesinks' prerolls hold what their queues take. The
    // pictures' branch is slow, so that the picture sender is mostly inside
    // a push into a full queue when the pause comes: only the resume lets
    // it go.
    scoped_env plugin("VT_ALSA_PLUGIN", harness::alsa_plugin_library());
    for (const char* node : {captest::kMplaneNode, captest::kSeparateNode}) {
        SCOPED_TRACE(node);
        harness::temp_dir dir;
        load_board(dir);
        recording r(dir, capture_element(node, false), {"src_video", "src_audio0", "src_scte104"}, "src_video");
        ASSERT_NE(r.pipe, nullptr);
        // What went wrong, told once the console is back.
        std::vector<std::string> faults;
        auto change_of = [&](GstElement* pipe, GstState to, const std::string& what) {
            const auto t0 = clock_type::now();
            const GstStateChangeReturn ret = gst_element_set_state(pipe, to);
            if (ret == GST_STATE_CHANGE_FAILURE || (to == GST_STATE_PAUSED && ret != GST_STATE_CHANGE_NO_PREROLL))
                faults.push_back(what + ": returned " + gst_element_state_change_return_get_name(ret));
            if (clock_type::now() - t0 > captest::kStateBound)
                faults.push_back(what + ": over the bound");
        };
        auto change = [&](GstState to, const std::string& what) { change_of(r.pipe, to, what); };
        std::string ended, out;
        {
            captest::stdout_capture console;
            change(GST_STATE_PLAYING, "start");
            for (int cycle = 0; cycle < 3; ++cycle) {
                const std::string n = std::to_string(cycle);
                if (!r.flow(3))
                    faults.push_back("before pause " + n + ": " + r.counted());
                // A picture has just left the slow branch's queue; by now the
                // next one waits to enter it.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                change(GST_STATE_PAUSED, "pause " + n);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                change(GST_STATE_PLAYING, "resume " + n);
            }
            if (!r.flow(3))
                faults.push_back("at the end: " + r.counted());
            ended = r.end();
            out = console.take();
        }
        for (const auto& f : faults)
            ADD_FAILURE() << f;
        EXPECT_EQ(ended, "eos");
        r.expect_files_whole();
        EXPECT_EQ(out.find("Can't push buffer"), std::string::npos) << out;
        EXPECT_EQ(captest::engine(r.cap)->statistics().m_video.last_error(), "");

        // A pause with the push held, then straight to NULL: the sinks go
        // to READY first and let it go.
        faults.clear();
        {
            recording again(dir, capture_element(node, false), {"src_video", "src_audio0"}, "src_video");
            ASSERT_NE(again.pipe, nullptr);
            captest::stdout_capture console;
            change_of(again.pipe, GST_STATE_PLAYING, "start");
            if (!again.flow(3))
                faults.push_back("no flow: " + again.counted());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            change_of(again.pipe, GST_STATE_PAUSED, "pause");
            change_of(again.pipe, GST_STATE_NULL, "to NULL");
        }
        for (const auto& f : faults)
            ADD_FAILURE() << f;
    }
    EXPECT_GE(vtemu_reload(), 0);
}

TEST(CaptureRecording, ShortPausesOfTheMultiPlanarNodeLetTheSoundPreroll)
{
    // Pauses shorter than the slow pictures' branch takes a step, right
    // after a picture reached its file: the resume finds the pictures' sink
    // still prerolling, so the pipeline plays on only once the sound's sink
    // has a buffer too, while a picture push from before the pause may
    // still be held. The pictures go from a sender of their own: the
    // capture goes on and hands the sound's sink its buffer.
    scoped_env plugin("VT_ALSA_PLUGIN", harness::alsa_plugin_library());
    harness::temp_dir dir;
    load_board(dir);
    recording r(dir, capture_element(captest::kMplaneNode, false), {"src_video", "src_audio0"}, "src_video");
    ASSERT_NE(r.pipe, nullptr);
    std::vector<std::string> faults;
    std::string ended;
    {
        captest::stdout_capture quiet;
        gst_element_set_state(r.pipe, GST_STATE_PLAYING);
        for (int cycle = 0; cycle < 4; ++cycle) {
            if (!r.flow(3)) {
                faults.push_back("before pause " + std::to_string(cycle) + ": " + r.counted());
                break;
            }
            gst_element_set_state(r.pipe, GST_STATE_PAUSED);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            gst_element_set_state(r.pipe, GST_STATE_PLAYING);
        }
        if (faults.empty() && !r.flow(3))
            faults.push_back("at the end: " + r.counted());
        ended = r.end();
    }
    for (const auto& f : faults)
        ADD_FAILURE() << f;
    EXPECT_EQ(ended, "eos");
    EXPECT_GE(vtemu_reload(), 0);
}

TEST(CaptureRecording, EndOfStreamAskedForWhilePausedEndsTheRecordingAtTheResume)
{
    // The pictures' branch is slow, so that the pause mostly finds the
    // picture sender inside a push, which it leaves held; the end of stream
    // the application sends meanwhile must still reach every file at the
    // resume.
    scoped_env plugin("VT_ALSA_PLUGIN", harness::alsa_plugin_library());
    for (const char* node : {captest::kMplaneNode, captest::kSeparateNode}) {
        SCOPED_TRACE(node);
        harness::temp_dir dir;
        load_board(dir);
        recording r(dir, capture_element(node, false), {"src_video", "src_audio0"}, "src_video");
        ASSERT_NE(r.pipe, nullptr);
        bool flowed = false;
        std::string ended;
        {
            captest::stdout_capture quiet;
            gst_element_set_state(r.pipe, GST_STATE_PLAYING);
            flowed = r.flow(3);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            gst_element_set_state(r.pipe, GST_STATE_PAUSED);
            gst_element_send_event(r.pipe, gst_event_new_eos());
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            gst_element_set_state(r.pipe, GST_STATE_PLAYING);
            ended = run_to_end(r.pipe);
        }
        EXPECT_TRUE(flowed) << r.counted();
        EXPECT_EQ(ended, "eos");
        r.expect_files_whole();
    }
    EXPECT_GE(vtemu_reload(), 0);
}

TEST(CaptureRecording, MuxedRecordingKeepsItsPicturesAndSound)
{
    harness::temp_dir dir;
    load_board(dir);
    const std::string path = dir.file("cap.mkv");
    captest::init();
    scoped_env plugin("VT_ALSA_PLUGIN", harness::alsa_plugin_library());
    // The separate nodes: on the multi-planar node the pictures' DTS carries
    // the board's time, by which a muxer would order them.
    const std::string desc = capture_element(captest::kSeparateNode, false) +
                             " c.src_video ! queue ! matroskamux name=m ! filesink location=" + path +
                             " c.src_audio0 ! queue ! m.";
    GstElement* pipe = gst_parse_launch(desc.c_str(), nullptr);
    ASSERT_NE(pipe, nullptr);
    GstElement* mux = gst_bin_get_by_name(GST_BIN(pipe), "m");
    GstPad* src = gst_element_get_static_pad(mux, "src");
    pad_count written;
    gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, pad_count::probe, &written, nullptr);
    gst_object_unref(src);
    gst_object_unref(mux);
    bool flowed = false;
    std::string ended;
    {
        captest::stdout_capture quiet;
        gst_element_set_state(pipe, GST_STATE_PLAYING);
        flowed = captest::wait_for([&] { return written.bytes > 8 * static_cast<long long>(frame_bytes()); },
                                   captest::kMediaBound);
        gst_element_send_event(pipe, gst_event_new_eos());
        ended = run_to_end(pipe);
    }
    gst_object_unref(pipe);
    EXPECT_TRUE(flowed) << written.bytes.load() << " bytes muxed";
    EXPECT_EQ(ended, "eos");
    // The muxer's output is in the file; the file's header is rewritten in
    // place at the end, so the muxer wrote a little more than it holds.
    EXPECT_GT(file_size(path), 8 * static_cast<long long>(frame_bytes()));

    // The file plays back: pictures and sound demuxed from it.
    const std::string play = "filesrc location=" + path +
                             " ! matroskademux name=d d. ! video/x-raw ! queue ! fakesink name=v sync=false"
                             " d. ! audio/x-raw ! queue ! fakesink name=a sync=false";
    pipe = gst_parse_launch(play.c_str(), nullptr);
    ASSERT_NE(pipe, nullptr);
    pad_count pictures, sound;
    for (auto [name, count] : {std::pair<const char*, pad_count*>{"v", &pictures}, {"a", &sound}}) {
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipe), name);
        GstPad* pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, pad_count::probe, count, nullptr);
        gst_object_unref(pad);
        gst_object_unref(sink);
    }
    gst_element_set_state(pipe, GST_STATE_PLAYING);
    EXPECT_EQ(run_to_end(pipe), "eos");
    gst_object_unref(pipe);
    EXPECT_GE(pictures.buffers.load(), 8u);
    EXPECT_EQ(pictures.bytes.load(), static_cast<long long>(pictures.buffers * frame_bytes()));
    EXPECT_GT(sound.buffers.load(), 0u);
    EXPECT_GE(vtemu_reload(), 0);
}

}  // namespace

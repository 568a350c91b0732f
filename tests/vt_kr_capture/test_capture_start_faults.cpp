// A board node (or ALSA device) that fails at the start of a run, one fault
// at a time: the application gets an error naming the node and what failed
// (the device's console line as its detail), the state change fails or, in
// the capture thread, the error stops the run, nothing stays open and
// nothing hangs. Failures that do no harm play as before, also after a pause
// or a restart through READY. A node closed at a stop, since it refused its
// stream-off, that cannot be set up again for the next run fails that run's
// start, and every later start tries again: it captures once the fault is
// gone. A node (or the ALSA device) that fails while the run plays gets over
// a passing fault (its buffers queued again, a restart when it stays
// silent), or the run ends with the error of what failed.
#include "capture_fixture.h"
#include "test_sink_pad.h"

#include <dlfcn.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>

#include "tests/common/bus_error.h"
#include "tests/emulator/harness/vtemu_harness.h"

namespace {

using captest::element;
using captest::test_sink;
namespace harness = vtemu::harness;

enum class outcome {
    open_fails,    // NULL to READY fails
    start_fails,   // PAUSED to PLAYING fails
    thread_fails,  // PLAYING is reached; the capture thread posts the error
    plays,         // pictures arrive, no error
    resumes,       // plays, and again after each of two pauses (PLAYING to PAUSED to PLAYING)
    restarts,      // plays, and again after each of two restarts through READY
    // Plays; the node, closed at a pause (or a restart through READY) and
    // set up again for the next run, fails that: PLAYING again fails. The
    // next starts set it up again (see `again`).
    lost,
    lost_through_ready,
    // Plays; the fault (`later`) comes while it plays and stays: the run ends
    // with the error. With the fault gone, PLAYING again (through PAUSED)
    // captures.
    fails_playing,
    // Plays; the fault comes while it plays and goes once the node has lost
    // `hold` slots: the capture goes on, no error, the node never restarted.
    got_over,
    // Plays; the node falls silent for longer than the watch's bound and is
    // restarted; the silence ends: the capture goes on, no error, the
    // frames' numbers going on.
    restarted_over,
};

// What follows a start that failed to set up again the node a stop closed.
enum class retry {
    from_null,      // with the fault gone, a run from NULL captures
    at_once,        // with the fault gone, PAUSED to PLAYING again captures
    through_ready,  // the same through READY
    fault_stays,    // each retry, at once and through READY, fails afresh
};

struct start_fault {
    const char* name;
    const char* v4l2;   // the element's node
    int node_mode;      // the mode the emulated input nodes run
    const char* video;  // a fault ("key = value") of the multi-planar node, or of the pair's video node
    const char* vbi;    // a fault of the pair's VBI node
    guint mode;         // the element's mode
    const char* alsa;   // with one sound pad, linked; null: no sound
    outcome result;
    GstResourceError code;   // of the error
    const char* text;        // the error's text ('#' stands for a number); for a run that plays, a console line
                             // it prints ("": none)
    const char* detail;      // the device's console line the error's detail carries
    const char* later = "";  // a fault ("key = value") of the element's node from the first pictures on
    retry again = retry::from_null;
    int dead_ms = 0;              // the device watch's bound (0: the element's own)
    const char* cleared = "";     // the value of `later`'s key without the fault
    const char* later_node = "";  // the node `later` is set on ("": the element's; `alsa`: the ALSA device)
    long hold = 0;                // got_over: slots the node loses before the fault goes
};

constexpr const char* kMplane = captest::kMplaneNode;      // /dev/vtcap-video300
constexpr const char* kSeparate = captest::kSeparateNode;  // /dev/vtcap-video200, VBI /dev/vtcap-vbi200
constexpr const char* kVbi = "/dev/vtcap-vbi200";

constexpr GstResourceError kOpen = GST_RESOURCE_ERROR_OPEN_READ;
constexpr GstResourceError kFailed = GST_RESOURCE_ERROR_FAILED;

// Sets an environment variable for a scope.
struct scoped_env {
    std::string name;
    scoped_env(const char* n, const std::string& value) : name(n) { setenv(n, value.c_str(), 1); }
    ~scoped_env() { unsetenv(name.c_str()); }
};

// "key = value" lines, split by "; ", into the node begun last (none for "").
void set_key(harness::board_config& cfg, const std::string& lines)
{
    size_t from = 0;
    while (from < lines.size()) {
        size_t end = lines.find("; ", from);
        if (end == std::string::npos)
            end = lines.size();
        const std::string line = lines.substr(from, end - from);
        const size_t at = line.find(" = ");
        if (at != std::string::npos)
            cfg.set(line.substr(0, at), line.substr(at + 3));
        from = end + 2;
    }
}

// `text` as `pattern` says it, '#' standing for a run of digits.
bool said(const std::string& text, const std::string& pattern)
{
    size_t t = 0;
    for (size_t p = 0; p < pattern.size(); ++p) {
        if (pattern[p] != '#') {
            if (t >= text.size() || text[t] != pattern[p])
                return false;
            ++t;
            continue;
        }
        const size_t digits = t;
        while (t < text.size() && std::isdigit(static_cast<unsigned char>(text[t])))
            ++t;
        if (t == digits)
            return false;
    }
    return t == text.size();
}

bool cycles(const start_fault& c)
{
    return c.result == outcome::resumes || c.result == outcome::restarts;
}

bool lost(const start_fault& c)
{
    return c.result == outcome::lost || c.result == outcome::lost_through_ready;
}

bool while_playing(const start_fault& c)
{
    return c.result == outcome::fails_playing || c.result == outcome::got_over || c.result == outcome::restarted_over;
}

// The node `later` is set on.
const char* later_node(const start_fault& c)
{
    return *c.later_node ? c.later_node : c.v4l2;
}

// `later` is a fault of the ALSA device (the paced device's read fault).
bool on_alsa(const start_fault& c)
{
    return c.alsa && std::string(later_node(c)) == c.alsa;
}

// The paced ALSA device's run-time fault switch and counters, from the
// plug-in alsa-lib loaded: the same file, so the same instance (the handle
// is kept, so that it stays loaded).
struct alsa_plugin {
    int (*set)(const char*, const char*, long) = nullptr;
    long (*stat)(const char*, const char*) = nullptr;
    alsa_plugin()
    {
        if (void* lib = dlopen(harness::alsa_plugin_library().c_str(), RTLD_NOW)) {
            set = reinterpret_cast<int (*)(const char*, const char*, long)>(dlsym(lib, "vtemu_alsa_set"));
            stat = reinterpret_cast<long (*)(const char*, const char*)>(dlsym(lib, "vtemu_alsa_stat"));
        }
    }
};

const alsa_plugin& alsa_faults()
{
    static const alsa_plugin plugin;
    return plugin;
}

// A counter of the paced ALSA device ("failed_reads", "starts"), -1 without one.
long alsa_stat(const char* pcm, const char* what)
{
    return alsa_faults().stat ? alsa_faults().stat(pcm, what) : -1;
}

// The node the row's fault is set on.
const char* faulted_node(const start_fault& c)
{
    return *c.vbi ? kVbi : c.v4l2;
}

// The emulator's log of the calls, for the rows that pause or restart.
std::string call_log(const harness::temp_dir& dir)
{
    return dir.file("calls.log");
}

// Calls to `node` of the log that ended as `result` ("-1": failed).
size_t calls(const harness::temp_dir& dir, const std::string& node, const std::string& call, const std::string& result)
{
    std::ifstream in(call_log(dir));
    const std::string what = " " + node + " " + call + " = " + result;
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.find(what) != std::string::npos;
    return n;
}

size_t refusals(const harness::temp_dir& dir, const std::string& node, const std::string& call)
{
    return calls(dir, node, call, "-1");
}

// The call a node refuses under `later`'s fault: the failing ioctl, or,
// without a signal, the query of its timing.
std::string refused_call(const start_fault& c)
{
    const std::string later = c.later;
    const size_t at = later.find(" = ");
    return later.substr(0, at) == "signal" ? "VIDIOC_QUERY_DV_TIMINGS" : later.substr(at + 3);
}

// Sets `later`'s fault on its node, or (clear) takes it away.
void set_later(const start_fault& c, bool clear)
{
    const std::string later = c.later;
    const size_t at = later.find(" = ");
    const std::string key = later.substr(0, at);
    const std::string value = clear ? c.cleared : later.substr(at + 3);
    if (on_alsa(c)) {
        ASSERT_NE(alsa_faults().set, nullptr) << "the paced ALSA device has no fault switch";
        EXPECT_EQ(alsa_faults().set(c.alsa, key.c_str(), std::stol(value)), 0) << key << " = " << value;
        return;
    }
    EXPECT_EQ(vtemu_set(later_node(c), key.c_str(), value.c_str()), 0) << key << " = " << value;
}

bool load_board(const start_fault& c, const harness::temp_dir& dir)
{
    harness::board_config cfg;
    if (cycles(c) || lost(c) || while_playing(c))
        cfg.log(call_log(dir));
    const bool mplane = std::string(c.v4l2) == kMplane;
    cfg.node(kMplane, vtemu::kind::sdi_in_mplane).mode(c.node_mode);
    set_key(cfg, mplane ? c.video : "");
    cfg.node(kSeparate, vtemu::kind::sdi_in).mode(c.node_mode);
    set_key(cfg, mplane ? "" : c.video);
    cfg.node(kVbi, vtemu::kind::sdi_in_vbi).video(kSeparate);
    set_key(cfg, c.vbi);
    cfg.node(captest::kOutputNode, vtemu::kind::sdi_out_mplane).mode(c.node_mode);
    return cfg.load(dir);
}

// The element's one error message, checked against the case; none may follow it.
void expect_error(GstBus* bus, GstElement* el, const start_fault& c, GstClockTime wait)
{
    const vttest::bus_error error = vttest::pop_bus_errors(bus, wait);
    ASSERT_GT(error.count, 0) << "no error posted";
    EXPECT_EQ(error.count, 1) << "a second error";
    EXPECT_EQ(error.source, GST_OBJECT(el));
    EXPECT_TRUE(error.is(GST_RESOURCE_ERROR, c.code)) << error.text;
    EXPECT_TRUE(said(error.text, c.text)) << error.text;
    EXPECT_NE(error.debug.find(c.detail), std::string::npos) << error.debug;
}

// A pause, and for a restart READY and PAUSED again.
void pause(GstElement* e, bool through_ready)
{
    EXPECT_NE(gst_element_set_state(e, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    if (through_ready) {
        EXPECT_EQ(gst_element_set_state(e, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
        EXPECT_NE(gst_element_set_state(e, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    }
}

// PLAYING again after a pause: the element captures again at once, a few
// more pictures and no error. False when it does not, so that the row ends
// at the first run that fails.
bool plays_again(GstElement* e, GstBus* bus, const test_sink& video)
{
    const size_t before = video.buffers();
    const GstStateChangeReturn r = gst_element_set_state(e, GST_STATE_PLAYING);
    const vttest::bus_error error = vttest::pop_bus_errors(bus);
    EXPECT_NE(r, GST_STATE_CHANGE_FAILURE) << "PAUSED to PLAYING failed: " << error.text;
    EXPECT_EQ(error.count, 0) << error.text;
    if (r == GST_STATE_CHANGE_FAILURE || error.count > 0)
        return false;
    const bool flows = captest::wait_for([&] { return video.buffers() >= before + 3; }, captest::kMediaBound);
    EXPECT_TRUE(flows) << "waited for 3 pictures after PLAYING again, " << video.buffers() - before << " came";
    const vttest::bus_error later = vttest::pop_bus_errors(bus);
    EXPECT_EQ(later.count, 0) << "an error while it plays again: " << later.text;
    return flows && later.count == 0;
}

void run_case(const start_fault& c)
{
    SCOPED_TRACE(c.name);
    harness::temp_dir dir;
    ASSERT_TRUE(load_board(c, dir));
    scoped_env plugin("VT_ALSA_PLUGIN", harness::alsa_plugin_library());
    captest::stdout_capture out;
    element el;
    GstBus* bus = gst_bus_new();
    gst_element_set_bus(el.e, bus);
    if (c.alsa)
        g_object_set(el.e, "alsa", c.alsa, "number_of_audio_lines", 1u, nullptr);
    g_object_set(el.e, "v4l2", c.v4l2, "mode", c.mode, nullptr);
    test_sink video, sound;
    // The stamps of each picture (not its bytes).
    video.inspect([](const uint8_t*, size_t, test_sink::kept&) {});
    ASSERT_TRUE(video.link_from(el.e, "src_video"));
    if (c.dead_ms)
        (on_alsa(c) ? el.engine()->sound_watch() : el.engine()->device_watch())
            .set_dead_for(std::chrono::milliseconds(c.dead_ms));
    // A run that fails while it plays would go on with made-up pictures
    // while its node is silent: none may follow the error.
    if (c.result == outcome::fails_playing)
        g_object_set(el.e, "generate_frames", TRUE, nullptr);
    if (c.alsa) {
        sound.inspect([](const uint8_t*, size_t, test_sink::kept&) {});
        ASSERT_TRUE(sound.link_from(el.e, "src_audio0"));
    }

    // The ALSA device's starts before the run (its detection's among them).
    const long alsa_starts = on_alsa(c) ? alsa_stat(c.alsa, "starts") : 0;
    const GstStateChangeReturn r = gst_element_set_state(el.e, GST_STATE_PLAYING);
    switch (c.result) {
    case outcome::open_fails:
        EXPECT_EQ(r, GST_STATE_CHANGE_FAILURE);
        EXPECT_EQ(GST_STATE(el.e), GST_STATE_NULL);
        // Nothing of the failed open stays open: the emulator reloads only
        // with every node closed, and nothing else closes them now.
        EXPECT_GE(vtemu_reload(), 0);
        expect_error(bus, el.e, c, 0);
        break;
    case outcome::start_fails:
        EXPECT_EQ(r, GST_STATE_CHANGE_FAILURE);
        EXPECT_EQ(GST_STATE(el.e), GST_STATE_PAUSED);
        expect_error(bus, el.e, c, 0);
        // Nothing of the run goes on: no thread, no buffer in any node,
        // nothing pushed.
        EXPECT_FALSE(el.engine()->capturing());
        EXPECT_FALSE(el.engine()->video_thread_running());
        EXPECT_FALSE(el.engine()->audio_thread_running());
        EXPECT_EQ(vtemu_stat(c.v4l2, "queued"), 0);
        if (std::string(c.v4l2) == kSeparate) {
            EXPECT_EQ(vtemu_stat(kVbi, "queued"), 0);
        }
        EXPECT_EQ(video.buffers(), 0u);
        break;
    case outcome::thread_fails:
        EXPECT_NE(r, GST_STATE_CHANGE_FAILURE);
        expect_error(bus, el.e, c, static_cast<GstClockTime>(captest::kMediaBound.count()) * GST_MSECOND);
        // The frame of the refused buffer is not pushed, and the nodes stop.
        EXPECT_EQ(video.buffers(), 0u);
        EXPECT_EQ(vtemu_stat(kSeparate, "queued"), 0);
        EXPECT_EQ(vtemu_stat(kVbi, "queued"), 0);
        break;
    case outcome::lost:
    case outcome::lost_through_ready: {
        EXPECT_NE(r, GST_STATE_CHANGE_FAILURE);
        EXPECT_TRUE(captest::wait_for([&] { return video.buffers() >= 3; }, captest::kMediaBound))
            << video.buffers() << " pictures before the pause";
        set_later(c, false);
        const long opens = vtemu_stat(c.v4l2, "opens");
        pause(el.e, c.result == outcome::lost_through_ready);
        EXPECT_GT(refusals(dir, faulted_node(c), "VIDIOC_STREAMOFF"), 0u)
            << faulted_node(c) << " was not asked to stop streaming at the pause";
        // The stop closed the node and set nothing up: that is the next
        // start's.
        EXPECT_EQ(vtemu_stat(c.v4l2, "opens"), opens);
        // The node could not be set up again: the run that would capture
        // nothing fails its start, with the set-up's words. It was set up
        // once, for that run.
        EXPECT_EQ(gst_element_set_state(el.e, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        EXPECT_EQ(GST_STATE(el.e), GST_STATE_PAUSED);
        expect_error(bus, el.e, c, 0);
        EXPECT_EQ(vtemu_stat(c.v4l2, "opens"), opens + 1);
        EXPECT_FALSE(el.engine()->capturing());
        EXPECT_FALSE(el.engine()->video_thread_running());
        const size_t captured = video.buffers();
        long tries = 1;
        if (c.again == retry::fault_stays) {
            // Every later start sets the node up again and fails with what
            // that attempt met, at once and through READY alike.
            for (const bool through_ready : {false, true}) {
                SCOPED_TRACE(through_ready ? "retry through READY" : "retry at once");
                if (through_ready) {
                    EXPECT_EQ(gst_element_set_state(el.e, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
                    EXPECT_NE(gst_element_set_state(el.e, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
                }
                EXPECT_EQ(gst_element_set_state(el.e, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
                expect_error(bus, el.e, c, 0);
                EXPECT_EQ(vtemu_stat(c.v4l2, "opens"), opens + ++tries);
            }
        }
        set_later(c, true);
        if (c.again == retry::at_once || c.again == retry::through_ready) {
            // With the fault gone, the next start sets the node up again and
            // captures, without a way through NULL.
            if (c.again == retry::through_ready) {
                EXPECT_EQ(gst_element_set_state(el.e, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
                EXPECT_NE(gst_element_set_state(el.e, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
            }
            EXPECT_NE(gst_element_set_state(el.e, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
            EXPECT_EQ(vtemu_stat(c.v4l2, "opens"), opens + tries + 1);
            EXPECT_TRUE(captest::wait_for([&] { return video.buffers() >= captured + 3; }, captest::kMediaBound))
                << video.buffers() - captured << " pictures after the retry";
        } else {
            // With the fault gone, a run from NULL captures, and nothing came
            // from the failed one meanwhile.
            EXPECT_EQ(gst_element_set_state(el.e, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
            EXPECT_EQ(video.buffers(), captured);
            EXPECT_NE(gst_element_set_state(el.e, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
            EXPECT_TRUE(captest::wait_for([&] { return video.buffers() >= captured + 3; }, captest::kMediaBound))
                << video.buffers() - captured << " pictures in the run from NULL";
        }
        const vttest::bus_error after = vttest::pop_bus_errors(bus);
        EXPECT_EQ(after.count, 0) << after.text;
        break;
    }
    case outcome::fails_playing: {
        EXPECT_NE(r, GST_STATE_CHANGE_FAILURE);
        EXPECT_TRUE(captest::wait_for([&] { return video.buffers() >= 3; }, captest::kMediaBound))
            << video.buffers() << " pictures before the fault";
        if (c.alsa) {
            EXPECT_TRUE(captest::wait_for([&] { return sound.buffers() >= 3; }, captest::kMediaBound))
                << sound.buffers() << " sound buffers before the fault";
        }
        set_later(c, false);
        expect_error(bus, el.e, c, static_cast<GstClockTime>(captest::kMediaBound.count()) * GST_MSECOND);
        // The run ended: the nodes were stopped before the error went, and
        // nothing was pushed after it.
        EXPECT_TRUE(el.engine()->run_failed());
        EXPECT_EQ(vtemu_stat(c.v4l2, "queued"), 0);
        if (std::string(c.v4l2) == kSeparate) {
            EXPECT_EQ(vtemu_stat(kVbi, "queued"), 0);
        }
        long failed_reads = 0;
        if (on_alsa(c)) {
            // The run's start, then three restarts of the ALSA device
            // (dropped, prepared, started again) before the element gave up.
            EXPECT_EQ(alsa_stat(c.alsa, "starts"), alsa_starts + 4);
            failed_reads = alsa_stat(c.alsa, "failed_reads");
        }
        // Five frames of the board's time, in which a run that went on
        // would push its made-up pictures (and sound).
        const size_t captured = video.buffers();
        const size_t heard = sound.buffers();
        const long long at_error = vtemu_board_ns();
        EXPECT_TRUE(captest::wait_for([&] { return vtemu_board_ns() >= at_error + 200000000; }, captest::kMediaBound));
        if (on_alsa(c)) {
            EXPECT_EQ(alsa_stat(c.alsa, "failed_reads"), failed_reads) << "the ALSA device was read after the error";
        }
        pause(el.e, false);
        EXPECT_EQ(video.buffers(), captured) << "pictures pushed after the error";
        EXPECT_EQ(sound.buffers(), heard) << "sound pushed after the error";
        // A later start tries again: with the fault gone it captures.
        set_later(c, true);
        EXPECT_NE(gst_element_set_state(el.e, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        EXPECT_TRUE(captest::wait_for([&] { return video.buffers() >= captured + 3; }, captest::kMediaBound))
            << video.buffers() - captured << " pictures in the run after the error";
        if (c.alsa) {
            EXPECT_TRUE(captest::wait_for([&] { return sound.buffers() >= heard + 3; }, captest::kMediaBound))
                << sound.buffers() - heard << " sound buffers in the run after the error";
        }
        const vttest::bus_error after = vttest::pop_bus_errors(bus);
        EXPECT_EQ(after.count, 0) << after.text;
        EXPECT_FALSE(el.engine()->run_failed());
        break;
    }
    case outcome::got_over:
    case outcome::restarted_over: {
        EXPECT_NE(r, GST_STATE_CHANGE_FAILURE);
        EXPECT_TRUE(captest::wait_for([&] { return video.buffers() >= 3; }, captest::kMediaBound))
            << video.buffers() << " pictures before the fault";
        if (c.alsa) {
            EXPECT_TRUE(captest::wait_for([&] { return sound.buffers() >= 3; }, captest::kMediaBound))
                << sound.buffers() << " sound buffers before the fault";
        }
        const std::string node = later_node(c);
        const long starts = on_alsa(c) ? alsa_stat(c.alsa, "starts") : 0;
        const long failed_reads = on_alsa(c) ? alsa_stat(c.alsa, "failed_reads") : 0;
        set_later(c, false);
        if (on_alsa(c)) {
            // The reads fail until the element has met the fault `hold`
            // times, or until it restarted the device.
            if (c.result == outcome::got_over) {
                EXPECT_TRUE(captest::wait_for(
                    [&] { return alsa_stat(c.alsa, "failed_reads") >= failed_reads + c.hold; }, captest::kMediaBound))
                    << "waited for " << c.hold << " failed reads of " << c.alsa;
            } else {
                EXPECT_TRUE(
                    captest::wait_for([&] { return alsa_stat(c.alsa, "starts") > starts; }, captest::kMediaBound))
                    << c.alsa << " was not restarted";
            }
        } else if (c.result == outcome::got_over) {
            // The fault lasts until the element has met it (the node refused
            // a call), and the node has lost slots by it since (ran dry, or
            // had no signal).
            const std::string call = refused_call(c);
            EXPECT_TRUE(captest::wait_for([&] { return refusals(dir, node, call) > 0; }, captest::kMediaBound))
                << "waited for " << node << " to refuse " << call;
            const long lost = vtemu_stat(node.c_str(), "lost");
            EXPECT_TRUE(captest::wait_for([&] { return vtemu_stat(node.c_str(), "lost") >= lost + c.hold; },
                                          captest::kMediaBound))
                << "waited for " << node << " to lose " << c.hold << " slots";
        } else {
            // Silent until the element restarted it.
            EXPECT_TRUE(captest::wait_for([&] { return calls(dir, c.v4l2, "VIDIOC_STREAMON", "0") >= 2; },
                                          captest::kMediaBound))
                << c.v4l2 << " was not restarted";
        }
        set_later(c, true);
        const size_t captured = video.buffers();
        const size_t heard = sound.buffers();
        EXPECT_TRUE(captest::wait_for([&] { return video.buffers() >= captured + 5; }, captest::kMediaBound))
            << video.buffers() - captured << " pictures after the fault";
        if (on_alsa(c)) {
            // The ALSA device captures again.
            EXPECT_TRUE(captest::wait_for([&] { return sound.buffers() >= heard + 5; }, captest::kMediaBound))
                << sound.buffers() - heard << " sound buffers after the fault";
        } else {
            // The faulted node captures again (the VBI node's lines, too).
            const long delivered = vtemu_stat(node.c_str(), "delivered");
            EXPECT_TRUE(captest::wait_for([&] { return vtemu_stat(node.c_str(), "delivered") >= delivered + 5; },
                                          captest::kMediaBound))
                << node << " captured " << vtemu_stat(node.c_str(), "delivered") - delivered
                << " buffers after the fault";
        }
        const vttest::bus_error error = vttest::pop_bus_errors(bus);
        EXPECT_EQ(error.count, 0) << error.text;
        EXPECT_FALSE(el.engine()->run_failed());
        EXPECT_EQ(gst_element_set_state(el.e, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
        if (c.result == outcome::got_over) {
            // Got over by the element's retries, or by no action at all
            // while the signal was away: never restarted.
            EXPECT_EQ(calls(dir, c.v4l2, "VIDIOC_STREAMON", "0"), 1u);
            if (on_alsa(c)) {
                EXPECT_EQ(alsa_stat(c.alsa, "starts"), starts) << c.alsa << " was restarted";
            }
        }
        if (on_alsa(c)) {
            // The sound goes on in its place: without a gap when the failed
            // reads took nothing (the device kept it), past what a restart
            // dropped otherwise.
            const auto heard_all = sound.data();
            for (size_t k = 1; k < heard_all.size(); ++k) {
                if (c.result == outcome::got_over) {
                    EXPECT_EQ(heard_all[k].offset, heard_all[k - 1].offset_end) << k;
                } else {
                    EXPECT_GE(heard_all[k].offset, heard_all[k - 1].offset_end) << k;
                }
                EXPECT_GT(heard_all[k].pts, heard_all[k - 1].pts) << k;
            }
        }
        // The frames go on with their numbers, none going back.
        const auto got = video.data();
        for (size_t k = 1; k < got.size(); ++k) {
            EXPECT_GT(got[k].offset, got[k - 1].offset) << k;
            EXPECT_GT(got[k].pts, got[k - 1].pts) << k;
        }
        break;
    }
    case outcome::plays:
    case outcome::resumes:
    case outcome::restarts: {
        EXPECT_NE(r, GST_STATE_CHANGE_FAILURE);
        // A few pictures: the run goes on as without the fault.
        EXPECT_TRUE(captest::wait_for([&] { return video.buffers() >= 5; }, captest::kMediaBound))
            << video.buffers() << " pictures";
        GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        EXPECT_EQ(m, nullptr) << "an error while it plays";
        if (m)
            gst_message_unref(m);
        const long opens = vtemu_stat(faulted_node(c), "opens");
        // Twice: a refusal dealt with only once shows at the second.
        for (int run = 1; cycles(c) && run <= 2; ++run) {
            SCOPED_TRACE(std::string(c.result == outcome::restarts ? "restart " : "resume ") + std::to_string(run));
            pause(el.e, c.result == outcome::restarts);
            if (run == 1) {
                EXPECT_GT(refusals(dir, faulted_node(c), "VIDIOC_STREAMOFF"), 0u)
                    << faulted_node(c) << " was not asked to stop streaming at the pause";
            }
            if (!plays_again(el.e, bus, video))
                break;
        }
        // The way to NULL below sets up no node: a node closed at a stop is
        // set up again only for the run that follows it, once.
        EXPECT_EQ(gst_element_set_state(el.e, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
        EXPECT_EQ(vtemu_stat(faulted_node(c), "opens"), opens + (cycles(c) ? 2 : 0));
        break;
    }
    }
    // Whatever failed, the way back to NULL is open and closes everything.
    EXPECT_EQ(gst_element_set_state(el.e, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    EXPECT_GE(vtemu_reload(), 0);
    const std::string console = out.take();
    if ((c.result == outcome::plays || cycles(c) || c.result == outcome::got_over ||
         c.result == outcome::restarted_over) &&
        *c.text) {
        EXPECT_NE(console.find(c.text), std::string::npos) << console;
    }
    gst_element_set_bus(el.e, nullptr);
    gst_object_unref(bus);
}

// One row a fault, and what the application gets.
const start_fault kCases[] = {
    // Opening the node and setting it up for the mode.
    {"missing node", "/dev/vtcap-none", 2, "", "", 2, nullptr, outcome::open_fails, kOpen,
     "Input device /dev/vtcap-none cannot be opened: No such file or directory",
     "vtkrcapture: Can't open video device, device=/dev/vtcap-none"},
    {"no node named", "", 2, "", "", 2, nullptr, outcome::open_fails, kOpen,
     "No input device is named (the v4l2 property is empty)", "vtkrcapture: Can't open video device, device="},
    {"an output node", captest::kOutputNode, 2, "", "", 2, nullptr, outcome::open_fails, kOpen,
     "Input device /dev/vtcap-video100 is not a video capture device",
     "vtkrcapture: device /dev/vtcap-video100 is not input device"},
    {"no video device", kMplane, 2, "fail_ioctl = VIDIOC_QUERYCAP", "", 2, nullptr, outcome::open_fails, kOpen,
     "Input device /dev/vtcap-video300 is no video device (VIDIOC_QUERYCAP: Input/output error)",
     "vtkrcapture: Can't obtain device caps, device=/dev/vtcap-video300"},
    {"VANC capture refused", kSeparate, 2, "refuse_controls = 0x009E1C01", "", 2, nullptr, outcome::open_fails, kOpen,
     "Input device /dev/vtcap-video200 cannot switch its VANC capture on (VIDIOC_S_CTRL: Invalid argument)",
     "vtkrcapture: Can't enable vanc, device=/dev/vtcap-video200"},
    {"timing refused by a node in another mode", kMplane, 3, "fail_ioctl = VIDIOC_S_DV_TIMINGS", "", 2, nullptr,
     outcome::open_fails, kOpen,
     "Input device /dev/vtcap-video300 runs 1920x1080i, 30.00 fps and refuses mode 2 (1920x1080i, 25.00 fps) "
     "(VIDIOC_S_DV_TIMINGS: Input/output error)",
     "vtkrcapture: device /dev/vtcap-video300 does not take the timing of mode 2 (1920x1080i, 25.00fps); it "
     "runs 1920x1080i, 30.00fps"},
    {"timing not offered", kSeparate, 0, "timings = none", "", 2, nullptr, outcome::open_fails, kOpen,
     "Input device /dev/vtcap-video200 runs 720x576i, 25.00 fps and does not offer mode 2 (1920x1080i, 25.00 "
     "fps)",
     "vtkrcapture: device /dev/vtcap-video200 does not take the timing of mode 2"},
    {"timing unreadable", kMplane, 2, "fail_ioctl = VIDIOC_G_DV_TIMINGS", "", 2, nullptr, outcome::open_fails, kOpen,
     "Input device /dev/vtcap-video300 cannot report its timing (VIDIOC_G_DV_TIMINGS: Input/output error)",
     "vtkrcapture: Can't get VIDIOC_G_DV_TIMINGS"},
    {"picture format refused", kSeparate, 2, "fail_ioctl = VIDIOC_S_FMT", "", 2, nullptr, outcome::open_fails, kOpen,
     "Input device /dev/vtcap-video200 refuses the UYVY format (VIDIOC_S_FMT: Input/output error)",
     "vtkrcapture: Can't get VIDIOC_S_FMT"},
    {"VBI format unreadable", kSeparate, 2, "", "fail_ioctl = VIDIOC_G_FMT", 2, nullptr, outcome::open_fails, kOpen,
     "Input device /dev/vtcap-vbi200 cannot report its VBI format (VIDIOC_G_FMT: Input/output error)",
     "vtkrcapture: Can't get vbi VIDIOC_G_FMT"},
    // Requesting buffers: fewer than the element runs with.
    {"buffers refused", kMplane, 2, "fail_ioctl = VIDIOC_REQBUFS", "", 2, nullptr, outcome::open_fails, kOpen,
     "Input device /dev/vtcap-video300 cannot request buffers (VIDIOC_REQBUFS: Input/output error)",
     "vtkrcapture: Can't request buffers, device = /dev/vtcap-video300"},
    {"multi-planar fields, 4 buffers", kMplane, 2, "grant_buffers = 4", "", 2, nullptr, outcome::open_fails, kOpen,
     "Input device /dev/vtcap-video300 grants 4 buffers, 6 needed",
     "vtkrcapture: device /dev/vtcap-video300 grants 4 buffers, 6 needed"},
    {"multi-planar frames, 3 buffers", kMplane, 11, "grant_buffers = 3", "", 11, nullptr, outcome::open_fails, kOpen,
     "Input device /dev/vtcap-video300 grants 3 buffers, 4 needed",
     "vtkrcapture: device /dev/vtcap-video300 grants 3 buffers, 4 needed"},
    {"video node, 1 buffer", kSeparate, 2, "grant_buffers = 1", "", 2, nullptr, outcome::open_fails, kOpen,
     "Input device /dev/vtcap-video200 grants 1 buffer, 2 needed",
     "vtkrcapture: video device /dev/vtcap-video200 grants 1 buffer, 2 needed"},
    {"VBI node, 1 buffer", kSeparate, 2, "", "grant_buffers = 1", 2, nullptr, outcome::open_fails, kOpen,
     "Input device /dev/vtcap-vbi200 grants 1 buffer, 2 needed",
     "vtkrcapture: vbi device /dev/vtcap-vbi200 grants 1 buffer, 2 needed"},
    // Mapping any one buffer.
    {"multi-planar, no buffer maps", kMplane, 2, "fail_mmap = all", "", 2, nullptr, outcome::open_fails, kOpen,
     "Input device /dev/vtcap-video300 cannot map buffer 0 (Cannot allocate memory)",
     "vtkrcapture: Can't map field[0] for bufer[0<64], device = /dev/vtcap-video300"},
    {"multi-planar, buffer 3 does not map", kMplane, 2, "fail_mmap = 3", "", 2, nullptr, outcome::open_fails, kOpen,
     "Input device /dev/vtcap-video300 cannot map buffer 3 (Cannot allocate memory)",
     "vtkrcapture: Can't map field[0] for bufer[3<64], device = /dev/vtcap-video300"},
    {"video node, buffer 3 does not map", kSeparate, 2, "fail_mmap = 3", "", 2, nullptr, outcome::open_fails, kOpen,
     "Input device /dev/vtcap-video200 cannot map buffer 3 (Cannot allocate memory)",
     "vtkrcapture: Can't map video buffers"},
    {"VBI node, no buffer maps", kSeparate, 2, "", "fail_mmap = all", 2, nullptr, outcome::open_fails, kOpen,
     "Input device /dev/vtcap-vbi200 cannot map buffer 0 (Cannot allocate memory)",
     "vtkrcapture: Can't map vbi buffers"},
    // The ALSA device.
    {"ALSA device missing", kSeparate, 2, "", "", 2, "vt_no_such_pcm", outcome::open_fails, kOpen,
     "ALSA device vt_no_such_pcm cannot be opened for 1 sound line (2 channels at 48000 Hz)",
     "vt_kr_capture: can't open audio device 'vt_no_such_pcm', No such file or directory"},
    {"ALSA parameters refused", kSeparate, 2, "", "", 2, "vt_paced_fail_hw_params", outcome::open_fails, kOpen,
     "ALSA device vt_paced_fail_hw_params cannot be set up for 1 sound line (2 channels at 48000 Hz)",
     "vt_alsa_input_device: snd_pcm_hw_params_set_channels error Input/output error"},
    // The first queueing of each node's buffers, and stream-on.
    {"multi-planar, buffers not queued", kMplane, 2, "fail_ioctl = VIDIOC_QBUF", "", 2, nullptr, outcome::start_fails,
     kFailed, "Input device /dev/vtcap-video300 cannot queue buffer 0 (VIDIOC_QBUF: Input/output error)",
     "vtkrcapture: Can't queue buffer[0], device = /dev/vtcap-video300"},
    {"VBI node, buffers not queued", kSeparate, 2, "", "fail_ioctl = VIDIOC_QBUF", 2, nullptr, outcome::start_fails,
     kFailed, "Input device /dev/vtcap-vbi200 cannot queue buffer 0 (VIDIOC_QBUF: Input/output error)",
     "vtkrcapture: Can't queue buffer[0], device = /dev/vtcap-vbi200"},
    {"multi-planar, no stream-on", kMplane, 2, "fail_ioctl = VIDIOC_STREAMON", "", 2, nullptr, outcome::start_fails,
     kFailed, "Input device /dev/vtcap-video300 cannot start streaming (VIDIOC_STREAMON: Input/output error)",
     "vtkrcapture: Can't start video device"},
    {"video node, no stream-on", kSeparate, 2, "fail_ioctl = VIDIOC_STREAMON", "", 2, "vt_paced", outcome::start_fails,
     kFailed, "Input device /dev/vtcap-video200 cannot start streaming (VIDIOC_STREAMON: Input/output error)",
     "vtkrcapture: Can't start video device"},
    {"VBI node, no stream-on", kSeparate, 2, "", "fail_ioctl = VIDIOC_STREAMON", 2, nullptr, outcome::start_fails,
     kFailed, "Input device /dev/vtcap-vbi200 cannot start streaming (VIDIOC_STREAMON: Input/output error)",
     "vtkrcapture: Can't start vbi device"},
    {"ALSA device does not start", kSeparate, 2, "", "", 2, "vt_paced_fail_start", outcome::start_fails, kFailed,
     "ALSA device vt_paced_fail_start cannot start capturing (snd_pcm_start: Input/output error)",
     "vt_kr_capture: can't start audio device 'vt_paced_fail_start', Input/output error"},
    // The buffer each node of the pair holds is queued with the first
    // picture, in the capture thread.
    {"video node refuses its held buffer", kSeparate, 2, "at = 1, fail_ioctl = VIDIOC_QBUF", "", 2, nullptr,
     outcome::thread_fails, kFailed,
     "Input device /dev/vtcap-video200 cannot queue buffer 30 (VIDIOC_QBUF: Input/output error)",
     "vtkrcapture: Can't queue buffer[30], device = /dev/vtcap-video200"},
    {"VBI node refuses its held buffer", kSeparate, 2, "", "at = 1, fail_ioctl = VIDIOC_QBUF", 2, nullptr,
     outcome::thread_fails, kFailed,
     "Input device /dev/vtcap-vbi200 cannot queue buffer 30 (VIDIOC_QBUF: Input/output error)",
     "vtkrcapture: Can't queue buffer[30], device = /dev/vtcap-vbi200"},
    // Calls that fail without harm: the run plays.
    {"timing refused by a node already in the mode", kMplane, 2, "fail_ioctl = VIDIOC_S_DV_TIMINGS", "", 2, nullptr,
     outcome::plays, kOpen, "", ""},
    {"signal state unreadable", kMplane, 2, "fail_ioctl = VIDIOC_QUERY_DV_TIMINGS", "", 2, nullptr, outcome::plays,
     kOpen, "vtkrcapture: input signal state unknown\n", ""},
    {"time code type refused", kMplane, 2, "refuse_controls = 0x00A01C05", "", 2, nullptr, outcome::plays, kOpen,
     "vtkrcapture: Can't set timecode type=0 for /dev/vtcap-video300\n", ""},
    {"embedded audio format unreadable", kMplane, 2, "refuse_controls = 0x00981D16", "", 2, nullptr, outcome::plays,
     kOpen, "vtkrcapture: Can't get VIDIOC_G_CTRL\n", ""},
    {"stream-off refused at the stop", kSeparate, 2, "fail_ioctl = VIDIOC_STREAMOFF", "", 2, "vt_paced", outcome::plays,
     kOpen, "", ""},
    // ... and at a pause or a restart through READY, by either node of a
    // pair: the buffers the node kept cost nothing, the next run captures.
    {"multi-planar, stream-off refused at a pause", kMplane, 2, "fail_ioctl = VIDIOC_STREAMOFF", "", 2, nullptr,
     outcome::resumes, kOpen, "", ""},
    {"multi-planar, stream-off refused at a restart", kMplane, 2, "fail_ioctl = VIDIOC_STREAMOFF", "", 2, nullptr,
     outcome::restarts, kOpen, "", ""},
    {"video node, stream-off refused at a pause", kSeparate, 2, "fail_ioctl = VIDIOC_STREAMOFF", "", 2, nullptr,
     outcome::resumes, kOpen, "", ""},
    {"video node, stream-off refused at a restart", kSeparate, 2, "fail_ioctl = VIDIOC_STREAMOFF", "", 2, nullptr,
     outcome::restarts, kOpen, "", ""},
    {"VBI node, stream-off refused at a pause", kSeparate, 2, "", "fail_ioctl = VIDIOC_STREAMOFF", 2, nullptr,
     outcome::resumes, kOpen, "", ""},
    {"VBI node, stream-off refused at a restart", kSeparate, 2, "", "fail_ioctl = VIDIOC_STREAMOFF", 2, nullptr,
     outcome::restarts, kOpen, "", ""},
    // A node closed at a pause or a restart, since it refused its
    // stream-off, that refuses its set-up for the next run: each later
    // start sets it up again, with that attempt's error while it fails.
    {"multi-planar, set up again in vain at a pause, retried at once", kMplane, 2, "fail_ioctl = VIDIOC_STREAMOFF", "",
     2, nullptr, outcome::lost, kOpen,
     "Input device /dev/vtcap-video300 cannot switch its VANC capture on (VIDIOC_S_CTRL: Invalid argument)",
     "vtkrcapture: Can't enable vanc, device=/dev/vtcap-video300", "refuse_controls = 0x009E1C01", retry::at_once},
    {"node pair, set up again in vain at a pause, retried through READY", kSeparate, 2, "",
     "fail_ioctl = VIDIOC_STREAMOFF", 2, nullptr, outcome::lost, kOpen,
     "Input device /dev/vtcap-video200 cannot switch its VANC capture on (VIDIOC_S_CTRL: Invalid argument)",
     "vtkrcapture: Can't enable vanc, device=/dev/vtcap-video200", "refuse_controls = 0x009E1C01",
     retry::through_ready},
    {"multi-planar, buffers refused when set up again at a pause, every retry", kMplane, 2, "", "", 2, nullptr,
     outcome::lost, kOpen,
     "Input device /dev/vtcap-video300 cannot request buffers (VIDIOC_REQBUFS: Input/output error)",
     "vtkrcapture: Can't request buffers, device = /dev/vtcap-video300", "fail_ioctl = VIDIOC_STREAMOFF,VIDIOC_REQBUFS",
     retry::fault_stays},
    {"multi-planar, buffers refused when set up again at a restart, retried through READY", kMplane, 2, "", "", 2,
     nullptr, outcome::lost_through_ready, kOpen,
     "Input device /dev/vtcap-video300 cannot request buffers (VIDIOC_REQBUFS: Input/output error)",
     "vtkrcapture: Can't request buffers, device = /dev/vtcap-video300", "fail_ioctl = VIDIOC_STREAMOFF,VIDIOC_REQBUFS",
     retry::through_ready},
    {"video node, buffers refused when set up again at a pause, retried at once", kSeparate, 2, "", "", 2, nullptr,
     outcome::lost, kOpen,
     "Input device /dev/vtcap-video200 cannot request buffers (VIDIOC_REQBUFS: Input/output error)",
     "vtkrcapture: Can't map video buffers", "fail_ioctl = VIDIOC_STREAMOFF,VIDIOC_REQBUFS", retry::at_once},
    {"video node, buffers refused when set up again at a restart, every retry", kSeparate, 2, "", "", 2, nullptr,
     outcome::lost_through_ready, kOpen,
     "Input device /dev/vtcap-video200 cannot request buffers (VIDIOC_REQBUFS: Input/output error)",
     "vtkrcapture: Can't map video buffers", "fail_ioctl = VIDIOC_STREAMOFF,VIDIOC_REQBUFS", retry::fault_stays},
    // A node that fails while the run plays and does not get over it: the
    // element queues its buffers again and restarts it, then gives up (the
    // watch's bound shortened); the error names what the node refused last,
    // or its silence.
    {"multi-planar, buffers refused back while playing", kMplane, 2, "grant_buffers = 6", "", 2, nullptr,
     outcome::fails_playing, kFailed,
     "Input device /dev/vtcap-video300 cannot queue buffer 0 (VIDIOC_QBUF: Input/output error)",
     "vtkrcapture: Can't queue buffer[0], device = /dev/vtcap-video300", "fail_ioctl = VIDIOC_QBUF", retry::from_null,
     150},
    {"video node, buffers refused back while playing", kSeparate, 2, "grant_buffers = 2", "", 2, nullptr,
     outcome::fails_playing, kFailed,
     "Input device /dev/vtcap-video200 cannot queue buffer 0 (VIDIOC_QBUF: Input/output error)",
     "vtkrcapture: Can't queue buffer[0], device = /dev/vtcap-video200", "fail_ioctl = VIDIOC_QBUF", retry::from_null,
     150},
    {"VBI node, buffers refused back while playing", kSeparate, 2, "", "grant_buffers = 2", 2, nullptr,
     outcome::fails_playing, kFailed,
     "Input device /dev/vtcap-vbi200 cannot queue buffer 0 (VIDIOC_QBUF: Input/output error)",
     "vtkrcapture: Can't queue buffer[0], device = /dev/vtcap-vbi200", "fail_ioctl = VIDIOC_QBUF", retry::from_null,
     150, "", kVbi},
    {"multi-planar node silent while playing", kMplane, 2, "", "", 2, nullptr, outcome::fails_playing, kFailed,
     "Input device /dev/vtcap-video300 has captured nothing for # s, through 3 restarts",
     "vtkrcapture: Input device /dev/vtcap-video300 has captured nothing for ", "stalled = 1", retry::from_null, 150,
     "0"},
    {"VBI node silent while playing", kSeparate, 2, "", "", 2, nullptr, outcome::fails_playing, kFailed,
     "Input device /dev/vtcap-vbi200 has captured nothing for # s, through 3 restarts",
     "vtkrcapture: Input device /dev/vtcap-vbi200 has captured nothing for ", "stalled = 1", retry::from_null, 150, "0",
     kVbi},
    // The node pair's ALSA device, its reads failing from half a second of
    // sound on, as its configuration schedules (`later` sets the same fault
    // again; cleared at run time for the retry).
    {"ALSA device fails to read while playing", kSeparate, 2, "", "", 2, "vt_paced_fail_read", outcome::fails_playing,
     kFailed, "ALSA device vt_paced_fail_read cannot read sound (snd_pcm_readi: Input/output error)",
     "vtkrcapture: ::snd_pcm_readi < 0, err=Input/output error", "fail_read = 5", retry::from_null, 150, "0",
     "vt_paced_fail_read"},
    // Faults that pass while the run plays: the capture goes on without a
    // restart (the refused buffers queued again; a dequeue retried; the
    // watch asleep while the signal is away, for longer than its bound) ...
    {"multi-planar, buffers refused back for a while", kMplane, 2, "grant_buffers = 6", "", 2, nullptr,
     outcome::got_over, kOpen, "vtkrcapture: Can't queue buffer[", "", "fail_ioctl = VIDIOC_QBUF", retry::from_null,
     5000, "", "", 10},
    {"video node, buffers refused back for a while", kSeparate, 2, "grant_buffers = 2", "", 2, nullptr,
     outcome::got_over, kOpen, "vtkrcapture: Can't queue buffer[", "", "fail_ioctl = VIDIOC_QBUF", retry::from_null,
     5000, "", "", 5},
    {"VBI node, buffers refused back for a while", kSeparate, 2, "", "grant_buffers = 2", 2, nullptr, outcome::got_over,
     kOpen, "vtkrcapture: Can't queue buffer[", "", "fail_ioctl = VIDIOC_QBUF", retry::from_null, 5000, "", kVbi, 5},
    {"multi-planar, dequeue failing for a while", kMplane, 2, "grant_buffers = 6", "", 2, nullptr, outcome::got_over,
     kOpen, "vtkrcapture: ERROR - can't receive field[", "", "fail_ioctl = VIDIOC_DQBUF", retry::from_null, 5000, "",
     "", 10},
    {"multi-planar, signal lost for a while", kMplane, 2, "", "", 2, nullptr, outcome::got_over, kOpen,
     "vtkrcapture: input signal state no link\n", "", "signal = ENOLINK", retry::from_null, 400, "ok", "", 40},
    {"node pair, signal lost for a while", kSeparate, 2, "", "", 2, nullptr, outcome::got_over, kOpen,
     "vtkrcapture: input signal state no link\n", "", "signal = ENOLINK", retry::from_null, 400, "ok", "", 20},
    {"ALSA device, reads failing for a while", kSeparate, 2, "", "", 2, "vt_paced", outcome::got_over, kOpen,
     "vtkrcapture: ::snd_pcm_readi < 0, err=Input/output error\n", "", "fail_read = 5", retry::from_null, 5000, "0",
     "vt_paced", 10},
    // ... or with a restart, when the node stays silent longer.
    {"multi-planar node silent longer than the watch's bound", kMplane, 2, "", "", 2, nullptr, outcome::restarted_over,
     kOpen, "vtkrcapture: nothing captured from device '/dev/vtcap-video300' for 400 ms, restarting it\n", "",
     "stalled = 1", retry::from_null, 400, "0"},
    {"video node silent longer than the watch's bound", kSeparate, 2, "", "", 2, nullptr, outcome::restarted_over,
     kOpen, "vtkrcapture: nothing captured from device '/dev/vtcap-video200' for 400 ms, restarting it\n", "",
     "stalled = 1", retry::from_null, 400, "0"},
    {"ALSA device failing longer than the watch's bound", kSeparate, 2, "", "", 2, "vt_paced", outcome::restarted_over,
     kOpen, "vtkrcapture: nothing captured from ALSA device 'vt_paced' for 400 ms, restarting it\n", "",
     "fail_read = 5", retry::from_null, 400, "0", "vt_paced"},
    {"multi-planar fields, 6 buffers", kMplane, 2, "grant_buffers = 6", "", 2, nullptr, outcome::plays, kOpen, "", ""},
    {"multi-planar frames, 4 buffers", kMplane, 11, "grant_buffers = 4", "", 11, nullptr, outcome::plays, kOpen, "",
     ""},
    {"node pair, 2 buffers each", kSeparate, 2, "grant_buffers = 2", "grant_buffers = 2", 2, nullptr, outcome::plays,
     kOpen, "", ""},
};

void PrintTo(const start_fault& c, std::ostream* os)
{
    *os << c.name;
}

class CaptureStartFaults : public testing::TestWithParam<start_fault> {};

TEST_P(CaptureStartFaults, ReachTheApplication)
{
    run_case(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows, CaptureStartFaults, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<start_fault>& info) {
                             // The row's name, one underscore for each run of other characters.
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p) {
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                                 else if (!name.empty() && name.back() != '_')
                                     name += '_';
                             }
                             return name;
                         });

}  // namespace

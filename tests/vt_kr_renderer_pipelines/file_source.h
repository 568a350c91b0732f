#pragma once
// Non-live sources (a file, as far as the element can tell) for the playout
// element: numbered pictures from videotestsrc and ramps from audiotestsrc,
// the numbers and ramp positions written into the buffers by pad probes so
// that the emulator's recording says which picture and sample aired.
#include <gst/gst.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/gst_wait.h"
#include "vt_kr_renderer/playout_run.h"
#include "vt_kr_renderer/renderer_test_util.h"

namespace filesrc {

constexpr int kMaxLines = 2;

// The pipeline of `description`, registering the element first; a
// description that does not parse is a test failure and gives null.
inline GstElement* launch(const std::string& description)
{
    vttest::register_renderer();
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (pipeline == nullptr || error != nullptr) {
        ADD_FAILURE() << (error ? error->message : "no pipeline");
        if (error)
            g_error_free(error);
        if (pipeline)
            gst_object_unref(pipeline);
        return nullptr;
    }
    return pipeline;
}

// audiotestsrc gives each buffer the index of its first sample: the line's
// ramp from there, so that a seek or a restart of the source moves the ramp
// with it.
inline GstPadProbeReturn ramp_sound(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    const int line = *static_cast<int*>(data);
    GstBuffer* buf = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buf;
    const std::uint64_t first = GST_BUFFER_OFFSET(buf);
    GstMapInfo map;
    if (gst_buffer_map(buf, &map, GST_MAP_WRITE)) {
        for (std::size_t i = 0; i < map.size / 4; ++i)
            for (int c = 0; c < 2; ++c) {
                const std::int16_t x = playout::ramp(first + i, line, c);
                std::memcpy(map.data + i * 4 + 2 * c, &x, 2);
            }
        gst_buffer_unmap(buf, &map);
    }
    return GST_PAD_PROBE_OK;
}

// videotestsrc numbers its buffers by their position in the stream (the
// offset): that number goes into the first row of each field, and the
// probe counts the pictures made and keeps the last number.
struct picture_numbers {
    int width = 0;
    std::atomic<std::uint32_t> made{0};
    std::atomic<std::uint32_t> last{0};
};

inline GstPadProbeReturn number_by_offset(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto* n = static_cast<picture_numbers*>(data);
    GstBuffer* buf = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buf;
    const std::uint32_t k = static_cast<std::uint32_t>(GST_BUFFER_OFFSET(buf));
    GstMapInfo map;
    if (gst_buffer_map(buf, &map, GST_MAP_WRITE)) {
        vtemu::draw_marker(map.data, n->width, k);
        vtemu::draw_marker(map.data + static_cast<std::size_t>(n->width) * 2, n->width, k);
        gst_buffer_unmap(buf, &map);
    }
    n->last.store(k);
    n->made.fetch_add(1);
    return GST_PAD_PROBE_OK;
}

// Makes the source `name` of a pipeline not yet started end where its media
// ends, by position as a file does, instead of after a count of buffers:
// basesrc does not reset that count at a seek, so a source that ran ahead
// before its seek (sound whose pictures were flushed first is dropped as it
// comes) would end short of the media after it. A later seek keeps this
// end when it gives it again.
inline bool end_at(GstElement* pipeline, const char* name, GstClockTime end)
{
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), name);
    if (src == nullptr)
        return false;
    g_object_set(src, "num-buffers", -1, nullptr);
    // Kept by basesrc until it starts. Not flushing: a flush of one source
    // at its start would reach the element beside the other's first buffers.
    const bool ok = gst_element_send_event(src, gst_event_new_seek(1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_NONE,
                                                                   GST_SEEK_TYPE_SET, 0, GST_SEEK_TYPE_SET, end)) != 0;
    gst_object_unref(src);
    return ok;
}

// The pipeline of a run: `pictures` non-live pictures of the mode (source
// "v") into the element "r", and beside them `lines` non-live sound lines
// (sources "a0", "a1") of the same length, each cut into buffers of its own
// size.
inline std::string file_pipeline(int mode, int pictures, int lines, const std::string& element)
{
    const vt_board_format_full& row = vt_board_formats_full[mode];
    int fps_n = 0, fps_d = 0;
    playout::exact_rate(mode, fps_n, fps_d);
    char video[512];
    std::snprintf(video, sizeof video,
                  "videotestsrc name=v is-live=false num-buffers=%d ! video/x-raw,format=UYVY,width=%d,height=%d,"
                  "framerate=%d/%d,pixel-aspect-ratio=1/1,interlace-mode=%s ! ",
                  pictures, row.width, row.height, fps_n, fps_d, row.bInterlace ? "interleaved" : "progressive");
    std::string d = video + element + " number_of_audio_lines=" + std::to_string(lines);
    const std::uint64_t samples = playout::frame_sample(static_cast<std::uint64_t>(pictures), fps_n, fps_d);
    const std::uint64_t per_buffer[kMaxLines] = {960, 1600};
    for (int l = 0; l < lines; ++l) {
        const std::string n = std::to_string(l);
        d += " audiotestsrc name=a" + n +
             " is-live=false wave=silence samplesperbuffer=" + std::to_string(per_buffer[l]) +
             " num-buffers=" + std::to_string(samples / per_buffer[l]) +
             " ! audio/x-raw,format=S16LE,rate=48000,channels=2,layout=interleaved ! r.src_audio" + n;
    }
    return d;
}

// The end of a run: the pipeline to NULL (bounded: a stop that blocks ends
// the program, naming it; false if it failed), and the console captured
// since the run began.
inline bool stop_run(GstElement* pipeline, std::string& console)
{
    const bool stopped = vttest::set_state_bounded(pipeline, GST_STATE_NULL) == GST_STATE_CHANGE_SUCCESS;
    std::fflush(stdout);
    console = ::testing::internal::GetCapturedStdout();
    return stopped;
}

// Adds a probe (a buffer probe unless `type` says otherwise) to the source
// pad of the pipeline's element `name`.
inline void probe_source(GstElement* pipeline, const char* name, GstPadProbeCallback f, gpointer data,
                         GstPadProbeType type = GST_PAD_PROBE_TYPE_BUFFER)
{
    GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline), name);
    GstPad* pad = gst_element_get_static_pad(e, "src");
    gst_pad_add_probe(pad, type, f, data, nullptr);
    gst_object_unref(pad);
    gst_object_unref(e);
}

}  // namespace filesrc

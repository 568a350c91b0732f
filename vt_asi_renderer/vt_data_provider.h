#pragma once
// The output device as the ASI playout engine sees it: buffers handed out one
// after the other with their span in device time (100 ns units, 0 at the first
// buffer after opening), written, and queued back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vt_shared/vt_device_failure.h"

enum class vt_map_result {
    ok,       // a buffer was handed out
    timeout,  // no buffer became free within the wait; try again
    error,    // the device is closed or refused
};

class vt_data_provider {
public:
    virtual ~vt_data_provider() = default;

    virtual bool start() = 0;
    virtual void stop() = 0;
    // The next buffer to write: its span [t0, t1], memory and size. Waits at
    // most timeout_ms for the hardware to release one.
    virtual vt_map_result map(std::int64_t& t0, std::int64_t& t1, std::uint8_t*& data, std::size_t& size,
                              int timeout_ms) = 0;
    // Queues the buffer handed out last; what was not written goes out idle.
    virtual bool unmap() = 0;
    // Symbols per buffer.
    virtual std::uint64_t get_samples_per_frame() const = 0;

    virtual bool open_device(const std::string& path) = 0;
    virtual void close_device() = 0;
    virtual bool is_open() const = 0;
    // Closes the node, if open, and sets it up again: the restart of a device
    // that played nothing, or the set-up of one a failure left closed. A
    // device that can keeps its frame numbers and clock going, so that what
    // was timed on them stays valid; the next buffers pre-fill the queue.
    // False, with the failure kept, when the node cannot be set up: it stays
    // closed.
    virtual bool reopen(const std::string& path)
    {
        close_device();
        return open_device(path);
    }
    // Bytes of the current buffer that were written.
    virtual void set_data_size(std::size_t n) = 0;
    // Frames the hardware played without a fresh buffer since opening.
    virtual std::uint64_t get_skip_frames() const = 0;
    // Streaming is on.
    virtual bool is_streaming() const = 0;
    // Buffers the hardware holds in its queue: a buffer written now has
    // played once this many later buffers have been handed out.
    virtual std::uint64_t frames_in_flight() const { return 6; }
    // Turns streaming off (taking back buffers queued by a start that
    // failed) and has the next buffers pre-fill the queue again before it
    // comes back on, frame numbers going on from the last one: buffers that
    // waited in the queue while nobody wrote are not taken as the hardware's
    // present position.
    virtual void restart_streaming() = 0;
    // The first step that failed since the node was last opened (also by
    // reopen) or its streaming restarted (open_device, unmap, map), naming
    // the node, with the console line printed for it; empty when none did
    // or the device cannot say.
    virtual const vt_device_failure& failure() const
    {
        static const vt_device_failure none;
        return none;
    }
};

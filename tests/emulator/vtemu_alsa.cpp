// A paced ALSA device: an alsa-lib I/O plug-in (type "vtemu") that plays and
// captures at 48 kHz on the board clock of the emulator in the same process
// (CLOCK_MONOTONIC with its drift), so audio and video of the separate-node
// paths run off one clock. Playback records every frame with the time it
// reached the wire; capture delivers a ramp or a raw file in real time. A
// client that falls behind gets an xrun (-EPIPE), a non-blocking client that
// runs ahead -EAGAIN, as from a sound card.
//
//   pcm.vt_paced {
//     type vtemu
//     record "/tmp/audio.rec"     # playback: recorder file (VTRC records)
//     source "ramp"               # capture: "ramp" or a raw interleaved file
//   }
//   pcm.vt_paced_loop {
//     type vtemu
//     loop "vt_paced"             # capture: what that playback PCM aired
//   }
//   pcm.vt_paced_fail_start {
//     type vtemu
//     fail_start 5                # a fault: every start fails with -5 (EIO)
//   }
//   pcm.vt_paced_fail_hw_params {
//     type vtemu
//     fail_hw_params 5            # a fault: the hardware parameters fail with -5 (EIO)
//     fail_from_open 2            # ... from the second open of this PCM name in the
//                                 # process on (default 1: every open)
//   }
//   pcm.vt_paced_fail_read {
//     type vtemu
//     fail_read 5                 # a fault: capture reads (snd_pcm_readi) fail with -5 (EIO)
//     fail_read_after 24000       # ... once this open of the PCM has delivered that many
//                                 # frames (default 0: from the first read on)
//   }
//
// A failing read takes nothing: the frames wait in the device, which
// overruns as a card does when the fault outlasts its buffer. The read fault
// can also be set and cleared while the PCM runs, by the PCM's name, from
// the process that loaded the plug-in (dlopen the plug-in's file, dlsym):
//
//   int vtemu_alsa_set(const char* pcm, const char* key, long value);
//       key "fail_read": the errno reads fail with, 0 for none; it holds for
//       every open PCM of that name until the next open, which takes its
//       configuration's value again. -1 for another key or a name never
//       opened.
//   long vtemu_alsa_stat(const char* pcm, const char* what);
//       "failed_reads" (reads the fault failed), "starts" (streams started),
//       counted over every open of the name in the process; -1 for another
//       counter or a name never opened.
//
// The audio cable (`loop`): every playback PCM of this plug-in publishes the
// frames it airs under its PCM name, by board frame (the 48 kHz grid of the
// board clock; both directions start their streams on that grid). A looped
// capture PCM delivers in board frame b exactly the frame the playback aired
// in b, converted to its own channel count and width, and silence where
// nothing aired (before the playback started, during an underrun, after it
// stopped). A frame aired in a video slot is therefore captured in the same
// slot. The cable keeps the last 2^18 board frames (5.4 s of board time).
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/emulator/vtemu_record.h"

namespace {

int64_t mono_now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The emulator's board clock when one is in the process, else CLOCK_MONOTONIC.
struct board_clock {
    long long (*board)() = nullptr;
    long long (*mono)(long long) = nullptr;
    board_clock()
    {
        board = reinterpret_cast<long long (*)()>(dlsym(RTLD_DEFAULT, "vtemu_board_ns"));
        mono = reinterpret_cast<long long (*)(long long)>(dlsym(RTLD_DEFAULT, "vtemu_mono_ns"));
    }
    int64_t now() const { return board ? board() : mono_now(); }
    int64_t to_mono(int64_t b) const { return mono ? mono(b) : b; }
};

constexpr unsigned rate = 48000;

// The board frame (48 kHz grid of the board clock) under board time t.
uint64_t board_frame(int64_t t)
{
    return t <= 0 ? 0 : static_cast<uint64_t>(static_cast<unsigned __int128>(t) * rate / 1000000000);
}

// Converts one sample between the device widths (16 or 32 bits).
void copy_sample(uint8_t* dst, bool dst16, const uint8_t* src, bool src16)
{
    if (dst16 == src16) {
        std::memcpy(dst, src, dst16 ? 2 : 4);
        return;
    }
    if (dst16) {
        std::memcpy(dst, src + 2, 2);  // the upper half of a little-endian word
        return;
    }
    dst[0] = dst[1] = 0;
    std::memcpy(dst + 2, src, 2);
}

// The frames a playback PCM aired, by board frame, for the capture PCMs
// looped to it.
class cable {
public:
    static constexpr uint64_t capacity = uint64_t{1} << 18;

    std::mutex lock;  // also makes a playback's "now and write" one step against a capture's read

    // Frames from board frame `first` on, as the playback wrote them.
    void put(uint64_t first, uint64_t n, const uint8_t* data, unsigned channels, bool s16)
    {
        if (channels != m_channels || s16 != m_s16 || m_ring.empty()) {
            m_channels = channels;
            m_s16 = s16;
            m_ring.assign(capacity * frame_bytes(), 0);
            m_aired.clear();
        }
        const unsigned fb = frame_bytes();
        for (uint64_t f = 0; f < n; ++f)
            std::memcpy(&m_ring[((first + f) % capacity) * fb], data + f * fb, fb);
        if (!m_aired.empty() && m_aired.back().second == first)
            m_aired.back().second = first + n;
        else
            m_aired.emplace_back(first, first + n);
        const uint64_t end = first + n;
        // Frames the ring no longer holds are forgotten.
        while (!m_aired.empty() && m_aired.front().second + capacity <= end)
            m_aired.pop_front();
        if (!m_aired.empty() && m_aired.front().first + capacity < end)
            m_aired.front().first = end - capacity;
    }
    // Forgets frames from board frame `from` on: written, but dropped before
    // they aired.
    void cut(uint64_t from)
    {
        while (!m_aired.empty() && m_aired.back().first >= from)
            m_aired.pop_back();
        if (!m_aired.empty() && m_aired.back().second > from)
            m_aired.back().second = from;
    }
    // Frames from board frame `first` on, in the reader's format: silence
    // where nothing aired.
    void get(uint64_t first, uint64_t n, uint8_t* out, unsigned channels, bool s16) const
    {
        const unsigned ob = s16 ? 2 : 4, ib = m_s16 ? 2 : 4, fb = frame_bytes();
        std::memset(out, 0, n * channels * ob);
        const unsigned common = std::min(channels, m_channels);
        for (const auto& [b, e] : m_aired) {
            const uint64_t lo = std::max(b, first), hi = std::min(e, first + n);
            for (uint64_t f = lo; f < hi; ++f) {
                const uint8_t* src = &m_ring[(f % capacity) * fb];
                uint8_t* dst = out + (f - first) * channels * ob;
                for (unsigned c = 0; c < common; ++c)
                    copy_sample(dst + c * ob, s16, src + c * ib, m_s16);
            }
        }
    }

private:
    unsigned frame_bytes() const { return m_channels * (m_s16 ? 2 : 4); }
    unsigned m_channels = 0;
    bool m_s16 = false;
    std::vector<uint8_t> m_ring;
    std::deque<std::pair<uint64_t, uint64_t>> m_aired;  // [first, end) board frames, in order
};

// Cables by the name of the playback PCM that feeds them; one for the
// plug-in's lifetime, so either side may open first.
std::shared_ptr<cable> cable_named(const std::string& name)
{
    static std::mutex lock;
    static std::map<std::string, std::shared_ptr<cable>> cables;
    std::lock_guard<std::mutex> g(lock);
    std::shared_ptr<cable>& c = cables[name];
    if (!c)
        c = std::make_shared<cable>();
    return c;
}

// The read fault and the counters of one PCM name, shared by its opens.
struct pcm_faults {
    std::atomic<long> fail_read{0};
    std::atomic<long> failed_reads{0};
    std::atomic<long> starts{0};
};

// Of a PCM name; `create` makes the record of a name opened for the first
// time, else null for a name never opened.
std::shared_ptr<pcm_faults> faults_named(const std::string& name, bool create)
{
    static std::mutex lock;
    static std::map<std::string, std::shared_ptr<pcm_faults>> names;
    std::lock_guard<std::mutex> g(lock);
    auto it = names.find(name);
    if (it != names.end())
        return it->second;
    if (!create)
        return nullptr;
    return names[name] = std::make_shared<pcm_faults>();
}

struct paced {
    snd_pcm_ioplug_t io;
    board_clock clock;
    std::string record_path;
    std::string source;
    std::string loop;          // capture: the playback PCM it listens to
    long fail_start = 0;       // a fault: snd_pcm_start fails with this errno
    long fail_hw_params = 0;   // a fault: snd_pcm_hw_params fails with this errno
    long fail_from_open = 1;   // the faults hold from this open of the PCM name on
    long fail_read = 0;        // a fault: capture reads fail with this errno (the configuration's)
    long fail_read_after = 0;  // ... once this open delivered that many frames
    uint64_t delivered = 0;    // frames this open delivered to the client
    std::shared_ptr<pcm_faults> faults;
    std::shared_ptr<cable> wire;  // playback: where it airs; looped capture: what it hears
    std::vector<uint8_t> file;
    FILE* record = nullptr;
    // alsa-lib calls the poll, prepare and software-parameter hooks without
    // its own lock, beside another thread's pointer and transfer calls:
    // every hook that reads or moves the queue holds this one. Taken before
    // the cable's lock, and never while calling back into alsa-lib.
    std::mutex lock;
    int timer = -1;
    bool running = false;
    uint64_t b_start = 0;  // board frame of stream frame 0
    uint64_t moved = 0;    // frames written (playback) or read (capture) by the client
    uint64_t silence = 0;  // frames the device played for nobody / dropped unread
    snd_pcm_uframes_t boundary = 0;
    snd_pcm_uframes_t stop_threshold = 0;
    snd_pcm_uframes_t avail_min = 1;
    bool xrun = false;
    // Frames written but not yet played (playback): they are recorded when
    // they reach the wire, and forgotten when the stream is dropped first.
    std::vector<uint8_t> pending;
    uint64_t pending_first = 0;  // wire index of the first pending frame

    unsigned frame_bytes() const { return io.channels * (io.format == SND_PCM_FORMAT_S16_LE ? 2 : 4); }
    uint64_t elapsed() const
    {
        if (!running)
            return 0;
        const uint64_t b = board_frame(clock.now());
        return b <= b_start ? 0 : b - b_start;
    }
    bool s16() const { return io.format == SND_PCM_FORMAT_S16_LE; }
    bool playback() const { return io.stream == SND_PCM_STREAM_PLAYBACK; }
    bool stops_on_xrun() const { return stop_threshold < boundary; }

    // Device position in frames of the client's stream, or -1 on an xrun.
    int64_t position()
    {
        if (xrun)
            return -1;
        const uint64_t e = elapsed();
        if (playback()) {
            flush(std::min(e, moved + silence));
            if (e > moved + silence) {
                if (stops_on_xrun()) {
                    xrun = true;
                    return -1;
                }
                silence = e - moved;  // the device played silence meanwhile
            }
            return static_cast<int64_t>(e - silence);
        }
        const uint64_t produced = e - std::min(e, silence);
        if (produced > moved + io.buffer_size) {
            if (stops_on_xrun()) {
                xrun = true;
                return -1;
            }
            silence += produced - moved - io.buffer_size;  // the oldest frames are lost
            return static_cast<int64_t>(moved + io.buffer_size);
        }
        return static_cast<int64_t>(produced);
    }
    int64_t avail()
    {
        const int64_t p = position();
        if (p < 0)
            return -1;
        if (playback())
            return static_cast<int64_t>(io.buffer_size) - static_cast<int64_t>(moved - static_cast<uint64_t>(p));
        return p - static_cast<int64_t>(moved);
    }
    int64_t frame_time(uint64_t stream_frame) const
    {
        return clock.to_mono(
            static_cast<int64_t>(static_cast<unsigned __int128>(b_start + stream_frame) * 1000000000 / rate));
    }
    void write_record(uint64_t first, uint32_t frames, const uint8_t* data)
    {
        if (!record)
            return;
        vtemu::record_header h;
        std::memset(&h, 0, sizeof h);
        std::memcpy(h.magic, "VTRC", 4);
        h.header_size = sizeof h;
        h.slot = first;
        h.time_ns = static_cast<uint64_t>(frame_time(first));
        h.sequence = frames;
        h.buffer = -1;
        h.width = io.channels;
        h.height = io.format == SND_PCM_FORMAT_S16_LE ? 16 : 32;
        h.blobs = 1;
        const vtemu::blob_header bh{static_cast<uint32_t>(vtemu::blob_type::pcm), frames * frame_bytes()};
        std::fwrite(&h, sizeof h, 1, record);
        std::fwrite(&bh, sizeof bh, 1, record);
        std::fwrite(data, 1, bh.size, record);
        std::fflush(record);
    }
    // Records the pending frames that have reached the wire by `wire`.
    void flush(uint64_t wire)
    {
        if (!running || pending.empty() || wire <= pending_first)
            return;
        const unsigned fb = frame_bytes();
        const uint64_t have = pending.size() / fb;
        const uint64_t n = std::min<uint64_t>(wire - pending_first, have);
        write_record(pending_first, static_cast<uint32_t>(n), pending.data());
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(n * fb));
        pending_first += n;
    }
    void arm_timer()
    {
        // Look at the position a few times a period.
        const int64_t period_ns = static_cast<int64_t>(io.period_size) * 1000000000 / rate;
        const int64_t step = std::max<int64_t>(period_ns / 4, 1000000);
        itimerspec its{};
        its.it_interval.tv_sec = step / 1000000000;
        its.it_interval.tv_nsec = step % 1000000000;
        its.it_value = its.it_interval;
        timerfd_settime(timer, 0, &its, nullptr);
    }
};

paced* self(snd_pcm_ioplug_t* io)
{
    return static_cast<paced*>(io->private_data);
}

int cb_start(snd_pcm_ioplug_t* io)
{
    paced* p = self(io);
    std::lock_guard<std::mutex> hold(p->lock);
    if (p->fail_start > 0)
        return -static_cast<int>(p->fail_start);
    ++p->faults->starts;
    // Frame 0 at the next board frame: a playback and a capture then share
    // one grid, and the cable carries whole frames.
    std::unique_lock<std::mutex> g;
    if (p->wire)
        g = std::unique_lock<std::mutex>(p->wire->lock);
    p->b_start = board_frame(p->clock.now()) + 1;
    p->running = true;
    // What was written before the start airs from frame 0 on.
    if (p->playback() && p->wire && !p->pending.empty())
        p->wire->put(p->b_start + p->pending_first, p->pending.size() / p->frame_bytes(), p->pending.data(),
                     io->channels, p->s16());
    return 0;
}

int cb_stop(snd_pcm_ioplug_t* io)
{
    paced* p = self(io);
    std::lock_guard<std::mutex> hold(p->lock);
    if (p->playback() && p->running) {
        std::unique_lock<std::mutex> g;
        if (p->wire)
            g = std::unique_lock<std::mutex>(p->wire->lock);
        // What played so far aired; the rest never will.
        const uint64_t aired = std::min(p->elapsed(), p->moved + p->silence);
        p->flush(aired);
        p->pending.clear();
        if (p->wire)
            p->wire->cut(p->b_start + aired);
    }
    p->running = false;
    return 0;
}

snd_pcm_sframes_t cb_pointer(snd_pcm_ioplug_t* io)
{
    paced* p = self(io);
    std::lock_guard<std::mutex> hold(p->lock);
    const int64_t pos = p->position();
    if (pos < 0)
        return -EPIPE;
    return static_cast<snd_pcm_sframes_t>(static_cast<uint64_t>(pos) % p->boundary);
}

snd_pcm_sframes_t cb_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                              snd_pcm_uframes_t size)
{
    paced* p = self(io);
    std::lock_guard<std::mutex> hold(p->lock);
    const unsigned fb = p->frame_bytes();
    uint8_t* base = static_cast<uint8_t*>(areas[0].addr) + (areas[0].first + areas[0].step * offset) / 8;
    if (p->playback()) {
        std::unique_lock<std::mutex> g;
        if (p->wire) {
            // The position now, under the cable's lock: the frames go to board
            // frames no looped capture has delivered yet.
            g = std::unique_lock<std::mutex>(p->wire->lock);
            p->position();
        }
        const uint64_t wire = p->moved + p->silence;
        if (p->wire && p->running && !p->xrun)
            p->wire->put(p->b_start + wire, size, base, io->channels, p->s16());
        if (p->record || p->wire) {
            if (p->pending.empty())
                p->pending_first = wire;
            p->pending.insert(p->pending.end(), base, base + size * fb);
        }
    } else {
        // The fault takes nothing: the frames stay in the device.
        const long fail = p->faults->fail_read.load();
        if (fail > 0 && p->delivered >= static_cast<uint64_t>(p->fail_read_after)) {
            ++p->faults->failed_reads;
            return -fail;
        }
        p->delivered += size;
        const uint64_t first = p->moved + p->silence;
        if (p->wire) {
            std::lock_guard<std::mutex> g(p->wire->lock);
            p->wire->get(p->b_start + first, size, base, io->channels, p->s16());
        }
        for (snd_pcm_uframes_t f = 0; f < size && !p->wire; ++f) {
            uint8_t* frame = base + f * fb;
            if (!p->file.empty()) {
                const size_t at = static_cast<size_t>(((first + f) * fb) % (p->file.size() / fb * fb));
                std::memcpy(frame, p->file.data() + at, fb);
                continue;
            }
            for (unsigned c = 0; c < io->channels; ++c) {
                if (io->format == SND_PCM_FORMAT_S16_LE) {
                    const int16_t v = vtemu::pcm_ramp16(static_cast<int>(c), first + f);
                    std::memcpy(frame + 2 * c, &v, 2);
                } else {
                    const int32_t v = vtemu::pcm_ramp32(static_cast<int>(c), first + f);
                    std::memcpy(frame + 4 * c, &v, 4);
                }
            }
        }
        p->write_record(first, static_cast<uint32_t>(size), base);
    }
    p->moved += size;
    return static_cast<snd_pcm_sframes_t>(size);
}

int cb_prepare(snd_pcm_ioplug_t* io)
{
    paced* p = self(io);
    // Read before the plug-in's lock: alsa-lib takes its own for it.
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    const bool have_sw = snd_pcm_sw_params_current(io->pcm, sw) == 0;
    std::lock_guard<std::mutex> hold(p->lock);
    p->running = false;
    p->xrun = false;
    p->moved = 0;
    p->silence = 0;
    if (have_sw) {
        snd_pcm_sw_params_get_boundary(sw, &p->boundary);
        snd_pcm_sw_params_get_stop_threshold(sw, &p->stop_threshold);
        snd_pcm_sw_params_get_avail_min(sw, &p->avail_min);
    }
    if (p->boundary == 0)
        p->boundary = io->buffer_size;
    if (!p->record && !p->record_path.empty())
        p->record = std::fopen(p->record_path.c_str(), "ab");
    p->pending.clear();
    p->pending.reserve(io->buffer_size * p->frame_bytes());
    p->arm_timer();
    return 0;
}

// Thresholds set after the prepare (an element's order: hardware parameters,
// software parameters, then start) count from then on.
int cb_hw_params(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t*)
{
    const paced* p = self(io);
    return p->fail_hw_params > 0 ? -static_cast<int>(p->fail_hw_params) : 0;
}

int cb_sw_params(snd_pcm_ioplug_t* io, snd_pcm_sw_params_t* params)
{
    paced* p = self(io);
    std::lock_guard<std::mutex> hold(p->lock);
    snd_pcm_sw_params_get_boundary(params, &p->boundary);
    snd_pcm_sw_params_get_stop_threshold(params, &p->stop_threshold);
    snd_pcm_sw_params_get_avail_min(params, &p->avail_min);
    if (p->boundary == 0)
        p->boundary = io->buffer_size;
    return 0;
}

int cb_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents)
{
    paced* p = self(io);
    std::lock_guard<std::mutex> hold(p->lock);
    if (nfds >= 1 && (pfd[0].revents & POLLIN)) {
        uint64_t n;
        while (read(p->timer, &n, sizeof n) == static_cast<ssize_t>(sizeof n)) {}
    }
    *revents = 0;
    const int64_t a =
        p->running ? p->avail()
                   : (p->playback() ? static_cast<int64_t>(io->buffer_size) - static_cast<int64_t>(p->moved) : 0);
    if (a < 0) {
        // A card's driver has the stream in XRUN by the time poll reports
        // it: alsa-lib then returns -EPIPE, where a stream it still thinks
        // running would give the writer -EIO.
        snd_pcm_ioplug_set_state(io, SND_PCM_STATE_XRUN);
        *revents = POLLERR;
    } else if (a >= static_cast<int64_t>(std::max<snd_pcm_uframes_t>(p->avail_min, 1)))
        *revents = p->playback() ? POLLOUT : POLLIN;
    return 0;
}

int cb_close(snd_pcm_ioplug_t* io)
{
    paced* p = self(io);
    if (p->record)
        std::fclose(p->record);
    if (p->timer >= 0)
        close(p->timer);
    delete p;
    return 0;
}

const snd_pcm_ioplug_callback_t callbacks = [] {
    snd_pcm_ioplug_callback_t c;
    std::memset(&c, 0, sizeof c);
    c.start = cb_start;
    c.stop = cb_stop;
    c.pointer = cb_pointer;
    c.transfer = cb_transfer;
    c.prepare = cb_prepare;
    c.sw_params = cb_sw_params;
    c.hw_params = cb_hw_params;
    c.poll_revents = cb_poll_revents;
    c.close = cb_close;
    return c;
}();

int set_constraints(paced* p)
{
    static const unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_MMAP_INTERLEAVED};
    static const unsigned formats[] = {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S32_LE};
    int err;
    if ((err = snd_pcm_ioplug_set_param_list(&p->io, SND_PCM_IOPLUG_HW_ACCESS, 2, access)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(&p->io, SND_PCM_IOPLUG_HW_FORMAT, 2, formats)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 16)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_RATE, rate, rate)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 128, 16 << 20)) < 0)
        return err;
    return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int _snd_pcm_vtemu_open(snd_pcm_t** pcmp, const char* name,
                                                                          snd_config_t* root, snd_config_t* conf,
                                                                          snd_pcm_stream_t stream, int mode)
{
    (void)root;
    paced* p = new paced();
    p->source = "ramp";
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf)
    {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_id(n, &id) < 0)
            continue;
        if (!std::strcmp(id, "comment") || !std::strcmp(id, "type") || !std::strcmp(id, "hint"))
            continue;
        const char* value = nullptr;
        if (!std::strcmp(id, "record") && snd_config_get_string(n, &value) == 0) {
            p->record_path = value ? value : "";
            continue;
        }
        if (!std::strcmp(id, "source") && snd_config_get_string(n, &value) == 0) {
            p->source = value ? value : "ramp";
            continue;
        }
        if (!std::strcmp(id, "loop") && snd_config_get_string(n, &value) == 0) {
            p->loop = value ? value : "";
            continue;
        }
        if (!std::strcmp(id, "fail_start") && snd_config_get_integer(n, &p->fail_start) == 0)
            continue;
        if (!std::strcmp(id, "fail_hw_params") && snd_config_get_integer(n, &p->fail_hw_params) == 0)
            continue;
        if (!std::strcmp(id, "fail_from_open") && snd_config_get_integer(n, &p->fail_from_open) == 0)
            continue;
        if (!std::strcmp(id, "fail_read") && snd_config_get_integer(n, &p->fail_read) == 0)
            continue;
        if (!std::strcmp(id, "fail_read_after") && snd_config_get_integer(n, &p->fail_read_after) == 0)
            continue;
        SNDERR("Unknown field %s", id);
        delete p;
        return -EINVAL;
    }
    // A device that fails only once opened again (a client's restart): the
    // opens are counted by PCM name, in the process.
    {
        static std::mutex opens_lock;
        static std::map<std::string, long> opens;
        std::lock_guard<std::mutex> g(opens_lock);
        if (++opens[name ? name : ""] < p->fail_from_open)
            p->fail_start = p->fail_hw_params = p->fail_read = 0;
    }
    // Each open sets the read fault of its name as its configuration says.
    p->faults = faults_named(name ? name : "", true);
    p->faults->fail_read = p->fail_read;
    if (stream == SND_PCM_STREAM_PLAYBACK) {
        if (name && *name)
            p->wire = cable_named(name);
    } else if (!p->loop.empty()) {
        p->wire = cable_named(p->loop);
    } else if (p->source != "ramp" && !p->source.empty()) {
        FILE* f = std::fopen(p->source.c_str(), "rb");
        if (!f) {
            SNDERR("cannot read %s", p->source.c_str());
            delete p;
            return -ENOENT;
        }
        uint8_t buf[65536];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, f)) > 0 && p->file.size() < (64u << 20))
            p->file.insert(p->file.end(), buf, buf + got);
        std::fclose(f);
    }
    p->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (p->timer < 0) {
        delete p;
        return -errno;
    }
    p->io.version = SND_PCM_IOPLUG_VERSION;
    p->io.name = "vtemu paced device";
    p->io.callback = &callbacks;
    p->io.private_data = p;
    p->io.poll_fd = p->timer;
    p->io.poll_events = POLLIN;
    p->io.mmap_rw = 0;
    p->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
    int err = snd_pcm_ioplug_create(&p->io, name, stream, mode);
    if (err < 0) {
        close(p->timer);
        delete p;
        return err;
    }
    if ((err = set_constraints(p)) < 0) {
        snd_pcm_ioplug_delete(&p->io);
        return err;
    }
    *pcmp = p->io.pcm;
    return 0;
}

extern "C" __attribute__((visibility("default"))) int vtemu_alsa_set(const char* pcm, const char* key, long value)
{
    const std::shared_ptr<pcm_faults> f = faults_named(pcm ? pcm : "", false);
    if (!f || !key || std::strcmp(key, "fail_read") != 0 || value < 0)
        return -1;
    f->fail_read = value;
    return 0;
}

extern "C" __attribute__((visibility("default"))) long vtemu_alsa_stat(const char* pcm, const char* what)
{
    const std::shared_ptr<pcm_faults> f = faults_named(pcm ? pcm : "", false);
    if (!f || !what)
        return -1;
    if (!std::strcmp(what, "failed_reads"))
        return f->failed_reads.load();
    if (!std::strcmp(what, "starts"))
        return f->starts.load();
    return -1;
}

// The version mark alsa-lib looks for beside the open function.
#pragma GCC visibility push(default)
extern "C" {
SND_PCM_PLUGIN_SYMBOL(vtemu)
}
#pragma GCC visibility pop

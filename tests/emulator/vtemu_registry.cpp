// The descriptor registry: which paths are emulated nodes, which
// descriptors belong to them (and to which open file description), and the
// emulator's public C entry points.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "tests/emulator/vtemu.h"
#include "tests/emulator/vtemu_core.h"
#include "tests/emulator/vtemu_asi_wire.h"
#include "tests/emulator/vtemu_device.h"

namespace vtemu {

const real_calls& real()
{
    static const real_calls calls = [] {
        real_calls c;
        c.open = reinterpret_cast<decltype(c.open)>(dlsym(RTLD_NEXT, "open"));
        c.open64 = reinterpret_cast<decltype(c.open64)>(dlsym(RTLD_NEXT, "open64"));
        c.openat = reinterpret_cast<decltype(c.openat)>(dlsym(RTLD_NEXT, "openat"));
        c.openat64 = reinterpret_cast<decltype(c.openat64)>(dlsym(RTLD_NEXT, "openat64"));
        c.open_2 = reinterpret_cast<decltype(c.open_2)>(dlsym(RTLD_NEXT, "__open_2"));
        c.open64_2 = reinterpret_cast<decltype(c.open64_2)>(dlsym(RTLD_NEXT, "__open64_2"));
        c.close = reinterpret_cast<decltype(c.close)>(dlsym(RTLD_NEXT, "close"));
        c.dup = reinterpret_cast<decltype(c.dup)>(dlsym(RTLD_NEXT, "dup"));
        c.dup2 = reinterpret_cast<decltype(c.dup2)>(dlsym(RTLD_NEXT, "dup2"));
        c.dup3 = reinterpret_cast<decltype(c.dup3)>(dlsym(RTLD_NEXT, "dup3"));
        c.ioctl = reinterpret_cast<decltype(c.ioctl)>(dlsym(RTLD_NEXT, "ioctl"));
        c.mmap = reinterpret_cast<decltype(c.mmap)>(dlsym(RTLD_NEXT, "mmap"));
        c.mmap64 = reinterpret_cast<decltype(c.mmap64)>(dlsym(RTLD_NEXT, "mmap64"));
        c.munmap = reinterpret_cast<decltype(c.munmap)>(dlsym(RTLD_NEXT, "munmap"));
        c.poll = reinterpret_cast<decltype(c.poll)>(dlsym(RTLD_NEXT, "poll"));
        c.ppoll = reinterpret_cast<decltype(c.ppoll)>(dlsym(RTLD_NEXT, "ppoll"));
        c.select = reinterpret_cast<decltype(c.select)>(dlsym(RTLD_NEXT, "select"));
        c.epoll_ctl = reinterpret_cast<decltype(c.epoll_ctl)>(dlsym(RTLD_NEXT, "epoll_ctl"));
        c.epoll_wait = reinterpret_cast<decltype(c.epoll_wait)>(dlsym(RTLD_NEXT, "epoll_wait"));
        c.epoll_pwait = reinterpret_cast<decltype(c.epoll_pwait)>(dlsym(RTLD_NEXT, "epoll_pwait"));
        c.read = reinterpret_cast<decltype(c.read)>(dlsym(RTLD_NEXT, "read"));
        c.write = reinterpret_cast<decltype(c.write)>(dlsym(RTLD_NEXT, "write"));
        c.stat = reinterpret_cast<decltype(c.stat)>(dlsym(RTLD_NEXT, "stat"));
        c.stat64 = reinterpret_cast<decltype(c.stat64)>(dlsym(RTLD_NEXT, "stat64"));
        c.lstat = reinterpret_cast<decltype(c.lstat)>(dlsym(RTLD_NEXT, "lstat"));
        c.fstat = reinterpret_cast<decltype(c.fstat)>(dlsym(RTLD_NEXT, "fstat"));
        c.fstat64 = reinterpret_cast<decltype(c.fstat64)>(dlsym(RTLD_NEXT, "fstat64"));
        c.fopen = reinterpret_cast<decltype(c.fopen)>(dlsym(RTLD_NEXT, "fopen"));
        c.fopen64 = reinterpret_cast<decltype(c.fopen64)>(dlsym(RTLD_NEXT, "fopen64"));
        return c;
    }();
    return calls;
}

namespace {

std::atomic<int> g_state{0};  // 0 unknown, 1 inactive, 2 active
emulator* g_emu = nullptr;
std::mutex g_init_lock;

// Descriptors of emulated nodes, readable without the lock: every read and
// write of the process asks whether its descriptor is a node.
constexpr int fd_bits = 65536;
std::atomic<uint64_t> g_fds[fd_bits / 64];

// Open file description of each node descriptor: duplicates share one, and
// buffer ownership belongs to the description, as in the kernel.
struct fd_entry {
    device* dev;
    int desc;
};
std::map<int, fd_entry> g_by_fd;  // under the emulator's lock
int g_next_desc = 1;

void mark_fd(int fd, bool on)
{
    if (fd < 0 || fd >= fd_bits)
        return;
    const uint64_t bit = 1ull << (fd % 64);
    if (on)
        g_fds[fd / 64].fetch_or(bit, std::memory_order_release);
    else
        g_fds[fd / 64].fetch_and(~bit, std::memory_order_release);
}

std::string read_text(const char* path)
{
    std::string text;
    FILE* f = real().fopen(path, "r");
    if (!f)
        return text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    return text;
}

void init_device(device& d)
{
    d.ops = &kind_ops(d.cfg.type);
    d.mode = d.cfg.mode;
    d.timings = mode_timings(d.mode);
    init_controls(d);
    if (d.cfg.sequence_base < 0)
        d.cfg.sequence_base = d.ops->sequence_base(d);
}

void load_locked(emulator& e)
{
    const char* path = std::getenv(VT_EMULATOR_CONFIG_ENV);
    e.devices.clear();
    e.clocks.clear();
    if (e.log) {
        std::fclose(e.log);
        e.log = nullptr;
    }
    e.anchor_mono = now_ns();
    e.anchor_board = e.anchor_mono;
    e.drift_ppm = 0;
    e.slowdown = 1;
    if (!path || !*path)
        return;
    std::string error;
    if (!parse_config(read_text(path), e.cfg, error)) {
        std::fprintf(stderr, "vtemu: %s: %s\n", path, error.c_str());
        e.cfg = config();
        return;
    }
    e.drift_ppm = e.cfg.drift_ppm;
    e.slowdown = e.cfg.slowdown;
    for (size_t i = 0; i < e.cfg.nodes.size(); ++i) {
        auto d = std::make_unique<device>();
        d->cfg = e.cfg.nodes[i];
        d->index = static_cast<uint32_t>(i);
        init_device(*d);
        e.devices.push_back(std::move(d));
    }
    // Outputs that an input shows keep what they play. An ASI cable is laid
    // now, while nothing streams: its first use would stall the board.
    for (auto& d : e.devices) {
        if (device* out = looped_output(e, *d))
            out->keep_wire = true;
        if (device* out = asi_looped_output(e, *d)) {
            out->keep_wire = true;
            d->asi_rx = std::make_shared<asi_wire>();
            d->asi_rx->prepare();
            out->scratch8.resize(asi_wire::slot_bytes);
        }
    }
    if (!e.cfg.log.empty()) {
        e.log = real().fopen(e.cfg.log.c_str(), "a");
        e.log_t0 = now_ns();
    }
}

}  // namespace

emulator* emu()
{
    if (g_state.load(std::memory_order_acquire) != 0)
        return g_emu;
    std::lock_guard<std::mutex> guard(g_init_lock);
    if (g_state.load(std::memory_order_relaxed) == 0) {
        const char* path = std::getenv(VT_EMULATOR_CONFIG_ENV);
        if (path && *path) {
            g_emu = new emulator();
            load_locked(*g_emu);
        }
        g_state.store(g_emu && !g_emu->devices.empty() ? 2 : 1, std::memory_order_release);
    }
    return g_emu;
}

bool active()
{
    const int s = g_state.load(std::memory_order_acquire);
    if (s != 0)
        return s == 2;
    emu();
    return g_state.load(std::memory_order_acquire) == 2;
}

void logf(emulator& e, const device* d, const char* fmt, ...)
{
    if (!e.log)
        return;
    std::fprintf(e.log, "%10.3f %s ", (now_ns() - e.log_t0) / 1e6, d ? d->cfg.path.c_str() : "-");
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(e.log, fmt, ap);
    va_end(ap);
    std::fputc('\n', e.log);
    std::fflush(e.log);
}

device* find_path(emulator& e, const std::string& path)
{
    for (auto& d : e.devices)
        if (d->cfg.path == path)
            return d.get();
    return nullptr;
}

device* node_of(emulator& e, int fd, int* desc)
{
    (void)e;
    const auto it = g_by_fd.find(fd);
    if (it == g_by_fd.end())
        return nullptr;
    if (desc)
        *desc = it->second.desc;
    return it->second.dev;
}

bool is_node_fd(int fd)
{
    if (fd < 0)
        return false;
    if (fd < fd_bits)
        return (g_fds[fd / 64].load(std::memory_order_acquire) >> (fd % 64)) & 1u;
    emulator* e = emu();
    if (!e)
        return false;
    std::lock_guard<std::mutex> guard(e->lock);
    return g_by_fd.count(fd) != 0;
}

int open_node(const char* path, int flags)
{
    emulator* e = emu();
    if (!e || !path)
        return -2;
    std::lock_guard<std::mutex> guard(e->lock);
    device* d = find_path(*e, path);
    if (!d)
        return -2;
    if ((flags & O_ACCMODE) == O_WRONLY) {
        logf(*e, d, "open refused: write-only");
        return fail(EINVAL);
    }
    if (d->memfd < 0) {
        d->memfd = static_cast<int>(syscall(SYS_memfd_create, "vtemu", 1u /* MFD_CLOEXEC */));
        if (d->memfd < 0)
            return -1;
    }
    // Each open is its own file description of the node's memory, so flags
    // such as O_NONBLOCK belong to that descriptor alone.
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", d->memfd);
    int fd = real().open(self, O_RDWR | (flags & (O_NONBLOCK | O_CLOEXEC)));
    if (fd < 0)
        fd = fcntl(d->memfd, (flags & O_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, 0);
    if (fd < 0)
        return -1;
    d->fds.push_back(fd);
    g_by_fd[fd] = fd_entry{d, g_next_desc};
    open_priority(*d, g_next_desc++);
    mark_fd(fd, true);
    ++d->opens;
    logf(*e, d, "open fd %d%s", fd, (flags & O_NONBLOCK) ? " non-blocking" : "");
    return fd;
}

namespace {

// Forgets one descriptor of a node; the last descriptor of the owning
// description stops streaming and frees the buffers.
void forget_fd(emulator& e, int fd)
{
    auto it = g_by_fd.find(fd);
    if (it == g_by_fd.end())
        return;
    device& d = *it->second.dev;
    const int desc = it->second.desc;
    g_by_fd.erase(it);
    mark_fd(fd, false);
    d.fds.erase(std::remove(d.fds.begin(), d.fds.end(), fd), d.fds.end());
    bool shared = false;
    for (const auto& kv : g_by_fd)
        shared = shared || kv.second.desc == desc;
    if (!shared) {
        d.subscriptions.erase(desc);
        d.source_change.erase(desc);
        d.events.erase(desc);
        forget_priority(d, desc);
        if (d.owner == desc) {
            stream_off(e, d);
            release_buffers(e, d);
        }
    }
    if (d.fds.empty()) {
        release_memory(d);
        record_close(d);
    }
    logf(e, &d, "close fd %d", fd);
}

}  // namespace

void release_memory(device& d)
{
    if (d.mem)
        real().munmap(d.mem, d.mem_size);
    d.mem = nullptr;
    d.mem_size = 0;
    if (d.memfd >= 0)
        real().close(d.memfd);
    d.memfd = -1;
}

int dup_node(int oldfd, int newfd, int flags, int (*dup_call)(int, int, int))
{
    emulator* e = emu();
    std::lock_guard<std::mutex> guard(e->lock);
    const auto old = g_by_fd.find(oldfd);
    const fd_entry entry = old != g_by_fd.end() ? old->second : fd_entry{nullptr, 0};
    if (newfd >= 0 && newfd != oldfd)
        forget_fd(*e, newfd);  // the target descriptor is closed by the call
    const int r = dup_call(oldfd, newfd, flags);
    if (r >= 0 && entry.dev && r != oldfd) {
        entry.dev->fds.push_back(r);
        g_by_fd[r] = entry;
        mark_fd(r, true);
        logf(*e, entry.dev, "dup fd %d as %d", oldfd, r);
    }
    return r;
}

int close_node(int fd)
{
    emulator* e = emu();
    std::lock_guard<std::mutex> guard(e->lock);
    forget_fd(*e, fd);
    return real().close(fd);
}

bool stat_node(const char* path, int fd, struct stat* st)
{
    emulator* e = emu();
    if (!e || !st)
        return false;
    if (!path && !is_node_fd(fd))
        return false;
    std::lock_guard<std::mutex> guard(e->lock);
    device* d = path ? find_path(*e, path) : node_of(*e, fd);
    if (!d)
        return false;
    std::memset(st, 0, sizeof *st);
    st->st_mode = S_IFCHR | 0660;
    // Video4Linux's major number; minors past any real node.
    st->st_rdev = makedev(81, 200 + d->index);
    st->st_nlink = 1;
    st->st_blksize = 4096;
    return true;
}

FILE* open_uevent(const char* path)
{
    static const char prefix[] = "/sys/dev/char/81:";
    if (std::strncmp(path, prefix, sizeof prefix - 1) != 0)
        return nullptr;
    char* end = nullptr;
    const unsigned long minor = std::strtoul(path + sizeof prefix - 1, &end, 10);
    if (!end || std::strcmp(end, "/uevent") != 0 || minor < 200)
        return nullptr;
    emulator* e = emu();
    if (!e)
        return nullptr;
    std::string name;
    {
        std::lock_guard<std::mutex> guard(e->lock);
        if (minor - 200 >= e->devices.size())
            return nullptr;
        const device& d = *e->devices[minor - 200];
        std::string base = d.cfg.path.substr(d.cfg.path.rfind('/') + 1);
        const char* kind = d.is_vbi() ? "vbi" : "video";
        const size_t kl = std::strlen(kind);
        if (base.compare(0, kl, kind) != 0 || base.size() == kl || !std::isdigit(static_cast<unsigned char>(base[kl])))
            base = std::string(kind) + std::to_string(minor);
        name = "MAJOR=81\nMINOR=" + std::to_string(minor) + "\nDEVNAME=" + base + "\n";
    }
    // A real descriptor: stream libraries read through fileno().
    const int fd = static_cast<int>(syscall(SYS_memfd_create, "vtemu-uevent", 1u /* MFD_CLOEXEC */));
    if (fd < 0)
        return nullptr;
    if (::write(fd, name.data(), name.size()) != static_cast<ssize_t>(name.size()) || lseek(fd, 0, SEEK_SET) != 0) {
        real().close(fd);
        return nullptr;
    }
    FILE* f = fdopen(fd, "r");
    if (!f)
        real().close(fd);
    return f;
}

void note_munmap(void* addr, size_t len)
{
    (void)addr;
    (void)len;
}

}  // namespace vtemu

using namespace vtemu;

extern "C" __attribute__((visibility("default"))) int vtemu_reload(void)
{
    std::lock_guard<std::mutex> init(g_init_lock);
    if (!g_emu)
        g_emu = new emulator();
    std::lock_guard<std::mutex> guard(g_emu->lock);
    if (!g_by_fd.empty())
        return -1;
    for (auto& d : g_emu->devices) {
        release_memory(*d);
        record_close(*d);
    }
    load_locked(*g_emu);
    g_state.store(g_emu->devices.empty() ? 1 : 2, std::memory_order_release);
    return static_cast<int>(g_emu->devices.size());
}

extern "C" __attribute__((visibility("default"))) int vtemu_set(const char* path, const char* key, const char* value)
{
    emulator* e = emu();
    if (!e || !key || !value)
        return -1;
    std::lock_guard<std::mutex> guard(e->lock);
    std::string error;
    if (!path || !*path) {
        // Board-wide keys.
        config trial = e->cfg;
        if (!apply_board_key(trial, key, value, error)) {
            std::fprintf(stderr, "vtemu: %s\n", error.c_str());
            return -1;
        }
        for (auto& d : e->devices)
            advance(*e, *d);
        if (trial.drift_ppm != e->drift_ppm || trial.slowdown != e->slowdown)
            set_rate(*e, trial.drift_ppm, trial.slowdown);
        e->cfg.drift_ppm = trial.drift_ppm;
        e->cfg.slowdown = trial.slowdown;
        logf(*e, nullptr, "set %s = %s", key, value);
        return 0;
    }
    device* d = find_path(*e, path);
    if (!d)
        return -1;
    advance(*e, *d);
    if (!apply_key(d->cfg, key, value, error)) {
        std::fprintf(stderr, "vtemu: %s\n", error.c_str());
        return -1;
    }
    if (std::strcmp(key, "signal") == 0)
        queue_source_change(*d);
    if (std::strcmp(key, "at") == 0 && d->streaming) {
        const auto& s = d->cfg.schedule.back();
        d->schedule.push_back(scheduled{s.by_time, s.when, s.key, s.value, false});
    }
    wake(*d);
    logf(*e, d, "set %s = %s", key, value);
    return 0;
}

extern "C" __attribute__((visibility("default"))) long vtemu_stat(const char* path, const char* what)
{
    emulator* e = emu();
    if (!e || !path || !what)
        return -1;
    std::lock_guard<std::mutex> guard(e->lock);
    device* d = find_path(*e, path);
    if (!d)
        return -1;
    advance(*e, *d);
    const std::string w = what;
    if (w == "played")
        return d->played;
    if (w == "repeats")
        return d->repeats;
    if (w == "delivered")
        return d->delivered;
    if (w == "lost")
        return d->lost;
    if (w == "queued")
        return static_cast<long>(d->queued.size());
    if (w == "done")
        return static_cast<long>(d->done.size());
    if (w == "buffers")
        return static_cast<long>(d->bufs.size());
    if (w == "mapped")
        return d->mapped;
    if (w == "opens")
        return d->opens;
    if (w == "watchdog_fired")
        return d->watchdog_fired;
    if (w == "inverted")
        return d->inverted;
    if (w == "ticks")
        return static_cast<long>(d->ticks);
    return -1;
}

extern "C" __attribute__((visibility("default"))) long long vtemu_board_ns(void)
{
    emulator* e = emu();
    const int64_t mono = now_ns();
    if (!e)
        return mono;
    std::lock_guard<std::mutex> guard(e->lock);
    return board_ns(*e, mono);
}

extern "C" __attribute__((visibility("default"))) long long vtemu_mono_ns(long long board)
{
    emulator* e = emu();
    if (!e)
        return board;
    std::lock_guard<std::mutex> guard(e->lock);
    return mono_of_board(*e, board);
}

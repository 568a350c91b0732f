// Symbol interposition. Every entry point first asks whether the emulator is
// active and the descriptor or path is an emulated one; anything else goes
// straight to the next definition (libc, or a sanitizer's interceptor).
//
// Until the program has started (a sanitizer's runtime maps its shadow
// memory and reads /proc through these very functions before anything is
// initialised) the entry points make the plain system calls: no dlsym, no
// allocation, no lock.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "tests/emulator/vtemu_core.h"

#define VTEMU_EXPORT extern "C" __attribute__((visibility("default")))

namespace vtemu {
void forget_epoll(int fd);
}

namespace {

// Set once the program starts (constructors run after a sanitizer's
// runtime is up): kept here, so the check before it costs no call.
std::atomic<bool> g_started{false};
__attribute__((constructor)) void program_started()
{
    g_started.store(true, std::memory_order_release);
}

}  // namespace

namespace vtemu {
bool ready()
{
    return g_started.load(std::memory_order_acquire);
}
void set_ready()
{
    g_started.store(true, std::memory_order_release);
}
}  // namespace vtemu

namespace {

inline bool live()
{
    return vtemu::ready() && vtemu::active();
}

mode_t mode_arg(int flags, va_list ap)
{
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE)
        return static_cast<mode_t>(va_arg(ap, int));
    return 0;
}

// Relative paths are left to libc: emulated nodes are configured absolute.
bool absolute(const char* path)
{
    return path != nullptr && path[0] == '/';
}

long raw_open(int dirfd, const char* path, int flags, mode_t mode)
{
    return syscall(SYS_openat, dirfd, path, flags, mode);
}

}  // namespace

VTEMU_EXPORT int open(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    if (!vtemu::ready())
        return static_cast<int>(raw_open(AT_FDCWD, path, flags, mode));
    if (vtemu::active()) {
        const int fd = vtemu::open_node(path, flags);
        if (fd != -2)
            return fd;
    }
    return vtemu::real().open(path, flags, mode);
}

VTEMU_EXPORT int open64(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    if (!vtemu::ready())
        return static_cast<int>(raw_open(AT_FDCWD, path, flags | O_LARGEFILE, mode));
    if (vtemu::active()) {
        const int fd = vtemu::open_node(path, flags);
        if (fd != -2)
            return fd;
    }
    return vtemu::real().open64(path, flags, mode);
}

VTEMU_EXPORT int openat(int dirfd, const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    if (!vtemu::ready())
        return static_cast<int>(raw_open(dirfd, path, flags, mode));
    if (vtemu::active() && absolute(path)) {
        const int fd = vtemu::open_node(path, flags);
        if (fd != -2)
            return fd;
    }
    return vtemu::real().openat(dirfd, path, flags, mode);
}

VTEMU_EXPORT int openat64(int dirfd, const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    if (!vtemu::ready())
        return static_cast<int>(raw_open(dirfd, path, flags | O_LARGEFILE, mode));
    if (vtemu::active() && absolute(path)) {
        const int fd = vtemu::open_node(path, flags);
        if (fd != -2)
            return fd;
    }
    return vtemu::real().openat64(dirfd, path, flags, mode);
}

VTEMU_EXPORT int __open_2(const char* path, int flags)
{
    if (!vtemu::ready())
        return static_cast<int>(raw_open(AT_FDCWD, path, flags, 0));
    if (vtemu::active()) {
        const int fd = vtemu::open_node(path, flags);
        if (fd != -2)
            return fd;
    }
    return vtemu::real().open_2(path, flags);
}

VTEMU_EXPORT int __open64_2(const char* path, int flags)
{
    if (!vtemu::ready())
        return static_cast<int>(raw_open(AT_FDCWD, path, flags | O_LARGEFILE, 0));
    if (vtemu::active()) {
        const int fd = vtemu::open_node(path, flags);
        if (fd != -2)
            return fd;
    }
    return vtemu::real().open64_2(path, flags);
}

VTEMU_EXPORT int close(int fd)
{
    if (!vtemu::ready())
        return static_cast<int>(syscall(SYS_close, fd));
    if (vtemu::active()) {
        vtemu::forget_epoll(fd);
        if (vtemu::is_node_fd(fd))
            return vtemu::close_node(fd);
    }
    return vtemu::real().close(fd);
}

// GStreamer's own V4L2 elements hand a duplicate of the node's descriptor
// to their buffer pool: duplicates of a node stay that node.
VTEMU_EXPORT int dup(int fd)
{
    if (!vtemu::ready())
        return static_cast<int>(syscall(SYS_dup, fd));
    if (vtemu::active() && vtemu::is_node_fd(fd))
        return vtemu::dup_node(fd, -1, 0, [](int o, int, int) { return vtemu::real().dup(o); });
    return vtemu::real().dup(fd);
}

VTEMU_EXPORT int dup2(int oldfd, int newfd)
{
    if (!vtemu::ready())
        return static_cast<int>(syscall(SYS_dup2, oldfd, newfd));
    if (vtemu::active() && (vtemu::is_node_fd(oldfd) || vtemu::is_node_fd(newfd)))
        return vtemu::dup_node(oldfd, newfd, 0, [](int o, int n, int) { return vtemu::real().dup2(o, n); });
    return vtemu::real().dup2(oldfd, newfd);
}

VTEMU_EXPORT int dup3(int oldfd, int newfd, int flags)
{
    if (!vtemu::ready())
        return static_cast<int>(syscall(SYS_dup3, oldfd, newfd, flags));
    if (vtemu::active() && (vtemu::is_node_fd(oldfd) || vtemu::is_node_fd(newfd)))
        return vtemu::dup_node(oldfd, newfd, flags, [](int o, int n, int f) { return vtemu::real().dup3(o, n, f); });
    return vtemu::real().dup3(oldfd, newfd, flags);
}

VTEMU_EXPORT int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (!vtemu::ready())
        return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
    if (vtemu::active() && vtemu::is_node_fd(fd))
        return vtemu::ioctl_node(fd, request, arg);
    return vtemu::real().ioctl(fd, request, arg);
}

VTEMU_EXPORT void* mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset)
{
    if (!vtemu::ready())
        return reinterpret_cast<void*>(syscall(SYS_mmap, addr, len, prot, flags, fd, offset));
    if (fd >= 0 && vtemu::active() && vtemu::is_node_fd(fd)) {
        bool handled = false;
        void* p = vtemu::mmap_node(addr, len, prot, flags, fd, offset, handled);
        if (handled)
            return p;
    }
    return vtemu::real().mmap(addr, len, prot, flags, fd, offset);
}

VTEMU_EXPORT void* mmap64(void* addr, size_t len, int prot, int flags, int fd, off64_t offset)
{
    if (!vtemu::ready())
        return reinterpret_cast<void*>(syscall(SYS_mmap, addr, len, prot, flags, fd, offset));
    if (fd >= 0 && vtemu::active() && vtemu::is_node_fd(fd)) {
        bool handled = false;
        void* p = vtemu::mmap_node(addr, len, prot, flags, fd, static_cast<off_t>(offset), handled);
        if (handled)
            return p;
    }
    return vtemu::real().mmap64(addr, len, prot, flags, fd, offset);
}

VTEMU_EXPORT int munmap(void* addr, size_t len)
{
    if (!vtemu::ready())
        return static_cast<int>(syscall(SYS_munmap, addr, len));
    if (vtemu::active())
        vtemu::note_munmap(addr, len);
    return vtemu::real().munmap(addr, len);
}

VTEMU_EXPORT int poll(struct pollfd* fds, nfds_t n, int timeout)
{
    if (!vtemu::ready())
        return static_cast<int>(syscall(SYS_poll, fds, n, timeout));
    if (vtemu::active())
        return vtemu::poll_nodes(fds, n, timeout < 0 ? -1 : static_cast<int64_t>(timeout) * 1000000, nullptr);
    return vtemu::real().poll(fds, n, timeout);
}

VTEMU_EXPORT int __poll_chk(struct pollfd* fds, nfds_t n, int timeout, size_t)
{
    return poll(fds, n, timeout);
}

// GStreamer's poll waits in ppoll.
VTEMU_EXPORT int ppoll(struct pollfd* fds, nfds_t n, const struct timespec* ts, const sigset_t* mask)
{
    if (!vtemu::ready())
        return static_cast<int>(syscall(SYS_ppoll, fds, n, ts, mask, _NSIG / 8));
    if (vtemu::active()) {
        const int64_t timeout = ts ? static_cast<int64_t>(ts->tv_sec) * 1000000000 + ts->tv_nsec : -1;
        return vtemu::poll_nodes(fds, n, timeout, mask);
    }
    return vtemu::real().ppoll(fds, n, ts, mask);
}

VTEMU_EXPORT int __ppoll_chk(struct pollfd* fds, nfds_t n, const struct timespec* ts, const sigset_t* mask, size_t)
{
    return ppoll(fds, n, ts, mask);
}

VTEMU_EXPORT int select(int nfds, fd_set* r, fd_set* w, fd_set* e, struct timeval* tv)
{
    if (!vtemu::ready())
        return static_cast<int>(syscall(SYS_select, nfds, r, w, e, tv));
    if (vtemu::active())
        return vtemu::select_nodes(nfds, r, w, e, tv);
    return vtemu::real().select(nfds, r, w, e, tv);
}

// A node's descriptor is a memory file, which epoll refuses: nodes are
// watched here, everything else by the kernel.
VTEMU_EXPORT int epoll_ctl(int epfd, int op, int fd, struct epoll_event* ev)
{
    if (!vtemu::ready())
        return static_cast<int>(syscall(SYS_epoll_ctl, epfd, op, fd, ev));
    int result = 0;
    if (vtemu::active() && vtemu::epoll_ctl_node(epfd, op, fd, ev, result))
        return result;
    return vtemu::real().epoll_ctl(epfd, op, fd, ev);
}

VTEMU_EXPORT int epoll_wait(int epfd, struct epoll_event* events, int max, int timeout)
{
    if (!vtemu::ready())
        return static_cast<int>(syscall(SYS_epoll_wait, epfd, events, max, timeout));
    if (vtemu::active() && vtemu::epoll_has_nodes(epfd))
        return vtemu::epoll_wait_nodes(epfd, events, max, timeout, nullptr);
    return vtemu::real().epoll_wait(epfd, events, max, timeout);
}

VTEMU_EXPORT int epoll_pwait(int epfd, struct epoll_event* events, int max, int timeout, const sigset_t* mask)
{
    if (!vtemu::ready())
        return static_cast<int>(syscall(SYS_epoll_pwait, epfd, events, max, timeout, mask, _NSIG / 8));
    if (vtemu::active() && vtemu::epoll_has_nodes(epfd))
        return vtemu::epoll_wait_nodes(epfd, events, max, timeout, mask);
    return vtemu::real().epoll_pwait(epfd, events, max, timeout, mask);
}

// The board's nodes stream only: read() and write() are refused.
VTEMU_EXPORT ssize_t read(int fd, void* buf, size_t n)
{
    if (!vtemu::ready())
        return syscall(SYS_read, fd, buf, n);
    if (vtemu::is_node_fd(fd))
        return vtemu::rw_node(fd);
    return vtemu::real().read(fd, buf, n);
}

VTEMU_EXPORT ssize_t __read_chk(int fd, void* buf, size_t n, size_t)
{
    return read(fd, buf, n);
}

VTEMU_EXPORT ssize_t write(int fd, const void* buf, size_t n)
{
    if (!vtemu::ready())
        return syscall(SYS_write, fd, buf, n);
    if (vtemu::is_node_fd(fd))
        return vtemu::rw_node(fd);
    return vtemu::real().write(fd, buf, n);
}

// Clients such as v4l2-ctl check that the node is a character device before
// opening it: emulated paths and descriptors answer as one.
VTEMU_EXPORT int stat(const char* path, struct stat* st)
{
    if (!vtemu::ready())
        return static_cast<int>(syscall(SYS_newfstatat, AT_FDCWD, path, st, 0));
    if (vtemu::active() && absolute(path) && vtemu::stat_node(path, -1, st))
        return 0;
    return vtemu::real().stat(path, st);
}

VTEMU_EXPORT int stat64(const char* path, struct stat64* st)
{
    if (!vtemu::ready())
        return static_cast<int>(syscall(SYS_newfstatat, AT_FDCWD, path, st, 0));
    if (vtemu::active() && absolute(path) && vtemu::stat_node(path, -1, reinterpret_cast<struct stat*>(st)))
        return 0;
    return vtemu::real().stat64(path, st);
}

VTEMU_EXPORT int lstat(const char* path, struct stat* st)
{
    if (!vtemu::ready())
        return static_cast<int>(syscall(SYS_newfstatat, AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW));
    if (vtemu::active() && absolute(path) && vtemu::stat_node(path, -1, st))
        return 0;
    return vtemu::real().lstat(path, st);
}

VTEMU_EXPORT int fstat(int fd, struct stat* st)
{
    if (!vtemu::ready())
        return static_cast<int>(syscall(SYS_fstat, fd, st));
    if (vtemu::active() && vtemu::stat_node(nullptr, fd, st))
        return 0;
    return vtemu::real().fstat(fd, st);
}

VTEMU_EXPORT int fstat64(int fd, struct stat64* st)
{
    if (!vtemu::ready())
        return static_cast<int>(syscall(SYS_fstat, fd, st));
    if (vtemu::active() && vtemu::stat_node(nullptr, fd, reinterpret_cast<struct stat*>(st)))
        return 0;
    return vtemu::real().fstat64(fd, st);
}

// Only a character device's sysfs entry can name a node. The path is looked
// at before the emulator is asked whether it is live: the emulator reads the
// files its configuration names through fopen while it starts, and asking
// then would wait on that very start.
namespace {
bool sysfs_char_path(const char* path)
{
    static const char prefix[] = "/sys/dev/char/";
    return path != nullptr && std::strncmp(path, prefix, sizeof prefix - 1) == 0;
}
}  // namespace

// ... and identify it through its sysfs uevent file, which names the node.
VTEMU_EXPORT FILE* fopen(const char* path, const char* mode)
{
    if (sysfs_char_path(path) && live()) {
        FILE* f = vtemu::open_uevent(path);
        if (f)
            return f;
    }
    return vtemu::real().fopen(path, mode);
}

VTEMU_EXPORT FILE* fopen64(const char* path, const char* mode)
{
    if (sysfs_char_path(path) && live()) {
        FILE* f = vtemu::open_uevent(path);
        if (f)
            return f;
    }
    return vtemu::real().fopen64(path, mode);
}

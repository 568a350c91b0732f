// Internals of the board emulator shared by the interposition layer.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>

namespace vtemu {

enum class kind : uint32_t {
    sdi_out = 0,
    sdi_out_vbi,
    sdi_out_mplane,
    sdi_in,
    sdi_in_vbi,
    sdi_in_mplane,
    asi_in,
    asi_out,
};

// The real functions, looked up with dlsym(RTLD_NEXT).
struct real_calls {
    int (*open)(const char*, int, ...);
    int (*open64)(const char*, int, ...);
    int (*openat)(int, const char*, int, ...);
    int (*openat64)(int, const char*, int, ...);
    int (*open_2)(const char*, int);
    int (*open64_2)(const char*, int);
    int (*close)(int);
    int (*dup)(int);
    int (*dup2)(int, int);
    int (*dup3)(int, int, int);
    int (*ioctl)(int, unsigned long, ...);
    void* (*mmap)(void*, size_t, int, int, int, off_t);
    void* (*mmap64)(void*, size_t, int, int, int, off64_t);
    int (*munmap)(void*, size_t);
    int (*poll)(struct pollfd*, nfds_t, int);
    int (*ppoll)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
    int (*select)(int, fd_set*, fd_set*, fd_set*, struct timeval*);
    int (*epoll_ctl)(int, int, int, struct epoll_event*);
    int (*epoll_wait)(int, struct epoll_event*, int, int);
    int (*epoll_pwait)(int, struct epoll_event*, int, int, const sigset_t*);
    ssize_t (*read)(int, void*, size_t);
    ssize_t (*write)(int, const void*, size_t);
    int (*stat)(const char*, struct stat*);
    int (*stat64)(const char*, struct stat64*);
    int (*lstat)(const char*, struct stat*);
    int (*fstat)(int, struct stat*);
    int (*fstat64)(int, struct stat64*);
    FILE* (*fopen)(const char*, const char*);
    FILE* (*fopen64)(const char*, const char*);
};
const real_calls& real();

// True once the program (and a sanitizer's runtime) has started: before
// that the interposed functions make the plain system calls and touch
// nothing of the emulator.
bool ready();
void set_ready();
// True once a configuration with nodes has been read; before that every call
// is passed through untouched.
bool active();
// Opens an emulated node; -2 when the path is not emulated.
int open_node(const char* path, int flags);
bool is_node_fd(int fd);
int close_node(int fd);
// Duplicates a descriptor through dup_call(old, new, flags), keeping an
// emulated node's duplicate emulated and forgetting a node descriptor that
// the call replaces.
int dup_node(int oldfd, int newfd, int flags, int (*dup_call)(int, int, int));
int ioctl_node(int fd, unsigned long request, void* arg);
// Maps a buffer of a node; MAP_FAILED with errno on refusal.
void* mmap_node(void* addr, size_t len, int prot, int flags, int fd, off_t offset, bool& handled);
void note_munmap(void* addr, size_t len);
// Fills a character-device answer for an emulated path or descriptor.
bool stat_node(const char* path, int fd, struct stat* st);
// The uevent file of an emulated node's sysfs entry, or null.
FILE* open_uevent(const char* path);
// Readiness of node descriptors as vb2 reports it, beside any other
// descriptors, which the real calls wait on. timeout_ns < 0: no limit.
int poll_nodes(struct pollfd* fds, nfds_t n, int64_t timeout_ns, const sigset_t* mask);
int select_nodes(int nfds, fd_set* r, fd_set* w, fd_set* e, struct timeval* tv);
// epoll: node descriptors are watched here, others by the kernel.
bool epoll_ctl_node(int epfd, int op, int fd, struct epoll_event* ev, int& result);
int epoll_wait_nodes(int epfd, struct epoll_event* events, int max, int timeout_ms, const sigset_t* mask);
bool epoll_has_nodes(int epfd);
// read()/write() on a node: refused, as the board offers streaming only.
ssize_t rw_node(int fd);

}  // namespace vtemu

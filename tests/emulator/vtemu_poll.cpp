// Readiness of node descriptors for poll, ppoll, select and epoll, as vb2
// reports it: a buffer done (POLLIN on inputs, POLLOUT on outputs), an event
// pending (POLLPRI), not streaming (POLLERR). A stalled or starved node is
// simply not ready, so a client waiting on it with other descriptors (a
// GStreamer poll's control socket) is woken by those.
#include <algorithm>
#include <climits>
#include <cstring>

#include "tests/emulator/vtemu_core.h"
#include "tests/emulator/vtemu_device.h"

namespace vtemu {
namespace {

short node_events(emulator& e, device& d, int desc, short wanted)
{
    advance(e, d);
    short ev = 0;
    if (has_event(d, desc))
        ev |= POLLPRI;
    if (!d.streaming)
        ev |= POLLERR;
    else if (!d.done.empty())
        ev |= d.is_output() ? (POLLOUT | POLLWRNORM) : (POLLIN | POLLRDNORM);
    return static_cast<short>(ev & (wanted | POLLERR | POLLHUP));
}

// Waits on the other descriptors (or only sleeps) for at most `slice_ns`.
int wait_others(pollfd* others, nfds_t n, int64_t slice_ns, const sigset_t* mask)
{
    timespec ts{static_cast<time_t>(slice_ns / 1000000000), static_cast<long>(slice_ns % 1000000000)};
    return real().ppoll(others, n, &ts, mask);
}

constexpr int64_t max_slice = 200000000;  // look at the nodes again at least every 200 ms

}  // namespace

int poll_nodes(struct pollfd* fds, nfds_t n, int64_t timeout_ns, const sigset_t* mask)
{
    emulator* e = emu();
    bool any = false;
    for (nfds_t i = 0; i < n && !any; ++i)
        any = is_node_fd(fds[i].fd);
    if (!any) {
        if (timeout_ns < 0)
            return real().ppoll(fds, n, nullptr, mask);
        timespec ts{static_cast<time_t>(timeout_ns / 1000000000), static_cast<long>(timeout_ns % 1000000000)};
        return real().ppoll(fds, n, &ts, mask);
    }
    const int64_t deadline = timeout_ns < 0 ? INT64_MAX : now_ns() + timeout_ns;
    // Node slots are ignored by the real call (negative descriptors).
    pollfd local[64];
    std::vector<pollfd> heap;
    pollfd* others = local;
    if (n > 64) {
        heap.resize(n);
        others = heap.data();
    }
    for (;;) {
        int ready = 0;
        int64_t next = INT64_MAX;
        {
            std::lock_guard<std::mutex> guard(e->lock);
            for (nfds_t i = 0; i < n; ++i) {
                others[i] = fds[i];
                int desc = 0;
                device* d = fds[i].fd >= 0 ? node_of(*e, fds[i].fd, &desc) : nullptr;
                if (!d)
                    continue;
                others[i].fd = -1;
                fds[i].revents = node_events(*e, *d, desc, fds[i].events);
                if (fds[i].revents)
                    ++ready;
                next = std::min(next, next_event(*e, *d));
            }
        }
        const int64_t now = now_ns();
        int64_t until = ready ? now : std::min({deadline, next, now + max_slice});
        const int r = wait_others(others, n, std::max<int64_t>(until - now, 0), mask);
        if (r < 0)
            return r;
        for (nfds_t i = 0; i < n; ++i)
            if (others[i].fd >= 0 || fds[i].fd < 0) {
                fds[i].revents = others[i].revents;
                if (fds[i].revents)
                    ++ready;
            }
        if (ready || now_ns() >= deadline)
            return ready;
    }
}

int select_nodes(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, struct timeval* tv)
{
    emulator* e = emu();
    std::vector<int> nodes;
    for (int fd = 0; fd < nfds && fd < FD_SETSIZE; ++fd)
        if (((rd && FD_ISSET(fd, rd)) || (wr && FD_ISSET(fd, wr)) || (ex && FD_ISSET(fd, ex))) && is_node_fd(fd))
            nodes.push_back(fd);
    if (nodes.empty())
        return real().select(nfds, rd, wr, ex, tv);
    const int64_t deadline =
        tv ? now_ns() + static_cast<int64_t>(tv->tv_sec) * 1000000000 + static_cast<int64_t>(tv->tv_usec) * 1000
           : INT64_MAX;
    fd_set in_r, in_w, in_x;
    FD_ZERO(&in_r);
    FD_ZERO(&in_w);
    FD_ZERO(&in_x);
    if (rd)
        in_r = *rd;
    if (wr)
        in_w = *wr;
    if (ex)
        in_x = *ex;
    for (int fd : nodes) {
        FD_CLR(fd, &in_r);
        FD_CLR(fd, &in_w);
        FD_CLR(fd, &in_x);
    }
    for (;;) {
        fd_set node_r, node_w, node_x;
        FD_ZERO(&node_r);
        FD_ZERO(&node_w);
        FD_ZERO(&node_x);
        int ready = 0;
        int64_t next = INT64_MAX;
        {
            std::lock_guard<std::mutex> guard(e->lock);
            for (int fd : nodes) {
                int desc = 0;
                device* d = node_of(*e, fd, &desc);
                if (!d)
                    continue;
                const short want = static_cast<short>((rd && FD_ISSET(fd, rd) ? POLLIN : 0) |
                                                      (wr && FD_ISSET(fd, wr) ? POLLOUT : 0) | POLLPRI);
                const short ev = node_events(*e, *d, desc, want);
                if (rd && FD_ISSET(fd, rd) && (ev & (POLLIN | POLLERR))) {
                    FD_SET(fd, &node_r);
                    ++ready;
                }
                if (wr && FD_ISSET(fd, wr) && (ev & (POLLOUT | POLLERR))) {
                    FD_SET(fd, &node_w);
                    ++ready;
                }
                if (ex && FD_ISSET(fd, ex) && (ev & POLLPRI)) {
                    FD_SET(fd, &node_x);
                    ++ready;
                }
                next = std::min(next, next_event(*e, *d));
            }
        }
        const int64_t now = now_ns();
        const int64_t until = ready ? now : std::min({deadline, next, now + max_slice});
        const int64_t slice = std::max<int64_t>(until - now, 0);
        timeval t{static_cast<time_t>(slice / 1000000000), static_cast<suseconds_t>((slice % 1000000000 + 999) / 1000)};
        fd_set r = in_r, w = in_w, x = in_x;
        const int got = real().select(nfds, rd ? &r : nullptr, wr ? &w : nullptr, ex ? &x : nullptr, &t);
        if (got < 0)
            return got;
        if (got > 0 || ready || now_ns() >= deadline) {
            for (int fd : nodes) {
                if (rd && FD_ISSET(fd, &node_r))
                    FD_SET(fd, &r);
                if (wr && FD_ISSET(fd, &node_w))
                    FD_SET(fd, &w);
                if (ex && FD_ISSET(fd, &node_x))
                    FD_SET(fd, &x);
            }
            if (rd)
                *rd = r;
            if (wr)
                *wr = w;
            if (ex)
                *ex = x;
            if (tv) {
                const int64_t left = std::max<int64_t>(0, deadline - now_ns());
                tv->tv_sec = static_cast<time_t>(left / 1000000000);
                tv->tv_usec = static_cast<suseconds_t>((left % 1000000000) / 1000);
            }
            return got + ready;
        }
    }
}

// ---------------------------------------------------------------- epoll

namespace {

std::mutex g_epoll_lock;
std::map<int, std::map<int, epoll_event>> g_epoll;  // epoll descriptor -> node descriptors
std::atomic<bool> g_epoll_used{false};

}  // namespace

bool epoll_has_nodes(int epfd)
{
    if (!g_epoll_used.load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> guard(g_epoll_lock);
    const auto it = g_epoll.find(epfd);
    return it != g_epoll.end() && !it->second.empty();
}

void forget_epoll(int fd)
{
    if (!g_epoll_used.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> guard(g_epoll_lock);
    g_epoll.erase(fd);
    for (auto& kv : g_epoll)
        kv.second.erase(fd);
}

bool epoll_ctl_node(int epfd, int op, int fd, struct epoll_event* ev, int& result)
{
    if (!is_node_fd(fd))
        return false;
    std::lock_guard<std::mutex> guard(g_epoll_lock);
    g_epoll_used.store(true, std::memory_order_release);
    auto& set = g_epoll[epfd];
    result = 0;
    switch (op) {
    case EPOLL_CTL_ADD:
        if (set.count(fd))
            result = fail(EEXIST);
        else if (!ev)
            result = fail(EFAULT);
        else
            set[fd] = *ev;
        break;
    case EPOLL_CTL_MOD:
        if (!set.count(fd))
            result = fail(ENOENT);
        else if (!ev)
            result = fail(EFAULT);
        else
            set[fd] = *ev;
        break;
    case EPOLL_CTL_DEL:
        if (!set.erase(fd))
            result = fail(ENOENT);
        break;
    default:
        result = fail(EINVAL);
        break;
    }
    return true;
}

int epoll_wait_nodes(int epfd, struct epoll_event* events, int max, int timeout_ms, const sigset_t* mask)
{
    emulator* e = emu();
    if (max <= 0)
        return fail(EINVAL);
    const int64_t deadline = timeout_ms < 0 ? INT64_MAX : now_ns() + static_cast<int64_t>(timeout_ms) * 1000000;
    for (;;) {
        int ready = 0;
        int64_t next = INT64_MAX;
        std::vector<std::pair<int, epoll_event>> watched;
        {
            std::lock_guard<std::mutex> guard(g_epoll_lock);
            const auto it = g_epoll.find(epfd);
            if (it != g_epoll.end())
                watched.assign(it->second.begin(), it->second.end());
        }
        {
            std::lock_guard<std::mutex> guard(e->lock);
            for (const auto& w : watched) {
                if (ready >= max)
                    break;
                int desc = 0;
                device* d = node_of(*e, w.first, &desc);
                if (!d)
                    continue;
                const short want = static_cast<short>(((w.second.events & EPOLLIN) ? POLLIN : 0) |
                                                      ((w.second.events & EPOLLOUT) ? POLLOUT : 0) |
                                                      ((w.second.events & EPOLLPRI) ? POLLPRI : 0));
                const short ev = node_events(*e, *d, desc, want);
                uint32_t got = 0;
                if (ev & POLLIN)
                    got |= EPOLLIN | EPOLLRDNORM;
                if (ev & POLLOUT)
                    got |= EPOLLOUT | EPOLLWRNORM;
                if (ev & POLLPRI)
                    got |= EPOLLPRI;
                if (ev & POLLERR)
                    got |= EPOLLERR;
                if (got) {
                    events[ready].events = got;
                    events[ready].data = w.second.data;
                    ++ready;
                }
                next = std::min(next, next_event(*e, *d));
            }
        }
        const int64_t now = now_ns();
        const int64_t until = ready ? now : std::min({deadline, next, now + max_slice});
        const int slice = static_cast<int>(std::max<int64_t>((until - now + 999999) / 1000000, 0));
        if (ready >= max)
            return ready;
        const int r = real().epoll_pwait(epfd, events + ready, max - ready, ready ? 0 : slice, mask);
        if (r < 0 && ready)
            return ready;
        if (r < 0)
            return r;
        if (r > 0)
            ready += r;
        if (ready || now_ns() >= deadline)
            return ready;
    }
}

}  // namespace vtemu

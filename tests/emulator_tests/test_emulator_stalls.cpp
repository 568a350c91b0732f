// Stalls and signal loss that a client can leave: readiness through ppoll
// and epoll reflects a node that completes nothing, a blocked dequeue ends
// on stream-off, close or a signal, and GStreamer's own V4L2 elements stop
// on a stalled node.
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>

#include <atomic>
#include <future>
#include <thread>

#include "common/scoped_thread.h"
#include "common/watchdog.h"
#include "emu_fixture.h"

using emutest::node;
using emutest::xioctl;
using vtemu::harness::board_config;

namespace {

constexpr const char* in_path = "/dev/vtemu-stall-in";
constexpr const char* out_path = "/dev/vtemu-stall-out";

class Stalls : public ::testing::Test {
protected:
    void load(const std::string& in_extra, const std::string& out_extra = "")
    {
        board_config cfg;
        cfg.node(in_path, vtemu::kind::sdi_in).mode(11);
        if (!in_extra.empty())
            cfg.set(in_extra.substr(0, in_extra.find('=')), in_extra.substr(in_extra.find('=') + 1));
        cfg.node(out_path, vtemu::kind::sdi_out).mode(11);
        if (!out_extra.empty())
            cfg.set(out_extra.substr(0, out_extra.find('=')), out_extra.substr(out_extra.find('=') + 1));
        ASSERT_TRUE(cfg.load(m_dir));
    }
    vtemu::harness::temp_dir m_dir;
};

double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST_F(Stalls, PpollAndEpollSeeAStalledNodeAsNotReadyAndWakeOnOtherDescriptors)
{
    load("stall_after=1");
    node n(in_path, V4L2_BUF_TYPE_VIDEO_CAPTURE);
    ASSERT_EQ(n.request(4), 4);
    ASSERT_EQ(n.queue_all(), 0);
    ASSERT_EQ(n.streamon(), 0);
    // The first frame is ready, through ppoll and epoll alike.
    pollfd p{n.fd(), POLLIN, 0};
    timespec wait{2, 0};
    ASSERT_EQ(::ppoll(&p, 1, &wait, nullptr), 1);
    EXPECT_TRUE(p.revents & POLLIN);
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    ASSERT_GE(ep, 0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = 7;
    ASSERT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, n.fd(), &ev), 0);
    epoll_event got[2]{};
    ASSERT_EQ(epoll_wait(ep, got, 2, 2000), 1);
    EXPECT_EQ(got[0].data.u32, 7u);
    EXPECT_TRUE(got[0].events & EPOLLIN);
    v4l2_buffer b{};
    ASSERT_EQ(n.dqbuf(b), 0);
    // Stalled now: neither reports the node ready within a few frames.
    timespec short_wait{0, 150000000};
    EXPECT_EQ(::ppoll(&p, 1, &short_wait, nullptr), 0);
    EXPECT_EQ(epoll_wait(ep, got, 2, 150), 0);
    // A pipe beside the node wakes the waiter, as GStreamer's control socket
    // does when a pipeline stops.
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    ev.events = EPOLLIN;
    ev.data.u32 = 9;
    ASSERT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, pipefd[0], &ev), 0);
    vttest::scoped_thread writer([&](const std::atomic<bool>&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(::write(pipefd[1], "x", 1), 1);
    });
    const auto start = std::chrono::steady_clock::now();
    pollfd both[2] = {{n.fd(), POLLIN, 0}, {pipefd[0], POLLIN, 0}};
    timespec forever{30, 0};
    ASSERT_EQ(::ppoll(both, 2, &forever, nullptr), 1);
    EXPECT_EQ(both[0].revents, 0);
    EXPECT_TRUE(both[1].revents & POLLIN);
    EXPECT_LT(seconds_since(start), 10.0);  // woken by the pipe, not the 30 s time-out
    writer.stop();
    ASSERT_EQ(epoll_wait(ep, got, 2, 30000), 1);
    EXPECT_EQ(got[0].data.u32, 9u);
    ::close(ep);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
}

struct wake_case {
    const char* name;
    int how;  // 0 stream-off, 1 close, 2 signal
    int err;
};

void on_signal(int)
{
}

TEST_F(Stalls, BlockedDequeueEndsOnStreamOffCloseOrASignal)
{
    const wake_case cases[] = {{"stream-off", 0, EINVAL}, {"close", 1, EINVAL}, {"signal", 2, EINTR}};
    struct sigaction sa {};
    sa.sa_handler = on_signal;  // no SA_RESTART: the wait is interrupted
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load("stall_after=1");
        const int fd = ::open(in_path, O_RDWR);  // blocking
        ASSERT_GE(fd, 0);
        v4l2_requestbuffers r{};
        r.count = 2;
        r.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        r.memory = V4L2_MEMORY_MMAP;
        ASSERT_EQ(xioctl(fd, VIDIOC_REQBUFS, &r), 0);
        for (uint32_t i = 0; i < 2; ++i) {
            v4l2_buffer q{};
            q.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            q.memory = V4L2_MEMORY_MMAP;
            q.index = i;
            ASSERT_EQ(xioctl(fd, VIDIOC_QBUF, &q), 0);
        }
        uint32_t type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        ASSERT_EQ(xioctl(fd, VIDIOC_STREAMON, &type), 0);
        std::atomic<pthread_t> waiter{};
        std::promise<void> started;
        // Outlives the waiting thread's future, whose end waits for it.
        vttest::watchdog guard(std::string("the blocked dequeue (") + c.name + ")", std::chrono::seconds(60));
        auto blocked = std::async(std::launch::async, [&] {
            waiter = pthread_self();
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            EXPECT_EQ(xioctl(fd, VIDIOC_DQBUF, &b), 0);  // the frame before the stall
            started.set_value();
            const int res = xioctl(fd, VIDIOC_DQBUF, &b);
            return std::make_pair(res, errno);
        });
        started.get_future().wait();
        EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(120)), std::future_status::timeout);
        const auto start = std::chrono::steady_clock::now();
        if (c.how == 0)
            ASSERT_EQ(xioctl(fd, VIDIOC_STREAMOFF, &type), 0);
        else if (c.how == 1)
            ASSERT_EQ(::close(fd), 0);
        else {
            // A signal that comes before the thread sleeps interrupts nothing:
            // send it until the wait ends.
            for (int i = 0; i < 100 && blocked.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready;
                 ++i) {
                pthread_kill(waiter.load(), SIGUSR1);
                blocked.wait_for(std::chrono::milliseconds(50));
            }
        }
        if (blocked.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "the dequeue did not end";
            if (c.how != 1)
                xioctl(fd, VIDIOC_STREAMOFF, &type);  // release the thread rather than hang
        }
        const auto result = blocked.get();
        EXPECT_LT(seconds_since(start), 5.0);
        EXPECT_EQ(result.first, -1);
        EXPECT_EQ(result.second, c.err);
        if (c.how != 1)
            ::close(fd);
    }
    sigaction(SIGUSR1, &old, nullptr);
}

TEST_F(Stalls, LostSignalStopsInputBuffersAndIsReportedByTheTimingsQuery)
{
    load("");
    node n(in_path, V4L2_BUF_TYPE_VIDEO_CAPTURE);
    ASSERT_EQ(n.request(4), 4);
    ASSERT_EQ(n.queue_all(), 0);
    ASSERT_EQ(n.streamon(), 0);
    v4l2_buffer b{};
    ASSERT_EQ(n.wait_dqbuf(b), 0);
    ASSERT_EQ(n.qbuf(b.index), 0);
    ASSERT_EQ(vtemu_set(in_path, "signal", "ENOLINK"), 0);
    v4l2_dv_timings t{};
    EXPECT_EQ(xioctl(n.fd(), VIDIOC_QUERY_DV_TIMINGS, &t), -1);
    EXPECT_EQ(errno, ENOLINK);
    v4l2_input in{};
    ASSERT_EQ(xioctl(n.fd(), VIDIOC_ENUMINPUT, &in), 0);
    EXPECT_TRUE(in.status & V4L2_IN_ST_NO_SIGNAL);
    // Drain what completed before the loss; then nothing comes.
    while (n.dqbuf(b) == 0)
        ASSERT_EQ(n.qbuf(b.index), 0);
    const long lost = vtemu_stat(in_path, "lost");
    EXPECT_EQ(n.wait_dqbuf(b, 200), -1);
    EXPECT_GT(vtemu_stat(in_path, "lost"), lost);
    // The signal returns: frames flow again, numbered on from the lost ones.
    const uint32_t before = b.sequence;
    ASSERT_EQ(vtemu_set(in_path, "signal", "ok"), 0);
    ASSERT_EQ(n.wait_dqbuf(b, 2000), 0);
    EXPECT_GT(b.sequence, before + 4);
    EXPECT_EQ(xioctl(n.fd(), VIDIOC_QUERY_DV_TIMINGS, &t), 0);
}

// A source is left with end-of-stream; a sink that the stalled device keeps
// in its render cannot pass an end-of-stream on (GStreamer's v4l2sink waits
// for the device, as on hardware), so it is stopped directly, as an
// interrupt does.
// Time bound of a state change: "within a second" checked with room for a
// loaded machine, and more for a sanitizer build's slower GStreamer.
#if defined(VT_EMULATOR_NO_PRELOAD)
constexpr double state_change_bound = 15.0;
#else
constexpr double state_change_bound = 3.0;
#endif

struct pipeline_case {
    const char* name;
    const char* launch;
    const char* in_fault;
    const char* out_fault;
    bool eos;
};

TEST_F(Stalls, GstreamerV4l2ElementsStopOnAStalledNode)
{
    const pipeline_case cases[] = {
        {"v4l2src", "v4l2src device=/dev/vtemu-stall-in ! fakesink", "stall_after=3", "", true},
        {"v4l2src lost signal", "v4l2src device=/dev/vtemu-stall-in ! fakesink", "signal=ENOLINK", "", true},
        {"v4l2sink",
         "videotestsrc is-live=true ! video/x-raw,format=UYVY,width=1920,height=1080,framerate=25/1 ! "
         "v4l2sink device=/dev/vtemu-stall-out",
         "", "stall_after=3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.in_fault, c.out_fault);
        const auto r = vtemu::harness::run_pipeline(c.launch, std::chrono::milliseconds(800), c.eos);
        ASSERT_TRUE(r.launched) << r.message;
        EXPECT_FALSE(r.error) << r.message;
        EXPECT_TRUE(r.timed_out);
        // End-of-stream reached the sink although the node completes nothing,
        // and the pipeline left PLAYING at once: well within a second on an idle
        // machine, a few seconds under load.
        EXPECT_EQ(r.eos, c.eos);
        EXPECT_LT(r.seconds, 0.8 + state_change_bound);
        EXPECT_LT(r.to_null, state_change_bound);
    }
}

#if !defined(VT_EMULATOR_NO_PRELOAD)
TEST_F(Stalls, GstLaunchLeavesAStalledNodeOnInterrupt)
{
    if (std::system("command -v gst-launch-1.0 > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "gst-launch-1.0 is not installed";
    load("stall_after=3", "stall_after=3");
    const std::string config = m_dir.file("board.conf");
    // With -e the interrupt sends end-of-stream (the source); without, it
    // stops the pipeline (the sink).
    const struct {
        const char* launch;
        const char* says;
    } cases[] = {{"gst-launch-1.0 -e v4l2src device=/dev/vtemu-stall-in ! fakesink", "EOS received"},
                 {"gst-launch-1.0 videotestsrc is-live=true ! "
                  "video/x-raw,format=UYVY,width=1920,height=1080,framerate=25/1 ! "
                  "v4l2sink device=/dev/vtemu-stall-out",
                  "Interrupt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.launch);
        const auto r = vtemu::harness::run_command(c.launch, vtemu::harness::emulator_env(config),
                                                   std::chrono::milliseconds(1500));
        EXPECT_TRUE(r.timed_out);
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("Freeing pipeline"), std::string::npos) << r.output;
        EXPECT_LT(r.after_interrupt, 4.0) << r.output;
    }
}
#endif

}  // namespace

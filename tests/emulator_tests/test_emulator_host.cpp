// How the emulator sits in a test program: interposed functions reached
// from libraries the program loads, threads blocked in the device woken by a
// stream-off, and the ALSA test configuration.
#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <fstream>
#include <future>
#include <thread>

#include "emu_fixture.h"

using emutest::node;
using emutest::xioctl;

namespace {

TEST(EmulatorHost, LibrariesOfTheProgramReachTheInterposedFunctions)
{
    emutest::load_config("[node /dev/vtemu-video7]\nkind = sdi-in\n");
    // The dynamic linker resolves libraries' calls to the program's copies.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "ioctl"), reinterpret_cast<void*>(&::ioctl));
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "open"),
              reinterpret_cast<void*>(static_cast<int (*)(const char*, int, ...)>(&::open)));
    // libstdc++ opens files through fopen: the node's sysfs identity is
    // answered from here (minor 200 + node index).
    std::ifstream uevent("/sys/dev/char/81:200/uevent");
    std::string line, devname;
    while (std::getline(uevent, line))
        if (line.rfind("DEVNAME=", 0) == 0)
            devname = line.substr(8);
    EXPECT_EQ(devname, "video200");  // the path names no video node: by its minor
}

TEST(EmulatorHost, StreamOffWakesAThreadBlockedInDequeue)
{
    emutest::load_config("[node /dev/vtemu-video7]\nkind = asi-out\nstall_after = 1\n");
    node n("/dev/vtemu-video7", V4L2_BUF_TYPE_VIDEO_OUTPUT, false);
    ASSERT_EQ(n.request(3), 3);
    ASSERT_EQ(n.queue_all(), 0);
    ASSERT_EQ(n.streamon(), 0);
    v4l2_buffer first{};
    ASSERT_EQ(n.dqbuf(first), 0);  // the one buffer played before the stall
    auto blocked = std::async(std::launch::async, [&n] {
        v4l2_buffer b{};
        const int r = n.dqbuf(b);
        return std::make_pair(r, errno);
    });
    // The stalled device completes nothing: the dequeue stays blocked.
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    ASSERT_EQ(n.streamoff(), 0);
    const auto result = blocked.get();
    EXPECT_EQ(result.first, -1);
    EXPECT_EQ(result.second, EINVAL);
}

TEST(EmulatorHost, ClosingTheNodeReleasesItsBuffersForTheNextOpen)
{
    emutest::load_config("[node /dev/vtemu-video7]\nkind = sdi-out-mplane\nmode = 4\n");
    {
        node a("/dev/vtemu-video7", V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE);
        ASSERT_EQ(a.request(3), 3);
        ASSERT_EQ(a.queue_all(), 0);
        ASSERT_EQ(a.streamon(), 0);
    }
    EXPECT_EQ(vtemu_stat("/dev/vtemu-video7", "buffers"), 0);
    node b("/dev/vtemu-video7", V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE);
    EXPECT_EQ(b.request(3), 3);
    EXPECT_EQ(vtemu_stat("/dev/vtemu-video7", "opens"), 2);
    EXPECT_EQ(vtemu_reload(), -1);  // not while a node is open
}

TEST(EmulatorHost, DuplicatedDescriptorsShareTheNodeAndItsBuffers)
{
    emutest::load_config("[node /dev/vtemu-video7]\nkind = sdi-in\nmode = 11\n");
    const int fd = ::open("/dev/vtemu-video7", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    v4l2_requestbuffers r{};
    r.count = 2;
    r.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    r.memory = V4L2_MEMORY_MMAP;
    ASSERT_EQ(xioctl(fd, VIDIOC_REQBUFS, &r), 0);
    const int copy = ::dup(fd);
    ASSERT_GE(copy, 0);
    const int fixed = ::dup2(fd, copy + 10);
    ASSERT_EQ(fixed, copy + 10);
    // Buffers belong to the open file description, which all three share.
    uint32_t type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    v4l2_buffer b{};
    b.type = type;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = 0;
    EXPECT_EQ(xioctl(copy, VIDIOC_QBUF, &b), 0);
    EXPECT_EQ(xioctl(fixed, VIDIOC_STREAMON, &type), 0);
    ::close(fd);
    ::close(fixed);
    EXPECT_EQ(vtemu_stat("/dev/vtemu-video7", "buffers"), 2);  // still held by the copy
    ::close(copy);
    EXPECT_EQ(vtemu_stat("/dev/vtemu-video7", "buffers"), 0);
    // dup2 over a node's descriptor closes that node descriptor.
    const int node_fd = ::open("/dev/vtemu-video7", O_RDWR);
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    ASSERT_EQ(::dup2(pipefd[0], node_fd), node_fd);
    v4l2_capability cap{};
    EXPECT_EQ(xioctl(node_fd, VIDIOC_QUERYCAP, &cap), -1);  // now a pipe
    ::close(node_fd);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
}

class AlsaTestConfig : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("ALSA_CONFIG_PATH", VT_ALSA_TEST_CONFIG, 1);
        m_out = emutest::temp_dir() + "/alsa-out.raw";
        std::remove(m_out.c_str());
        setenv("VT_ALSA_OUT", m_out.c_str(), 1);
        snd_config_update_free_global();
    }
    std::string m_out;
};

TEST_F(AlsaTestConfig, PlaybackPcmWritesTheSamplesToAFile)
{
    snd_pcm_t* pcm = nullptr;
    ASSERT_EQ(snd_pcm_open(&pcm, "vt_out", SND_PCM_STREAM_PLAYBACK, 0), 0);
    ASSERT_EQ(snd_pcm_set_params(pcm, SND_PCM_FORMAT_S32_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, 48000, 0, 100000), 0);
    std::vector<int32_t> frames(2 * 1920);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = static_cast<int32_t>(i * 65536);
    ASSERT_EQ(snd_pcm_writei(pcm, frames.data(), 1920), 1920);
    snd_pcm_drain(pcm);
    snd_pcm_close(pcm);
    std::ifstream f(m_out, std::ios::binary);
    std::vector<int32_t> back(frames.size());
    f.read(reinterpret_cast<char*>(back.data()), static_cast<std::streamsize>(back.size() * 4));
    ASSERT_EQ(f.gcount(), static_cast<std::streamsize>(back.size() * 4));
    EXPECT_EQ(back, frames);
}

TEST_F(AlsaTestConfig, DefaultCaptureDeliversSilenceOrTheNamedFile)
{
    unsetenv("VT_ALSA_IN");
    snd_config_update_free_global();
    snd_pcm_t* pcm = nullptr;
    ASSERT_EQ(snd_pcm_open(&pcm, "default", SND_PCM_STREAM_CAPTURE, 0), 0);
    ASSERT_EQ(snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, 48000, 0, 100000), 0);
    std::vector<int16_t> frames(2 * 480, 0x5555);
    ASSERT_EQ(snd_pcm_readi(pcm, frames.data(), 480), 480);
    for (int16_t s : frames)
        ASSERT_EQ(s, 0);
    snd_pcm_close(pcm);

    const std::string in = emutest::temp_dir() + "/alsa-in.raw";
    std::vector<int16_t> ramp(2 * 480);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<int16_t>(i);
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(ramp.data()), static_cast<std::streamsize>(ramp.size() * 2));
    setenv("VT_ALSA_IN", in.c_str(), 1);
    snd_config_update_free_global();
    ASSERT_EQ(snd_pcm_open(&pcm, "default", SND_PCM_STREAM_CAPTURE, 0), 0);
    ASSERT_EQ(snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, 48000, 0, 100000), 0);
    ASSERT_EQ(snd_pcm_readi(pcm, frames.data(), 480), 480);
    EXPECT_EQ(frames, ramp);
    snd_pcm_close(pcm);
}

}  // namespace

// Helpers shared by the emulator tests: a configuration written to a
// temporary file and loaded, and thin wrappers over raw V4L2 calls.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/corvane_v4l2_ioctl.h"
#include "tests/emulator/harness/vtemu_harness.h"
#include "tests/emulator/vtemu.h"

namespace emutest {

// One folder for the program's files, removed when the program ends.
inline std::string temp_dir()
{
    static vtemu::harness::temp_dir dir("vtemu-test");
    return dir.path();
}

// Loads a configuration text; every test starts from a fresh emulator.
inline void load_config(const std::string& text)
{
    const std::string path = temp_dir() + "/emu.conf";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
    setenv(VT_EMULATOR_CONFIG_ENV, path.c_str(), 1);
    ASSERT_GE(vtemu_reload(), 0) << "a node is still open";
}

inline int xioctl(int fd, unsigned long req, void* arg)
{
    return ::ioctl(fd, req, arg);
}

// Board and system clock read at one instant (the receive time stamp control).
inline std::pair<uint32_t, uint64_t> clock_pair(int fd)
{
    v4l2_corvane_analog_rx_timestamp ts{};
    v4l2_ext_control c{};
    c.id = V4L2_CID_CORVANE_ANALOG_RX_TIMESTAMP;
    c.size = sizeof ts;
    c.ptr = &ts;
    v4l2_ext_controls x{};
    x.count = 1;
    x.controls = &c;
    EXPECT_EQ(xioctl(fd, VIDIOC_G_EXT_CTRLS, &x), 0);
    const uint32_t hw = ts.cur_hw_time;
    const uint64_t sys = ts.cur_sys_time;
    return {hw, sys};
}

struct mapped_plane {
    void* addr = nullptr;
    size_t len = 0;
};

// One node opened, its buffers requested and mapped.
class node {
public:
    node(const std::string& path, uint32_t type, bool nonblock = true) : m_type(type)
    {
        m_fd = ::open(path.c_str(), O_RDWR | (nonblock ? O_NONBLOCK : 0));
    }
    ~node()
    {
        for (auto& b : m_maps)
            for (auto& p : b)
                if (p.addr)
                    ::munmap(p.addr, p.len);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    node(const node&) = delete;
    node& operator=(const node&) = delete;

    int fd() const { return m_fd; }
    bool mplane() const
    {
        return m_type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE || m_type == V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
    }
    uint32_t type() const { return m_type; }

    // Requests and maps buffers; returns the granted count or -1.
    int request(uint32_t count, bool map = true)
    {
        v4l2_requestbuffers r{};
        r.count = count;
        r.type = m_type;
        r.memory = V4L2_MEMORY_MMAP;
        if (xioctl(m_fd, VIDIOC_REQBUFS, &r) != 0)
            return -1;
        m_maps.assign(r.count, {});
        for (uint32_t i = 0; i < r.count && map; ++i) {
            v4l2_buffer b = describe(i);
            if (xioctl(m_fd, VIDIOC_QUERYBUF, &b) != 0)
                return -1;
            const uint32_t n = mplane() ? b.length : 1;
            m_maps[i].resize(n);
            for (uint32_t p = 0; p < n; ++p) {
                const size_t len = mplane() ? m_planes[p].length : b.length;
                const off_t off = mplane() ? m_planes[p].m.mem_offset : b.m.offset;
                void* a = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, off);
                if (a == MAP_FAILED) {
                    m_map_errno = errno;
                    continue;
                }
                m_maps[i][p] = {a, len};
            }
        }
        return static_cast<int>(r.count);
    }

    v4l2_buffer describe(uint32_t index)
    {
        v4l2_buffer b{};
        b.index = index;
        b.type = m_type;
        b.memory = V4L2_MEMORY_MMAP;
        if (mplane()) {
            std::fill(std::begin(m_planes), std::end(m_planes), v4l2_plane{});
            b.m.planes = m_planes;
            b.length = 3;
        }
        return b;
    }

    int qbuf(uint32_t index, uint32_t used0 = 0, uint32_t used1 = 0)
    {
        v4l2_buffer b = describe(index);
        if (mplane()) {
            m_planes[0].bytesused = used0;
            m_planes[1].bytesused = used1;
        } else {
            b.bytesused = used0;
        }
        return xioctl(m_fd, VIDIOC_QBUF, &b);
    }
    int queue_all()
    {
        for (uint32_t i = 0; i < m_maps.size(); ++i)
            if (qbuf(i) != 0)
                return -1;
        return 0;
    }
    int dqbuf(v4l2_buffer& out)
    {
        out = describe(0);
        return xioctl(m_fd, VIDIOC_DQBUF, &out);
    }
    int streamon()
    {
        uint32_t t = m_type;
        return xioctl(m_fd, VIDIOC_STREAMON, &t);
    }
    int streamoff()
    {
        uint32_t t = m_type;
        return xioctl(m_fd, VIDIOC_STREAMOFF, &t);
    }
    // Waits (poll) for a buffer and dequeues it.
    int wait_dqbuf(v4l2_buffer& out, int timeout_ms = 2000)
    {
        pollfd p{m_fd, static_cast<short>(POLLIN | POLLOUT), 0};
        if (::poll(&p, 1, timeout_ms) <= 0)
            return -1;
        return dqbuf(out);
    }
    uint8_t* plane(uint32_t index, uint32_t p) { return static_cast<uint8_t*>(m_maps[index][p].addr); }
    size_t plane_len(uint32_t index, uint32_t p) { return m_maps[index][p].len; }
    const v4l2_plane& last_plane(int p) const { return m_planes[p]; }
    int map_errno() const { return m_map_errno; }

private:
    int m_fd = -1;
    uint32_t m_type;
    v4l2_plane m_planes[3]{};
    std::vector<std::vector<mapped_plane>> m_maps;
    int m_map_errno = 0;
};

}  // namespace emutest

#pragma once
// Memory-mapped buffers of a single-planar V4L2 node (SDI playout video and
// VBI nodes, SDI capture video and VBI nodes).
#include <linux/videodev2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One mapped buffer.
struct vt_v4l2_buffers {
    void* pData = nullptr;  // the mapping
    std::size_t nSize = 0;  // its length: the buffer length the driver reported
    v4l2_buffer buff{};     // the buffer as VIDIOC_QUERYBUF described it
};

// The ioctl call the mapping goes through: the playout devices pass their
// wrapper that repeats a call interrupted by a signal, the capture devices
// theirs that makes exactly one call.
using vt_ioctl_function = int (*)(int hDevice, unsigned long request, void* arg);

// One plain ioctl call, no retry.
int vt_plain_ioctl(int hDevice, unsigned long request, void* arg);

// What made mmap_buffers() fail, for a device that must say so: the step,
// the buffer it failed on and the errno it left.
struct vt_mmap_failure {
    enum class step { request, query, map };
    step what = step::request;
    std::uint32_t index = 0;
    int error = 0;
};

// The failure in words that follow a node's path: `request` with
// "(VIDIOC_REQBUFS: <reason>)" for the buffer request, "cannot query buffer
// 3 (VIDIOC_QUERYBUF: <reason>)", "cannot map buffer 3 (<reason>)".
std::string vt_mmap_failure_text(const vt_mmap_failure& failure, const std::string& request);

// Requests count buffers of the given single-planar type (V4L2_MEMORY_MMAP),
// maps every buffer the driver granted (read-write, shared) and appends one
// record per mapping to buffers. False on the first failure; the records
// appended before it stay, for their owner to unmap. True also when the
// driver granted none. A multi-planar type is refused (false, no ioctl): its
// buffers have no single offset to map. `failure`, when given, is filled on
// every failure (a refused type as a refused request, EINVAL).
bool mmap_buffers(int hDevice, std::uint32_t type, std::uint32_t count, std::vector<vt_v4l2_buffers>& buffers,
                  vt_ioctl_function fn_ioctl = vt_plain_ioctl, vt_mmap_failure* failure = nullptr);

// Unmaps every record and empties the vector.
void unmap_v4l2_buffers(std::vector<vt_v4l2_buffers>& buffers);

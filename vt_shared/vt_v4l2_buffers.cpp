#include "vt_shared/vt_v4l2_buffers.h"
#include "vt_shared/vt_failure_text.h"

#include <cerrno>
#include <cstring>

#include <sys/ioctl.h>
#include <sys/mman.h>

int vt_plain_ioctl(int hDevice, unsigned long request, void* arg)
{
    return ::ioctl(hDevice, request, arg);
}

bool mmap_buffers(int hDevice, std::uint32_t type, std::uint32_t count, std::vector<vt_v4l2_buffers>& buffers,
                  vt_ioctl_function fn_ioctl, vt_mmap_failure* failure)
{
    auto failed = [failure](vt_mmap_failure::step what, std::uint32_t index, int err) {
        if (failure)
            *failure = vt_mmap_failure{what, index, err};
        return false;
    };
    // A multi-planar type is refused as a driver refuses a buffer type it
    // does not serve, before any call.
    if (!fn_ioctl || V4L2_TYPE_IS_MULTIPLANAR(type))
        return failed(vt_mmap_failure::step::request, 0, EINVAL);

    v4l2_requestbuffers req{};
    req.count = count;
    req.type = type;
    req.memory = V4L2_MEMORY_MMAP;
    if (fn_ioctl(hDevice, VIDIOC_REQBUFS, &req) == -1)
        return failed(vt_mmap_failure::step::request, 0, errno);

    for (std::uint32_t index = 0; index < req.count; ++index) {
        v4l2_buffer buff{};
        buff.index = index;
        buff.type = type;
        buff.memory = V4L2_MEMORY_MMAP;
        if (fn_ioctl(hDevice, VIDIOC_QUERYBUF, &buff) == -1)
            return failed(vt_mmap_failure::step::query, index, errno);
        void* p = ::mmap(nullptr, buff.length, PROT_READ | PROT_WRITE, MAP_SHARED, hDevice, buff.m.offset);
        if (p == MAP_FAILED)
            return failed(vt_mmap_failure::step::map, index, errno);
        vt_v4l2_buffers record;
        record.pData = p;
        record.nSize = buff.length;
        record.buff = buff;
        buffers.push_back(record);
    }
    return true;
}

std::string vt_mmap_failure_text(const vt_mmap_failure& failure, const std::string& request)
{
    const std::string buffer = "buffer " + std::to_string(failure.index);
    switch (failure.what) {
    case vt_mmap_failure::step::request:
        break;
    case vt_mmap_failure::step::query:
        return vt_call_failed("cannot query " + buffer, "VIDIOC_QUERYBUF", failure.error);
    case vt_mmap_failure::step::map:
        return "cannot map " + buffer + " (" + std::strerror(failure.error) + ")";
    }
    return vt_call_failed(request, "VIDIOC_REQBUFS", failure.error);
}

void unmap_v4l2_buffers(std::vector<vt_v4l2_buffers>& buffers)
{
    for (const vt_v4l2_buffers& b : buffers)
        if (b.pData && b.pData != MAP_FAILED)
            ::munmap(b.pData, b.nSize);
    buffers.clear();
}

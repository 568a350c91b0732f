#include "vt_shared/vt_v4l2_buffers.h"

#include <cerrno>

#include <sys/ioctl.h>
#include <sys/mman.h>

int vt_plain_ioctl(int hDevice, unsigned long request, void* arg)
{
    return ::ioctl(hDevice, request, arg);
}

bool mmap_buffers(int hDevice, std::uint32_t type, std::uint32_t count, std::vector<vt_v4l2_buffers>& buffers,
                  vt_ioctl_function fn_ioctl, vt_mmap_failure* failure)
{
    if (!fn_ioctl || V4L2_TYPE_IS_MULTIPLANAR(type))
        return false;
    // errno is taken at once, before anything else can change it.
    auto failed = [failure](const char* call, std::uint32_t index) {
        const int err = errno;
        if (failure)
            *failure = vt_mmap_failure{call, index, err};
        return false;
    };

    v4l2_requestbuffers req{};
    req.count = count;
    req.type = type;
    req.memory = V4L2_MEMORY_MMAP;
    if (fn_ioctl(hDevice, VIDIOC_REQBUFS, &req) == -1)
        return failed("VIDIOC_REQBUFS", 0);

    for (std::uint32_t index = 0; index < req.count; ++index) {
        v4l2_buffer buff{};
        buff.index = index;
        buff.type = type;
        buff.memory = V4L2_MEMORY_MMAP;
        if (fn_ioctl(hDevice, VIDIOC_QUERYBUF, &buff) == -1)
            return failed("VIDIOC_QUERYBUF", index);
        void* p = ::mmap(nullptr, buff.length, PROT_READ | PROT_WRITE, MAP_SHARED, hDevice, buff.m.offset);
        if (p == MAP_FAILED)
            return failed("mmap", index);
        vt_v4l2_buffers record;
        record.pData = p;
        record.nSize = buff.length;
        record.buff = buff;
        buffers.push_back(record);
    }
    return true;
}

void unmap_v4l2_buffers(std::vector<vt_v4l2_buffers>& buffers)
{
    for (const vt_v4l2_buffers& b : buffers)
        if (b.pData && b.pData != MAP_FAILED)
            ::munmap(b.pData, b.nSize);
    buffers.clear();
}

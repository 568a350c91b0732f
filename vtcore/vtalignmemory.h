#pragma once
// An aligned byte buffer owned through a shared pointer. Copies share the
// bytes; a request that fits the allocation already held (at the same
// alignment) is served in place, so a buffer sized once serves a whole run.
// It can also stand for foreign memory, which it never frees.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <utility>

namespace VTSDK {

template <class T>
class VTAlignMemory {
    static_assert(sizeof(T) == 1, "VTAlignMemory counts and aligns bytes");

public:
    VTAlignMemory() = default;
    VTAlignMemory(T* p, std::size_t size) { attach(p, size); }
    VTAlignMemory(std::size_t size, std::size_t align) { alloc(size, align); }

    // An invalid source gives an empty object rather than a share of nothing.
    VTAlignMemory(const VTAlignMemory& memory)
    {
        if (memory.isValid())
            copyFrom(memory);
    }
    VTAlignMemory(VTAlignMemory&& memory) noexcept { takeFrom(memory); }

    VTAlignMemory& operator=(const VTAlignMemory& memory)
    {
        if (this != &memory)
            copyFrom(memory);
        return *this;
    }
    VTAlignMemory& operator=(VTAlignMemory&& memory) noexcept
    {
        if (this != &memory)
            takeFrom(memory);
        return *this;
    }

    ~VTAlignMemory() { dealloc(); }

    // Makes `size` bytes available at `align` (0 for none). The previous
    // allocation is kept when the request fails with std::bad_alloc.
    void alloc(std::size_t size, std::size_t align)
    {
        if (m_p && align == m_align && size <= m_fullSize) {
            m_size = size;
            return;
        }
        const std::size_t extra = align ? align - 1 : 0;
        if (size > std::numeric_limits<std::size_t>::max() - extra)
            throw std::bad_alloc();
        std::shared_ptr<T> raw(new T[size + extra], std::default_delete<T[]>());
        T* aligned = raw.get();
        if (align) {
            // Modulo rather than masking: any alignment stays inside the
            // size + align - 1 bytes, even one that is not a power of two.
            const auto addr = reinterpret_cast<std::uintptr_t>(aligned);
            aligned += (align - addr % align) % align;
        }
        m_p = std::move(raw);
        m_pAlign = aligned;
        m_size = m_fullSize = size;
        m_align = align;
    }

    // Stands for foreign bytes p .. p + size, which this object never frees.
    void attach(T* p, std::size_t size)
    {
        dealloc();
        m_pAlign = p;
        m_size = size;
    }
    void attach(const VTAlignMemory& memory) { *this = memory; }

    void dealloc()
    {
        m_p.reset();
        m_pAlign = nullptr;
        m_size = m_fullSize = m_align = 0;
    }

    T* get() const { return m_pAlign; }
    std::size_t size() const { return m_size; }
    bool isValid() const { return m_pAlign != nullptr && m_size != 0; }

private:
    void copyFrom(const VTAlignMemory& memory)
    {
        m_p = memory.m_p;
        m_pAlign = memory.m_pAlign;
        m_size = memory.m_size;
        m_fullSize = memory.m_fullSize;
        m_align = memory.m_align;
    }
    void takeFrom(VTAlignMemory& memory) noexcept
    {
        m_p = std::move(memory.m_p);
        m_pAlign = std::exchange(memory.m_pAlign, nullptr);
        m_size = std::exchange(memory.m_size, 0);
        m_fullSize = std::exchange(memory.m_fullSize, 0);
        m_align = std::exchange(memory.m_align, 0);
        memory.m_p.reset();
    }

    std::shared_ptr<T> m_p;      // owner of the raw allocation; empty for foreign memory
    T* m_pAlign = nullptr;       // first usable byte
    std::size_t m_size = 0;      // bytes requested and in use
    std::size_t m_fullSize = 0;  // bytes the allocation serves at m_align; 0 when foreign
    std::size_t m_align = 0;     // alignment of m_pAlign; 0 for none and for foreign memory
};

}  // namespace VTSDK

#include "vtcore/vt_memory_manager.h"

namespace VTSDK {

VTMemoryManager::~VTMemoryManager() = default;

void VTMemoryManager::reset(std::size_t size)
{
    // alloc keeps the held buffer when it fits, so restarting a stream
    // allocates nothing; on failure it throws and the ring stays as it was.
    m_pData.alloc(size, 8);
    m_Begin = reinterpret_cast<std::uintptr_t>(m_pData.get());
    m_End = m_Begin + size;
    m_curStart = m_curStop = m_Begin;
}

void VTMemoryManager::reset()
{
    m_curStart = m_curStop = m_Begin;
}

}  // namespace VTSDK

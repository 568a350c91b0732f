#include "mpegcore/DataAccumulator.h"

namespace mpegcore {

CDataAccumulator::CDataAccumulator(std::size_t size, std::size_t limit)
    : m_pData(static_cast<std::uint8_t*>(std::malloc(size ? size : kDefaultSize)))
{
    m_Size = m_pData ? (size ? size : kDefaultSize) : 0;
    setLimit(limit);
}

CDataAccumulator::~CDataAccumulator() = default;

bool CDataAccumulator::grow(const std::uint8_t* pData, std::size_t size)
{
    if (size == 0)
        return true;
    if (!pData || size > m_Limit - m_Length)
        return false;
    const std::size_t need = m_Length + size;
    if (need > m_Size) {
        std::size_t grown = m_Size > m_Limit / 2 ? m_Limit : m_Size * 2;
        if (grown < need)
            grown = need;
        auto* p = static_cast<std::uint8_t*>(std::realloc(m_pData.get(), grown));
        if (!p)
            return false;  // the held bytes stay where they were
        m_pData.release();
        m_pData.reset(p);
        m_Size = grown;
    }
    std::memcpy(m_pData.get() + m_Length, pData, size);
    m_Length = need;
    return true;
}

}  // namespace mpegcore

#include "mpegcore/DataAccumulator.h"

#include <cstring>
#include <new>

namespace mpegcore {

CDataAccumulator::CDataAccumulator(std::size_t size, std::size_t limit)
    : m_pData(new std::uint8_t[size ? size : kDefaultSize]), m_Size(size ? size : kDefaultSize)
{
    setLimit(limit);
}

CDataAccumulator::~CDataAccumulator() = default;

bool CDataAccumulator::addData(const std::uint8_t* pData, std::size_t size)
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
        std::unique_ptr<std::uint8_t[]> p(new (std::nothrow) std::uint8_t[grown]);
        if (!p)
            return false;
        if (m_Length)
            std::memcpy(p.get(), m_pData.get(), m_Length);
        m_pData = std::move(p);
        m_Size = grown;
    }
    std::memcpy(m_pData.get() + m_Length, pData, size);
    m_Length = need;
    return true;
}

}  // namespace mpegcore

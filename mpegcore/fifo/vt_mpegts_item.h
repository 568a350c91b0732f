#pragma once
// One transport stream packet waiting in the playout fifo: a block of the
// fifo's memory ring (not owned) and the time it is due. Items are made once
// and then recycled with their block; the `m_pNext` link lets the fifo's
// queues move them without allocating.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mpegcore {

class vt_mpegts_item {
public:
    vt_mpegts_item(std::uint8_t* pData, std::size_t nSize) : m_pData(pData), m_nSize(nSize) {}
    vt_mpegts_item(const vt_mpegts_item&) = delete;
    vt_mpegts_item& operator=(const vt_mpegts_item&) = delete;

    bool has_time() const { return m_bSetTime; }
    void set_time(std::int64_t t)
    {
        m_tStamp = t;
        m_bSetTime = true;
    }
    std::int64_t time() const { return m_tStamp; }
    void clear()
    {
        m_bSetTime = false;
        m_nLength = 0;
    }
    // Appends as much of the bytes as the block still holds; returns the
    // number copied.
    std::size_t copy_from(const std::uint8_t* p, std::size_t n)
    {
        const std::size_t k = std::min(m_nSize - m_nLength, n);
        if (k)
            std::memcpy(m_pData + m_nLength, p, k);
        m_nLength += k;
        return k;
    }
    bool is_full() const { return m_nLength == m_nSize; }
    const std::uint8_t* get_data() const { return m_pData; }
    std::size_t get_length() const { return m_nLength; }

private:
    friend class vt_mpegts_item_list;

    bool m_bSetTime = false;
    std::int64_t m_tStamp = 0;
    std::uint8_t* m_pData;
    std::size_t m_nSize;
    std::size_t m_nLength = 0;
    vt_mpegts_item* m_pNext = nullptr;
};

}  // namespace mpegcore

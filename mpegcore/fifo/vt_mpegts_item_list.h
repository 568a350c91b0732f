#pragma once
// A queue of fifo items that owns them. Moving an item or a whole queue from
// one list to another relinks pointers only: the packet path allocates
// nothing once every item has been made.
#include <cstddef>

#include "mpegcore/fifo/vt_mpegts_item.h"

namespace mpegcore {

class vt_mpegts_item_list {
public:
    vt_mpegts_item_list() = default;
    ~vt_mpegts_item_list() { delete_all(); }
    vt_mpegts_item_list(const vt_mpegts_item_list&) = delete;
    vt_mpegts_item_list& operator=(const vt_mpegts_item_list&) = delete;

    bool empty() const { return m_pHead == nullptr; }
    std::size_t size() const { return m_nSize; }
    vt_mpegts_item* front() const { return m_pHead; }
    vt_mpegts_item* back() const { return m_pTail; }
    // Walks the list: next of an item, null after the last.
    static vt_mpegts_item* next(const vt_mpegts_item* item) { return item->m_pNext; }

    // Takes ownership of the item.
    void push_back(vt_mpegts_item* item)
    {
        item->m_pNext = nullptr;
        if (m_pTail)
            m_pTail->m_pNext = item;
        else
            m_pHead = item;
        m_pTail = item;
        ++m_nSize;
    }
    // Gives up ownership of the first item (null when empty).
    vt_mpegts_item* pop_front()
    {
        vt_mpegts_item* item = m_pHead;
        if (!item)
            return nullptr;
        m_pHead = item->m_pNext;
        if (!m_pHead)
            m_pTail = nullptr;
        item->m_pNext = nullptr;
        --m_nSize;
        return item;
    }
    // Moves every item of `other` to the back of this list; `other` ends empty.
    void splice_back(vt_mpegts_item_list& other)
    {
        if (other.empty())
            return;
        if (m_pTail)
            m_pTail->m_pNext = other.m_pHead;
        else
            m_pHead = other.m_pHead;
        m_pTail = other.m_pTail;
        m_nSize += other.m_nSize;
        other.m_pHead = other.m_pTail = nullptr;
        other.m_nSize = 0;
    }
    void delete_all()
    {
        while (vt_mpegts_item* item = pop_front())
            delete item;
    }

private:
    vt_mpegts_item* m_pHead = nullptr;
    vt_mpegts_item* m_pTail = nullptr;
    std::size_t m_nSize = 0;
};

}  // namespace mpegcore

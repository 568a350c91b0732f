#pragma once
// PCM store addressed by byte position. Writers put blocks where they belong
// in time; a block close to where the previous one ended (within the jitter)
// is appended seamlessly, one further away starts a run at its own position.
// The reader takes a fixed number of bytes and gets silence where no block
// covers its stretch. No lock: the owner serialises every call.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vtcore/vt_memory_manager.h"
#include "vtcore/vt_sound.h"

namespace VTSDK {

class VTSoundFifo {
public:
    class VTSoundFifoItem {
    public:
        VTSoundFifoItem() = default;
        VTSoundFifoItem(int64_t nStartPos, unsigned char* pData, std::size_t nSize)
            : m_nStartPos(nStartPos),
              m_nStopPos(nStartPos + static_cast<int64_t>(nSize)),
              m_pCurData(pData),
              m_pData(pData),
              m_nSize(nSize)
        {
        }

        int64_t getStartPos() const { return m_nStartPos; }
        int64_t getStopPos() const { return m_nStopPos; }
        unsigned char* getCurData() const { return m_pCurData; }
        unsigned char* getData() const { return m_pData; }
        std::size_t getSize() const { return m_nSize; }
        void setStopPos(int64_t nStopPos) { m_nStopPos = nStopPos; }
        void skipData(std::size_t size)
        {
            m_nStartPos += static_cast<int64_t>(size);
            m_pCurData += size;
        }

    private:
        int64_t m_nStartPos = 0;              // position of the first unread byte
        int64_t m_nStopPos = 0;               // position just after the last byte
        unsigned char* m_pCurData = nullptr;  // first unread byte in the ring
        unsigned char* m_pData = nullptr;     // start of the block in the ring
        std::size_t m_nSize = 0;              // block size, as taken from the ring
    };

    VTSoundFifo() = default;
    ~VTSoundFifo();
    // Items point into this fifo's own ring.
    VTSoundFifo(const VTSoundFifo&) = delete;
    VTSoundFifo& operator=(const VTSoundFifo&) = delete;

    bool init(uint64_t nSize, const VTSoundFormat& format, uint32_t nJitter);
    void clear();

    const VTSoundFormat& format() const { return m_format; }
    int64_t getReadPos() const { return m_nReadPos; }
    int64_t getWritePos() const { return m_nWritePos; }
    std::size_t getItemCount() const { return m_queue.size(); }

    bool put(int64_t nStartPos, const unsigned char* pData, std::size_t size);
    bool put(const unsigned char* pData, std::size_t size);
    bool put(int64_t nStartPos, const VTSound& sound);
    bool put(const VTSound& sound);

    // Fills the sound's whole buffer (whole frames) from the read position.
    bool get(VTSound& sound);
    bool skipToPos(int64_t nPos);

    void PrintDebugInfo(const char* title) const;

private:
    // Items in put order, in a ring of slots that only grows, so a steady
    // stream of puts and gets allocates nothing.
    class ItemQueue {
    public:
        bool empty() const { return m_count == 0; }
        std::size_t size() const { return m_count; }
        VTSoundFifoItem& front() { return m_slots[m_head]; }
        const VTSoundFifoItem& operator[](std::size_t i) const { return m_slots[(m_head + i) % m_slots.size()]; }
        void push_back(const VTSoundFifoItem& item);
        void pop_front();
        void clear() { m_head = m_count = 0; }

    private:
        std::vector<VTSoundFifoItem> m_slots;
        std::size_t m_head = 0;
        std::size_t m_count = 0;
    };

    bool _put(int64_t nStartPos, const unsigned char* pData, std::size_t size);
    bool _convert(int64_t nStartPos, const VTSound& sound);
    bool _mark_ready_data(int64_t nStartPos, unsigned char* pDst, std::size_t size);
    // Where a block put at nStartPos starts by the jitter rule; false when
    // its end would not fit a position.
    bool startFor(int64_t nStartPos, std::size_t size, int64_t& start) const;
    int64_t alignDown(int64_t pos) const;
    void releaseFront();

    VTSoundFormat m_format;
    VTMemoryManager m_memory;
    ItemQueue m_queue;
    int64_t m_nReadPos = 0;
    int64_t m_nWritePos = 0;
    uint32_t m_nJitter = 0;
};

}  // namespace VTSDK

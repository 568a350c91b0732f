#pragma once
// The counters of the ASI capture element: written by the capture thread,
// read by the host's thread without a lock (each value is an atomic, so it
// reads whole; one reading may mix passes). Only the last-error text is
// guarded.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "vt_asi_capture/vt_data_counter.h"
#include "vt_asi_capture/vt_v4l2_asi_input_device.h"
#include "vt_shared/vt_min_max_evr.h"

struct vt_video_statistics {
    std::atomic<std::uint64_t> nPushIndexFrame{0};  // blocks handed to the synchroniser
    std::atomic<std::uint64_t> nSeqFromDevice{0};   // sequence of the last delivered block
    std::atomic<std::uint64_t> nDroppedFrame{0};    // blocks missing between delivered ones
    std::atomic<std::uint64_t> nFakeFrames{0};      // never counted here
    std::atomic<std::uint64_t> nLastFrameTime{0};   // start (ns) of the last block handed on
    vt_min_max_evr<unsigned long> m_push_delay{500};
    vt_min_max_evr<unsigned long> m_delay_between_frame{500};
    vt_min_max_evr<unsigned long> m_map_delay{500};
    std::atomic<vt_signal_state> signal_state{vt_ok};
    std::atomic<std::uint64_t> nSignalNoData{0};
    std::atomic<std::uint64_t> nSignalNoLink{0};
    std::atomic<std::uint64_t> nSignalNoLock{0};
    std::atomic<std::uint64_t> nSignalRange{0};
    std::atomic<std::uint64_t> nSignalUnknown{0};
    std::atomic<std::uint64_t> nBadBytesCount{0};
    vt_data_counter nDataCount{std::chrono::milliseconds(1000)};     // bytes of the packets found
    vt_data_counter nRawDataCount{std::chrono::milliseconds(1000)};  // bytes of the device blocks
    mutable std::mutex m_cs;
    std::string strLastError;

    void set_data_count(std::size_t n) { nDataCount.add_data_count(n); }
    void set_raw_data_count(std::size_t n) { nRawDataCount.add_data_count(n); }
    std::size_t get_data_counter() const { return nDataCount.get_data_count(); }
    std::size_t get_raw_data_count() const { return nRawDataCount.get_data_count(); }
    std::size_t get_bit_rate() const { return nDataCount.get_bit_rate(); }
    std::size_t get_raw_bit_rate() const { return nRawDataCount.get_bit_rate(); }
    void set_bad_bytes(std::uint64_t n) { nBadBytesCount.store(n, std::memory_order_relaxed); }
    std::uint64_t get_bad_bytes() const { return nBadBytesCount.load(std::memory_order_relaxed); }

    // Counts the blocks a jump of the sequence skipped (either way).
    void set_seq_index(std::uint64_t seq);
    // Counts a change into a fault state.
    void set_signal_state(vt_signal_state state);
    void set_error(const std::string& text);
    std::string get_errors() const;
    std::string get_state_string() const;
    std::string get_state_counter() const;
    // A new run: everything but the last error.
    void reset();
};

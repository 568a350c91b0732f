#pragma once
// A timing figure of the statistics: smallest and largest value since the
// last reset, and the average of the last values (a window of 500 in every
// element). Its text is "min/avr/max" in decimal.
//
// One thread writes (set_value, reset); the host's thread reads min, max,
// avr and the text at any time. Those three are relaxed atomics, so a read
// may mix moments but never tears. The window is a ring sized once at
// construction: set_value allocates nothing.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

template <typename T>
class vt_min_max_evr {
    static_assert(std::is_integral<T>::value, "the figures are whole counts");
    // Wide enough that a full window of the largest values cannot overflow.
    using accum_t = std::conditional_t<std::is_signed<T>::value, __int128, unsigned __int128>;

public:
    static constexpr std::uint32_t kDefaultWindow = 500;

    // A window of 0 is taken as 1: the average is then the last value.
    explicit vt_min_max_evr(std::uint32_t count_for_avr = kDefaultWindow)
        : m_count_for_avr(count_for_avr ? count_for_avr : 1), m_list(new T[m_count_for_avr])
    {
        reset();
    }
    vt_min_max_evr(const vt_min_max_evr& other) : vt_min_max_evr(other.m_count_for_avr) { copy_from(other); }
    vt_min_max_evr& operator=(const vt_min_max_evr& other)
    {
        if (this != &other) {
            if (other.m_count_for_avr != m_count_for_avr) {
                m_list.reset(new T[other.m_count_for_avr]);
                m_count_for_avr = other.m_count_for_avr;
            }
            copy_from(other);
        }
        return *this;
    }

    void set_value(T value)
    {
        if (value < m_min.load(std::memory_order_relaxed))
            m_min.store(value, std::memory_order_relaxed);
        if (value > m_max.load(std::memory_order_relaxed))
            m_max.store(value, std::memory_order_relaxed);
        if (m_size == m_count_for_avr) {
            m_accum -= m_list[m_head];
            m_list[m_head] = value;
            m_head = (m_head + 1) % m_count_for_avr;
        } else {
            m_list[(m_head + m_size) % m_count_for_avr] = value;
            ++m_size;
        }
        m_accum += value;
        m_avr.store(static_cast<T>(m_accum / static_cast<accum_t>(m_size)), std::memory_order_relaxed);
    }

    void reset()
    {
        m_min.store(std::numeric_limits<T>::max(), std::memory_order_relaxed);
        m_max.store(0, std::memory_order_relaxed);
        m_avr.store(0, std::memory_order_relaxed);
        m_accum = 0;
        m_head = 0;
        m_size = 0;
    }

    T min() const { return m_min.load(std::memory_order_relaxed); }
    T max() const { return m_max.load(std::memory_order_relaxed); }
    T avr() const { return m_avr.load(std::memory_order_relaxed); }
    std::uint32_t window() const { return m_count_for_avr; }

    // "min/avr/max".
    std::string to_string() const
    {
        return std::to_string(min()) + "/" + std::to_string(avr()) + "/" + std::to_string(max());
    }

private:
    void copy_from(const vt_min_max_evr& other)
    {
        m_min.store(other.min(), std::memory_order_relaxed);
        m_max.store(other.max(), std::memory_order_relaxed);
        m_avr.store(other.avr(), std::memory_order_relaxed);
        m_accum = other.m_accum;
        m_head = other.m_head;
        m_size = other.m_size;
        for (std::uint32_t i = 0; i < m_count_for_avr; ++i)
            m_list[i] = other.m_list[i];
    }

    std::atomic<T> m_min;
    std::atomic<T> m_max;
    std::atomic<T> m_avr;
    accum_t m_accum = 0;
    std::uint32_t m_count_for_avr;
    std::unique_ptr<T[]> m_list;  // the window: a ring, oldest at m_head when full
    std::uint32_t m_head = 0;
    std::uint32_t m_size = 0;
};

#pragma once
// The ASI loop: vt_asi_renderer plays into an emulated ASI output, whose
// cable feeds an emulated ASI input that vtasicapture reads. Both elements
// are the built plug-ins, loaded by file; the emulator is linked into the
// program. Helpers: the played stream, the two pipelines, what was captured.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/gst_wait.h"
#include "tests/emulator/harness/vtemu_harness.h"
#include "tests/asi_loop/ts_pcr.h"
#include "tests/emulator/vtemu.h"
#include "vt_common/vt_base_statistics.h"

namespace asiloop {

constexpr const char* kOut = "/dev/vtloop-asi-out";
constexpr const char* kIn = "/dev/vtloop-asi-in";

// GStreamer once, and both plug-ins loaded from their files.
inline bool load_plugins()
{
    static const bool ok = vttest::load_plugin_files({VT_ASI_RENDERER_PLUGIN, VT_ASI_CAPTURE_PLUGIN});
    return ok;
}

// A constant-rate stream: a PCR packet on PID 0x100 every 20 ms followed by
// packets of PIDs 0x101-0x103, each with its own continuity counter and a
// serial number in its payload. 28 packets a PCR (2 105 600 bit/s) or 665
// (50 027 200 bit/s), both a whole number of seven-packet capture buffers.
struct stream {
    std::vector<std::uint8_t> bytes;
    std::vector<std::int64_t> pcr;  // 27 MHz, or -1, per packet
    std::size_t per_pcr = kPerPcr;
    static constexpr std::size_t kPerPcr = 28;
    static constexpr std::size_t kPerPcr50Mbit = 665;
    static constexpr std::uint64_t kPcrStep = 540000;  // 20 ms
    std::size_t packets() const { return bytes.size() / 188; }
    // Time of packet i from the first, in nanoseconds, at the stream's rate.
    std::uint64_t packet_ns(std::size_t i) const { return static_cast<std::uint64_t>(i) * 20000000 / per_pcr; }
};

inline stream make_stream(std::size_t pcrs, std::size_t per_pcr = stream::kPerPcr, std::uint64_t first_pcr = 27000000)
{
    stream s;
    s.per_pcr = per_pcr;
    s.bytes.reserve(pcrs * per_pcr * 188);
    s.pcr.reserve(pcrs * per_pcr);
    std::uint8_t cc[0x2000] = {};
    std::uint32_t serial = 0;
    for (std::size_t k = 0; k < pcrs; ++k) {
        for (std::size_t j = 0; j < per_pcr; ++j, ++serial) {
            const bool has_pcr = j == 0;
            const std::uint16_t pid = has_pcr ? 0x100 : static_cast<std::uint16_t>(0x101 + j % 3);
            std::uint8_t p[188];
            std::memset(p, 0xFF, sizeof p);
            p[0] = 0x47;
            p[1] = static_cast<std::uint8_t>(pid >> 8);
            p[2] = static_cast<std::uint8_t>(pid);
            std::size_t pos = 4;
            const std::uint64_t pcr = first_pcr + k * stream::kPcrStep;
            if (has_pcr) {
                p[3] = static_cast<std::uint8_t>(0x30 | (cc[pid]++ & 0x0F));
                p[4] = 7;
                p[5] = 0x10;
                put_pcr(p + 6, pcr);
                pos = 12;
            } else {
                p[3] = static_cast<std::uint8_t>(0x10 | (cc[pid]++ & 0x0F));
            }
            for (int b = 0; b < 4; ++b)
                p[pos + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(serial >> (24 - 8 * b));
            s.bytes.insert(s.bytes.end(), p, p + 188);
            s.pcr.push_back(has_pcr ? static_cast<std::int64_t>(pcr) : -1);
        }
    }
    return s;
}

inline std::uint32_t serial_of(const std::uint8_t* p)
{
    const std::size_t pos = (p[3] & 0x20) ? 5u + p[4] : 4u;
    return static_cast<std::uint32_t>(p[pos]) << 24 | static_cast<std::uint32_t>(p[pos + 1]) << 16 |
           static_cast<std::uint32_t>(p[pos + 2]) << 8 | p[pos + 3];
}

// A pipeline from a description, with its bus read for end-of-stream and errors.
class pipeline {
public:
    explicit pipeline(const std::string& description)
    {
        GError* error = nullptr;
        m_p = gst_parse_launch(description.c_str(), &error);
        if (error) {
            ADD_FAILURE() << description << ": " << error->message;
            g_error_free(error);
        }
    }
    ~pipeline()
    {
        if (m_p) {
            gst_element_set_state(m_p, GST_STATE_NULL);
            gst_object_unref(m_p);
        }
    }
    pipeline(const pipeline&) = delete;
    pipeline& operator=(const pipeline&) = delete;
    GstElement* get() const { return m_p; }
    GstElement* element(const char* name) const
    {
        GstElement* e = gst_bin_get_by_name(GST_BIN(m_p), name);
        if (e)
            gst_object_unref(e);
        return e;
    }
    bool play()
    {
        const GstStateChangeReturn r = gst_element_set_state(m_p, GST_STATE_PLAYING);
        return r != GST_STATE_CHANGE_FAILURE;
    }
    // Waits for end-of-stream or an error; true on end-of-stream.
    bool wait_eos(std::chrono::milliseconds timeout, std::string* error_text = nullptr)
    {
        GstBus* bus = gst_element_get_bus(m_p);
        GstMessage* m = gst_bus_timed_pop_filtered(bus, static_cast<GstClockTime>(timeout.count()) * GST_MSECOND,
                                                   static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        bool eos = false;
        if (m) {
            eos = GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
            if (!eos && error_text) {
                GError* err = nullptr;
                gst_message_parse_error(m, &err, nullptr);
                *error_text = err ? err->message : "?";
                if (err)
                    g_error_free(err);
            }
            gst_message_unref(m);
        }
        gst_object_unref(bus);
        return eos;
    }

private:
    GstElement* m_p = nullptr;
};

// What a fakesink's hand-offs brought: the bytes, and each buffer's PTS with
// the offset of its first byte.
class capture_log {
public:
    void attach(GstElement* fakesink)
    {
        g_object_set(fakesink, "signal-handoffs", TRUE, nullptr);
        g_signal_connect(fakesink, "handoff", G_CALLBACK(&capture_log::on_handoff), this);
    }
    std::size_t size() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_bytes.size();
    }
    std::vector<std::uint8_t> bytes() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_bytes;
    }
    std::vector<std::pair<std::size_t, GstClockTime>> stamps() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_stamps;
    }
    bool wait_bytes(std::size_t n, std::chrono::milliseconds timeout) const
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (size() < n) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    static void on_handoff(GstElement*, GstBuffer* buffer, GstPad*, gpointer self)
    {
        auto* log = static_cast<capture_log*>(self);
        GstMapInfo info;
        if (!gst_buffer_map(buffer, &info, GST_MAP_READ))
            return;
        std::lock_guard<std::mutex> lock(log->m_lock);
        log->m_stamps.emplace_back(log->m_bytes.size(), GST_BUFFER_PTS(buffer));
        log->m_bytes.insert(log->m_bytes.end(), info.data, info.data + info.size);
        gst_buffer_unmap(buffer, &info);
    }
    mutable std::mutex m_lock;
    std::vector<std::uint8_t> m_bytes;
    std::vector<std::pair<std::size_t, GstClockTime>> m_stamps;
};

// The statistics of an element by name.
inline std::map<std::string, std::string> statistics(GstElement* e)
{
    gpointer p = nullptr;
    g_object_get(e, "statistics", &p, nullptr);
    std::map<std::string, std::string> out;
    if (p)
        for (auto& kv : static_cast<vt_base_statistics*>(p)->get_items())
            out[kv.first] = kv.second;
    return out;
}

// Waits until the emulated node has delivered n buffers.
inline bool wait_delivered(const char* node, long n, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (vtemu_stat(node, "delivered") < n) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Index of the first packet where two streams differ, or the shorter size.
inline std::size_t first_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    const std::size_t n = std::min(a.size(), b.size()) / 188;
    for (std::size_t i = 0; i < n; ++i)
        if (std::memcmp(&a[188 * i], &b[188 * i], 188) != 0)
            return i;
    return n;
}

}  // namespace asiloop

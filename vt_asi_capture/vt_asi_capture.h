#pragma once
// The engine of the DVB-ASI capture source: the source pad "src_asi", the
// ASI input device, the packet synchroniser, the data provider of the run,
// statistics and alarms. One capture thread takes the device's 20 ms blocks
// and feeds them through the synchroniser to the provider, which pushes the
// buffers on the pad.
#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "mpegcore/vt_mpegts_sync.h"
#include "vt_asi_capture/gstvtasicapture.h"
#include "vt_asi_capture/vt_alarms_dispatcher.h"
#include "vt_asi_capture/vt_asi_statistics.h"
#include "vt_asi_capture/vt_block_clock.h"
#include "vt_asi_capture/vt_data_provider.h"
#include "vt_asi_capture/vt_v4l2_asi_input_device.h"
#include "vt_shared/vt_device_watch.h"

enum {
    PROP_0 = 0,
    PROP_V4L2 = 1,
    PROP_InputType = 2,
    PROP_PLP = 3,
    PROP_STATISTICS = 4,
    PROP_ALARM_SOURCE_NAME = 5,
    PROP_ALARM_MANAGER = 6,
};

enum eInputType : std::int32_t {
    InputType_TS = 0,    // a plain transport stream
    InputType_T2MI = 1,  // a transport stream carrying T2-MI: one PLP is extracted
};

// The template of the source pad.
extern GstStaticPadTemplate src_asi;

// The source pad's event and query functions.
gboolean gst_pad_asi_sink_event(GstPad* pad, GstObject* parent, GstEvent* event);
gboolean gst_pad_asi_query(GstPad* pad, GstObject* parent, GstQuery* query);

class vt_asi_capture final {
public:
    vt_asi_capture(_Gstvtasicapture* element, GstElementClass* parent_class);
    ~vt_asi_capture();
    vt_asi_capture(const vt_asi_capture&) = delete;
    vt_asi_capture& operator=(const vt_asi_capture&) = delete;

    // The capture thread's body.
    virtual void work_asi_thread(std::future<void>&& exit);

    bool create_asi_pad();
    std::shared_ptr<GstCaps> asi_pad_query_caps(GstPad* pad);

    GstStateChangeReturn change_state(GstStateChange transition);
    // An application's EOS (gst-launch-1.0 -e on Ctrl-C): the capture
    // thread ends the stream after the block it is pushing; other events go
    // to the element's default handler.
    gboolean send_event(GstEvent* event);
    // Negotiates, starts streaming and the capture thread; false when the
    // caps could not be set on a linked pad, or when the device could not
    // queue its buffers or stream (then with an error message posted and
    // the run stopped again).
    bool start();
    void stop();
    void close();

    bool neogation();
    bool asi_neogation();
    bool set_pad_caps(GstPad* pad);
    void send_stream_start(GstPad* pad, const std::string& id);
    bool create_asi_buffer_pool(unsigned size, unsigned min, unsigned max);
    bool isConnect(GstPad* pad);

    // One device block; false (and nothing done) while the pad is unlinked.
    bool push_data(std::uint64_t tStart, std::uint64_t tStop, std::uint64_t seq, std::uint8_t* data, std::size_t size);
    // The synchroniser's callback, once per packet.
    void receive_data(std::uint64_t time, const std::uint8_t* packet, std::size_t size);

    void set_property(guint id, const GValue* value, GParamSpec* pspec);
    void get_property(guint id, GValue* value, GParamSpec* pspec);
    void get_statistics(GValue* value);

    GstPad* pad() const { return m_asi_pad.pad; }
    vt_asi_statistics& statistics() { return m_statistics; }
    vt_alarms_dispatcher& alarms() { return m_alarms; }
    const mpegcore::vt_mpegts_sync& sync() const { return m_sync; }
    GstBufferPool* pool() const { return m_pAsiBufferPool.get(); }
    // The run's capture thread is there and has not ended (it ends by
    // itself only when it gives up on the node).
    bool thread_running() const { return m_asi_thread.joinable() && m_bCapturing.load(); }
    // The rule for a node that delivers nothing while the run plays; tests
    // shorten its bound before PLAYING.
    vt_device_watch& device_watch() { return m_watch; }

private:
    // Ends the capture thread without hanging: signals it, wakes a pool
    // wait, and flushes downstream when the thread is stuck in a push.
    void stop_thread();
    // While the node delivers nothing: restarts it when the watch says so;
    // false when the watch gives up, with the element's error posted.
    bool watch_device(std::chrono::steady_clock::time_point now);

    _Gstvtasicapture* m_pElement;
    GstElementClass* m_pParentClass;
    vt_asi_statistics m_statistics;
    vt_v4l2_asi_input_device m_asi;
    mpegcore::vt_mpegts_sync m_sync;
    std::shared_ptr<GstBufferPool> m_pAsiBufferPool;
    std::thread m_asi_thread;
    std::shared_ptr<std::promise<void>> m_fAsiExit;
    _vt_asi_pad m_asi_pad;
    bool m_send_asi_new_segment = true;
    std::shared_ptr<GstSegment> m_pAsiSegment;
    std::string m_strV4l2Name;
    eInputType m_eInputType = InputType_TS;
    std::uint8_t m_nPLP = 0;
    std::shared_ptr<vt_data_provider> m_pDataProvider;
    vt_alarms_dispatcher m_alarms;

    // Set by the thread when it returns; lets stop() wait with a time-out.
    std::future<void> m_asiDone;
    // The thread is inside a block's push (synchroniser, provider, pad).
    std::atomic<bool> m_bInPush{false};
    // EOS was asked for: the stream stays ended until the element is back in
    // READY, as a base source's does.
    std::atomic<bool> m_bEos{false};
    // Blocks stamped with the pipeline clock's running time.
    vt_block_clock m_blockClock;
    // A node that delivers nothing while the input has a signal is
    // restarted, and given up on after the restarts in a row the rule
    // allows. Used by the capture thread; forgotten at each start.
    vt_device_watch m_watch;
    // The capture thread runs: set before it starts, cleared as it returns.
    std::atomic<bool> m_bCapturing{false};
};

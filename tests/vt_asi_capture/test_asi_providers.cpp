// The data providers: packing into pool buffers, stamps, push failures and
// the continuity check of the plain transport stream mode.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "tests/common/fake_alarm_host.h"
#include "tests/vt_asi_capture/asi_test_util.h"
#include "vt_asi_capture/vt_mpegts_provider.h"
#include "vt_asi_capture/vt_t2mi_provider.h"

namespace {

using namespace asitest;

// A source pad linked to a sink pad that keeps what it is given and answers
// with a chosen flow return.
class PadPair {
public:
    PadPair()
    {
        init_gst();
        m_src.pad = gst_pad_new("src", GST_PAD_SRC);
        m_sink = gst_pad_new("sink", GST_PAD_SINK);
        gst_pad_set_chain_function_full(m_sink, chain, this, nullptr);
        gst_pad_set_active(m_src.pad, TRUE);
        gst_pad_set_active(m_sink, TRUE);
        gst_pad_link(m_src.pad, m_sink);
        gst_pad_push_event(m_src.pad, gst_event_new_stream_start("asi-test"));
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        gst_pad_push_event(m_src.pad, gst_event_new_segment(&segment));
    }
    ~PadPair()
    {
        for (GstBuffer* b : m_buffers)
            gst_buffer_unref(b);
        gst_pad_set_active(m_src.pad, FALSE);
        gst_pad_set_active(m_sink, FALSE);
        gst_object_unref(m_src.pad);
        gst_object_unref(m_sink);
    }
    PadPair(const PadPair&) = delete;
    PadPair& operator=(const PadPair&) = delete;

    _vt_asi_pad& pad() { return m_src; }
    const std::vector<GstBuffer*>& buffers() const { return m_buffers; }
    void answer(GstFlowReturn ret) { m_answer = ret; }
    Bytes bytes(std::size_t i) const
    {
        GstMapInfo map;
        gst_buffer_map(m_buffers[i], &map, GST_MAP_READ);
        Bytes b(map.data, map.data + map.size);
        gst_buffer_unmap(m_buffers[i], &map);
        return b;
    }
    Bytes all_bytes() const
    {
        Bytes out;
        for (std::size_t i = 0; i < m_buffers.size(); ++i)
            append(out, bytes(i));
        return out;
    }

private:
    static GstFlowReturn chain(GstPad* pad, GstObject*, GstBuffer* buffer)
    {
        auto* self = static_cast<PadPair*>(pad->chaindata);
        if (self->m_answer != GST_FLOW_OK) {
            gst_buffer_unref(buffer);
            return self->m_answer;
        }
        self->m_buffers.push_back(buffer);
        return GST_FLOW_OK;
    }

    _vt_asi_pad m_src;
    GstPad* m_sink = nullptr;
    std::vector<GstBuffer*> m_buffers;
    GstFlowReturn m_answer = GST_FLOW_OK;
};

std::shared_ptr<GstBufferPool> make_pool(unsigned size, unsigned max, bool active = true)
{
    GstBufferPool* pool = gst_buffer_pool_new();
    GstStructure* config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, nullptr, size, 0, max);
    EXPECT_TRUE(gst_buffer_pool_set_config(pool, config));
    if (active) {
        EXPECT_TRUE(gst_buffer_pool_set_active(pool, TRUE));
    }
    return std::shared_ptr<GstBufferPool>(pool, [](GstBufferPool* p) {
        gst_buffer_pool_set_active(p, FALSE);
        gst_object_unref(p);
    });
}

Bytes numbered_packet(unsigned n)
{
    packet_spec s;
    s.pid = 0x100;
    s.cc = static_cast<std::uint8_t>(n);
    s.fill = static_cast<std::uint8_t>(n);
    return make_packet(s);
}

// Packs the numbered packets [first, last), whole or without their sync
// byte, each stamped with its number; returns their bytes.
Bytes feed(vt_data_provider& p, unsigned first, unsigned last, bool whole = true)
{
    Bytes all;
    for (unsigned i = first; i < last; ++i) {
        const Bytes pkt = numbered_packet(i);
        append(all, pkt);
        if (whole)
            p.push_data(i, pkt.data(), pkt.size(), true);
        else
            p.push_data(i, pkt.data() + 1, pkt.size() - 1, false);
    }
    return all;
}

class AsiProvider : public ::testing::Test {
protected:
    PadPair m_pads;
    vt_asi_statistics m_stats;
};

TEST_F(AsiProvider, SevenPacketsMakeOneStampedBuffer)
{
    auto pool = make_pool(1316, 4);
    {
        vt_data_provider p(m_pads.pad(), pool, m_stats);
        Bytes expect;
        for (unsigned i = 0; i < 14; ++i) {
            const Bytes pkt = numbered_packet(i);
            append(expect, pkt);
            EXPECT_TRUE(p.push_data(1000000u + i * 1000u, pkt.data(), pkt.size(), true));
            EXPECT_EQ(m_pads.buffers().size(), (i + 1) / 7);
        }
        ASSERT_EQ(m_pads.buffers().size(), 2u);
        for (std::size_t b = 0; b < 2; ++b) {
            GstBuffer* buf = m_pads.buffers()[b];
            EXPECT_EQ(gst_buffer_get_size(buf), 1316u);
            EXPECT_EQ(GST_BUFFER_PTS(buf), 1000000u + b * 7000u);
            EXPECT_EQ(GST_BUFFER_DTS(buf), GST_BUFFER_PTS(buf));
            EXPECT_EQ(GST_BUFFER_DURATION(buf), GST_CLOCK_TIME_NONE);
            EXPECT_EQ(GST_BUFFER_OFFSET(buf), b * 1316u);
            EXPECT_EQ(GST_BUFFER_OFFSET_END(buf), (b + 1) * 1316u);
            EXPECT_TRUE(GST_BUFFER_FLAG_IS_SET(buf, GST_BUFFER_FLAG_LIVE));
        }
        EXPECT_EQ(m_pads.all_bytes(), expect);
        EXPECT_EQ(m_stats.asi().get_errors(), "");
    }
}

TEST_F(AsiProvider, ABufferNotFullIsNeverPushed)
{
    auto pool = make_pool(1316, 1);
    {
        vt_data_provider p(m_pads.pad(), pool, m_stats);
        feed(p, 0, 6);
    }
    EXPECT_TRUE(m_pads.buffers().empty());
    // The buffer went back to the pool: its only buffer can be had again.
    GstBuffer* again = nullptr;
    GstBufferPoolAcquireParams params{};
    params.flags = GST_BUFFER_POOL_ACQUIRE_FLAG_DONTWAIT;
    EXPECT_EQ(gst_buffer_pool_acquire_buffer(pool.get(), &again, &params), GST_FLOW_OK);
    if (again)
        gst_buffer_unref(again);
}

TEST_F(AsiProvider, PacketsWithoutSyncByteGetItBack)
{
    auto pool = make_pool(1316, 2);
    vt_data_provider p(m_pads.pad(), pool, m_stats);
    const Bytes expect = feed(p, 0, 7, false);
    ASSERT_EQ(m_pads.buffers().size(), 1u);
    EXPECT_EQ(m_pads.bytes(0), expect);
}

TEST_F(AsiProvider, NoPoolOrNoBufferLosesThePacket)
{
    struct Case {
        const char* name;
        std::shared_ptr<GstBufferPool> pool;
    };
    const Case cases[] = {{"no pool", nullptr}, {"inactive pool", make_pool(1316, 2, false)}};
    for (const Case& c : cases) {
        vt_asi_statistics stats;
        vt_data_provider p(m_pads.pad(), c.pool, stats);
        const Bytes pkt = numbered_packet(0);
        EXPECT_FALSE(p.push_data(0, pkt.data(), pkt.size(), true)) << c.name;
        EXPECT_EQ(stats.asi().get_errors(), "No free buffers in the buffer pool") << c.name;
    }
    // Packing resumes once the pool gives buffers.
    auto pool = make_pool(1316, 2, false);
    vt_data_provider p(m_pads.pad(), pool, m_stats);
    const Bytes pkt = numbered_packet(1);
    EXPECT_FALSE(p.push_data(0, pkt.data(), pkt.size(), true));
    ASSERT_TRUE(gst_buffer_pool_set_active(pool.get(), TRUE));
    const Bytes expect = feed(p, 2, 9);
    ASSERT_EQ(m_pads.buffers().size(), 1u);
    EXPECT_EQ(m_pads.bytes(0), expect);
}

TEST_F(AsiProvider, ARefusedPushIsRecordedAndPackingGoesOn)
{
    auto pool = make_pool(1316, 2);
    vt_data_provider p(m_pads.pad(), pool, m_stats);
    m_pads.answer(GST_FLOW_FLUSHING);
    feed(p, 0, 7);
    EXPECT_EQ(m_stats.asi().get_errors(), "Can't push buffer, err = -2");
    m_pads.answer(GST_FLOW_OK);
    const Bytes expect = feed(p, 7, 14);
    ASSERT_EQ(m_pads.buffers().size(), 1u);
    EXPECT_EQ(m_pads.bytes(0), expect);
    EXPECT_EQ(GST_BUFFER_OFFSET(m_pads.buffers()[0]), 1316u);
}

TEST_F(AsiProvider, SmallPoolBuffersTakeWholePacketsOnly)
{
    // A peer's pool may keep buffers smaller than seven packets.
    auto pool = make_pool(500, 4);
    vt_data_provider p(m_pads.pad(), pool, m_stats);
    const Bytes expect = feed(p, 0, 6);
    ASSERT_EQ(m_pads.buffers().size(), 3u);
    for (std::size_t b = 0; b < 3; ++b)
        EXPECT_EQ(gst_buffer_get_size(m_pads.buffers()[b]), 376u);
    EXPECT_EQ(m_pads.all_bytes(), expect);
}

TEST_F(AsiProvider, PoolOfBuffersBelowOnePacketLosesPacketsSafely)
{
    auto pool = make_pool(100, 2);
    vt_data_provider p(m_pads.pad(), pool, m_stats);
    const Bytes pkt = numbered_packet(0);
    EXPECT_FALSE(p.push_data(0, pkt.data(), pkt.size(), true));
    EXPECT_TRUE(m_pads.buffers().empty());
    EXPECT_FALSE(m_stats.asi().get_errors().empty());
}

// ---- plain transport stream mode: continuity

struct CCCase {
    const char* name;
    std::vector<packet_spec> packets;
    std::map<std::uint16_t, std::uint32_t> errors;  // PID -> counted errors
};

std::vector<packet_spec> run(std::uint16_t pid, std::vector<std::uint8_t> ccs, std::uint8_t afc = 1)
{
    std::vector<packet_spec> out;
    for (std::uint8_t cc : ccs) {
        packet_spec s;
        s.pid = pid;
        s.cc = cc;
        s.afc = afc;
        out.push_back(s);
    }
    return out;
}

std::vector<packet_spec> join(std::initializer_list<std::vector<packet_spec>> parts)
{
    std::vector<packet_spec> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

packet_spec flagged(std::uint16_t pid, std::uint8_t cc)
{
    packet_spec s;
    s.pid = pid;
    s.cc = cc;
    s.discontinuity = true;
    return s;
}

class AsiContinuity : public ::testing::TestWithParam<CCCase> {};

TEST_P(AsiContinuity, CountsRealErrorsPerPid)
{
    PadPair pads;
    vt_asi_statistics stats;
    vttest::fake_alarm_manager host;
    vt_alarms_dispatcher alarms;
    alarms.set_alarm_manager(&host);
    alarms.set_source_name("asi1");
    alarms.start();
    auto pool = make_pool(1316, 8);
    Bytes expect;
    {
        vt_mpegts_provider p(pads.pad(), pool, stats, alarms);
        std::uint64_t t = 0;
        for (const packet_spec& s : GetParam().packets) {
            const Bytes pkt = make_packet(s);
            append(expect, pkt);
            p.push_data(t += 1000, pkt.data(), pkt.size(), true);
        }
        // Whole buffers only; the rest stays unpushed.
        const Bytes got = pads.all_bytes();
        ASSERT_EQ(got.size(), GetParam().packets.size() / 7 * 1316);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), expect.begin()));
    }
    std::map<std::uint16_t, std::uint32_t> counted;
    for (const auto& a : host.held()) {
        const vt_alarm_data d = a->get_data();
        if (d.code != eAlarmRemuxerInputCC)
            continue;
        EXPECT_EQ(d.level, vt_error_alarm);
        EXPECT_EQ(d.description, "CC error on PID " + std::to_string(d.stream_pid));
        EXPECT_EQ(counted.count(static_cast<std::uint16_t>(d.stream_pid)), 0u) << "two counters for one PID";
        counted[static_cast<std::uint16_t>(d.stream_pid)] = d.count;
    }
    EXPECT_EQ(counted, GetParam().errors);
    alarms.stop();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AsiContinuity,
    ::testing::Values(CCCase{"in_order_with_wrap", run(0x100, {13, 14, 15, 0, 1, 2, 3, 4}), {}},
                      CCCase{"gap", run(0x100, {0, 1, 2, 5, 6, 7, 8, 9}), {{0x100, 1}}},
                      CCCase{"two_gaps_one_pid", run(0x100, {0, 1, 3, 4, 9, 10, 11, 12}), {{0x100, 2}}},
                      CCCase{"one_duplicate_is_allowed", run(0x101, {0, 1, 1, 2, 3, 4, 5, 6}), {}},
                      CCCase{"two_duplicates_are_an_error", run(0x101, {0, 1, 1, 1, 2, 3, 4, 5}), {{0x101, 1}}},
                      CCCase{"adaptation_only_keeps_the_counter",
                             join({run(0x102, {4}), run(0x102, {4, 4}, 2), run(0x102, {5, 6}), run(0x102, {6}, 2),
                                   run(0x102, {7, 8})}),
                             {}},
                      CCCase{"flagged_discontinuity",
                             join({run(0x103, {0, 1, 2}), {flagged(0x103, 9)}, run(0x103, {10, 11, 12, 13})}),
                             {}},
                      CCCase{"null_pid_is_not_checked", run(0x1FFF, {0, 7, 7, 7, 3, 0, 15, 2}), {}},
                      CCCase{"mixed_pids",
                             join({run(0x100, {0, 1}), run(0x101, {5}), run(0x1FFF, {9}), run(0x100, {3}),
                                   run(0x101, {6, 6}), run(0x104, {0, 1, 2}), run(0x101, {8}), run(0x100, {4, 6})}),
                             {{0x100, 2}, {0x101, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- T2-MI mode

TEST_F(AsiProvider, T2miUnitsOfOtherPlpsAreIgnored)
{
    // A converter that hands out a unit per outer packet on a chosen PLP.
    struct Probe : vt_t2mi_provider {
        using vt_t2mi_provider::vt_t2mi_provider;
        void unit(std::uint8_t plp, const Bytes& body) { OnTS(plp, body.data(), body.size()); }
    };
    vt_alarms_dispatcher alarms;
    auto pool = make_pool(1316, 2);
    Probe p(m_pads.pad(), pool, m_stats, 102, alarms);
    Bytes expect;
    for (unsigned i = 0; i < 10; ++i) {
        const Bytes pkt = numbered_packet(i);
        const Bytes body(pkt.begin() + 1, pkt.end());
        p.unit(5, body);
        if (i < 7)
            append(expect, pkt);
        p.unit(102, body);
    }
    ASSERT_EQ(m_pads.buffers().size(), 1u);
    EXPECT_EQ(m_pads.bytes(0), expect);
}

}  // namespace

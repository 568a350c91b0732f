// The pieces a captured frame is made of, one by one: frame times and audio
// cadence of each mode, the packed VBI samples, the line throttle, the time
// code type of each mode and the rate of its meta, and the device's ancillary path (SCTE-104 found in
// VBI lines, the teletext payload).
#include "capture_fixture.h"
#include "common/fake_alarm_host.h"
#include "common/test_util.h"
#include "test_teletext_dec_lines.h"

#include "tests/emulator/vtemu_content.h"
#include "vt_kr_capture/vt_frame_clock.h"
#include "vt_kr_capture/vt_mpln_input_device.h"
#include "vt_shared/vt_board_timing.h"
#include "vt_shared/vt_console_limit.h"

namespace {

// Turns the plain int of a case table into the enum by a bare cast. Nothing checks the range, so a
// table must hold valid mode numbers.
vt_v4l2_enum_video_format mode(int m)
{
    return static_cast<vt_v4l2_enum_video_format>(m);
}

// The samples of a frame are the difference of two running positions, each rounded down from the
// exact value, so the rounding error never adds up. At 30000/1001 Hz a frame lasts 48000 × 1001 /
// 30000 = 1601.6 samples: the positions are 0, 1601, 3203, 4804, 6406, 8008, and their differences
// give the cadence 1601, 1602, 1601, 1602, 1602, which then repeats every five frames.
TEST(CaptureFrameParts, FrameTimesAndAudioCadenceOfTheExactRates)
{
    struct cadence_case {
        const char* name;
        int mode;
        std::vector<uint64_t> samples;  // per frame, from frame 0
        // Cut to whole nanoseconds, not rounded: at 30000/1001 Hz the exact value is 33366666.67
        // and 33366666 is expected.
        uint64_t frame_ns;              // of frame 1
    };
    const cadence_case cases[] = {
        {"25 Hz", 2, {1920, 1920, 1920}, 40000000},
        {"29.97 Hz", 12, {1601, 1602, 1601, 1602, 1602, 1601, 1602, 1601, 1602, 1602}, 33366666},
        {"59.94 Hz", 13, {800, 801, 801, 801, 801, 800, 801, 801, 801, 801}, 16683333},
        {"23.98 Hz", 9, {2002, 2002, 2002}, 41708333},
        {"50 Hz", 17, {960, 960}, 20000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const vt_frame_clock clock(mode(c.mode));
        // The loop asks for position n + 1 as well, so a case with three counts reads the
        // positions 0 to 3.
        for (size_t n = 0; n < c.samples.size(); ++n)
            EXPECT_EQ(clock.audio_sample(n + 1) - clock.audio_sample(n), c.samples[n]) << n;
        EXPECT_EQ(clock.frame_time(1), c.frame_ns);
    }
    // 1080i25, frame 100: 4 s, 192000 samples; the frame ends at 4.04 s.
    const vt_frame_clock i25(mode(2));
    EXPECT_EQ(i25.frame_time(100), 4000000000u);
    EXPECT_EQ(i25.frame_time(101), 4040000000u);
    EXPECT_EQ(i25.audio_sample(100), 192000u);
    EXPECT_EQ(i25.audio_sample(101), 193920u);
    // An hour of 29.97 Hz frames holds exactly 3600 × 48000 × 1.001 / 1.001
    // samples of the signal's clock: 107892 frames are 3600 s minus 3.6 ms,
    // and the stored 29.97 would be a frame and a half off by then.
    const vt_frame_clock p2997(mode(12));
    // Frame 30000 is a point where both values are whole numbers: 30000 × 1601.6 = 48048000
    // samples and 30000 × 1001 / 30000 = 1001 s. Any drift gathered on the way would show here
    // without rounding to hide it.
    EXPECT_EQ(p2997.audio_sample(30000), 48048000u);
    EXPECT_EQ(p2997.frame_time(30000), 1001000000000u);
}

// Numerator and denominator are compared one by one, so an equal but unreduced fraction such as
// 50/2 would fail. The broadcast rates must come back over 1001 and not as a decimal
// approximation.
TEST(CaptureFrameParts, ExactRatesOfTheBoardRows)
{
    struct rate_case {
        int mode;
        int32_t num, den;
    };
    const rate_case cases[] = {{0, 25, 1},        {1, 30, 1},  {4, 50, 1},        {7, 60000, 1001},
                               {9, 24000, 1001},  {10, 24, 1}, {12, 30000, 1001}, {13, 60000, 1001},
                               {15, 30000, 1001}, {16, 30, 1}, {18, 60000, 1001}, {19, 60, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const vt_board_rate r = vt_board_exact_rate(mode(c.mode));
        EXPECT_EQ(r.num, c.num);
        EXPECT_EQ(r.den, c.den);
    }
}

TEST(CaptureFrameParts, TimeCodeTypeFollowsTheModesRate)
{
    // V4L2 types: 24 fps 1, 25 fps 2, 30 fps 3, 50 fps 4, 60 fps 5.
    const uint32_t expected[vt_board_format_count] = {2, 3, 2, 3, 4, 5, 4, 5, 5, 1, 1, 2, 3, 5, 2, 3, 3, 4, 5, 5};
    // The mode number is the index into the expected types. A format added to the board table
    // without a value here gets 0 from the array's initialization, which is outside the types 1 to
    // 5 listed above.
    for (int m = 0; m < static_cast<int>(vt_board_format_count); ++m)
        EXPECT_EQ(vt_v4l2_base_input_device::timecode_type_of(mode(m)), expected[m]) << "mode " << m;
}

TEST(CaptureFrameParts, TimeCodeMetaRunsAtTheSignalsRate)
{
    // The V4L2 type names the whole rate counted; the meta states the rate
    // the frames run at, and drop-frame counting where GStreamer knows it.
    struct meta_case {
        const char* name;
        int mode;
        uint32_t type, flags;
        // Compared as text, so a mismatch shows rate and flags together: "30000/1001 1" is the
        // fraction followed by GStreamer's config flags as a number, where 1 is drop frame and 0
        // is none.
        const char* expected;  // fps_n/fps_d flags
    };
    // Two rules meet here. The signal's rate is used when it fits the whole rate named by the
    // type, as 30000/1001 does for 30; otherwise the type wins, as in the last case, where a 25
    // fps time code on a 29.97 Hz signal gives 25/1. The drop-frame flag survives at 30000/1001
    // and 60000/1001 and is dropped at 24000/1001 and 30/1.
    const meta_case cases[] = {
        {"25 Hz", 2, V4L2_TC_TYPE_25FPS, 0, "25/1 0"},
        {"29.97 Hz", 12, V4L2_TC_TYPE_30FPS, 0, "30000/1001 0"},
        {"29.97 Hz drop frame", 12, V4L2_TC_TYPE_30FPS, V4L2_TC_FLAG_DROPFRAME, "30000/1001 1"},
        {"59.94 Hz drop frame", 13, V4L2_TC_TYPE_60FPS, V4L2_TC_FLAG_DROPFRAME, "60000/1001 1"},
        {"23.98 Hz: no drop-frame counting", 9, V4L2_TC_TYPE_24FPS, V4L2_TC_FLAG_DROPFRAME, "24000/1001 0"},
        {"30 Hz: the flag of a whole rate is not drop frame", 16, V4L2_TC_TYPE_30FPS, V4L2_TC_FLAG_DROPFRAME, "30/1 0"},
        {"a 25 fps time code on a 29.97 Hz signal", 12, V4L2_TC_TYPE_25FPS, 0, "25/1 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        v4l2_timecode tc{};
        tc.type = c.type;
        tc.flags = c.flags;
        tc.hours = 10;
        tc.minutes = 1;
        tc.seconds = 0;
        // At 29.97 Hz drop-frame counting skips labels 0 and 1 of this minute, at 59.94 Hz labels
        // 0 to 3. Label 4 is thus the first that is valid in both, and a smaller one would fail
        // the validity check below.
        tc.frames = 4;  // past the labels drop-frame counting skips at minute 1
        // The converter fills a time code the caller has allocated, so this one belongs to the
        // test and is freed at the end of the round.
        GstVideoTimeCode* gtc = gst_video_time_code_new_empty();
        vt_capture::convert_v4l2_timecode_to_gst_video_timecode(tc, gtc, vt_board_exact_rate(mode(c.mode)));
        EXPECT_EQ(std::to_string(gtc->config.fps_n) + "/" + std::to_string(gtc->config.fps_d) + " " +
                      std::to_string(static_cast<int>(gtc->config.flags)),
                  c.expected);
        // Packs 10:01:00 into one number: 10 × 10000 + 1 × 100 + 0 = 100100.
        EXPECT_EQ(gtc->hours * 10000 + gtc->minutes * 100 + gtc->seconds, 100100u);
        EXPECT_TRUE(gst_video_time_code_is_valid(gtc));
        gst_video_time_code_free(gtc);
    }
}

// Four 10-bit samples share five bytes, lowest bits first. FF 03 sets bits 0 to 9, the first
// sample; C0 FF at the end of the group sets bits 30 to 39, the fourth. The unpacker works in
// whole groups: a group is skipped when its five bytes are not all there or when the target lacks
// room for its four samples.
TEST(CaptureFrameParts, PackedVbiSamples)
{
    struct unpack_case {
        const char* name;
        std::vector<uint8_t> packed;
        size_t room;  // samples the target holds
        std::vector<uint16_t> samples;
    };
    const unpack_case cases[] = {
        {"first sample all ones", {0xFF, 0x03, 0x00, 0x00, 0x00}, 4, {1023, 0, 0, 0}},
        {"last sample all ones", {0x00, 0x00, 0x00, 0xC0, 0xFF}, 4, {0, 0, 0, 1023}},
        {"target for one group and three samples", {0xFF, 0x03, 0, 0, 0, 0xFF, 0x03, 0, 0, 0}, 7, {1023, 0, 0, 0}},
        {"a group cut short is not read", {0xFF, 0x03, 0, 0, 0, 0xFF, 0x03, 0, 0}, 8, {1023, 0, 0, 0}},
        {"nothing", {}, 4, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One element more than the room, filled with a marker. When the target is filled
        // completely, n equals the room and out[n] is still a valid element to check for an
        // overrun.
        std::vector<uint16_t> out(c.room + 1, 0xBEEF);
        const int n = UnpackUYVY16(c.packed.data(), c.packed.size(), out.data(), c.room);
        ASSERT_EQ(n, static_cast<int>(c.samples.size()));
        EXPECT_EQ(std::vector<uint16_t>(out.begin(), out.begin() + n), c.samples);
        EXPECT_EQ(out[static_cast<size_t>(n)], 0xBEEF) << "written beyond the samples";
    }
    // The board's own packing comes back sample for sample.
    std::vector<uint16_t> line(3840);
    // The factor 37 is odd, so the pattern runs through all 1024 values of 10 bits before it
    // repeats, and 3840 samples cover each of them at least three times.
    for (size_t i = 0; i < line.size(); ++i)
        line[i] = static_cast<uint16_t>((i * 37 + 5) & 0x3FF);
    // 3840 samples × 10 bits / 8 = 4800 bytes, which is 960 whole groups, so no tail is left over.
    std::vector<uint8_t> packed(line.size() * 10 / 8);
    ASSERT_EQ(vtemu::pack10(line.data(), line.size(), packed.data()), packed.size());
    std::vector<uint16_t> back(line.size());
    EXPECT_EQ(UnpackUYVY16(packed.data(), packed.size(), back.data(), back.size()), 3840);
    EXPECT_EQ(back, line);

    std::vector<uint16_t> black(7, 0);
    // The count is in samples, not in pixels or bytes: six are written as chroma 512 and luma 64
    // in turn, and the seventh must keep its 0.
    FillUYVY16(black.data(), 6);
    EXPECT_EQ(black, (std::vector<uint16_t>{512, 64, 512, 64, 512, 64, 0}));
}

TEST(CaptureFrameParts, RepeatedLinesFirstThreeThenOneInAHundred)
{
    vt_console_limit limit;
    std::vector<int> printed;
    // 350 ends between two multiples of 100, so the last line let through is number 300.
    for (int occurrence = 1; occurrence <= 350; ++occurrence)
        if (limit.pass())
            printed.push_back(occurrence);
    EXPECT_EQ(printed, (std::vector<int>{1, 2, 3, 100, 200, 300}));
    // Without the reset the next call would be occurrence 351 and be held back; after it, counting
    // starts over and the first one passes again.
    limit.reset();
    EXPECT_TRUE(limit.pass());
}

// The device's ancillary path without a node: its parser context made by
// hand, the mode set as an open would.
class ancillary_device : public vt_mpln_input_device {
public:
    explicit ancillary_device(vt_alarms_manager& alarms, int m) : vt_mpln_input_device(alarms)
    {
        m_format = static_cast<vt_v4l2_enum_video_format>(m);
        create_vanc_parser();
    }
};

// The alarms manager holds a plain pointer to the host. The host is declared first and so
// destroyed last, and the destructor takes the pointer back before either goes. A device made from
// these alarms must be declared after the fixture.
struct scte_fixture {
    vttest::fake_alarm_manager host;
    vt_alarms_manager alarms;
    scte_fixture()
    {
        alarms.set_source("SDI 1");
        alarms.set_alarm_manager(&host);
    }
    ~scte_fixture() { alarms.set_alarm_manager(nullptr); }
};

// Puts the descriptor byte ahead of the message, as it travels in the ancillary packet. The frame
// later carries the message without it: the expected hex is that of the bare message.
std::vector<uint8_t> with_descriptor(const std::vector<uint8_t>& message)
{
    std::vector<uint8_t> p{0x08};
    p.insert(p.end(), message.begin(), message.end());
    return p;
}

TEST(CaptureFrameParts, Scte104FromVbiLinesIsPendingForTheFrame)
{
    // Splice request (type 2, event 7, program 1, no pre-roll, no break) and
    // a message with a time signal only.
    const auto splice = vttest::hex("FFFF 001E 00 00 05 0000 00 00 01 0101 000E 02 00000007 0001 0000 0000 00 00 00");
    // The first word tells a multiple operation message (FFFF) from a single one. The second is
    // the length of the whole message in bytes, 0x0012 = 18 here, and must be adjusted when a
    // message is edited.
    const auto no_splice = vttest::hex("FFFF 0012 00 00 06 0000 00 00 01 0104 0002 0000");
    const auto single = vttest::hex("0001 000D 0000 0000 00 00 00 0000");
    struct scte_case {
        const char* name;
        int mode;
        std::vector<std::vector<uint8_t>> rows;  // one packet a row, rows from line 1
        size_t first_row;
        std::string attached;  // hex of the message attached to the frame, "" for none
        // Speaks of the frame, not of the log. With two messages the splice request is logged, but
        // the later time signal replaces it, so the frame has no splice data.
        bool splice_request;
        std::vector<std::string> log;
    };
    const scte_case cases[] = {
        {"HD splice request",
         2,
         {splice},
         8,
         vttest::to_hex(splice),
         true,
         {"SCTE-104: [line=9], [num_ops=1],  splice_request_data splice_insert_type=2, splice_event_id=7, "
          "unique_program_id=1, pre_roll_time=0, brk_duration=0, avail_num=0, avails_expected=0, auto_return_flag=0"}},
        {"SD, the same",
         0,
         {splice},
         8,
         vttest::to_hex(splice),
         true,
         {"SCTE-104: [line=9], [num_ops=1],  splice_request_data splice_insert_type=2, splice_event_id=7, "
          "unique_program_id=1, pre_roll_time=0, brk_duration=0, avail_num=0, avails_expected=0, auto_return_flag=0"}},
        {"SD teletext line 7 is not parsed", 0, {splice}, 6, "", false, {}},
        {"two messages: the second goes with the frame",
         2,
         {splice, no_splice},
         10,
         vttest::to_hex(no_splice),
         false,
         {"SCTE-104: [line=11], [num_ops=1],  splice_request_data splice_insert_type=2, splice_event_id=7, "
          "unique_program_id=1, pre_roll_time=0, brk_duration=0, avail_num=0, avails_expected=0, auto_return_flag=0",
          "SCTE-104: [line=12], [num_ops=1],  klvanc_time_signal_request_data "}},
        {"single operation message", 2, {single}, 8, "", false, {"Received a Single Operation Message"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scte_fixture f;
        ancillary_device dev(f.alarms, c.mode);
        const size_t spl = static_cast<size_t>(vt_board_formats_full[c.mode].vbi_sample_per_line);
        // Two black rows follow the last packet, so the parser also has to pass lines without
        // data: one packet at row 8 makes 8 + 1 + 2 = 11 rows.
        const size_t rows = c.first_row + c.rows.size() + 2;
        std::vector<uint16_t> lines(rows * spl);
        for (size_t r = 0; r < rows; ++r)
            vtemu::black_line(lines.data() + r * spl, static_cast<int>(spl));
        std::vector<uint16_t> scratch;
        for (size_t k = 0; k < c.rows.size(); ++k) {
            const auto payload = with_descriptor(c.rows[k]);
            // 0x41 and 0x07 are the DID and SDID under which SCTE-104 travels in ancillary data.
            // The flag before them is true for the two SD modes, 0 and 1.
            vtemu::put_packet(lines.data() + (c.first_row + k) * spl, static_cast<int>(spl), c.mode <= 1, 0x41, 0x07,
                              payload.data(), payload.size(), scratch);
        }
        dev.parse_vbi_data(reinterpret_cast<uint8_t*>(lines.data()), static_cast<uint32_t>(spl), 1,
                           static_cast<uint32_t>(rows));
        vt_capture_frame frame;
        // Parsing leaves the message pending in the device; this call moves it to the frame.
        dev.set_scte_data(frame);
        if (c.attached.empty()) {
            EXPECT_FALSE(frame.is_has_scte_104());
        } else {
            ASSERT_TRUE(frame.is_has_scte_104());
            EXPECT_EQ(vttest::to_hex(frame.pScte104Data, frame.nScte104Size), c.attached);
        }
        // Splice data exists just for a splice request, so a frame can carry a message and still
        // have a null pointer here.
        EXPECT_EQ(frame.pSrdScte104 != nullptr, c.splice_request);
        if (frame.pSrdScte104) {
            EXPECT_EQ(frame.pSrdScte104->splice_insert_type, 2u);
            EXPECT_EQ(frame.pSrdScte104->splice_event_id, 7u);
        }
        EXPECT_EQ(f.host.log()->lines(), c.log);
        // Attached once: the next frame carries nothing.
        vt_capture_frame next;
        dev.set_scte_data(next);
        EXPECT_FALSE(next.is_has_scte_104());
    }
}

// The payload is one leading byte and 46 bytes a unit, so one unit makes 47 bytes and four make
// 185. Stuffing units bring the total to 3 and 7 units: 1 + 3 × 46 = 139 and 1 + 7 × 46 = 323.
// Together with the 45-byte PES header of DVB teletext that is 184 and 368 bytes, exactly one and
// two transport packet payloads.
TEST(CaptureFrameParts, TeletextPayloadsArePaddedForTheTransportStream)
{
    struct ttx_case {
        const char* name;
        // Rows of the first and of the second field, which lie one after the other in the buffer.
        // With {3, 3}, rows 0 to 2 are the first field and 3 to 5 the second.
        uint32_t counts[2];
        std::vector<int> teletext_rows;  // rows (from 0) drawn with a packet
        uint32_t samples_per_line;
        bool made;
        size_t size;
    };
    const ttx_case cases[] = {
        {"one unit: 47 bytes padded to 139", {4, 0}, {2}, 1440, true, 139},
        {"four units: 185 bytes padded to 323", {3, 3}, {0, 1, 3, 5}, 1440, true, 323},
        {"no unit", {4, 4}, {}, 1440, false, 0},
        {"no first field: nothing is read", {0, 4}, {2, 3}, 1440, false, 0},
        {"rows shorter than an SD line are not read", {4, 0}, {2}, 1000, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scte_fixture f;
        ancillary_device dev(f.alarms, 0);
        const size_t spl = c.samples_per_line;
        const size_t rows = c.counts[0] + c.counts[1];
        std::vector<uint16_t> lines(rows * spl, 64);
        const auto data = ttx_test::packet_bytes(3);
        const auto wave = ttx_test::to_10bit(ttx_test::zvbi_image(data).data());
        for (int r : c.teletext_rows) {
            ASSERT_LT(static_cast<size_t>(r), rows);
            // The copy is clipped to the row, because the waveform of a full SD line would run
            // over the end of a row of 1000 samples into the next one.
            std::copy(wave.begin(), wave.begin() + static_cast<long>(std::min(spl, wave.size())),
                      lines.begin() + static_cast<long>(static_cast<size_t>(r) * spl));
        }
        uint32_t counts[2] = {c.counts[0], c.counts[1]};
        uint8_t* payload = nullptr;
        size_t size = 0;
        EXPECT_EQ(dev.parsing_teletext(reinterpret_cast<uint8_t*>(lines.data()), static_cast<uint32_t>(spl), counts,
                                       &payload, size),
                  c.made);
        if (!c.made)
            continue;
        ASSERT_NE(payload, nullptr);
        ASSERT_EQ(size, c.size);
        EXPECT_EQ(payload[0], 0x10);
        const size_t units = c.teletext_rows.size();
        // The first unit: its field and its line, numbered from 1 in its field.
        const int row = c.teletext_rows[0];
        EXPECT_EQ(std::vector<uint8_t>(payload + 1, payload + 47),
                  ttx_test::dvb_unit(0x02, row < static_cast<int>(c.counts[0]), static_cast<unsigned>(row + 1), 0xE4,
                                     ttx_test::reversed(data)));
        // Stuffing units: 0xFF, the length byte of the first unit, 0xFF...
        for (size_t at = 1 + 46 * units; at < size; at += 46) {
            EXPECT_EQ(payload[at], 0xFF);
            EXPECT_EQ(payload[at + 1], payload[2]);
            EXPECT_EQ(payload[at + 2], 0xFF);
        }
    }
}

}  // namespace

// The frames of the multi-planar device: a frame from fresh buffers, a
// single field shown as a frame, and generated frames; each with its audio,
// its unpacked VBI lines and, when asked, its teletext and SCTE-104.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "vt_kr_capture/vt_mpln_input_device.h"
#include "vtcore/vtcolor.h"

namespace {

using clock_type = std::chrono::steady_clock;

// The values index kAudioMessages, so the order here and the order of the table's rows have to
// change together.
enum audio_builder { kNewFields = 0, kNewFrame = 1, kFakeField = 2, kRepeat = 3 };

struct audio_messages {
    const char* finish;
    const char* jump;
    // Tells track_audio_position whether the jump text has a place for the frame number. It must
    // agree with the format string, because printf is called with one argument fewer when it is
    // false.
    bool with_frame;
};
constexpr audio_messages kAudioMessages[] = {
    {"[%.3f] vtkrcapture: finish jump audio #1 on position %ld, device '%s'\n",
     "[%.3f] vtkrcapture: Jump audio position #1 on %ld samples - from %ld to %ld, frame=%ld, device '%s'\n", true},
    {"[%.3f] vtkrcapture: finish jump audio #2 on position %ld, device '%s'\n",
     "[%.3f] vtkrcapture: Jump audio position #2 on %ld samples - from %ld to %ld, frame=%ld, device '%s'\n", true},
    {"[%.3f] vtkrcapture: finish jump audio #3 on position %ld, device '%s'\n",
     "[%.3f] vtkrcapture: Jump audio position #3 on %ld samples - from %ld to %ld, frame=%ld, device '%s'\n", true},
    {"[%.3f] vtkrcapture: (Fake Audio) finish jump audio on position %ld, device '%s'\n",
     "[%.3f] vtkrcapture: (Fake Audio) Jump audio position on %ld samples - from %ld to %ld, device '%s'\n", false},
};

// Unpacked samples of a packed VBI size (four samples in every five bytes).
size_t unpacked_samples(int packed)
{
    // Dividing first drops an incomplete last group, just as UnpackUYVY16 does: 4807 packed bytes
    // are 961 whole groups and give 3844 samples. The destination sized with this therefore holds
    // exactly what gets unpacked.
    return packed > 0 ? static_cast<size_t>(packed) / 5 * 4 : 0;
}

}  // namespace

// Both sizes are limits, the source in bytes and the target in samples, and the smaller number of
// whole groups wins. A null pointer counts as nothing to unpack. The result is a multiple of four,
// which lets a second field be appended behind the first without disturbing the chroma and luma
// order.
int UnpackUYVY16(const uint8_t* from10, size_t sizeFrom, uint16_t* to16, size_t sizeTo16)
{
    if (!from10 || !to16)
        return 0;
    const size_t groups = std::min(sizeTo16 / 4, sizeFrom / 5);
    for (size_t g = 0; g < groups; ++g) {
        const uint8_t* b = from10 + 5 * g;
        // The first four bytes are assembled by shifts, so the result depends neither on the
        // host's byte order nor on the alignment of the source.
        const uint32_t w = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
        uint16_t* o = to16 + 4 * g;
        o[0] = static_cast<uint16_t>(w & 0x3FF);
        o[1] = static_cast<uint16_t>((w >> 10) & 0x3FF);
        o[2] = static_cast<uint16_t>((w >> 20) & 0x3FF);
        // The fourth sample straddles the word: its two low bits are the top of b[3] and its eight
        // high bits are b[4]. With b[3] = 0x80 and b[4] = 0x10 that is 2 + 64 = 66.
        o[3] = static_cast<uint16_t>((w >> 30) | static_cast<uint32_t>(b[4]) << 2);
    }
    return static_cast<int>(4 * groups);
}

// The pattern starts with chroma at index 0, so the area handed in has to begin at an even sample
// of the line data.
void FillUYVY16(uint16_t* to16, size_t sizeTo16)
{
    for (size_t i = 0; i < sizeTo16; ++i)
        to16[i] = (i & 1) ? 64 : 512;
}

// The scratch grows and is not shrunk here, and growing keeps the samples already in it, which
// repeat_last_frame shows again as the VBI of a repeated frame. Growth may move the storage, so
// any pVBIData that points into it is stale afterwards; callers fetch data() after this call.
bool vt_mpln_input_device::grow_scratch(size_t samples)
{
    if (m_vVbi16Data.size() >= samples)
        return true;
    try {
        m_vVbi16Data.resize(samples, 0);
    } catch (const std::bad_alloc&) {
        // A failed resize leaves the vector as it was, so the old lines can still be used.
        return false;
    }
    return true;
}

// Describes one held buffer as a frame record. pVBIData is left pointing at the packed lines
// inside the driver's mapping, so it is good only while the buffer is held; the map functions then
// redirect it to the unpacked scratch.
void vt_mpln_input_device::fill_base_data(vt_capture_frame& info, int index, int field_index)
{
    (void)field_index;  // the buffer's own VBI geometry, checked at its dequeue
    vt_mpln_buffers& rec = m_vBuffers[static_cast<size_t>(index)];
    const size_t anc = std::min<size_t>(rec.planes[1].bytesused, rec.mapped[1]);
    // A time code delivered by the driver with the buffer wins; the ancillary words are searched
    // only when the flag is missing. In that second case the type is overwritten with the device's
    // own setting after the extraction.
    if (rec.buff.flags & V4L2_BUF_FLAG_TIMECODE) {
        info.bTimecode = true;
        info.timecode = rec.buff.timecode;
    } else if (rec.data[1] &&
               m_nAudioParser.extractTimeCode(rec.data[1], static_cast<int>(std::min<size_t>(anc, INT32_MAX)),
                                              is_sd_audio(), m_eTimeCodeType, info.timecode)) {
        info.bTimecode = true;
        info.timecode.type = m_timecodeType;
    } else {
        info.bTimecode = false;
    }
    const vt_frame_clock clock(m_format);
    const uint64_t n = frame_number_of(rec);
    // Times come from the frame number and not from the arrival, so one frame's stop is the next
    // one's start and jitter in delivery does not show in them.
    info.ptsStart = clock.frame_time(n);
    info.ptsStop = clock.frame_time(n + 1);
    info.nSeq = n;
    const int width = row().width;
    // The picture lies behind the packed VBI bytes in the same plane, at two bytes per pixel. In
    // an interlaced mode a buffer holds one field, described as a progressive picture of half the
    // rows: 1920x1080 becomes 540 rows with a stride of 3840.
    info.image.InitImage(rec.data[0] + rec.vbi_size, width, picture_rows(), 2 * width, VTSDK::FieldOrder_Progressive,
                         VTSDK::FORMAT_UYVY);
    info.bValid = true;
    info.pVBIData = rec.data[0];
    info.nVBISize = static_cast<size_t>(rec.vbi_size);
    corvane_v4l2_complex_info record{};
    // For a frame lasting 40 ms, the record of a first field gets a sysPts 20 ms after ptsStart,
    // and that of a second field or a progressive frame gets ptsStop. Without a usable record all
    // three board times are zero.
    if (read_record(rec, record)) {
        info.hwTime = record.hw_timestamp;
        info.sysTime = record.timestamp;
        // The record is stamped at the end of its own field.
        info.sysPts =
            is_interlaced() && !rec.bField2 ? info.ptsStart + (info.ptsStop - info.ptsStart) / 2 : info.ptsStop;
    } else {
        info.hwTime = 0;
        info.sysTime = 0;
        info.sysPts = 0;
    }
}

// Has to run before the frame's audio is taken, because the position it leaves behind is where
// that audio starts. Smaller deviations are left alone here; take_audio and repeat_last_frame
// absorb them in the length they ask for.
void vt_mpln_input_device::track_audio_position(uint64_t n, int builder)
{
    const audio_messages& m = kAudioMessages[builder];
    const uint64_t expected = vt_frame_clock(m_format).audio_sample(n);
    // The unsigned difference is read as signed: positive when the audio lags behind the frame,
    // negative when it runs ahead.
    const int64_t d = static_cast<int64_t>(expected - m_nLastAudioSample);
    // With the limit at 960, a position of 95100 against an expected 96000 is 900 off and stays;
    // 95040 is 960 off and is moved.
    if ((d < 0 ? -d : d) < static_cast<int64_t>(m_nMaxSampleDiff)) {
        if (ends(ePE_JumpAudio))
            std::printf(m.finish, since_start(), static_cast<long>(m_nLastAudioSample), m_strName.c_str());
        return;
    }
    if (occurs(ePE_JumpAudio)) {
        if (m.with_frame)
            std::printf(m.jump, since_start(), static_cast<long>(d), static_cast<long>(m_nLastAudioSample),
                        static_cast<long>(expected), static_cast<long>(n), m_strName.c_str());
        else
            std::printf(m.jump, since_start(), static_cast<long>(d), static_cast<long>(m_nLastAudioSample),
                        static_cast<long>(expected), m_strName.c_str());
    }
    // The move happens whether or not the line was printed; occurs() limits the console output and
    // nothing else.
    m_nLastAudioSample = expected;
}

// Splits the parser's interleaved words into one stereo sound per pair and returns the samples put
// in each, which take_audio adds to the position. `recommended` is the length that would end
// exactly at the frame's end.
int vt_mpln_input_device::fill_audio(std::vector<VTSDK::VTSound>& vAudio, bool bSD, int recommended)
{
    // Must precede the extraction: whatever the parser does not overwrite is what later plays as
    // silence, and without this it would be the previous frame's sound.
    std::fill(m_vAudioData.begin(), m_vAudioData.end(), 0);
    const int channels = m_board_format.channels();
    if (channels <= 0)
        return 0;
    // Room counted in sample periods, each with a 4-byte word per channel: 16 channels take 64
    // bytes per period.
    const int capacity = static_cast<int>(m_vAudioData.size() / (4u * static_cast<unsigned>(channels)));
    unsigned int* words = reinterpret_cast<unsigned int*>(m_vAudioData.data());
    const int got = bSD ? m_nAudioParser.extractSDAudioPCM(words, channels, capacity)
                        : m_nAudioParser.extractHDAudioPCM(words, channels, capacity);
    recommended = std::max(recommended, 0);
    int result = got;
    // Up to ten samples either way are accepted as they came. For 1920 wanted, 1912 or 1925 are
    // passed on unchanged, 1900 is padded with 20 samples of silence and 1940 is cut to 1920.
    // Padding stops at the buffer's capacity.
    if (got + 10 < recommended) {
        result = std::min(recommended, capacity);
        if (result - got > 0) {
            if (occurs(ePE_SilentAudio))
                std::printf("[%.3f] vtkrcapture: add silent audio (%d samples : need=%d - has=%d)\n", since_start(),
                            result - got, recommended, got);
        } else {
            m_nPrintErrorState[ePE_SilentAudio] = 0;
        }
    } else {
        if (recommended + 10 < got)
            result = recommended;
        m_nPrintErrorState[ePE_SilentAudio] = 0;
    }
    // Periods beyond what was parsed are still zero: silence.
    const bool b32 = m_stereo_format.bit_per_sample() == 32;
    const size_t block = m_stereo_format.block_align();
    vAudio.resize(m_nNumberOfAudioLines);
    for (uint32_t i = 0; i < m_nNumberOfAudioLines; ++i) {
        VTSDK::VTSound& sound = vAudio[i];
        const size_t bytes = static_cast<size_t>(result) * block;
        // Pair i uses channels 2i and 2i + 1. With 8 channels, pair 3 reads 6 and 7 while pair 4
        // would need channel 9 and gets an empty sound, which keeps its place so that the index
        // still names the pair.
        if (bytes == 0 || 2 * i + 1 >= static_cast<uint32_t>(channels) || !sound.init(bytes, m_stereo_format)) {
            sound = VTSDK::VTSound();
            continue;
        }
        uint8_t* out = sound.data();
        for (int s = 0; s < result; ++s) {
            const unsigned int* w = words + static_cast<size_t>(s) * static_cast<size_t>(channels) + 2 * i;
            if (b32) {
                // The low 24 bits of a word go to the top of the 32-bit sample: 0x123456 becomes
                // 0x12345600.
                const uint32_t l = w[0] << 8, r = w[1] << 8;
                std::memcpy(out, &l, 4);
                std::memcpy(out + 4, &r, 4);
                out += 8;
            } else {
                // The 16-bit format keeps the upper part of the same 24 bits, so 0x123456 becomes
                // 0x1234.
                const uint16_t l = static_cast<uint16_t>(w[0] >> 8), r = static_cast<uint16_t>(w[1] >> 8);
                std::memcpy(out, &l, 2);
                std::memcpy(out + 2, &r, 2);
                out += 4;
            }
        }
        sound.markFilled(static_cast<uint64_t>(result));
    }
    return result;
}

// Expects track_audio_position to have run for n. The reported positions are bytes of one stereo
// pair, that is, samples times the block size, and each call starts where the previous one stopped
// unless the tracking moved the position.
void vt_mpln_input_device::take_audio(uint64_t n, int a, int b, std::vector<VTSDK::VTSound>& vAudio, uint64_t& posStart,
                                      uint64_t& posStop)
{
    const uint64_t block = m_stereo_format.block_align();
    posStart = m_nLastAudioSample * block;
    bool reset = true;
    // Field order matters: the first buffer is added with the reset flag and the second without
    // it, so both fields form one stream. A first buffer without ancillary data still passes an
    // empty stream, so that the reset is not lost.
    for (const int index : {a, b}) {
        if (index < 0)
            continue;
        const vt_mpln_buffers& rec = m_vBuffers[static_cast<size_t>(index)];
        const size_t anc = std::min<size_t>(rec.planes[1].bytesused, rec.mapped[1]);
        if (rec.data[1])
            m_nAudioParser.addStream0(rec.data[1], static_cast<int>(std::min<size_t>(anc, INT32_MAX)), reset);
        else if (reset)
            m_nAudioParser.addStream0(nullptr, 0, true);
        reset = false;
    }
    m_nAudioParser.parse(is_sd_audio());
    // Measured from the current position and not from the frame's start, which evens out drift. If
    // a frame spans 1920 samples and the position is already 100 into it, 1820 are wanted.
    const int64_t want = static_cast<int64_t>(vt_frame_clock(m_format).audio_sample(n + 1) - m_nLastAudioSample);
    // Audio that ran ahead of the frame's end asks for nothing.
    const int k = fill_audio(vAudio, is_sd_audio(), static_cast<int>(std::clamp<int64_t>(want, 0, INT32_MAX)));
    // Advances by what was delivered, not by what was wanted, so a remainder of a few samples
    // enters the next frame's request.
    m_nLastAudioSample += static_cast<uint64_t>(k);
    posStop = m_nLastAudioSample * block;
}

// u and v count samples, and the second field's samples must follow the first's directly in the
// scratch. A stride of zero means no lines for that field and avoids the division; 7680 samples at
// a stride of 3840 are two lines.
void vt_mpln_input_device::parse_lines(vt_capture_frame& field0, uint32_t u, int stride0, uint32_t v, int stride1)
{
    uint8_t* scratch = reinterpret_cast<uint8_t*>(m_vVbi16Data.data());
    uint32_t counts[2] = {stride0 > 0 ? u / static_cast<uint32_t>(stride0) : 0u,
                          stride1 > 0 ? v / static_cast<uint32_t>(stride1) : 0u};
    // The teletext rows of both fields are read at the first field's stride.
    uint32_t teletext[2] = {counts[0], stride1 == stride0 ? counts[1] : 0u};
    if (counts[0] > 0 && stride0 > 0)
        parsing_teletext(scratch, static_cast<uint32_t>(stride0), teletext, &field0.pDVBTeletextData,
                         field0.nDVBTeletextSize);
    if (counts[0] > 0)
        parse_vbi_data(scratch, static_cast<uint32_t>(stride0), 1, counts[0]);
    // The offset is in bytes, two for each of the first field's u samples.
    if (counts[1] > 0)
        parse_vbi_data(scratch + 2u * u, static_cast<uint32_t>(stride1), 1, counts[1]);
    // Comes last, after the lines of both fields have gone through parse_vbi_data.
    set_scte_data(field0);
}

// The caller must have made sure that a buffer is ready, or two when bUseFields is set, since the
// list is read without a check. The first one taken becomes field0 and supplies the frame number.
bool vt_mpln_input_device::map_new_frame(bool bUseFields, vt_capture_frame& field0, vt_capture_frame& field1,
                                         bool parse_vbi, std::vector<VTSDK::VTSound>& vAudio, uint64_t& posStart,
                                         uint64_t& posStop)
{
    // The previous frame's buffers are given up here, before their indexes are overwritten, so
    // pointers into their mappings end with this call.
    free_old_buffers(m_nLastFieldBufIndex[0], m_nLastFieldBufIndex[1]);
    if (ends(ePE_FakeFrame))
        std::printf("[%.3f] vtkrcapture: finish Fake #1 after frame %ld, device '%s'\n", since_start(),
                    static_cast<long>(m_nFrameNumber), m_strName.c_str());

    const int a = m_lstReadyBuffers.front();
    m_lstReadyBuffers.pop_front();
    int b = -1;
    if (bUseFields) {
        b = m_lstReadyBuffers.front();
        m_lstReadyBuffers.pop_front();
    }
    // The new buffers stay held until the next fresh frame; repeat_last_frame reads them again if
    // the input stalls.
    m_nLastFieldBufIndex[0] = a;
    m_nLastFieldBufIndex[1] = b;
    fill_base_data(field0, a, 0);
    if (bUseFields)
        fill_base_data(field1, b, 1);

    m_nCurFakeFrame = 1;
    m_tLastHWFrame = clock_type::now();
    note_captured();
    const uint64_t n = field0.nSeq;
    // Only reports: after frame 100, number 101 is silent and 103 prints a line, but the frame is
    // delivered either way. Number 0 is exempt.
    if (n != 0 && n != m_nFrameNumber + 1 && occurs(m_rateFrameOrder))
        std::printf(bUseFields ? "[%.3f] vtkrcapture: ERROR#1 map_new_frame old_frame=%ld -> new_frame=%ld, device "
                                 "'%s'\n"
                               : "[%.3f] vtkrcapture: ERROR#2 map_new_frame old_frame=%ld -> new_frame=%ld, device "
                                 "'%s'\n",
                    since_start(), static_cast<long>(m_nFrameNumber), static_cast<long>(n), m_strName.c_str());
    m_nFrameNumber = n & 0xFFFFFFFFu;
    m_nLastHWTimestamp = field0.sysTime;

    track_audio_position(n, bUseFields ? kNewFields : kNewFrame);
    take_audio(n, a, b, vAudio, posStart, posStop);

    const size_t s0 = unpacked_samples(static_cast<int>(field0.nVBISize));
    const size_t s1 = bUseFields ? unpacked_samples(static_cast<int>(field1.nVBISize)) : 0;
    // By now the buffers, the frame number and the audio position have all moved on. A failure
    // returns no frame, and the next call frees the held buffers as usual.
    if (!grow_scratch(s0 + s1)) {
        if (occurs(bUseFields ? ePE_Fatal_2 : ePE_Fatal_3))
            std::printf(bUseFields ? "vtkrcapture: INTERNAL ERROR #12 - can't allocate buffer[%d]\n"
                                   : "vtkrcapture: INTERNAL ERROR #15 - can't allocate buffer[%d]\n",
                        static_cast<int>(2 * (s0 + s1)));
        return false;
    }
    m_nPrintErrorState[bUseFields ? ePE_Fatal_2 : ePE_Fatal_3] = 0;
    uint16_t* scratch = m_vVbi16Data.data();
    // The packed size is still in nVBISize here, so it has to be unpacked before the fields below
    // are redirected. 4800 packed bytes give 3840 samples, reported afterwards as 7680 bytes.
    const uint32_t u = static_cast<uint32_t>(UnpackUYVY16(field0.pVBIData, field0.nVBISize, scratch, s0));
    uint32_t v = 0;
    if (bUseFields)
        v = static_cast<uint32_t>(UnpackUYVY16(field1.pVBIData, field1.nVBISize, scratch + u, s1));
    field0.pVBIData = reinterpret_cast<uint8_t*>(scratch);
    field0.nVBISize = 2u * u;
    if (bUseFields) {
        field1.pVBIData = reinterpret_cast<uint8_t*>(scratch + u);
        field1.nVBISize = 2u * v;
    }
    if (!parse_vbi) {
        // Cleared so that a message found in an earlier frame is not taken for one of this frame.
        m_b_scte104 = false;
        return true;
    }
    if (u + v == 0)
        return true;
    // parse_lines attaches what it finds in either field to field0, so field1 must not keep
    // teletext from an earlier use of the record.
    if (bUseFields) {
        field1.pDVBTeletextData = nullptr;
        field1.nDVBTeletextSize = 0;
    }
    parse_lines(field0, u, m_vBuffers[static_cast<size_t>(a)].vbi_stride, v,
                bUseFields ? m_vBuffers[static_cast<size_t>(b)].vbi_stride : 0);
    return true;
}

// Makes a full frame from one ready buffer when its partner field is absent: both fields show the
// same picture, the audio is that of the single buffer, and the second field's VBI is generated
// black. At least one buffer must be ready.
bool vt_mpln_input_device::map_fake_field(vt_capture_frame& field0, vt_capture_frame& field1, bool parse_vbi,
                                          std::vector<VTSDK::VTSound>& vAudio, uint64_t& posStart, uint64_t& posStop)
{
    free_old_buffers(m_nLastFieldBufIndex[0], m_nLastFieldBufIndex[1]);
    const int a = m_lstReadyBuffers.front();
    m_lstReadyBuffers.pop_front();
    m_nLastFieldBufIndex[0] = a;
    // Both slots name the same buffer, so a later repeat finds two fields to show.
    // free_old_buffers therefore receives one index twice.
    m_nLastFieldBufIndex[1] = a;
    if (ends(ePE_FakeFrame))
        std::printf("[%.3f] vtkrcapture: finish Fake #2 after frame %ld, device '%s'\n", since_start(),
                    static_cast<long>(m_nFrameNumber), m_strName.c_str());

    fill_base_data(field0, a, 0);
    field1.ptsStart = field0.ptsStart;
    field1.ptsStop = field0.ptsStop;
    field1.nSeq = field0.nSeq;
    // Time code and board times belong to the one field that really arrived, so the copy carries
    // none.
    field1.bTimecode = false;
    field1.hwTime = 0;
    field1.sysTime = 0;
    field1.sysPts = 0;
    field1.image.InitImage(field0.image.data(), field0.image.getSize(), field0.image.stride(),
                           VTSDK::FieldOrder_Progressive, VTSDK::FORMAT_UYVY);
    field1.bValid = true;

    m_nCurFakeFrame = 1;
    m_tLastHWFrame = clock_type::now();
    note_captured();
    const uint64_t n = field0.nSeq;
    if (n != 0 && n != m_nFrameNumber + 1 && occurs(m_rateFrameOrder))
        std::printf("[%.3f] vtkrcapture: ERROR#3 map_fake_field old_frame=%ld -> new_frame=%ld, device '%s'\n",
                    since_start(), static_cast<long>(m_nFrameNumber), static_cast<long>(n), m_strName.c_str());
    m_nFrameNumber = n & 0xFFFFFFFFu;
    m_nLastHWTimestamp = field0.sysTime;

    track_audio_position(n, kFakeField);
    take_audio(n, a, -1, vAudio, posStart, posStop);

    const size_t s0 = unpacked_samples(static_cast<int>(field0.nVBISize));
    // There is no second buffer to take a size from, so the device's size for the second field is
    // used.
    const size_t black = unpacked_samples(m_nVbiSize[1]);
    if (!grow_scratch(s0 + black)) {
        if (occurs(ePE_Fatal_4))
            std::printf("vtkrcapture: INTERNAL ERROR #12 - can't allocate buffer[%d]\n",
                        static_cast<int>(2 * (s0 + black)));
        return false;
    }
    m_nPrintErrorState[ePE_Fatal_4] = 0;
    uint16_t* scratch = m_vVbi16Data.data();
    const uint32_t u = static_cast<uint32_t>(UnpackUYVY16(field0.pVBIData, field0.nVBISize, scratch, s0));
    // u is a multiple of four, so the black begins on a chroma sample as FillUYVY16 needs.
    FillUYVY16(scratch + u, black);
    field0.pVBIData = reinterpret_cast<uint8_t*>(scratch);
    field0.nVBISize = 2u * u;
    field1.pVBIData = reinterpret_cast<uint8_t*>(scratch + u);
    field1.nVBISize = 2u * black;
    if (!parse_vbi) {
        m_b_scte104 = false;
        return true;
    }
    if (u < 1)
        return true;
    // Zero samples and a zero stride for the second field keep the generated black lines out of
    // the parsers.
    parse_lines(field0, u, m_vBuffers[static_cast<size_t>(a)].vbi_stride, 0, 0);
    return true;
}

// Produces a frame without taking or freeing a buffer, so it can be called many times in a row on
// the same held fields. The number advances by one each time, which keeps times and audio running.
bool vt_mpln_input_device::repeat_last_frame(bool bUseFields, vt_capture_frame& field0, vt_capture_frame& field1, bool,
                                             std::vector<VTSDK::VTSound>& vAudio, uint64_t& posStart, uint64_t& posStop)
{
    // A message found in earlier lines is dropped with them.
    m_b_scte104 = false;
    const uint64_t n = m_nFrameNumber + 1;
    m_nFrameNumber = n;
    // Asked once, before the branches, so that one repeated frame counts as one occurrence
    // whichever text is printed.
    const bool print = occurs(ePE_FakeFrame);
    const int held0 = m_nLastFieldBufIndex[0], held1 = m_nLastFieldBufIndex[1];
    const int width = row().width;
    const size_t s0 = unpacked_samples(m_nVbiSize[0]);
    const size_t s1 = bUseFields ? unpacked_samples(m_nVbiSize[1]) : 0;
    auto view_black = [&](vt_capture_frame& f) {
        f.image.InitImage(m_blackImage.data(), m_blackImage.getSize(), m_blackImage.stride(),
                          VTSDK::FieldOrder_Progressive, VTSDK::FORMAT_UYVY);
        f.bValid = true;
    };
    // Made on first use; made again only when a later open chose a mode of
    // another size.
    auto make_black = [&](int rows) {
        if (m_blackImage.width() == width && m_blackImage.height() == rows)
            return false;
        m_blackImage.InitImage(width, rows, VTSDK::FieldOrder_Progressive, VTSDK::FORMAT_UYVY);
        m_blackImage.fill(VTSDK::VTColor::black());
        return true;
    };

    if (bUseFields) {
        // Repeating needs both fields; with one of them not held, as before the first captured
        // frame, black is shown even when repeating was chosen.
        if (m_eBadFrameUsage == eShowBlack || held0 < 0 || held1 < 0) {
            if (print)
                std::printf("[%.3f] vtkrcapture: Fake Frame %ld as Black fields, device '%s'\n", since_start(),
                            static_cast<long>(n), m_strName.c_str());
            if (make_black(row().height / 2) && grow_scratch(s0 + s1))
                FillUYVY16(m_vVbi16Data.data(), s0 + s1);
            view_black(field0);
            view_black(field1);
        } else {
            if (print)
                std::printf("[%.3f] vtkrcapture: Fake Frame %ld from fields %ld & %ld, device '%s'\n", since_start(),
                            static_cast<long>(n),
                            static_cast<long>(capture_number_of(m_vBuffers[static_cast<size_t>(held0)], true)),
                            static_cast<long>(capture_number_of(m_vBuffers[static_cast<size_t>(held1)], true)),
                            m_strName.c_str());
            // Used for the picture; the times, number and VBI it also writes are replaced in the
            // loop further down, which therefore has to come after it.
            fill_base_data(field0, held0, 0);
            fill_base_data(field1, held1, 1);
        }
    } else {
        if (m_eBadFrameUsage == eShowBlack || held0 < 0) {
            if (print)
                std::printf("[%.3f] vtkrcapture: Fake Frame %ld as Black frame, device '%s'\n", since_start(),
                            static_cast<long>(n), m_strName.c_str());
            if (make_black(row().height))
                grow_scratch(s0);
            view_black(field0);
        } else {
            if (print)
                std::printf("[%.3f] vtkrcapture: Fake Frame %ld from field %ld, device '%s'\n", since_start(),
                            static_cast<long>(n),
                            static_cast<long>(capture_number_of(m_vBuffers[static_cast<size_t>(held0)], false)),
                            m_strName.c_str());
            fill_base_data(field0, held0, 0);
        }
    }

    // The repeated picture gets times, number and silence of its own, no
    // time code and no board time; its VBI is what the scratch holds (the
    // last frame's lines, or black), as far as the scratch reaches.
    const vt_frame_clock clock(m_format);
    const size_t have = m_vVbi16Data.size();
    // The first field is served first. With 5000 samples in the scratch and 3840 wanted for each
    // field, the first gets 3840 and the second the remaining 1160.
    const size_t v0 = std::min(s0, have), v1 = std::min(s1, have - v0);
    vt_capture_frame* records[2] = {&field0, bUseFields ? &field1 : nullptr};
    for (int i = 0; i < 2; ++i) {
        vt_capture_frame* f = records[i];
        if (!f)
            continue;
        f->bTimecode = false;
        f->ptsStart = clock.frame_time(n);
        f->ptsStop = clock.frame_time(n + 1);
        f->nSeq = n;
        f->hwTime = 0;
        f->sysTime = 0;
        f->sysPts = 0;
        f->pVBIData = reinterpret_cast<uint8_t*>(m_vVbi16Data.data() + (i == 0 ? 0 : v0));
        f->nVBISize = 2u * (i == 0 ? v0 : v1);
        f->pDVBTeletextData = nullptr;
        f->nDVBTeletextSize = 0;
    }

    track_audio_position(n, kRepeat);
    const uint64_t block = m_stereo_format.block_align();
    posStart = m_nLastAudioSample * block;
    // No parser is involved, so the position goes straight to the frame's end and the silence
    // fills exactly the distance: starting 100 samples into a 1920-sample frame gives 1820.
    m_nLastAudioSample = clock.audio_sample(n + 1);
    posStop = m_nLastAudioSample * block;
    // An audio position at or past the frame's end yields no samples, and the comparison also
    // prevents the unsigned subtraction from wrapping.
    const uint64_t samples = posStop > posStart ? (posStop - posStart) / block : 0;
    vAudio.resize(m_nNumberOfAudioLines);
    // A pair whose sound cannot be set up or silenced becomes an empty sound; the frame itself is
    // still delivered.
    for (VTSDK::VTSound& sound : vAudio)
        if (samples == 0 || !sound.init(static_cast<size_t>(samples * block), m_stereo_format) ||
            !sound.silense(samples))
            sound = VTSDK::VTSound();
    return true;
}

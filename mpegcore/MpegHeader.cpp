#include "mpegcore/MpegHeader.h"

#include <algorithm>

#include "mpegcore/mpeg_bitstream.h"

namespace mpegcore {

namespace {

// An optional group of `bytes` bytes under its flag: read when it lies
// wholly inside what is left, else dropped with its flag. A group that does
// not fit fails the reader, and with it every group behind it.
template <class Read>
void optional(std::uint8_t& flag, ts_reader& r, std::size_t bytes, Read&& read)
{
    if (!flag)
        return;
    ts_reader group = r.sub(bytes);
    flag = !r.failed();
    if (flag)
        read(group);
}

void read_extension(ts_reader& e, adaptation_field& af)
{
    e.getBits<1>(af.ltw_flag);
    e.getBits<1>(af.piecewise_rate_flag);
    e.getBits<1>(af.seamless_splice_flag);
    e.getBits<5>(af.reserved2);
    optional(af.ltw_flag, e, 2, [&](ts_reader& g) {
        g.getBits<1>(af.ltw_valid_flag);
        g.getBits<15>(af.ltw_offset);
    });
    optional(af.piecewise_rate_flag, e, 3, [&](ts_reader& g) {
        g.getBits<2>(af.reserved3);
        g.getBits<22>(af.piecewise_rate);
    });
    optional(af.seamless_splice_flag, e, 5, [&](ts_reader& g) {
        g.getBits<4>(af.splice_type);
        g.getBits<3>(af.DTS_next_AU);
        g.getBits<1>(af.marker_bit);
        g.getBits<15>(af.DTS_next_AU1);
        g.getBits<1>(af.marker_bit1);
        g.getBits<15>(af.DTS_next_AU2);
        g.getBits<1>(af.marker_bit2);
    });
}

}  // namespace

bool decode_adaptation_field(const std::uint8_t* field, adaptation_field& af)
{
    const std::uint8_t length = field[0];
    if (length > kTsPacketSize - 5)
        return false;
    af.adaptation_field_length = length;
    if (length == 0)
        return true;

    ts_reader r(field + 1, length);
    r.getBits<1>(af.discontinuity_indicator);
    r.getBits<1>(af.random_access_indicator);
    r.getBits<1>(af.elementary_stream_priority_indicator);
    r.getBits<1>(af.PCR_flag);
    r.getBits<1>(af.OPCR_flag);
    r.getBits<1>(af.splicing_point_flag);
    r.getBits<1>(af.transport_private_data_flag);
    r.getBits<1>(af.adaptation_field_extension_flag);
    optional(af.PCR_flag, r, 6, [&](ts_reader& g) {
        g.getBits<33>(af.program_clock_reference_base);
        g.getBits<6>(af.reserved);
        g.getBits<9>(af.program_clock_reference_extension);
    });
    optional(af.OPCR_flag, r, 6, [&](ts_reader& g) {
        std::uint64_t base = 0;
        g.getBits<33>(base);
        af.original_program_clock_reference_base = static_cast<std::int64_t>(base);
        g.getBits<6>(af.reserved1);
        g.getBits<9>(af.original_program_clock_reference_extension);
    });
    optional(af.splicing_point_flag, r, 1, [&](ts_reader& g) { g.getBits<8>(af.splice_countdown); });
    std::uint8_t privateLength = 0;
    optional(af.transport_private_data_flag, r, 1, [&](ts_reader& g) { g.getBits<8>(privateLength); });
    optional(af.transport_private_data_flag, r, privateLength, [&](ts_reader& g) {
        af.transport_private_data_length = privateLength;
        g.getBytes(af.private_data_byte, privateLength);
    });
    optional(af.adaptation_field_extension_flag, r, 1,
             [&](ts_reader& g) { g.getBits<8>(af.adaptation_field_extension_length); });
    if (af.adaptation_field_extension_flag) {
        // The extension's own length bounds its fields too, as far as the
        // adaptation field reaches.
        ts_reader e = r.sub(std::min<std::size_t>(af.adaptation_field_extension_length, r.getLength()));
        read_extension(e, af);
    }
    return true;
}

}  // namespace mpegcore

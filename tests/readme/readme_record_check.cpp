// Judges what a README playout block put on the emulated wire, from the
// emulator's record of the node (readme_pipelines.sh runs it).
//
//   readme_record_check sdi <record> --pictures=N --level=DBFS --late=L
//   readme_record_check asi <record> --pictures=N --input=<ts file>
//
// It prints what it found, one figure a line, then each judgement that
// fails on stderr ("FAIL: ..."); the exit status is 0 when all hold, 1 when
// one fails, 2 for a wrong command line or an unreadable file. The figures
// it is given, and why, are in the script's table.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <linux/videodev2.h>

#include "tests/emulator/vtemu_wire.h"

namespace {

using packet = std::vector<uint8_t>;

int failures = 0;

void fail(const std::string& what)
{
    std::fflush(stdout);  // the figures first, then what fails
    std::fprintf(stderr, "FAIL: %s\n", what.c_str());
    ++failures;
}

[[noreturn]] void usage(const std::string& why)
{
    std::fprintf(stderr,
                 "readme_record_check: %s\n"
                 "usage: readme_record_check sdi <record> --pictures=N --level=DBFS --late=L\n"
                 "       readme_record_check asi <record> --pictures=N --input=<ts file>\n",
                 why.c_str());
    std::exit(2);
}

// A slot the board filled from a buffer the element queued; repeated slots
// and watchdog records carry nothing the element sent.
bool fresh(const vtemu::record& r)
{
    return r.header.buffer >= 0 && (r.header.flags & (vtemu::record_repeat | vtemu::record_watchdog)) == 0;
}

struct slots {
    size_t fresh = 0, repeats = 0, watchdog = 0;
};

slots count_slots(const std::vector<vtemu::record>& records)
{
    slots s;
    for (const auto& r : records) {
        if (r.header.flags & vtemu::record_watchdog)
            ++s.watchdog;
        else if (r.header.flags & vtemu::record_repeat)
            ++s.repeats;
        else if (fresh(r))
            ++s.fresh;
    }
    return s;
}

std::string slots_text(const std::vector<vtemu::record>& records, const slots& s)
{
    return std::to_string(records.size()) + " records: " + std::to_string(s.fresh) + " from queued buffers, " +
           std::to_string(s.repeats) + " repeated slots, " + std::to_string(s.watchdog) + " watchdog";
}

bool field_buffer(uint32_t field)
{
    return field == V4L2_FIELD_TOP || field == V4L2_FIELD_BOTTOM || field == V4L2_FIELD_ALTERNATE;
}

// ------------------------------------------------------------------ SDI

// A picture as it aired: one record, or the two field records of an
// interlaced multi-planar node (one field a buffer, each in a slot of its
// own), first field then second in consecutive slots.
struct picture {
    std::vector<const vtemu::record*> fields;
    bool same_as(const picture& o) const
    {
        if (fields.size() != o.fields.size())
            return false;
        for (size_t i = 0; i < fields.size(); ++i)
            if (fields[i]->header.picture_hash != o.fields[i]->header.picture_hash)
                return false;
        return true;
    }
};

int check_sdi(const std::vector<vtemu::record>& records, long min_pictures, double min_level, long max_late)
{
    const slots s = count_slots(records);
    std::printf("wire: %s\n", slots_text(records, s).c_str());

    // The element airs a picture again from a queued buffer when it has no
    // new one (and holds the last one after the end of the stream), so the
    // pictures counted are those that differ from the one before: the
    // README's test pattern changes in every picture (its noise patch).
    std::vector<picture> aired;
    long again = 0, field_records = 0;
    bool fields = false;
    for (size_t i = 0; i < records.size(); ++i) {
        const vtemu::record& r = records[i];
        if (!fresh(r))
            continue;
        picture p;
        if (!field_buffer(r.header.field)) {
            p.fields.push_back(&r);
        } else {
            fields = true;
            ++field_records;
            if (r.header.slot_field != 0 || i + 1 == records.size())
                continue;
            const vtemu::record& next = records[i + 1];
            if (!fresh(next) || !field_buffer(next.header.field) || next.header.slot_field != 1 ||
                next.header.slot != r.header.slot + 1)
                continue;
            p.fields = {&r, &next};
        }
        if (!aired.empty() && p.same_as(aired.back()))
            ++again;
        else
            aired.push_back(std::move(p));
    }
    const long pictures = static_cast<long>(aired.size());

    // Slots the board repeated between the element's first and last buffer
    // are slots it had nothing queued for: the element was late (a busy
    // machine starves its thread), and it then skips the pictures those
    // slots were due to show, as a live output does ("Each output frame
    // shows the newest queued picture due by then. The older ones are
    // skipped", docs/sdi-playout.md). That many pictures may be missing,
    // but never more than `max_late`: an output that misses most of its
    // slots airs next to nothing, however its misses are counted.
    size_t first = records.size(), last = 0, late_slots = 0;
    for (size_t i = 0; i < records.size(); ++i)
        if (fresh(records[i])) {
            first = std::min(first, i);
            last = i;
        }
    for (size_t i = first; i < last; ++i)
        late_slots += (records[i].header.flags & vtemu::record_repeat) != 0;
    const size_t slots_per_picture = fields ? 2 : 1;
    const long late = static_cast<long>((late_slots + slots_per_picture - 1) / slots_per_picture);
    const long excused = std::min(late, max_late);

    if (fields)
        std::printf("pictures: %ld aired whole (%ld field records), %ld more aired again\n", pictures, field_records,
                    again);
    else
        std::printf("pictures: %ld aired, %ld more aired again\n", pictures, again);
    std::printf("late: %zu slots repeated between the first and the last buffer (%ld pictures' time, %ld of them "
                "excused)\n",
                late_slots, late, excused);
    if (s.fresh == 0)
        fail("nothing aired: the record holds no slot from a queued buffer (" + slots_text(records, s) + ")");
    else if (pictures < min_pictures - excused)
        fail("pictures: " + std::to_string(pictures) + " aired, at least " + std::to_string(min_pictures) +
             (excused ? " less " + std::to_string(excused) + " late" : std::string()) + " wanted" +
             (late > excused ? " (" + std::to_string(late) + " pictures' time repeated, at most " +
                                   std::to_string(max_late) + " excused)"
                             : std::string()));

    // The block's one sound line is channels 1 and 2 of the embedded group.
    // Its level is the RMS of both over every sample period of the pictures
    // counted, against a full-scale 24-bit word.
    double energy = 0;
    uint64_t periods = 0, nonzero = 0;
    long pictures_with_sound = 0;
    for (const picture& p : aired) {
        bool sound = false;
        for (const vtemu::record* r : p.fields) {
            const auto blob = r->blobs.find(vtemu::blob_type::audio);
            const uint32_t channels = r->header.audio_channels ? r->header.audio_channels : 4;
            if (blob == r->blobs.end() || channels < 2)
                continue;
            const std::vector<uint32_t> words = vtemu::audio_words(blob->second);
            for (size_t w = 0; w + channels <= words.size(); w += channels) {
                for (size_t c = 0; c < 2; ++c) {
                    // Bits 0-23 hold the sample, two's complement.
                    const int32_t v = static_cast<int32_t>(words[w + c] << 8) >> 8;
                    energy += static_cast<double>(v) * v;
                    if (v != 0) {
                        ++nonzero;
                        sound = true;
                    }
                }
                ++periods;
            }
        }
        pictures_with_sound += sound;
    }
    const double full_scale = 8388608.0;  // 2^23
    const double level =
        periods && energy > 0 ? 10 * std::log10(energy / (2.0 * periods) / (full_scale * full_scale)) : -INFINITY;
    std::printf("sound line 1: level %.1f dBFS over %llu sample periods; %llu of %llu samples non-zero; "
                "%ld of %ld pictures carry sound\n",
                level, static_cast<unsigned long long>(periods), static_cast<unsigned long long>(nonzero),
                static_cast<unsigned long long>(2 * periods), pictures_with_sound, pictures);
    if (pictures > 0 && !(level >= min_level)) {
        char text[160];
        if (nonzero == 0)
            std::snprintf(text, sizeof text,
                          "sound line 1: silent over the %ld pictures aired (level at least %.1f dBFS wanted)",
                          pictures, min_level);
        else
            std::snprintf(text, sizeof text, "sound line 1: level %.1f dBFS, at least %.1f dBFS wanted", level,
                          min_level);
        fail(text);
    }
    return failures ? 1 : 0;
}

// ------------------------------------------------------------------ ASI

uint16_t pid_of(const packet& p)
{
    return static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]);
}

bool is_null(const packet& p)
{
    return pid_of(p) == 0x1FFF;
}

bool has_pcr(const packet& p)
{
    return (p[3] & 0x20) && p[4] > 0 && (p[5] & 0x10);
}

// A packet that starts a video PES (stream id 0xE0-0xEF): one a picture in
// the streams the README's ffmpeg line makes.
bool starts_picture(const packet& p)
{
    if (!(p[1] & 0x40) || !(p[3] & 0x10))
        return false;
    size_t at = 4;
    if (p[3] & 0x20)
        at += 1 + static_cast<size_t>(p[4]);
    return at + 4 <= p.size() && p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1 && (p[at + 3] & 0xF0) == 0xE0;
}

// The packets on the wire, in order, those cut between two buffers joined.
std::vector<packet> aired_packets(const std::string& path, size_t& bad)
{
    const std::vector<vtemu::played_buffer> played = vtemu::read_played(path);
    uint64_t symbols_per_buffer = 0;
    for (const auto& b : played)
        symbols_per_buffer = std::max<uint64_t>(symbols_per_buffer, b.symbols.size() / 5 * 4);
    return vtemu::asi_packets(vtemu::decode_asi_buffers(played, symbols_per_buffer, bad));
}

int check_asi(const std::vector<vtemu::record>& records, const std::string& path, long min_pictures,
              const std::string& input)
{
    const slots s = count_slots(records);
    std::printf("wire: %s\n", slots_text(records, s).c_str());

    std::ifstream in(input, std::ios::binary);
    if (!in)
        usage("cannot read " + input);
    const std::vector<uint8_t> ts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<packet> sent;
    size_t sent_nulls = 0;
    for (size_t i = 0; i + 188 <= ts.size(); i += 188) {
        packet p(ts.begin() + static_cast<long>(i), ts.begin() + static_cast<long>(i + 188));
        if (p[0] != 0x47)
            usage(input + ": no sync byte at " + std::to_string(i) + " (a stream of 188-byte packets is wanted)");
        if (is_null(p))
            ++sent_nulls;
        else
            sent.push_back(std::move(p));
    }
    // The element drops the packets before the first PCR: they have no time.
    size_t first_pcr = 0;
    while (first_pcr < sent.size() && !has_pcr(sent[first_pcr]))
        ++first_pcr;

    size_t bad = 0;
    const std::vector<packet> wire = aired_packets(path, bad);
    // Null packets (PID 0x1FFF) on either side are stuffing, not content.
    // Every other packet of the file from the first PCR on must air once, in
    // the file's order; a wire packet that is not the next one due is looked
    // for further on (packets skipped) and otherwise counted as extra.
    size_t next = 0, first_aired = sent.size(), skipped = 0, extra = 0, wire_nulls = 0, pictures = 0;
    std::string first_skip, first_extra;
    for (size_t w = 0; w < wire.size(); ++w) {
        const packet& p = wire[w];
        if (is_null(p)) {
            ++wire_nulls;
            continue;
        }
        size_t found = next;
        while (found < sent.size() && sent[found] != p)
            ++found;
        if (found == sent.size()) {
            if (first_extra.empty())
                first_extra = "wire packet " + std::to_string(w) + " (PID " + std::to_string(pid_of(p)) + ")";
            ++extra;
            continue;
        }
        if (first_aired == sent.size())
            first_aired = found;
        else if (found > next) {
            if (first_skip.empty())
                first_skip = found - next == 1
                                 ? "file packet " + std::to_string(next)
                                 : "file packets " + std::to_string(next) + " to " + std::to_string(found - 1);
            skipped += found - next;
        }
        pictures += starts_picture(p);
        next = found + 1;
    }
    const size_t matched = first_aired == sent.size() ? 0 : next - first_aired - skipped;
    const size_t lead = first_aired == sent.size() ? sent.size() : first_aired;
    const size_t tail = first_aired == sent.size() ? 0 : sent.size() - next;
    std::printf("packets: %zu in the file (%zu null, not counted), the first PCR in packet %zu; "
                "%zu on the wire (%zu null); %zu symbols neither data nor idle\n",
                sent.size(), sent_nulls, first_pcr, wire.size(), wire_nulls, bad);
    std::printf("packets: %zu of the file aired in order; %zu missing before the first aired, %zu skipped "
                "between, %zu missing at the end; %zu extra\n",
                matched, lead, skipped, tail, extra);
    std::printf("pictures: %zu aired (video PES starts)\n", pictures);

    if (s.fresh == 0 || matched == 0) {
        fail("nothing aired: no packet of " + input + " is on the wire (" + slots_text(records, s) + ", " +
             std::to_string(wire.size()) + " packets decoded)");
        return 1;
    }
    if (lead > first_pcr)
        fail("packets: the first " + std::to_string(lead) + " of the file did not air; only the " +
             std::to_string(first_pcr) + " before its first PCR may be dropped");
    if (skipped)
        fail("packets: " + std::to_string(skipped) + " of the file did not air, the first: " + first_skip);
    if (tail)
        fail("packets: the last " + std::to_string(tail) + " of the file did not air");
    if (extra)
        fail("packets: " + std::to_string(extra) +
             " on the wire are not the file's next ones, the first: " + first_extra);
    if (bad)
        fail("symbols: " + std::to_string(bad) + " neither data nor idle");
    if (static_cast<long>(pictures) < min_pictures)
        fail("pictures: " + std::to_string(pictures) + " aired, at least " + std::to_string(min_pictures) + " wanted");
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        usage("too few arguments");
    const std::string what = argv[1], path = argv[2];
    std::map<std::string, std::string> opt;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        const size_t eq = a.find('=');
        if (a.rfind("--", 0) != 0 || eq == std::string::npos)
            usage("not an option: " + a);
        opt[a.substr(2, eq - 2)] = a.substr(eq + 1);
    }
    auto take = [&](const char* name) {
        const auto it = opt.find(name);
        if (it == opt.end())
            usage(std::string("--") + name + "= is missing");
        std::string v = it->second;
        opt.erase(it);
        return v;
    };
    auto number = [&](const char* name) {
        const std::string v = take(name);
        char* end = nullptr;
        const double d = std::strtod(v.c_str(), &end);
        if (v.empty() || *end)
            usage(std::string("--") + name + "=" + v + " is not a number");
        return d;
    };
    if (what != "sdi" && what != "asi")
        usage("unknown check " + what);
    const long pictures = static_cast<long>(number("pictures"));
    double level = 0;
    long late = 0;
    std::string input;
    if (what == "sdi") {
        level = number("level");
        late = static_cast<long>(number("late"));
        if (late < 0)
            usage("--late= must not be negative");
    } else
        input = take("input");
    if (!opt.empty())
        usage("unknown option --" + opt.begin()->first);

    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        usage("cannot read " + path);
    std::fclose(f);
    const std::vector<vtemu::record> records = vtemu::read_records(path);
    if (records.empty()) {
        std::printf("wire: no record\n");
        fail("nothing aired: " + path + " holds no complete record");
        return 1;
    }
    return what == "sdi" ? check_sdi(records, pictures, level, late) : check_asi(records, path, pictures, input);
}

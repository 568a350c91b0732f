// The README test's judge of an SDI playout record (readme_record_check),
// run on records made here slot by slot: what it lets pass and what it
// fails, above all how many pictures the slots the board repeated mid-run
// may excuse.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/emulator/harness/vtemu_harness.h"
#include "tests/emulator/vtemu_record.h"

namespace {

// The bound the README test gives (readme_pipelines.sh's table, `late=`).
constexpr long kLate = READMECHECK_LATE;

// A slot of the record: a picture (its number) or a repeat (-1).
using slots = std::vector<int>;

struct record_file {
    std::FILE* f = nullptr;
    explicit record_file(const std::string& path) : f(std::fopen(path.c_str(), "wb")) {}
    ~record_file()
    {
        if (f)
            std::fclose(f);
    }
    // One record: a fresh buffer carrying `picture` and a tone (channels 1
    // and 2 at half scale, or silence), or a slot the board repeated.
    void put(std::uint64_t slot, int picture, std::uint32_t field, std::uint32_t slot_field, bool tone)
    {
        vtemu::record_header h{};
        std::memcpy(h.magic, "VTRC", 4);
        h.header_size = sizeof h;
        h.slot = slot;
        h.field = field;
        h.slot_field = slot_field;
        h.audio_channels = 4;
        std::vector<std::uint8_t> audio;
        if (picture < 0) {
            h.buffer = -1;
            h.flags = vtemu::record_repeat;
        } else {
            h.buffer = picture % 4;
            h.picture_hash = 1000u + static_cast<std::uint64_t>(picture);
            h.blobs = 1;
            for (int n = 0; n < 960; ++n) {
                const double v = tone ? 0.5 * 8388607.0 * std::sin(2 * M_PI * 1000.0 * n / 48000.0) : 0.0;
                const std::uint32_t word = static_cast<std::uint32_t>(static_cast<std::int32_t>(v)) & 0xFFFFFFu;
                for (int c = 0; c < 4; ++c)
                    for (int b = 0; b < 4; ++b)
                        audio.push_back(static_cast<std::uint8_t>((c < 2 ? word : 0u) >> (8 * b)));
            }
        }
        std::fwrite(&h, sizeof h, 1, f);
        if (h.blobs) {
            const vtemu::blob_header bh{static_cast<std::uint32_t>(vtemu::blob_type::audio),
                                        static_cast<std::uint32_t>(audio.size())};
            std::fwrite(&bh, sizeof bh, 1, f);
            std::fwrite(audio.data(), audio.size(), 1, f);
        }
    }
};

// The record of an interlaced multi-planar output (two field records a
// picture, in consecutive slots) or a progressive one.
void write_record(const std::string& path, const slots& s, bool fields, bool tone)
{
    record_file r(path);
    ASSERT_NE(r.f, nullptr) << path;
    std::uint64_t slot = 1;
    for (int picture : s) {
        if (fields) {
            r.put(slot++, picture, V4L2_FIELD_TOP, 0, tone);
            r.put(slot++, picture, V4L2_FIELD_BOTTOM, 1, tone);
        } else {
            r.put(slot++, picture, V4L2_FIELD_NONE, 0, tone);
        }
    }
}

// Pictures 0 to n - 1; after picture `at`, `repeats` slots the board
// repeated (two field slots each on a field record) and the next `skipped`
// pictures missing, as an output whose thread was starved skips them.
slots run(int n, int at = 0, int repeats = 0, int skipped = 0)
{
    slots s;
    for (int k = 0; k < n; ++k) {
        if (k > at && k <= at + skipped)
            continue;
        s.push_back(k);
        if (k == at)
            s.insert(s.end(), static_cast<std::size_t>(repeats), -1);
    }
    return s;
}

}  // namespace

TEST(ReadmeRecordCheck, PicturesExcusedByRepeatedSlotsAreBounded)
{
    ASSERT_LT(kLate, 23) << "the bound must fail a run that aired 2 pictures of 25";
    const struct {
        const char* name;
        slots s;
        bool fields;
        bool tone;
        bool pass;
    } cases[] = {
        {"every picture, progressive", run(25), false, true, true},
        {"every picture, fields", run(25), true, true, true},
        // As measured on a busy machine: 4 field slots repeated, 2 pictures
        // skipped.
        {"2 skipped after 2 pictures' time repeated", run(25, 10, 2, 2), true, true, true},
        {"the bound's worth skipped", run(25, 5, static_cast<int>(kLate), static_cast<int>(kLate)), false, true, true},
        {"one more skipped than the bound excuses",
         run(25, 5, static_cast<int>(kLate) + 1, static_cast<int>(kLate) + 1), false, true, false},
        {"2 of 25 aired, 23 slots repeated between them", run(25, 0, 23, 23), false, true, false},
        {"2 of 25 aired, 24 field slots repeated between them", run(25, 0, 12, 23), true, true, false},
        {"skipped without a repeated slot", run(25, 5, 0, 1), false, true, false},
        {"silent", run(25), true, false, false},
        {"nothing but repeats", slots(25, -1), true, true, false},
    };
    vtemu::harness::temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string rec = dir.file("out.rec"), log = dir.file("out.log");
        write_record(rec, c.s, c.fields, c.tone);
        const std::string cmd = std::string(READMECHECK) + " sdi " + rec +
                                " --pictures=25 --level=-20 --late=" + std::to_string(kLate) + " >" + log + " 2>&1";
        const int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << cmd;
        std::string said;
        if (std::FILE* f = std::fopen(log.c_str(), "r")) {
            char buf[512];
            while (std::fgets(buf, sizeof buf, f))
                said += buf;
            std::fclose(f);
        }
        EXPECT_EQ(WEXITSTATUS(status), c.pass ? 0 : 1) << said;
    }
}

// The rule for a device that fails while the run plays: restarted after
// kDeadFor without a delivery, given up after kRestarts restarts in a row
// that delivered nothing, and never while the element waits for something
// else (the clock is not armed).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "vt_shared/vt_device_watch.h"

namespace {

using ms = std::chrono::milliseconds;
using verdict = vt_device_watch::verdict;

const char* name_of(verdict v)
{
    switch (v) {
    case verdict::wait:
        return "wait";
    case verdict::restart:
        return "restart";
    case verdict::give_up:
        return "give_up";
    }
    return "?";
}

// One step of a device's life, at a time in ms from the start.
struct step {
    long at;
    enum { arm, disarm, delivered, restarted, check } what;
    verdict expect = verdict::wait;
};

}  // namespace

TEST(DeviceWatch, RestartsADeadDeviceThenGivesUp)
{
    const long d = vt_device_watch::kDeadFor.count();
    const struct {
        const char* name;
        std::vector<step> steps;
    } cases[] = {
        {"delivering", {{0, step::arm}, {d - 1, step::check}, {d - 1, step::delivered}, {2 * d - 2, step::check}}},
        {"never armed: no verdict however long", {{0, step::check}, {100 * d, step::check}}},
        // Dead from the start: restarted every kDeadFor, given up once the
        // last restart has had its kDeadFor too.
        {"dead for good",
         {{0, step::arm},
          {d, step::check, verdict::restart},
          {d, step::restarted},
          {2 * d - 1, step::check},
          {2 * d, step::check, verdict::restart},
          {2 * d, step::restarted},
          {3 * d, step::check, verdict::restart},
          {3 * d, step::restarted},
          {4 * d - 1, step::check},
          {4 * d, step::check, verdict::give_up}}},
        // A delivery between restarts: the count starts again.
        {"got over after two restarts",
         {{0, step::arm},
          {d, step::restarted},
          {2 * d, step::restarted},
          {2 * d + 5, step::delivered},
          {3 * d + 4, step::check},
          {3 * d + 5, step::check, verdict::restart},
          {3 * d + 5, step::restarted},
          {4 * d + 5, step::restarted},
          {5 * d + 5, step::restarted},
          {6 * d + 5, step::check, verdict::give_up}}},
        // The time spent waiting for data (or for an input's signal) is not
        // the device's: disarmed, then armed afresh.
        {"waiting for data does not count",
         {{0, step::arm},
          {d - 10, step::disarm},
          {10 * d, step::check},
          {10 * d, step::arm},
          {11 * d - 1, step::check},
          {11 * d, step::check, verdict::restart}}},
        // A restart of the element's own (a fifo fault's) counts alike.
        {"restarts of the element's own count",
         {{0, step::arm},
          {10, step::restarted},
          {20, step::restarted},
          {30, step::restarted},
          {d + 29, step::check},
          {d + 30, step::check, verdict::give_up}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vt_device_watch w;
        const auto t0 = vt_device_watch::clock::time_point{} + std::chrono::hours(1);
        for (const step& s : c.steps) {
            const auto now = t0 + ms(s.at);
            switch (s.what) {
            case step::arm:
                w.arm(now);
                break;
            case step::disarm:
                w.disarm();
                break;
            case step::delivered:
                w.delivered(now);
                break;
            case step::restarted:
                w.restarted(now);
                break;
            case step::check:
                EXPECT_STREQ(name_of(w.check(now)), name_of(s.expect)) << "at " << s.at << " ms";
                break;
            }
        }
    }
}

TEST(DeviceWatch, ANewRunForgetsTheRestartsAndTestsMayShortenTheBound)
{
    vt_device_watch w;
    w.set_dead_for(ms(100));
    const auto t0 = vt_device_watch::clock::time_point{} + std::chrono::hours(1);
    w.arm(t0);
    for (int i = 1; i <= 3; ++i)
        w.restarted(t0 + ms(100 * i));
    EXPECT_TRUE(w.exhausted());
    EXPECT_EQ(w.check(t0 + ms(400)), verdict::give_up);
    EXPECT_EQ(w.dead_words(vt_device_way::output, t0 + ms(2600)), "has played nothing for 3 s, through 3 restarts");
    w.forget();
    EXPECT_FALSE(w.exhausted());
    EXPECT_EQ(w.check(t0 + ms(10000)), verdict::wait);
    w.arm(t0 + ms(10000));
    EXPECT_EQ(w.check(t0 + ms(10100)), verdict::restart);
    EXPECT_EQ(w.dead_words(vt_device_way::input, t0 + ms(11000)), "has captured nothing for 1 s, through 0 restarts");
}

#include "vt_common/vt_alarm_clock.h"

namespace {

class vt_system_alarm_clock final : public vt_alarm_clock {
public:
    std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
    std::time_t wall_now() const override { return std::time(nullptr); }
};

}  // namespace

const std::shared_ptr<const vt_alarm_clock>& vt_alarm_clock::system()
{
    static const std::shared_ptr<const vt_alarm_clock> clock = std::make_shared<vt_system_alarm_clock>();
    return clock;
}

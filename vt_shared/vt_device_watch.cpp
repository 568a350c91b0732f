#include "vt_shared/vt_device_watch.h"

std::string vt_device_watch::dead_words(vt_device_way way, clock::time_point now) const
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_tLastDelivery).count();
    // Whole seconds, rounded: the bound is whole seconds.
    const long long s = ms < 0 ? 0 : (ms + 500) / 1000;
    return std::string(way == vt_device_way::input ? "has captured nothing for " : "has played nothing for ") +
           std::to_string(s) + " s, through " + std::to_string(m_nRestarts) +
           (m_nRestarts == 1 ? " restart" : " restarts");
}

#include "vt_kr_capture/vt_alsa_detect_type.h"

#include <chrono>
#include <thread>

namespace {
constexpr int kRounds = 10;
constexpr std::chrono::milliseconds kIdle{40};
}  // namespace

vt_alsa_detect_type::vt_alsa_detect_type() : m_device(m_statistics)
{
}

std::vector<std::shared_ptr<vt_sdi_burst>> vt_alsa_detect_type::detect(const std::string& strAlsaName,
                                                                       uint32_t nNumberOfAudioLines)
{
    std::vector<std::shared_ptr<vt_sdi_burst>> readers;
    readers.reserve(nNumberOfAudioLines);
    for (uint32_t i = 0; i < nNumberOfAudioLines; ++i)
        readers.push_back(std::make_shared<vt_sdi_burst>());
    if (nNumberOfAudioLines == 0)
        return readers;

    if (m_device.open_device(strAlsaName, false, nNumberOfAudioLines, false) && m_device.start_capture()) {
        std::vector<VTSDK::VTSound> sounds;
        // The rounds are 40 ms apart whatever each one read: a device that
        // delivers in real time has a few milliseconds ready at a time, and
        // rounds run back to back would see less than one burst (32 ms).
        for (int round = 0; round < kRounds; ++round) {
            if (round > 0)
                std::this_thread::sleep_for(kIdle);
            uint64_t ptsStart, ptsStop, posStart, posStop;
            if (!m_device.map_frame(ptsStart, ptsStop, posStart, posStop, sounds))
                continue;
            // Positions in bytes of each pair's own samples.
            const uint64_t pairs = m_device.get_internal_format().channels() / 2u;
            const uint64_t pos = pairs ? posStart / pairs : posStart;
            for (size_t i = 0; i < readers.size() && i < sounds.size(); ++i) {
                VTSDK::VTSound& s = sounds[i];
                if (s.data() && s.size())
                    readers[i]->push_data(pos, s.data(), s.samples() * s.format().block_align(),
                                          s.format().bit_per_sample() == 32);
            }
            m_device.unmap_frame();
        }
        m_device.stop_capture();
    }
    m_device.close_device();
    return readers;
}

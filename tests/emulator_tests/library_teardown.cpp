// At the end of the run alsa-lib and GStreamer give back what they keep for
// the process's life (alsa-lib's global configuration, GStreamer's registry
// and plug-ins), as both offer to: the sanitizer build's leak check then
// looks at what is left rather than excusing their caches.
#include <alsa/asoundlib.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

namespace {

class library_teardown : public ::testing::Environment {
public:
    void TearDown() override
    {
        snd_config_update_free_global();
        if (gst_is_initialized())
            gst_deinit();
    }
};

const auto* const g_teardown = ::testing::AddGlobalTestEnvironment(new library_teardown);

}  // namespace

#include "dictation/sound_server_recorder.h"

#include <gtest/gtest.h>

#include "audio/setting_keys.h"
#include "dictation_fakes.h"
#include "platform/user_defaults.h"
#include "support/temp_dir.h"

namespace dorvu::dictation::test {
namespace {

// Before any start has asked the sound server, the notices name the microphone picked in the
// settings, or, with none picked, say "The microphone" at the head of their sentence.
TEST(SoundServerRecorder, TheMicrophoneIsNamedBeforeTheServerIsAsked) {
  struct Case {
    const char* name;
    std::string picked;
    std::string named;
  };
  const std::vector<Case> cases{{"none picked", "", "The microphone"},
                                {"one picked", "alsa_input.usb-Headset", "alsa_input.usb-Headset"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dorvu::test::TempDir dir;
    UserDefaults defaults{dir / "settings.json", {}};
    if (!c.picked.empty()) defaults.put(settings::kSelectedMicID, c.picked);
    InlineExecutor main;
    bool asked = false;
    SoundServerRecorder recorder(
        [&asked]() -> Result<std::shared_ptr<pulse::PulseClient>> {
          asked = true;
          return std::shared_ptr<pulse::PulseClient>{};
        },
        main, defaults, {});
    EXPECT_EQ(recorder.microphoneName(), c.named);
    EXPECT_FALSE(asked) << "naming the microphone reached the sound server";
  }
}

}  // namespace
}  // namespace dorvu::dictation::test

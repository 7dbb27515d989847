#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/alive_token.h"
#include "platform/http/http_client.h"
#include "platform/notification_center.h"
#include "platform/serial_queue.h"
#include "storage/keychain_helper.h"
#include "ui/readaloud/read_aloud_settings_model.h"

namespace dorvu {
class UserDefaults;
}
namespace dorvu::readaloud {
class LocalVoice;
class ReadAloudPlan;
class VoiceSamples;
}  // namespace dorvu::readaloud

namespace dorvu::ui {

// Posted on the main thread when the state of a voice on this computer changed (a download's
// progress or its end), so that an open section shows it.
inline constexpr const char* kLocalVoiceChanged = "dorvuLocalVoiceChanged";

// What the read-aloud settings reach beyond the settings themselves.
struct ReadAloudSettingsServices {
  UserDefaults* defaults = nullptr;
  Executor* main = nullptr;
  Executor* worker = nullptr;  // the keyring and the voices request
  std::function<KeychainHelper::APIKeyLookup()> readKey;
  std::function<bool(const std::string& key)> saveKey;
  std::function<Result<http::Response>(const http::Request&)> send;
  std::string baseURL;
  readaloud::VoiceSamples* samples = nullptr;
  const readaloud::ReadAloudPlan* plan = nullptr;
  std::function<readaloud::LocalVoice*(const std::string& language)> localVoice;
  std::function<LocalVoiceStatus()> localStatus;
  std::function<void()> downloadLocalVoice;
  // The outputs to choose from, asked on the worker (the sound server may keep it waiting);
  // nothing when the sound server did not list them.
  std::function<std::optional<std::vector<ReadAloudSettingsInputs::Output>>()> outputs;
  // The dictation language the sample is read in ("en" when none is set).
  std::function<std::string()> dictationLanguage;
  std::function<bool()> localMode;
};

// The section's state and its operations, with no Qt: the settings are written at once; the key
// and the user's voices are loaded whenever the cloud voice is chosen and after each Save; the
// last load to start is the one whose result shows. Lives on the main thread.
class ReadAloudSettingsController {
 public:
  ReadAloudSettingsController(ReadAloudSettingsServices services, std::string shortcutDisplay, bool canOpenPrivacy);
  ~ReadAloudSettingsController();

  ReadAloudSettingsInputs inputs() const;
  ReadAloudSettingsContent content() const { return ReadAloudSettingsContent::make(inputs()); }

  void setProvider(const std::string& provider);
  void setVoice(const std::string& voiceID);
  void setModel(const std::string& model);
  void setSpeed(double speed);
  void setTranslateTo(const std::string& code);
  void setLocalVoice(const std::string& voice);
  void setOutput(const std::string& sink);

  // When the section is shown and whenever the provider changes.
  void loadKeyAndVoices();
  // When the section is shown: the outputs are asked for on the worker and shown once known.
  void loadOutputs();
  // The field's text goes at once; the key is stored on the worker, then loaded again.
  void saveKey(const std::string& keyField);
  void playSample();
  void downloadLocalVoice();

  // After every change of what the section shows.
  std::function<void()> onChange;

 private:
  void changed();

  ReadAloudSettingsServices m_s;
  std::string m_shortcutDisplay;
  bool m_canOpenPrivacy;
  AliveToken m_alive;
  ReadAloudKeyState m_keyState = ReadAloudKeyState::unknown;
  std::vector<readaloud::ElevenLabs::Voice> m_voices;
  std::optional<std::string> m_voicesNote;
  std::optional<std::string> m_sampleNote;
  uint64_t m_load = 0;  // the newest load; older answers are dropped
  std::optional<std::vector<ReadAloudSettingsInputs::Output>> m_outputs;
  uint64_t m_outputsLoad = 0;
  ObserverToken m_voiceWatch;
};

}  // namespace dorvu::ui

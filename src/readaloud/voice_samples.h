#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/alive_token.h"
#include "platform/http/http_client.h"
#include "platform/serial_queue.h"
#include "readaloud/local_voice.h"
#include "storage/keychain_helper.h"

namespace dorvu::readaloud {

class ReadAloudPlayer;

// The voice samples of the read-aloud settings: a recorded sample shipped with the program, a
// cloud sample (cached, so that a repeated sample costs nothing) or a sample spoken by a voice
// on this computer. At most one sounds: every new sample stops the one before, and a sample
// begun before the latest stop does nothing more once it notices. Samples never touch a running
// reading. Lives on the main thread; the key read, the request, the sound's start and local
// synthesis run on the worker.
class VoiceSamples {
 public:
  struct Services {
    Executor* main = nullptr;
    Executor* worker = nullptr;
    std::function<KeychainHelper::APIKeyLookup()> readKey;             // blocking
    std::function<Result<http::Response>(const http::Request&)> send;  // blocking
    std::function<std::shared_ptr<ReadAloudPlayer>(int sampleRateHz)> makePlayer;
    // The folder of recorded samples ("VoiceSamples" among the program's resources), if any.
    std::optional<std::filesystem::path> recordedFolder;
    // Decodes a recorded sample; none when it cannot be played.
    std::function<std::optional<SpokenAudio>(const std::filesystem::path&)> decode;
    std::string baseURL;
  };
  using Done = std::function<void(std::optional<std::string> message)>;

  explicit VoiceSamples(Services services);
  ~VoiceSamples();

  // The sample sentence of a sample language ("sv", "no", "da", else English), as written.
  static std::string sampleSentence(const std::string& language);
  // voice | model | speed with two decimals | language.
  static std::string sampleKey(const std::string& voice, const std::string& model, double speed,
                               const std::string& language);

  // The recorded sample "<voice>-<language>.m4a", or none.
  std::optional<std::filesystem::path> sampleURL(const std::string& voiceID, const std::string& language) const;
  // Plays a recorded sample; false when there is none or it cannot be played.
  bool playRecorded(const std::filesystem::path& file);
  // The sample text (in spoken form) with the cloud voice; `done` gets none once the sound
  // started, or the message of what went wrong; a superseded sample reports nothing.
  void playCloud(const std::string& text, const std::string& voiceID, const std::string& model, double speed,
                 const std::string& language, Done done);
  // The sample text spoken by a voice on this computer.
  void playLocal(const std::string& text, const std::string& language, LocalVoice* voice);
  // Ends every sample.
  void stopSamples();

  int generation() const { return m_generation; }
  size_t cachedCount() const { return m_cache.size(); }

 private:
  void playData(std::vector<float> samples, int generation, Done done);

  Services m_s;
  AliveToken m_alive;
  int m_generation = 0;
  std::stop_source m_sampleTask;
  std::shared_ptr<ReadAloudPlayer> m_samplePlayer;
  std::map<std::string, std::string> m_cache;  // PCM replies by sample key, for the life of the program
};

}  // namespace dorvu::readaloud

#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "meeting/meeting_voices.h"
#include "platform/uuid.h"
#include "storage/transcript.h"

namespace dorvu {
class Executor;
class TranscriptStore;
}  // namespace dorvu

namespace dorvu::transcripts {

// Finds the voices of a finished meeting that has none (speakers were off, or finding them
// failed), on the user's request from the meeting's page. One run per meeting at a time; the
// diariser works off the main executor, everything else runs on it.
class SpeakerRunner : public std::enable_shared_from_this<SpeakerRunner> {
 public:
  struct Dependencies {
    TranscriptStore* store = nullptr;
    std::shared_ptr<meeting::OfflineDiarizer> diarizer;
    std::function<meeting::VoiceProfiles*()> voiceProfiles;
    // Runs the long work off the main executor.
    std::function<void(std::function<void()>)> background;
  };

  static std::shared_ptr<SpeakerRunner> create(Executor& main, Dependencies deps);

  // A done meeting without voices whose others' track is still kept.
  bool canRun(const Transcript& t) const;
  // Ignored while the meeting's voices are being found already. `message` gets what the user
  // should read when the run ends without voices; it is not called after a success.
  void run(const Transcript& t, std::function<void(const std::string&)> message);
  bool isRunning(const Uuid& id) const { return m_running.count(id) > 0; }

  // Whenever `running` changes.
  std::function<void()> onChange;

 private:
  SpeakerRunner(Executor& main, Dependencies deps) : m_main(main), m_deps(std::move(deps)) {}
  void found(const Uuid& id, Result<meeting::FoundVoices> result, std::function<void(const std::string&)> message);
  void end(const Uuid& id);

  Executor& m_main;
  Dependencies m_deps;
  std::set<Uuid> m_running;
};

}  // namespace dorvu::transcripts

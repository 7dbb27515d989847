#pragma once

#include <functional>
#include <memory>

#include "platform/alive_token.h"

namespace dorvu {
class UserDefaults;
class TranscriptStore;
class DictionaryStore;
namespace meeting {
class VoiceProfiles;
}
namespace ui {
class TranscriptWindow;
}
}  // namespace dorvu

namespace dorvu::app {

class Scheduler;

// The developer switch "debugOpenTranscript": once the transcript store has loaded, the stored
// transcript with that id opens in a window of its own with its player. Until the main window
// shows transcripts, this is how one is read, played and edited. Nothing happens without the
// developer hooks, without the setting, or for an id the store does not hold (logged).
class DebugTranscriptWindow {
 public:
  struct Services {
    Scheduler& loop;
    UserDefaults& defaults;
    std::function<TranscriptStore*()> store;
    std::function<DictionaryStore*()> dictionary;
    std::function<meeting::VoiceProfiles*()> voices;
  };

  // Nothing when the switch is off or hooks are not allowed.
  static std::unique_ptr<DebugTranscriptWindow> open(Services services);
  ~DebugTranscriptWindow();

  ui::TranscriptWindow* window() const { return m_window.get(); }

 private:
  explicit DebugTranscriptWindow(Services services);
  void tryOpen(int attempt);

  Services m_s;
  std::unique_ptr<ui::TranscriptWindow> m_window;
  AliveToken m_alive;
};

}  // namespace dorvu::app

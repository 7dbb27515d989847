#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/alive_token.h"
#include "platform/log_sink.h"
#include "platform/notification_center.h"

namespace dorvu {
class UserDefaults;
}

namespace dorvu::app {

class Scheduler;

// The application-wide notifications that reach the meetings: the window's meeting toggle, a
// change of the installed models (which also concerns the queue and the dictation model) and a
// new language for the running meeting. Observers are removed with this object; their work runs
// on the main thread.
class MeetingEntryPoints {
 public:
  struct Services {
    NotificationCenter& center;
    Scheduler& main;
    UserDefaults& defaults;
    // The meetings' actions ("toggleMeetingFromWindow"); false when they cannot act yet.
    std::function<bool(std::string_view action)> perform;
    // The transcription queue's worker, started when it is not running.
    std::function<void()> wakeQueue;
    // Lets a meeting that waits for its model go on; absent while the session cannot.
    std::function<void()> sessionModelsChanged;
    std::function<bool(const std::string& model)> isInstalled;
    std::function<void()> refreshStatusPanel;
    std::function<void(const std::string& model)> warmUp;
    // The running meeting's language; absent while the session cannot change it.
    std::function<void(const std::string& language)> changeLanguage;
    LogSink log;
  };

  explicit MeetingEntryPoints(Services services);
  ~MeetingEntryPoints() { m_alive.end(); }
  MeetingEntryPoints(const MeetingEntryPoints&) = delete;
  MeetingEntryPoints& operator=(const MeetingEntryPoints&) = delete;

  void toggleFromWindow();
  // `model`: the id of the model whose files changed, when the poster named one.
  void modelsChanged(const std::optional<std::string>& model);
  void changeLanguage(const std::string& language);

 private:
  Services m_s;
  AliveToken m_alive;
  ObserverToken m_toggle, m_models, m_language;
};

}  // namespace dorvu::app

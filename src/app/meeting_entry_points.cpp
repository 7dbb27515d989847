/*
 * Observes three application-wide notifications and carries each over to the main thread, where it
 * becomes a call on the services given at construction. The observers themselves only copy out
 * what they need and post it; the posted part tests the alive token before it touches the object.
 * Most services may be absent, and their step is then passed over.
 */
#include "app/meeting_entry_points.h"

#include <any>

#include "app/main_loop.h"
#include "platform/user_defaults.h"
#include "storage/notification_names.h"
#include "storage/setting_keys.h"

namespace dorvu::app {

using namespace notifications;

namespace {
// Posters may store the text as a std::string or a C string; a value of another type, or an empty
// C string, gives none.
std::optional<std::string> textOf(const std::any& value) {
  if (const auto* s = std::any_cast<std::string>(&value)) return *s;
  if (const auto* c = std::any_cast<const char*>(&value); c && *c) return std::string(*c);
  return std::nullopt;
}
}  // namespace

MeetingEntryPoints::MeetingEntryPoints(Services services) : m_s(std::move(services)) {
  auto& center = m_s.center;
  // Posters may be on any thread; the meetings are touched on the main one only, and only while
  // this object lives.
  std::weak_ptr<bool> alive = m_alive;
  m_toggle = ObserverToken(center, center.addObserver(dorvuToggleMeeting, [this, alive](const Notification&) {
    m_s.main.post([this, alive] {
      if (alive.lock()) toggleFromWindow();
    });
  }));
  m_models = ObserverToken(center, center.addObserver(dorvuModelsChanged, [this, alive](const Notification& n) {
    // The text is copied out now, since the notification is only borrowed for this call.
    m_s.main.post([this, alive, model = textOf(n.object)] {
      if (alive.lock()) modelsChanged(model);
    });
  }));
  m_language =
      ObserverToken(center, center.addObserver(dorvuChangeMeetingLanguage, [this, alive](const Notification& n) {
        auto it = n.userInfo.find("language");
        if (it == n.userInfo.end()) return;
        auto language = textOf(it->second);
        if (!language) return;
        m_s.main.post([this, alive, language = *language] {
          if (alive.lock()) changeLanguage(language);
        });
      }));
}

void MeetingEntryPoints::toggleFromWindow() {
  if (m_s.perform) m_s.perform("toggleMeetingFromWindow");
}

void MeetingEntryPoints::modelsChanged(const std::optional<std::string>& model) {
  if (m_s.sessionModelsChanged) m_s.sessionModelsChanged();
  if (m_s.wakeQueue) m_s.wakeQueue();
  const std::string dictationModel = m_s.defaults.get(settings::kWhisperModel);
  // The session and the queue hear of every change; the rest concerns only the dictation model
  // once its files are there. A notice that names another model, or none, ends here, as does one
  // about a model that was removed.
  if (!model || *model != dictationModel || !m_s.isInstalled || !m_s.isInstalled(*model)) return;
  if (m_s.refreshStatusPanel) m_s.refreshStatusPanel();
  if (m_s.warmUp) m_s.warmUp(*model);
}

void MeetingEntryPoints::changeLanguage(const std::string& language) {
  // Without this service the request is only logged.
  if (m_s.changeLanguage) return m_s.changeLanguage(language);
  if (m_s.log) m_s.log(LogLevel::Info, "Meeting: a running meeting keeps its language; it cannot change yet");
}

}  // namespace dorvu::app

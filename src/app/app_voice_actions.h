#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/alive_token.h"
#include "platform/focus/window_identity.h"
#include "platform/log_sink.h"
#include "voiceactions/spotify_controller.h"
#include "voiceactions/voice_action_dispatch.h"
#include "voiceactions/voice_action_outcomes.h"
#include "voiceactions/voice_action_runner.h"

namespace dorvu {
class Executor;
class NotesStore;
class SpokenNotes;
class UserDefaults;
class VoiceActionStore;
namespace reminders {
class ReminderService;
}
}  // namespace dorvu

namespace dorvu::app {

// The desktop as the voice actions see it: desktop entries for applications, xdg-open for files
// and links, and the X server's client list for the running applications, which are asked to
// close their windows (_NET_CLOSE_WINDOW) rather than being killed.
class DesktopWorkspace final : public VoiceActionWorkspace {
 public:
  bool hasApplication(const std::string& bundleID) const override;
  void openApplication(const std::string& bundleID) override;
  void openLink(const std::string& link) override;
  bool canOpenScheme(const std::string& scheme) const override;
  std::vector<AppQuitter::App> runningApps() const override;
  int quit(const std::string& bundleID) override;
  std::optional<std::string> frontmostAppName() const override;
};

// The name a window's program goes by wherever Dorvu names it (a note's "in …", the statistics):
// its desktop entry's name, else the id the dictation records it under; none for our own windows.
std::optional<std::string> programName(const focus::WindowIdentity& window,
                                       const std::vector<std::filesystem::path>& entryDirs);

// Spotify's desktop entry is there (the distribution's package or the Flatpak).
bool spotifyInstalled();

// What a dictation's voice action does once the gate lets it through: a reminder said with its
// text is added with its due time and confirmed; everything else goes to the runner, and the pill
// says what happened.
class AppVoiceActions {
 public:
  struct Deps {
    UserDefaults& defaults;
    LogSink log;
    std::function<VoiceActionStore*()> store;
    std::function<reminders::ReminderService*()> reminders;
    std::function<void(const std::string& title, const std::optional<std::string>& detail, double seconds)> toast;
    std::function<void(const std::string& page)> openPage;
    // Where Spotify's answers come back; none: Spotify is not driven in this run.
    Executor* main = nullptr;
    // Where spoken quick notes go; null while the store is not made (the note is logged then).
    std::function<NotesStore*()> notes;
    // Puts the dictated words on the clipboard when they must not be lost.
    std::function<void(const std::string& text)> putOnClipboard;
    // The toasts, the undo window, the done sound and the session count of the outcomes.
    VoiceActionOutcomes::Deps outcomes;
  };
  explicit AppVoiceActions(Deps deps);
  ~AppVoiceActions();

  // True when a voice action took the dictated text.
  bool tryVoiceAction(const std::string& text);
  void handleVoiceActionHit(const VoiceActionMatcher::Hit& hit, const std::optional<std::string>& text);
  // A voice action chosen in the command palette, run as if its phrase had been said once with
  // nothing after it; while a dictation is under way (`idle` false) only a toast says why not.
  void runFromPalette(const std::string& actionID, bool idle);
  // The controller of Spotify's player; none without a main executor.
  SpotifyController* spotify() const { return m_spotify.get(); }
  // The undo of the last outcome, asked by the dictation's undo window.
  VoiceActionOutcomes& outcomes() { return *m_outcomes; }

 private:
  std::string dictationLanguage() const;

  Deps m_d;
  DesktopWorkspace m_workspace;
  std::unique_ptr<SpokenNotes> m_notes;
  std::optional<std::string> m_lastNoteID;  // the note this run added, for its undo
  std::unique_ptr<VoiceActionOutcomes> m_outcomes;
  VoiceActionDispatch m_dispatch;
  std::unique_ptr<SpotifyController> m_spotify;
  AliveToken m_alive;
};

}  // namespace dorvu::app

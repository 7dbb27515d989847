#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/local_cleanup_engine.h"
#include "modes/app_mode_bindings.h"
#include "modes/auto_cloud_ask.h"
#include "modes/auto_mode_install.h"
#include "modes/coalesced_trigger.h"
#include "modes/mode_display.h"
#include "modes/mode_resolution.h"
#include "platform/alive_token.h"
#include "platform/log_sink.h"

namespace dorvu {
class ModeStore;
class UserDefaults;
}  // namespace dorvu

namespace dorvu::app {

// The mode a dictation runs in, inside the running application: resolution from the override,
// the app's bindings, auto-mode and the hand-chosen mode; the hold that keeps auto-mode's cloud
// picks from users who kept their dictations on this machine; picks from the menus with their
// temporary override; and the releases of that override. Everything runs on the main thread.
class DictationModes {
 public:
  enum class Hold { Proceed, HoldAndAsk, HoldQuietly };

  // A short message for the user: with a pill, a toast; without, a notification when it says
  // something final (the caller applies that rule).
  struct Notice {
    std::string title;
    std::string text;
    double seconds = 2;
    // A plain notice in the mode's colour, without the pill's symbol.
    std::optional<AccentColor> tint;
  };

  // A toast with buttons under the pill; the last action is the primary one.
  struct Prompt {
    std::string title;
    std::string text;
    double seconds = 12;
    std::vector<std::pair<std::string, std::function<void()>>> actions;
    bool awaitsAnswer = false;
    std::string symbol;  // the leading mark; empty: the check mark
    std::optional<AccentColor> tint;
  };

  struct Services {
    UserDefaults& defaults;
    std::function<ModeStore*()> store;  // null while the stores are not made
    std::function<ai::LocalCleanupAvailability(const std::string& language)> localAvailability;
    std::function<bool()> idle;  // no dictation runs
    std::function<void(const Notice&)> notice;
    // The mode shown on the pill changed (label, tooltip, accent).
    std::function<void(const ModeDisplay&)> showMode;
    // A display name for an application id; the id itself when none is known.
    std::function<std::string(const std::string& app)> appName;
    LogSink log;
    // Shows a prompt on the pill; false when there is no pill to show it on.
    std::function<bool(const Prompt&)> prompt;
    // Runs work on the main thread after a delay; nothing: never.
    std::function<void(double seconds, std::function<void()>)> after;
    // Whether the pill's toast waits for an answer (nothing replaces it then).
    std::function<bool()> toastAwaitsAnswer;
    // A desktop notification when there is no pill; false when it could not be posted.
    // A desktop notification; `shown` hears on the main loop whether one was shown.
    std::function<void(const std::string& title, const std::string& text, std::function<void(bool shown)> shown)>
        notify;
    std::function<bool()> hasPill;
    // A fresh look of the status panel when it is open.
    std::function<void()> refreshStatusPanel;
    // The number of custom modes after a change: the mode keys Ctrl+7 to Ctrl+9 follow it.
    std::function<void(size_t count)> customModeCount;
    // Whether the pill stands where a notch would be (the top of the screen); the notices of
    // auto-mode's pick go only there, where no mode badge shows the mode.
    std::function<bool()> pillAtTop;
  };

  explicit DictationModes(Services services);
  ~DictationModes();

  ModeResolution resolve(const std::optional<std::string>& app, const std::optional<std::string>& site,
                         bool useOverride) const;
  Hold holdDecision(const ModeResolution& resolution, const std::optional<std::string>& app,
                    const std::optional<std::string>& site) const;
  // The mode of a dictation that started in `app` (on `site` of a browser): Raw while
  // auto-mode's cloud pick is held.
  ModeRef dictationMode(const std::optional<std::string>& app,
                        const std::optional<std::string>& site = std::nullopt) const;
  // The mode the application in front would get now.
  ModeRef modeForFrontApp() const;

  // Picks from the menus, the status panel, the palette and the mode keys. Quiet picks say
  // nothing unless they make an override.
  bool selectBuiltIn(ai::CleanupMode mode, bool quiet);
  bool selectCustom(const Uuid& id, bool quiet);
  // After a change of the manual mode, the custom modes or the bindings: the status panel, the
  // pill's mode and the override follow.
  void modesDidChange();
  // Follows the store's custom modes and built-in bindings from now on: at once (the store may
  // still be loading its file) and after every change, a burst of them within one turn of the
  // main loop refreshing once. Once; false while there is no store.
  bool watchStore();
  // The pill shows the mode of the application in front.
  void refreshModeDisplay();
  // The pill shows the mode this dictation runs in, once the browser tab brought its site.
  void showDictationMode(const std::optional<std::string>& app, const std::optional<std::string>& site);

  // Events of the desktop and of the dictation.
  void frontAppChanged(const std::optional<std::string>& app);
  void appDidQuit(const std::optional<std::string>& app);
  void dictationEnded();
  // After a dictation whose text was ready: remembers the question when auto-mode's pick was held.
  void queueAutoCloudAsk(const std::optional<std::string>& app, const std::optional<std::string>& site = std::nullopt);
  // At the start of a dictation, and again once the browser tab was read: tells the user when
  // auto-mode picked another built-in mode than at the previous start.
  void announceAutoModePick(const std::optional<std::string>& app, const std::optional<std::string>& site);
  // The next question waiting (title, detail and the mode asked), taken off the queue. The
  // application is bound to Raw when it is taken; `answerAlways` binds the asked mode.
  struct Question {
    std::string app;
    ai::CleanupMode mode;
    AutoCloudAsk::Question text;
  };
  std::optional<Question> takeAutoCloudQuestion();
  void answerAlways(const Question& question);

  // The question whether to bind a mode picked twice by hand in one application to it. Asked
  // 0.6 s after the second pick; one that cannot be shown now stays for `askToBindMode`.
  void considerBindQuestion(const ModeRef& ref, const std::string& app);
  void askToBindMode();
  void bindModeFromQuestion(const ModeRef& ref, const std::string& app, bool sendsToAI);
  bool bindQuestionPending() const { return m_pendingBindAsk.has_value(); }
  bool autoCloudQuestionsWaiting() const { return !m_asks.empty(); }
  BindAskPolicy::Context bindAskContext(const ModeRef& ref, const std::optional<std::string>& app, int64_t picks) const;

  // The one announcement that auto-mode may use the cloud now. `watchSettings` remembers the
  // gate at launch; `settingsChanged` announces when the gate opened; `announceAutoModeWidening`
  // shows it when everything allows.
  void watchSettings();
  void settingsChanged();
  void announceAutoModeWidening();

  const ModeOverrideTracker& tracker() const { return m_tracker; }
  // Whether the built-in mode's clean-up would go to the cloud with these settings and language.
  static bool cleanupGoesToCloud(const UserDefaults& defaults, ai::CleanupMode mode);

 private:
  std::string language() const;
  bool localAvailable() const;
  void applySelection(const ModeRef& ref, bool quiet);
  void releaseOverrideIfBindingsChanged();
  void info(const std::string& line) const;
  void showMode(const ModeRef& shown);

  void undoBindFromQuestion(const ModeRef& ref, const std::string& app, const std::optional<ModeRef>& previous);
  bool usesCloud(const ModeRef& ref) const;
  void later(double seconds, std::function<void(DictationModes&)> work);

  Services m_s;
  ModeOverrideTracker m_tracker;
  std::optional<std::pair<std::string, ModeRef>> m_pendingBindAsk;
  // A notification of the widened auto-mode under way: its answer decides whether it was seen.
  bool m_announcing = false;
  std::optional<AutoModePolicy::AnnouncementGate> m_gate;
  AliveToken m_alive;
  AutoCloudAsk::PendingAsks m_asks;
  std::optional<ModeRef> m_lastDisplayed;
  std::unique_ptr<CoalescedTrigger> m_storeChanges;
  ModeStore* m_watched = nullptr;
  int m_storeToken = 0;
  // What the last change of the store showed: its other changes (the bind question's counts)
  // change nothing shown.
  std::optional<std::pair<std::vector<CustomMode>, BuiltInBindings>> m_seen;
  // The built-in mode of the previous dictation start; nothing after a custom mode.
  std::optional<ai::CleanupMode> m_lastStartedMode;
};

}  // namespace dorvu::app

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dictation/clipboard_keeper.h"
#include "dictation/dictation_services.h"
#include "dictation/dictation_spacing.h"
#include "platform/alive_token.h"
#include "platform/log_sink.h"
#include "storage/history_entry.h"

namespace dorvu {
class UserDefaults;
namespace x11 {
class KeySender;
}
}  // namespace dorvu

namespace dorvu::dictation {

class ClipboardKeeper;
class DictationFlow;
class Scheduler;

// The text of an entry as dictated, before the clean-up, as stored: only for a dictation (not a
// rewrite of a selection) whose raw text trimmed of white space is not empty and differs from the
// cleaned text trimmed the same way.
std::optional<std::string> beforeCleanupText(const HistoryEntry& entry);
// The newest entry's cleaned text when it holds more than white space.
std::optional<std::string> latestDictationText(const std::vector<HistoryEntry>& newestFirst);
// The cleaned texts of the newest entries that hold more than white space, at most `limit`,
// newest first.
std::vector<std::string> recentDictationTexts(const std::vector<HistoryEntry>& newestFirst, size_t limit);
// A text as one short line for a notice: its words joined by single spaces (line breaks and
// runs of blanks alike), cut after `limit` characters with "…".
std::string notePreview(const std::string& text, size_t limit = 48);

// A window of another application, as the window manager reports the active one.
struct ExternalWindow {
  int pid = 0;
  unsigned long window = 0;
  std::string name;
  bool operator==(const ExternalWindow&) const = default;
};

// The desktop's windows as pasting again needs them.
class WindowFocus {
 public:
  virtual ~WindowFocus() = default;
  virtual std::optional<ExternalWindow> front() = 0;
  // Asks the window manager to bring the window forward; false when the request failed.
  virtual bool activate(const ExternalWindow& window) = 0;
  // Whether its program still runs (its window still exists, for one that names no process).
  virtual bool running(const ExternalWindow& window) = 0;
};

// Copy and paste of the last dictation from the tray menu, the paste-last shortcut and the
// command palette. A paste asked for from our own menu first hands the focus back to the
// application that was in front before, waits until it really is, then pastes; an application
// that does not come forward gets the text on the clipboard with a hint. Main thread only.
class PasteAgain {
 public:
  struct Services {
    Scheduler& main;
    UserDefaults& defaults;
    LogSink log;
    DictationFlow& flow;
    ClipboardKeeper& keeper;
    x11::KeySender& keys;
    WindowFocus& windows;
    // The application in front with its bundle id, which picks the paste key (terminals differ).
    std::function<std::optional<FrontApp>()> frontApp;
    Pill& pill;
    int ownPid = 0;
    // Whether a capture of the selected text runs (rewrites); nothing: never.
    std::function<bool()> capturingSelection;
    // Whether this program's focused widget takes typed text; nothing: taken as yes.
    std::function<bool()> ownFieldTakesText;
    // Whether the application runs on Electron, which reads the clipboard late; nothing: never.
    std::function<bool(const FrontApp&)> isElectron;
  };

  static constexpr double kCheckInterval = 0.05;
  static constexpr int kChecks = 30;
  static constexpr double kSettleAfterFront = 0.15;

  explicit PasteAgain(Services services);
  ~PasteAgain();

  // The window in front changed; another application's becomes the one to hand the focus back to.
  void frontChanged(const std::optional<ExternalWindow>& front);
  const std::optional<ExternalWindow>& lastExternal() const { return m_lastExternal; }

  void copyLastDictation(const std::vector<HistoryEntry>& newestFirst);
  void copyLastRawDictation(const std::vector<HistoryEntry>& newestFirst);
  void pasteLastDictation(const std::vector<HistoryEntry>& newestFirst, bool fromMenu);
  void pasteLastRawDictation(const std::vector<HistoryEntry>& newestFirst, bool fromMenu);
  // A text with the space its delivery got (nothing: as it stands).
  void pasteAgain(const std::string& text, std::optional<DictationSpacing::Spacing> delivered, bool fromMenu);
  // One of the recent dictations, named by its text: with the space the newest entry that holds
  // it was delivered with.
  void pasteRecent(const std::string& text, const std::vector<HistoryEntry>& newestFirst, bool fromMenu);
  void showBusyNotice(bool quietWhileCapturing);
  std::optional<double> lastPasteAt() const { return m_lastPasteAt; }

 private:
  // A text on its way in, with the space its delivery got, when it was delivered in this run.
  struct Pasting {
    std::string text;
    std::optional<DictationSpacing::Spacing> delivered;
  };
  static Pasting spacedLikeDelivered(const HistoryEntry& entry, std::string text);
  void pasteAgain(Pasting text, bool fromMenu);
  bool busy() const;
  bool capturing() const;
  void waitUntilFrontmost(ExternalWindow app, int triesLeft, Pasting text);
  void finish(const ExternalWindow& app, bool cameForward, const Pasting& text);
  void pasteText(const Pasting& text);
  void pasted(const ClipboardKeeper::Result& borrowed, const std::string& app);
  void copyForManualPaste(const std::string& text);
  // `symbol`: the notice's own mark in the toast's green; empty: the pill's usual one.
  void notice(const std::string& title, const std::string& detail, double seconds, const std::string& symbol = {});
  void after(double seconds, std::function<void(PasteAgain&)> work);

  Services m_s;
  std::optional<ExternalWindow> m_lastExternal;
  std::optional<double> m_lastPasteAt;
  AliveToken m_alive;
};

}  // namespace dorvu::dictation

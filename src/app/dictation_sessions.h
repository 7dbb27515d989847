#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/cleanup_error.h"
#include "platform/alive_token.h"
#include "platform/log_sink.h"
#include "storage/history_entry.h"
#include "ui/home/locale_text.h"

namespace dorvu {
class Executor;
class UserDefaults;
}  // namespace dorvu

namespace dorvu::app {

// A modal question: the index of the button pressed comes back.
struct SessionAlert {
  std::string message;
  std::string informative;
  std::vector<std::string> buttons;
  bool operator==(const SessionAlert&) const = default;
};

struct SessionSavePanel {
  std::string title;
  std::string fileName;
  bool operator==(const SessionSavePanel&) const = default;
};

// A dictation session collects dictations in the history under one identifier (the setting
// "activeSessionID") instead of pasting them, until the user saves them as a text file, has
// them summarised by the cloud, or ends the session. It survives a restart: at launch the user
// is asked whether to resume it. Main thread only.
class DictationSessions {
 public:
  using Clock = std::chrono::system_clock;
  struct Services {
    Executor& main;
    UserDefaults& defaults;
    LogSink log;
    // The session's dictations, newest first; none while the history is not loaded.
    std::function<std::optional<std::vector<HistoryEntry>>(const std::string& sessionID)> sessionEntries;
    // Told the active session, so the history keeps all of its dictations.
    std::function<void(const std::optional<std::string>& sessionID)> historySession;
    // Runs once when the history has loaded.
    std::function<void(std::function<void()>)> whenHistoryLoaded;
    std::function<bool()> busy;
    // A pill message, and a pill notice (nothing without a pill when its text ends in "…").
    std::function<void(const std::string& title, const std::string& detail, double seconds)> toast;
    // A notice without `seconds` stays until it is dismissed; `symbol` leads it (empty: none).
    std::function<void(const std::string& title, const std::string& message, std::optional<double> seconds,
                       const std::string& symbol)>
        notice;
    std::function<void()> dismissToast;
    std::function<void(std::optional<int> count)> setPillCount;
    std::function<void()> refreshPanel;
    std::function<int(const SessionAlert&)> alert;
    std::function<void(const SessionSavePanel&, std::function<void(std::optional<std::filesystem::path>)>)> savePanel;
    // The cloud's summary task; the completion may come on any thread.
    std::function<void(const std::string& text, std::function<void(ai::CleanupOutcome)>)> summarize;
    std::function<void(const std::string& text)> copyToClipboard;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    std::function<std::string()> newIdentifier;
    // The interface's locale, whose medium date and short time the header ends with.
    std::function<ui::InterfaceLocale()> locale;
    // The header's date; default: medium date and short time in `locale`.
    std::function<std::string(Clock::time_point)> dateTimeText;
  };

  explicit DictationSessions(Services services);
  ~DictationSessions();
  DictationSessions(const DictationSessions&) = delete;
  DictationSessions& operator=(const DictationSessions&) = delete;

  std::optional<std::string> activeSession() const;
  // The active session's dictations, newest first; none without a session.
  std::vector<HistoryEntry> dictations() const;
  // The session key: ends an active session (asking first), else starts one.
  void toggleSession();
  void requestSessionStart();
  void startSession();
  void clearSession();
  void saveSession();
  void confirmEndSession();
  void saveAndEndSession();
  void summarizeSession(bool endAfter);
  // At launch: asks whether to resume the stored session, once the history has loaded.
  void offerSessionResume();

  // The text file: header, the optional summary, then one block per dictation as given.
  static std::string sessionText(const std::vector<HistoryEntry>& dictations, const std::optional<std::string>& summary,
                                 const std::string& dateTime);
  // "dorvu-session-2026-03-06-1430.txt" or "dorvu-session-summary-…".
  static std::string fileName(bool summary, Clock::time_point at);

 private:
  void save(const std::vector<HistoryEntry>& entries, std::function<void()> afterSave);
  void saveSummary(const ai::CleanupOutcome& outcome, const std::vector<HistoryEntry>& entries, bool endAfter);
  void panelClosed(const std::optional<std::filesystem::path>& file, bool isSummary, const std::string& text,
                   std::function<void()> afterSave);
  void log(LogLevel level, const std::string& line) const;

  Services m_s;
  bool m_waitingForHistory = false;
  AliveToken m_alive;
};

}  // namespace dorvu::app

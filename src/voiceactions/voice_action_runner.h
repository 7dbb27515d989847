#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/calendar.h"
#include "platform/log_sink.h"
#include "platform/reminders/reminder_service.h"
#include "storage/voice_action_store.h"
#include "voiceactions/app_quitter.h"

namespace dorvu {

// What the runner needs of the desktop: finding and opening applications, files and links,
// and asking applications to quit. Tests stand in for it.
class VoiceActionWorkspace {
 public:
  virtual ~VoiceActionWorkspace() = default;
  virtual bool hasApplication(const std::string& bundleID) const = 0;
  virtual void openApplication(const std::string& bundleID) = 0;
  virtual void openLink(const std::string& link) = 0;  // a URL, or a file:// URL of a path
  virtual bool canOpenScheme(const std::string& scheme) const = 0;
  virtual std::vector<AppQuitter::App> runningApps() const = 0;
  // Asks every running instance to close; the number asked.
  virtual int quit(const std::string& bundleID) = 0;
  virtual std::optional<std::string> frontmostAppName() const = 0;
};

// The quick notes the note target writes to and shows.
class VoiceActionNotes {
 public:
  virtual ~VoiceActionNotes() = default;
  virtual void add(const std::string& text, double createdAt, std::optional<std::string> sourceAppName) = 0;
  virtual void show() = 0;
};

// Carries out the targets of one voice action and reports what it did.
namespace VoiceActionRunner {

struct Problem {
  enum class Kind {
    ApplicationMissing,
    FolderMissing,
    MalformedURL,
    NoteNotWritable,
    BlockedByLocalMode,
    ShortcutsAppMissing,
    SpotifyMissing
  };
  Kind kind;
  std::string subject;
  std::string message() const;
  bool operator==(const Problem&) const = default;
};

struct Summary {
  int opened = 0;
  std::vector<Problem> problems;
  std::optional<std::string> headline;
  std::optional<std::string> createdNote;  // the text of the quick note this run made
  bool operator==(const Summary&) const = default;
  // What the pill says; `subject` is the only target's summary, else the action's phrase.
  std::string pillText(const std::string& subject) const;
};

struct SpotifyFailure {
  // The reasons the controller gives; any other reason is shown as it stands.
  static constexpr const char* kNotRunning = "Spotify isn't running";
  static constexpr const char* kNoAnswer = "Spotify didn't answer";
  static constexpr const char* kNotInstalled = "Spotify isn't installed";
  std::string reason;
};
using AsyncFailure = std::variant<reminders::ReminderFailure, SpotifyFailure>;

struct Context {
  VoiceActionWorkspace& workspace;
  VoiceActionNotes& notes;
  reminders::ReminderService* reminders = nullptr;
  // Sends a command to Spotify; the callback gets a failure or nothing. Absent: not installed.
  std::function<void(const SpotifyCommand&, std::function<void(std::optional<SpotifyFailure>)>)> spotify;
  Calendar calendar = Calendar::current();
  std::string dictationLanguage = "sv";
  LogSink log;
  // The addresses the asking targets open; settings, with these values by default.
  std::string webSearchAddress = "https://duckduckgo.com";
  std::string claudeAddress = "https://claude.ai";
  std::string chatGPTAddress = "https://chatgpt.com";
};

std::optional<Problem> problem(const VoiceActionTarget& target, const Context& context);
std::vector<Problem> problems(const VoiceAction& action, const Context& context);

Summary run(const VoiceAction& action, const std::optional<std::string>& slotText,
            const std::optional<std::string>& matchedPhrase, double now, bool localMode, Context& context,
            std::function<void(AsyncFailure)> onAsyncFailure);

// The link builders and the notes line, for the page and the tests.
std::optional<std::string> webSearchURL(const std::optional<std::string>& text, const Context& context);
std::optional<std::string> claudeURL(const std::optional<std::string>& text, const Context& context);
std::optional<std::string> chatGPTURL(const std::optional<std::string>& text, const Context& context);
std::optional<std::string> shortcutURL(const std::string& name);
std::string noteLine(const std::string& text, double at, const Calendar& calendar);
// Appends the line to a Markdown file (a newline first when the file does not end in one), or
// writes a new file; false with `error` when it cannot.
bool appendNote(const std::string& text, const std::string& path, double at, const Calendar& calendar,
                std::string& error);

}  // namespace VoiceActionRunner

}  // namespace dorvu

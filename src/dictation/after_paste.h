#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modes/mode_display.h"
#include "platform/alive_token.h"
#include "platform/log_sink.h"
#include "platform/uuid.h"
#include "text/dictation_commands.h"

namespace dorvu {
class DictionaryStore;
class StatsStore;
class UserDefaults;
class VoiceActionStore;
class VocabularyCandidates;
class VocabularySpelling;
}  // namespace dorvu

namespace dorvu::dictation {

class Scheduler;

// What the delivery tells once a stored dictation was pasted.
struct AfterPaste {
  std::optional<text::DictationCommands::Command> command;  // the first spoken command applied
  bool undoToastVisible = false;                            // the delivery showed its own toast after the paste
  Uuid borrowID;                                            // the clipboard loan of the paste
  bool rewrite = false;  // a rewritten selection: no custom-mode suggestion, no testimonial request
};

// The one toast under the pill that may follow a pasted dictation: an introduction of the
// dictation command just used, of the clipboard that came back or of the voice commands, the
// custom-mode suggestion, the offer to add a word the user keeps saying to the dictionary, or the
// request for a testimonial. The first that shows ends the chain; the introductions come once per
// installation, the nudges at most once a day ("lastNudgeDate"). Main thread only.
class AfterPastePrompts {
 public:
  struct Prompt {
    std::string title;
    std::string text;
    std::optional<double> seconds;  // none: until answered
    // Buttons in order; the last is the primary one.
    std::vector<std::pair<std::string, std::function<void()>>> actions;
    bool awaitsAnswer = true;
    std::string symbol;               // the mark before the title
    std::optional<AccentColor> tint;  // none: the toast's own green
  };
  struct Services {
    Scheduler& main;
    UserDefaults& defaults;
    LogSink log;
    std::function<bool()> idle;
    // Counts the recordings started; a new one cancels a scheduled introduction.
    std::function<uint64_t()> recordingGeneration;
    std::function<bool()> hasPill;
    std::function<bool()> toastAwaitsAnswer;
    std::function<void(const Prompt&)> prompt;
    // A short message: a pill toast with its mark (empty: the toast's own), or a notification
    // without a pill.
    std::function<void(const std::string& title, const std::string& detail, double seconds, const std::string& symbol)>
        notice;
    // Shows the status panel anew when it is open (a word added to the dictionary).
    std::function<void()> refreshStatusPanel;
    // The dictation's loan is still open for undo, and the user's clipboard came back unchanged.
    std::function<std::optional<Uuid>()> undoableBorrowID;
    std::function<bool(const Uuid&)> willGiveBack;
    std::function<bool(const Uuid&)> cameBackUnchanged;
    // The paste-last shortcut as shown, when one is set.
    std::function<std::optional<std::string>()> pasteLastShortcut;
    // The kept-clipboard introduction's text for that shortcut (or for none).
    std::function<std::string(const std::optional<std::string>& pasteLast)> clipboardBackText;
    std::function<void()> openRecordingSettings;
    std::function<void(const std::string& term)> openDictionary;
    std::function<VocabularyCandidates*()> vocabulary;
    std::function<DictionaryStore*()> dictionary;
    std::function<VocabularySpelling*()> spelling;
    std::function<void()> noticeTone;
    std::function<std::string()> language;
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<VoiceActionStore*()> voiceActions;
    std::function<StatsStore*()> stats;
    // Opens the voice actions page.
    std::function<void()> openVoiceActions;
    std::function<void()> shareTestimonial;
    // The custom-mode suggestion of the modes; true when it showed.
    std::function<bool(bool undoToastVisible, bool rewrite)> customModeNudge;
  };

  static constexpr double kAfterPasteToast = 2.2;

  explicit AfterPastePrompts(Services services);
  ~AfterPastePrompts();

  void offer(const AfterPaste& paste);

  bool offerDictationCommandsIntro(text::DictationCommands::Command command, bool undoToastVisible);
  bool showDictationCommandsIntro(text::DictationCommands::Command command);
  bool offerKeptClipboardIntro(const Uuid& borrowID);
  bool showKeptClipboardIntro(const Uuid& borrowID);
  bool offerVocabularyPrompt(bool undoToastVisible, bool rewrite);
  // Not after a rewrite: the spoken instruction was no dictation to follow up on.
  bool offerVoiceCommandsIntro(bool undoToastVisible, bool rewrite);
  bool voiceCommandsIntroEligible() const;
  bool showVoiceCommandsIntro();
  bool offerTestimonialPrompt(bool undoToastVisible, bool rewrite);
  // How an example voice action's phrase is shown: a slot at its end becomes " …".
  static std::string examplePhrase(const std::string& phrase);
  void addToDictionary(const std::string& word, const std::string& key);
  // The prompt to add a word said `count` times (`key` its ledger key), on the pill when it is free.
  void showVocabularyPrompt(const std::string& word, const std::string& key, int64_t count);

  // The stored "lastNudgeDate", seconds since 1970.
  std::optional<std::chrono::system_clock::time_point> lastNudgeDate() const;

 private:
  bool presentAfterPasteToast(bool delayed, std::function<bool(AfterPastePrompts&)> action);
  bool keptClipboardIntroEligible() const;
  void turnOffDictationCommands();
  void noteNudge();
  std::chrono::system_clock::time_point now() const;
  bool pillFree() const;
  void info(const std::string& line) const;

  Services m_s;
  AliveToken m_alive;
};

}  // namespace dorvu::dictation

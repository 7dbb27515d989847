#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ai/cleanup_error.h"
#include "ai/cleanup_mode.h"
#include "dictation/cleanup_route.h"
#include "dictation/dictation_services.h"
#include "dictation/dictation_state.h"
#include "dictation/dictation_takes.h"
#include "dictation/field_watch.h"
#include "dictation/internal/flow_post.h"
#include "dictation/text_preparation.h"
#include "dictionary/dictation_dictionary.h"
#include "dictionary/dictionary_entry.h"
#include "modes/custom_mode.h"
#include "modes/mode_ref.h"
#include "platform/log_sink.h"
#include "platform/uuid.h"

namespace dorvu {
class UserDefaults;
}

namespace dorvu::dictation {

// The pill's label while a built-in mode's clean-up runs in the cloud.
std::string cloudCleanupLabel(ai::CleanupMode mode);

// What happens to a recognised text before it is pasted: the password-field check, the capture
// for the modes page, the text steps (addresses, the dictionary, digits, spoken commands, voice
// actions), the clean-up route of the dictation mode, and the rewrite of a selection. Hands a
// finished text to the delivery, or ends the dictation itself. Runs on the scheduler's thread;
// the clean-up answers come back to it.
class DictationTextSteps {
 public:
  struct Services {
    UserDefaults& defaults;
    Pill& pill;
    CleanupService& cleanup;
    LogSink log;
    // The words to keep, for the clean-up's vocabulary (and the dictionary step without one).
    std::function<std::vector<DictionaryEntry>(const std::string& language)> dictionary;
    DictionaryStep applyDictionary;
    std::function<ModeRef()> dictationMode;
    std::function<std::optional<CustomMode>(const Uuid&)> findCustomMode;
    // A capture for the modes page takes the text instead of the paste.
    std::function<std::optional<bool>()> captureIsTest;
    std::function<void(const std::string& text)> captured;
    std::function<bool(const std::string& text)> tryVoiceAction;
    // A custom mode is about to run in the cloud: its use is stamped, whatever the answer.
    std::function<void(const CustomMode&)> customModeRuns;
    // A custom mode's answer rewrote the text about to be delivered (a binding is announced).
    std::function<void(const CustomMode&)> customModeRewrote;
    // Shows the toast of a custom mode's failure; false when this error has none.
    std::function<bool(const ai::CleanupError&)> customModeFailed;
    // The dictionary entries whose terms the delivered text holds: their use is counted.
    std::function<void(const std::set<Uuid>& ids)> recordDictionaryUse;
    // The field probes of the dictation, awaited before the text may leave for the cloud.
    FieldWatch& watch;
    internal::FlowPost post;
    std::function<void(AppState)> setState;
    // The delivery.
    std::function<void(const FinishedText&)> finished;
    // A text with words goes out as said because the mode is Raw (which may be the cloud held off
    // for the application): told before the delivery.
    std::function<void()> queueAutoCloudAsk;
  };

  explicit DictationTextSteps(Services services);

  void take(const RecognisedText& recognised);

  // The next recognised text is the spoken instruction for `selection`. Refused with a toast in
  // Local Mode, since a rewrite needs the cloud.
  bool beginRewrite(const std::string& selection);
  // Every ending of a rewrite (delivered, failed, cancelled, silent) comes here.
  void endRewrite() { m_rewriteSelection.reset(); }
  bool rewriting() const { return m_rewriteSelection.has_value(); }
  // A rewrite's instruction that ended while Local Mode is on is deleted unheard, with the toast
  // that says why, and the rewrite ends; true when it was.
  bool refuseInstructionInLocalMode(const std::filesystem::path& recording);

 private:
  void intoSecureField(const RecognisedText& recognised);
  DictionaryPass dictionaryPass(const std::string& language, bool countUse) const;
  std::vector<std::string> vocabulary(const std::string& language) const;
  void prepare(const RecognisedText& recognised);
  void routeCleanup(const std::string& raw, const std::string& text, const std::string& language, double audioSeconds);
  void runCustomMode(const CustomMode& custom, const std::string& key, const std::string& raw, const std::string& text,
                     const std::vector<std::string>& vocabulary, double audioSeconds);
  void runRewrite(const RecognisedText& instruction);
  void finishRewrite(const ai::CleanupOutcome& outcome, const std::string& instruction, double audioSeconds);
  // Hands the text on with what this dictation's steps found.
  void handOn(FinishedText finished);
  void handOn(const std::string& raw, const std::string& text, const std::string& modeName,
              const std::optional<std::string>& notice, double audioSeconds, bool toastShown);
  void toast(const std::string& title, const std::string& detail, double seconds);
  // A notice with its own symbol, in its own colour or the toast's green.
  void toast(const std::string& title, const std::string& detail, double seconds, const std::string& symbol,
             const std::optional<AccentColor>& tint = std::nullopt);
  // The cloud answer's verdict with its dictionary bookkeeping; a refusal says why on the pill
  // and is delivered as dictated.
  CloudAnswerVerdict checkCloudAnswer(const std::string& text, const std::string& answer, const std::string& language,
                                      const CloudAnswerContext& context);
  void noteDictionaryTerms(const std::string& text, const std::string& language);
  // "Claude answered in 840 ms (Email)": the time of a cloud clean-up, from `since` on the clock.
  void logCallTiming(bool failed, const std::string& label, double since) const;
  std::string asDictatedTitle() const;
  void log(LogLevel level, const std::string& line) const { internal::logTo(m_s.log, level, line); }
  std::string language() const;

  Services m_s;
  // The selection a command-mode recording's instruction rewrites.
  std::optional<std::string> m_rewriteSelection;
  // The spoken command this dictation's text began with.
  std::optional<text::DictationCommands::Command> m_commandIntro;
};

}  // namespace dorvu::dictation

#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/alive_token.h"
#include "platform/interface_text.h"
#include "platform/uuid.h"
#include "storage/transcript.h"
#include "transcripts/translation_backend.h"

namespace dorvu {
class Executor;
class TranscriptStore;
class UserDefaults;
namespace platform {
class LanguageRecognizer;
}
}  // namespace dorvu

namespace dorvu::transcripts {

// Keeps one translation of a transcript on this computer: the target language and the text of
// each paragraph, stored inside the transcript. A run hands the paragraphs that lack a text to
// the backend one at a time, hesitation sounds taken out first, and writes what comes back in
// batches of eight. It follows edits (a changed paragraph is translated again, its old text goes
// once the transcript is done), publishes how far it has come and a notice when paragraphs were
// refused, and remembers for each source language the target chosen last. Interface thread
// only; every backend answer arrives there.
class TranscriptTranslator {
 public:
  struct Progress {
    int done = 0;   // the position (from 1) of the last paragraph that came back translated
    int total = 0;  // the paragraphs the run set out to translate
    bool operator==(const Progress&) const = default;
  };

  struct Services {
    Executor& main;
    std::function<TranscriptStore*()> store;                   // asked every time it is needed
    TranslationBackend* backend = nullptr;                     // without one nothing is ever started
    UserDefaults* defaults = nullptr;                          // the remembered targets
    const platform::LanguageRecognizer* recognizer = nullptr;  // finds a spoken language the text shows
    // A warning for the log (never a paragraph's text); default: the application log.
    std::function<void(const std::string&)> warn;
  };

  static constexpr size_t kBatch = 8;

  explicit TranscriptTranslator(Services services);
  ~TranscriptTranslator();
  TranscriptTranslator(const TranscriptTranslator&) = delete;
  TranscriptTranslator& operator=(const TranscriptTranslator&) = delete;

  // Present while a run with work is under way.
  const std::map<Uuid, Progress>& running() const { return m_running; }
  // The notice of the last finished run that had refused paragraphs.
  const std::map<Uuid, std::string>& failed() const { return m_failed; }
  // Called after `running` or `failed` changed, for as long as the translator lives.
  int addObserver(std::function<void()> changed);

  // Starts translating the transcript, or asks the running chain for one more pass; `again`
  // first forgets the paragraphs the backend refused.
  void start(const Uuid& id, bool again);
  // Chooses the target (nothing removes the translation), remembers it for the transcript's
  // language and starts translating; a running chain for the old target ends.
  void setTarget(const std::optional<std::string>& target, const Uuid& id);
  // Ends the running chain (the texts translated so far are written), keeping the target: a
  // meeting that has ended is translated again once its recording is transcribed.
  void stop(const Uuid& id);

  // The target last chosen for a source language; nothing when none, empty or the source.
  static std::optional<std::string> savedTarget(const UserDefaults& defaults, const std::string& source);
  // The application's thirteen languages in their order, without the transcript's source.
  std::vector<std::string> targetChoices(const Transcript& t) const;
  // The live meeting's language, the previous run's while the transcript is redone from the
  // start, else its language.
  static std::string declaredSource(const Transcript& t);
  // A language the last ~400 words show to be spoken instead of the declared one (a share of at
  // least 0.7 while the declared one has at most 0.2); cached per transcript and text size.
  std::optional<std::string> detectedSource(const Transcript& t, const std::string& declared) const;
  std::string source(const Transcript& t) const;

  static const LazyText kSomeRefused;  // "Some paragraphs couldn't be translated."
  static const LazyText kAllRefused;   // "Couldn't translate on this computer."

 private:
  struct WorkItem {
    std::string key;
    std::string text;
  };
  struct Run {
    Uuid id;
    Uuid token;
    std::string source;
    std::string target;
    std::vector<WorkItem> work;
  };
  struct Pending {
    std::string target;
    std::map<std::string, std::string> texts;
  };

  bool current(const Uuid& id, const Uuid& token) const;
  void endChain(const Uuid& id);
  void runChain(const Uuid& id, const Uuid& token);
  void translateNext(std::shared_ptr<Run> run, size_t index);
  void chainEnded(const Uuid& id, const Uuid& token);
  void finish(const Uuid& id, const Uuid& token);
  void writePending(const Uuid& id);
  void notify();

  Services m_services;
  std::map<Uuid, Progress> m_running;
  std::map<Uuid, std::string> m_failed;
  std::set<Uuid> m_chains;
  std::map<Uuid, Uuid> m_generation;
  std::map<Uuid, TranslationCancel> m_cancel;
  std::set<Uuid> m_again;
  std::map<Uuid, Pending> m_pending;
  std::map<Uuid, std::set<std::string>> m_refused;
  std::map<int, std::function<void()>> m_observers;
  int m_nextToken = 1;
  AliveToken m_alive;
};

}  // namespace dorvu::transcripts

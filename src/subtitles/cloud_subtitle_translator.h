#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ai/cleanup_error.h"
#include "platform/alive_token.h"
#include "subtitles/subtitle_text_rules.h"
#include "subtitles/subtitle_translator.h"

namespace dorvu {
class Executor;
namespace ai {
class ClaudeCleanup;
}
namespace platform {
class SpellChecker;
}
}  // namespace dorvu

namespace dorvu::subtitles {

// Translates a film's subtitle cues through the cloud AI function: parts of at most 60 cues that
// end at a sentence, each sent with the text around it and its names, read back one line per cue
// (asked once more when the lines do not match), checked for lost names and words left in the
// film's language, fixed once, and the lines still wrong marked. Finished and half-done runs are
// kept in memory under a key that changes with the cues and the film's description, so a stopped
// or failed run carries on with its next part. Interface thread only: replies are moved there.
class CloudSubtitleTranslator final : public SubtitleTranslator {
 public:
  using Request = SubtitleTranslation::Request;
  using Direction = SubtitleTranslation::Direction;
  // One request to the cloud function; the completion may run on any thread, even before `send`
  // returns.
  using Send = std::function<void(const Request&, const Direction&, std::function<void(ai::CleanupOutcome)>)>;
  using Lexicon = SubtitleTextRules::Lexicon;

  static constexpr double kRequestTimeout = 106.44;

  // A line for the application log: (true for WARN, false for INFO, the text).
  using Log = std::function<void(bool warning, const std::string& line)>;

  CloudSubtitleTranslator(Executor& main, Send send, Lexicon lexicon, Log log = {});
  ~CloudSubtitleTranslator() override;

  // The cloud client's `send` with the subtitle task bodies; the spell checker's lexicon.
  static Send cloudSend(ai::ClaudeCleanup& client);
  static Lexicon spellingLexicon(platform::SpellChecker& checker);
  // The cloud client's failure as the error callers are given.
  static Error error(const ai::CleanupError& e);

  std::map<Uuid, Progress> running() const override { return m_running; }
  std::optional<std::vector<size_t>> flagged(const std::string& key) const override;
  std::string key(const Transcript& transcript, const std::vector<SubtitleBuilder::Cue>& cues,
                  const std::string& language) const override;
  std::optional<std::vector<SubtitleBuilder::Cue>> finished(const Transcript& transcript,
                                                            const std::string& language) const override;
  int parts(const std::vector<SubtitleBuilder::Cue>& cues) const override;
  void translate(const Transcript& transcript, const std::string& language, const std::string& name,
                 Completion done) override;
  void stop(const Uuid& transcript) override;
  int addObserver(std::function<void()> changed) override;
  void removeObserver(int token) override;

  // The marked cue indices by transcript and target; a target finished without marks has none.
  const std::map<Uuid, FlaggedLines>& flaggedByTranscript() const override { return m_flaggedByTranscript; }
  static std::string runKey(const Transcript& transcript, const std::vector<SubtitleBuilder::Cue>& cues,
                            const std::string& code);
  // Copies of the cues with the translated lines broken for display.
  static std::vector<SubtitleBuilder::Cue> translatedCues(const std::vector<SubtitleBuilder::Cue>& cues,
                                                          const std::vector<std::string>& lines);

 private:
  struct Partial {
    std::vector<SubtitleBuilder::Cue> cues;
    size_t parts = 0;
    std::vector<size_t> marked;
  };
  struct Run;
  struct Sent;

  void sendPart(std::shared_ptr<Run> run, size_t k, bool askedAgain);
  void handlePartReply(std::shared_ptr<Run> run, std::shared_ptr<Sent> sent, ai::CleanupOutcome outcome);
  void handleFixReply(std::shared_ptr<Run> run, std::shared_ptr<Sent> sent, std::vector<std::string> lines,
                      std::vector<SubtitleTranslation::Redo> redo, ai::CleanupOutcome outcome);
  std::vector<SubtitleTranslation::Redo> check(const Run& run, const Sent& sent,
                                               const std::vector<std::string>& lines) const;
  void completePart(std::shared_ptr<Run> run, const Sent& sent, const std::vector<std::string>& lines,
                    const std::vector<int>& marks);
  void finishRun(std::shared_ptr<Run> run);
  void endRun(std::shared_ptr<Run> run, Error error);
  void notify();

  Executor& m_main;
  Send m_send;
  Lexicon m_lexicon;
  Log m_log;
  std::map<Uuid, Progress> m_running;
  std::map<std::string, std::vector<SubtitleBuilder::Cue>> m_finished;
  std::map<std::string, Partial> m_partial;
  std::map<std::string, std::vector<size_t>> m_flagged;
  std::map<Uuid, std::map<std::string, std::vector<size_t>>> m_flaggedByTranscript;
  std::set<Uuid> m_stopped;
  std::map<int, std::function<void()>> m_observers;
  int m_nextToken = 1;
  AliveToken m_alive;
};

}  // namespace dorvu::subtitles

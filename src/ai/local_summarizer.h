#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ai/local_summary.h"
#include "ai/transcript_view.h"

namespace dorvu::ai {

class LocalNotesEngine;

struct LocalSummaryDraft {
  std::string headline;
  std::vector<std::string> points;
  bool operator==(const LocalSummaryDraft&) const = default;
};

// The language model the summarizer asks; each call is independent of the others.
class LocalSummaryModel {
 public:
  virtual ~LocalSummaryModel() = default;
  virtual std::variant<LocalSummaryDraft, LocalSummaryError> generate(const std::string& text,
                                                                      const std::string& instructions,
                                                                      int maxPoints) = 0;
  // The model's own token count, or nothing when it cannot count.
  virtual std::optional<int> tokenCount(const std::string& text) = 0;
};

// On Linux the short notes are written by the installed notes model through llama-server, with
// the answer constrained to {"headline": text, "points": [at most 7 texts]}.
class LlamaSummaryModel final : public LocalSummaryModel {
 public:
  // Every call may take this many seconds, plus one for each 40 tokens of its text; past that it
  // is stopped and answers TimedOut.
  static constexpr double kBaseSeconds = 30;

  explicit LlamaSummaryModel(LocalNotesEngine& engine, double baseSeconds = kBaseSeconds)
      : m_engine(engine), m_baseSeconds(baseSeconds) {}
  // Waits for the calls that ran past their limit to leave the engine.
  ~LlamaSummaryModel() override;
  std::variant<LocalSummaryDraft, LocalSummaryError> generate(const std::string& text, const std::string& instructions,
                                                              int maxPoints) override;
  std::optional<int> tokenCount(const std::string&) override { return std::nullopt; }

  static std::string prompt(const std::string& text);
  static nlohmann::json schema();

 private:
  // The calls still in the engine, those that lost their race included.
  struct Calls {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
    void started();
    void ended();
  };

  LocalNotesEngine& m_engine;
  double m_baseSeconds;
  std::shared_ptr<Calls> m_calls = std::make_shared<Calls>();
};

// Writes a headline and at most seven points about a text, in parts when it is long.
class LocalSummarizer {
 public:
  static constexpr int kPartBudget = 2800;
  // Failing model calls are reported on standard error while this is on (the command line).
  static std::atomic<bool> printModelErrors;

  explicit LocalSummarizer(LocalSummaryModel& model) : m_model(model) {}

  std::variant<LocalSummary, LocalSummaryError> summarize(const std::string& text, const std::string& language,
                                                          const std::vector<std::string>& names);

  static std::string transcriptText(const TranscriptView& transcript);
  static int estimatedTokens(const std::string& text);
  static std::vector<std::string> parts(const std::string& text, int budget = kPartBudget);
  static int pointsPerPart(std::size_t parts);
  static std::string partInstructions(const std::string& language, bool severalParts);
  static std::string combinationInstructions(const std::string& language);
  static LocalSummaryDraft fallbackMerge(const std::vector<LocalSummaryDraft>& drafts);
  static std::optional<std::string> languageName(const std::string& code);

 private:
  LocalSummaryDraft combine(const std::vector<LocalSummaryDraft>& drafts, const std::string& language);
  LocalSummaryModel& m_model;
};

}  // namespace dorvu::ai

#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "ai/ai_log.h"
#include "platform/worker_threads.h"
#include "ai/local_summarizer.h"

namespace dorvu {
class Executor;
}

namespace dorvu::ai {

// Where the runner reads a transcript again and stores its notes; the transcripts area provides
// it. Both are called on the main executor.
struct LocalSummaryStore {
  std::function<std::optional<TranscriptView>(const std::string& id)> transcript;
  std::function<void(const std::string& id, const LocalSummary& summary)> saveSummary;
};

// Writes short notes for a transcript when the user asks, away from the interface thread, and
// stores them unless the transcript's text changed meanwhile. One run per transcript at a time.
class LocalSummaryRunner {
 public:
  struct Services {
    Executor& main;
    std::function<std::unique_ptr<LocalSummaryModel>()> makeModel;
    std::function<LocalCleanupAvailability(const std::string& language)> availability;
    LogSink log = applicationLog();
  };
  using Completion = std::function<void(std::optional<LocalSummaryError>)>;

  explicit LocalSummaryRunner(Services services);
  ~LocalSummaryRunner();

  // Called on the main executor; the completion runs there exactly once for every accepted
  // request. A request for a transcript already running gets no completion.
  void run(const TranscriptView& transcript, const LocalSummaryStore& store, Completion completion);

  bool isRunning(const std::string& transcriptID) const;
  // Called on the main executor whenever the running set changed.
  void onChange(std::function<void()> observer) { m_observer = std::move(observer); }

 private:
  void finish(const std::string& id, const std::string& text,
              const std::variant<LocalSummary, LocalSummaryError>& outcome, const LocalSummaryStore& store,
              const Completion& completion);
  void changed();

  Services m_services;
  mutable std::mutex m_mutex;
  std::set<std::string> m_running;
  std::function<void()> m_observer;
  WorkerThreads m_workers;
};

}  // namespace dorvu::ai

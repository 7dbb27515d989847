#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/alive_token.h"
#include "platform/result.h"

namespace dorvu {
class Executor;
class SerialQueue;
class UserDefaults;
namespace ai {
class LocalNotesEngine;
}
}  // namespace dorvu

// Translation on this computer, behind one contract so that another backend can take the place
// of the one over the local language model.
namespace dorvu::transcripts {

enum class TranslationError {
  Unavailable,  // nothing on this computer translates (no notes model installed)
  Failed,       // the model gave no usable translation
  Cancelled,    // the caller gave up before the answer came
};

// Set by the caller to give up on a request; read from any thread.
using TranslationCancel = std::shared_ptr<std::atomic<bool>>;
inline TranslationCancel makeTranslationCancel() { return std::make_shared<std::atomic<bool>>(false); }
inline bool isCancelled(const TranslationCancel& c) { return c && c->load(); }

class TranslationBackend;

// Whether a language pair can be translated here, the reason shown when it cannot, and the
// developer's stand-in answer.
struct TranslationAvailability {
  enum Value { Installed, NeedsDownload, PairUnsupported, UnsupportedOS };

  // The backend's answer; no backend answers UnsupportedOS ("this computer can't translate").
  static Value check(const TranslationBackend* backend, const std::string& from, const std::string& to);
  // "debugTranslationAvailability": "needsDownload", "pairUnsupported" or "unsupportedOS" stand
  // in for the answer; anything else (also "installed") leaves it.
  static std::optional<Value> debugOverride(const UserDefaults& defaults);
  // "Not available for this language", "Needs the notes model on this computer"; nothing for
  // Installed and NeedsDownload.
  static std::optional<std::string> whyNotOffered(Value value);
  // The same, with the backend's own reason for UnsupportedOS when it has one ("Needs
  // llama-server on this computer").
  static std::optional<std::string> whyNotOffered(const TranslationBackend* backend, Value value);
  // The check as callers use it: the override when there is one, else the backend's answer.
  static Value effective(const TranslationBackend* backend, const UserDefaults* defaults, const std::string& from,
                         const std::string& to);
  // Whether every pair is offered, asked off the calling thread, which waits at most `timeout`:
  // nothing while nothing here translates, false for an unsupported pair or an answer that did not
  // come in time. For the command line's self-check.
  static std::optional<bool> offeredBlocking(std::shared_ptr<const TranslationBackend> backend,
                                             const std::vector<std::pair<std::string, std::string>>& pairs,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(20));
};

// Translates one text from one language into another. `done` runs exactly once, on the
// interface thread; a request whose cancel was set ends with TranslationError::Cancelled.
class TranslationBackend {
 public:
  using Done = std::function<void(Result<std::string>)>;
  virtual ~TranslationBackend() = default;
  virtual void translate(const std::string& text, const std::string& from, const std::string& to, Done done,
                         TranslationCancel cancel = {}) = 0;
  virtual TranslationAvailability::Value availability(const std::string& from, const std::string& to) const = 0;
  // Makes the pair ready (the model loaded); `done` runs on the interface thread with the outcome.
  virtual void prepare(const std::string& from, const std::string& to, std::function<void(bool)> done) = 0;
  // While nothing here translates (UnsupportedOS): what is missing, as a user would be told;
  // nothing when the backend cannot say.
  virtual std::optional<std::string> unavailableReason() const { return std::nullopt; }
};

// The backend over the installed notes model, served by the local language-model server: one
// paragraph at a time on its own queue. It translates only with both the model and the server:
// without either it offers nothing and says which is missing. Three failures in a row for a pair
// reset the model's session, so that the next request starts it afresh.
class LocalTranslationBackend final : public TranslationBackend {
 public:
  struct Services {
    Executor& main;
    // Whether a notes model is installed; asked on the interface thread.
    std::function<bool()> modelInstalled;
    // One blocking completion of the model (system, user, the longest answer in tokens); runs
    // on the backend's queue; `cancelled` tells it to give up.
    std::function<Result<std::string>(const std::string& system, const std::string& user, int maxTokens,
                                      const std::function<bool()>& cancelled)>
        generate;
    // Drops the model's session (the server is stopped and made again by the next request).
    std::function<void()> resetSession;
    // Whether the program that runs the model (llama-server) is on this computer; asked on the
    // interface thread. Absent: `generate` needs no program of its own.
    std::function<bool()> serverFound;
  };

  static constexpr int kFailuresBeforeReset = 3;
  static constexpr double kTimeoutSeconds = 120;

  // The services over the notes engine and the local language-model server it runs on; the
  // server counts as found while the engine's program is on this computer.
  static Services overNotesEngine(Executor& main, ai::LocalNotesEngine& engine, std::function<bool()> modelInstalled,
                                  std::function<void()> resetSession);

  explicit LocalTranslationBackend(Services services);
  ~LocalTranslationBackend() override;

  void translate(const std::string& text, const std::string& from, const std::string& to, Done done,
                 TranslationCancel cancel = {}) override;
  TranslationAvailability::Value availability(const std::string& from, const std::string& to) const override;
  void prepare(const std::string& from, const std::string& to, std::function<void(bool)> done) override;
  std::optional<std::string> unavailableReason() const override;

  // The consecutive failures of a pair ("sv|en"), for the tests.
  int failures(const std::string& from, const std::string& to) const;

  // What the model is asked; the language names are English.
  static std::string systemPrompt(const std::string& from, const std::string& to);
  static std::string languageName(const std::string& code);
  // The model's answer made into the translation: white space trimmed, a wrapping pair of
  // quotes that the source did not have taken off; nothing when nothing is left.
  static std::optional<std::string> cleanAnswer(const std::string& answer, const std::string& source);

 private:
  Services m_services;
  std::map<std::string, int> m_failures;  // interface thread only
  AliveToken m_alive;
  std::unique_ptr<SerialQueue> m_queue;
};

}  // namespace dorvu::transcripts

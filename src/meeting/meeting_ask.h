#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/local_llm_server.h"
#include "ai/local_notes_engine.h"
#include "platform/alive_token.h"
#include "platform/worker_threads.h"
#include "platform/uuid.h"
#include "storage/transcript.h"

namespace dorvu {
class Executor;
class UserDefaults;
}  // namespace dorvu

// A question about one meeting, answered on this computer by the notes model from the meeting's
// transcript or, when that does not fit, from its latest notes; with the times things were said
// and the names the meeting never said. Nothing leaves the computer.
namespace dorvu::meeting::MeetingAsk {

struct Answer {
  std::string text;  // the reply with its "[m:ss]" marks, or the not-said text
  std::vector<std::string> flagged;
  bool fromNotes = false;
  bool operator==(const Answer&) const = default;
};

std::vector<std::string> builtInSuggestions();
std::string notSaidText();

constexpr int kAnswerTokens = 500;
constexpr double kTimeoutSeconds = 120;

struct Prompt {
  std::string system;
  std::string user;
  bool fromNotes = false;
  bool operator==(const Prompt&) const = default;
};
// The transcript route when the meeting's notes input fits, else the notes route; none when
// neither fits. `notesInput` is the notes model's reading of the meeting (none: skip that route).
std::optional<Prompt> prompt(const std::string& question, const std::optional<std::string>& notesInput,
                             const std::optional<std::string>& notes, int contextSize);
bool fits(const std::string& system, const std::string& user, int contextSize);

// The most likely language of a text and its probability (0 to 1).
using LanguageGuess = std::function<std::optional<std::pair<std::string, double>>(std::string_view)>;
std::optional<std::string> answerLanguage(std::string_view text, const LanguageGuess& guess);
Answer parse(const std::string& reply, const Transcript& t, const std::optional<std::string>& notes, bool fromNotes,
             const LanguageGuess& guess);

// Quick picks: at most six questions, stored joined with line feeds.
std::vector<std::string> quickPicks(std::string_view stored);
std::string stored(const std::vector<std::string>& quickPicks);
// The quick picks kept in the settings, and their save. A stored value of another type reads as
// none; the save keeps it under "<key>.unreadable-<seconds>" first and logs it, so questions a
// user saved are never replaced unseen.
std::vector<std::string> savedQuickPicks(const UserDefaults& defaults);
void saveQuickPicks(UserDefaults& defaults, const std::vector<std::string>& quickPicks);
std::string normalized(std::string_view question);
bool canKeep(std::string_view question, const std::vector<std::string>& quickPicks);
std::vector<std::string> keeping(std::string_view question, std::vector<std::string> quickPicks);
std::vector<std::string> removing(std::string_view question, std::vector<std::string> quickPicks);
bool isQuickPick(std::string_view question, const std::vector<std::string>& quickPicks);
// The built-in questions, then the quick picks, less those asked already (any case).
std::vector<std::string> suggestions(const std::vector<std::string>& quickPicks, const std::vector<std::string>& asked);

// What an answer is made with.
struct Services {
  std::function<std::optional<ai::LocalModel>()> installedModel;
  std::function<LocalHardware()> hardware;
  // The notes model's reading of a meeting-notes task body; none when it cannot be made.
  std::function<std::optional<std::string>(const nlohmann::json& body)> notesInput;
  std::function<ai::LocalNotesEngine::Outcome(const std::string& system, const std::string& user, int maxTokens,
                                              double timeoutSeconds, const ai::CancelFlag& cancel)>
      generate;
  LanguageGuess guessLanguage;
};

using Result = std::variant<Answer, ai::LocalNotesFailure>;

// The whole answer, blocking: model, context, prompt, the model's run and the reading of its
// reply. Call it off the interface thread.
Result answerNow(const std::string& question, const Transcript& t, const Services& services,
                 const ai::CancelFlag& cancel);

// Answers off the interface thread, one thread per question; `done` runs on the interface
// thread unless the question was stopped first.
class Asker {
 public:
  class Job {
   public:
    void cancel() { m_flag.cancel(); }
    bool cancelled() const { return m_flag.isSet(); }
    const ai::CancelFlag& flag() const { return m_flag; }

   private:
    ai::CancelFlag m_flag;
  };

  Asker(Executor& main, Services services);
  ~Asker();
  Asker(const Asker&) = delete;
  Asker& operator=(const Asker&) = delete;

  std::shared_ptr<Job> answer(std::string question, Transcript t, std::function<void(Result)> done);

 private:
  Executor& m_main;
  Services m_services;
  AliveToken m_alive;
  WorkerThreads m_workers;
};

}  // namespace dorvu::meeting::MeetingAsk

namespace dorvu::meeting {

// A question typed in the floating ask bar, on its way to the question view of the same meeting.
class MeetingAskRequest {
 public:
  struct Pending {
    Uuid id;
    Uuid transcriptID;
    std::string question;
    bool operator==(const Pending&) const = default;
  };

  const std::optional<Pending>& pending() const { return m_pending; }
  // False for a question that is empty once trimmed; a later request replaces an earlier one.
  bool request(const std::string& question, const Uuid& transcriptID);
  // The question, when the pending request is for this meeting; it is then cleared.
  std::optional<std::string> take(const Uuid& transcriptID);
  // Every observer hears of every change of `pending`, in the order they came; the token is for
  // stopObserving. Views of several meetings may watch at once and go in any order.
  int observe(std::function<void()> changed);
  void stopObserving(int token);

 private:
  void changed();

  std::optional<Pending> m_pending;
  std::map<int, std::function<void()>> m_observers;
  int m_nextObserver = 0;
};

}  // namespace dorvu::meeting

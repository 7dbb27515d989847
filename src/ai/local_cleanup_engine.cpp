/*
 * Cleans up dictated text with a language model on this computer, and tells the interface whether
 * that is possible and why not. refreshAvailability looks for the server program and a model, then
 * stores the result on the main queue and tells observers; availability reads that stored state.
 * clean checks availability, then hands the text to a worker, where run sends it to the server
 * chunk by chunk and passes each answer through the fact guard. The outcome, a text or a
 * LocalCleanupError, goes back through the main queue. m_mutex guards the stored state, the
 * languages and the observers.
 */
#include "ai/local_cleanup_engine.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "ai/internal/unicode_text.h"
#include "ai/local_cleanup_text.h"
#include "ai/local_notes_prompt.h"
#include "ai/setting_keys.h"
#include "platform/interface_text.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"

namespace dorvu::ai {

using A = LocalCleanupAvailability;
using Kind = LocalCleanupError::Kind;

namespace {
// Read in both directions, by rawValue and by localCleanupAvailabilityFromRaw, so a name must stay
// unique. The names are also the values the debug setting accepts, which makes changing one a
// change to that setting.
constexpr std::array<std::pair<A, const char*>, 6> kRaw{{
    {A::Available, "available"},
    {A::UnsupportedOS, "unsupportedOS"},
    {A::DeviceNotEligible, "deviceNotEligible"},
    {A::LocalAiOff, "appleIntelligenceOff"},
    {A::ModelNotReady, "modelNotReady"},
    {A::LanguageUnsupported, "languageUnsupported"},
}};

// Chooses between the two fact-guard messages in reason: "droppedName" leads to the one about a
// name, number or date, while a kind not listed here, such as "forced", leads to the general one.
bool changesFacts(const std::string& kind) {
  for (const char* k : {"droppedNumber", "inventedNumber", "droppedEmail", "droppedLink", "droppedName", "inventedName",
                        "droppedDate", "changedDigits"})
    if (kind == k) return true;
  return false;
}
}  // namespace

std::string rawValue(A a) {
  for (const auto& [v, raw] : kRaw)
    if (v == a) return raw;
  return "unsupportedOS";
}

std::optional<A> localCleanupAvailabilityFromRaw(const std::string& raw) {
  for (const auto& [v, r] : kRaw)
    if (raw == r) return v;
  return std::nullopt;
}

std::string statusText(A a, const std::string& languageName, [[maybe_unused]] int osMajorVersion) {
  switch (a) {
    // On Linux the local server (llama-server) and an installed model stand in for the
    // operating system's language model; the texts say which of the two is missing.
    case A::Available:
      return i18nc("Settings: status of cleanup on this computer", "Free and unlimited on this computer.");
    case A::UnsupportedOS:
      return i18nc("Settings: status of cleanup on this computer",
                   "Needs llama-server and a local model on this computer.");
    case A::DeviceNotEligible:
      return i18nc("Settings: status of cleanup on this computer",
                   "Needs llama-server, which was not found on this computer.");
    case A::LocalAiOff:
      return i18nc("Settings: status of cleanup on this computer", "Needs local AI turned on in Settings.");
    case A::ModelNotReady:
      return i18nc("Settings: status of cleanup on this computer", "Needs a local model. Download one in Settings.");
    case A::LanguageUnsupported:
      return i18nc("Settings: status of cleanup on this computer", "The local model doesn't support %1 yet.",
                   languageName);
  }
  return {};
}

// Only the detail that belongs to the kind is compared: two TooLong errors are equal whatever
// their availability and rejection hold, while two Unavailable errors must also agree on the
// availability.
bool LocalCleanupError::operator==(const LocalCleanupError& o) const {
  if (kind != o.kind) return false;
  if (kind == Kind::Unavailable) return availability == o.availability;
  if (kind == Kind::FactCheck) return rejection == o.rejection;
  return true;
}

std::string LocalCleanupError::reason(int osMajorVersion) const {
  switch (kind) {
    case Kind::Unavailable:
      // Handled before the general text because statusText needs a language name for this case,
      // and the error carries none: the call below passes an empty one.
      if (availability == A::LanguageUnsupported)
        return i18nc("Toast subtitle under Pasted as dictated",
                     "Cleanup on this computer doesn't support this language yet.");
      return i18nc("Toast subtitle under Pasted as dictated; the reason follows",
                   "Cleanup on this computer isn't available. %1", statusText(availability, "", osMajorVersion));
    case Kind::TooLong:
      return i18nc("Toast subtitle under Pasted as dictated", "Too long to clean up on this computer.");
    case Kind::Declined:
      return i18nc("Toast subtitle under Pasted as dictated", "Cleanup on this computer declined this text.");
    case Kind::Busy:
      return i18nc("Toast subtitle under Pasted as dictated",
                   "Cleanup on this computer is busy. Try again in a moment.");
    case Kind::TimedOut:
      return i18nc("Toast subtitle under Pasted as dictated", "Cleanup on this computer took too long.");
    case Kind::Failed:
      return i18nc("Toast subtitle under Pasted as dictated", "Cleanup on this computer couldn't finish.");
    case Kind::FactCheck:
      return changesFacts(rejection.kind) ? i18nc("Toast subtitle under Pasted as dictated",
                                                  "Cleanup on this computer would have changed a name, number or date.")
                                          : i18nc("Toast subtitle under Pasted as dictated",
                                                  "Cleanup on this computer would have changed what you said.");
  }
  return {};
}

std::string LocalCleanupError::logDescription() const {
  switch (kind) {
    case Kind::Unavailable: return "unavailable: " + rawValue(availability);
    case Kind::TooLong: return "too long";
    case Kind::Declined: return "declined by the model";
    case Kind::Busy: return "rate limited";
    case Kind::TimedOut: return "timed out";
    case Kind::Failed: return "failed";
    case Kind::FactCheck: return "fact guard: " + rejection.description;
  }
  return "failed";
}

LocalCleanupEngine::LocalCleanupEngine(Services services) : m_services(std::move(services)) {}
LocalCleanupEngine::~LocalCleanupEngine() = default;

uint64_t LocalCleanupEngine::onChange(std::function<void()> observer) {
  std::lock_guard lock(m_mutex);
  m_observers.emplace_back(++m_nextObserver, std::move(observer));
  return m_nextObserver;
}

void LocalCleanupEngine::removeObserver(uint64_t token) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_observers, [token](const auto& o) { return o.first == token; });
}

LocalCleanupAvailability LocalCleanupEngine::modelAvailability() const {
  std::lock_guard lock(m_mutex);
  return m_availability;
}

std::set<std::string> LocalCleanupEngine::supportedLanguages() const {
  std::lock_guard lock(m_mutex);
  return m_languages;
}

// The files are examined on the calling thread, before m_mutex is taken. A missing server is
// reported ahead of a missing model, so with both absent the state is DeviceNotEligible. The
// language set stays empty unless the state is Available.
void LocalCleanupEngine::refreshAvailability() {
  A state = A::Available;
  std::error_code ec;
  if (!std::filesystem::exists(m_services.server.serverPath(), ec)) state = A::DeviceNotEligible;
  else if (!m_services.installedModel || !m_services.installedModel()) state = A::ModelNotReady;
  std::set<std::string> languages;
  if (state == A::Available)
    for (const char* code : {"sv", "no", "nb", "nn", "da", "en", "de", "fr", "es", "it", "nl", "pl", "uk", "ru", "pt"})
      languages.insert(code);
  // The engine may be gone by the time the main queue gets to this task, so the task holds a weak
  // token and touches no member until isAlive has confirmed it.
  m_services.main.post([this, alive = m_alive.weak(), state, languages] {
    if (!isAlive(alive)) return;
    bool changed = false;
    std::vector<std::pair<uint64_t, std::function<void()>>> observers;
    {
      std::lock_guard lock(m_mutex);
      if (m_availability != state) {
        m_availability = state;
        changed = true;
      }
      if (m_languages != languages) {
        m_languages = languages;
        changed = true;
      }
      // Copied under the lock and called after it is released, so an observer can use the engine's
      // locking methods, and a change to m_observers doesn't disturb the loop.
      observers = m_observers;
    }
    if (!changed) return;
    // An observer may remove itself, or another, while it is told.
    for (const auto& [token, observer] : observers) {
      bool still = false;
      {
        std::lock_guard lock(m_mutex);
        still = std::any_of(m_observers.begin(), m_observers.end(), [&](const auto& o) { return o.first == token; });
      }
      if (still && observer) observer();
    }
  });
}

LocalCleanupAvailability LocalCleanupEngine::availability(const std::string& language) const {
  // A recognised debug value wins over the real state and skips the language check: "available"
  // makes any language pass. An unknown or empty value falls through to the stored state.
  if (auto forced = localCleanupAvailabilityFromRaw(m_services.defaults.get(settings::kDebugLocalCleanupAvailability)))
    return *forced;
  std::lock_guard lock(m_mutex);
  if (m_availability != A::Available) return m_availability;
  // Plain "no" is looked up as bokmål, the form that instructionsFor asks the model to write.
  const std::string code = language == "no" ? "nb" : language;
  return m_languages.count(code) ? A::Available : A::LanguageUnsupported;
}

std::string LocalCleanupEngine::instructionsFor(const std::string& language, const std::string& instructions) {
  if (language != "no") return instructions;
  return instructions +
         "\n\nThe dictation is in Norwegian (bokmål). Write the output in Norwegian bokmål. Never use "
         "Swedish words.";
}

std::optional<LocalCleanupEngine::Budget> LocalCleanupEngine::budgetFor(const std::string& prompt,
                                                                        const std::string& instructions) {
  // Tokens are estimated at one for two characters. A prompt of 1000 characters counts as 500
  // tokens, which allows an answer of up to 1000 tokens and 500 / 40 + 8 = 20.5 seconds. A prompt
  // of 100 characters counts as 50, gets the minimum of 256 answer tokens and 9.25 seconds. The
  // answer is also capped by what is left of the context.
  const int promptTokens = static_cast<int>((text::characterCount(prompt) + 1) / 2);
  const int instructionTokens = static_cast<int>((text::characterCount(instructions) + 1) / 2);
  const int budget = kContextTokens - instructionTokens - promptTokens - kReservedTokens;
  // Too little room for a useful answer; run reports this as TooLong.
  if (budget < kMinBudget) return std::nullopt;
  return Budget{promptTokens, std::min(budget, std::max(256, 2 * promptTokens)), promptTokens / 40.0 + 8.0};
}

std::optional<int> LocalCleanupEngine::serverContext() const {
  auto model = m_services.installedModel ? m_services.installedModel() : std::nullopt;
  if (!model) return std::nullopt;
  // The notes engine's context size, so that clean-up and notes share one running server.
  return LocalNotesEngine::contextSize(*model, m_services.hardware());
}

// Starts the server ahead of a dictation so that the first request needn't wait for it. It is only
// a head start: the result is ignored, and run starts the server itself for each chunk.
void LocalCleanupEngine::prewarm(const std::string& language) {
  if (availability(language) != A::Available) return;
  auto model = m_services.installedModel ? m_services.installedModel() : std::nullopt;
  auto context = serverContext();
  if (!model || !context) return;
  // Only the last component of the model's file name is used, so the path stays directly inside
  // the models folder. run builds its path the same way, so both name the same file to the server.
  const std::string path = (m_services.modelsFolder / std::filesystem::path(model->fileName).filename()).string();
  m_workers.run([this, path, context] {
    CancelFlag never;
    (void)m_services.server.startForRequest(path, *context, never);
  });
}

void LocalCleanupEngine::clean(const std::string& text, const std::string& language, const std::string& instructions,
                               std::function<void(LocalCleanupOutcome)> completion) {
  // Both the early refusal and the worker's result go through here, so the completion is always
  // posted to the main queue and not called directly from clean or from a worker.
  auto deliver = [this, completion](LocalCleanupOutcome outcome) {
    m_services.main.post([completion, outcome = std::move(outcome)] { completion(outcome); });
  };
  const A state = availability(language);
  if (state != A::Available) {
    deliver(LocalCleanupError{Kind::Unavailable, state, {}});
    return;
  }
  // Settings and instructions are settled on the calling thread; the worker gets copies, so a
  // change made while it runs doesn't affect this dictation.
  const bool rejectAll = m_services.defaults.get(settings::kDebugFactGuardRejectAll);
  const std::string withLanguage = instructionsFor(language, instructions);
  m_workers.run([this, text, language, withLanguage, rejectAll, deliver] {
    deliver(run(text, language, withLanguage, rejectAll));
  });
}

// All or nothing: the first chunk that fails ends the run with its error and the chunks already
// cleaned are dropped, so the caller never gets a partly cleaned text.
LocalCleanupOutcome LocalCleanupEngine::run(const std::string& text, const std::string& language,
                                            const std::string& instructions, bool rejectAll) {
  const auto chunks = local_cleanup_text::chunks(text);
  // An empty list of chunks gives TooLong as well, not an empty success.
  if (!chunks || chunks->empty()) return LocalCleanupError{Kind::TooLong, {}, {}};
  auto model = m_services.installedModel ? m_services.installedModel() : std::nullopt;
  auto context = serverContext();
  // Asked again because the model may have been removed since clean checked. It is tested before
  // the context, which is also empty without a model and would turn the missing model into a plain
  // Failed.
  if (!model) return LocalCleanupError{Kind::Unavailable, A::ModelNotReady, {}};
  if (!context) return LocalCleanupError{Kind::Failed, {}, {}};
  const std::string path = (m_services.modelsFolder / std::filesystem::path(model->fileName).filename()).string();
  std::string output;
  for (const auto& chunk : *chunks) {
    // Wrapped before the budget is worked out, so the tags count towards the prompt's tokens.
    const std::string prompt = "<dictation>" + chunk.text + "</dictation>";
    auto budget = budgetFor(prompt, instructions);
    if (!budget) return LocalCleanupError{Kind::TooLong, {}, {}};
    CancelFlag never;
    if (!m_services.server.startForRequest(path, *context, never)) return LocalCleanupError{Kind::Failed, {}, {}};
    // Taken after the server has started, so a slow start doesn't count as the model exceeding its
    // time limit.
    const auto asked = std::chrono::steady_clock::now();
    auto reply =
        m_services.server.chat(instructions, prompt, std::nullopt, budget->maxAnswerTokens, budget->timeLimitSeconds);
    if (auto* e = std::get_if<LocalLLMServer::LLMError>(&reply)) {
      using E = LocalLLMServer::LLMErrorKind;
      if (e->kind == E::ContextExceeded) return LocalCleanupError{Kind::TooLong, {}, {}};
      // The request ends without an answer when its time limit passes: the model was too slow,
      // not gone. The transport's own timer can end it a fraction of a millisecond before ours
      // reads the limit as passed, so its word counts as well as the clock.
      const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - asked;
      if (e->kind == E::NotRunning && (e->timedOut || waited.count() >= budget->timeLimitSeconds))
        return LocalCleanupError{Kind::TimedOut, {}, {}};
      if (e->kind == E::Http && (e->status == 429 || e->status == 503)) return LocalCleanupError{Kind::Busy, {}, {}};
      return LocalCleanupError{Kind::Failed, {}, {}};
    }
    // Comes after the reply, so the forced rejection still exercises the server and its errors are
    // reported first.
    if (rejectAll) return LocalCleanupError{Kind::FactCheck, {}, {"forced", "", "forced by debugFactGuardRejectAll"}};
    const std::string& answer = std::get<LocalLLMServer::Reply>(reply).text;
    // Without a guard the answer is refused: no model text leaves run unchecked.
    if (!m_services.factGuard) return LocalCleanupError{Kind::Failed, {}, {}};
    auto verdict = m_services.factGuard(chunk.text, answer, language);
    if (auto* rejection = std::get_if<FactGuardRejection>(&verdict))
      return LocalCleanupError{Kind::FactCheck, {}, *rejection};
    // The text the guard returns is used, not the model's raw answer. The chunk's own separator
    // follows it, so the breaks between chunks come from the dictation.
    output += std::get<std::string>(verdict) + chunk.separator;
  }
  // Removes the separator left after the last chunk, along with other outer white space.
  return text::trim(output);
}

}  // namespace dorvu::ai

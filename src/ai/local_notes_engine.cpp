/*
 * Turns a prompt or a meeting's JSON body into written text by way of the local server, or into
 * one LocalNotesFailure that says why not. The public calls check the cheap conditions first
 * (model, program, memory) and then meet in run(), which checks the length, starts the server,
 * chats and cleans the reply. No state is kept between requests here apart from the services
 * handed in; the warm server process belongs to LocalLLMServer. Calls block their thread for the
 * model's load and the whole reply.
 */
#include "ai/local_notes_engine.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "ai/internal/unicode_text.h"
#include "ai/local_notes_prompt.h"
#include "ai/setting_keys.h"
#include "platform/interface_text.h"
#include "platform/paths.h"
#include "platform/user_defaults.h"

namespace dorvu::ai {

using json = nlohmann::json;
using Level = DorvuLogger::Level;
namespace fs = std::filesystem;

namespace {
// One row per LocalNotesFailure value, shared by rawValue(), message() and the reverse lookup. A
// new enum value needs a row here, since std::map::at throws for a missing one. The texts are
// lazy, so translation happens when message() is called and not when the table is built.
const std::map<LocalNotesFailure, std::pair<const char*, LazyText>>& failureTable() {
  static const std::map<LocalNotesFailure, std::pair<const char*, LazyText>> t{
      {LocalNotesFailure::NoModel,
       {"noModel", i18ncLazy("Notes on this computer: why they were not written",
                             "Download a model for this computer in Settings to write notes here.")}},
      {LocalNotesFailure::NoServer,
       {"noServer",
        i18ncLazy(
            "Notes on this computer: why they were not written",
            "llama-server, which writes with the notes model, was not found on this computer. Install it to write notes here.")}},
      {LocalNotesFailure::TooLong,
       {"tooLong",
        i18ncLazy("Notes on this computer: why they were not written",
                  "This meeting is too long for the model on this computer. Notes from Cloud AI can take it.")}},
      {LocalNotesFailure::CouldNotStart,
       {"couldNotStart",
        i18ncLazy("Notes on this computer: why they were not written",
                  "The model on this computer could not start. Try again, or remove and download it again.")}},
      {LocalNotesFailure::NoLongerFits,
       {"noLongerFits",
        i18ncLazy("Notes on this computer: why they were not written",
                  "This computer no longer has the memory free for the notes model. Close some apps and try again.")}},
      {LocalNotesFailure::Language,
       {"language", i18ncLazy("Notes on this computer: why they were not written",
                              "The model on this computer can't write notes in this language yet.")}},
      {LocalNotesFailure::Stopped,
       {"stopped", i18ncLazy("Notes on this computer: why they were not written",
                             "The notes model stopped before it finished. Try again.")}},
      {LocalNotesFailure::Failed,
       {"failed", i18ncLazy("Notes on this computer: why they were not written",
                            "The notes couldn't be written on this computer. Try again.")}},
      {LocalNotesFailure::ServerFailed,
       {"serverFailed",
        i18ncLazy("Notes on this computer: why they were not written",
                  "The llama-server program on this computer could not start. Update or reinstall llama-server; "
                  "the notes model is not at fault.")}},
  };
  return t;
}

std::string oneDecimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// NotRunning also covers a request that ran into its time limit, so a timeout reaches the user as
// Stopped. An HTTP status is lost here and survives only in the log line run() writes beforehand.
LocalNotesFailure mapError(const LocalLLMServer::LLMError& e) {
  switch (e.kind) {
    case LocalLLMServer::LLMErrorKind::NotRunning: return LocalNotesFailure::Stopped;
    case LocalLLMServer::LLMErrorKind::ContextExceeded: return LocalNotesFailure::TooLong;
    case LocalLLMServer::LLMErrorKind::BadResponse:
    case LocalLLMServer::LLMErrorKind::Http: return LocalNotesFailure::Failed;
  }
  return LocalNotesFailure::Failed;
}
}  // namespace

std::string rawValue(LocalNotesFailure f) { return failureTable().at(f).first; }
std::string message(LocalNotesFailure f) { return i18n(failureTable().at(f).second); }
// The match is exact and case-sensitive: "noModel" is found, "NoModel" gives nullopt.
std::optional<LocalNotesFailure> localNotesFailureFromRaw(const std::string& raw) {
  for (const auto& [f, texts] : failureTable())
    if (raw == texts.first) return f;
  return std::nullopt;
}

fs::path LocalNotesEngine::defaultModelsFolder() { return paths::dataFolder() / "LocalModels"; }

// Services holds references to the server and the prompt builder, so both must outlive the engine.
LocalNotesEngine::LocalNotesEngine(Services services) : m_services(std::move(services)) {}

// Picks the largest context that the model supports and memory allows. With 16 GB of RAM, a 1 GB
// speech model and a 5 GB notes model the budget is 10.2; 65536 needs 5.12 + 5 + 1.5 = 11.62 and
// is refused, 32768 needs 2.56 + 5 + 1.5 = 9.06 and is taken. A model whose contextMax is below
// 8192 gets nullopt however much memory there is.
std::optional<int> LocalNotesEngine::contextSize(const LocalModel& model, const LocalHardware& hw) {
  const double budget = hw.totalRAMGB * 0.7 - hw.speechModelGB;
  for (int c : {65536, 32768, 16384, 8192}) {
    if (model.contextMax < c) continue;
    if (budget >= c * 0.08 / 1024 + model.sizeGB + 1.5) return c;
  }
  return std::nullopt;
}

// Counts a token for every three characters, rounded up per text, plus the room reserved for the
// reply. 3000 system and 30000 user characters with 2048 reply tokens give 1000 + 10000 + 2048 =
// 13048, which fits a context of 16384 but not 8192.
std::size_t LocalNotesEngine::estimateTokens(const std::string& system, const std::string& user, int maxTokens) {
  auto third = [](std::size_t n) { return (n + 2) / 3; };
  return third(text::characterCount(system)) + third(text::characterCount(user)) +
         static_cast<std::size_t>(std::max(maxTokens, 0));
}

bool LocalNotesEngine::notesOnThisComputerEnabled(const UserDefaults& defaults, bool modelInstalled) {
  if (!modelInstalled) return false;
  return defaults.get(settings::kNotesOnThisComputer);
}

// Keeps the first of several equal points and leaves other lines as they are, headings and
// indented points included. The comparison spans the whole text, so a point repeated under a later
// heading goes too. Splitting keeps the empty piece after a final newline, so that newline
// survives the rejoining.
std::string LocalNotesEngine::dropRepeatedPoints(const std::string& notes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const auto nl = notes.find('\n', start);
    lines.push_back(notes.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  std::set<std::string> seen;
  std::string out;
  bool first = true;
  for (const auto& l : lines) {
    if (l.rfind("- ", 0) == 0) {
      std::string key = l;
      const auto bracket = l.find(']');
      if (bracket != std::string::npos) {
        // What follows the first "]" decides equality, without regard to case: "- [12:03] Budget
        // approved" and "- [14:10] budget approved" share the key "budget approved". When nothing
        // follows the bracket, the part before it is used, or else such points would all share an
        // empty key.
        key = l.substr(bracket + 1);
        if (text::trimSpacesTabs(key).empty()) key = l.substr(0, bracket);
      }
      key = text::toLower(text::trimSpacesTabs(key));
      if (!seen.insert(key).second) continue;
    }
    if (!first) out += '\n';
    out += l;
    first = false;
  }
  return out;
}

bool LocalNotesEngine::serverFound() const {
  // The error_code form keeps an unreadable path from throwing; it then counts as not found.
  std::error_code ec;
  return fs::exists(m_services.server.serverPath(), ec);
}

LocalNotesEngine::Outcome LocalNotesEngine::generate(const std::string& system, const std::string& user, int maxTokens,
                                                     const std::optional<json>& format, double timeoutSeconds,
                                                     const CancelFlag* cancel) {
  auto model = m_services.installedModel ? m_services.installedModel() : std::nullopt;
  if (!model) return LocalNotesFailure::NoModel;
  if (!serverFound()) return LocalNotesFailure::NoServer;
  // Hardware is asked anew for each request, so the context can differ from one call to the next,
  // and the server restarts when it does.
  auto context = contextSize(*model, m_services.hardware());
  if (!context) return LocalNotesFailure::NoLongerFits;
  return run(system, user, maxTokens, format, timeoutSeconds, cancel, *model, *context, false);
}

LocalNotesEngine::Outcome LocalNotesEngine::meetingNotes(const json& notesBody, const CancelFlag* cancel) {
  auto model = m_services.installedModel ? m_services.installedModel() : std::nullopt;
  if (!model) return LocalNotesFailure::NoModel;
  if (!serverFound()) return LocalNotesFailure::NoServer;
  auto texts = m_services.prompt.notes(notesBody);
  // The prompt builder gives no reason for an empty answer, so a body without a transcript or a
  // script that does not load is reported as Language as well.
  if (!texts) return LocalNotesFailure::Language;
  auto context = contextSize(*model, m_services.hardware());
  if (!context) return LocalNotesFailure::NoLongerFits;
  // The 2048 reply tokens count against the context: at 8192 they leave 6144 for the prompt, about
  // 18400 characters.
  return run(texts->first, texts->second, 2048, std::nullopt, 600, cancel, *model, *context, true);
}

LocalNotesEngine::Outcome LocalNotesEngine::run(const std::string& system, const std::string& user, int maxTokens,
                                                const std::optional<json>& format, double timeoutSeconds,
                                                const CancelFlag* cancel, const LocalModel& model, int context,
                                                bool notes) {
  // Checked before the start, so a text that is too long never makes the server load a model. An
  // estimate equal to the context still passes.
  if (estimateTokens(system, user, maxTokens) > static_cast<std::size_t>(context)) return LocalNotesFailure::TooLong;
  // The model file's name comes from the catalogue; only its last component is used, so it
  // cannot point outside the models folder.
  const fs::path modelPath = m_services.modelsFolder / fs::path(model.fileName).filename();
  // Stands in when the caller passes no flag, so the code below has one path. It may live on the
  // stack because the start and the chat both block until they are done.
  CancelFlag never;
  const CancelFlag& flag = cancel ? *cancel : never;
  if (flag.isSet()) return LocalNotesFailure::Stopped;
  // A cancelled start also returns false and normally ends as CouldNotStart. Only a failure of the
  // program itself becomes ServerFailed, whose message does not blame the model.
  if (!m_services.server.startForRequest(modelPath.string(), context, flag))
    return m_services.server.lastStartFailure() == LocalLLMServer::StartFailure::Program
               ? LocalNotesFailure::ServerFailed
               : LocalNotesFailure::CouldNotStart;
  // Taken after the start, so the logged seconds leave out the time the model took to load.
  const auto t0 = std::chrono::steady_clock::now();
  auto result =
      m_services.server.chat(system, user, format, maxTokens, timeoutSeconds, [&flag] { return flag.isSet(); });
  if (auto* error = std::get_if<LocalLLMServer::LLMError>(&result)) {
    m_services.log(Level::Warn, notes ? "LocalNotes: " + model.id + " failed: " + error->name()
                                      : "LocalNotes: request failed: " + error->name());
    return mapError(*error);
  }
  const auto& reply = std::get<LocalLLMServer::Reply>(result);
  // Other requests may ask for a structured format, where dropping lines could damage the answer,
  // so they are only trimmed.
  if (!notes) return text::trim(reply.text);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  m_services.log(Level::Info, "LocalNotes: " + model.id + " wrote " + std::to_string(reply.generatedTokens) +
                                  " tokens from " + std::to_string(reply.promptTokens) + " in " + oneDecimal(seconds) +
                                  " s (" + oneDecimal(reply.tokensPerSecond) + " tok/s)");
  return dropRepeatedPoints(reply.text);
}

}  // namespace dorvu::ai

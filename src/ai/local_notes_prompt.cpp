/*
 * Builds the system and user texts for the notes model by running functions of a JavaScript file
 * inside a Qt script engine. The public calls check and copy the JSON fields on the caller's
 * thread, then wait while the work runs on one serial queue, because the engine is tied to its
 * thread. The first request loads the script and later ones reuse it. A missing field, an unknown
 * language or a script failure all end as nullopt, so callers never get half a prompt.
 */
#include "ai/local_notes_prompt.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QJSValue>
#include <QString>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/serial_queue.h"

#ifndef DORVU_AI_RESOURCE_DIR
// Fallback for builds that do not define the folder; "." is the working directory of the process.
#define DORVU_AI_RESOURCE_DIR "."
#endif

namespace dorvu::ai {

using json = nlohmann::json;
using Level = DorvuLogger::Level;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// A missing key and a value of another type both give nullopt, while an empty string counts as
// present. On a body that is not an object, find() returns end(), so nothing throws.
std::optional<std::string> stringAt(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A count written as 2.0 or "2" is not a JSON integer and gives 0, which notes() turns into
// hasNotes false.
int marksOf(const json& body) {
  auto it = body.find("marks");
  return it != body.end() && it->is_number_integer() ? it->get<int>() : 0;
}

// One entry that is not a string discards the whole list: ["Ana", 3] gives no attendees, not just
// Ana.
std::vector<std::string> attendeesOf(const json& body) {
  auto it = body.find("attendees");
  std::vector<std::string> out;
  if (it == body.end() || !it->is_array()) return out;
  for (const auto& a : *it) {
    if (!a.is_string()) return {};
    out.push_back(a.get<std::string>());
  }
  return out;
}

}  // namespace

// The script side of the builder. The constructor fills in script and log before the first
// request; load(), call() and array() must run on the queue, and the last two only after load()
// has returned true.
struct LocalNotesPrompt::Impl {
  std::filesystem::path script;
  LogSink log;
  SerialQueue queue{"ai.dorvu.notesprompt"};
  // Made, used and destroyed on `queue` only: the engine belongs to the thread that made it.
  std::unique_ptr<QJSEngine> engine;
  QJSValue exports;
  QJSValue guardedCall;
  // Set as the last step of load(), so a failed attempt is repeated with a new engine at the next
  // request, for example once the script file exists.
  bool loaded = false;

  // Returns false in every case so that load() can log and give up in one statement.
  bool failed(const QJSValue& thrown) {
    const std::string text = thrown.toString().toStdString();
    log(Level::Error, "LocalNotesPrompt: " + (text.empty() ? std::string("script error") : text));
    return false;
  }

  bool load() {
    if (loaded) return true;
    std::ifstream in(script, std::ios::binary);
    if (!in) return false;
    // The JavaScript engine refuses to exist without the application object.
    if (!QCoreApplication::instance()) {
      log(Level::Error, "LocalNotesPrompt: no application object");
      return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    engine = std::make_unique<QJSEngine>();
    // Gives the script the module and exports names it expects from a CommonJS loader; the bare
    // engine has neither.
    engine->evaluate("var module = { exports: {} }; var exports = module.exports;");
    QJSValue r = engine->evaluate(q(text.str()), q(script.string()));
    // Two different failures: hasError() reports a thrown value, and catchError() also clears it
    // so it cannot show up in a later check. isError() covers a script that merely evaluates to an
    // Error object.
    if (engine->hasError()) return failed(engine->catchError());
    if (r.isError()) return failed(r);
    QJSValue module = engine->globalObject().property("module");
    if (module.isUndefined() || module.isNull()) return false;
    // Read back from module, because a script that assigns a new object to module.exports leaves
    // the first exports variable pointing at the old one.
    QJSValue e = module.property("exports");
    if (e.isUndefined() || e.isNull()) return false;
    exports = e;
    // Calls go through this wrapper: a thrown value that is not an Error object cannot be told
    // from an answer otherwise.
    guardedCall = engine->evaluate(
        "(function (f, args) { try { return { ok: f.apply(null, args) }; }"
        " catch (e) { return { thrown: String(e) }; } })");
    loaded = true;
    return true;
  }

  // Runs one exported function and accepts nothing but a string as its answer. A name that is not
  // a function gives nullopt without a log line, while a thrown value is logged.
  std::optional<std::string> call(const char* name, const QJSValueList& args) {
    QJSValue fn = exports.property(name);
    if (!fn.isCallable()) return std::nullopt;
    // The wrapper hands its second parameter to apply(), so the arguments travel as one script
    // array.
    QJSValue list = engine->newArray(static_cast<uint>(args.size()));
    for (int i = 0; i < args.size(); ++i) list.setProperty(static_cast<quint32>(i), args[i]);
    QJSValue outcome = guardedCall.call({fn, list});
    if (engine->hasError()) {
      failed(engine->catchError());
      return std::nullopt;
    }
    if (outcome.hasOwnProperty("thrown")) {
      failed(outcome.property("thrown"));
      return std::nullopt;
    }
    QJSValue r = outcome.property("ok");
    // Without this check toString() would turn a missing return value into the text "undefined"
    // and send that to the model.
    if (!r.isString()) return std::nullopt;
    return r.toString().toStdString();
  }

  QJSValue array(const std::vector<std::string>& items) {
    QJSValue a = engine->newArray(static_cast<uint>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) a.setProperty(static_cast<quint32>(i), q(items[i]));
    return a;
  }
};

// Begins with a blank line because notes() appends it straight to the end of the user text.
const std::string& LocalNotesPrompt::ruleText() {
  static const std::string rule =
      "\n\nKeep the notes short enough to read in a minute: at most 8 points under any heading. "
      "Fold routine status reports that change nothing into one point, and leave out small talk. "
      "Write every heading in the output, each once, in the order given.";
  return rule;
}

// Codes must match exactly, so "sv-SE" or "SV" is unknown and the request is refused. The three
// Norwegian codes share one name.
std::optional<std::string> LocalNotesPrompt::languageName(const std::string& code) {
  static const std::map<std::string, std::string> names{
      {"sv", "Swedish"},    {"no", "Norwegian"}, {"nb", "Norwegian"},  {"nn", "Norwegian"}, {"da", "Danish"},
      {"en", "English"},    {"de", "Deutsch"},   {"fr", "Français"},   {"es", "Español"},   {"it", "Italiano"},
      {"nl", "Nederlands"}, {"pl", "Polski"},    {"uk", "Українська"}, {"ru", "Русский"},   {"pt", "Português"}};
  auto it = names.find(code);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

// The environment variable wins without a check that its file exists. Otherwise the path follows
// the program: /opt/dorvu/bin/dorvu leads to /opt/dorvu/share/dorvu/notes.js. The last fallback is
// not checked either; load() returns false when it cannot be opened.
std::filesystem::path LocalNotesPrompt::installedScript() {
  if (const char* env = std::getenv("DORVU_NOTES_SCRIPT"); env && *env) return env;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const auto beside = exe.parent_path().parent_path() / "share" / "dorvu" / "notes.js";
    if (std::filesystem::is_regular_file(beside, ec)) return beside;
  }
  return std::filesystem::path(DORVU_AI_RESOURCE_DIR) / "notes.js";
}

LocalNotesPrompt& LocalNotesPrompt::shared() {
  // The script path is settled at the first call, so changing the environment variable later has
  // no effect. The object is never deleted, so no engine is torn down during exit.
  static LocalNotesPrompt* prompt = new LocalNotesPrompt(installedScript());  // process lifetime
  return *prompt;
}

// Opens nothing yet; a wrong path shows only when the first request runs load().
LocalNotesPrompt::LocalNotesPrompt(std::filesystem::path script, LogSink log) : m_impl(std::make_unique<Impl>()) {
  m_impl->script = std::move(script);
  m_impl->log = std::move(log);
}

LocalNotesPrompt::~LocalNotesPrompt() {
  m_impl->queue.sync([this] {
    m_impl->exports = QJSValue();
    m_impl->engine.reset();
  });
}

// Both language codes, a template object and the transcript are required. Marks, attendees and the
// flags have defaults, so leaving them out still gives a prompt.
std::optional<LocalNotesPrompt::Texts> LocalNotesPrompt::notes(const json& body) {
  auto language = stringAt(body, "language");
  auto transcriptLanguage = stringAt(body, "transcript_language");
  if (!language || !transcriptLanguage) return std::nullopt;
  auto languageName_ = languageName(*language);
  auto transcriptLanguageName = languageName(*transcriptLanguage);
  if (!languageName_ || !transcriptLanguageName) return std::nullopt;
  auto tmpl = body.find("template");
  if (tmpl == body.end() || !tmpl->is_object()) return std::nullopt;
  auto transcript = stringAt(body, "transcript");
  if (!transcript) return std::nullopt;
  const int marks = marksOf(body);
  const auto attendees = attendeesOf(body);

  std::optional<Texts> out;
  // The lambda may refer to locals because sync() returns only after it has run. Each early return
  // inside leaves out empty, which is the failure answer.
  m_impl->queue.sync([&] {
    Impl& s = *m_impl;
    if (!s.load()) return;
    QJSEngine& e = *s.engine;
    QJSValue o = e.newObject();
    o.setProperty("language", q(*language));
    o.setProperty("languageName", q(*languageName_));
    o.setProperty("transcriptLanguage", q(*transcriptLanguage));
    o.setProperty("transcriptLanguageName", q(*transcriptLanguageName));
    auto flag = [&](const char* key) {
      auto it = body.find(key);
      return it != body.end() && it->is_boolean() && it->get<bool>();
    };
    o.setProperty("isMeeting", flag("is_meeting"));
    o.setProperty("hasNotes", marks > 0);
    o.setProperty("hasAttendees", !attendees.empty());
    o.setProperty("hasVoices", flag("has_voices"));
    QJSValue t = e.newObject();
    t.setProperty("id",
                  q(tmpl->contains("id") && (*tmpl)["id"].is_string() ? (*tmpl)["id"].get<std::string>() : "standard"));
    t.setProperty("standard",
                  tmpl->contains("standard") && (*tmpl)["standard"].is_boolean() && (*tmpl)["standard"].get<bool>());
    json sections = tmpl->contains("sections") && (*tmpl)["sections"].is_array() ? (*tmpl)["sections"] : json::array();
    QJSValue list = e.newArray(static_cast<uint>(sections.size()));
    for (std::size_t i = 0; i < sections.size(); ++i) {
      const json& sec = sections[i];
      // A section that is no object, or lacks a field, still yields an entry with an empty title
      // and instruction and the kind "points", so the list keeps its length and order.
      auto field = [&](const char* key, const char* fallback) {
        return sec.is_object() && sec.contains(key) && sec[key].is_string() ? sec[key].get<std::string>()
                                                                            : std::string(fallback);
      };
      QJSValue so = e.newObject();
      so.setProperty("title", q(field("title", "")));
      so.setProperty("instruction", q(field("instruction", "")));
      so.setProperty("kind", q(field("kind", "points")));
      list.setProperty(static_cast<quint32>(i), so);
    }
    t.setProperty("sections", list);
    o.setProperty("template", t);
    auto system = s.call("notesSystemPrompt", {o});
    if (!system) return;
    auto user = s.call("notesInput", {q(*transcript), marks, s.array(attendees)});
    if (!user) return;
    // The length rule goes after the transcript in the user text, not into the system prompt.
    out = Texts{*system, *user + ruleText()};
  });
  return out;
}

// Needs one known language, the meeting and the notes; unlike notes(), it adds no length rule.
std::optional<LocalNotesPrompt::Texts> LocalNotesPrompt::followUp(const json& body) {
  auto language = stringAt(body, "language");
  if (!language) return std::nullopt;
  auto name = languageName(*language);
  auto meeting = stringAt(body, "meeting");
  auto notes = stringAt(body, "notes");
  if (!name || !meeting || !notes) return std::nullopt;
  const auto attendees = attendeesOf(body);
  std::optional<Texts> out;
  m_impl->queue.sync([&] {
    Impl& s = *m_impl;
    if (!s.load()) return;
    auto system = s.call("followUpSystemPrompt", {q(*language), q(*name)});
    if (!system) return;
    auto user = s.call("followUpInput", {q(*meeting), s.array(attendees), q(*notes)});
    if (!user) return;
    out = Texts{*system, *user};
  });
  return out;
}

// Gives the same user text as notes() but without the length rule, and asks for no language or
// template.
std::optional<std::string> LocalNotesPrompt::notesInput(const json& body) {
  auto transcript = stringAt(body, "transcript");
  if (!transcript) return std::nullopt;
  const int marks = marksOf(body);
  const auto attendees = attendeesOf(body);
  std::optional<std::string> out;
  m_impl->queue.sync([&] {
    Impl& s = *m_impl;
    if (!s.load()) return;
    out = s.call("notesInput", {q(*transcript), marks, s.array(attendees)});
  });
  return out;
}

}  // namespace dorvu::ai

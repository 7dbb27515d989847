/*
 * Runs the mode editor's create page from a small JSON script kept in a setting. The launcher
 * waits for the mode store, takes the text out of the setting, parses it and starts one runner at
 * a time. The runner turns the script into an ordered list of steps and works through it with
 * timers and polling, so nothing here blocks the thread. Steps share a weak reference to the page
 * that the open step found, and each one ends by either scheduling the next or stopping the run.
 * Progress and failures are reported through the log.
 */
#include "modes/mode_editor_script.h"

#include <algorithm>
#include <charconv>
#include <set>

#include <nlohmann/json.hpp>

#include "modes/developer_hooks.h"
#include "modes/setting_keys.h"
#include "platform/json_depth.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"

namespace dorvu::ModeEditorScript {
namespace {

using json = nlohmann::json;
using PK = ParseError::Kind;
using SK = Step::Kind;
using Phase = ModeEditorScriptTarget::Phase;

// The parser accepts exactly these keys, and the unknown-key message lists them in this order. A
// new script field has to be added here too, or parse refuses it before looking at its value.
constexpr const char* kKnownKeys[] = {"open", "describeFile", "create", "testFile", "apps", "save", "pace"};
constexpr const char* kPrefix = "ModeEditorScript: ";
// Seconds between two polls in Runner::wait. A 3 s limit therefore gives up to 13 checks: one at
// once, then one after each of 12 ticks.
constexpr double kTick = 0.25;

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out;
}

// Page texts go into one log line: line breaks become " ⏎ ".
std::string oneLine(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // The CR of a CRLF pair is dropped so that the LF after it gives a single mark: "a\r\nb"
    // becomes "a ⏎ b", not two marks. A lone CR still gets its own.
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    if (s[i] == '\n' || s[i] == '\r') out += " \u23CE ";
    else out += s[i];
  }
  return out;
}

std::string trimmed(const std::string& s) { return std::string(unicode::trimBytes(s)); }

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx), so "é", stored as two bytes,
// counts as 1. A letter built from combining marks counts once per code point.
size_t characters(const std::string& s) {
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The shortest text that reads back as the same double, with ".0" on whole numbers.
std::string shortestDecimal(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, end);
  // 2 prints as "2" and becomes "2.0", while 1.5 already has its point. Exponent forms such as
  // "1e-05" are left alone, since a ".0" after the exponent would not be a number.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

bool hasNonBlank(const std::string& s) { return s.find_first_not_of(" \t") != std::string::npos; }

// Returns the error, so nullopt means the field is acceptable, which includes being absent. A JSON
// null is present but not a string, and is refused like an empty or blank path.
std::optional<ParseError> optionalPath(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  if (!it->is_string() || !hasNonBlank(it->get<std::string>())) return ParseError{PK::BadField, key, {}};
  return std::nullopt;
}

// Absent is fine; 0, 1 or "true" are refused because nothing but a JSON boolean passes.
std::optional<ParseError> optionalBool(const json& j, const char* key) {
  auto it = j.find(key);
  if (it != j.end() && !it->is_boolean()) return ParseError{PK::BadField, key, {}};
  return std::nullopt;
}

}  // namespace

std::string Step::name() const {
  switch (kind) {
    case SK::Open: return "open";
    case SK::Describe: return "describe";
    case SK::Create: return "create";
    case SK::Test: return "test";
    case SK::Apps: return "apps";
    case SK::Save: return "save";
  }
  return {};
}

// The order here is the order of execution. Without create the list ends after open and the
// optional describe, as the later steps work on a written mode. An apps list that is present but
// empty still adds its step, which then unbinds whatever the mode has. With describeFile, create
// and save set, the result is open, describe, create, save.
std::vector<Step> steps(const Script& s) {
  std::vector<Step> out{{SK::Open, {}, {}}};
  if (s.describeFile) out.push_back({SK::Describe, *s.describeFile, {}});
  if (!s.create) return out;
  out.push_back({SK::Create, {}, {}});
  if (s.testFile) out.push_back({SK::Test, *s.testFile, {}});
  if (s.apps) out.push_back({SK::Apps, {}, *s.apps});
  if (s.save) out.push_back({SK::Save, {}, {}});
  return out;
}

std::string ParseError::description() const {
  switch (kind) {
    case PK::UnknownKey: {
      std::vector<std::string> keys(std::begin(kKnownKeys), std::end(kKnownKeys));
      return "unknown key \"" + key + "\" (" + joined(keys) + ")";
    }
    case PK::BadField: return key + " has the wrong shape";
    // Reads as a sentence about two keys: key "save" with other "create" gives "save needs
    // create".
    case PK::Needs: return key + " needs " + other;
    case PK::NotJSON: return "not a JSON object";
  }
  return {};
}

// Checks run from shape to meaning: valid object, known keys, type of each field, then the
// dependencies between fields. The first problem found is returned, and no partly filled script
// gets out.
std::variant<Script, ParseError> parse(const std::string& text) {
  const json j = parseUntrustedJson(text);
  if (j.is_discarded() || !j.is_object()) return ParseError{PK::NotJSON, {}, {}};
  for (const auto& [key, _] : j.items())  // nlohmann keeps object keys in ascending order
    if (std::find(std::begin(kKnownKeys), std::end(kKnownKeys), key) == std::end(kKnownKeys))
      return ParseError{PK::UnknownKey, key, {}};
  auto open = j.find("open");
  // The key is mandatory and has one accepted value; comparing after the is_string test keeps
  // other JSON types out.
  if (open == j.end() || !open->is_string() || *open != "create") return ParseError{PK::BadField, "open", {}};
  for (const char* k : {"describeFile", "testFile"})
    if (auto e = optionalPath(j, k)) return *e;
  for (const char* k : {"create", "save"})
    if (auto e = optionalBool(j, k)) return *e;
  Script s;
  if (auto a = j.find("apps"); a != j.end()) {
    if (!a->is_array()) return ParseError{PK::BadField, "apps", {}};
    std::vector<std::string> apps;
    for (const auto& e : *a) {
      if (!e.is_string()) return ParseError{PK::BadField, "apps", {}};
      const std::string app = e.get<std::string>();
      // One whitespace character anywhere refuses the id, not just an id made of blanks. The
      // lambda takes unsigned char because std::isspace is undefined for negative values, which
      // bytes of non-ASCII text can be where char is signed.
      const bool blank = std::any_of(app.begin(), app.end(), [](unsigned char c) { return std::isspace(c) != 0; });
      if (app.empty() || blank) return ParseError{PK::BadField, "apps", {}};
      apps.push_back(app);
    }
    s.apps = std::move(apps);
  }
  if (auto p = j.find("pace"); p != j.end()) {
    // Both ends are allowed, so 0 runs the steps without a pause and 30 is the longest. Without
    // the key, the pace keeps the default that Script gives it.
    if (!p->is_number() || p->get<double>() < 0 || p->get<double>() > 30) return ParseError{PK::BadField, "pace", {}};
    s.pace = p->get<double>();
  }
  if (auto d = j.find("describeFile"); d != j.end()) s.describeFile = d->get<std::string>();
  if (auto t = j.find("testFile"); t != j.end()) s.testFile = t->get<std::string>();
  // value() throws when a key holds another type, so these reads rely on the optionalBool checks
  // above.
  s.create = j.value("create", false);
  s.save = j.value("save", false);
  // An explicit false counts the same as a missing key. An apps list needs create even when it is
  // empty, while "save": false asks for nothing and passes.
  if (!s.create) {
    if (s.testFile) return ParseError{PK::Needs, "testFile", "create"};
    if (s.apps) return ParseError{PK::Needs, "apps", "create"};
    if (s.save) return ParseError{PK::Needs, "save", "create"};
  } else if (!s.describeFile) {
    return ParseError{PK::Needs, "create", "describeFile"};
  }
  return s;
}

// The steps are built from the member because the parameter has been moved from by then. That
// needs m_script to be declared before m_steps, since members are initialised in declaration
// order.
Runner::Runner(Script script, Environment env)
    : m_script(std::move(script)), m_env(std::move(env)), m_steps(steps(m_script)) {}

// The completion gets true after the last step or false at the first failure. The runner has to be
// owned by a shared_ptr before this call, because the steps use shared_from_this to stay alive
// across timers.
void Runner::start(std::function<void(bool)> completion) {
  m_completion = std::move(completion);
  std::vector<std::string> names;
  for (const auto& s : m_steps) names.push_back(s.name());
  m_env.log(std::string(kPrefix) + "running " + joined(names) + " (pace " + shortestDecimal(m_script.pace) + " s)");
  runFrom(0);
}

void Runner::runFrom(size_t i) {
  if (i >= m_steps.size()) {
    m_env.log(std::string(kPrefix) + "done");
    // Emptying the member first means the completion runs at most once, and that it may drop its
    // own reference to the runner.
    if (auto c = std::exchange(m_completion, nullptr)) c(true);
    return;
  }
  const Step& step = m_steps[i];
  // Open comes before the page check because it is the step that sets m_page; until then livePage
  // returns null.
  if (step.kind == SK::Open) return openStep(i);
  // The describe, create, test and save steps use the page without a null check of their own and
  // rely on this one. Code that runs later, in a timer callback, has to ask livePage again.
  if (!livePage()) return failStep(i, "the create page is no longer on screen");
  switch (step.kind) {
    case SK::Describe: return describeStep(i);
    case SK::Create: return createStep(i);
    case SK::Test: return testStep(i);
    case SK::Apps: {
      const auto page = livePage();
      const auto& wanted = step.apps;
      // Works out the difference before touching anything, since toggling changes the bindings
      // being compared. Unwanted apps come first, then missing ones: with a and b bound and b and
      // c wanted, the list is a, c, and b is left as it is.
      std::vector<std::string> toggles;
      for (const auto& a : page->mode().appBindings)
        if (std::find(wanted.begin(), wanted.end(), a) == wanted.end()) toggles.push_back(a);
      for (const auto& a : wanted)
        if (std::find(page->mode().appBindings.begin(), page->mode().appBindings.end(), a) ==
            page->mode().appBindings.end())
          toggles.push_back(a);
      return appsStep(i, std::move(toggles), 0);
    }
    case SK::Save: return saveStep(i);
    case SK::Open: break;
  }
}

// After the last step the run finishes at once, without a pause. Otherwise the captured self keeps
// the runner alive until the next step starts.
void Runner::succeed(size_t i) {
  if (i + 1 >= m_steps.size()) return runFrom(i + 1);
  auto self = shared_from_this();
  m_env.after(m_script.pace, [self, i] { self->runFrom(i + 1); });
}

// Ends the run by scheduling nothing further, so callers must return right after it. Changes
// already made to the page stay.
void Runner::failStep(size_t i, const std::string& reason) {
  m_env.logError(std::string(kPrefix) + m_steps[i].name() + " failed: " + reason + "; the script stopped");
  if (auto c = std::exchange(m_completion, nullptr)) c(false);
}

// Calls then exactly once: true as soon as the condition holds, possibly before wait returns, or
// false at the limit. The condition is tested before the limit, so success on the last tick still
// counts. The time is a sum of ticks, not a clock reading, so late timers stretch the real wait.
void Runner::wait(double limit, Check condition, std::function<void(bool)> then, double waited) {
  if (condition()) return then(true);
  if (waited >= limit) return then(false);
  auto self = shared_from_this();
  m_env.after(kTick, [self, limit, condition, then, waited] { self->wait(limit, condition, then, waited + kTick); });
}

// Null when the page is gone or when the editor now shows a different one. The second test keeps
// the script from acting on a page that was opened in place of its own.
std::shared_ptr<ModeEditorScriptTarget> Runner::livePage() {
  auto page = m_page.lock();
  if (!page || m_env.editor() != page) return nullptr;
  return page;
}

void Runner::openStep(size_t i) {
  auto self = shared_from_this();
  m_env.openHome();
  m_env.after(m_script.pace, [self, i] {
    self->m_env.openModesList();
    self->m_env.after(self->m_script.pace, [self, i] {
      self->m_env.openCreate();
      self->wait(
          10,
          [self] {
            auto e = self->m_env.editor();
            if (!e || !e->isNew() || e->phase() != Phase::Describe) return false;
            // The condition also records the page it accepts, so the later steps stay tied to this
            // one object.
            self->m_page = e;
            return true;
          },
          [self, i](bool ok) {
            if (!ok) {
              self->m_page.reset();
              return self->failStep(i, "the create page did not open within 10 s");
            }
            self->m_env.log(std::string(kPrefix) + "opened the create page");
            self->succeed(i);
          });
    });
  });
}

void Runner::describeStep(size_t i) {
  auto page = livePage();
  const std::string file = m_steps[i].file;
  if (page->phase() != Phase::Describe) return failStep(i, "the page isn't asking for a description");
  // A kept draft has to go first: if the recording then gave no words, the old text would be read
  // back below as if it had been heard.
  if (const std::string draft = page->descriptionText(); !draft.empty()) {
    m_env.log(std::string(kPrefix) + "cleared a kept draft (" + std::to_string(characters(draft)) + " characters)");
    page->setDescription("");
  }
  // The file is queued before the capture starts, because the wait below takes its leaving the
  // queue as one sign of a start.
  m_env.queueFile(file);
  page->startDescriptionCapture();
  auto self = shared_from_this();
  wait(
      3,
      [self, file] {
        const auto k = self->m_env.captureKind();
        // A short capture can begin and end between two polls and never be seen as running. The
        // file no longer waiting shows that it was taken, so that counts as started too.
        return (k && k->type == ModeCaptureKind::Type::Description) || !self->m_env.fileIsWaiting(file);
      },
      [self, i, file](bool started) {
        if (!started) {
          // Takes the file back so that it doesn't stay queued for some later capture.
          self->m_env.withdrawFile(file);
          return self->failStep(i, "Say it didn't start (is Dorvu recording or busy?)");
        }
        // Any capture still running keeps this waiting, whatever its kind. If the capture is
        // already over, the callback runs immediately.
        self->wait(
            300, [self] { return !self->m_env.captureKind(); },
            [self, i](bool ended) {
              if (!ended) return self->failStep(i, "Say it never ended");
              auto page = self->livePage();
              if (!page) return self->failStep(i, "the create page is no longer on screen");
              const std::string d = trimmed(page->descriptionText());
              if (d.empty()) return self->failStep(i, "Say it heard nothing (see the debugModeCaptureFile line above)");
              self->m_env.log(std::string(kPrefix) + "description: \"" + oneLine(d) + "\"");
              self->succeed(i);
            });
      });
}

void Runner::createStep(size_t i) {
  auto page = livePage();
  if (!page->canCreate()) return failStep(i, "Create mode isn't available (description too short?)");
  page->createMode();
  // Writing is expected to begin inside createMode itself, so an unchanged phase means that the
  // request was not taken up.
  if (page->phase() != Phase::Writing) return failStep(i, "Create mode did nothing (Local Mode?)");
  auto self = shared_from_this();
  wait(
      45,
      [self] {
        auto p = self->livePage();
        // A vanished page ends the wait early instead of using up the 45 s.
        return !p || p->phase() != Phase::Writing;
      },
      [self, i](bool) {
        // The flag is ignored because the phase tells the outcomes apart: Result is success, and
        // anything else, including a timeout still in Writing, falls through to the failure below.
        auto p = self->livePage();
        if (!p) return self->failStep(i, "the create page is no longer on screen");
        if (p->phase() == Phase::Result) {
          self->m_env.log(std::string(kPrefix) + "authored \"" + oneLine(p->mode().name) +
                          "\" | instruction: " + oneLine(p->mode().instruction));
          return self->succeed(i);
        }
        self->failStep(i, "/author: " + p->flowError().value_or("no mode came back from /author"));
      });
}

// Hands the file over as describeStep does, then adds a third wait for the preview of the heard
// text. The step succeeds when that preview holds text.
void Runner::testStep(size_t i) {
  auto page = livePage();
  const std::string file = m_steps[i].file;
  m_env.queueFile(file);
  page->startTestCapture();
  auto self = shared_from_this();
  wait(
      3,
      [self, file] {
        const auto k = self->m_env.captureKind();
        return (k && k->type == ModeCaptureKind::Type::Test) || !self->m_env.fileIsWaiting(file);
      },
      [self, i, file](bool started) {
        if (!started) {
          self->m_env.withdrawFile(file);
          return self->failStep(i, "Dictate a test didn't start (is Dorvu recording or busy?)");
        }
        self->wait(
            300, [self] { return !self->m_env.captureKind(); },
            [self, i](bool ended) {
              if (!ended) return self->failStep(i, "Dictate a test never ended");
              auto p = self->livePage();
              if (!p) return self->failStep(i, "the create page is no longer on screen");
              const auto test = p->testText();
              if (!test) return self->failStep(i, "the test heard nothing (see the debugModeCaptureFile line above)");
              self->m_env.log(std::string(kPrefix) + "test raw: \"" + oneLine(*test) + "\"");
              using S = ModeEditorScriptTarget::Preview::State;
              self->wait(
                  60,
                  [self] {
                    auto q = self->livePage();
                    if (!q) return true;
                    auto pv = q->testPreview();
                    // No preview yet is treated like Loading, so the wait also covers the moment
                    // before the preview is requested.
                    return pv && pv->state != S::Loading;
                  },
                  [self, i](bool) {
                    auto q = self->livePage();
                    if (!q) return self->failStep(i, "the create page is no longer on screen");
                    const auto pv = q->testPreview();
                    if (pv && pv->state == S::Text) {
                      self->m_env.log(std::string(kPrefix) + "output: \"" + oneLine(pv->text) + "\"");
                      return self->succeed(i);
                    }
                    if (pv && pv->state == S::Failed) return self->failStep(i, "the preview failed: " + pv->text);
                    self->failStep(i, "the preview never came back");
                  });
            });
      });
}

// Makes one toggle per call and calls itself again after the pace, with next as the position in
// the list. Once the list is used up, or if it was empty, it compares the result with the script.
void Runner::appsStep(size_t i, std::vector<std::string> toggles, size_t next) {
  auto page = livePage();
  if (!page) return failStep(i, "the create page is no longer on screen");
  if (next < toggles.size()) {
    page->toggleApp(toggles[next]);
    auto self = shared_from_this();
    // The lambda is mutable so that it can move its copy of the list on to the next call.
    m_env.after(m_script.pace, [self, i, toggles = std::move(toggles), next]() mutable {
      self->appsStep(i, std::move(toggles), next + 1);
    });
    return;
  }
  const auto& have = page->mode().appBindings;
  const auto& wanted = m_steps[i].apps;
  // Compared as sets, because the order of the bindings doesn't matter. The check is needed since
  // a toggle may not have led to the binding that was asked for.
  if (std::set<std::string>(have.begin(), have.end()) == std::set<std::string>(wanted.begin(), wanted.end())) {
    m_env.log(std::string(kPrefix) + "apps: " + (wanted.empty() ? "none" : joined(wanted)));
    return succeed(i);
  }
  failStep(i, "the apps ended up as " + joined(have));
}

void Runner::saveStep(size_t i) {
  auto page = livePage();
  // An open question about the apps stops the script; it is left for the user and not answered
  // here.
  if (page->saveBlocker())
    return failStep(i,
                    "Save waits for the question under Use it in (AI in apps): answer it on the "
                    "page first");
  const auto saved = m_env.save(*page);
  if (!saved) return failStep(i, "Save mode refused (is the name taken?)");
  m_env.log(std::string(kPrefix) + "saved " + saved->id.uppercased() + " \"" + saved->name + "\"");
  succeed(i);
}

void Launcher::settingChanged() {
  if (!m_deps.hooksAllowed) return;
  // The delayed calls hold a plain this, so the launcher has to outlive them. Several changes in a
  // row each schedule a check; the first to take the text removes it, and later ones find nothing
  // and return.
  m_deps.after(1.5, [this] { check(0); });
}

// Reads the setting afresh on each round, so text changed or removed while the store loads is
// respected. It asks every 0.5 s and drops the script once 30 s have been counted.
void Launcher::check(double waited) {
  const auto text =
      DeveloperHooks::setting(m_deps.defaults, settings::kDebugModeEditorScript.key(), m_deps.hooksAllowed);
  if (!text) return;
  if (!m_deps.storeReady()) {
    if (waited >= 30) {
      m_deps.defaults.remove(settings::kDebugModeEditorScript);
      m_deps.logError(std::string(kPrefix) + "the modes file never loaded; the script was dropped");
      return;
    }
    m_deps.after(0.5, [this, waited] { check(waited + 0.5); });
    return;
  }
  // Removed before the text is judged, so a script is used up even when it is malformed or another
  // is running, and is not picked up again at the next check.
  m_deps.defaults.remove(settings::kDebugModeEditorScript);
  if (m_runner) {
    m_deps.logError(std::string(kPrefix) + "one is already running; this one was ignored");
    return;
  }
  auto parsed = parse(*text);
  if (auto* e = std::get_if<ParseError>(&parsed)) {
    m_deps.logError(std::string(kPrefix) + "ignored, " + e->description() + ": " + *text);
    return;
  }
  m_runner = std::make_shared<Runner>(std::get<Script>(parsed), m_deps.environment());
  // The completion clears m_runner, which lets the next script start. It is called from inside the
  // runner, which lives until that call returns through the reference held by the callback being
  // run.
  m_runner->start([this](bool) { m_runner.reset(); });
}

}  // namespace dorvu::ModeEditorScript

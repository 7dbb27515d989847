#include "modes/debug_mode_seed.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include <nlohmann/json.hpp>

#include "modes/developer_hooks.h"
#include "modes/mode_names.h"
#include "modes/mode_store.h"
#include "modes/setting_keys.h"
#include "platform/json_depth.h"
#include "platform/serial_queue.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"

namespace dorvu {

const std::vector<CustomMode>& ModeStoreSeedTarget::modes() const { return m_store.modes(); }
void ModeStoreSeedTarget::updateModes(const std::function<void(std::vector<CustomMode>&)>& change) {
  m_store.updateModes(change);
}
void ModeStoreSeedTarget::bind(const std::string& app, const ModeRef& ref) { m_store.bind(app, ref); }

namespace DebugModeSeed {
namespace {

using json = nlohmann::json;
using Level = DorvuLogger::Level;
using ai::CleanupMode;
using ai::ModePreset;
using K = ParseError::Kind;

constexpr const char* kKnownKeys[] = {"autoMode", "custom", "builtIn"};
constexpr CleanupMode kBuiltIns[] = {CleanupMode::Cleanup,  CleanupMode::Raw,           CleanupMode::Email,
                                     CleanupMode::AiPrompt, CleanupMode::TranslateToEn, CleanupMode::TranslateToSv};

std::string lowerAscii(const std::string& s) { return unicode::asciiLowercased(s); }

std::string joined(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
  return out;
}

std::optional<std::vector<std::string>> appList(const json& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string() || !isAppID(e.get<std::string>())) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::string appsText(const std::vector<std::string>& apps) { return apps.empty() ? "no apps" : joined(apps, ", "); }

std::string failureReason(const ai::CleanupError& e) {
  if (e.kind == ai::CleanupErrorKind::Network) return "offline: " + e.transportDescription;
  if (e.kind == ai::CleanupErrorKind::ServerUnavailable) return "server unavailable";
  return e.pillText();
}

// One run of a plan; kept alive by the chain of preset answers.
struct Run : std::enable_shared_from_this<Run> {
  Plan plan;
  ModeSeedTarget& target;
  Environment env;
  Report report;
  std::vector<std::string> builtInLines;
  size_t next = 0;

  Run(Plan p, ModeSeedTarget& t, Environment e) : plan(std::move(p)), target(t), env(std::move(e)) {}

  void start() {
    for (const auto& b : plan.builtIn) {
      env.choseBuiltIn(b.mode);
      target.bind(b.app, ModeRef::builtIn(b.mode));
      builtInLines.push_back(ai::rawValue(b.mode) + " <- " + b.app);
    }
    if (plan.autoMode) env.setAutoMode(*plan.autoMode);
    step();
  }

  void step() {
    while (next < plan.custom.size()) {
      const Plan::Custom entry = plan.custom[next++];
      const auto& modes = target.modes();
      auto found = std::find_if(modes.begin(), modes.end(), [&](const CustomMode& m) {
        return ModePresets::matching(m.userDescription) == entry.preset;
      });
      if (found != modes.end()) {
        const CustomMode existing = *found;
        for (const auto& app : entry.apps) target.bind(app, ModeRef::custom(existing.id));
        report.done.push_back(existing.name + " (existing) <- " + appsText(entry.apps));
        continue;
      }
      auto self = shared_from_this();
      env.fetchPreset(entry.preset, [self, entry](ai::AuthorOutcome out) {
        self->env.main.post([self, entry, out = std::move(out)] {
          self->answered(entry, out);
          self->step();
        });
      });
      return;
    }
    finish();
  }

  void answered(const Plan::Custom& entry, const ai::AuthorOutcome& out) {
    const std::string raw = ModePresets::rawValue(entry.preset);
    if (auto* e = std::get_if<ai::CleanupError>(&out)) {
      report.failed.push_back(raw + " skipped (" + failureReason(*e) + ")");
      return;
    }
    const auto& answer = std::get<ai::AuthorResult>(out);
    if (answer.mode.quality == ai::AuthoredMode::Quality::AsWritten || !answer.presetDescription) {
      report.failed.push_back(raw + " skipped (the server sent no preset)");
      return;
    }
    CustomMode m;
    m.id = env.newId();
    m.name = ModeNames::unique(answer.mode.name, target.modes()).value_or(answer.mode.name);
    m.symbol = answer.mode.symbol;
    m.accent = ModePresets::accent(entry.preset);
    m.userDescription = ModePresets::matching(*answer.presetDescription) == entry.preset
                            ? *answer.presetDescription
                            : ModePresets::description(entry.preset, env.language);
    m.instruction = answer.mode.instruction;
    m.authoredInstruction = answer.mode.instruction;
    for (const auto& e : answer.mode.examples) m.examples.push_back({e.said, e.written});
    m.createdAt = env.now();
    if (answer.mode.authorPromptVersion) m.authorPromptVersion = *answer.mode.authorPromptVersion;
    target.updateModes([m](std::vector<CustomMode>& list) { CustomMode::appendIfMissing(m, list); });
    for (const auto& app : entry.apps) target.bind(app, ModeRef::custom(m.id));
    report.done.push_back(m.name + " <- " + appsText(entry.apps));
  }

  void finish() {
    report.done.insert(report.done.end(), builtInLines.begin(), builtInLines.end());
    if (plan.autoMode) report.done.push_back(std::string("autoMode ") + (*plan.autoMode ? "on" : "off"));
    env.log(report.failed.empty() ? Level::Info : Level::Error, report.summary());
    if (env.modesChanged) env.modesChanged();
  }
};

}  // namespace

bool isAppID(const std::string& s) {
  return !s.empty() && std::none_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

std::string ParseError::description() const {
  switch (kind) {
    case K::UnknownKey: return "unknown key \"" + value + "\" (autoMode, custom, builtIn)";
    case K::BadField: return value + " has the wrong shape";
    case K::UnknownPreset: {
      std::vector<std::string> raws;
      for (auto p : ModePresets::all()) raws.push_back(ModePresets::rawValue(p));
      return "unknown preset \"" + value + "\" (" + joined(raws, ", ") + ")";
    }
    case K::UnknownBuiltIn: {
      std::vector<std::string> names;
      for (auto m : kBuiltIns) names.push_back(ai::rawValue(m));
      return "unknown built-in mode \"" + value + "\" (" + joined(names, ", ") + ")";
    }
    case K::NotJSON: return "not a JSON object";
  }
  return {};
}

std::variant<Plan, ParseError> parse(const std::string& text) {
  const json j = parseUntrustedJson(text);
  if (j.is_discarded() || !j.is_object()) return ParseError{K::NotJSON, {}};
  for (const auto& [key, _] : j.items())  // nlohmann keeps object keys in ascending order
    if (std::find(std::begin(kKnownKeys), std::end(kKnownKeys), key) == std::end(kKnownKeys))
      return ParseError{K::UnknownKey, key};
  Plan plan;
  if (auto a = j.find("autoMode"); a != j.end()) {
    if (!a->is_boolean()) return ParseError{K::BadField, "autoMode"};
    plan.autoMode = a->get<bool>();
  }
  if (auto c = j.find("custom"); c != j.end()) {
    if (!c->is_array()) return ParseError{K::BadField, "custom"};
    for (const auto& e : *c) {
      if (!e.is_object()) return ParseError{K::BadField, "custom"};
      auto p = e.find("preset");
      if (p == e.end() || !p->is_string()) return ParseError{K::BadField, "custom.preset"};
      auto preset = ModePresets::fromRaw(p->get<std::string>());
      if (!preset) return ParseError{K::UnknownPreset, p->get<std::string>()};
      Plan::Custom entry{*preset, {}};
      if (auto apps = e.find("apps"); apps != e.end()) {
        auto list = appList(*apps);
        if (!list) return ParseError{K::BadField, "custom.apps"};
        entry.apps = *list;
      }
      plan.custom.push_back(std::move(entry));
    }
  }
  if (auto b = j.find("builtIn"); b != j.end()) {
    if (!b->is_object()) return ParseError{K::BadField, "builtIn"};
    for (const auto& [app, v] : b->items())
      if (!v.is_string()) return ParseError{K::BadField, "builtIn"};
    for (const auto& [app, v] : b->items()) {
      if (!isAppID(app)) return ParseError{K::BadField, "builtIn"};
      const std::string wanted = lowerAscii(v.get<std::string>());
      auto m = std::find_if(std::begin(kBuiltIns), std::end(kBuiltIns),
                            [&](CleanupMode m) { return lowerAscii(ai::rawValue(m)) == wanted; });
      if (m == std::end(kBuiltIns)) return ParseError{K::UnknownBuiltIn, v.get<std::string>()};
      plan.builtIn.push_back({app, *m});
    }
  }
  return plan;
}

std::string Report::summary() const {
  std::vector<std::string> parts = done;
  for (const auto& f : failed) parts.push_back("FAILED " + f);
  return "debugSeedModes: " + joined(parts, "; ");
}

void run(const Plan& plan, ModeSeedTarget& target, Environment env) {
  std::make_shared<Run>(plan, target, std::move(env))->start();
}

std::function<void(ai::ModePreset, std::function<void(ai::AuthorOutcome)>)> cloudFetcher(ai::ModeAuthor& author,
                                                                                         std::string language) {
  return [&author, language](ModePreset p, std::function<void(ai::AuthorOutcome)> done) {
    const std::optional<std::string> lang =
        language == "auto" || language.empty() ? std::nullopt : std::optional(language);
    // Without a language the preset's own text is the Swedish one.
    author.preset(p, ModePresets::description(p, lang ? language : "sv"), lang, std::move(done));
  };
}

std::optional<Pending> takeAtLaunch(UserDefaults& defaults, bool hooksAllowed, const ai::LogSink& log) {
  const auto text = DeveloperHooks::setting(defaults, settings::kDebugSeedModes.key(), hooksAllowed);
  if (!text) return std::nullopt;
  defaults.remove(settings::kDebugSeedModes);
  auto parsed = parse(*text);
  if (auto* e = std::get_if<ParseError>(&parsed)) {
    log(Level::Error, "debugSeedModes: ignored, " + e->description() + ": " + *text);
    return std::nullopt;
  }
  return Pending{std::get<Plan>(parsed), *text};
}

void runWhenLoaded(const Pending& pending, bool modesFileUnreadable, UserDefaults& defaults, ModeSeedTarget& target,
                   Environment env) {
  if (modesFileUnreadable) {
    defaults.put(settings::kDebugSeedModes, pending.text);
    env.log(Level::Error, "debugSeedModes: the modes file can't be read right now; kept for the next launch");
    return;
  }
  run(pending.plan, target, std::move(env));
}

}  // namespace DebugModeSeed
}  // namespace dorvu

#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ai/mode_author.h"
#include "modes/mode_presets.h"
#include "modes/mode_ref.h"
#include "modes/setting_keys.h"

namespace dorvu {

class Executor;
class ModeStore;
class UserDefaults;

// What mode seeding reads and changes; the mode store provides it through ModeStoreSeedTarget.
class ModeSeedTarget {
 public:
  virtual ~ModeSeedTarget() = default;
  virtual const std::vector<CustomMode>& modes() const = 0;
  virtual void updateModes(const std::function<void(std::vector<CustomMode>&)>& change) = 0;
  virtual void bind(const std::string& app, const ModeRef& ref) = 0;
};

class ModeStoreSeedTarget final : public ModeSeedTarget {
 public:
  explicit ModeStoreSeedTarget(ModeStore& store) : m_store(store) {}
  const std::vector<CustomMode>& modes() const override;
  void updateModes(const std::function<void(std::vector<CustomMode>&)>& change) override;
  void bind(const std::string& app, const ModeRef& ref) override;

 private:
  ModeStore& m_store;
};

// The developer setting "debugSeedModes": a JSON plan that binds applications to built-in
// modes, turns auto-mode on or off and makes custom modes from presets through the cloud.
namespace DebugModeSeed {

constexpr const char* kKey = settings::kDebugSeedModes.name.data();

struct Plan {
  struct Custom {
    ai::ModePreset preset;
    std::vector<std::string> apps;
    bool operator==(const Custom&) const = default;
  };
  struct BuiltIn {
    std::string app;
    ai::CleanupMode mode;
    bool operator==(const BuiltIn&) const = default;
  };
  std::optional<bool> autoMode;
  std::vector<Custom> custom;    // in the plan's order
  std::vector<BuiltIn> builtIn;  // ascending by application id
  bool operator==(const Plan&) const = default;
};

struct ParseError {
  enum class Kind { UnknownKey, BadField, UnknownPreset, UnknownBuiltIn, NotJSON };
  Kind kind;
  std::string value;  // the key, field, preset or mode name
  std::string description() const;
  bool operator==(const ParseError&) const = default;
};

std::variant<Plan, ParseError> parse(const std::string& text);
// Non-empty and free of white space.
bool isAppID(const std::string& s);

struct Report {
  std::vector<std::string> done;
  std::vector<std::string> failed;
  std::string summary() const;
};

struct Environment {
  Executor& main;  // every step after a preset answer runs here
  std::function<void(bool)> setAutoMode;
  std::function<void(ai::CleanupMode)> choseBuiltIn;
  std::function<void(ai::ModePreset, std::function<void(ai::AuthorOutcome)>)> fetchPreset;
  std::function<std::chrono::system_clock::time_point()> now;
  std::string language;
  ai::LogSink log;
  std::function<void()> modesChanged;
  std::function<Uuid()> newId = [] { return Uuid::random(); };
};

// Returns at once; the preset requests run one after another and the summary line ends it.
// `target` must outlive the run.
void run(const Plan& plan, ModeSeedTarget& target, Environment env);

// The preset request through the cloud client's author path, in the dictation language ("auto"
// sends none). Local Mode refuses it without sending. `author` must outlive the run.
std::function<void(ai::ModePreset, std::function<void(ai::AuthorOutcome)>)> cloudFetcher(ai::ModeAuthor& author,
                                                                                         std::string language);

// At launch: takes the plan out of the settings once (only with developer hooks allowed) and
// logs a plan that does not parse. Nothing when there is no plan to run.
struct Pending {
  Plan plan;
  std::string text;
};
std::optional<Pending> takeAtLaunch(UserDefaults& defaults, bool hooksAllowed, const ai::LogSink& log);
// Once the mode store has loaded: with an unreadable modes file the plan goes back into the
// settings for the next launch; otherwise it runs.
void runWhenLoaded(const Pending& pending, bool modesFileUnreadable, UserDefaults& defaults, ModeSeedTarget& target,
                   Environment env);

}  // namespace DebugModeSeed
}  // namespace dorvu

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "modes/custom_mode.h"
#include "modes/setting_keys.h"

namespace dorvu {

class UserDefaults;

// The kind of a dictation captured for the modes pages: a test of a mode or a description.
struct ModeCaptureKind {
  enum class Type { Test, Description };
  Type type = Type::Description;
  std::string modeName;  // with Test
  ModeAccent accent = ModeAccent::Slate;
  bool operator==(const ModeCaptureKind&) const = default;
};

// The mode editor page as the editor script drives it.
class ModeEditorScriptTarget {
 public:
  enum class Phase { Describe, Writing, Result };
  struct Preview {
    enum class State { Text, Failed, Loading };
    State state = State::Loading;
    std::string text;  // the preview, or the failure message
  };
  virtual ~ModeEditorScriptTarget() = default;
  virtual bool isNew() const = 0;
  virtual Phase phase() const = 0;
  virtual std::string descriptionText() const = 0;
  virtual std::optional<std::string> flowError() const = 0;
  virtual const CustomMode& mode() const = 0;
  virtual std::optional<std::string> testText() const = 0;  // the last test dictation
  virtual bool canCreate() const = 0;
  virtual std::optional<std::vector<std::string>> saveBlocker() const = 0;
  virtual std::optional<Preview> testPreview() const = 0;
  virtual void setDescription(const std::string& text) = 0;
  virtual void startDescriptionCapture() = 0;
  virtual void createMode() = 0;
  virtual void startTestCapture() = 0;
  virtual void toggleApp(const std::string& app) = 0;
};

// The developer setting "debugModeEditorScript": a JSON script that drives the mode editor the
// way a person would, from the create page to a saved mode, logging what it sees.
namespace ModeEditorScript {

constexpr const char* kKey = settings::kDebugModeEditorScript.name.data();

struct Script {
  std::optional<std::string> describeFile;
  bool create = false;
  std::optional<std::string> testFile;
  std::optional<std::vector<std::string>> apps;
  bool save = false;
  double pace = 1.5;
  bool operator==(const Script&) const = default;
};

struct Step {
  enum class Kind { Open, Describe, Create, Test, Apps, Save };
  Kind kind;
  std::string file;               // with Describe and Test
  std::vector<std::string> apps;  // with Apps
  std::string name() const;
  bool operator==(const Step&) const = default;
};
std::vector<Step> steps(const Script& s);

struct ParseError {
  enum class Kind { UnknownKey, BadField, Needs, NotJSON };
  Kind kind;
  std::string key;
  std::string other;  // with Needs
  std::string description() const;
  bool operator==(const ParseError&) const = default;
};
std::variant<Script, ParseError> parse(const std::string& text);

// How the runner reaches the application; every operation runs on the main thread.
struct Environment {
  std::function<void()> openHome;
  std::function<void()> openModesList;
  std::function<void()> openCreate;
  std::function<std::shared_ptr<ModeEditorScriptTarget>()> editor;
  std::function<std::optional<ModeCaptureKind>()> captureKind;
  std::function<void(const std::string&)> queueFile;
  std::function<void(const std::string&)> withdrawFile;
  std::function<bool(const std::string&)> fileIsWaiting;
  std::function<std::optional<CustomMode>(ModeEditorScriptTarget&)> save;
  std::function<void(double, std::function<void()>)> after;
  std::function<void(const std::string&)> log;
  std::function<void(const std::string&)> logError;
};

// Runs the steps in order through chains of delayed actions, never blocking. The completion is
// called once: true after "done", false after a failure line.
class Runner : public std::enable_shared_from_this<Runner> {
 public:
  Runner(Script script, Environment env);
  void start(std::function<void(bool)> completion);

 private:
  using Check = std::function<bool()>;
  void runFrom(size_t index);
  void succeed(size_t index);
  void failStep(size_t index, const std::string& reason);
  void wait(double limit, Check condition, std::function<void(bool)> then, double waited = 0);
  std::shared_ptr<ModeEditorScriptTarget> livePage();

  void openStep(size_t i);
  void describeStep(size_t i);
  void createStep(size_t i);
  void testStep(size_t i);
  void appsStep(size_t i, std::vector<std::string> toggles, size_t next);
  void saveStep(size_t i);

  Script m_script;
  Environment m_env;
  std::vector<Step> m_steps;
  std::function<void(bool)> m_completion;
  std::weak_ptr<ModeEditorScriptTarget> m_page;
};

// The delegate's side: watches the setting, waits for the mode store and runs one script at a
// time. Does nothing unless developer hooks are allowed.
class Launcher {
 public:
  struct Deps {
    UserDefaults& defaults;
    bool hooksAllowed;
    std::function<bool()> storeReady;  // loaded and readable
    std::function<Environment()> environment;
    std::function<void(double, std::function<void()>)> after;
    std::function<void(const std::string&)> logError;
  };
  explicit Launcher(Deps deps) : m_deps(std::move(deps)) {}
  // The setting was written (or the application started): check it 1.5 s later.
  void settingChanged();
  bool running() const { return m_runner != nullptr; }

 private:
  void check(double waited);
  Deps m_deps;
  std::shared_ptr<Runner> m_runner;
};

}  // namespace ModeEditorScript
}  // namespace dorvu

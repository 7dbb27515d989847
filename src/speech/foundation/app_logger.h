#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sonvexa {

// The one logger of the speech package. Each component keeps one made with its own category.
// Lines go to a sink the application installs (standing in for the system log); with no sink
// installed they are dropped. Warnings and above are also mirrored as one line to standard error
// unless the process-wide mirror switch is off. Logging never fails towards the caller.
class AppLogger {
 public:
  enum class Level : int { Debug = 0, Info = 1, Notice = 2, Warning = 3, Error = 4, Fault = 5 };

  // The five message types of the system log the sink stands in for.
  enum class SystemLogType { Debug, Info, Default, Error, Fault };

  struct Configuration {
    Level minimumLevel = Level::Debug;
    bool mirrorsToConsole = true;
    bool operator==(const Configuration&) const = default;
  };

  struct Record {
    Level level;
    SystemLogType type;
    std::string_view subsystem;
    std::string_view category;
    std::string_view message;
  };
  using Sink = std::function<void(const Record&)>;

  explicit AppLogger(std::string category);
  AppLogger(std::string subsystem, std::string category);

  void debug(std::string_view message) const { log(Level::Debug, message); }
  void info(std::string_view message) const { log(Level::Info, message); }
  void notice(std::string_view message) const { log(Level::Notice, message); }
  void warning(std::string_view message) const { log(Level::Warning, message); }
  void error(std::string_view message) const { log(Level::Error, message); }
  void fault(std::string_view message) const { log(Level::Fault, message); }
  void log(Level level, std::string_view message) const;

  const std::string& subsystem() const { return m_subsystem; }
  const std::string& category() const { return m_category; }

  // Gives nothing for a raw value outside 0 to 5.
  static std::optional<Level> levelFromRaw(int raw);
  static SystemLogType systemLogType(Level level);
  static std::string_view consoleWord(Level level);

  static Level minimumLevel();
  static void setMinimumLevel(Level level);
  static bool mirrorsToConsole();
  static void setMirrorsToConsole(bool on);
  static Configuration configuration();

  // Read when a logger is made with a category alone; loggers already made keep theirs.
  static std::string defaultSubsystem();
  static void setDefaultSubsystem(std::string subsystem);

  // Installed once by the application at start; an empty sink removes it.
  static void installSink(Sink sink);
  // Where mirrored lines go (standard error unless a test redirects them).
  static void setConsoleDescriptor(int fd);

  // The mirrored line for a message at the given local time of day in milliseconds.
  static std::string consoleLine(Level level, std::string_view category, std::string_view message,
                                 long long millisecondsOfDay);

 private:
  std::string m_subsystem;
  std::string m_category;
};

inline bool operator<(AppLogger::Level a, AppLogger::Level b) { return static_cast<int>(a) < static_cast<int>(b); }

}  // namespace sonvexa

#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace sonvexa::models::internal {

enum class LogLevel { Debug, Info, Warning, Error };

// Receives every line of the model layer; tests install one to read what was logged.
using LogSink = std::function<void(LogLevel, std::string_view category, std::string_view message)>;

// Replaces the sink (an empty function restores the default: warnings and errors on stderr).
void setLogSink(LogSink sink);

// The model layer's logger: a category and the four levels it uses.
class Logger {
 public:
  explicit Logger(std::string category) : m_category(std::move(category)) {}
  void debug(std::string_view message) const { write(LogLevel::Debug, message); }
  void info(std::string_view message) const { write(LogLevel::Info, message); }
  void warning(std::string_view message) const { write(LogLevel::Warning, message); }
  void error(std::string_view message) const { write(LogLevel::Error, message); }
  const std::string& category() const { return m_category; }

 private:
  void write(LogLevel level, std::string_view message) const;
  std::string m_category;
};

const Logger& downloadLogger();  // "DownloadUtils"
const Logger& registryLogger();  // "ModelRegistry"
const Logger& listerLogger();    // "HFTreeLister"

}  // namespace sonvexa::models::internal

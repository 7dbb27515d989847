#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/shell_ports.h"
#include "engines/model_locations.h"
#include "platform/log_sink.h"
#include "storage/dorvu_logger.h"

namespace dorvu {
class UserDefaults;
}

namespace dorvu::app {

// The engines' speech models as the migrations ask about them. A model the Speech Models page
// can still reach is known: the catalogue's, and a whisper.cpp file put in place by hand, whose
// file a prune must never take.
class SpeechModelCatalogue final : public ModelCatalogue {
 public:
  explicit SpeechModelCatalogue(engines::ModelLocations locations) : m_locations(std::move(locations)) {}
  bool knows(const std::string& id) const override;
  std::optional<std::string> forcedLanguage(const std::string& id) const override;
  bool isInstalled(const std::string& id) const override;
  std::string defaultModel(const std::string& language) const override;
  std::string modelsFolder() const override;
  std::vector<std::string> installedModels() const override;

 private:
  engines::ModelLocations m_locations;
};

// The 13 dictation languages offered, in menu order.
struct LanguageOption {
  const char* code;
  const char* label;
};
const std::vector<LanguageOption>& offeredLanguages();

// One-time settings migrations, each guarded by its own flag in the settings. A migration that
// fails part-way leaves the settings as the atomic writer last wrote them, so they stay readable.
class SettingsMigrations {
 public:
  SettingsMigrations(UserDefaults& defaults, LogSink log) : m_defaults(defaults), m_log(std::move(log)) {}

  // Copies keys from the settings file of the legacy installation that this one lacks.
  void migrateLegacySettings(const std::filesystem::path& legacyFile);
  // Withdrawn languages and speech models move to offered ones; an orphaned model file goes.
  void pruneLanguageAndModel(const ModelCatalogue& catalogue);
  // Pins a model for users who had none stored, and offers the better Swedish model.
  void migrateSwedishDefaultModel(const ModelCatalogue& catalogue);
  // The first launch after the log started holding transcript text removes the old log files.
  void scrubLogsOnce(DorvuLogger& logger);

  // Runs `body` once under `flag`. With `flagFirst` the flag is set before the body, so a body
  // that fails is never run again; otherwise it is set after, also when the body failed.
  void once(const std::string& flag, bool flagFirst, const std::function<void()>& body);

 private:
  void info(const std::string& line) const {
    if (m_log) m_log(LogLevel::Info, line);
  }
  void warn(const std::string& line) const {
    if (m_log) m_log(LogLevel::Warn, line);
  }
  UserDefaults& m_defaults;
  LogSink m_log;
};

}  // namespace dorvu::app

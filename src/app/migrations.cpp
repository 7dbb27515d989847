/*
 * Carries stored settings over from older states, one time per migration: legacy keys are copied,
 * withdrawn languages and models replaced, a model pinned and old logs erased. The public
 * migrations hand their work to `once`, which reads and sets a flag in the same settings they
 * change. They ask about models through ModelCatalogue, which SpeechModelCatalogue answers from
 * the built-in catalogue and the files placed by hand. Within the language and model prune the
 * order counts, because the replacement model is chosen from the language already corrected.
 */
#include "app/migrations.h"

#include <iterator>
#include <exception>

#include <nlohmann/json.hpp>

#include "app/setting_keys.h"
#include "app/shell_ports.h"
#include "engines/hand_placed_models.h"
#include "modes/setting_keys.h"
#include "platform/user_defaults.h"
#include "storage/setting_keys.h"
#include "ui/setting_keys.h"
#include "platform/atomic_file.h"
#include "platform/json_depth.h"

namespace dorvu::app {

namespace fs = std::filesystem;

namespace {
// As the settings file's own bound: the old program kept the same keys.
constexpr uint64_t kMaxLegacyBytes = 16u << 20;
}  // namespace

// Made on the first call and kept for the life of the program, so the returned reference stays
// valid. The prune below compares stored languages with these codes: taking one out makes it a
// withdrawn language there.
const std::vector<LanguageOption>& offeredLanguages() {
  static const std::vector<LanguageOption> list = {
      {"sv", "Svenska"},  {"no", "Norsk"},      {"da", "Dansk (new)"}, {"en", "English"},   {"de", "Deutsch"},
      {"fr", "Français"}, {"es", "Español"},    {"it", "Italiano"},    {"pt", "Português"}, {"nl", "Nederlands"},
      {"pl", "Polski"},   {"uk", "Українська"}, {"ru", "Русский"}};
  return list;
}

// A `return` inside a body leaves just the body, so an early exit still counts as done and the
// flag is set. Standard exceptions are logged and go no further; anything else thrown passes
// through, and with `flagFirst` false the flag then stays unset.
void SettingsMigrations::once(const std::string& flag, bool flagFirst, const std::function<void()>& body) {
  if (m_defaults.boolValue(flag)) return;
  // Set ahead of the body, the flag also holds if the program ends halfway through; set
  // afterwards, such an end leaves the migration to run again.
  if (flagFirst) m_defaults.set(flag, true);
  try {
    body();
  } catch (const std::exception& e) {
    if (m_log) m_log(LogLevel::Warn, "SettingsMigrations: " + flag + " failed: " + e.what());
  }
  if (!flagFirst) m_defaults.set(flag, true);
}

void SettingsMigrations::migrateLegacySettings(const fs::path& legacyFile) {
  once(settings::kDidMigrateFromLegacyBundleID.key(), false, [&] {
    // Read as the settings file is, bounded and never waiting on a FIFO; the file is only read,
    // so whatever it holds stays there.
    auto bytes = readWholeFile(legacyFile, kMaxLegacyBytes);
    // A missing file is the normal case for a user without a legacy installation, so it passes
    // without a warning. Other read errors are logged, and the flag is set in either case.
    if (!bytes) {
      if (!bytes.error().is(FileError::NotFound))
        warn("SettingsMigrations: the legacy settings file could not be read (" + bytes.error().detail +
             "); left as it is");
      return;
    }
    auto legacy = parseUntrustedJson(*bytes);
    // Settings are a JSON object of keys and values; an array, a number or text that did not parse
    // into an object has no keys to copy.
    if (!legacy.is_object()) {
      warn("SettingsMigrations: the legacy settings file " + legacyFile.string() + " holds no settings; left as it is");
      return;
    }
    if (legacy.empty()) return;
    int copied = 0;
    for (auto it = legacy.begin(); it != legacy.end(); ++it) {
      // A key that is already stored wins, even if the legacy value differs. Migration flags are
      // copied like other keys, so one that arrives as true makes its migration return at once
      // when it is called later.
      if (m_defaults.contains(it.key())) continue;
      // Counts the keys the settings accepted, so the logged number can be lower than the number
      // tried.
      if (m_defaults.set(it.key(), it.value())) ++copied;
    }
    info("Migrated " + std::to_string(copied) + " UserDefaults keys from legacy bundle 'ai.dorvu.app'");
  });
}

bool SpeechModelCatalogue::knows(const std::string& id) const {
  // A file put there by hand stays the user's even when it cannot be used: the Speech Models
  // page says why, and nothing here removes it.
  return engines::WhisperModel::find(id) || engines::handPlacedModel(m_locations, id).has_value();
}

// The built-in catalogue is asked first, then the files placed by hand. An id neither of them has
// gives nullopt, which the prune turns into Swedish.
std::optional<std::string> SpeechModelCatalogue::forcedLanguage(const std::string& id) const {
  if (auto model = engines::WhisperModel::find(id)) return model->forcedLanguage;
  if (auto placed = engines::handPlacedModel(m_locations, id)) return placed->model().forcedLanguage;
  return std::nullopt;
}

bool SpeechModelCatalogue::isInstalled(const std::string& id) const { return m_locations.isInstalled(id); }

std::string SpeechModelCatalogue::defaultModel(const std::string& language) const {
  return engines::defaultModelID(language);
}

std::string SpeechModelCatalogue::modelsFolder() const { return m_locations.modelsFolder.string(); }

// Lists catalogue models first, then files placed by hand. Unusable placed files are left out here
// although knows() accepts them: keeping a user's choice and offering a model to run are separate
// questions.
std::vector<std::string> SpeechModelCatalogue::installedModels() const {
  std::vector<std::string> out;
  for (const auto& model : engines::WhisperModel::catalogue())
    if (m_locations.isInstalled(model.id)) out.push_back(model.id);
  for (const auto& placed : engines::findHandPlacedModels(m_locations))
    if (placed.usable()) out.push_back(placed.id);
  return out;
}

// The flag is set first, so a failure partway is not followed by another pass that deletes files.
// A language or model that was never stored is left unset.
void SettingsMigrations::pruneLanguageAndModel(const ModelCatalogue& catalogue) {
  once(settings::kLanguageAndModelPruneMigrated.key(), true, [&] {
    if (m_defaults.contains(settings::kWhisperLanguage)) {
      // The stored text as it is (empty for a value of another type), not the default.
      const std::string old = m_defaults.string(settings::kWhisperLanguage.key());
      bool offered = false;
      for (const auto& l : offeredLanguages()) offered = offered || old == l.code;
      if (!offered) {
        // The language follows the stored model where that model is known and bound to one
        // language. For example, stored "fi" with a known model forced to "en" becomes "en"; with
        // no stored model it becomes "sv".
        std::string replacement = "sv";
        const std::string model = m_defaults.string(settings::kWhisperModel.key());
        if (m_defaults.contains(settings::kWhisperModel) && catalogue.knows(model))
          replacement = catalogue.forcedLanguage(model).value_or("sv");
        m_defaults.put(settings::kWhisperLanguage, replacement);
        info("Language prune: '" + old + "' is no longer offered — moved to '" + replacement + "'");
      }
    }
    if (m_defaults.contains(settings::kWhisperModel)) {
      const std::string old = m_defaults.string(settings::kWhisperModel.key());
      if (!catalogue.knows(old)) {
        // Reads the language after the step above may have replaced it. A stored "fi" that became
        // "sv" thus gives the default model for "sv", except that "kb-small" has a fixed
        // successor.
        const std::string replacement =
            old == "kb-small" ? "revovuvavo" : catalogue.defaultModel(m_defaults.get(settings::kWhisperLanguage));
        m_defaults.put(settings::kWhisperModel, replacement);
        info("Model prune: '" + old + "' no longer exists — moved to '" + replacement + "'");
        // Rebuilds the file name from the id: "kb-small" gives "kb-whisper-small.bin", and an id
        // "abc" gives "ggml-abc.bin".
        const std::string file =
            old.rfind("kb-", 0) == 0 ? "kb-whisper-" + old.substr(3) + ".bin" : "ggml-" + old + ".bin";
        // The id came from the settings file: it may name no folder but the models folder.
        if (file.find('/') == std::string::npos && file.find("..") == std::string::npos) {
          const fs::path path = fs::path(catalogue.modelsFolder()) / file;
          std::error_code ec;
          if (fs::exists(path, ec)) {
            fs::remove(path, ec);
            info("Model prune: removed orphaned " + file + ", which no UI could reach");
          }
        }
      }
    }
  });
}

void SettingsMigrations::migrateSwedishDefaultModel(const ModelCatalogue& catalogue) {
  once(settings::kSwedishDefaultRevovuvavoMigrated.key(), true, [&] {
    // The flag is already set at this point, so a user who has not finished onboarding is passed
    // over for good.
    if (!m_defaults.get(settings::kOnboardingComplete)) return;
    const bool better = catalogue.isInstalled("revovuvavo") || catalogue.isInstalled("kb-large");
    const bool mediumInstalled = catalogue.isInstalled("kb-medium");
    auto offer = [&] {
      m_defaults.put(settings::kRevovuvavoOfferPending, true);
      info("Swedish default: offering Revovuvavo on Home");
    };
    // A stored model is never replaced here. The offer is made when it is "kb-medium", that model
    // is on disk and neither better model is.
    if (m_defaults.contains(settings::kWhisperModel)) {
      if (m_defaults.get(settings::kWhisperModel) == "kb-medium" && !better && mediumInstalled) offer();
      return;
    }
    const std::string language = m_defaults.get(settings::kWhisperLanguage);
    std::string model;
    bool offerDue = false;
    // For "sv" with "kb-medium" on disk, that model is pinned, and the offer follows unless
    // "kb-large" or "revovuvavo" is installed too. Without "kb-medium", "revovuvavo" is pinned and
    // nothing is offered.
    if (language == "sv") {
      model = mediumInstalled ? "kb-medium" : "revovuvavo";
      offerDue = mediumInstalled && !better;
    } else {
      model = catalogue.defaultModel(language);
      // For other languages the default model is preferred, but if it is not on disk and
      // "kb-medium" is, the installed one is pinned.
      if (!catalogue.isInstalled(model) && mediumInstalled) model = "kb-medium";
    }
    m_defaults.put(settings::kWhisperModel, model);
    if (model == "kb-medium") {
      info("Swedish default: no stored model — kept 'kb-medium', the model this computer was running");
    } else {
      std::string line = "Swedish default: no stored model — pinned '" + model + "', the model for language '" +
                         m_defaults.get(settings::kWhisperLanguage) + "'";
      line += mediumInstalled ? " (instead of 'kb-medium', which is Swedish only)" : " ('kb-medium' was not on disk)";
      if (!catalogue.isInstalled(model)) line += "; it will be downloaded";
      info(line);
    }
    if (offerDue) offer();
  });
}

void SettingsMigrations::scrubLogsOnce(DorvuLogger& logger) {
  once(settings::kLogScrubV1.key(), false, [&] {
    // A settings file set aside took the scrub's mark with it: the scrub was done before, and
    // the log is what tells what became of the settings.
    if (m_defaults.setAsideAtLoad()) {
      // Returning here still lets `once` set the mark again, so the next launch does not erase the
      // log that was kept.
      info("Log scrub: the settings were set aside, so the log is kept");
      return;
    }
    // What this launch has logged before the scrub (a catalogue not read, a key set aside) stays.
    logger.eraseEarlierRuns();
  });
}

}  // namespace dorvu::app

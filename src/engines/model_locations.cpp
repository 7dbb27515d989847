/*
 * Turns a model id into a place on disk and picks the id that suits a dictation language.
 * filePath() is the base: isInstalled() and remove() both start from it, so they agree on which
 * file or folder an id means. Ids outside the catalogue can resolve to a system folder, which is
 * why remove() checks where the path lies before it deletes. The functions for languages work on
 * ids and settings alone and do not ask whether a model is installed.
 */
#include "engines/model_locations.h"

#include <system_error>

#include "engines/hand_placed_models.h"
#include "platform/atomic_file.h"
#include "platform/interface_text.h"
#include "platform/paths.h"
#include "platform/user_defaults.h"
#include "storage/setting_keys.h"

namespace dorvu::engines {

namespace fs = std::filesystem;

ModelLocations ModelLocations::standard() {
  return ModelLocations{paths::dataFolder() / "models", {"/usr/share/whisper-cpp", "/usr/local/share/whisper-cpp"}};
}

fs::path ModelLocations::whisperModelsDirectory() const {
  (void)createPrivateFolder(modelsFolder);
  return modelsFolder;
}

fs::path ModelLocations::filePath(std::string_view id) const {
  const fs::path folder = whisperModelsDirectory();
  if (auto m = WhisperModel::find(id)) {
    switch (m->family) {
      case WhisperModel::ModelFamily::Kb: return folder / ("kb-whisper-" + m->size + ".bin");
      case WhisperModel::ModelFamily::Nb: return folder / ("nb-whisper-" + m->size + ".bin");
      case WhisperModel::ModelFamily::Revovuvavo:
      case WhisperModel::ModelFamily::Ultra: return folder / m->id;
      case WhisperModel::ModelFamily::WhisperCpp: break;  // never in the catalogue
    }
  }
  const std::string name = "ggml-" + std::string(id) + ".bin";
  std::vector<fs::path> candidates;
  // With system folders A and B the order is A, the models folder, B. The first candidate that
  // exists wins; when none does, the first one is returned as the place where the file would be.
  for (std::size_t i = 0; i < systemWhisperFolders.size(); ++i) {
    candidates.push_back(systemWhisperFolders[i] / name);
    if (i == 0) candidates.push_back(folder / name);
  }
  // Without system folders the loop adds nothing, and front() below needs at least one entry.
  if (candidates.empty()) candidates.push_back(folder / name);
  std::error_code ec;
  for (const auto& c : candidates)
    if (fs::exists(c, ec)) return c;
  return candidates.front();
}

bool ModelLocations::isInstalled(std::string_view id) const {
  const fs::path path = filePath(id);
  auto m = WhisperModel::find(id);
  // An existing folder is not enough for Parakeet: one that lacks, say, its vocabulary file counts
  // as not installed.
  if (m && m->isParakeet()) return hasParakeetModelFiles(path);
  std::error_code ec;
  return fs::exists(path, ec);
}

Result<void> ModelLocations::remove(std::string_view id) const {
  const fs::path path = filePath(id).lexically_normal();
  const fs::path root = whisperModelsDirectory().lexically_normal();
  const std::string r = root.string();
  const std::string p = path.string();
  // The character after the root must be a slash: with the root /d/models, the path
  // /d/models-old/x shares the prefix but is not inside. The length test also refuses the root
  // itself, so the whole models folder is never deleted.
  const bool inside = p.size() > r.size() && p.compare(0, r.size(), r) == 0 && (r.back() == '/' || p[r.size()] == '/');
  if (!inside)
    return fail(ModelStoreError::SystemModel, i18n("This model is provided by your system and not managed by Dorvu."),
                p);
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone is still found and
  // removed.
  if (!fs::exists(fs::symlink_status(path, ec))) return {};
  fs::remove_all(path, ec);
  if (ec) return fail(ModelStoreError::RemoveFailed, ec.message(), path.string() + ": " + ec.message());
  return {};
}

const std::vector<std::string>& parakeetModelEntries() {
  static const std::vector<std::string> names{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                                              "JointDecisionv3.mlmodelc", "parakeet_vocab.json"};
  return names;
}

bool hasParakeetModelFiles(const fs::path& folder) {
  std::error_code ec;
  for (const auto& name : parakeetModelEntries())
    if (!fs::exists(folder / name, ec)) return false;
  return true;
}

std::string dictationLanguage(const UserDefaults& defaults) {
  const std::string id = defaults.get(settings::kWhisperModel);
  if (auto m = WhisperModel::find(id); m && m->forcedLanguage) return *m->forcedLanguage;
  return defaults.get(settings::kWhisperLanguage);
}

std::string defaultModelID(std::string_view language) {
  if (language == "sv") return "revovuvavo";
  if (language == "no" || language == "nb" || language == "nn") return "nb-small";
  if (language == "da") return "revovuvavo-da";
  if (auto ultra = WhisperModel::find("parakeet-ultra"); ultra && ultra->languages().count(lowerAscii(language)))
    return "parakeet-ultra";
  return "revovuvavo";
}

std::string modelIDForLanguage(std::string_view language, std::string_view current) {
  const std::string fallback = defaultModelID(language);
  // A file put in place by hand counts as the catalogue's models do: an English-only one serves
  // English and only it, so choosing English keeps it.
  auto m = namedModel(current);
  if (!m || !m->languages().count(lowerAscii(language))) return fallback;
  // Serving the language is not enough to be kept: a model without a forced language gives way to
  // the language's default.
  if (m->forcedLanguage) return m->id;
  return fallback;
}

}  // namespace dorvu::engines

#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engines/speech_model.h"
#include "platform/result.h"

namespace dorvu {
class UserDefaults;
}

namespace dorvu::engines {

enum class ModelStoreError { SystemModel, RemoveFailed };

// Where speech models live. Whisper models are single ggml files; Parakeet models are folders of
// compiled bundles. Ids outside the catalogue are whisper files in a system whisper folder or in
// the models folder.
struct ModelLocations {
  std::filesystem::path modelsFolder;
  // Searched for ids outside the catalogue: the first folder, then the models folder, then the
  // rest. Models found here belong to the system and are never removed by us.
  std::vector<std::filesystem::path> systemWhisperFolders;

  // The data folder's "models", and the folders where a whisper installation keeps its models.
  static ModelLocations standard();

  // The models folder, created with its parents when missing (a failure is ignored).
  std::filesystem::path whisperModelsDirectory() const;
  // Where the model's file or folder is or would be; never fails.
  std::filesystem::path filePath(std::string_view id) const;
  bool isInstalled(std::string_view id) const;
  // Deletes a model below the models folder; a missing one is no error. SystemModel for a file
  // outside it, RemoveFailed when the file system refuses.
  Result<void> remove(std::string_view id) const;
};

// The five entries of a complete Parakeet model folder, in the order they are tested.
const std::vector<std::string>& parakeetModelEntries();
bool hasParakeetModelFiles(const std::filesystem::path& folder);

// The language dictation runs in: the chosen model's forced language, else "whisperLanguage".
std::string dictationLanguage(const UserDefaults& defaults);
// The recommended model for a language code (exact match for the fixed codes).
std::string defaultModelID(std::string_view language);
// The model to use after the dictation language changed to `language`.
std::string modelIDForLanguage(std::string_view language, std::string_view current);

}  // namespace dorvu::engines

#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dorvu::engines {

// One speech model the application can dictate and transcribe with. The family decides the
// engine; everything shown about a model is derived from these five fields.
struct WhisperModel {
  // WhisperCpp: a whisper.cpp model put into a models folder by hand; never in the catalogue.
  enum class ModelFamily { Kb, Nb, Revovuvavo, Ultra, WhisperCpp };
  // Which engine serves a family: the whisper programs, or the Parakeet engine on our runtime.
  enum class Provider { WhisperLocal, Sonvexa };

  std::string id;
  std::string label;
  ModelFamily family = ModelFamily::Kb;
  std::string size;  // "small", "medium", "large" for whisper models, "600m" for Parakeet ones
  std::optional<std::string> forcedLanguage;

  bool operator==(const WhisperModel&) const = default;

  // The fixed list, in its display order, its labels in the interface's language.
  static const std::vector<WhisperModel>& catalogue();
  // Exact, case-sensitive match on the id.
  static std::optional<WhisperModel> find(std::string_view id);

  Provider provider() const;
  bool isParakeet() const { return provider() == Provider::Sonvexa; }
  std::string sizeText() const;
  std::int64_t downloadBytes() const;
  std::string shortName() const;
  std::string detailText() const;
  // Language codes served; callers lower-case a code before asking.
  std::set<std::string> languages() const;
  // Whether the model serves a language code (any case): one of its languages, or any language
  // for a model that lists none (a multilingual whisper.cpp file put in place by hand).
  bool serves(std::string_view language) const;
  // 3 (high) or 2 (medium); nothing when no figure was measured for the pair.
  std::optional<int> accuracyLevel(std::string_view language) const;
};

std::string_view rawValue(WhisperModel::ModelFamily family);
std::string_view rawValue(WhisperModel::Provider provider);

// ASCII lower case; language codes are ASCII.
std::string lowerAscii(std::string_view text);

}  // namespace dorvu::engines

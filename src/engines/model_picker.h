#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engines/speech_model.h"

namespace dorvu::engines {

// What the Speech Models page lists for a dictation language: titled sections, one per family.
struct PickerSection {
  std::string title;
  WhisperModel::ModelFamily family;
  bool operator==(const PickerSection&) const = default;
};

std::string sectionTitle(WhisperModel::ModelFamily family, std::string_view language);
std::string recommendation(std::string_view language);
// Families that serve the language, in page order; the selected model's family is added when it
// has none; the default model's family when nothing serves the language.
std::vector<PickerSection> pickerSections(std::string_view language, std::string_view selectedID);
std::vector<WhisperModel> modelsIn(WhisperModel::ModelFamily family, std::string_view language,
                                   std::string_view selectedID);

}  // namespace dorvu::engines

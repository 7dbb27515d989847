#pragma once

#include <string>
#include <string_view>
#include <vector>

// The 13 spoken languages the menus offer (the dictation language, a meeting's, a translation's),
// by code and label (shown as they stand).
namespace dorvu::ui {

struct LanguageOption {
  std::string code;
  std::string label;
};

const std::vector<LanguageOption>& offeredLanguages();
// The label of an offered code; any other code as it is.
std::string languageLabel(std::string_view code);

}  // namespace dorvu::ui

#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dorvu::ui {

// The example phrases of the Voice Actions page in the languages the user is offered commands in
// (`languages`: "sv", "no", "en", the dictation's first, at most two are used). With no language
// they are the Swedish ones.
namespace VoiceActionExamples {

// "… takes the words you say after it: "anteckna köp mjölk" or "take a note buy milk"."
std::string introduction(const std::vector<std::string>& languages);
// The empty page: "Say "öppna kalendern" or "open calendar" and Dorvu opens Calendar. …"
std::string emptyPage(const std::vector<std::string>& languages);
// The hint under "…and what you say after it".
std::string takesTextHint(const std::vector<std::string>& languages);

}  // namespace VoiceActionExamples

}  // namespace dorvu::ui

#include "ui/voiceactions/voice_action_examples.h"

#include <algorithm>

namespace dorvu::ui::VoiceActionExamples {

namespace {

struct Example {
  const char* language;
  const char* note;      // a note phrase with its text
  const char* noteText;  // the text alone
  const char* calendar;  // the phrase that opens Calendar
};

// The phrases of the seeded commands, so an example is one the user can say as it stands.
constexpr Example kExamples[] = {
    {"sv", "anteckna köp mjölk", "köp mjölk", "öppna kalendern"},
    {"no", "ta et notat kjøp melk", "kjøp melk", "åpne kalenderen"},
    {"en", "take a note buy milk", "buy milk", "open calendar"},
};

std::vector<const Example*> examplesOf(const std::vector<std::string>& languages) {
  std::vector<const Example*> out;
  for (const auto& language : languages)
    for (const auto& e : kExamples)
      if (language == e.language && out.size() < 2 && std::find(out.begin(), out.end(), &e) == out.end())
        out.push_back(&e);
  if (out.empty()) out.push_back(&kExamples[0]);
  return out;
}

template <typename Field>
std::string quotedOr(const std::vector<const Example*>& examples, Field field) {
  std::string out;
  for (size_t i = 0; i < examples.size(); ++i) out += std::string(i ? " or " : "") + "\"" + field(*examples[i]) + "\"";
  return out;
}

}  // namespace

std::string introduction(const std::vector<std::string>& languages) {
  return "Say it on its own and Dorvu does what you picked. A phrase ending in \u2026 takes the words you say after "
         "it: " +
         quotedOr(examplesOf(languages), [](const Example& e) { return e.note; }) +
         ". Say anything else and it types as usual.";
}

std::string emptyPage(const std::vector<std::string>& languages) {
  return "Say " + quotedOr(examplesOf(languages), [](const Example& e) { return e.calendar; }) +
         " and Dorvu opens Calendar. One phrase can open several things at once.";
}

std::string takesTextHint(const std::vector<std::string>& languages) {
  const auto examples = examplesOf(languages);
  return "Like " + quotedOr(examples, [](const Example& e) { return e.note; }) + ": " +
         quotedOr(examples, [](const Example& e) { return e.noteText; }) + " goes on to the note or the search.";
}

}  // namespace dorvu::ui::VoiceActionExamples

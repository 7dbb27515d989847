#include "ui/voiceactions/voice_action_examples.h"

#include "platform/interface_text.h"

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

// The spoken phrases stay in their own language; the quotation marks and the "or" between two
// are the interface's.
template <typename Field>
std::string quotedOr(const std::vector<const Example*>& examples, Field field) {
  std::string out;
  for (size_t i = 0; i < examples.size(); ++i) {
    // TRANSLATORS: a spoken phrase in quotation marks.
    const std::string quoted = i18nc("Voice action examples: a quoted phrase", "\"%1\"", field(*examples[i]));
    // TRANSLATORS: two quoted phrases, either of which may be said.
    out = i ? i18nc("Voice action examples: two phrases", "%1 or %2", out, quoted) : quoted;
  }
  return out;
}

}  // namespace

std::string introduction(const std::vector<std::string>& languages) {
  return i18n(
      // TRANSLATORS: %1 is one or two quoted spoken phrases ("anteckna köp mjölk").
      "Say it on its own and Dorvu does what you picked. A phrase ending in \u2026 takes the words you say "
      "after it: %1. Say anything else and it types as usual.",
      quotedOr(examplesOf(languages), [](const Example& e) { return e.note; }));
}

std::string emptyPage(const std::vector<std::string>& languages) {
  // TRANSLATORS: %1 is one or two quoted spoken phrases ("öppna kalendern").
  return i18nc("Empty state message", "Say %1 and Dorvu opens Calendar. One phrase can open several things at once.",
               quotedOr(examplesOf(languages), [](const Example& e) { return e.calendar; }));
}

std::string takesTextHint(const std::vector<std::string>& languages) {
  const auto examples = examplesOf(languages);
  // TRANSLATORS: %1 is a quoted spoken phrase with its text ("anteckna köp mjölk"), %2 the text alone ("köp mjölk").
  return i18n("Like %1: %2 goes on to the note or the search.",
              quotedOr(examples, [](const Example& e) { return e.note; }),
              quotedOr(examples, [](const Example& e) { return e.noteText; }));
}

}  // namespace dorvu::ui::VoiceActionExamples

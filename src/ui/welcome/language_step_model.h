#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/interface_text.h"

// What the language step shows and writes, without Qt: the three language cards, the chips of
// the ten other languages, the also-spoken chips once a main language is chosen, and the line
// that says which speech models are fetched in which order.
namespace dorvu::ui {

struct LanguageCard {
  std::string code;
  std::string name;                      // "Dansk", never "Dansk (new)"
  std::string trainedOn;                 // "Trained on Danish"
  std::optional<std::string> modelLine;  // "Danish · 591 MB"; none when the catalogue lacks the model
  bool selected = false;
  std::string accessibleName() const { return name + ". " + trainedOn; }
  friend bool operator==(const LanguageCard&, const LanguageCard&) = default;
};

struct LanguageStepChip {
  std::string code;
  std::string text;  // "✓ English", "+ English" or, unmarked, "English"
  bool selected = false;
  friend bool operator==(const LanguageStepChip&, const LanguageStepChip&) = default;
};

struct LanguageStepContent {
  std::vector<LanguageCard> cards;
  std::vector<LanguageStepChip> otherChips;
  std::optional<std::vector<LanguageStepChip>> alsoChips;  // only with a main language
  std::string footer;
  bool footerAsksToPick = false;
};

namespace LanguageStepTexts {
inline constexpr LazyText title = i18ncLazy("Welcome guide heading", "Which languages do you speak?");
inline constexpr LazyText subtitle =
    i18ncLazy("Welcome guide subheading",
              "Your main language decides the speech model Dorvu downloads first. You can change this later.");
inline constexpr LazyText mainLanguage = i18ncLazy("Welcome guide: language step", "Main language");
inline constexpr LazyText otherLanguages =
    i18ncLazy("Welcome guide: language step", "Or another language, one model for all ten");
inline constexpr LazyText alsoSpeak = i18ncLazy("Welcome guide: language step", "Also speak (optional)");
inline constexpr LazyText pickFirst = i18ncLazy("Welcome guide: language step", "Pick your main language to continue");
}  // namespace LanguageStepTexts

// The main language the step starts with: the dictation language the program already chose
// (stored, from the desktop's language) when the step lists it; none otherwise, and the user picks.
std::optional<std::string> preselectedMainLanguage(const std::optional<std::string>& stored);

// The name lists show: the label without " (new)".
std::string shownLanguageName(const std::string& label);
std::string trainedOnText(const std::string& code);

// The model put in place by hand that keeps serving `main` when it is chosen with `current` in
// use (an English-only whisper.cpp file for English): `current` when the choice keeps it and it is
// among the `usable` hand-placed ids; none otherwise, and the catalogue's model follows.
std::optional<std::string> handPlacedModelKept(const std::string& main, const std::string& current,
                                               const std::vector<std::string>& usable);

// `spoken` is the stored "dictationAlsoSpeak", read through the also-spoken rule; `kept` is the
// hand-placed model that serves the main language (handPlacedModelKept).
LanguageStepContent languageStepContent(const std::optional<std::string>& main, const std::string& spoken,
                                        const std::optional<std::string>& kept = std::nullopt);
// The footer: each model of the fetch order as "<short name> · <size> · downloads next", later
// ones "· after", three spaces apart. A `kept` model comes first as "<id> · on this computer",
// followed by the models only the also-spoken languages need.
std::string downloadOrderLine(const std::string& main, const std::vector<std::string>& also,
                              const std::optional<std::string>& kept = std::nullopt);

// The stored "dictationAlsoSpeak" after the user made `code` the main language: `code`, then the
// languages still also spoken (the old main one does not join them).
std::string spokenAfterChoosingMain(const std::optional<std::string>& main, const std::string& code,
                                    const std::string& spoken);
// After a tap on an also-spoken chip: the chip's language added at the end or its first
// occurrence removed; none while no main language is chosen.
std::optional<std::string> spokenAfterToggling(const std::optional<std::string>& main, const std::string& code,
                                               const std::string& spoken);

}  // namespace dorvu::ui

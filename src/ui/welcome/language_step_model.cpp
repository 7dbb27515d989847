/*
 * Works out what the language step displays and which strings it stores, keeping no state between
 * calls. languageStepContent sorts the offered languages into cards and chips and, once a main
 * language is chosen, adds the also-spoken chips and the footer from downloadOrderLine.
 * spokenAfterChoosingMain and spokenAfterToggling turn a tap into a new comma-separated string
 * with the main language first. Displaying and rewriting both read the stored string through
 * alsoSpoken, so they follow one rule.
 */
#include "ui/welcome/language_step_model.h"

#include <algorithm>

#include "platform/interface_text.h"
#include "dictation/spoken_languages.h"
#include "engines/model_locations.h"
#include "engines/speech_model.h"

namespace dorvu::ui {

namespace {

bool isCardLanguage(const std::string& code) { return code == "sv" || code == "no" || code == "da"; }

std::vector<std::string> alsoSpoken(const std::optional<std::string>& main, const std::string& spoken) {
  return dictation::alsoSpokenLanguages(spoken, main.value_or(""));
}

// Writes a comma only before each code of `rest`: "da" with {"en", "sv"} gives "da,en,sv", and an
// empty `rest` gives "da" alone.
std::string joined(const std::string& first, const std::vector<std::string>& rest) {
  std::string out = first;
  for (const auto& code : rest) out += "," + code;
  return out;
}

}  // namespace

std::string shownLanguageName(const std::string& label) {
  std::string out = label;
  // Searches from the start after each cut, so repeated marks go too. The 6 is the length of "
  // (new)" and has to change along with that text.
  for (size_t at; (at = out.find(" (new)")) != std::string::npos;) out.erase(at, 6);
  return out;
}

std::string trainedOnText(const std::string& code) {
  if (code == "sv") return i18nc("Welcome guide: language card", "Trained on Swedish");
  if (code == "no") return i18nc("Welcome guide: language card", "Trained on Norwegian");
  if (code == "da") return i18nc("Welcome guide: language card", "Trained on Danish");
  return "";
}

std::optional<std::string> handPlacedModelKept(const std::string& main, const std::string& current,
                                               const std::vector<std::string>& usable) {
  const std::string next = engines::modelIDForLanguage(main, current);
  // An id the catalogue knows is not hand-placed, so it gives none even when `usable` lists it. An
  // id outside the catalogue counts only while it is in `usable`.
  if (engines::WhisperModel::find(next) || std::find(usable.begin(), usable.end(), next) == usable.end())
    return std::nullopt;
  return next;
}

LanguageStepContent languageStepContent(const std::optional<std::string>& main, const std::string& spoken,
                                        const std::optional<std::string>& kept) {
  LanguageStepContent c;
  const auto also = alsoSpoken(main, spoken);
  for (const auto& l : dictation::offeredLanguages()) {
    const bool isMain = main && *main == l.code;
    if (isCardLanguage(l.code)) {
      // Filled by position, so the values must stay in the order of LanguageCard's fields.
      LanguageCard card{l.code, shownLanguageName(l.name), trainedOnText(l.code), std::nullopt, isMain};
      if (auto m = engines::WhisperModel::find(engines::defaultModelID(l.code)))
        card.modelLine = i18nc("Welcome guide: language card, a speech model's name and size", "%1 · %2",
                               m->shortName(), m->sizeText());
      c.cards.push_back(std::move(card));
    } else {
      c.otherChips.push_back({l.code, shownLanguageName(l.name), isMain});
    }
  }
  // Without a main language alsoChips stays unset, which is different from an empty list of chips.
  if (main) {
    std::vector<LanguageStepChip> chips;
    for (const auto& l : dictation::offeredLanguages()) {
      // The main language gets no also-spoken chip: with main "da" and also {"en"}, English is
      // ticked, Danish is absent and the remaining languages carry a plus.
      if (l.code == *main) continue;
      const bool on = std::find(also.begin(), also.end(), l.code) != also.end();
      chips.push_back({l.code, (on ? "✓ " : "+ ") + shownLanguageName(l.name), on});
    }
    c.alsoChips = std::move(chips);
    c.footer = downloadOrderLine(*main, also, kept);
  } else {
    c.footer = LanguageStepTexts::pickFirst.str();
    c.footerAsksToPick = true;
  }
  return c;
}

std::string downloadOrderLine(const std::string& main, const std::vector<std::string>& also,
                              const std::optional<std::string>& kept) {
  std::string line;
  bool first = true;
  // A model that serves the main language already is not fetched: only the other languages' are.
  if (kept) line = i18nc("Welcome guide: a speech model already here, its name first", "%1 · on this computer", *kept);
  // `first` is still true after a kept model's entry, so the first real download behind it reads
  // "downloads next" and not "after".
  for (const auto& id :
       kept ? dictation::extraSpeechModelIDs(main, also, *kept) : dictation::modelDownloadOrder(main, also)) {
    const auto model = engines::WhisperModel::find(id);
    // Skipped before `first` is cleared: if the first id is not in the catalogue, the next known
    // one takes the "downloads next" wording.
    if (!model) continue;
    if (!line.empty()) line += "   ";
    line += first ? i18nc("Welcome guide: the first speech model to download, its name and size first",
                          "%1 · %2 · downloads next", model->shortName(), model->sizeText())
                  : i18nc("Welcome guide: a speech model downloaded later, its name and size first", "%1 · %2 · after",
                          model->shortName(), model->sizeText());
    first = false;
  }
  return line;
}

std::string spokenAfterChoosingMain(const std::optional<std::string>& main, const std::string& code,
                                    const std::string& spoken) {
  auto rest = alsoSpoken(main, spoken);
  // The new main language may have been an also-spoken one and would otherwise be stored twice:
  // choosing "sv" with {"sv", "en"} also spoken gives "sv,en".
  std::erase(rest, code);
  return joined(code, rest);
}

std::optional<std::string> spokenAfterToggling(const std::optional<std::string>& main, const std::string& code,
                                               const std::string& spoken) {
  if (!main) return std::nullopt;
  auto list = alsoSpoken(main, spoken);
  // With main "sv" and also {"en"}, a tap on "en" gives "sv", and a tap on "de" gives "sv,en,de".
  if (auto it = std::find(list.begin(), list.end(), code); it != list.end()) list.erase(it);
  else list.push_back(code);
  return joined(*main, list);
}

std::optional<std::string> preselectedMainLanguage(const std::optional<std::string>& stored) {
  if (!stored || stored->empty()) return std::nullopt;
  // Asks for the step's own content without a main language, which still lists each offered
  // language once. A stored code is therefore accepted only when it has a card or chip to select.
  const LanguageStepContent listed = languageStepContent(std::nullopt, "");
  for (const auto& card : listed.cards)
    if (card.code == *stored) return stored;
  for (const auto& chip : listed.otherChips)
    if (chip.code == *stored) return stored;
  return std::nullopt;
}

}  // namespace dorvu::ui

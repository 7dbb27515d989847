/*
 * Works out what the Home page shows, as plain values and translated text, with no widgets here.
 * One part picks a single announcement from a set of conditions. Another derives the get-started
 * checklist from usage counts: the set of finished steps feeds the next open step, the card's
 * visibility and the progress text, and separate functions word each step. The rest builds the
 * rows and labels of the language and mode menus and decides whether recent dictations have
 * anything to show. Nothing here keeps state between calls, so results are only as fresh as the
 * inputs passed in.
 */
#include "ui/home/home_overview.h"

#include <algorithm>

#include "ai/cleanup_mode.h"
#include "dictation/spoken_languages.h"
#include "modes/mode_display.h"
#include "platform/interface_text.h"
#include "platform/unicode_text.h"

namespace dorvu::ui {

std::optional<HomeAnnouncement> chooseHomeAnnouncement(const HomeAnnouncementInputs& in) {
  // The order of the rows is the priority. The phone card holds until it is dismissed, so the
  // three rows below it cannot win before then, however true their conditions are. All conditions
  // are evaluated while the array is built, ahead of the search.
  const std::pair<HomeAnnouncement, bool> rules[] = {
      {HomeAnnouncement::UpdateLine, in.updateLineShows},
      {HomeAnnouncement::SettingsMoved, in.settingsMovedShows},
      {HomeAnnouncement::PhoneApp, !in.phoneCardDismissed},
      {HomeAnnouncement::RevovuvavoOffer, in.revovuvavoOfferPending && in.selectedModel == "kb-medium"},
      {HomeAnnouncement::VoiceCommandsIntro, in.voiceCommandsIntroPending && in.untouchedOffVoiceExamples},
      {HomeAnnouncement::ModesIntro,
       in.modeStoreLoaded && !in.localMode && in.customModeCount == 0 && !in.modesCardDismissed},
  };
  for (const auto& [card, holds] : rules)
    if (holds) return card;
  return std::nullopt;
}

std::string rawValue(GetStartedStep step) {
  switch (step) {
    case GetStartedStep::Dictate: return "dictate";
    case GetStartedStep::Dictionary: return "dictionary";
    case GetStartedStep::VoiceAction: return "voiceAction";
    case GetStartedStep::CustomMode: return "customMode";
    case GetStartedStep::SpeedTest: return "speedTest";
  }
  // Reached only by a value outside the enumerators; it yields an empty string.
  return {};
}

// Recomputed from the counts on each call, so a step opens again if its count falls back to zero.
std::set<GetStartedStep> GetStartedProgress::doneSteps() const {
  std::set<GetStartedStep> done;
  if (dictationCount > 0) done.insert(GetStartedStep::Dictate);
  if (ownDictionaryEntries > 0) done.insert(GetStartedStep::Dictionary);
  // Either one is enough: an action of the user's own, or a use of a voice action without having
  // made one.
  if (ownVoiceActions > 0 || voiceActionUses > 0) done.insert(GetStartedStep::VoiceAction);
  if (modesWithApps > 0) done.insert(GetStartedStep::CustomMode);
  if (typingSpeedMeasured) done.insert(GetStartedStep::SpeedTest);
  return done;
}

// Steps may be finished out of order. With a dictionary entry but no dictation, Dictate still
// counts as open, and whichever open step stands first in kGetStartedSteps is returned; nullopt
// means that all are done.
std::optional<GetStartedStep> GetStartedProgress::currentStep() const {
  const auto done = doneSteps();
  for (GetStartedStep step : kGetStartedSteps)
    if (!done.count(step)) return step;
  return std::nullopt;
}

bool GetStartedProgress::visible() const {
  // Tested first, so a dismissal also beats revealed. Without a dismissal, revealed keeps the card
  // up even when every step is done.
  if (dismissed) return false;
  return revealed || doneSteps().size() < std::size(kGetStartedSteps);
}

std::string GetStartedProgress::progressText() const {
  return i18nc("Home: get started card, steps done of all", "%1 of %2 done", doneSteps().size(),
               std::size(kGetStartedSteps));
}

namespace {

std::string dictateText(const Shortcut& s, bool holdFnEnabled) {
  const bool plainFn = s.isFnKey && !s.isDoubleTapFn && !s.isDisabled;
  // This must come before the tap-or-hold test below: with holdFnEnabled, a lone right-hand
  // modifier gets the hold wording, while a plain Fn key falls through to tap or hold.
  if (holdFnEnabled && !s.isDoubleTapFn && !plainFn)
    return i18nc("Home: get started step", "Hold your shortcut, talk, and let go. In any app.");
  const bool noFnFlags = !s.isFnKey && !s.isDoubleTapFn;
  const auto modifier = findModifierKey(s.keyCode);
  // The lookup may find nothing, so modifier is tested before it is dereferenced.
  const bool loneRightModifier = noFnFlags && s.modifiers == 0 && modifier && modifier->isRightHand;
  // Only the bits in Held count; other flags in modifiers do not stop a function key from being
  // bare.
  const bool bareFunctionKey = s.isFunctionKey() && (s.modifiers & ModifierFlag::Held) == 0;
  if (plainFn || loneRightModifier || bareFunctionKey)
    return i18nc("Home: get started step", "Tap your key to start and stop, or hold it while you talk. In any app.");
  return i18nc("Home: get started step", "Press your shortcut, talk, then press it again. In any app.");
}

}  // namespace

GetStartedTexts getStartedTexts(GetStartedStep step, const Shortcut& recordShortcut, bool holdFnEnabled,
                                const std::vector<std::string>& notePhrases) {
  switch (step) {
    case GetStartedStep::Dictate:
      return {i18nc("Home: get started step", "Dictate for the first time"), dictateText(recordShortcut, holdFnEnabled),
              "mic", std::nullopt};
    case GetStartedStep::Dictionary:
      return {i18nc("Home: get started step", "Teach Dorvu a word"),
              i18nc("Home: get started step", "Names and jargon it keeps mishearing, fixed for good."),
              "character.book.closed", i18nc("Home: get started step button", "Open")};
    case GetStartedStep::VoiceAction: {
      // The phrases are the spoken commands, in the language they are said in.
      std::string said;
      // With no phrases given, a single built-in one stands in, so the sentence never has a gap
      // where the phrase belongs.
      for (const auto& p : notePhrases.empty() ? std::vector<std::string>{"anteckna"} : notePhrases) {
        const std::string quoted =
            i18nc("Home: get started step, a spoken phrase and what follows it, in quotes", "\u201C%1 \u2026\u201D", p);
        // Joins from the left: phrases a, b and c become "a …" or "b …", and that whole text is
        // then the first half of the next join with "c …".
        said = said.empty() ? quoted : i18nc("Home: get started step, two spoken phrases", "%1 or %2", said, quoted);
      }
      return {i18nc("Home: get started step", "Try a voice action"),
              i18nc("Home: get started step, spoken phrases in quotes follow",
                    "Say %1 on its own, or make a phrase of your own.", said),
              "bolt", i18nc("Home: get started step button", "Open")};
    }
    case GetStartedStep::CustomMode:
      return {i18nc("Home: get started step", "Make a mode for your most-used app"),
              i18nc("Home: get started step", "Describe it in a sentence. Dorvu uses it there every time."),
              "wand.and.stars", i18nc("Home: get started step button", "Make one")};
    case GetStartedStep::SpeedTest:
      return {i18nc("Home: get started step", "Measure your typing speed"),
              i18nc("Home: get started step", "So \"time saved\" is your number, not an average."), "gauge.with.needle",
              i18nc("Home: get started step button", "Take the test")};
  }
  return {};
}

// "Not done yet" is fixed in the text, so this suits open steps only.
std::string getStartedSpokenLabel(const GetStartedTexts& texts) {
  return i18nc("Home: a get started step read by a screen reader: its title, then its detail", "%1. Not done yet. %2",
               texts.title, texts.detail);
}

// One entry with more than whitespace is enough; an empty list gives false.
bool recentDictationsVisible(const std::vector<HistoryEntry>& entries) {
  return std::any_of(entries.begin(), entries.end(),
                     [](const HistoryEntry& e) { return !unicode::trimWhitespace(e.cleanText).empty(); });
}

std::string languageChipLabel(const std::string& language) {
  for (const auto& option : dictation::offeredLanguages())
    if (option.code == language) return option.name;
  // A code that is not on offer is shown as it is, so the chip still has a label.
  return language;
}

// The current language is passed to both lookups, and the row whose code equals it is marked. If
// no choice has that code, no row is marked.
std::vector<LanguageChipItem> languageChipItems(const std::string& language, const std::string& alsoSpeak) {
  std::vector<LanguageChipItem> items;
  const auto also = dictation::alsoSpokenLanguages(alsoSpeak, language);
  for (const auto& option : dictation::languageChoices(language, also))
    items.push_back({option.code, option.name, option.code == language});
  return items;
}

// Ids are compared as text, so a custom mode's id must differ from the built-in raw values or two
// rows would be marked active. Two custom modes give 12 rows: six built-in, a divider, a heading,
// the two modes, a divider and the new-mode row. With none there are 8.
std::vector<ModeMenuItem> homeModeMenu(const std::string& activeId, const std::vector<ModeMenuCustomMode>& custom,
                                       bool localMode) {
  using K = ModeMenuItem::Kind;
  std::vector<ModeMenuItem> items;
  for (auto mode : {ai::CleanupMode::Cleanup, ai::CleanupMode::Raw, ai::CleanupMode::Email, ai::CleanupMode::AiPrompt,
                    ai::CleanupMode::TranslateToEn, ai::CleanupMode::TranslateToSv}) {
    const std::string raw = ai::rawValue(mode);
    items.push_back({K::BuiltIn, raw, menuTitle(mode), raw == activeId});
  }
  if (!custom.empty()) {
    items.push_back({K::Divider, {}, {}, false});
    items.push_back({K::Section, {}, i18nc("Home: mode menu section", "Your modes"), false});
    // Local Mode changes only the label; the row stays in the list, keeps its id and can still be
    // the active one.
    for (const auto& m : custom)
      items.push_back({K::Custom, m.id,
                       localMode ? i18nc("Home: mode menu, a custom mode that Local Mode turns off, its name first",
                                         "%1  (off in Local Mode)", m.name)
                                 : m.name,
                       m.id == activeId});
  }
  items.push_back({K::Divider, {}, {}, false});
  items.push_back({K::NewMode, {}, i18nc("Home: mode menu", "New mode\u2026"), false});
  return items;
}

}  // namespace dorvu::ui

#include "ui/home/home_overview.h"

#include <algorithm>

#include "ai/cleanup_mode.h"
#include "dictation/spoken_languages.h"
#include "modes/mode_display.h"
#include "platform/unicode_text.h"

namespace dorvu::ui {

std::optional<HomeAnnouncement> chooseHomeAnnouncement(const HomeAnnouncementInputs& in) {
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
  return {};
}

std::set<GetStartedStep> GetStartedProgress::doneSteps() const {
  std::set<GetStartedStep> done;
  if (dictationCount > 0) done.insert(GetStartedStep::Dictate);
  if (ownDictionaryEntries > 0) done.insert(GetStartedStep::Dictionary);
  if (ownVoiceActions > 0 || voiceActionUses > 0) done.insert(GetStartedStep::VoiceAction);
  if (modesWithApps > 0) done.insert(GetStartedStep::CustomMode);
  if (typingSpeedMeasured) done.insert(GetStartedStep::SpeedTest);
  return done;
}

std::optional<GetStartedStep> GetStartedProgress::currentStep() const {
  const auto done = doneSteps();
  for (GetStartedStep step : kGetStartedSteps)
    if (!done.count(step)) return step;
  return std::nullopt;
}

bool GetStartedProgress::visible() const {
  if (dismissed) return false;
  return revealed || doneSteps().size() < std::size(kGetStartedSteps);
}

std::string GetStartedProgress::progressText() const {
  return std::to_string(doneSteps().size()) + " of " + std::to_string(std::size(kGetStartedSteps)) + " done";
}

namespace {

std::string dictateText(const Shortcut& s, bool holdFnEnabled) {
  const bool plainFn = s.isFnKey && !s.isDoubleTapFn && !s.isDisabled;
  if (holdFnEnabled && !s.isDoubleTapFn && !plainFn) return "Hold your shortcut, talk, and let go. In any app.";
  const bool noFnFlags = !s.isFnKey && !s.isDoubleTapFn;
  const auto modifier = findModifierKey(s.keyCode);
  const bool loneRightModifier = noFnFlags && s.modifiers == 0 && modifier && modifier->isRightHand;
  const bool bareFunctionKey = s.isFunctionKey() && (s.modifiers & ModifierFlag::Held) == 0;
  if (plainFn || loneRightModifier || bareFunctionKey)
    return "Tap your key to start and stop, or hold it while you talk. In any app.";
  return "Press your shortcut, talk, then press it again. In any app.";
}

}  // namespace

GetStartedTexts getStartedTexts(GetStartedStep step, const Shortcut& recordShortcut, bool holdFnEnabled,
                                const std::vector<std::string>& notePhrases) {
  switch (step) {
    case GetStartedStep::Dictate:
      return {"Dictate for the first time", dictateText(recordShortcut, holdFnEnabled), "mic", std::nullopt};
    case GetStartedStep::Dictionary:
      return {"Teach Dorvu a word", "Names and jargon it keeps mishearing, fixed for good.", "character.book.closed",
              "Open"};
    case GetStartedStep::VoiceAction: {
      std::string said;
      for (const auto& p : notePhrases.empty() ? std::vector<std::string>{"anteckna"} : notePhrases)
        said += (said.empty() ? "\u201C" : " or \u201C") + p + " \u2026\u201D";
      return {"Try a voice action", "Say " + said + " on its own, or make a phrase of your own.", "bolt", "Open"};
    }
    case GetStartedStep::CustomMode:
      return {"Make a mode for your most-used app", "Describe it in a sentence. Dorvu uses it there every time.",
              "wand.and.stars", "Make one"};
    case GetStartedStep::SpeedTest:
      return {"Measure your typing speed", "So \"time saved\" is your number, not an average.", "gauge.with.needle",
              "Take the test"};
  }
  return {};
}

std::string getStartedSpokenLabel(const GetStartedTexts& texts) {
  return texts.title + ". Not done yet. " + texts.detail;
}

bool recentDictationsVisible(const std::vector<HistoryEntry>& entries) {
  return std::any_of(entries.begin(), entries.end(),
                     [](const HistoryEntry& e) { return !unicode::trimWhitespace(e.cleanText).empty(); });
}

std::string languageChipLabel(const std::string& language) {
  for (const auto& option : dictation::offeredLanguages())
    if (option.code == language) return option.name;
  return language;
}

std::vector<LanguageChipItem> languageChipItems(const std::string& language, const std::string& alsoSpeak) {
  std::vector<LanguageChipItem> items;
  const auto also = dictation::alsoSpokenLanguages(alsoSpeak, language);
  for (const auto& option : dictation::languageChoices(language, also))
    items.push_back({option.code, option.name, option.code == language});
  return items;
}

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
    items.push_back({K::Section, {}, "Your modes", false});
    for (const auto& m : custom)
      items.push_back({K::Custom, m.id, m.name + (localMode ? "  (off in Local Mode)" : ""), m.id == activeId});
  }
  items.push_back({K::Divider, {}, {}, false});
  items.push_back({K::NewMode, {}, "New mode\u2026", false});
  return items;
}

}  // namespace dorvu::ui

#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "storage/history_entry.h"
#include "ui/main/shortcut.h"

// The Home page's overview apart from its status section: the one announcement card, the
// get-started checklist, the numbers block, the language chip and the mode menu.
namespace dorvu::ui {

// ---- The announcement card: at most one, the first whose condition holds. ----

enum class HomeAnnouncement { UpdateLine, SettingsMoved, PhoneApp, RevovuvavoOffer, VoiceCommandsIntro, ModesIntro };

struct HomeAnnouncementInputs {
  bool updateLineShows = false;     // configured, a pending version, not the one hidden
  bool settingsMovedShows = false;  // the settings window's tip that the pages moved
  bool phoneCardDismissed = false;
  bool revovuvavoOfferPending = false;
  std::string selectedModel;
  bool voiceCommandsIntroPending = false;
  bool untouchedOffVoiceExamples = false;
  bool modeStoreLoaded = false;
  bool localMode = false;
  size_t customModeCount = 0;
  bool modesCardDismissed = false;
  friend bool operator==(const HomeAnnouncementInputs&, const HomeAnnouncementInputs&) = default;
};

std::optional<HomeAnnouncement> chooseHomeAnnouncement(const HomeAnnouncementInputs& in);

// ---- Get started ----

enum class GetStartedStep { Dictate, Dictionary, VoiceAction, CustomMode, SpeedTest };
inline constexpr GetStartedStep kGetStartedSteps[] = {GetStartedStep::Dictate, GetStartedStep::Dictionary,
                                                      GetStartedStep::VoiceAction, GetStartedStep::CustomMode,
                                                      GetStartedStep::SpeedTest};
std::string rawValue(GetStartedStep step);

struct GetStartedProgress {
  int64_t dictationCount = 0;
  int64_t ownDictionaryEntries = 0;  // entries the application did not seed
  int64_t modesWithApps = 0;         // custom modes bound to at least one application
  int64_t ownVoiceActions = 0;       // voice actions that are not seeded examples
  int64_t voiceActionUses = 0;       // uses of every voice action, seeded ones included
  bool typingSpeedMeasured = false;
  bool dismissed = false;
  bool revealed = false;
  friend bool operator==(const GetStartedProgress&, const GetStartedProgress&) = default;

  std::set<GetStartedStep> doneSteps() const;
  std::optional<GetStartedStep> currentStep() const;
  // Hidden once dismissed, or with every step done unless it was brought back.
  bool visible() const;
  // "2 of 5 done"
  std::string progressText() const;
};

struct GetStartedTexts {
  std::string title;
  std::string detail;
  std::string symbol;
  std::optional<std::string> actionTitle;  // none for dictate, which shows key caps instead
};

// The dictate step's text follows how the record shortcut is used: held with hold-to-talk on,
// tapped or held for a lone key, pressed twice otherwise.
// The voice-action step names the note command's lead-ins (`notePhrases`); with none, the Swedish one.
GetStartedTexts getStartedTexts(GetStartedStep step, const Shortcut& recordShortcut, bool holdFnEnabled,
                                const std::vector<std::string>& notePhrases = {});
// The row's spoken label: title, ". Not done yet. ", text.
std::string getStartedSpokenLabel(const GetStartedTexts& texts);

// ---- Recent dictations ----

inline constexpr size_t kRecentDictations = 5;
// The card is placed once an entry has a clean text that is not blank.
bool recentDictationsVisible(const std::vector<HistoryEntry>& entries);

// ---- Language chip ----

struct LanguageChipItem {
  std::string code;
  std::string label;  // the language's own name, untranslated
  bool checked = false;
  friend bool operator==(const LanguageChipItem&, const LanguageChipItem&) = default;
};

// The language's own name, or the code itself when it is not one of the offered languages.
std::string languageChipLabel(const std::string& language);
// The current language, the also-spoken ones in their order, then the rest in table order.
std::vector<LanguageChipItem> languageChipItems(const std::string& language, const std::string& alsoSpeak);

// ---- Mode menu ----

struct ModeMenuItem {
  enum class Kind { BuiltIn, Custom, Divider, Section, NewMode };
  Kind kind = Kind::BuiltIn;
  std::string id;  // built-in raw value or custom mode id
  std::string title;
  bool checked = false;
  friend bool operator==(const ModeMenuItem&, const ModeMenuItem&) = default;
};

struct ModeMenuCustomMode {
  std::string id;
  std::string name;
  friend bool operator==(const ModeMenuCustomMode&, const ModeMenuCustomMode&) = default;
};

// The built-in modes, then (when there are custom modes) "Your modes" with each of them, each
// marked "  (off in Local Mode)" while Local Mode is on, then "New mode…". `activeId` is the
// active mode: a built-in raw value or a custom mode's id.
std::vector<ModeMenuItem> homeModeMenu(const std::string& activeId, const std::vector<ModeMenuCustomMode>& custom,
                                       bool localMode);

}  // namespace dorvu::ui

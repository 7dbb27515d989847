#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/interface_text.h"
#include "ui/main/shortcut.h"
#include "ui/welcome/guide_records.h"
#include "ui/welcome/welcome_flow.h"

// The try-it step's words for each state, without Qt. The key that stands in for Fn on this
// keyboard (Right Ctrl unless the settings name another) is named wherever Fn would be.
namespace dorvu::ui {

struct TryStepTextInputs {
  std::optional<ActivationStyleChoice> style;
  bool modelReady = false;
  TryPhase phase;
  bool keysGranted = true;
  std::optional<std::string> downloadLine;
  std::string recordKey;  // the record shortcut as the dictation uses it
  std::string standInKey = "Right Ctrl";
};

struct StyleCardText {
  ActivationStyleChoice choice;
  std::string title;
  std::string detail;
  friend bool operator==(const StyleCardText&, const StyleCardText&) = default;
};

enum class TryBoxStroke { Hairline, Listening, Landed };

namespace TryStepTexts {
inline constexpr LazyText title = i18ncLazy("Welcome guide", "Try it");
inline constexpr LazyText subtitle = i18ncLazy("Welcome guide", "Pick how you start a recording, then say something.");
inline constexpr LazyText placeholder = i18ncLazy("Welcome guide", "Your words land here.");
inline constexpr LazyText textArrived = i18ncLazy("Welcome guide", "Text arrived");
}  // namespace TryStepTexts

// The cards in order: the stand-in key, toggle, and hold-the-key only when offered.
std::vector<StyleCardText> styleCards(bool offersHoldFn, const std::string& recordKey, const std::string& standInKey);
std::string resetNote(const std::string& standInKey, const Shortcut& toggle = kAltSpaceRecordShortcut);
// The record shortcut's text for the page: Fn alone is shown as Alt + Space, which the toggle
// card would store.
// `toggle` is the combination the guide proposes for toggling: one the desktop does not hold.
std::string toggleKeyText(const Shortcut& record, const std::string& standInKey,
                          const Shortcut& toggle = kAltSpaceRecordShortcut);

std::string tryHintText(const TryStepTextInputs& in);
// The key caps the hint draws in place of their first mention; none for no caps.
std::optional<std::string> tryKeyText(const TryStepTextInputs& in);
std::string tryStatusText(const TryStepTextInputs& in);
bool tryStatusIsAlert(const TryPhase& phase);
TryBoxStroke tryBoxStroke(const TryPhase& phase);

}  // namespace dorvu::ui

#include "app/shell_helpers.h"

#include "app/shortcut_slots.h"

#include <array>
#include <charconv>
#include <cmath>

#include "platform/interface_text.h"
#include "platform/user_defaults.h"

namespace dorvu::app {

namespace {
constexpr double kNewWeight = 0.3;

std::optional<double> storedDouble(const UserDefaults& defaults, const std::string& key) {
  auto value = defaults.value(key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

bool positiveFinite(double v) { return std::isfinite(v) && v > 0; }
}  // namespace

void learnRealTimeFactor(UserDefaults& defaults, const std::string& model, double audioSeconds, bool skip,
                         double processingSeconds) {
  if (skip || !(audioSeconds >= 1) || !(processingSeconds > 0)) return;
  const double r = processingSeconds / audioSeconds;
  const std::string key = "rtFactor_" + model;
  std::optional<double> next;
  if (auto stored = storedDouble(defaults, key)) {
    next = positiveFinite(r) ? (*stored > 0 ? kNewWeight * r + (1 - kNewWeight) * *stored : r) : *stored;
  } else if (positiveFinite(r)) {
    next = r;
  }
  if (next && *next > 0) defaults.set(key, *next);
}

std::optional<std::string> effectivePasteLastShortcut(const UserDefaults& defaults) {
  using ShortcutSlots::Slot;
  const ui::Shortcut sc = ShortcutSlots::load(Slot::PasteLast, defaults);
  if (sc.isFnKey || sc.isDoubleTapFn || sc.isDisabled) return std::nullopt;
  if (ShortcutSlots::conflict(sc, Slot::PasteLast, defaults)) return std::nullopt;
  return sc.displayText();
}

// Without a paste-last key, the tray menu's Copy Last Dictation gives the dictation back.
NoticeText clipboardBackToastTexts(const std::optional<std::string>& pasteLast) {
  if (!pasteLast)
    return {i18n("Your clipboard is back"), i18n("Copy Last Dictation in the tray menu gets the dictation back.")};
  // TRANSLATORS: %1 is the keys of the paste-last shortcut ("Ctrl + Alt + V").
  return {i18n("Your clipboard is back"), i18n("%1 pastes the dictation again.", *pasteLast)};
}

ui::InterfaceLocale shownLocale() {
  return interface_text::language() == "sv" ? ui::InterfaceLocale::SwedishSE : ui::InterfaceLocale::EnglishUS;
}

std::string commandModeHint(const std::string& shortcut) {
  if (shortcut.empty())
    return i18nc("Pill toast subtitle", "Select text first, then choose Rewrite Selection in the tray menu again.");
  // TRANSLATORS: %1 is the keys of the rewrite shortcut ("Alt + Shift + Space").
  return i18nc("Pill toast subtitle", "Select text first, then press %1 to rewrite.", shortcut);
}

NoticeText cloudVoiceCostTexts(double dollars) {
  // Two decimals with a point, whatever the desktop's number format.
  std::array<char, 32> digits{};
  const auto written =
      std::to_chars(digits.data(), digits.data() + digits.size(), dollars, std::chars_format::fixed, 2);
  const std::string amount = written.ec == std::errc() ? std::string(digits.data(), written.ptr) : "?";
  // TRANSLATORS: %1 is the cost in dollars, with a point before its two decimals ("0.42").
  return {i18nc("Alert title", "Read this long text with ElevenLabs?"),
          i18nc("Alert text", "It costs about $%1 on your ElevenLabs account.", amount)};
}

}  // namespace dorvu::app

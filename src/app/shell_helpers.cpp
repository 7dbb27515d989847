#include "app/shell_helpers.h"

#include "app/shortcut_slots.h"

#include <array>
#include <charconv>
#include <cmath>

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
  if (!pasteLast) return {"Your clipboard is back", "Copy Last Dictation in the tray menu gets the dictation back."};
  return {"Your clipboard is back", *pasteLast + " pastes the dictation again."};
}

std::string commandModeHint(const std::string& shortcut) {
  if (shortcut.empty()) return "Select text first, then choose Rewrite Selection in the tray menu again.";
  return "Select text first, then press " + shortcut + " to rewrite.";
}

NoticeText cloudVoiceCostTexts(double dollars) {
  // Two decimals with a point, whatever the desktop's number format.
  std::array<char, 32> digits{};
  const auto written =
      std::to_chars(digits.data(), digits.data() + digits.size(), dollars, std::chars_format::fixed, 2);
  const std::string amount = written.ec == std::errc() ? std::string(digits.data(), written.ptr) : "?";
  return {"Read this long text with ElevenLabs?", "It costs about $" + amount + " on your ElevenLabs account."};
}

}  // namespace dorvu::app

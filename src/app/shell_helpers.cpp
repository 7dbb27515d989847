#include "app/shell_helpers.h"

#include "app/shortcut_slots.h"

#include <cmath>

#include "dictation/setting_keys.h"
#include "engines/speech_model.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "storage/history_entry.h"
#include "storage/setting_keys.h"

namespace dorvu::app {

namespace {
constexpr double kWarnAtProcessingSeconds = 40;
constexpr double kNewWeight = 0.3;

std::optional<double> storedDouble(const UserDefaults& defaults, const std::string& key) {
  auto value = defaults.value(key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// Seconds of processing per second of audio, as the families roughly run on a laptop CPU.
double estimatedRealTimeFactor(const std::string& model) {
  using Family = engines::WhisperModel::ModelFamily;
  const auto found = engines::WhisperModel::find(model);
  if (!found) return 0.08;
  if (found->family == Family::Revovuvavo) return 0.007;
  if (found->family == Family::Ultra) return 0.006;
  if (found->size == "large") return 0.3;
  if (found->size == "medium") return 0.18;
  return 0.08;
}

bool positiveFinite(double v) { return std::isfinite(v) && v > 0; }
}  // namespace

std::optional<double> longRecordingWarnSeconds(const UserDefaults& defaults) {
  if (auto forced = storedDouble(defaults, settings::kDebugLongRecordingWarnSeconds.key()); forced && *forced > 0)
    return forced;
  const std::string model = defaults.get(settings::kWhisperModel);
  if (auto learned = storedDouble(defaults, "rtFactor_" + model); learned && *learned > 0) {
    const double seconds = kWarnAtProcessingSeconds / *learned;
    if (!std::isfinite(seconds)) return std::nullopt;
    return seconds;
  }
  return kWarnAtProcessingSeconds / estimatedRealTimeFactor(model);
}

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

std::string singleLinePreview(std::string_view text, size_t limit) {
  std::string joined;
  for (const auto& piece : unicode::splitWhitespace(text)) joined += (joined.empty() ? "" : " ") + piece;
  joined = unicode::trimSpacesTabs(joined);
  if (unicode::graphemeCount(joined) <= limit) return joined;
  return unicode::prefixCharacters(joined, limit) + "…";
}

std::optional<std::string> rawAlternative(const HistoryEntry* entry) {
  if (!entry || entry->rewrite.value_or(false)) return std::nullopt;
  const std::string raw = unicode::trimWhitespace(entry->rawText);
  if (raw.empty() || raw == unicode::trimWhitespace(entry->cleanText)) return std::nullopt;
  return entry->rawText;
}

std::optional<std::string> effectivePasteLastShortcut(const UserDefaults& defaults) {
  using ShortcutSlots::Slot;
  const ui::Shortcut sc = ShortcutSlots::load(Slot::PasteLast, defaults);
  if (sc.isFnKey || sc.isDoubleTapFn || sc.isDisabled) return std::nullopt;
  if (ShortcutSlots::conflict(sc, Slot::PasteLast, ShortcutSlots::othersThan(Slot::PasteLast, defaults)))
    return std::nullopt;
  return sc.displayText();
}

// The tray's panel has Paste Last Dictation, no copy: that row is what gives the dictation back.
NoticeText clipboardBackToastTexts(const std::optional<std::string>& pasteLast) {
  if (!pasteLast) return {"Your clipboard is back", "Paste Last Dictation in the tray menu gets the dictation back."};
  return {"Your clipboard is back", *pasteLast + " pastes the dictation again."};
}

std::string commandModeHint(const std::string& shortcut) {
  if (shortcut.empty()) return "Select text first, then choose Rewrite Selection in the tray menu again.";
  return "Select text first, then press " + shortcut + " to rewrite.";
}

std::string cloudCallTimingLine(bool failed, const std::string& label, std::chrono::steady_clock::time_point since,
                                std::chrono::steady_clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
  return std::string(failed ? "Claude failed after " : "Claude answered in ") + std::to_string(ms) + " ms (" + label +
         ")";
}

}  // namespace dorvu::app

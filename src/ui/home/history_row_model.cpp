/*
 * Works out what a history row says, apart from the widgets that show it. An entry's texts, its
 * recorded mode name and its time go in; copy actions, labels and the delete question come out as
 * plain values. CopyConfirmation is the one part with state: its token ties a delayed reset to the
 * press that started it.
 */
#include "ui/home/history_row_model.h"

#include <algorithm>

#include "modes/custom_mode.h"
#include "modes/mode_display.h"
#include "modes/mode_ref.h"
#include "platform/interface_text.h"
#include "platform/unicode_text.h"

namespace dorvu::ui {

// The comparison is exact, so a difference of one space already gives two actions.
std::vector<HistoryCopyAction> historyCopyActions(const HistoryEntry& entry) {
  if (entry.rawText == entry.cleanText) return {HistoryCopyAction::Text};
  return {HistoryCopyAction::Raw, HistoryCopyAction::Clean};
}

// A custom mode is looked up by its id, so the label follows a rename. Blanks are trimmed first,
// so " Raw " counts as "Raw".
std::optional<std::string> historyModeLabel(const std::optional<std::string>& modeName,
                                            const std::vector<CustomMode>& customModes) {
  if (!modeName) return std::nullopt;
  const std::string name = unicode::trimWhitespace(*modeName);
  if (name.empty() || name == "Raw") return std::nullopt;
  const auto ref = ModeRef::fromRecordedName(name);
  if (ref && ref->customId()) {
    auto it = std::find_if(customModes.begin(), customModes.end(),
                           [&](const CustomMode& m) { return m.id == *ref->customId(); });
    if (it == customModes.end()) return std::nullopt;
    std::string label = unicode::trimWhitespace(it->name);
    if (label.empty()) return std::nullopt;
    return label;
  }
  if (ref && ref->builtInMode()) return ModeDisplay::of(*ref, {}).name;
  // "custom:" followed by something that is no id is no custom mode: the name as it stands.
  return name;
}

// The mode label matters for Clean alone; the other two actions return before it is read.
HistoryCopyLabels historyCopyLabels(HistoryCopyAction action, const std::optional<std::string>& modeLabel) {
  switch (action) {
    case HistoryCopyAction::Text:
      return {i18nc("History row: copy button, read by a screen reader", "Copy text"),
              i18nc("History row: copy button", "Copy")};
    case HistoryCopyAction::Raw:
      return {i18nc("History row: copy button, read by a screen reader", "Copy text before cleanup"),
              i18nc("History row: copy button", "Copy raw")};
    case HistoryCopyAction::Clean: break;
  }
  if (!modeLabel)
    return {i18nc("History row: copy button, read by a screen reader", "Copy text after cleanup"),
            i18nc("History row: copy button", "Copy")};
  // Counts visible characters and not bytes, so an emoji is not split. Sixteen stay whole;
  // seventeen become fifteen plus "…". The long label keeps the full name.
  const std::string shortened =
      unicode::graphemeCount(*modeLabel) > 16 ? unicode::prefixCharacters(*modeLabel, 15) + "…" : *modeLabel;
  return {i18nc("History row: copy button, read by a screen reader; the mode's name follows",
                "Copy text after cleanup (%1)", *modeLabel),
          i18nc("History row: copy button, the mode's name follows", "Copy %1", shortened)};
}

// The limits are elapsed seconds, not calendar days: 23:00 seen at 08:00 the next morning is 32400
// s old and still gets the relative phrase.
std::string historyTimeLabel(TimePoint timestamp, TimePoint now, InterfaceLocale locale) {
  const double age = std::chrono::duration<double>(now - timestamp).count();
  if (age < 60) return i18nc("History row: time label", "just now");
  if (age < 86400) return relativeTimeText(timestamp, now, locale);
  if (age < 604800) return formatDate(timestamp, "EEE HH:mm", locale);
  return formatDate(timestamp, "MMMd", locale, true);
}

// A second press replaces the first mark, and its new token makes the first reset stale.
int CopyConfirmation::press(HistoryCopyAction pressed) {
  action = pressed;
  return ++token;
}

void CopyConfirmation::expire(int pressedToken) {
  if (action && token == pressedToken) action.reset();
}

// Moving the token also voids a reset still on its way.
void CopyConfirmation::hoverEnded() {
  action.reset();
  ++token;
}

// Line feeds turn into spaces before the trim, so "\nHi\n" ends as "Hi". Forty characters stay
// whole; forty-one are cut.
std::string historyDeletePreview(const std::string& cleanText) {
  std::string oneLine = cleanText;
  std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
  oneLine = unicode::trimBlanks(oneLine);
  if (unicode::graphemeCount(oneLine) > 40) return unicode::prefixCharacters(oneLine, 40) + "…";
  return oneLine;
}

std::string historyDeleteTitle(const HistoryEntry& entry) {
  return i18nc("History: delete question, the dictation's beginning follows", "Delete \u201C%1\u201D?",
               historyDeletePreview(entry.cleanText));
}

}  // namespace dorvu::ui

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "storage/history_entry.h"
#include "ui/home/locale_text.h"

namespace dorvu {
struct CustomMode;
}

// One dictation of the history lists: which copy buttons it offers and what they say, the mode
// that cleaned it, when it happened, and the copy confirmation that shows for a moment.
namespace dorvu::ui {

// `Text` when the text before and after clean-up is the same; else `Raw` and `Clean`.
enum class HistoryCopyAction { Text, Raw, Clean };

// The copy actions of an entry, the same for its buttons and its context menu.
std::vector<HistoryCopyAction> historyCopyActions(const HistoryEntry& entry);

// The name of the mode that cleaned the entry, or none for no mode, a blank name, "Raw", or a
// custom mode that no longer exists. Built-in modes give their display name.
std::optional<std::string> historyModeLabel(const std::optional<std::string>& modeName,
                                            const std::vector<CustomMode>& customModes);

struct HistoryCopyLabels {
  std::string longLabel;   // tooltip, menu item and spoken label
  std::string shortLabel;  // on the button
  friend bool operator==(const HistoryCopyLabels&, const HistoryCopyLabels&) = default;
};
HistoryCopyLabels historyCopyLabels(HistoryCopyAction action, const std::optional<std::string>& modeLabel);

// "just now" under a minute (and for a time in the future); a relative phrase under a day; the
// short weekday and 24-hour time under a week; the month and day after that.
std::string historyTimeLabel(TimePoint timestamp, TimePoint now, InterfaceLocale locale);

// Which copy button of a row shows "Copied ✓". A press confirms that button; the reset after
// 1.5 s applies only while no later change has moved the token; leaving the row ends it at once.
struct CopyConfirmation {
  static constexpr int kResetMs = 1500;

  std::optional<HistoryCopyAction> action;
  int token = 0;
  friend bool operator==(const CopyConfirmation&, const CopyConfirmation&) = default;

  // Returns the token the pending reset must carry.
  int press(HistoryCopyAction pressed);
  // The reset of the press that carried `pressedToken`; nothing when a later change came.
  void expire(int pressedToken);
  void hoverEnded();
};

// The entry's clean text on one line for the deletion question: line feeds become spaces, blanks
// at the ends go, and past 40 characters it is cut with "…".
std::string historyDeletePreview(const std::string& cleanText);
// "Delete “<preview>”?"
std::string historyDeleteTitle(const HistoryEntry& entry);

}  // namespace dorvu::ui

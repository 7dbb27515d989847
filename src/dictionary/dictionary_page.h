#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dictionary/dictionary_entry.h"
#include "dictionary/dictionary_view_model.h"
#include "platform/interface_text.h"

namespace dorvu {

class DictionaryStore;

// The dictionary page's rules apart from its widgets: which entries each tab lists, the search,
// the footer, the texts that follow the tab, the cards' texts, and what the editor's answers do
// to the store. Main thread.
namespace DictionaryPage {

using Tab = DictionaryViewModel::Tab;
using EditingState = DictionaryViewModel::EditingState;

// The search field shows from this many entries (both tabs together).
inline constexpr size_t kSearchFieldFrom = 9;

bool showsSearchField(size_t entryCount);
// The search as the list uses it: "" below the threshold, else trimmed of blanks (not of line
// breaks).
std::string searchQuery(const std::string& search, size_t entryCount);
// The tab's entries: those whose term, an alias, the replacement or the note contains the query
// (lower-cased both sides, nothing else folded), in store order; with no query, most recently
// used first, never-used ones after them in store order.
std::vector<DictionaryEntry> visibleEntries(const std::vector<DictionaryEntry>& entries, Tab tab,
                                            const std::string& query);

std::string headline(Tab tab);
std::string intro(Tab tab);
std::string addButtonTitle(Tab tab);
std::string searchPlaceholder(Tab tab);

struct EmptyState {
  std::string symbol;
  std::string title;
  std::string message;
  friend bool operator==(const EmptyState&, const EmptyState&) = default;
};
EmptyState emptyState(Tab tab, const std::string& query);

// "<n> words · <m> used today", counting the user's own spelling entries; with the number of
// terms that did not fit a whisper model's recognition hint (present only for those models),
// the warning is appended.
std::string footerText(const std::vector<DictionaryEntry>& entries, DictionaryEntry::Time now,
                       std::optional<int> termsLeftOutOfHint);

// "Delete “<term>”?" with the term on one line, cut past 40 characters.
std::string deleteQuestion(const DictionaryEntry& entry);
inline constexpr LazyText kDeleteDetail = i18ncLazy("Delete confirmation: detail", "This can't be undone.");

// A copy with the other purpose set explicitly.
DictionaryEntry movedToOtherTab(const DictionaryEntry& entry);

// The editor for a new entry of the tab.
EditingState startAdding(Tab tab);
// The editor for a term the application wants added (always a spelling); none for no term.
std::optional<EditingState> prefilled(const std::optional<std::string>& term);
// The developer hook: the first entry whose term equals `term` ignoring case.
std::optional<EditingState> debugEditing(const std::vector<DictionaryEntry>& entries, const std::string& term);
// The editor's save: replaces the edited entry in place, else appends; the editor then closes.
void saveFromEditor(const EditingState& state, const DictionaryEntry& entry, DictionaryStore& store);

// ---- Cards and suggestion rows ----

struct CardMenuItem {
  enum class Action { Toggle, Edit, Move, Delete };
  std::string title;
  Action action;
  bool destructive = false;
  friend bool operator==(const CardMenuItem&, const CardMenuItem&) = default;
};

struct CardContent {
  std::string title;
  std::string line;
  bool lineIsProblem = false;  // another entry already does everything this one does
  bool dimmed = false;
  bool shortcutAccent = false;
  std::string tooltip;
  std::string switchLabel;         // "Enable <term>"
  std::vector<CardMenuItem> menu;  // a separator stands before Delete
  friend bool operator==(const CardContent&, const CardContent&) = default;
};

CardContent cardContent(const DictionaryEntry& entry, const std::optional<std::string>& coveredBy,
                        DictionaryEntry::Time now);
// "said <n>×", none for a count of 0.
std::optional<std::string> suggestionCountText(int64_t count);

}  // namespace DictionaryPage
}  // namespace dorvu

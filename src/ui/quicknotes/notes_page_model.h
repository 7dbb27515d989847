#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "meeting/commitment_index.h"
#include "storage/notes_store.h"
#include "storage/voice_action_store.h"
#include "platform/interface_text.h"
#include "ui/home/locale_text.h"

// What the Notes page shows, as plain values and texts: the tabs and their counts, the notes of a
// tab grouped by day, the commitments from meeting notes beside them, the empty states, the
// menus, the key handling, the confirmations, the tips and the spoken-note hints.
namespace dorvu::ui::quicknotes {

enum class NotesTab { Open, Completed };
using CommitmentItem = meeting::CommitmentIndex::Item;

// The search text as the page compares it: trimmed of spaces and tabs (not of line breaks).
std::string searchText(const std::string& query);
// Whether `text` contains `query` compared without case (an empty query matches).
bool matches(const std::string& text, const std::string& query);

// "Open (3)": open notes plus open commitments; "Completed (2)": completed notes plus the
// commitments done. Suggestions are never counted.
std::string tabTitle(NotesTab tab, const std::vector<DorvuNote>& notes, const std::vector<CommitmentItem>& items);

// The notes of a tab: open ones in store order (newest created first); completed ones newest
// completed first (equal times keep store order); then narrowed by the search, which looks at the
// text and the application a note was said in.
std::vector<DorvuNote> shownNotes(const std::vector<DorvuNote>& notes, NotesTab tab, const std::string& query);

struct DayGroup {
  std::string heading;
  std::vector<DorvuNote> notes;
  bool operator==(const DayGroup&) const = default;
};
// Runs of notes under the same day heading: by creation on the Open tab, by completion on the
// Completed tab.
std::vector<DayGroup> dayGroups(const std::vector<DorvuNote>& shown, NotesTab tab, TimePoint now,
                                InterfaceLocale locale);

// The commitments of a tab (by their done date), in the chosen project, matching the search in
// what was promised or in the meeting's title; the suggestions pass the same tests but the tab's.
std::vector<CommitmentItem> shownCommitments(const std::vector<CommitmentItem>& items, NotesTab tab,
                                             const std::optional<Uuid>& project, const std::string& query);
std::vector<CommitmentItem> shownSuggestions(const std::vector<CommitmentItem>& suggestions,
                                             const std::optional<Uuid>& project, const std::string& query);

std::string emptyStateText(NotesTab tab, const std::string& query);

// What the list holds, top to bottom, for one drawing.
struct ListContent {
  bool commitmentsSection = false;  // with its header, even when empty under a chosen project
  std::vector<CommitmentItem> commitments;
  bool suggestionsSection = false;  // the Open tab only
  std::vector<CommitmentItem> suggestions;
  std::optional<std::string> emptyState;
  bool deleteAllCompletedRow = false;
  std::vector<DayGroup> groups;
};
ListContent listContent(const std::vector<DorvuNote>& notes, const std::vector<CommitmentItem>& items,
                        const std::vector<CommitmentItem>& suggestions, NotesTab tab, const std::string& query,
                        const std::optional<Uuid>& project, TimePoint now, InterfaceLocale locale);

// "14:05", with " · in Mail" when the note was said in an application.
std::string noteCaption(const DorvuNote& note, InterfaceLocale locale);

// ---- menus ----

struct MenuItem {
  enum class Action {
    Export,
    CopyAllOpen,
    DeleteCompleted,
    DeleteAll,
    ShowTips,  // the page menu
    Copy,
    Edit,
    Share,
    ToggleDone,
    Delete,  // a row's context menu
    Divider
  };
  Action action = Action::Divider;
  std::string title;
  bool enabled = true;
  bool destructive = false;
  bool operator==(const MenuItem&) const = default;
};
std::vector<MenuItem> pageMenu(const std::vector<DorvuNote>& notes, bool hintDismissed);
// For the notes the menu was opened on: none for an empty set.
std::vector<MenuItem> noteContextMenu(const std::set<Uuid>& ids, const std::vector<DorvuNote>& notes);
// The notes' texts in store order, one per line, as copied.
std::string copiedText(const std::set<Uuid>& ids, const std::vector<DorvuNote>& notes);

// ---- keys ----

struct KeyContext {
  bool controlOptionOrCommand = false;  // Shift does not count
  bool pageShown = true;
  bool modalInFront = false;
  bool textFieldFocused = false;
  bool editing = false;
  std::set<Uuid> selection;
};
enum class Key { Return, Enter, Space, Delete, ForwardDelete, Other };
enum class KeyEffect { PassOn, BeginEdit, ToggleDone, DeleteSelection, Swallow };
// Return edits the one selected note, Space completes or reopens the selection, Delete deletes
// it; every other key, and any key while typing, editing or behind a modal, passes on.
KeyEffect keyEffect(Key key, const KeyContext& context, const std::vector<DorvuNote>& notes);

// ---- confirmations ----

std::string toggleToast(bool completing, size_t count);
std::string toggleUndoName(bool completing);
std::string copyToast(size_t count);
std::string deleteToast(size_t count);
std::string deleteUndoName(size_t count);
// The undo step of a note written on the page.
inline constexpr LazyText kNewNoteUndoName = i18ncLazy("Undo menu action name", "New Note");
std::string deleteQuestion(size_t count);
inline constexpr LazyText kDeleteQuestionDetail = i18nLazy("You can undo this right after.");

// ---- tips, footer and the spoken-note hints ----

// The words said before a note's text: of the first enabled action that files a note and takes
// text ("{text}" anywhere, every one cut out); none when that gives nothing.
std::optional<std::string> notePhrase(const std::vector<VoiceAction>& actions);
// The words said before a reminder: of the first enabled reminder action whose phrase ends in
// "{text}", "…" or "...".
std::optional<std::string> reminderPhrase(const std::vector<VoiceAction>& actions);
// A spoken lead-in with the language it belongs to ("sv", "no", "en"; empty for the user's own).
struct SpokenPhrase {
  std::string words;
  std::string language;
  bool operator==(const SpokenPhrase&) const = default;
};
// The lead-ins of every language the user has them in: the enabled note actions' found as
// `notePhrase` finds its own, one per language, in store order, at most two, since the commands
// come in the dictation's and the interface's languages. The home page names them all.
std::vector<SpokenPhrase> notePhrases(const std::vector<VoiceAction>& actions);
// “phrase …”
std::string quotedPhrase(const std::string& phrase);
// The sentence of the bottom line with the note phrase (“anteckna …”) and, when asked for and
// there is one, the reminder phrase; and the title of its button.
std::string voiceNoteSentence(const std::optional<std::string>& note, const std::optional<std::string>& reminder,
                              bool includeReminder);
std::string voiceActionsButtonTitle(const std::optional<std::string>& note);
inline constexpr LazyText kFooterFull =
    i18ncLazy("Notes page footer", "Stored encrypted on this computer only. Export to keep a copy.");
inline constexpr LazyText kFooterCompact = i18ncLazy("Notes page footer", "Encrypted on this computer only");
inline constexpr LazyText kTipFirst = i18ncLazy(
    "Notes page tip",
    "Click the circle, or select a note and press Space, to mark it completed. It moves to the Completed tab.");
inline constexpr LazyText kTipSecond = i18ncLazy(
    "Notes page tip", "Press the Delete key to delete · Double-click to edit · Ctrl + Z undoes · Right-click for more");

// How to start a recording: "Hold Right Ctrl", a double-tap's own text, else "press " and the key.
std::string recordingInstruction(bool holdEnabled, bool isHoldKeyShortcut, bool isDoubleTap,
                                 const std::string& shortcutText);
struct SpokenExamples {
  std::string note;
  std::string reminder;
};
// By the dictation language: Swedish (also when unset), Norwegian, else English.
SpokenExamples spokenExamples(const std::string& whisperLanguage);
// The first-note card's hints: the phrase with the example of the dictation language.
std::string hintSentence(const std::string& phrase, const std::string& example, const std::string& instruction);
std::string reminderHintSentence(const std::string& phrase, const std::string& example);

}  // namespace dorvu::ui::quicknotes

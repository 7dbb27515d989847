/*
 * Works out what the Notes page shows and says from its arguments alone: no function here keeps
 * state or changes the lists it is given. listContent is the main path: it narrows commitments and
 * suggestions by search and project, sends the notes through shownNotes and then dayGroups, and
 * chooses an empty-state line from what is left. The menus, copied text and key handling check a
 * set of selected ids against the notes. The spoken hints start from notePhrase and
 * reminderPhrase, which cut the lead-in words out of the voice actions' stored phrases; the
 * sentence builders then take those words as plain text.
 */
#include "ui/quicknotes/notes_page_model.h"

#include <algorithm>

#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "ui/kit/day_heading.h"

namespace dorvu::ui::quicknotes {

namespace {

// Both tabTitle and shownCommitments split by this one test, which keeps a tab's count and its
// list in agreement.
bool isDoneItem(const CommitmentItem& i) { return i.done.has_value(); }

// Without a chosen project everything passes, also an item that belongs to no project. With one
// chosen, an item without projects fails, since any_of over an empty list is false.
bool inProject(const CommitmentItem& item, const std::optional<Uuid>& project) {
  if (!project) return true;
  return std::any_of(item.projects.begin(), item.projects.end(), [&](const Project& p) { return p.id == *project; });
}

// Expects a query already cut by searchText: blanks alone are not empty here and would be searched
// for as they stand.
bool itemMatches(const CommitmentItem& item, const std::string& query) {
  return query.empty() || matches(item.commitment.what, query) || matches(item.title, query);
}

std::string trimmedOf(std::string_view text) { return unicode::trimWhitespace(text); }

// The object test must come first, because value() of nlohmann::json throws on anything that is
// not an object. An object without "type" falls back to the default text and matches neither kind
// asked for here.
bool takesNote(const nlohmann::json& target, const char* type) {
  return target.is_object() && target.value("type", std::string()) == type;
}

}  // namespace

std::string searchText(const std::string& query) { return unicode::trimSpacesTabs(query); }

// Folds the case of both sides and looks for the query as one unbroken piece: "mail" is found in
// "Gmail", but "anna ring" is not found in "ring anna". The query is not trimmed here; callers do
// that first.
bool matches(const std::string& text, const std::string& query) {
  if (query.empty()) return true;
  return unicode::caseFolded(text).find(unicode::caseFolded(query)) != std::string::npos;
}

std::string tabTitle(NotesTab tab, const std::vector<DorvuNote>& notes, const std::vector<CommitmentItem>& items) {
  const bool completed = tab == NotesTab::Completed;
  // Comparing isDone() with the tab lets one count serve both tabs. Neither the search nor the
  // chosen project is looked at, so the number in the title can be larger than the list below it.
  const auto noteCount =
      std::count_if(notes.begin(), notes.end(), [&](const DorvuNote& n) { return n.isDone() == completed; });
  const auto itemCount =
      std::count_if(items.begin(), items.end(), [&](const CommitmentItem& i) { return isDoneItem(i) == completed; });
  // TRANSLATORS: a tab of the Notes page; %1 is the number of notes in it.
  return completed ? i18nc("Notes page tab", "Completed (%1)", noteCount + itemCount)
                   : i18nc("Notes page tab", "Open (%1)", noteCount + itemCount);
}

std::vector<DorvuNote> shownNotes(const std::vector<DorvuNote>& notes, NotesTab tab, const std::string& query) {
  std::vector<DorvuNote> out;
  const bool completed = tab == NotesTab::Completed;
  for (const auto& n : notes)
    if (n.isDone() == completed) out.push_back(n);
  // Open notes keep the order they came in; only this tab is sorted.
  if (completed)
    std::stable_sort(out.begin(), out.end(), [](const DorvuNote& a, const DorvuNote& b) {
      // A note without a completion time is placed by its creation. dayGroups falls back the same
      // way, and the two must stay alike or a day's notes could be split over several headings.
      // The comparison has to be strict, as the sort requires.
      return a.doneAt.value_or(a.createdAt) > b.doneAt.value_or(b.createdAt);
    });
  const std::string q = searchText(query);
  if (q.empty()) return out;
  std::erase_if(out, [&](const DorvuNote& n) {
    // The application counts only when the note has one; other notes are judged by their text
    // alone.
    return !matches(n.text, q) && !(n.sourceAppName && matches(*n.sourceAppName, q));
  });
  return out;
}

std::vector<DayGroup> dayGroups(const std::vector<DorvuNote>& shown, NotesTab tab, TimePoint now,
                                InterfaceLocale locale) {
  std::vector<DayGroup> groups;
  for (const auto& n : shown) {
    // Must be the same time that shownNotes sorted by, since the grouping below relies on that
    // order.
    const TimePoint day = tab == NotesTab::Completed ? n.doneAt.value_or(n.createdAt) : n.createdAt;
    std::string heading = dayHeading(day, now, locale);
    // Looks only at the last group, so notes have to arrive with equal headings side by side:
    // headings A, B, A would give three groups, not two. The test for no groups comes first
    // because back() on an empty vector is undefined.
    if (groups.empty() || groups.back().heading != heading) groups.push_back({std::move(heading), {}});
    groups.back().notes.push_back(n);
  }
  return groups;
}

std::vector<CommitmentItem> shownCommitments(const std::vector<CommitmentItem>& items, NotesTab tab,
                                             const std::optional<Uuid>& project, const std::string& query) {
  const std::string q = searchText(query);
  std::vector<CommitmentItem> out;
  // Keeps the order of the input on both tabs: unlike the notes, completed commitments are not
  // sorted by when they were done.
  for (const auto& i : items)
    if (isDoneItem(i) == (tab == NotesTab::Completed) && inProject(i, project) && itemMatches(i, q)) out.push_back(i);
  return out;
}

std::vector<CommitmentItem> shownSuggestions(const std::vector<CommitmentItem>& suggestions,
                                             const std::optional<Uuid>& project, const std::string& query) {
  const std::string q = searchText(query);
  std::vector<CommitmentItem> out;
  for (const auto& i : suggestions)
    if (inProject(i, project) && itemMatches(i, q)) out.push_back(i);
  return out;
}

std::string emptyStateText(NotesTab tab, const std::string& query) {
  // A query of only spaces or tabs counts as no search, just as in the filters, so the tab's own
  // text is given.
  if (!searchText(query).empty()) return i18nc("Empty state", "No notes match.");
  return tab == NotesTab::Completed
             ? i18nc("Empty state", "Nothing completed yet. Mark a note completed and it moves here.")
             : i18nc("Empty state", "Nothing open. Everything is completed.");
}

ListContent listContent(const std::vector<DorvuNote>& notes, const std::vector<CommitmentItem>& items,
                        const std::vector<CommitmentItem>& suggestions, NotesTab tab, const std::string& query,
                        const std::optional<Uuid>& project, TimePoint now, InterfaceLocale locale) {
  ListContent c;
  c.commitments = shownCommitments(items, tab, project, query);
  // A chosen project keeps this section in place even when nothing in it matches; the empty-state
  // test below leaves out that case for the same reason.
  c.commitmentsSection = !c.commitments.empty() || project.has_value();
  // Pending suggestions keep the empty-state line away on both tabs, though only Open lists them.
  const auto suggested = shownSuggestions(suggestions, project, query);
  if (tab == NotesTab::Open) {
    c.suggestions = suggested;
    c.suggestionsSection = !suggested.empty();
  }
  // The project narrows commitments and suggestions only; the notes are shown whichever project is
  // chosen.
  c.groups = dayGroups(shownNotes(notes, tab, query), tab, now, locale);
  if (c.groups.empty() && c.commitments.empty() && suggested.empty() && !project)
    c.emptyState = emptyStateText(tab, query);
  // Asks all notes, not the ones shown, so the row stays when a search hides every completed note.
  c.deleteAllCompletedRow = tab == NotesTab::Completed &&
                            std::any_of(notes.begin(), notes.end(), [](const DorvuNote& n) { return n.isDone(); });
  return c;
}

std::string noteCaption(const DorvuNote& note, InterfaceLocale locale) {
  // The creation time is used on both tabs. Completed is ordered by completion, so the times
  // within one of its groups need not run in order.
  std::string caption = formatDate(note.createdAt, "HH:mm", locale);
  if (note.sourceAppName)
    caption += " \u00B7 " +
               // TRANSLATORS: %1 is the app the note was made in.
               i18nc("Note row: the app a note was made in", "in %1", *note.sourceAppName);
  return caption;
}

std::vector<MenuItem> pageMenu(const std::vector<DorvuNote>& notes, bool hintDismissed) {
  using A = MenuItem::Action;
  const bool anyOpen = std::any_of(notes.begin(), notes.end(), [](const DorvuNote& n) { return !n.isDone(); });
  const bool anyDone = std::any_of(notes.begin(), notes.end(), [](const DorvuNote& n) { return n.isDone(); });
  // The two flags are enabled and destructive, in that order. Entries with nothing to act on are
  // disabled rather than left out, so the first five keep their places whatever the notes are.
  std::vector<MenuItem> menu = {
      {A::Export, i18nc("Notes page menu", "Export as Markdown\u2026"), true, false},
      {A::CopyAllOpen, i18nc("Notes page menu", "Copy All Open Notes"), anyOpen, false},
      {A::Divider, "", true, false},
      {A::DeleteCompleted, i18nc("Notes page menu", "Delete Completed Notes\u2026"), anyDone, true},
      {A::DeleteAll, i18nc("Notes page menu", "Delete All Notes\u2026"), !notes.empty(), true},
  };
  // The divider is added together with its entry, so the menu never ends in a bare line.
  if (hintDismissed) {
    menu.push_back({A::Divider, "", true, false});
    menu.push_back({A::ShowTips, i18nc("Notes page menu", "Show Tips"), true, false});
  }
  return menu;
}

std::vector<MenuItem> noteContextMenu(const std::set<Uuid>& ids, const std::vector<DorvuNote>& notes) {
  using A = MenuItem::Action;
  if (ids.empty()) return {};
  const size_t n = ids.size();
  std::vector<MenuItem> menu;
  const auto count = int64_t(n);
  // The number is that of the ids given, whether or not each is still among the notes.
  menu.push_back({A::Copy, i18ncp("Context menu", "Copy", "Copy %1 Notes", count), true, false});
  if (n == 1) {
    menu.push_back({A::Edit, i18nc("Context menu", "Edit"), true, false});
    // Share is offered only when the one id is found among the notes; Copy and Edit are listed
    // without that check.
    if (std::any_of(notes.begin(), notes.end(), [&](const DorvuNote& x) { return x.id == *ids.begin(); }))
      menu.push_back({A::Share, i18nc("Context menu", "Share\u2026"), true, false});
  }
  // One open note is enough to offer completing: with two completed and one open selected, the
  // entry reads "Mark as Completed". Ids that match no note have no say.
  const bool anyOpen =
      std::any_of(notes.begin(), notes.end(), [&](const DorvuNote& x) { return ids.contains(x.id) && !x.isDone(); });
  menu.push_back({A::ToggleDone,
                  anyOpen ? i18nc("Context menu", "Mark as Completed") : i18nc("Context menu", "Move Back to Open"),
                  true, false});
  menu.push_back({A::Divider, "", true, false});
  menu.push_back({A::Delete, i18ncp("Context menu", "Delete", "Delete %1 Notes\u2026", count), true, true});
  return menu;
}

std::string copiedText(const std::set<Uuid>& ids, const std::vector<DorvuNote>& notes) {
  std::string out;
  bool first = true;
  // Walks the notes and not the ids, because a set is ordered by id and would lose the order of
  // the list.
  for (const auto& n : notes) {
    if (!ids.contains(n.id)) continue;
    // The flag, not out.empty(), decides on the line break: a first note with an empty text still
    // gets its line, so "" and "b" give a break followed by "b".
    if (!first) out += '\n';
    out += n.text;
    first = false;
  }
  return out;
}

KeyEffect keyEffect(Key key, const KeyContext& c, const std::vector<DorvuNote>& notes) {
  // Everything that rules a key out is tested before the key itself, so the cases below can count
  // on a selection of at least one note.
  if (key == Key::Other || c.controlOptionOrCommand || !c.pageShown || c.modalInFront || c.textFieldFocused ||
      c.editing || c.selection.empty())
    return KeyEffect::PassOn;
  switch (key) {
    case Key::Return:
    case Key::Enter: {
      if (c.selection.size() != 1) return KeyEffect::PassOn;
      const Uuid id = *c.selection.begin();
      const bool known = std::any_of(notes.begin(), notes.end(), [&](const DorvuNote& n) { return n.id == id; });
      // A selected id that is no longer among the notes starts no edit, yet gives Swallow rather
      // than PassOn, so the caller can tell it from a key that was not meant for the list.
      return known ? KeyEffect::BeginEdit : KeyEffect::Swallow;
    }
    case Key::Space: return KeyEffect::ToggleDone;
    case Key::Delete:
    case Key::ForwardDelete: return KeyEffect::DeleteSelection;
    // Already answered above; named here so that the switch covers the whole enum.
    case Key::Other: break;
  }
  return KeyEffect::PassOn;
}

// The one-note forms say no number, so the counts choose between two texts of their own.
std::string toggleToast(bool completing, size_t count) {
  const auto n = int64_t(count);
  if (completing) return i18ncp("Confirmation toast", "Moved to Completed", "%1 notes moved to Completed", n);
  return i18ncp("Confirmation toast", "Moved back to Open", "%1 notes moved back to Open", n);
}

// The words are those of the ToggleDone entry in noteContextMenu, under another translation
// context; a change to one belongs in both.
std::string toggleUndoName(bool completing) {
  return completing ? i18nc("Undo menu action name", "Mark as Completed")
                    : i18nc("Undo menu action name", "Move Back to Open");
}
std::string copyToast(size_t count) {
  return i18ncp("Confirmation toast", "Copied", "Copied %1 notes", int64_t(count));
}
std::string deleteToast(size_t count) {
  return i18ncp("Confirmation toast", "Note deleted", "%1 notes deleted", int64_t(count));
}
std::string deleteUndoName(size_t count) {
  // Says no number, so two plain texts do instead of a plural form. A count of zero takes the
  // second.
  return count == 1 ? i18nc("Undo menu action name", "Delete Note") : i18nc("Undo menu action name", "Delete Notes");
}
std::string deleteQuestion(size_t count) {
  return i18ncp("Notes: delete question", "Delete this note?", "Delete %1 notes?", int64_t(count));
}

std::optional<std::string> notePhrase(const std::vector<VoiceAction>& actions) {
  for (const auto& a : actions) {
    // The targets are JSON of any shape; an action whose targets are not a list is passed over.
    if (!a.enabled || !a.targets.is_array()) continue;
    for (const auto& t : a.targets) {
      if (!takesNote(t, "dorvuNote")) continue;
      // Leaves only the inner loop: the search goes on with the next action.
      if (a.phrase.find("{text}") == std::string::npos) break;  // this action takes no text
      std::string phrase = a.phrase;
      // Six is the length of "{text}". Each round shortens the phrase, so the loop ends: "note
      // {text} now {text}" becomes "note  now " and, once trimmed, "note  now", with both inner
      // spaces kept.
      for (size_t at; (at = phrase.find("{text}")) != std::string::npos;) phrase.erase(at, 6);
      // White space other than line breaks.
      phrase =
          unicode::trimIf(phrase, [](char32_t cp) { return unicode::isWhiteSpace(cp) && !unicode::isLineBreak(cp); });
      // The first action that fits decides. When nothing is left of its phrase the answer is none,
      // and later actions are not tried.
      if (phrase.empty()) return std::nullopt;
      return phrase;
    }
  }
  return std::nullopt;
}

std::optional<std::string> reminderPhrase(const std::vector<VoiceAction>& actions) {
  for (const auto& a : actions) {
    if (!a.enabled || !a.targets.is_array()) continue;
    for (const auto& t : a.targets) {
      if (!takesNote(t, "reminder")) continue;
      // Trimmed first, so that a blank after the placeholder does not hide the ending.
      const std::string phrase = trimmedOf(a.phrase);
      // Unset means that no ending was found; set but empty means that the phrase was nothing but
      // an ending. The two lead to different results below.
      std::optional<std::string> stripped;
      // Cuts one ending, the first that fits: "remind me ..." has 13 bytes, loses 3 and is trimmed
      // to "remind me". The size is tested before the subtraction, which is unsigned and would
      // wrap for a phrase shorter than the ending.
      for (std::string_view ending : {std::string_view("{text}"), std::string_view("\u2026"), std::string_view("...")})
        if (phrase.size() >= ending.size() &&
            phrase.compare(phrase.size() - ending.size(), ending.size(), ending) == 0) {
          stripped = trimmedOf(std::string_view(phrase).substr(0, phrase.size() - ending.size()));
          break;
        }
      if (!stripped) break;  // on to the next action
      if (stripped->empty()) return std::nullopt;
      return stripped;
    }
  }
  return std::nullopt;
}

namespace {

// Each action's lead-in found by `leadIn` (none: skip it), one per language, at most two.
template <typename LeadIn>
std::vector<SpokenPhrase> phrasesByLanguage(const std::vector<VoiceAction>& actions, LeadIn leadIn) {
  std::vector<SpokenPhrase> out;
  for (const auto& a : actions) {
    if (!a.enabled) continue;
    const auto words = leadIn(a);
    if (!words || words->empty()) continue;
    // The language is asked of the whole stored phrase, not of the words cut from it.
    SpokenPhrase p{*words, VoiceActionStore::languageOfPhrase(a.phrase)};
    // Drops a repeat of the same words or of a known language. Phrases with no language are
    // compared by words alone, so two different ones can both stay; with "sv", "sv" and "en", the
    // first and third are kept.
    const bool seen = std::any_of(out.begin(), out.end(), [&p](const SpokenPhrase& o) {
      return o.words == p.words || (!p.language.empty() && o.language == p.language);
    });
    if (seen) continue;
    out.push_back(std::move(p));
    if (out.size() == 2) break;
  }
  return out;
}

}  // namespace

std::vector<SpokenPhrase> notePhrases(const std::vector<VoiceAction>& actions) {
  // A list of one has notePhrase judge this action alone. An action that gives nothing is then
  // merely skipped, whereas in a longer list it could end the search.
  return phrasesByLanguage(actions, [](const VoiceAction& a) { return notePhrase({a}); });
}

std::string quotedPhrase(const std::string& phrase) {
  // TRANSLATORS: a spoken lead-in ("anteckna") in quotation marks, followed by an ellipsis.
  return i18nc("Notes: a quoted spoken phrase", "\u201C%1 \u2026\u201D", phrase);
}

std::string voiceNoteSentence(const std::optional<std::string>& note, const std::optional<std::string>& reminder,
                              bool includeReminder) {
  // Without a note phrase the reminder phrase is not mentioned either, even when asked for.
  if (!note) return i18nc("Notes page: the voice note line", "Add notes by speaking, from any app.");
  if (includeReminder && reminder)
    // TRANSLATORS: %1 is the quoted note phrase (“anteckna …”), %2 the quoted reminder phrase (“påminn mig …”).
    return i18nc("Notes page: the voice note line", "Say %1 from any app, or %2 for something at a time.",
                 quotedPhrase(*note), quotedPhrase(*reminder));
  // TRANSLATORS: %1 is the quoted note phrase (“anteckna …”).
  return i18nc("Notes page: the voice note line", "Say %1 to add a note from any app.", quotedPhrase(*note));
}

std::string voiceActionsButtonTitle(const std::optional<std::string>& note) {
  return note ? i18nc("Notes page: the voice note line", "Voice Actions")
              : i18nc("Notes page: the voice note line", "Turn On in Voice Actions");
}

std::string recordingInstruction(bool holdEnabled, bool isHoldKeyShortcut, bool isDoubleTap,
                                 const std::string& shortcutText) {
  // Here and for a double tap the text goes out as it is, so it must already read as an
  // instruction, fit to stand before "and say" in hintSentence.
  if (holdEnabled && !isDoubleTap && !isHoldKeyShortcut) return shortcutText;
  if (isDoubleTap) return shortcutText;
  // TRANSLATORS: %1 is a key name ("Right Ctrl"); stands in "Or say it: press Right Ctrl and say …".
  return i18nc("Instruction: %1 is a key name", "press %1", shortcutText);
}

SpokenExamples spokenExamples(const std::string& whisperLanguage) {
  // The code is compared whole: "sv" gives the Swedish pair, while a longer form such as "sv-SE"
  // would fall through to English.
  if (whisperLanguage == "sv" || whisperLanguage.empty()) return {"ring Anna halv tre", "ring SEB imorgon klockan tio"};
  if (whisperLanguage == "no") return {"ring Anna halv tre", "ring banken i morgen klokka ti"};
  return {"call Anna at half past two", "call the bank tomorrow at ten"};
}

std::string hintSentence(const std::string& phrase, const std::string& example, const std::string& instruction) {
  // The placeholders follow the sentence, not the parameters: %1 is the instruction, which comes
  // last in the signature. All three are strings, so the compiler would not notice a swap.
  return i18nc("Hint: %1 how to start recording, then an example phrase",
               // TRANSLATORS: %1 is how to start recording ("press Ctrl+Space"), %2 the spoken note phrase, %3 an
               // example note.
               "Or say it: %1 and say \u201C%2 %3\u201D. It lands here, from any app.", instruction, phrase, example);
}

std::string reminderHintSentence(const std::string& phrase, const std::string& example) {
  return i18nc("Notes: reminder hint",
               // TRANSLATORS: %1 is the spoken reminder phrase, %2 an example reminder.
               "Something at a time? Say \u201C%1 %2\u201D and it goes to Reminders, with a notification.", phrase,
               example);
}

}  // namespace dorvu::ui::quicknotes

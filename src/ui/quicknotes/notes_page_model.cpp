#include "ui/quicknotes/notes_page_model.h"

#include <algorithm>

#include "platform/unicode_text.h"
#include "ui/kit/day_heading.h"

namespace dorvu::ui::quicknotes {

namespace {

bool isDoneItem(const CommitmentItem& i) { return i.done.has_value(); }

bool inProject(const CommitmentItem& item, const std::optional<Uuid>& project) {
  if (!project) return true;
  return std::any_of(item.projects.begin(), item.projects.end(), [&](const Project& p) { return p.id == *project; });
}

bool itemMatches(const CommitmentItem& item, const std::string& query) {
  return query.empty() || matches(item.commitment.what, query) || matches(item.title, query);
}

std::string counted(size_t count, const char* one, const std::string& more) {
  return count == 1 ? std::string(one) : std::to_string(count) + more;
}

std::string trimmedOf(std::string_view text) { return unicode::trimWhitespace(text); }

bool takesNote(const nlohmann::json& target, const char* type) {
  return target.is_object() && target.value("type", std::string()) == type;
}

}  // namespace

std::string searchText(const std::string& query) { return unicode::trimSpacesTabs(query); }

bool matches(const std::string& text, const std::string& query) {
  if (query.empty()) return true;
  return unicode::caseFolded(text).find(unicode::caseFolded(query)) != std::string::npos;
}

std::string tabTitle(NotesTab tab, const std::vector<DorvuNote>& notes, const std::vector<CommitmentItem>& items) {
  const bool completed = tab == NotesTab::Completed;
  const auto noteCount =
      std::count_if(notes.begin(), notes.end(), [&](const DorvuNote& n) { return n.isDone() == completed; });
  const auto itemCount =
      std::count_if(items.begin(), items.end(), [&](const CommitmentItem& i) { return isDoneItem(i) == completed; });
  return std::string(completed ? "Completed (" : "Open (") + std::to_string(noteCount + itemCount) + ")";
}

std::vector<DorvuNote> shownNotes(const std::vector<DorvuNote>& notes, NotesTab tab, const std::string& query) {
  std::vector<DorvuNote> out;
  const bool completed = tab == NotesTab::Completed;
  for (const auto& n : notes)
    if (n.isDone() == completed) out.push_back(n);
  if (completed)
    std::stable_sort(out.begin(), out.end(), [](const DorvuNote& a, const DorvuNote& b) {
      return a.doneAt.value_or(a.createdAt) > b.doneAt.value_or(b.createdAt);
    });
  const std::string q = searchText(query);
  if (q.empty()) return out;
  std::erase_if(out, [&](const DorvuNote& n) {
    return !matches(n.text, q) && !(n.sourceAppName && matches(*n.sourceAppName, q));
  });
  return out;
}

std::vector<DayGroup> dayGroups(const std::vector<DorvuNote>& shown, NotesTab tab, TimePoint now,
                                InterfaceLocale locale) {
  std::vector<DayGroup> groups;
  for (const auto& n : shown) {
    const TimePoint day = tab == NotesTab::Completed ? n.doneAt.value_or(n.createdAt) : n.createdAt;
    std::string heading = dayHeading(day, now, locale);
    if (groups.empty() || groups.back().heading != heading) groups.push_back({std::move(heading), {}});
    groups.back().notes.push_back(n);
  }
  return groups;
}

std::vector<CommitmentItem> shownCommitments(const std::vector<CommitmentItem>& items, NotesTab tab,
                                             const std::optional<Uuid>& project, const std::string& query) {
  const std::string q = searchText(query);
  std::vector<CommitmentItem> out;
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
  if (!searchText(query).empty()) return "No notes match.";
  return tab == NotesTab::Completed ? "Nothing completed yet. Mark a note completed and it moves here."
                                    : "Nothing open. Everything is completed.";
}

ListContent listContent(const std::vector<DorvuNote>& notes, const std::vector<CommitmentItem>& items,
                        const std::vector<CommitmentItem>& suggestions, NotesTab tab, const std::string& query,
                        const std::optional<Uuid>& project, TimePoint now, InterfaceLocale locale) {
  ListContent c;
  c.commitments = shownCommitments(items, tab, project, query);
  c.commitmentsSection = !c.commitments.empty() || project.has_value();
  // Pending suggestions keep the empty-state line away on both tabs, though only Open lists them.
  const auto suggested = shownSuggestions(suggestions, project, query);
  if (tab == NotesTab::Open) {
    c.suggestions = suggested;
    c.suggestionsSection = !suggested.empty();
  }
  c.groups = dayGroups(shownNotes(notes, tab, query), tab, now, locale);
  if (c.groups.empty() && c.commitments.empty() && suggested.empty() && !project)
    c.emptyState = emptyStateText(tab, query);
  c.deleteAllCompletedRow = tab == NotesTab::Completed &&
                            std::any_of(notes.begin(), notes.end(), [](const DorvuNote& n) { return n.isDone(); });
  return c;
}

std::string noteCaption(const DorvuNote& note, InterfaceLocale locale) {
  std::string caption = formatDate(note.createdAt, "HH:mm", locale);
  if (note.sourceAppName) caption += " \u00B7 in " + *note.sourceAppName;
  return caption;
}

std::vector<MenuItem> pageMenu(const std::vector<DorvuNote>& notes, bool hintDismissed) {
  using A = MenuItem::Action;
  const bool anyOpen = std::any_of(notes.begin(), notes.end(), [](const DorvuNote& n) { return !n.isDone(); });
  const bool anyDone = std::any_of(notes.begin(), notes.end(), [](const DorvuNote& n) { return n.isDone(); });
  std::vector<MenuItem> menu = {
      {A::Export, "Export as Markdown\u2026", true, false},
      {A::CopyAllOpen, "Copy All Open Notes", anyOpen, false},
      {A::Divider, "", true, false},
      {A::DeleteCompleted, "Delete Completed Notes\u2026", anyDone, true},
      {A::DeleteAll, "Delete All Notes\u2026", !notes.empty(), true},
  };
  if (hintDismissed) {
    menu.push_back({A::Divider, "", true, false});
    menu.push_back({A::ShowTips, "Show Tips", true, false});
  }
  return menu;
}

std::vector<MenuItem> noteContextMenu(const std::set<Uuid>& ids, const std::vector<DorvuNote>& notes) {
  using A = MenuItem::Action;
  if (ids.empty()) return {};
  const size_t n = ids.size();
  std::vector<MenuItem> menu;
  menu.push_back({A::Copy, n == 1 ? "Copy" : "Copy " + std::to_string(n) + " Notes", true, false});
  if (n == 1) {
    menu.push_back({A::Edit, "Edit", true, false});
    if (std::any_of(notes.begin(), notes.end(), [&](const DorvuNote& x) { return x.id == *ids.begin(); }))
      menu.push_back({A::Share, "Share\u2026", true, false});
  }
  const bool anyOpen =
      std::any_of(notes.begin(), notes.end(), [&](const DorvuNote& x) { return ids.contains(x.id) && !x.isDone(); });
  menu.push_back({A::ToggleDone, anyOpen ? "Mark as Completed" : "Move Back to Open", true, false});
  menu.push_back({A::Divider, "", true, false});
  menu.push_back({A::Delete, n == 1 ? "Delete" : "Delete " + std::to_string(n) + " Notes\u2026", true, true});
  return menu;
}

std::string copiedText(const std::set<Uuid>& ids, const std::vector<DorvuNote>& notes) {
  std::string out;
  bool first = true;
  for (const auto& n : notes) {
    if (!ids.contains(n.id)) continue;
    if (!first) out += '\n';
    out += n.text;
    first = false;
  }
  return out;
}

KeyEffect keyEffect(Key key, const KeyContext& c, const std::vector<DorvuNote>& notes) {
  if (key == Key::Other || c.controlOptionOrCommand || !c.pageShown || c.modalInFront || c.textFieldFocused ||
      c.editing || c.selection.empty())
    return KeyEffect::PassOn;
  switch (key) {
    case Key::Return:
    case Key::Enter: {
      if (c.selection.size() != 1) return KeyEffect::PassOn;
      const Uuid id = *c.selection.begin();
      const bool known = std::any_of(notes.begin(), notes.end(), [&](const DorvuNote& n) { return n.id == id; });
      return known ? KeyEffect::BeginEdit : KeyEffect::Swallow;
    }
    case Key::Space: return KeyEffect::ToggleDone;
    case Key::Delete:
    case Key::ForwardDelete: return KeyEffect::DeleteSelection;
    case Key::Other: break;
  }
  return KeyEffect::PassOn;
}

std::string toggleToast(bool completing, size_t count) {
  if (completing) return counted(count, "Moved to Completed", " notes moved to Completed");
  return counted(count, "Moved back to Open", " notes moved back to Open");
}

std::string toggleUndoName(bool completing) { return completing ? "Mark as Completed" : "Move Back to Open"; }
std::string copyToast(size_t count) { return count == 1 ? "Copied" : "Copied " + std::to_string(count) + " notes"; }
std::string deleteToast(size_t count) { return counted(count, "Note deleted", " notes deleted"); }
std::string deleteUndoName(size_t count) { return count == 1 ? "Delete Note" : "Delete Notes"; }
std::string deleteQuestion(size_t count) {
  return count == 1 ? "Delete this note?" : "Delete " + std::to_string(count) + " notes?";
}

std::optional<std::string> notePhrase(const std::vector<VoiceAction>& actions) {
  for (const auto& a : actions) {
    if (!a.enabled || !a.targets.is_array()) continue;
    for (const auto& t : a.targets) {
      if (!takesNote(t, "dorvuNote")) continue;
      if (a.phrase.find("{text}") == std::string::npos) break;  // this action takes no text
      std::string phrase = a.phrase;
      for (size_t at; (at = phrase.find("{text}")) != std::string::npos;) phrase.erase(at, 6);
      // White space other than line breaks.
      phrase =
          unicode::trimIf(phrase, [](char32_t cp) { return unicode::isWhiteSpace(cp) && !unicode::isLineBreak(cp); });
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
      const std::string phrase = trimmedOf(a.phrase);
      std::optional<std::string> stripped;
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
    SpokenPhrase p{*words, VoiceActionStore::languageOfPhrase(a.phrase)};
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
  return phrasesByLanguage(actions, [](const VoiceAction& a) { return notePhrase({a}); });
}

std::string quotedPhrase(const std::string& phrase) { return "\u201C" + phrase + " \u2026\u201D"; }

std::string voiceNoteSentence(const std::optional<std::string>& note, const std::optional<std::string>& reminder,
                              bool includeReminder) {
  if (!note) return "Add notes by speaking, from any app.";
  if (includeReminder && reminder)
    return "Say " + quotedPhrase(*note) + " from any app, or " + quotedPhrase(*reminder) + " for something at a time.";
  return "Say " + quotedPhrase(*note) + " to add a note from any app.";
}

std::string voiceActionsButtonTitle(const std::optional<std::string>& note) {
  return note ? "Voice Actions" : "Turn On in Voice Actions";
}

std::string recordingInstruction(bool holdEnabled, bool isHoldKeyShortcut, bool isDoubleTap,
                                 const std::string& shortcutText) {
  if (holdEnabled && !isDoubleTap && !isHoldKeyShortcut) return shortcutText;
  if (isDoubleTap) return shortcutText;
  return "press " + shortcutText;
}

SpokenExamples spokenExamples(const std::string& whisperLanguage) {
  if (whisperLanguage == "sv" || whisperLanguage.empty()) return {"ring Anna halv tre", "ring SEB imorgon klockan tio"};
  if (whisperLanguage == "no") return {"ring Anna halv tre", "ring banken i morgen klokka ti"};
  return {"call Anna at half past two", "call the bank tomorrow at ten"};
}

std::string hintSentence(const std::string& phrase, const std::string& example, const std::string& instruction) {
  return "Or say it: " + instruction + " and say \u201C" + phrase + " " + example +
         "\u201D. It lands here, from any app.";
}

std::string reminderHintSentence(const std::string& phrase, const std::string& example) {
  return "Something at a time? Say \u201C" + phrase + " " + example +
         "\u201D and it goes to Reminders, with a notification.";
}

}  // namespace dorvu::ui::quicknotes

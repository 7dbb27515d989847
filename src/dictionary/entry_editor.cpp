/*
 * Turns a dictionary entry into editable fields and back, and words the labels and hints around
 * them. The editing state decides whether load() fills the fields from a stored entry or from
 * blanks, and whether save() keeps the old identity or makes a new one. Saving only builds and
 * returns an entry; putting it in the store is left to the caller. The purpose set by load()
 * drives the wording and the rule that can block saving.
 */
#include "dictionary/entry_editor.h"

#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "platform/uuid.h"

namespace dorvu {

namespace {

std::string trim(const std::string& s) { return unicode::trimBlanks(s); }

// Entries may lack a stored purpose; theirs is then worked out from the term and replacement. Both
// load() and save() go through here, so an entry is saved under the purpose it was shown with.
DictionaryEntry::Purpose shownPurpose(const DictionaryEntry& e) {
  if (e.purpose) return *e.purpose;
  return DictionaryEntry::looksLikeShortcut(e.term, e.replacement) ? DictionaryEntry::Purpose::Shortcut
                                                                   : DictionaryEntry::Purpose::Spelling;
}

}  // namespace

// The first code, "any", is the editor's own mark for no language: load() puts it in when an entry
// has none and save() leaves the language unset for it. The list is built on the first call and
// kept for the rest of the process.
const std::vector<EntryEditor::Language>& EntryEditor::languages() {
  static const std::vector<Language> kLanguages = {
      {"any", i18nc("Dictionary: language choice, all languages", "All languages")},
      {"sv", "Svenska"},
      {"en", "English"},
      {"no", "Norsk"},
      {"da", "Dansk"},
      {"de", "Deutsch"},
      {"fr", "Français"},
      {"es", "Español"},
  };
  return kLanguages;
}

// Only keeps the state; load() copies it into the fields.
EntryEditor::EntryEditor(DictionaryViewModel::EditingState state, Deps deps)
    : m_state(std::move(state)), m_deps(std::move(deps)) {
  if (!m_deps.clock) m_deps.clock = [] { return std::chrono::system_clock::now(); };
}

// A closed state matches neither branch and leaves the fields as they are. Absent optional values
// become empty text, or "any" for the language, and save() turns them back into absent ones.
void EntryEditor::load() {
  if (auto* adding = std::get_if<DictionaryViewModel::Adding>(&m_state)) {
    term = adding->initialTerm;
    aliases.clear();
    replacement.clear();
    m_purpose = adding->purpose;
    seedID.reset();
    spacing = SpacingRule::KeepSpaces;
    matchCase = false;
    note.clear();
    language = "any";
    enabled = true;
  } else if (auto* editing = std::get_if<DictionaryViewModel::Editing>(&m_state)) {
    const DictionaryEntry& e = editing->entry;
    term = e.term;
    aliases = e.aliases;
    seedID = e.seedID;
    spacing = e.spacing;
    matchCase = e.matchCase;
    enabled = e.enabled;
    replacement = e.replacement.value_or("");
    note = e.note.value_or("");
    language = e.language.value_or("any");
    m_purpose = shownPurpose(e);
  }
  // Has to come last, since it reads the term, aliases, replacement and case setting filled in
  // above.
  updateCaseCollisionWarning();
}

bool EntryEditor::hasReplacement() const { return !trim(replacement).empty(); }

// Only a new shortcut needs a replacement. A stored shortcut whose replacement has been cleared
// can still be saved.
bool EntryEditor::isSaveBlocked() const {
  return std::holds_alternative<DictionaryViewModel::Adding>(m_state) && m_purpose == Purpose::Shortcut &&
         !hasReplacement();
}

bool EntryEditor::canSave() const { return !trim(term).empty() && !isSaveBlocked(); }

bool EntryEditor::showsPreview() const { return !trim(term).empty() && hasReplacement(); }

// Refuses only a blank term; the rule for new shortcuts is checked in canSave(), so callers ask
// that first. Text is trimmed and blank aliases are dropped: a term of " brb " with the aliases ""
// and "be right back " gives "brb" and one alias, "be right back".
std::optional<DictionaryEntry> EntryEditor::save() const {
  const std::string t = trim(term);
  if (t.empty()) return std::nullopt;
  DictionaryEntry e;
  for (const auto& a : aliases)
    if (auto trimmed = trim(a); !trimmed.empty()) e.aliases.push_back(trimmed);
  if (auto r = trim(replacement); !r.empty()) e.replacement = r;
  if (auto n = trim(note); !n.empty()) e.note = n;
  e.term = t;
  const auto* editing = std::get_if<DictionaryViewModel::Editing>(&m_state);
  // The id, creation time and usage figures have no field in the editor, so they are carried over
  // from the stored entry; otherwise an edit would lose its link to that entry and its history.
  if (editing) {
    const DictionaryEntry& old = editing->entry;
    e.id = old.id;
    // Never moves an entry to the other tab; one without a stored purpose keeps the one it
    // was shown under.
    e.purpose = shownPurpose(old);
    e.createdAt = old.createdAt;
    e.lastUsedAt = old.lastUsedAt;
    e.useCount = old.useCount;
  } else {
    e.id = Uuid::random();
    e.purpose = DictionaryEntry::storedPurpose(m_purpose, e.term, e.replacement);
    e.createdAt = m_deps.clock();
  }
  e.seedID = seedID;
  e.spacing = spacing;
  e.matchCase = matchCase;
  e.enabled = enabled;
  if (language != "any") e.language = language;
  return e;
}

// Warns when a phrase written with capitals is also an everyday word in lower case, because
// matching any capitalisation would then change the ordinary word too. In this code only load()
// calls it, so it must be called again after an edit to the term, aliases, replacement or case
// setting.
void EntryEditor::updateCaseCollisionWarning() {
  // Cleared first, so that each early return below leaves no old warning behind.
  m_warning.reset();
  if (!hasReplacement() || matchCase) return;
  std::vector<std::string> phrases;
  for (const std::string* p : {&term}) phrases.push_back(trim(*p));
  for (const auto& a : aliases) phrases.push_back(trim(a));
  // A phrase already in lower case is dropped, as matching case could not tell it from the
  // everyday word. "Swift" stays and is looked up as "swift"; "swift" goes.
  std::erase_if(phrases, [](const std::string& p) { return p.empty() || unicode::lowercased(p) == p; });
  // Without the word lookup there is nothing to judge by and no warning is given; without the
  // language callback the lookup still runs, with an empty list.
  if (phrases.empty() || !m_deps.isEverydayWord) return;
  const std::vector<std::string> languages =
      m_deps.spellCheckLanguages ? m_deps.spellCheckLanguages() : std::vector<std::string>{};
  for (const auto& phrase : phrases) {
    const std::string lower = unicode::lowercased(phrase);
    if (m_deps.isEverydayWord(lower, languages)) {
      m_warning = i18nc("Dictionary: warning in the editor",
                        "\u201c%1\u201d is an everyday word too. Turn on Match case and Dorvu only changes it when it "
                        "is written \u201c%2\u201d.",
                        lower, phrase);
      // The first hit ends the search, and the term comes before the aliases, so one phrase at
      // most is named.
      return;
    }
  }
}

std::string EntryEditor::title() const {
  return isEditing() ? i18nc("Dictionary entry editor: title", "Edit entry")
                     : i18nc("Dictionary entry editor: title", "Add to Dictionary");
}

// The same field has two meanings: the phrase to say for a shortcut, the wrong spelling to correct
// otherwise. The other wording methods switch on the purpose in the same way.
std::string EntryEditor::termLabel() const {
  return m_purpose == Purpose::Shortcut ? i18nc("Dictionary entry editor: field label", "You say")
                                        : i18nc("Dictionary entry editor: field label", "Dorvu writes");
}

std::string EntryEditor::termCaption() const {
  return m_purpose == Purpose::Shortcut
             ? i18nc("Dictionary entry editor: placeholder", "The short phrase you want to say")
             : i18nc("Dictionary entry editor: placeholder", "The wrong spelling, exactly as it comes out");
}

std::string EntryEditor::replacementLabel() const {
  return m_purpose == Purpose::Shortcut ? i18nc("Dictionary entry editor: field label", "Type out")
                                        : i18nc("Dictionary entry editor: field label", "Should be");
}

std::string EntryEditor::replacementHint() const {
  return m_purpose == Purpose::Shortcut
             ? i18nc("Dictionary entry editor: hint", "The full text Dorvu types when it hears the phrase above.")
             : i18nc("Dictionary entry editor: hint",
                     "Leave empty to only teach Dorvu the word exists. Fill it in to correct the spelling.");
}

std::string EntryEditor::aliasesHeading() const {
  return m_purpose == Purpose::Shortcut
             ? i18nc("Dictionary entry editor: heading", "Other ways you might say it")
             : i18nc("Dictionary entry editor: heading", "Other spellings that mean the same thing");
}

std::string EntryEditor::aliasesHint() const {
  if (m_purpose == Purpose::Shortcut)
    return i18nc("Dictionary entry editor: hint", "Any of these phrases types out the same text.");
  return i18nc("Dictionary entry editor: hint",
               "Every other way Dorvu gets it wrong. Each one you add here also becomes \u201c%1\u201d.",
               trim(replacement));
}

std::string EntryEditor::aliasPlaceholder() const {
  return m_purpose == Purpose::Shortcut ? i18nc("Dictionary entry editor: placeholder", "another phrase you might say")
                                        : i18nc("Dictionary entry editor: placeholder", "another wrong spelling");
}

std::string EntryEditor::addAliasTitle() const {
  // Counts rows, not filled-in text, so one blank alias row is enough for the second title.
  return aliases.empty() ? i18nc("Dictionary entry editor: button", "Add a spelling")
                         : i18nc("Dictionary entry editor: button", "Add another");
}

std::string EntryEditor::matchCaseHint() const {
  if (!matchCase) return i18nc("Dictionary entry editor: hint", "Matches any capitalisation.");
  const std::string t = trim(term);
  const std::string l = unicode::lowercased(t);
  // The example needs two different forms: "Swift" gives "Swift" but not "swift", while a blank or
  // lower-case term would contrast with itself and gets the general hint.
  if (t.empty() || t == l)
    return i18nc("Dictionary entry editor: hint", "Matches only the exact capitalisation above.");
  return i18nc("Dictionary entry editor: hint", "Matches \"%1\" but not \"%2\".", t, l);
}

std::string EntryEditor::spacingTitle(SpacingRule rule) {
  switch (rule) {
    case SpacingRule::KeepSpaces: return i18nc("Dictionary entry editor: spacing choice", "Keep spaces");
    case SpacingRule::Opens: return i18nc("Dictionary entry editor: spacing choice", "Opens");
    case SpacingRule::Closes: return i18nc("Dictionary entry editor: spacing choice", "Closes");
  }
  // Reached only by a value outside the three named rules.
  return {};
}

std::string EntryEditor::spacingHint(SpacingRule rule) {
  switch (rule) {
    case SpacingRule::KeepSpaces: return i18nc("Dictionary entry editor: hint", "Leaves spacing exactly as dictated.");
    case SpacingRule::Opens:
      return i18nc("Dictionary entry editor: hint",
                   "Attaches directly to what follows, e.g. an opening bracket or quote.");
    case SpacingRule::Closes:
      return i18nc("Dictionary entry editor: hint",
                   "Attaches directly to what precedes it, e.g. a closing bracket or quote.");
  }
  return {};
}

}  // namespace dorvu

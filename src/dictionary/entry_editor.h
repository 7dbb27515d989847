#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dictionary/dictionary_entry.h"
#include "dictionary/dictionary_view_model.h"

namespace dorvu {

// The entry editor's fields and rules, apart from the sheet that shows them: it is loaded from
// the page's editing state, never writes the store itself, and hands the finished entry back.
// Labels and hints follow the entry's purpose; which blocks show follows whether a replacement
// was typed. Main thread.
class EntryEditor {
 public:
  using Purpose = DictionaryEntry::Purpose;
  using SpacingRule = DictionaryEntry::SpacingRule;
  using Clock = std::function<DictionaryEntry::Time()>;
  // Whether a lower-cased word or phrase is an everyday word in one of the languages.
  using EverydayWordTest = std::function<bool(const std::string& lower, const std::vector<std::string>& languages)>;

  struct Language {
    std::string code;
    std::string label;
  };
  // "any" (all languages) first, then the languages' own names.
  static const std::vector<Language>& languages();

  struct Deps {
    Clock clock;
    EverydayWordTest isEverydayWord;
    // The spell-check languages of the dictation language; asked only when a phrase qualifies.
    std::function<std::vector<std::string>()> spellCheckLanguages;
  };

  EntryEditor(DictionaryViewModel::EditingState state, Deps deps);

  // Fields, as the sheet binds them.
  std::string term;
  std::vector<std::string> aliases;
  std::string replacement;
  std::optional<std::string> seedID;
  SpacingRule spacing = SpacingRule::KeepSpaces;
  bool matchCase = false;
  std::string note;
  std::string language = "any";
  bool enabled = true;

  const DictionaryViewModel::EditingState& state() const { return m_state; }
  bool isEditing() const { return std::holds_alternative<DictionaryViewModel::Editing>(m_state); }
  Purpose purpose() const { return m_purpose; }

  // Fills the fields from the state, then works out the warning.
  void load();
  bool hasReplacement() const;
  // Only a new shortcut needs its text before it can be saved.
  bool isSaveBlocked() const;
  bool canSave() const;
  // The finished entry, or none for an empty term. Aliases and texts are trimmed of blanks and
  // empty ones dropped; an edit keeps its id, dates, use count and purpose.
  std::optional<DictionaryEntry> save() const;
  // Whether the preview of term and replacement shows.
  bool showsPreview() const;

  // A capitalised term or alias that is also an everyday word: a hint to turn on Match case.
  void updateCaseCollisionWarning();
  const std::optional<std::string>& caseCollisionWarning() const { return m_warning; }

  // ---- Texts ----
  std::string title() const;
  std::string termLabel() const;
  std::string termCaption() const;
  std::string replacementLabel() const;
  std::string replacementHint() const;
  std::string aliasesHeading() const;
  std::string aliasesHint() const;
  std::string aliasPlaceholder() const;
  std::string addAliasTitle() const;
  std::string matchCaseHint() const;
  static std::string spacingTitle(SpacingRule rule);
  static std::string spacingHint(SpacingRule rule);

 private:
  DictionaryViewModel::EditingState m_state;
  Deps m_deps;
  Purpose m_purpose = Purpose::Spelling;
  std::optional<std::string> m_warning;
};

}  // namespace dorvu

#pragma once

#include <QPointer>
#include <QDialog>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dictionary/dictionary_page.h"
#include "dictionary/dictionary_suggestions.h"
#include "dictionary/dictionary_view_model.h"
#include "dictionary/entry_editor.h"
#include "dictionary/history_spelling_suggestions.h"
#include "platform/alive_token.h"
#include "ui/kit/motion.h"
#include "ui/main/navigation.h"

class QLineEdit;
class QScrollArea;
class QPushButton;
class QVBoxLayout;

namespace dorvu {
class DictionaryStore;
namespace platform {
class SpellChecker;
}
}  // namespace dorvu

namespace dorvu::ui {

class CardGrid;
class SearchField;

// What the Dictionary page asks of the program; an empty export or import hides its menu item.
struct DictionaryServices {
  DictionaryStore* store = nullptr;
  SuggestionLedger* ledger = nullptr;
  platform::SpellChecker* checker = nullptr;
  std::function<SuggestionContext()> suggestionContext;
  // The selected speech model's family; none for a model the catalogue does not know.
  std::function<std::optional<DictionaryHearingNote::ModelFamily>()> modelFamily;
  // Terms left out of a whisper model's recognition hint; none for the other models.
  std::function<std::optional<int>()> termsLeftOutOfHint;
  std::function<void()> exportJSON;
  std::function<void()> importFile;
  std::function<void()> exportCSV;
  std::function<void()> exportForPhone;
  std::function<bool()> bundledTermsEnabled;
  std::function<void(bool)> setBundledTermsEnabled;
  std::function<EntryEditor::Deps()> editorDeps;
  // The editor's further spellings from the history; empty: none offered.
  std::function<std::unique_ptr<HistorySpellingSuggestions>()> historySuggestions;
  // The "debugEditDictionaryTerm" developer hook, taken (and removed) once.
  std::function<std::optional<std::string>()> takeDebugEditTerm;
  std::function<bool()> reducedMotion;
  std::function<DictionaryEntry::Time()> now;
  // Told when the vocabulary ledger has read its file.
  NotificationCenter* notifications = nullptr;
};

// The sheet in which one entry is added or edited. It never writes the store: its answers go to
// the page, which closes it.
class EntryEditorSheet : public QDialog {
 public:
  struct Answers {
    std::function<void(const DictionaryEntry&)> onSave;
    std::function<void()> onCancel;
    std::function<void(const Uuid&)> onDelete;
  };
  // With `notifications`, the history's suggestions are made again when the history has loaded.
  EntryEditorSheet(DictionaryViewModel::EditingState state, EntryEditor::Deps deps,
                   std::unique_ptr<HistorySpellingSuggestions> suggestions, Answers answers, QWidget* parent = nullptr,
                   NotificationCenter* notifications = nullptr);
  EntryEditor& editor() { return m_editor; }
  QLineEdit* termField() const { return m_term; }
  QLineEdit* replacementField() const { return m_replacement; }
  QPushButton* saveButton() const { return m_save; }

 protected:
  void reject() override;

 private:
  void rebuildFlexible();
  void rebuildSuggestionRows();
  void fieldsChanged();

  EntryEditor m_editor;
  std::unique_ptr<HistorySpellingSuggestions> m_suggestions;
  ObserverToken m_historyLoaded, m_historyRows;
  Answers m_answers;
  QLineEdit* m_term = nullptr;
  QLineEdit* m_replacement = nullptr;
  QLineEdit* m_note = nullptr;
  QPushButton* m_save = nullptr;
  QScrollArea* m_scroll = nullptr;
  int m_limit = 540;
  QWidget* m_flexible = nullptr;  // the blocks that follow the replacement: aliases, warnings, spacing
  QVBoxLayout* m_flexibleLayout = nullptr;
  QWidget* m_suggestionRows = nullptr;  // inside m_flexible
  bool m_answered = false;
};

// The Dictionary page: spellings and shortcuts in two tabs, their cards, the search, the
// suggested words, the editor, export and import.
class DictionaryPane : public QWidget {
 public:
  DictionaryPane(DictionaryServices services, NavigationState* nav, QWidget* parent = nullptr);
  ~DictionaryPane() override;

  DictionaryViewModel& model() { return m_model; }
  EntryEditorSheet* editorSheet() const { return m_sheet; }
  void setTab(DictionaryViewModel::Tab tab);
  // Opens the editor for the term the application left for the page, if any.
  void consumePrefilledTerm();
  void startAdding();
  void refresh();
  SearchField* searchField() const { return m_search; }

 private:
  void build();
  void rebuildList();

 public:
  void openEditor(DictionaryViewModel::EditingState state);
  void closeEditor();
  void confirmDelete(const DictionaryEntry& entry);

 private:
  void refreshSuggestions();
  QWidget* card(const DictionaryEntry& entry);
  QWidget* suggestionsBlock();
  void toggleSuggestions();

  DictionaryServices m_services;
  NavigationState* m_nav;
  DictionaryViewModel m_model;
  std::string m_query;
  QWidget* m_list = nullptr;
  QVBoxLayout* m_listLayout = nullptr;
  SearchField* m_search = nullptr;
  class Pane* m_pane = nullptr;
  class TabStrip* m_strip = nullptr;
  // Where the tabs stood: the pane is built anew for each tab, so the page keeps it.
  PageCourse m_tabCourse;
  class PaneActionButton* m_add = nullptr;
  // The suggested words' rows while they are shown, and whether the next build opens them with
  // the expanding motion.
  QPointer<QWidget> m_suggestionRowsShown;
  bool m_suggestionsExpanding = false;
  EntryEditorSheet* m_sheet = nullptr;
  uint64_t m_storeObserver = 0;
  ObserverToken m_ledgerLoaded;
  bool m_refreshQueued = false;
  AliveToken m_alive;
};

}  // namespace dorvu::ui

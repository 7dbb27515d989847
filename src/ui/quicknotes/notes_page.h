#pragma once

#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "meeting/commitment_index.h"
#include "platform/alive_token.h"
#include "storage/notes_store.h"
#include "storage/voice_action_store.h"
#include "ui/home/locale_text.h"
#include "ui/kit/editing_commands.h"
#include "ui/quicknotes/notes_actions.h"
#include "ui/quicknotes/notes_page_model.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace dorvu {
class TranscriptStore;
namespace reminders {
class ReminderService;
}
}  // namespace dorvu

namespace dorvu::ui {
class ChipButton;
class KitButton;
class NavigationState;
class SearchField;
class Pane;
class TabStrip;
}  // namespace dorvu::ui

namespace dorvu::ui::quicknotes {

class NoteRow;

// What the spoken-note hints are made of, read when the page is drawn.
struct HintInputs {
  std::string whisperLanguage = "sv";
  bool holdEnabled = false;
  bool holdKeyShortcut = false;  // the record shortcut is the lone key itself
  bool doubleTap = false;
  std::string shortcutText;  // "Alt+Space", "Hold Right Ctrl"
};

// The Notes page: the user's quick notes, open and completed, grouped by day, with the
// commitments from meeting notes above them; write, edit, complete, copy, share, delete, undo and
// export them.
class NotesPane final : public QWidget, public WindowUndo {
 public:
  struct Services {
    NotesStore& store;
    NotesUndo* undo = nullptr;
    meeting::CommitmentIndex* commitments = nullptr;  // none until the meetings' notes are there
    reminders::ReminderService* reminders = nullptr;
    TranscriptStore* transcripts = nullptr;
    InterfaceLocale locale = InterfaceLocale::EnglishUS;
    std::function<TimePoint()> now;
    std::function<std::vector<VoiceAction>()> voiceActions;
    std::function<HintInputs()> hints;
    std::function<bool()> hintDismissed;
    std::function<void(bool)> setHintDismissed;
    std::function<void(const std::string& text)> copy;
    std::function<void(const std::string& text)> share;
    // Asks where to save the export; none when the user cancels.
    std::function<std::optional<std::filesystem::path>()> exportPath;
    std::function<void(const std::string& title, const std::string& detail)> alert;
    // Asks before deleting; true for Delete. Without it a question box asks.
    std::function<bool(size_t count)> askDelete;
  };

  NotesPane(Services services, NavigationState* nav, QWidget* parent = nullptr);
  ~NotesPane() override;

  NotesTab tab() const { return m_tab; }
  void setTab(NotesTab tab);
  const std::set<Uuid>& selection() const { return m_state.selection; }
  void select(std::set<Uuid> ids);
  const std::optional<Uuid>& editingID() const { return m_state.editingID; }
  NotesActions& actions() { return *m_actions; }
  void startComposing();
  void cancelComposing();
  void saveComposedNote();
  bool composing() const { return m_composing; }
  void setProject(std::optional<Uuid> project);
  void exportNotes();
  void runMenu(MenuItem::Action action, const std::set<Uuid>& ids = {});
  // Undoes the newest note change (Ctrl+Z, Edit › Undo).
  bool undo() override;
  std::optional<std::string> undoActionName() const override;

  // Parts the tests and the pictures look at.
  TabStrip* tabs() const { return m_tabs; }
  SearchField* search() const { return m_search; }
  QLineEdit* composerField() const { return m_composerField; }
  QAbstractButton* newNoteButton() const;
  QLabel* confirmationLabel() const { return m_confirmation; }
  QAbstractButton* confirmationUndo() const { return m_confirmationUndo; }
  std::vector<NoteRow*> rows() const;
  const ListContent& content() const { return m_content; }
  // The menu items of the page menu as they stand.
  std::vector<MenuItem> menuItems() const;
  // `undoStep`: the step of the undo list the confirmation's Undo stands for, 0 for none.
  void showConfirmation(const std::string& message, std::function<void()> revert, uint64_t undoStep = 0);
  void refresh();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  bool hasContent() const;
  void rebuild();
  void buildList(QVBoxLayout* column);
  QWidget* makeRow(const DorvuNote& note, QWidget* parent);
  QWidget* firstNoteCard();
  QWidget* tipCard();
  QWidget* bottomLine();
  QWidget* voiceHint(QWidget* parent);
  void clickRow(const Uuid& id, Qt::KeyboardModifiers modifiers);
  void showContextMenu(const Uuid& id, QPoint global);
  void toggleCommitment(const CommitmentItem& item);
  void remindCommitment(const CommitmentItem& item);
  void openCommitment(const CommitmentItem& item);
  void triageSuggestion(const CommitmentItem& item, bool mine);
  void applyPendingRequests();
  void commitEdit(const std::string& draft);
  bool editorHasFocus() const;
  // The list takes the keys on the next turn, once it is on screen.
  void focusList();
  void endEditIfNeeded();
  std::vector<CommitmentItem> items() const;
  std::vector<CommitmentItem> suggestions() const;

  Services m_services;
  NavigationState* m_nav;
  NotesSelection m_state;
  std::unique_ptr<NotesActions> m_actions;
  NotesTab m_tab = NotesTab::Open;
  std::string m_query;
  std::optional<Uuid> m_project;
  bool m_suggestionsOpen = false;
  bool m_composing = false;
  std::optional<Uuid> m_anchor;  // where a Shift-click range starts
  ListContent m_content;
  uint64_t m_storeObserver = 0;
  std::function<void()> m_indexChanged;
  uint64_t m_confirmationGeneration = 0;
  bool m_filterInstalled = false;

  TabStrip* m_tabs = nullptr;
  Pane* m_pane = nullptr;
  QAbstractButton* m_newNote = nullptr;
  SearchField* m_search = nullptr;
  ChipButton* m_menuButton = nullptr;
  QWidget* m_composer = nullptr;
  QLineEdit* m_composerField = nullptr;
  KitButton* m_addButton = nullptr;
  QWidget* m_body = nullptr;
  QVBoxLayout* m_bodyLayout = nullptr;
  QScrollArea* m_scroll = nullptr;
  QWidget* m_confirmationBar = nullptr;
  QLabel* m_confirmation = nullptr;
  QAbstractButton* m_confirmationUndo = nullptr;
  std::function<void()> m_revert;
  uint64_t m_confirmationStep = 0;
  AliveToken m_alive;
};

// Writes the notes as Markdown to `path` in one piece; the system's reason when it could not.
std::optional<std::string> writeNotesMarkdown(const std::vector<DorvuNote>& notes, const std::filesystem::path& path);

}  // namespace dorvu::ui::quicknotes

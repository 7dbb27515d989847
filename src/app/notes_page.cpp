// The Notes page of the main window: the user's quick notes with the meetings' commitments.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "app/app_delegate.h"
#include "app/app_dictation.h"
#include "app/meeting_services.h"
#include "app/notes_services.h"
#include "app/page_context.h"
#include "app/setting_keys.h"
#include "app/share_picker.h"
#include "platform/interface_text.h"
#include "platform/user_defaults.h"
#include "storage/setting_keys.h"
#include "storage/voice_action_store.h"
#include "ui/kit/interface_text.h"
#include "ui/main/page_registry.h"
#include "ui/quicknotes/notes_page.h"
#include "ui/quicknotes/setting_keys.h"

namespace dorvu::app {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Asks in a modal box before notes are deleted and answers true only for the Delete button. Delete
// is also the default, so Enter confirms; Escape counts as Cancel because of that button's reject
// role.
bool askDelete(size_t count) {
  QMessageBox box(QApplication::activeWindow());
  box.setIcon(QMessageBox::Warning);
  box.setText(qs(ui::quicknotes::deleteQuestion(count)));
  box.setInformativeText(ui::qi18n(ui::quicknotes::kDeleteQuestionDetail));
  QPushButton* remove = box.addButton(ui::qi18nc("Alert button", "Delete"), QMessageBox::AcceptRole);
  box.addButton(ui::qi18nc("Alert button", "Cancel"), QMessageBox::RejectRole);
  box.setDefaultButton(remove);
  box.exec();
  // The clicked button itself is compared, since the number exec returns has no fixed meaning for
  // buttons added this way.
  return box.clickedButton() == remove;
}

// Asks where to save, with a file name in the home folder proposed. The file dialog itself asks
// before an existing file is replaced. The chosen file type is not read back: the caller gets only
// the path and writes Markdown in either case.
std::optional<std::filesystem::path> askExportPath() {
  const QString file =
      QFileDialog::getSaveFileName(QApplication::activeWindow(), ui::qi18nc("Save panel title", "Export Notes"),
                                   QDir::home().filePath(QStringLiteral("Dorvu-notes.md")),
                                   ui::qi18nc("File dialog: file type", "Markdown (*.md)") + QStringLiteral(";;") +
                                       ui::qi18nc("File dialog: file type", "Text (*.txt)"));
  // An empty name is how Qt reports a cancelled dialog.
  if (file.isEmpty()) return std::nullopt;
  return std::filesystem::path(file.toStdString());
}

void showWarning(const std::string& title, const std::string& detail) {
  QMessageBox box(QApplication::activeWindow());
  box.setIcon(QMessageBox::Warning);
  box.setText(qs(title));
  box.setInformativeText(qs(detail));
  box.exec();
}

}  // namespace

void exportNotesAsMarkdown(const NotesStore& store) {
  // A copy: a note changed while the save panel is open does not change this export.
  const std::vector<DorvuNote> notes = store.notes();
  const auto path = askExportPath();
  // Cancelling ends the export silently; only a failed write leads to a warning.
  if (!path) return;
  // The writer answers with a text on failure and with nothing on success.
  if (auto failure = ui::quicknotes::writeNotesMarkdown(notes, *path))
    showWarning(i18nc("Alert title", "Couldn't export notes"), *failure);
}

void registerNotesPage(ui::PageRegistry& pages, const PageContext& context) {
  // The undo steps belong to the window, not to one page: a page made anew can still undo.
  auto undo = std::make_shared<ui::quicknotes::NotesUndo>();
  pages.add(ui::SidebarItem::Notes, [context, undo](ui::NavigationState& nav) -> QWidget* {
    // Looked up each time a page is made, not at registration, so a store that comes later is
    // found then. Until there is one, no page is built.
    AppDelegate* d = context.delegate ? context.delegate() : nullptr;
    NotesStore* store = d ? d->notes() : nullptr;
    if (!store) return nullptr;
    NotesServices* meetingNotes = nullptr;
    // Meetings are optional: without them the commitments, reminders and transcripts below are
    // left unset, and the page is made all the same.
    if (MeetingServices* meetings = context.meetings ? context.meetings() : nullptr) meetingNotes = meetings->notes();
    // The lambdas below capture this reference, which binds them to the settings object itself and
    // not to a local variable, so they stay valid after the factory returns.
    UserDefaults& defaults = context.defaults;
    ui::quicknotes::NotesPane::Services s{*store};
    // A plain pointer: the factory's shared_ptr keeps the undo steps alive, so the factory must
    // outlive its panes.
    s.undo = undo.get();
    if (meetingNotes) {
      s.commitments = &meetingNotes->commitments();
      s.reminders = &meetingNotes->reminders();
      s.transcripts = &meetingNotes->store();
    }
    // Taken once per page, so a new locale shows when the page is made again.
    s.locale = context.locale();
    s.voiceActions = [d] {
      VoiceActionStore* voice = d ? d->voiceActions() : nullptr;
      return voice ? voice->actions() : std::vector<VoiceAction>{};
    };
    // Read anew from the settings at each call, so the hints follow a changed shortcut or language
    // while the page is open.
    s.hints = [&defaults] {
      ui::quicknotes::HintInputs in;
      in.whisperLanguage = defaults.get(settings::kWhisperLanguage);
      const auto shortcut = recordShortcut(defaults);
      in.holdEnabled = defaults.get(settings::kHoldFnEnabled);
      in.holdKeyShortcut = shortcut.isFnKey;
      in.doubleTap = shortcut.isDoubleTapFn;
      in.shortcutText = recordShortcutText(defaults);
      return in;
    };
    s.hintDismissed = [&defaults] { return defaults.get(settings::kNotesHintDismissed); };
    s.setHintDismissed = [&defaults](bool hidden) { defaults.put(settings::kNotesHintDismissed, hidden); };
    s.copy = [](const std::string& text) { QGuiApplication::clipboard()->setText(qs(text)); };
    s.share = [](const std::string& text) { showSharePicker(text); };
    s.exportPath = askExportPath;
    s.alert = showWarning;
    s.askDelete = askDelete;
    return new ui::quicknotes::NotesPane(std::move(s), &nav);
  });
}

}  // namespace dorvu::app

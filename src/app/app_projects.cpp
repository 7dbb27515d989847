#include "app/app_projects.h"

#include <QDialog>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/calendar_lookup.h"
#include "app/meeting_services.h"
#include "meeting/setting_keys.h"
#include "platform/user_defaults.h"
#include "storage/project_exporter.h"
#include "storage/transcript_store.h"
#include "transcripts/cloud_destination.h"
#include "transcripts/project_filing.h"
#include "ui/interface.h"
#include "ui/kit/folder_panel.h"
#include "ui/kit/interface_text.h"
#include "ui/projects/project_sheet.h"
#include "ui/projects/sidebar_project_rows.h"

namespace dorvu::app {

void openProjectSheet(const ui::ProjectEdit& edit, ProjectLibrary& library, MeetingServices* meetings,
                      UserDefaults& defaults, QWidget* parent) {
  auto* dialog = new QDialog(parent ? parent->window() : nullptr);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(edit.isRename() ? ui::qi18nc("Window title", "Edit Project")
                                         : ui::qi18nc("Window title", "New Project"));
  dialog->setModal(true);
  ui::ProjectSheetServices services{
      library, {}, meetings ? meetings->exporter() : nullptr, &defaults, [dialog] { dialog->close(); }, {}};
  if (TranscriptStore* store = meetings ? meetings->store() : nullptr)
    services.fileTranscript = [&library, store, &defaults](const Uuid& transcript, const Project& project) {
      transcripts::ProjectFiling::fileTranscript(transcript, project, filingServices(library, *store, defaults));
    };
  const auto home = transcripts::CloudDestination::homeFolder(&defaults);
  auto clouds = transcripts::CloudDestination::detect(home, transcripts::CloudDestination::runtimeFolder());
  auto openPanel = [dialog](const std::optional<std::filesystem::path>& start,
                            const std::string& message) -> std::optional<std::string> {
    const auto chosen = ui::chooseFolder(dialog, message, start);
    if (!chosen) return std::nullopt;
    return chosen->string();
  };
  auto* sheet =
      new ui::ProjectSheet(ui::projectSheetContent(edit, services), std::move(clouds), openPanel, home, dialog);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(sheet);
  dialog->setFixedWidth(sheet->width());
  dialog->show();
  sheet->nameField()->setFocus();
}

QWidget* sidebarProjectRows(QWidget* parent, ui::NavigationState& nav, MeetingServices& meetings,
                            UserDefaults& defaults) {
  ProjectLibrary* library = meetings.projects();
  if (!library) return nullptr;
  MeetingServices* m = &meetings;
  auto open = [library, m, &defaults, parent](const ui::ProjectEdit& edit) {
    openProjectSheet(edit, *library, m, defaults, parent);
  };
  return new ui::SidebarProjectRows({*library, nav, open, {}}, parent);
}

}  // namespace dorvu::app

/*
 * Shows the outcome of an import in the main window, and passes files picked in the interface on
 * to the transcription callback.
 */
#include "app/file_import.h"

#include "app/shell_ports.h"
#include "platform/interface_text.h"
#include "platform/unicode_text.h"

namespace dorvu::app {

namespace fs = std::filesystem;

bool FileImport::isRecordingPackage(const fs::path& file) {
  // Only the file's extension is lowercased, so the constant itself must be lower-case and without
  // a dot.
  return unicode::asciiLowercased(file.extension().string()) ==
         "." + std::string(transcripts::TranscribeIntake::kPackageExtension);
}

void FileImport::present(const transcripts::TranscribeIntake::Report& report, bool alreadyImported, InterfaceShell& ui,
                         const std::function<void(const std::string&, double)>& toast) {
  if (report.ids.empty()) ui.openMainWindow("transcribe");
  else ui.showTranscript(report.ids.front());
  ui.bringToFront();
  // A problem outranks the toast, so a report with both falls through to the dialog.
  if (alreadyImported && !report.problem) {
    if (toast) toast(i18nc("Pill message", "Already imported"), 2.5);
    return;
  }
  if (report.problem) ui.showAlert(report.problemTitle, *report.problem);
}

}  // namespace dorvu::app

#include "app/app_delegate.h"

namespace dorvu::app {

void AppDelegate::chooseFilesToTranscribe() {
  if (!m_ports.ui) return;
  m_ports.ui->bringToFront();
  auto chosen = m_ports.ui->chooseFilesToTranscribe();
  // No choice, an empty list or an unset callback all end here with nothing queued.
  if (chosen && !chosen->files.empty() && transcribeChosenFiles) transcribeChosenFiles(chosen->files, chosen->names);
}

}  // namespace dorvu::app

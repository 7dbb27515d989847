/*
 * Keeps the name and folder rules of the project sheet and builds its model for a new project or
 * an edit. projectSheetContent fills the fields from the library and supplies the handlers; typed
 * input changes the model's own copy, and the library is written when save() runs its handler.
 * While a cloud location is picked, the export folder is derived from the name and moves with it.
 * The handlers hold the library by reference, so it must outlive the model.
 */
#include "ui/projects/project_sheet_model.h"

#include <algorithm>

#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "storage/project_exporter.h"
#include "storage/setting_keys.h"
#include "platform/interface_text.h"

namespace dorvu::ui {

namespace fs = std::filesystem;

ProjectSheetModel::ProjectSheetModel(Fields fields, Save onSave, std::function<void()> onCancel, CanWrite canWrite)
    : m_fields(std::move(fields)),
      m_onSave(std::move(onSave)),
      m_onCancel(std::move(onCancel)),
      m_canWrite(std::move(canWrite)) {
  if (!m_canWrite) m_canWrite = [](const fs::path& folder) { return transcripts::CloudDestination::canWrite(folder); };
}

std::string ProjectSheetModel::cleaned(const std::string& name) { return unicode::trimWhitespace(name); }

// Trimming comes before the cut, so white space at the front uses up none of the 60 characters:
// three spaces and 60 letters keep all 60 letters.
std::string ProjectSheetModel::stored(const std::string& name) {
  return unicode::prefixCharacters(cleaned(name), kMaxNameCharacters);
}

bool ProjectSheetModel::blank() const { return cleaned(m_fields.name).empty(); }

bool ProjectSheetModel::taken() const {
  const std::string folded = unicode::fold(cleaned(m_fields.name));
  return std::ranges::any_of(m_fields.existing, [&](const std::string& n) { return unicode::fold(n) == folded; });
}

fs::path ProjectSheetModel::cloudFolder(const std::string& name) const {
  if (!m_picked) return {};
  // A name of nothing but spaces and tabs gives the bare Dorvu folder, since no part is appended.
  const std::string trimmed = unicode::trimIf(name, [](char32_t c) { return c == U' ' || c == U'\t'; });
  fs::path folder = m_picked->root / "Dorvu";
  if (!trimmed.empty()) folder /= ProjectExporter::safeName(trimmed);
  return folder;
}

void ProjectSheetModel::setName(const std::string& name) {
  m_fields.name = name;
  if (m_picked) m_fields.exportFolder = cloudFolder(name).string();
}

void ProjectSheetModel::pickCloud(const transcripts::CloudDestination& destination) {
  m_picked = destination;
  m_fields.exportFolder = cloudFolder(m_fields.name).string();
}

void ProjectSheetModel::chooseFolder(const std::optional<std::string>& folder) {
  // Without a pick, setName() leaves the folder alone, so a plain folder survives later typing.
  m_picked.reset();
  m_fields.exportFolder = folder;
}

bool ProjectSheetModel::save() {
  if (!canSave()) return false;
  const std::string name = stored(m_fields.name);
  if (m_picked) {
    // Built again from the stored name, because the folder in the fields follows the typed text,
    // which may run past 60 characters.
    const fs::path folder = m_picked->root / "Dorvu" / ProjectExporter::safeName(name);
    // Tested before onSave, so a refusal leaves the library as it was.
    if (!m_canWrite(folder)) {
      m_saveFailed = true;
      return false;
    }
    m_fields.exportFolder = folder.string();
  }
  if (m_onSave) m_onSave(name, m_fields.colour, m_fields.exportFolder);
  return true;
}

void ProjectSheetModel::cancel() {
  if (m_onCancel) m_onCancel();
}

ProjectSheetModel projectSheetContent(const ProjectEdit& edit, const ProjectSheetServices& s) {
  ProjectSheetModel::Fields f;
  f.offLabel = s.defaults && !s.defaults->get(settings::kEveryTranscriptFolder).empty()
                   ? i18nc("Folder choice: the folder of every transcript", "Same as all transcripts")
                   : i18nc("Folder choice: no folder", "Off");
  ProjectLibrary& library = s.library;
  const auto clear = s.clearEdit;
  if (edit.project) {
    const Project project = *edit.project;
    f.title = i18n("Edit Project");
    // The project's own name is left out, or keeping it unchanged would count as taken and block
    // Save.
    for (const auto& p : library.projects())
      if (p.id != project.id) f.existing.push_back(p.name);
    f.name = project.name;
    f.colour = project.colour;
    f.exportFolder = project.exportFolder;
    f.folderMissing = s.exporter && s.exporter->missingFolders().count(project.id);
    auto onSave = [&library, project, clear](const std::string& name, ProjectColour colour,
                                             const std::optional<std::string>& folder) {
      library.rename(project.id, name);
      library.setColour(colour, project.id);
      // Compared with the project as it was when the edit began, so a save that leaves the folder
      // alone makes no call for it.
      if (folder != project.exportFolder) library.setExportFolder(folder, project.id);
      if (clear) clear();
    };
    return ProjectSheetModel(std::move(f), onSave, clear, s.canWrite);
  }
  f.title = i18nc("Title of the new project's sheet", "New Project");
  for (const auto& p : library.projects()) f.existing.push_back(p.name);
  f.colour = ProjectLibrary::leastUsedColour(library.projects());
  auto onSave = [&library, transcript = edit.transcript, file = s.fileTranscript, clear](
                    const std::string& name, ProjectColour colour, const std::optional<std::string>& folder) {
    if (const auto made = library.create(name, colour)) {
      // The folder and the transcript need the project that create() returns, so both wait for it.
      if (folder) library.setExportFolder(folder, made->id);
      if (transcript && file) file(*transcript, *made);
    }
    if (clear) clear();
  };
  return ProjectSheetModel(std::move(f), onSave, clear, s.canWrite);
}

}  // namespace dorvu::ui

/*
 * Turns the library's present filing state into menu entries and carries out a click on a project
 * entry. Both functions ask the library afresh, so entries built earlier are never taken as the
 * truth.
 */
#include "ui/projects/project_filing.h"

namespace dorvu::ui {

std::vector<ProjectFilingEntry> projectFilingEntries(const ProjectLibrary& library, const Uuid& transcript) {
  std::vector<ProjectFilingEntry> out;
  for (const Project& p : library.projects()) {
    ProjectFilingEntry e;
    e.project = p;
    e.filed = library.isFiled(transcript, p.id);
    out.push_back(std::move(e));
  }
  // Skipped without projects, so an empty library gives one entry and two projects give four.
  if (!out.empty()) out.push_back({ProjectFilingEntry::Kind::Divider});
  ProjectFilingEntry make{ProjectFilingEntry::Kind::NewProject};
  make.enabled = library.writable();
  out.push_back(std::move(make));
  return out;
}

void toggleProjectFiling(ProjectLibrary& library, const Uuid& transcript, const Project& project,
                         const std::function<void(const Uuid&, const Project&)>& file) {
  // Read at the click: the menu may have stood open while another window filed it.
  if (library.isFiled(transcript, project.id)) library.unfile(transcript, project.id);
  else if (file) file(transcript, project);
  else library.file(transcript, project.id);
}

}  // namespace dorvu::ui

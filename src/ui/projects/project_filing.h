#pragma once

#include <functional>
#include <vector>

#include "platform/uuid.h"
#include "storage/project_library.h"

namespace dorvu::ui {

// The entries of a menu that files one transcript into projects, whichever menu draws them: one
// per project (checked when the transcript is filed there), a divider when there are projects,
// and "New Project…", which a library that cannot be written does not offer.
struct ProjectFilingEntry {
  enum class Kind { Project, Divider, NewProject };
  Kind kind = Kind::Project;
  Project project;      // with Project
  bool filed = false;   // with Project
  bool enabled = true;  // with NewProject
};
std::vector<ProjectFilingEntry> projectFilingEntries(const ProjectLibrary& library, const Uuid& transcript);

// A project entry chosen: unfiled when the transcript is filed there now, else filed through
// `file` (which looks up a meeting's calendar event), or plainly without it.
void toggleProjectFiling(ProjectLibrary& library, const Uuid& transcript, const Project& project,
                         const std::function<void(const Uuid&, const Project&)>& file);

}  // namespace dorvu::ui

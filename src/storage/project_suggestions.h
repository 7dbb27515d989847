#pragma once

#include <optional>
#include <string>
#include <vector>

#include "storage/project_library.h"

namespace dorvu {

struct Transcript;

// Which project a transcript seems to belong to, and whether later meetings of its calendar
// series should follow it into a project the user filed it in. Pure questions over the library
// and the store's list; the answers' buttons call the library. Main thread only.
struct ProjectSuggestions {
  struct SeriesQuestion {
    Project project;                  // the project to file the series into
    Project::Series series;           // key and the title to show
    std::optional<Project> movesFrom;  // the project that holds the series now
  };
  struct Reason {
    std::optional<std::string> domain;  // a company domain; nothing: the project's name is in the title
  };
  struct Suggestion {
    Project project;
    Reason reason;
  };

  // Asked for a meeting of a calendar series filed in a project that neither holds nor declined
  // that series; never when the transcript is already in the project that holds it.
  static std::optional<SeriesQuestion> seriesQuestion(const Transcript& t, const ProjectLibrary& library);
  // Only for a transcript in no project: by the first of its meeting's company domains (not the
  // user's own) whose other meetings are all in exactly one project, else by the one project
  // whose name stands in the title. Never a project the user dismissed for this transcript.
  static std::optional<Suggestion> suggestion(const Transcript& t, const std::vector<Transcript>& among,
                                              const ProjectLibrary& library);
  // Files the transcript into the suggested project.
  static void accept(const Suggestion& suggestion, const Transcript& t, ProjectLibrary& library);
};

}  // namespace dorvu

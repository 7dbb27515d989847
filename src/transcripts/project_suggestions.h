#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/uuid.h"
#include "storage/project_library.h"
#include "storage/transcript.h"

// Which project a meeting belongs in, so that the user rarely files one by hand: the project
// that owns its calendar series, the question whether later meetings of a series should follow
// one filed by hand, and a suggestion by the outside company's mail domain or by a project name
// in the title. Pure reads of the transcript and the library; acting on the answers is the
// callers' (filing, moving a series, declining, dismissing).
namespace dorvu::transcripts {

struct ProjectSuggestions {
  struct Reason {
    enum class Kind { Domain, Title };
    Kind kind = Kind::Title;
    std::string domain;  // with Domain
    bool operator==(const Reason&) const = default;
  };
  struct Suggestion {
    Project project;
    Reason reason;
    bool operator==(const Suggestion&) const = default;
  };
  struct SeriesQuestion {
    Project project;                   // the project the meeting is filed in
    Project::Series series;            // its key and title (the meeting's title when the calendar gave none)
    std::optional<Project> movesFrom;  // the project that owns the series now
    bool operator==(const SeriesQuestion&) const = default;
  };

  static std::optional<SeriesQuestion> seriesQuestion(const Transcript& t, const ProjectLibrary& library);
  static std::optional<Suggestion> suggestion(const Transcript& t, const std::vector<Transcript>& all,
                                              const ProjectLibrary& library);
  // "Same company as its other meetings, acme.com." or "Its name is in the title."
  static std::string reasonText(const Reason& reason);
  // Whether the project name stands in the title as whole words, folded for case and diacritics.
  static bool titleNames(const std::string& title, const std::string& name);
};

}  // namespace dorvu::transcripts

#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "meeting/commitments.h"
#include "storage/transcript.h"

namespace dorvu {
class ProjectLibrary;
}

namespace dorvu::meeting {

// Where the previous meeting of the same kind left off: its decisions, its open questions and
// the user's own action items not yet done, from its latest notes. The same kind is the same
// calendar series, else the same title without noise words, else a shared project.
struct LastTime {
  Transcript transcript;
  std::vector<std::string> decisions;
  std::vector<std::string> questions;
  std::vector<Commitments::Commitment> commitments;
  bool operator==(const LastTime&) const = default;

  // Only finished transcripts created before `before`, newest first; none when nothing matches.
  static std::optional<LastTime> previous(const std::optional<std::string>& seriesKey, const std::string& title,
                                          const std::set<Uuid>& projectIDs, Date before,
                                          const std::optional<Uuid>& excluded,
                                          const std::vector<Transcript>& transcripts, const ProjectLibrary& library,
                                          const std::optional<std::string>& firstName);
  // The same over a list that points into the store (the Transcribe page's).
  static std::optional<LastTime> previous(const std::optional<std::string>& seriesKey, const std::string& title,
                                          const std::set<Uuid>& projectIDs, Date before,
                                          const std::optional<Uuid>& excluded,
                                          const std::vector<const Transcript*>& transcripts,
                                          const ProjectLibrary& library, const std::optional<std::string>& firstName);
  // For a calendar event not yet recorded: its series, title and the projects that claim it.
  static std::optional<LastTime> previousForEvent(const std::string& eventTitle,
                                                  const std::optional<std::string>& seriesKey, Date start,
                                                  const std::vector<const Transcript*>& transcripts,
                                                  const ProjectLibrary& library,
                                                  const std::optional<std::string>& firstName);
  static LastTime of(const Transcript& t, const ProjectLibrary& library, const std::optional<std::string>& firstName);

  // The title folded and without noise words; none when nothing is left.
  static std::optional<std::string> titleKey(std::string_view title);
  // The items of every section whose heading is exactly `heading` (ignoring case).
  static std::vector<std::string> bullets(std::string_view heading, std::string_view notes);

  // The card's subtitle and item texts.
  static std::string subtitle(const Transcript& t);
  static std::string itemText(const Commitments::Commitment& c);
};

}  // namespace dorvu::meeting

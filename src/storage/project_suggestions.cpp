/*
 * Derives both answers afresh from the library and the transcript list on each call and keeps no
 * state of its own. A transcript in no project can get a suggestion, by meeting domain first and
 * by title second. Once it is filed, the suggestion stops and the series question can arise
 * instead. Only accepting a suggestion writes to the library.
 */
#include "storage/project_suggestions.h"

#include <algorithm>
#include <set>

#include <cctype>
#include "storage/transcript.h"

namespace dorvu {

namespace {

std::string lowered(const std::string& s) {
  std::string out = s;
  // std::tolower is undefined for negative values, so bytes above 127 must arrive as unsigned
  // char.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

}  // namespace

std::optional<ProjectSuggestions::SeriesQuestion> ProjectSuggestions::seriesQuestion(const Transcript& t,
                                                                                   const ProjectLibrary& library) {
  if (!t.event || !t.event->seriesKey || t.event->seriesKey->empty()) return std::nullopt;
  const std::string& key = *t.event->seriesKey;
  const auto owner = library.seriesOwner(key);
  if (owner && library.isFiled(t.id, owner->id)) return std::nullopt;
  // Asks about one project at a time: after a decline is recorded, the next call moves on to the
  // following project.
  for (const auto& p : library.projects(t.id)) {
    if (std::ranges::find(p.declinedSeries, key) != p.declinedSeries.end()) continue;
    if (owner && owner->id == p.id) continue;
    const std::string title = t.event->seriesTitle && !t.event->seriesTitle->empty() ? *t.event->seriesTitle : t.title;
    return SeriesQuestion{p, {key, title}, owner};
  }
  return std::nullopt;
}

std::optional<ProjectSuggestions::Suggestion> ProjectSuggestions::suggestion(const Transcript& t,
                                                                             const std::vector<Transcript>& among,
                                                                             const ProjectLibrary& library) {
  if (!library.projects(t.id).empty()) return std::nullopt;
  if (t.event) {
    std::set<std::string> own;
    for (const auto& d : library.ownDomains()) own.insert(lowered(d));
    for (const auto& raw : t.event->domains) {
      const std::string domain = lowered(raw);
      if (domain.empty() || own.count(domain)) continue;
      // A set of projects, not a count of meetings: three meetings in A give one holder, while one
      // in A and one in B give two and the domain is passed over. Unfiled meetings add nothing, so
      // they do not spoil a match.
      std::set<Uuid> holders;
      for (const auto& other : among) {
        if (other.id == t.id || !other.event) continue;
        const bool shares = std::ranges::any_of(other.event->domains, [&](const std::string& d) { return lowered(d) == domain; });
        if (!shares) continue;
        for (const auto& p : library.projects(other.id)) holders.insert(p.id);
      }
      if (holders.size() != 1) continue;
      auto project = library.project(*holders.begin());
      // A dismissed match lets the next domain speak.
      if (!project || library.isDismissed(t.id, project->id)) continue;
      return Suggestion{*project, {domain}};
    }
  }
  std::vector<Project> named;
  for (const auto& p : library.projects())
    if (ProjectLibrary::titleMentions(t.title, p.name)) named.push_back(p);
  // Dismissed projects still count as named: if the title mentions A and B and A was dismissed,
  // the size is 2 and B is not suggested.
  if (named.size() != 1 || library.isDismissed(t.id, named.front().id)) return std::nullopt;
  return Suggestion{named.front(), {}};
}

void ProjectSuggestions::accept(const Suggestion& suggestion, const Transcript& t, ProjectLibrary& library) {
  library.file(t.id, suggestion.project.id);
}

}  // namespace dorvu

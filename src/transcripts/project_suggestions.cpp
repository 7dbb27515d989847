/*
 * Answers from a transcript and the library whether a calendar series should follow a project, and
 * which project an unfiled meeting may belong to. A suggestion tries the event's outside mail
 * domains first and turns to project names in the title only when no domain settles it. Nothing is
 * changed here.
 */
#include "transcripts/project_suggestions.h"

#include <algorithm>
#include <set>

#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "storage/regular_expression.h"

namespace dorvu::transcripts {

std::optional<ProjectSuggestions::SeriesQuestion> ProjectSuggestions::seriesQuestion(const Transcript& t,
                                                                                     const ProjectLibrary& library) {
  if (!t.event || !t.event->seriesKey) return std::nullopt;
  const std::string& key = *t.event->seriesKey;
  const auto owner = library.seriesOwner(key);
  // The meeting already sits with the series' owner, so there is nothing to ask.
  if (owner && library.isFiled(t.id, owner->id)) return std::nullopt;
  const std::string title = t.event->seriesTitle.value_or(t.title);
  for (const auto& p : library.projects(t.id)) {
    // A project that declined this series is passed over, but another one holding the meeting may
    // still raise the question.
    if (std::find(p.declinedSeries.begin(), p.declinedSeries.end(), key) != p.declinedSeries.end()) continue;
    if (owner && p.id == owner->id) continue;
    return SeriesQuestion{p, {key, title}, owner};
  }
  return std::nullopt;
}

bool ProjectSuggestions::titleNames(const std::string& title, const std::string& name) {
  const std::string folded = unicode::fold(
      unicode::trimIf(name, [](char32_t c) { return unicode::isWhiteSpace(c) && !unicode::isLineBreak(c); }));
  // Names under three characters never match, since they would turn up in too many titles.
  if (unicode::graphemeCount(folded) < 3) return false;
  std::string escaped = RegularExpression::escapedPattern(folded);
  // Each single space asks for white space, so two spaces in a row ask for two of them.
  std::string pattern;
  for (size_t i = 0; i < escaped.size(); ++i) {
    // The space may come escaped or bare, and both forms become "\s+": "red fox" gives
    // "red\s+fox", which also matches across a tab or several spaces.
    if (escaped[i] == '\\' && i + 1 < escaped.size() && escaped[i + 1] == ' ') {
      pattern += "\\s+";
      ++i;
    } else if (escaped[i] == ' ') {
      pattern += "\\s+";
    } else {
      pattern += escaped[i];
    }
  }
  // No letter or digit may touch the name: "art" is found in "art-show" but not in "start".
  const auto re =
      cachedRegularExpression("(?<![\\p{L}\\p{N}])" + pattern + "(?![\\p{L}\\p{N}])", RegularExpression::None);
  return re && re->firstMatch(unicode::fold(title)).has_value();
}

std::optional<ProjectSuggestions::Suggestion> ProjectSuggestions::suggestion(const Transcript& t,
                                                                             const std::vector<Transcript>& all,
                                                                             const ProjectLibrary& library) {
  if (!library.projects(t.id).empty()) return std::nullopt;
  const auto& own = library.ownDomains();
  // Mail domains are the same whatever their case.
  const auto sameDomain = [](const std::string& wanted) {
    return [wanted](const std::string& d) { return unicode::asciiLowercased(d) == wanted; };
  };
  if (t.event)
    for (const auto& given : t.event->domains) {
      const std::string domain = unicode::asciiLowercased(given);
      if (std::any_of(own.begin(), own.end(), sameDomain(domain))) continue;
      // A set counts projects and not meetings: three meetings in one project still point to one,
      // while two projects make the domain ambiguous and the next is tried.
      std::set<Uuid> filedIn;
      for (const auto& other : all) {
        if (other.id == t.id || !other.event) continue;
        const auto& d = other.event->domains;
        if (std::none_of(d.begin(), d.end(), sameDomain(domain))) continue;
        for (const auto& p : library.projects(other.id)) filedIn.insert(p.id);
      }
      if (filedIn.size() != 1) continue;
      const auto project = library.project(*filedIn.begin());
      // A dismissed project ends only this domain's turn; later domains and the title are still
      // tried.
      if (!project || library.isDismissed(t.id, project->id)) continue;
      return Suggestion{*project, {Reason::Kind::Domain, domain}};
    }
  std::optional<Project> match;
  int matches = 0;
  for (const auto& p : library.projects())
    if (titleNames(t.title, p.name)) {
      ++matches;
      if (!match) match = p;
    }
  // Dismissal is checked after counting, so dismissing one of two matches doesn't promote the
  // other. "Apollo" and "Apollo Web" both stand in "Apollo Web sync", which therefore gives no
  // suggestion. The count also guards `match`, which is empty at zero.
  if (matches != 1 || library.isDismissed(t.id, match->id)) return std::nullopt;
  return Suggestion{*match, {Reason::Kind::Title, {}}};
}

std::string ProjectSuggestions::reasonText(const Reason& reason) {
  if (reason.kind == Reason::Kind::Domain)
    return i18nc("Why a project is suggested", "Same company as its other meetings, %1.", reason.domain);
  return i18nc("Why a project is suggested", "Its name is in the title.");
}

}  // namespace dorvu::transcripts

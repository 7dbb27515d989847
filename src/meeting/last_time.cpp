/*
 * Finds the most recent finished transcript that belongs with a meeting and draws from its notes
 * what is worth recalling: decisions, questions and commitments still open. A search by event
 * first collects the projects that claim the event, then joins the general search, which tries the
 * series, the title and the shared projects in that order. The first match is turned into a result
 * from the transcript's last summary, whose sections are found by their headings in the notes'
 * language.
 */
#include "meeting/last_time.h"

#include <algorithm>
#include <ctime>
#include <cmath>

#include "meeting/internal/notes_text_util.h"
#include "meeting/meeting_notes.h"
#include "meeting/notes_headings.h"
#include "platform/calendar.h"
#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "storage/project_library.h"

namespace dorvu::meeting {

namespace {

// Words that do not tell one meeting from another: \"zoom budget 5 mar\" and \"budget apr\" both
// come down to \"budget\". They are compared with folded text, so new entries must be written as
// unicode::fold gives them.
const std::set<std::string>& titleNoise() {
  static const std::set<std::string> w = {
      "teams",    "zoom",     "google",  "meet",     "meeting", "mote", "call",    "samtal",    "webex",
      "slack",    "facetime", "huddle",  "jan",      "feb",     "mar",  "apr",     "maj",       "may",
      "jun",      "jul",      "aug",     "sep",      "sept",    "okt",  "oct",     "nov",       "dec",
      "januari",  "februari", "mars",    "april",    "juni",    "juli", "augusti", "september", "oktober",
      "november", "december", "january", "february", "march",   "june", "july",    "august",    "october"};
  return w;
}

}  // namespace

// Keeps the runs of letters of the folded title, in order; digits, spaces and signs only separate
// them. Words of a single character are dropped along with the noise words.
std::optional<std::string> LastTime::titleKey(std::string_view title) {
  const std::string folded = unicode::fold(title);
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    if (unicode::graphemeCount(word) >= 2 && !titleNoise().count(word)) words.push_back(word);
    word.clear();
  };
  for (size_t i = 0; i < folded.size();) {
    const size_t at = i;
    // decode() moves `i` past the character, so the bytes from `at` to `i` are one whole letter,
    // even when it takes several bytes.
    if (unicode::isLetter(unicode::decode(folded, i))) word.append(folded, at, i - at);
    else flush();
  }
  // The last word has no separator after it to end it.
  flush();
  // A title of noise alone has no key; an empty key would make all such titles match one another.
  if (words.empty()) return std::nullopt;
  return internal::join(words, " ");
}

// Collects the list items under each heading equal to `heading`, ignoring case. A heading of any
// level ends the section, subheadings included, and indented items count like the others because
// lines are trimmed first.
std::vector<std::string> LastTime::bullets(std::string_view heading, std::string_view notes) {
  // Takes time links out of an item: \"[12:34] Ship it\" becomes \"Ship it\". If the pattern does
  // not compile, items keep them.
  static const auto link = RegularExpression::compile("\\[\\d{1,2}:\\d{2}(?::\\d{2})?\\]\\s*");
  const std::string wanted = unicode::caseFolded(heading);
  std::vector<std::string> out;
  bool inSection = false;
  for (const auto& raw : internal::nonEmptyLines(notes)) {
    const std::string line = unicode::trimSpacesTabs(raw);
    if (line.starts_with("#")) {
      // A line of nothing but hashes has no other character to find; the size then stands in and
      // the heading is empty.
      const size_t hashes = std::min(line.find_first_not_of('#'), line.size());
      inSection = unicode::caseFolded(unicode::trimSpacesTabs(line.substr(hashes))) == wanted;
      continue;
    }
    if (!inSection || !(line.starts_with("- ") || line.starts_with("* "))) continue;
    std::string item = line.substr(2);
    if (link) item = link->replacingMatches(item, "");
    item = unicode::trimSpacesTabs(item);
    if (!item.empty()) out.push_back(std::move(item));
  }
  return out;
}

// Reads the last summary only; without one, the result holds the transcript and empty lists.
LastTime LastTime::of(const Transcript& t, const ProjectLibrary& library, const std::optional<std::string>& firstName) {
  LastTime last{t, {}, {}, {}};
  if (t.summaries.empty()) return last;
  const auto& notes = t.summaries.back();
  const NotesHeadings h = NotesHeadings::of(notes.language.value_or(t.language));
  last.decisions = bullets(h.decisions, notes.text);
  last.questions = bullets(h.questions, notes.text);
  for (auto& c : Commitments::commitments(notes.text, t.id, Commitments::ownNames(firstName))) {
    if (library.doneDate(c.key)) continue;
    // A stored answer decides first: false drops the commitment, true keeps it without a further
    // check. Only one without an answer is left out for needing confirmation.
    const auto& triage = library.triage();
    if (auto it = triage.find(c.key); it != triage.end()) {
      if (!it->second) continue;
    } else if (Commitments::needsConfirmation(c, t.paragraphs, firstName)) {
      continue;
    }
    last.commitments.push_back(std::move(c));
  }
  return last;
}

std::optional<LastTime> LastTime::previous(const std::optional<std::string>& seriesKey, const std::string& title,
                                           const std::set<Uuid>& projectIDs, Date before,
                                           const std::optional<Uuid>& excluded,
                                           const std::vector<Transcript>& transcripts, const ProjectLibrary& library,
                                           const std::optional<std::string>& firstName) {
  // The pointers refer to the caller's transcripts and are used only during this call.
  std::vector<const Transcript*> all;
  all.reserve(transcripts.size());
  for (const auto& t : transcripts) all.push_back(&t);
  return previous(seriesKey, title, projectIDs, before, excluded, all, library, firstName);
}

// Takes transcripts that are done and strictly earlier than `before`; null entries are skipped. A
// weaker tie is tried only when the stronger one finds nothing, so an older meeting of the same
// series wins over a newer one with the same title.
std::optional<LastTime> LastTime::previous(const std::optional<std::string>& seriesKey, const std::string& title,
                                           const std::set<Uuid>& projectIDs, Date before,
                                           const std::optional<Uuid>& excluded,
                                           const std::vector<const Transcript*>& transcripts,
                                           const ProjectLibrary& library, const std::optional<std::string>& firstName) {
  std::vector<const Transcript*> candidates;
  for (const Transcript* t : transcripts)
    if (t && t->id != excluded && t->createdAt < before && t->status.kind == Transcript::Status::Kind::Done)
      candidates.push_back(t);
  // Newest first, so the first match in each search below is the latest. Those created at the same
  // moment keep the caller's order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Transcript* a, const Transcript* b) { return a->createdAt > b->createdAt; });
  if (seriesKey)
    for (const auto* t : candidates)
      if (t->event && t->event->seriesKey == seriesKey) return of(*t, library, firstName);
  // Without a key this search is skipped, and a transcript whose title has none cannot equal the
  // key.
  if (const auto key = titleKey(title))
    for (const auto* t : candidates)
      if (titleKey(t->title) == key) return of(*t, library, firstName);
  if (!projectIDs.empty())
    for (const auto* t : candidates)
      for (const auto& p : library.projects(t->id))
        if (projectIDs.count(p.id)) return of(*t, library, firstName);
  return std::nullopt;
}

namespace {
// The projects whose filter matches the event by its title or series, asked one project at a time.
std::set<Uuid> claimingProjects(const ProjectLibrary& library, const std::string& eventTitle,
                                const std::optional<std::string>& seriesKey) {
  std::set<Uuid> ids;
  for (const auto& p : library.projects())
    if (library.eventMatches(eventTitle, seriesKey, ProjectFilter::project(p.id))) ids.insert(p.id);
  return ids;
}
}  // namespace

// For an event known by its calendar entry: no transcript is excluded, and only the start time
// keeps later ones out.
std::optional<LastTime> LastTime::previousForEvent(const std::string& eventTitle,
                                                   const std::optional<std::string>& seriesKey, Date start,
                                                   const std::vector<const Transcript*>& transcripts,
                                                   const ProjectLibrary& library,
                                                   const std::optional<std::string>& firstName) {
  return previous(seriesKey, eventTitle, claimingProjects(library, eventTitle, seriesKey), start, std::nullopt,
                  transcripts, library, firstName);
}

std::string LastTime::subtitle(const Transcript& t) {
  // The day in the interface's words: "5 Mar 2025", "5 mars 2025".
  const double at = std::floor(t.createdAt.unixSeconds());
  return t.shortTitle() + " · " + Calendar::current().format(at, "d MMM yyyy", interface_text::locale());
}

// \"send the report\" with \"Friday\" gives \"send the report (Friday)\".
std::string LastTime::itemText(const Commitments::Commitment& c) {
  return c.when ? c.what + " (" + *c.when + ")" : c.what;
}

}  // namespace dorvu::meeting

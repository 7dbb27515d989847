/*
 * Renders a transcript as plain text or Markdown, and supplies the clock times, dates, zone
 * offsets and language names used along the way. Both renderers turn paragraphs into pairs of
 * start time and line, let one merge step weave in the damaged moments, and join the result with
 * empty lines. Markdown can add front matter, a summary and notes ahead of the text. Cutting to
 * the last seconds and showing a translation work on a copy, which then goes through the ordinary
 * renderer.
 */
#include "storage/transcript_exporter.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/interface_text.h"
#include "platform/unicode_text.h"

namespace dorvu {

namespace {

// Adds the offset first and then breaks the time down as UTC, so the fields show wall-clock time:
// Unix time 0 with offset 7200 gives 02:00. The result carries no zone of its own, so %z in a
// pattern would not show the offset.
std::tm brokenDown(Date date, int offsetSeconds) {
  // floor() rounds down before 1970 too: -0.5 becomes -1, which is 23:59:59 of the day before,
  // where a plain cast would give 0.
  const double shifted = std::floor(date.unixSeconds()) + offsetSeconds;
  // Converting a non-finite double to an integer is undefined, so such dates fall back to 1970.
  const std::time_t secs = std::isfinite(shifted) ? static_cast<std::time_t>(shifted) : 0;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return tm;
}

std::string format(const char* pattern, const std::tm& tm) {
  char buf[64];
  // strftime() returns 0 when the result does not fit the buffer, which then gives empty text;
  // keep patterns well below 64 bytes.
  const size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

// Gives a double-quoted YAML value that stays on one line: each carriage return or line feed
// becomes a space, and backslashes and quotes are escaped so that they cannot end the value early.
std::string yamlQuoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\r' || c == '\n') out += ' ';
    else if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return out + "\"";
}

std::string joinLines(const std::vector<std::string>& lines, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += separator;
    out += lines[i];
  }
  return out;
}

// Trailing slashes go first, so "/a/b/" gives "b" and not empty text. A lone "/" is kept by the
// loop and then gives an empty name.
std::string lastPathComponent(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

// The offset holds for the given date, not for now, so a winter date read in summer keeps its
// winter offset. A fixed offset overrides the device's zone.
int TimeZone::offsetAt(Date date) const {
  if (fixedOffsetSeconds) return *fixedOffsetSeconds;
  const double unix = std::floor(date.unixSeconds());
  const std::time_t secs = std::isfinite(unix) ? static_cast<std::time_t>(unix) : 0;
  std::tm tm{};
  localtime_r(&secs, &tm);
  return static_cast<int>(tm.tm_gmtoff);
}

const std::vector<TranscriptExporter::Format>& TranscriptExporter::allFormats() {
  // Built once and kept for the life of the program, so the returned reference stays valid.
  static const std::vector<Format> all = {Format::Txt, Format::Md, Format::Srt, Format::Vtt};
  return all;
}

std::string_view TranscriptExporter::rawValue(Format f) {
  switch (f) {
    case Format::Txt: return "txt";
    case Format::Md: return "md";
    case Format::Srt: return "srt";
    case Format::Vtt: return "vtt";
  }
  // Reached only with a value outside the enumerators; a new format needs its own case above.
  return "txt";
}

std::string TranscriptExporter::label(Format f) {
  switch (f) {
    case Format::Txt: return i18nc("Export format name in the picker", "Plain text (.txt)");
    case Format::Md: return i18nc("Export format name in the picker", "Markdown (.md)");
    case Format::Srt: return i18nc("Export format name in the picker", "Subtitles (.srt)");
    case Format::Vtt: return i18nc("Export format name in the picker", "Web subtitles (.vtt)");
  }
  return {};
}

std::string TranscriptExporter::clock(double seconds) {
  // Not-a-number and negative times show as 0:00; times past 2^63 s are held there.
  long long whole = 0;
  // A comparison with not-a-number is false, so whole stays 0. The cast drops the fraction: 59.9
  // shows as 0:59.
  if (seconds > 0) whole = seconds >= 9.2233720368547758e18 ? INT64_MAX : static_cast<long long>(seconds);
  char buf[48];
  // Minutes are unpadded below one hour and padded above it: 65 gives "1:05" and 3725 gives
  // "1:02:05".
  if (whole < 3600) std::snprintf(buf, sizeof buf, "%lld:%02lld", whole / 60, whole % 60);
  else std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", whole / 3600, (whole / 60) % 60, whole % 60);
  return buf;
}

std::string TranscriptExporter::dayText(Date date) {
  // Uses the device zone's offset on that very date, so the day is the one the local calendar
  // showed then.
  return format("%Y-%m-%d", brokenDown(date, TimeZone::current().offsetAt(date)));
}

std::optional<std::string> TranscriptExporter::damagedMomentsNote(const std::vector<double>& skipped) {
  if (skipped.empty()) return std::nullopt;
  const auto count = static_cast<std::int64_t>(skipped.size());
  // The count is passed twice, once to choose between singular and plural and once as %1, which
  // makes the clock time %2.
  return i18ncp("Note about damaged moments in a transcript", "damaged moment skipped at %2",
                "%1 damaged moments skipped, first at %2", count, count, clock(skipped[0]));
}

// Merges two lists by time. With lines at 0, 60 and 120 and moments at 10 and 90, each moment
// lands before the next line. One at exactly a line's time goes before that line, and those after
// the last line close the list. The lines are taken in the order given, so callers pass them by
// ascending time.
std::vector<std::string> TranscriptExporter::linesWithDamagedMoments(
    const Transcript& t, const std::vector<std::pair<double, std::string>>& lines) {
  // Sorted in a copy, because the merge walks the moments once and needs them ascending.
  std::vector<double> skipped = t.skipped;
  std::sort(skipped.begin(), skipped.end());
  std::vector<std::string> out;
  size_t next = 0;
  auto damaged = [&](double at) { out.push_back("[damaged moment skipped at " + clock(at) + "]"); };
  for (const auto& [time, line] : lines) {
    while (next < skipped.size() && skipped[next] <= time) damaged(skipped[next++]);
    out.push_back(line);
  }
  while (next < skipped.size()) damaged(skipped[next++]);
  return out;
}

// With times, a line reads "[1:05] You: Hello"; a paragraph without a label has only its text
// after the time.
std::string TranscriptExporter::plainText(const Transcript& t, bool withTimes) {
  std::vector<std::pair<double, std::string>> lines;
  for (const auto& p : t.paragraphs) {
    std::string line;
    if (withTimes) line += "[" + clock(p.start) + "] ";
    if (auto label = t.speakerLabel(p)) line += *label + ": ";
    line += p.text;
    lines.emplace_back(p.start, std::move(line));
  }
  // The separator makes every paragraph and every damaged moment its own block. One line feed ends
  // the text, even when there are no lines.
  return joinLines(linesWithDamagedMoments(t, lines), "\n\n") + "\n";
}

std::string TranscriptExporter::plainText(const Transcript& t, bool withTimes, std::optional<double> lastSeconds) {
  if (!lastSeconds || t.paragraphs.empty()) return plainText(t, withTimes);
  // The latest end is searched for, as the last paragraph need not end last when two tracks
  // overlap.
  double end = t.paragraphs.front().end;
  for (const auto& p : t.paragraphs) end = std::max(end, p.end);
  // With a latest end of 600 and 120 seconds wanted, the cut is 480. A paragraph from 470 to 485
  // ends after it and is kept whole.
  const double cut = end - *lastSeconds;
  Transcript copy = t;
  // Written as a negated >= so that a paragraph whose end is not a number is dropped; a plain <
  // would keep it.
  std::erase_if(copy.paragraphs, [&](const TranscriptParagraph& p) { return !(p.end >= cut); });
  std::erase_if(copy.skipped, [&](double s) { return !(s >= cut); });
  return plainText(copy, withTimes);
}

std::optional<std::string> TranscriptExporter::plainSummary(const Transcript& t) {
  if (!t.localSummary) return std::nullopt;
  std::vector<std::string> lines{"Summary: " + t.localSummary->headline};
  for (const auto& p : t.localSummary->points) lines.push_back("- " + p);
  // Ends with an empty line so that the transcript can be appended directly.
  return joinLines(lines, "\n") + "\n\n";
}

std::string TranscriptExporter::markdownEscaped(std::string_view text) {
  // Backslashes are doubled in a pass of their own, before the next pass adds escapes; the other
  // way round, those escapes would be doubled too.
  std::string out;
  for (char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  std::string escaped;
  for (char c : out) {
    if (std::string_view("*_`<[]|").find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  // These characters mean a heading, list or quote only at the start. The check looks at the
  // beginning of the text alone, so the function expects one line at a time.
  if (!escaped.empty() && std::string_view("#-+>").find(escaped[0]) != std::string_view::npos)
    escaped.insert(escaped.begin(), '\\');
  // A leading number and "." or ")" would start a numbered list; any decimal digit, not only
  // ASCII ones, as the list pattern counts them. Walked by hand: a backtracking pattern gave up on
  // a long number and left its marker standing.
  size_t end = 0;
  // next runs ahead by one character while end stays at the start of the one being tested, so end
  // stops right after the last leading digit.
  for (size_t next = 0; end < escaped.size(); end = next) {
    const char32_t c = unicode::decode(escaped, next);
    if (!unicode::isLetterOrDigit(c) || unicode::isLetter(c)) break;  // decimal digits alone
  }
  // "12. May" has end at 2 and becomes "12\. May", while "12 May" stays as it is. Text already
  // given a leading backslash above has no leading digit, so it is not escaped twice.
  if (end > 0 && end < escaped.size() && (escaped[end] == '.' || escaped[end] == ')'))
    escaped.insert(escaped.begin() + static_cast<long>(end), '\\');
  return escaped;
}

std::string TranscriptExporter::markdownFrontMatter(const Transcript& t, const std::vector<std::string>& projects,
                                                    TimeZone zone) {
  std::vector<std::string> lines{"---", "title: " + yamlQuoted(t.title)};
  // This date is in the device's zone and to the minute; the start line further down uses the zone
  // passed in and states its offset.
  lines.push_back("date: " +
                  format("%Y-%m-%dT%H:%M", brokenDown(t.createdAt, TimeZone::current().offsetAt(t.createdAt))));
  if (t.duration > 0) lines.push_back("duration: " + yamlQuoted(clock(t.duration)));
  lines.push_back("language: " + t.language);
  lines.push_back(std::string("source: ") + (t.source.isMeeting() ? "meeting" : "file"));
  // Empty lists are left out altogether, since a bare "projects:" would read as null in YAML.
  if (!projects.empty()) {
    lines.push_back("projects:");
    for (const auto& p : projects) lines.push_back("  - " + yamlQuoted(p));
  }
  if (!t.attendees.empty()) {
    lines.push_back("attendees:");
    for (const auto& a : t.attendees) lines.push_back("  - " + yamlQuoted(a));
  }
  std::string id = t.id.str();
  id = unicode::asciiLowercased(id);
  lines.push_back("id: " + id);
  const int offset = zone.offsetAt(t.createdAt);
  char zoneText[16];
  // The sign is written separately so that it appears once: -12600 gives "-03:30", where dividing
  // the signed value would put a minus on the minutes too.
  const int absOffset = std::abs(offset);
  std::snprintf(zoneText, sizeof zoneText, "%c%02d:%02d", offset < 0 ? '-' : '+', absOffset / 3600,
                (absOffset / 60) % 60);
  // The same offset shifts the time and forms the suffix, so together they name the right instant.
  lines.push_back("start: " + format("%Y-%m-%dT%H:%M:%S", brokenDown(t.createdAt, offset)) + zoneText);
  // Labels are gathered from the paragraphs, each once and in order of first appearance, so a
  // voice that has no paragraph is not listed.
  std::vector<std::string> speakers;
  for (const auto& p : t.paragraphs) {
    auto label = t.speakerLabel(p);
    if (label && std::find(speakers.begin(), speakers.end(), *label) == speakers.end()) speakers.push_back(*label);
  }
  if (!speakers.empty()) {
    lines.push_back("speakers:");
    for (const auto& s : speakers) lines.push_back("  - " + yamlQuoted(s));
  }
  lines.push_back("format: 1");
  lines.push_back("---");
  return joinLines(lines, "\n") + "\n\n";
}

// Without projects there is no front matter at all; an empty list still gives front matter, only
// without that key. A given language text replaces the transcript's code in the list of facts, not
// in the front matter.
std::string TranscriptExporter::markdown(const Transcript& t, const std::optional<std::string>& firstName,
                                         const std::optional<std::vector<std::string>>& projects,
                                         const std::optional<std::string>& language, const ExportServices& services) {
  std::string out;
  if (projects) out += markdownFrontMatter(t, *projects, TimeZone::current());
  out += "# " + t.title + "\n\n";

  std::vector<std::string> facts;
  // Only the file's name is exported, so the folders on the user's disk stay out of the document.
  if (t.source.file) facts.push_back("Source: " + lastPathComponent(t.source.file->path));
  facts.push_back("Date: " + dayText(t.createdAt));
  if (t.duration > 0) facts.push_back("Length: " + clock(t.duration));
  facts.push_back("Language: " + (language ? *language : t.language));
  // Both the service and its answer are optional; if either is missing, the model is left out.
  if (services.modelShortName)
    if (auto name = services.modelShortName(t.modelID)) facts.push_back("Model: " + *name);
  if (auto note = damagedMomentsNote(t.skipped)) facts.push_back("Note: " + *note);
  std::string factLines;
  for (size_t i = 0; i < facts.size(); ++i) factLines += (i > 0 ? "\n- " : "- ") + facts[i];
  out += factLines + "\n\n";

  // The transcript gets a heading of its own only when a summary or notes stand above it and it
  // must be told apart.
  bool headed = false;
  if (t.localSummary) {
    std::vector<std::string> points;
    // The point is escaped before its bullet is added; otherwise the bullet itself would be
    // escaped and no list would appear.
    for (const auto& p : t.localSummary->points) points.push_back("- " + markdownEscaped(p));
    out += "## Summary\n\n**" + markdownEscaped(t.localSummary->headline) + "**\n\n" + joinLines(points, "\n") + "\n\n";
    headed = true;
  }
  if (!t.summaries.empty()) {
    // Only the last stored version is exported. It is Markdown already, so it is not escaped.
    std::string notes = t.summaries.back().text;
    if (services.nameOwnActions) notes = services.nameOwnActions(notes, firstName);
    std::vector<std::string> lines;
    size_t at = 0;
    // Splits at every line feed and also keeps the piece after the last one, so joining the lines
    // again restores the text, a final line feed included.
    while (true) {
      const size_t nl = notes.find('\n', at);
      std::string line = notes.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      // Section headings move one level down to sit under "## Notes": "## Decisions" becomes "###
      // Decisions". Lines that already start with "###" do not match and keep their level.
      if (line.rfind("## ", 0) == 0) line.insert(line.begin(), '#');
      lines.push_back(std::move(line));
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    out += "## Notes\n\n" + joinLines(lines, "\n") + "\n\n";
    headed = true;
  }
  if (headed) out += "## Transcript\n\n";

  std::vector<std::pair<double, std::string>> lines;
  for (const auto& p : t.paragraphs) {
    std::string line = "**[" + clock(p.start) + "]**";
    if (auto label = t.speakerLabel(p)) line += " " + *label + ":";
    line += " " + p.text;
    lines.emplace_back(p.start, std::move(line));
  }
  out += joinLines(linesWithDamagedMoments(t, lines), "\n\n") + "\n";
  return out;
}

std::string TranscriptExporter::markdown(const Transcript& t, bool translated,
                                         const std::optional<std::string>& firstName,
                                         const std::optional<std::vector<std::string>>& projects,
                                         const ExportServices& services) {
  // Asking for a translation that does not exist gives the original text, with the language shown
  // as its code.
  if (!translated || !t.translation) return markdown(t, firstName, projects, std::nullopt, services);
  Transcript copy = t.translatedCopy();
  // A summary in another language than the target would break the translated page, so it is
  // dropped from the copy; the caller's transcript keeps it.
  if (copy.localSummary && copy.localSummary->language != t.translation->target) copy.localSummary.reset();
  auto displayName = [](std::string_view code) {
    std::string name = languageName(code);
    // The marker belongs to the picker's name and not to a sentence: "Dansk (new)" becomes
    // "Dansk". The 6 is the marker's length with its leading space.
    for (size_t at = name.find(" (new)"); at != std::string::npos; at = name.find(" (new)")) name.erase(at, 6);
    return name;
  };
  // From "sv" to "en" this reads "English, translated on this computer from Svenska".
  const std::string language =
      displayName(t.translation->target) + ", translated on this computer from " + displayName(t.language);
  return markdown(copy, firstName, projects, language, services);
}

std::string languageName(std::string_view code) {
  static const std::pair<const char*, const char*> kLanguages[] = {
      {"sv", "Svenska"},  {"no", "Norsk"},      {"da", "Dansk (new)"}, {"en", "English"},   {"de", "Deutsch"},
      {"fr", "Français"}, {"es", "Español"},    {"it", "Italiano"},    {"pt", "Português"}, {"nl", "Nederlands"},
      {"pl", "Polski"},   {"uk", "Українська"}, {"ru", "Русский"}};
  for (const auto& [c, name] : kLanguages)
    if (code == c) return name;
  // Codes are compared whole, so "en-US" or one not in the table comes back unchanged instead of
  // as empty text.
  return std::string(code);
}

std::string languageNameInSentence(std::string_view code) {
  // The table is built once for the program, so it holds lazy texts; str() resolves only the entry
  // that matches, at the time of the call.
  static const std::pair<const char*, LazyText> kLanguages[] = {
      // TRANSLATORS: the language's name as a sentence says it, in lower case ("på svenska",
      // "på engelska"); the English texts use each language's own name.
      {"sv", i18ncLazy("Language named inside a sentence", "Svenska")},
      {"no", i18ncLazy("Language named inside a sentence", "Norsk")},
      {"da", i18ncLazy("Language named inside a sentence", "Dansk (new)")},
      {"en", i18ncLazy("Language named inside a sentence", "English")},
      {"de", i18ncLazy("Language named inside a sentence", "Deutsch")},
      {"fr", i18ncLazy("Language named inside a sentence", "Français")},
      {"es", i18ncLazy("Language named inside a sentence", "Español")},
      {"it", i18ncLazy("Language named inside a sentence", "Italiano")},
      {"pt", i18ncLazy("Language named inside a sentence", "Português")},
      {"nl", i18ncLazy("Language named inside a sentence", "Nederlands")},
      {"pl", i18ncLazy("Language named inside a sentence", "Polski")},
      {"uk", i18ncLazy("Language named inside a sentence", "Українська")},
      {"ru", i18ncLazy("Language named inside a sentence", "Русский")},
  };
  for (const auto& [c, name] : kLanguages)
    if (code == c) return name.str();
  return std::string(code);
}

}  // namespace dorvu

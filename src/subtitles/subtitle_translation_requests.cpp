/*
 * Writes the numbered lines that go out with a translation request and reads the numbered reply
 * back. numbered and numberedLine are the two halves of one format, "3: text", and the readers
 * split the reply with replyLines before they look for numbers. readLines accepts or refuses a
 * whole reply, while readFixReply picks out the lines it was asked for and ignores the rest. The
 * remaining code words the consent, chooses where the subtitle file goes and copies a request into
 * the form the cloud task takes.
 */
#include <cstdio>
#include <ctime>
#include <limits>

#include "ai/cloud_task_bodies.h"
#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "storage/transcript.h"
#include "subtitles/subtitle_translation.h"

namespace dorvu::subtitles {

namespace fs = std::filesystem;

namespace {

bool isHorizontalSpace(char32_t c) { return unicode::isWhiteSpace(c) && !unicode::isLineBreak(c); }

std::string trimHorizontal(std::string_view s) { return unicode::trimIf(s, isHorizontalSpace); }

bool isIgnorableTag(const std::string& line) {
  const std::string lower = unicode::lowercased(line);
  return lower == "<input>" || lower == "</input>" || lower == "<output>" || lower == "</output>";
}

// A line break inside a text would start a new line in the numbered list and leave its rest
// without a number, so each one becomes a space.
std::string oneLine(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const char32_t c = unicode::decode(text, i);
    if (unicode::isLineBreak(c)) out += ' ';
    else unicode::append(out, c);
  }
  return out;
}

}  // namespace

std::string SubtitleTranslation::numbered(const std::vector<std::string>& texts) {
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) out += (i ? "\n" : "") + std::to_string(i + 1) + ": " + oneLine(texts[i]);
  return out;
}

// There is one entry more than there are line breaks, so an empty reply gives one empty line.
// Blank lines are kept because readLines gives them a meaning.
std::vector<std::string> SubtitleTranslation::replyLines(std::string_view reply) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < reply.size();) {
    const char32_t c = unicode::decode(reply, i);
    if (unicode::isLineBreak(c)) {
      lines.push_back(trimHorizontal(line));
      line.clear();
    } else {
      unicode::append(line, c);
    }
  }
  lines.push_back(trimHorizontal(line));
  return lines;
}

// "- 12) Hej" gives 12 and "Hej"; "12 Hej" gives nothing, as ":", "." or ")" must follow the
// digits at once. "12:" is accepted with an empty text.
std::optional<std::pair<int64_t, std::string>> SubtitleTranslation::numberedLine(std::string_view line) {
  if (line.rfind("- ", 0) == 0 || line.rfind("* ", 0) == 0) line.remove_prefix(2);
  size_t end = 0;
  std::string digits;
  bool decimal = true;
  while (end < line.size()) {
    size_t next = end;
    const char32_t c = unicode::decode(line, next);
    if (unicode::numericCharacterCount(line.substr(end, next - end)) == 0) break;
    // Numeric characters other than 0 to 9 are read on, not stopped at, so that a number holding
    // one is refused as a whole.
    decimal = decimal && c >= U'0' && c <= U'9';
    digits.append(line.substr(end, next - end));
    end = next;
  }
  if (digits.empty() || !decimal) return std::nullopt;
  int64_t value = 0;
  for (char d : digits) {
    // Checked before the multiplication, as signed overflow is undefined: a number above the
    // int64_t maximum gives nothing.
    if (value > (std::numeric_limits<int64_t>::max() - (d - '0')) / 10) return std::nullopt;
    value = value * 10 + (d - '0');
  }
  if (end >= line.size()) return std::nullopt;
  const char after = line[end];
  if (after != ':' && after != '.' && after != ')') return std::nullopt;
  return std::pair<int64_t, std::string>{value, trimHorizontal(line.substr(end + 1))};
}

bool SubtitleTranslation::hasNumberedLine(std::string_view reply) {
  for (const auto& line : replyLines(reply))
    if (numberedLine(line)) return true;
  return false;
}

std::optional<std::vector<std::string>> SubtitleTranslation::readLines(std::string_view reply,
                                                                       const std::vector<std::string>& originals) {
  const int64_t n = int64_t(originals.size());
  if (n == 0) return std::nullopt;
  std::map<int64_t, std::string> read;
  std::optional<int64_t> last;
  bool blankSince = false;
  for (const auto& line : replyLines(reply)) {
    if (line.empty()) {
      if (last) blankSince = true;
      continue;
    }
    if (isIgnorableTag(line)) continue;
    if (auto numbered = numberedLine(line)) {
      const int64_t number = numbered->first;
      // One number outside 1 to n, or one given twice, refuses the whole reply, since its lines
      // can then no longer be matched to the originals.
      if (number < 1 || number > n || read.count(number)) return std::nullopt;
      read[number] = numbered->second;
      last = number;
      blankSince = false;
      continue;
    }
    if (!last) return std::nullopt;  // prose before the first line: a note, not subtitles
    if (!blankSince) read[*last] += " " + line;
    // After a blank line every unnumbered line is dropped until the next numbered one.
  }
  // The last line must have been numbered: a reply cut off before it is refused, however few lines
  // are missing.
  if (read.empty() || !read.count(n)) return std::nullopt;
  std::vector<std::string> out;
  int64_t missing = 0;
  for (int64_t i = 1; i <= n; ++i) {
    const auto it = read.find(i);
    std::string text = it == read.end() ? std::string() : trimHorizontal(it->second);
    if (text.empty()) {
      text = originals[size_t(i - 1)];
      ++missing;
    }
    out.push_back(std::move(text));
  }
  // Up to nine originals, one line may be missing or empty; from ten on, a tenth rounded down: 60
  // lines allow 6, 19 allow 1. Such lines have been given the original text above.
  const int64_t allowed = n <= 9 ? 1 : n / 10;
  if (missing > allowed) return std::nullopt;
  return out;
}

std::map<int, std::string> SubtitleTranslation::readFixReply(std::string_view reply, const std::vector<int>& lines) {
  std::map<int, std::string> out;
  for (const auto& line : replyLines(reply)) {
    auto numbered = numberedLine(line);
    if (!numbered || numbered->second.empty()) continue;
    // A number that was not asked for is ignored, and of two answers to the same line the later
    // one stays.
    for (int asked : lines)
      if (asked == numbered->first) out[asked] = numbered->second;
  }
  return out;
}

std::string SubtitleTranslation::consentText(const std::string& language) {
  return i18nc("Subtitle flow: consent to translate",
               "The text of the subtitles is sent to Claude to be translated to %1. The sound stays on your computer.",
               language);
}

std::pair<std::optional<fs::path>, std::string> SubtitleTranslation::subtitleFileLocation(const Transcript& t,
                                                                                          const std::string& code) {
  if (t.source.file && t.source.file->isVideo) {
    const fs::path video(t.source.file->path);
    std::error_code ec;
    // The error_code overload does not throw; a film that is gone or cannot be reached leads to
    // the name made from the title, without a folder.
    if (!video.empty() && fs::is_regular_file(video, ec))
      return {video.parent_path(), video.stem().string() + "." + code + ".srt"};
  }
  std::string title = t.title;
  for (char& c : title)
    if (c == '/' || c == ':') c = '-';
  const std::time_t secs = static_cast<std::time_t>(t.createdAt.unixSeconds());
  std::tm tm{};
  localtime_r(&secs, &tm);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &tm);
  return {std::nullopt, title + " \u2013 " + day + "." + code + ".srt"};
}

nlohmann::json makeSubtitleTaskBody(const SubtitleTranslation::Request& request,
                                    const SubtitleTranslation::Direction& direction) {
  using Kind = SubtitleTranslation::Request::Kind;
  ai::task_bodies::SubtitleRequest r;
  // Any kind other than Lines and Context is sent as Fix.
  r.kind = request.kind == Kind::Lines     ? ai::task_bodies::SubtitleRequest::Kind::Lines
           : request.kind == Kind::Context ? ai::task_bodies::SubtitleRequest::Kind::Context
                                           : ai::task_bodies::SubtitleRequest::Kind::Fix;
  r.numbered = request.numbered;
  r.before = request.before;
  r.after = request.after;
  r.names = request.names;
  r.translation = request.translation;
  for (const auto& x : request.redo) r.redo.push_back({x.line, x.words, x.names});
  return ai::task_bodies::subtitles(r, {direction.source, direction.target.code, direction.about});
}

}  // namespace dorvu::subtitles

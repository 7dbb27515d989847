/*
 * Turns one line of notes into what a display draws, and seconds into seek links and back. point()
 * lifts the clock references out of a bullet, then either reads the rest as an action or drops its
 * trailing placeholders. seekSeconds() reads back what seekLink() writes for a finite number.
 */
#include "meeting/notes_layout.h"

#include <charconv>
#include <cmath>

#include "meeting/internal/notes_text_util.h"
#include "meeting/meeting_notes.h"
#include "platform/unicode_text.h"

namespace dorvu::meeting::NotesLayout {

namespace {

// Puts the first group in place of each match and copies the text between: with the second
// expression of point(), "Call Bo , then" becomes "Call Bo, then".
std::string replaceWithGroup(std::string_view text, const std::shared_ptr<const RegularExpression>& re) {
  if (!re) return std::string(text);
  std::string out;
  size_t at = 0;
  for (const auto& m : re->matchesWithGroups(text)) {
    out.append(text.substr(at, m.whole.start - at));
    out.append(internal::group(text, m.groups[0]));
    at = m.whole.end;
  }
  out.append(text.substr(at));
  return out;
}

std::string bracketsTrimmed(std::string_view s) {
  return unicode::trimIf(s, [](char32_t c) { return c == U'[' || c == U']'; });
}

}  // namespace

Point point(std::string_view line, const std::vector<Transcript::Paragraph>& paragraphs) {
  const auto links = MeetingNotes::timeLinks(line, paragraphs);
  std::string text(line);
  // From the last reference to the first: the ranges are offsets into `line`, and an erase near
  // the front would shift the ones behind it.
  for (auto l = links.rbegin(); l != links.rend(); ++l) text.erase(l->range.start, l->range.end - l->range.start);
  static const auto runs = RegularExpression::compile("\\s{2,}");
  static const auto before = RegularExpression::compile("\\s+([,.;:])");
  if (runs) text = runs->replacingMatches(text, " ");
  text = replaceWithGroup(text, before);
  text = unicode::trimSpacesTabs(text);

  Point p;
  for (const auto& l : links)
    p.times.push_back({bracketsTrimmed(line.substr(l.range.start, l.range.end - l.range.start)), l.seconds});
  // The bullet that `line` lacks is put back for the parser. An action returns here, so its
  // placeholders stay in the text.
  if (internal::split(text, " – ").size() >= 3) {
    if (auto a = Commitments::actionLine("- " + text)) {
      p.text = text;
      p.action = std::move(a);
      return p;
    }
  }
  // Works from the end, so two placeholders in a row both go; a text without a dash is left alone.
  while (true) {
    const size_t dash = text.rfind(" – ");
    if (dash == std::string::npos) break;
    const std::string tail =
        unicode::trimSpacesTabs(std::string_view(text).substr(dash + std::string_view(" – ").size()));
    if (!Commitments::isNotStated(tail)) break;
    text.erase(dash);
  }
  p.text = text;
  return p;
}

std::string seekLink(double seconds) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds);
  std::string number(buf, ec == std::errc() ? end : buf);
  // 754 prints as "754" and becomes "754.0"; "1e+30" is left as it is.
  if (std::isfinite(seconds) && number.find_first_of(".e") == std::string::npos) number += ".0";
  return "dorvu-seek://" + number;
}

std::optional<double> seekSeconds(std::string_view url) {
  constexpr std::string_view kScheme = "dorvu-seek:";
  if (!url.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = url.substr(kScheme.size());
  std::string_view number;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    number = rest.substr(0, slash);  // the host
    if (number.empty() && slash != std::string_view::npos) number = rest.substr(slash + 1);
  } else {
    number = rest;  // a path
  }
  if (number.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The number must fill the whole text: "12x" stops early and is refused, as is "inf".
  if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace dorvu::meeting::NotesLayout

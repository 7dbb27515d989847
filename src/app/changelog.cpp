#include "app/changelog.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <utility>

#include "platform/unicode_text.h"

namespace dorvu::app::WhatsNewParser {

namespace {

// Lines end at any line break of the text; a CR LF pair leaves an empty line between.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    const char32_t cp = unicode::decode(text, i);
    if (unicode::isLineBreak(cp)) {
      out.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(start, i - start));
    }
  }
  out.push_back(std::move(current));
  return out;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The date after the dash, as written: four, two and two decimal digits of any script, as a
// Unicode digit class takes them (the regular expressions here see ASCII digits only), joined
// by hyphens; what follows is free.
std::optional<std::string> leadingDate(std::string_view rest) {
  size_t i = 0;
  for (int k = 0; k < 10; ++k) {
    if (i >= rest.size()) return std::nullopt;
    const char32_t cp = unicode::decode(rest, i);
    const bool hyphen = k == 4 || k == 7;
    // A digit is no letter: of the two, only decimal digits are left.
    const bool digit = unicode::isLetterOrDigit(cp) && !unicode::isLetter(cp);
    if (hyphen ? cp != U'-' : !digit) return std::nullopt;
  }
  return std::string(rest.substr(0, i));
}

// The white space of Unicode that can stand inside a line (no-break, en, em, thin, ideographic
// spaces…), around a release heading's em dash.
bool isInlineSpace(char32_t cp) {
  return cp == U' ' || cp == U'\t' || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// "## [version]", white space, an em dash and white space: the version and where the rest of the
// line begins. Walked once, so that a line of any length costs its length and no stack.
std::optional<std::pair<std::string, size_t>> releaseHeading(std::string_view line) {
  if (!startsWith(line, "## [")) return std::nullopt;
  const size_t close = line.find(']', 4);
  if (close == std::string_view::npos || close == 4) return std::nullopt;
  size_t i = close + 1;
  auto skipSpaces = [&] {
    while (i < line.size()) {
      size_t after = i;
      if (!isInlineSpace(unicode::decode(line, after))) return;
      i = after;
    }
  };
  skipSpaces();
  size_t next = i;
  if (i >= line.size() || unicode::decode(line, next) != U'\u2014') return std::nullopt;
  i = next;
  skipSpaces();
  return std::pair{std::string(line.substr(4, close - 4)), i};
}

bool validUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const size_t start = i;
    if (unicode::decode(s, i) == 0xFFFD && s.substr(start, i - start) != "\xEF\xBF\xBD") return false;
  }
  return true;
}

}  // namespace

std::vector<ChangelogRelease> parse(std::string_view markdown) {
  std::vector<ChangelogRelease> result;
  if (markdown.empty()) return result;
  std::optional<ChangelogRelease> release;
  std::optional<std::string> section;
  std::vector<std::string> bullets;

  auto closeSection = [&] {
    if (section && !bullets.empty() && release) release->sections.push_back({*section, bullets});
    section.reset();
    bullets.clear();
  };
  auto closeRelease = [&] {
    closeSection();
    if (release && !release->sections.empty()) result.push_back(std::move(*release));
    release.reset();
  };

  for (const std::string& line : lines(markdown)) {
    const auto heading = releaseHeading(line);
    const auto date = heading ? leadingDate(std::string_view(line).substr(heading->second)) : std::nullopt;
    if (date) {
      closeRelease();
      release = ChangelogRelease{heading->first, *date, {}};
    } else if (startsWith(line, "## ") || startsWith(line, "# ")) {
      closeRelease();
    } else if (!release) {
      continue;
    } else if (startsWith(line, "### ") && line.size() > 4) {
      closeSection();
      section = line.substr(4);
    } else if (startsWith(line, "- ")) {
      std::string text = unicode::trimSpacesTabs(std::string_view(line).substr(2));
      if (!text.empty()) bullets.push_back(std::move(text));
    } else if (startsWith(line, "  ")) {
      std::string text = unicode::trimSpacesTabs(line);
      if (!bullets.empty() && !text.empty()) bullets.back() += " " + text;
    }
  }
  closeRelease();
  return result;
}

std::vector<ChangelogRelease> releases(const std::string& language, const std::filesystem::path& folder) {
  std::ifstream in(folder / (language == "sv" ? "CHANGELOG.sv.md" : "CHANGELOG.md"), std::ios::binary);
  if (!in) return {};
  std::string text;
  char block[64 * 1024];
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    text.append(block, size_t(in.gcount()));
    if (text.size() > kMaxFileBytes) return {};
  }
  if (in.bad() || !validUtf8(text)) return {};
  return parse(text);
}

std::filesystem::path shippedFolder() {
  if (const char* env = std::getenv("DORVU_RESOURCES"); env && *env) return env;
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "share" / "dorvu";
}

}  // namespace dorvu::app::WhatsNewParser

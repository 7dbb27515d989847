/*
 * Sorts the strings a start is given into transcript links, files to import and items to ignore. A
 * start first passes its items through absoluteItems, because a relative path means something only
 * against the folder of that start. parseOpenRequest then splits each item by its form, and
 * touches the disk only to tell a file name with a colon from a link. Links are recognised by two
 * tests, one for "://" and a looser one for a bare scheme.
 */
#include "app/open_request.h"
#include "platform/unicode_text.h"

#include <algorithm>
#include <cctype>

namespace dorvu::app {

namespace fs = std::filesystem;

namespace {
std::string lower(const std::string& s) { return unicode::asciiLowercased(s); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // The cast matters: tolower is undefined for a negative char, which bytes above 127 can be.
  c = char(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

// Works on bytes, so a UTF-8 letter written as two escapes comes out as its two bytes. "%41" gives
// 4 * 16 + 1 = 65, the letter A.
std::optional<std::string> percentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must exist: in "%4" i is 0 and the size 2, so the text is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
    // A NUL is refused because it would end the path early in the system's calls.
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    out += char(hi * 16 + lo);
    // The loop's own step passes the last digit. Output is not decoded again, so "%2541" stays
    // "%41".
    i += 2;
  }
  return out;
}

namespace {

bool looksLikeURL(const std::string& item) {
  const auto colon = item.find("://");
  return colon != std::string::npos && colon > 0 &&
         std::all_of(item.begin(), item.begin() + long(colon),
                     [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

// "javascript:alert(1)", "mailto:x": a scheme and a colon before any slash.
bool hasScheme(const std::string& item) {
  const auto colon = item.find(':');
  // A slash before the colon makes it a path, as in "notes/a:b". Without a slash find gives npos,
  // which is greater than any position.
  if (colon == std::string::npos || colon == 0 || item.find('/') < colon) return false;
  if (!std::isalpha(static_cast<unsigned char>(item[0]))) return false;
  return std::all_of(item.begin(), item.begin() + long(colon),
                     [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

bool anythingAt(const fs::path& p) {
  // With the error code exists doesn't throw; a path that can't be examined counts as absent.
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

std::optional<fs::path> workingFolder() {
  std::error_code ec;
  fs::path folder = fs::current_path(ec);
  if (ec || folder.empty()) return std::nullopt;
  return folder;
}

HandedItems absoluteItems(const std::vector<std::string>& items, const std::optional<fs::path>& workingFolder) {
  HandedItems handed;
  for (const auto& item : items) {
    // A link of another scheme goes on as it is, for the running copy to ignore.
    const bool link = hasScheme(item) && !(workingFolder && anythingAt(*workingFolder / item));
    if (item.empty() || looksLikeURL(item) || link || fs::path(item).is_absolute()) handed.items.push_back(item);
    else if (workingFolder) handed.items.push_back((*workingFolder / item).string());
    else handed.unresolved.push_back(item);
  }
  return handed;
}

OpenRequest parseOpenRequest(const std::vector<std::string>& items, const std::optional<fs::path>& workingFolder) {
  OpenRequest request;
  for (const std::string& item : items) {
    if (item.empty()) continue;
    const auto colon = item.find("://");
    if (!looksLikeURL(item)) {
      fs::path p(item);
      if (p.is_relative() && workingFolder) p = *workingFolder / p;
      // A name with a colon is a file when there is one of that name; else it is a link of
      // another scheme ("javascript:alert(1)").
      if (!p.is_absolute() || (hasScheme(item) && !anythingAt(p))) request.ignored.push_back(item);
      else request.files.push_back(std::move(p));  // the import tells of a path with no file
      continue;
    }
    const std::string scheme = lower(item.substr(0, colon));
    std::string rest = item.substr(colon + 3);
    // Cut before decoding, so an escaped "%23" in a file name survives as "#".
    rest = rest.substr(0, rest.find_first_of("?#"));
    const auto slash = rest.find('/');
    const std::string host = lower(rest.substr(0, slash));
    const std::string path = slash == std::string::npos ? "" : rest.substr(slash);
    if (scheme == "dorvu") {
      std::string last = path;
      while (!last.empty() && last.back() == '/') last.pop_back();
      // Without a slash find_last_of gives npos, and adding 1 wraps to 0, which keeps the whole
      // text.
      last = last.substr(last.find_last_of('/') + 1);
      auto id = host == "transcript" ? Uuid::parse(last) : std::nullopt;
      if (id) request.transcripts.push_back(*id);
      else request.ignored.push_back(item);
    } else if (scheme == "file") {
      // Another machine's file or a bad escape names no file here.
      auto decoded = host.empty() || host == "localhost" ? percentDecoded(path) : std::nullopt;
      if (decoded && !decoded->empty()) request.files.emplace_back(*decoded);
      else request.ignored.push_back(item);
    } else {
      request.ignored.push_back(item);
    }
  }
  return request;
}

}  // namespace dorvu::app

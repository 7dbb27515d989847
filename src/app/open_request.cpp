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
  c = char(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

std::optional<std::string> percentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    out += char(hi * 16 + lo);
    i += 2;
  }
  return out;
}

OpenRequest parseOpenRequest(const std::vector<std::string>& items, const fs::path& workingFolder) {
  OpenRequest request;
  for (const std::string& item : items) {
    const auto colon = item.find("://");
    const bool looksLikeURL =
        colon != std::string::npos && colon > 0 &&
        std::all_of(item.begin(), item.begin() + long(colon), [](unsigned char c) {
          return std::isalnum(c) || c == '+' || c == '-' || c == '.';
        });
    if (!looksLikeURL) {
      if (item.empty()) continue;
      fs::path p(item);
      request.files.push_back(p.is_absolute() ? p : workingFolder / p);
      continue;
    }
    const std::string scheme = lower(item.substr(0, colon));
    std::string rest = item.substr(colon + 3);
    rest = rest.substr(0, rest.find_first_of("?#"));
    const auto slash = rest.find('/');
    const std::string host = lower(rest.substr(0, slash));
    const std::string path = slash == std::string::npos ? "" : rest.substr(slash);
    if (scheme == "dorvu") {
      if (host != "transcript") continue;
      std::string last = path;
      while (!last.empty() && last.back() == '/') last.pop_back();
      last = last.substr(last.find_last_of('/') + 1);
      if (auto id = Uuid::parse(last)) request.transcripts.push_back(*id);
    } else if (scheme == "file") {
      if (!host.empty() && host != "localhost") continue;  // a file on another machine
      auto decoded = percentDecoded(path);
      if (decoded && !decoded->empty()) request.files.emplace_back(*decoded);
    }
  }
  return request;
}

}  // namespace dorvu::app

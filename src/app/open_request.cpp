#include "app/open_request.h"
#include "platform/interface_text.h"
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

namespace {

bool looksLikeURL(const std::string& item) {
  const auto colon = item.find("://");
  return colon != std::string::npos && colon > 0 &&
         std::all_of(item.begin(), item.begin() + long(colon),
                     [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

bool isFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::string refusedItemsText(const std::vector<std::string>& refused) {
  std::string text = i18nc("Alert text", "Dorvu opens its own links and sound or video files. These were not opened:");
  for (const auto& item : refused) {
    std::string shown = item.size() > 160 ? item.substr(0, 157) + "..." : item;
    const bool path = !looksLikeURL(item) || lower(item.substr(0, 7)) == "file://";
    // TRANSLATORS: %1 is a file's path or an address handed to Dorvu, on a line of its own.
    text += "\n" + (path ? i18nc("Alert text", "%1: no such file", shown)
                         : i18nc("Alert text", "%1: not a Dorvu link or a file", shown));
  }
  return text;
}

std::optional<fs::path> workingFolder() {
  std::error_code ec;
  fs::path folder = fs::current_path(ec);
  if (ec || folder.empty()) return std::nullopt;
  return folder;
}

HandedItems absoluteItems(const std::vector<std::string>& items, const std::optional<fs::path>& workingFolder) {
  HandedItems handed;
  for (const auto& item : items) {
    if (item.empty() || looksLikeURL(item) || fs::path(item).is_absolute()) handed.items.push_back(item);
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
      // "javascript:alert(1)" or a mistyped name is no file to transcribe.
      if (p.is_absolute() && isFile(p)) request.files.push_back(std::move(p));
      else request.refused.push_back(item);
      continue;
    }
    const std::string scheme = lower(item.substr(0, colon));
    std::string rest = item.substr(colon + 3);
    rest = rest.substr(0, rest.find_first_of("?#"));
    const auto slash = rest.find('/');
    const std::string host = lower(rest.substr(0, slash));
    const std::string path = slash == std::string::npos ? "" : rest.substr(slash);
    if (scheme == "dorvu") {
      std::string last = path;
      while (!last.empty() && last.back() == '/') last.pop_back();
      last = last.substr(last.find_last_of('/') + 1);
      auto id = host == "transcript" ? Uuid::parse(last) : std::nullopt;
      if (id) request.transcripts.push_back(*id);
      else request.refused.push_back(item);
    } else if (scheme == "file") {
      // Another machine's file, a bad escape, or a name of no file.
      auto decoded = host.empty() || host == "localhost" ? percentDecoded(path) : std::nullopt;
      if (decoded && !decoded->empty() && isFile(*decoded)) request.files.emplace_back(*decoded);
      else request.refused.push_back(item);
    } else {
      request.refused.push_back(item);
    }
  }
  return request;
}

}  // namespace dorvu::app

#include "platform/focus/window_identity.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/focus/app_ids.h"
#include "platform/focus/focused_app.h"
#include "platform/unicode_text.h"

namespace dorvu::focus {
namespace {

std::string lower(const std::string& s) { return unicode::asciiLowercased(s); }

// The StartupWMClass of the "[Desktop Entry]" group, when the entry has one.
std::optional<std::string> startupWMClass(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  bool mainGroup = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("[")) {
      mainGroup = line == "[Desktop Entry]";
      continue;
    }
    if (mainGroup && line.starts_with("StartupWMClass=")) return line.substr(15);
  }
  return std::nullopt;
}

struct Entry {
  std::string id;  // file name without ".desktop"
  std::optional<std::string> wmClass;
};

std::vector<Entry> entries(const std::vector<std::filesystem::path>& dirs) {
  std::vector<Entry> out;
  for (const auto& dir : dirs) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec), end;
    std::vector<std::filesystem::path> files;
    for (; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".desktop") files.push_back(it->path());
    std::sort(files.begin(), files.end());  // a stable answer whatever the listing order
    for (const auto& f : files) out.push_back({f.stem().string(), startupWMClass(f)});
  }
  return out;
}

bool isHostLabelChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool looksLikeHost(const std::string& s) {
  if (s.size() < 4 || s.size() > 253 || s.front() == '.' || s.back() == '.') return false;
  size_t dots = 0;
  size_t labelLen = 0;
  for (char c : s) {
    if (c == '.') {
      if (labelLen == 0) return false;
      ++dots;
      labelLen = 0;
    } else if (isHostLabelChar(c)) {
      if (++labelLen > 63) return false;
    } else {
      return false;
    }
  }
  const std::string tld = s.substr(s.rfind('.') + 1);
  return dots >= 1 && tld.size() >= 2 &&
         std::all_of(tld.begin(), tld.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace

std::vector<std::filesystem::path> desktopEntryDirs() {
  std::vector<std::filesystem::path> dirs;
  const char* home = std::getenv("HOME");
  if (const char* d = std::getenv("XDG_DATA_HOME"); d && *d) dirs.push_back(std::filesystem::path(d) / "applications");
  else if (home) dirs.push_back(std::filesystem::path(home) / ".local/share/applications");
  std::string list = "/usr/local/share:/usr/share";
  if (const char* d = std::getenv("XDG_DATA_DIRS"); d && *d) list = d;
  std::stringstream ss(list);
  for (std::string part; std::getline(ss, part, ':');)
    if (!part.empty()) dirs.push_back(std::filesystem::path(part) / "applications");
  return dirs;
}

namespace {

std::optional<std::string> desktopIdAmong(const WindowIdentity& w, const std::vector<Entry>& all) {
  for (const std::string& name : {w.windowClass, w.instance}) {
    if (name.empty()) continue;
    for (const auto& e : all)
      if (e.wmClass == name) return e.id;
  }
  for (const std::string& name : {w.windowClass, w.instance}) {
    if (name.empty()) continue;
    for (const auto& e : all)
      if (lower(e.id) == lower(name)) return e.id;
    if (bundleIdForDesktopId(name)) return name;
  }
  return w.instance.empty() ? w.windowClass : w.instance;
}

}  // namespace

std::optional<std::string> desktopIdFor(const WindowIdentity& w, const std::vector<std::filesystem::path>& entryDirs) {
  return desktopIdsFor({w}, entryDirs).front();
}

std::vector<std::optional<std::string>> desktopIdsFor(const std::vector<WindowIdentity>& windows,
                                                      const std::vector<std::filesystem::path>& entryDirs) {
  std::vector<std::optional<std::string>> ids;
  std::optional<std::vector<Entry>> all;
  for (const WindowIdentity& w : windows) {
    if (w.gtkApplicationId && !w.gtkApplicationId->empty()) {
      ids.push_back(w.gtkApplicationId);
      continue;
    }
    if (w.instance.empty() && w.windowClass.empty()) {
      ids.push_back(std::nullopt);
      continue;
    }
    if (!all) all = entries(entryDirs);
    ids.push_back(desktopIdAmong(w, *all));
  }
  return ids;
}

std::optional<std::string> hostFromTitle(const std::string& title) {
  std::string token;
  std::optional<std::string> bare;
  auto consider = [&](std::string t) -> std::optional<std::string> {
    while (!t.empty() && std::string_view("([{<\"'").find(t.front()) != std::string_view::npos) t.erase(t.begin());
    while (!t.empty() && std::string_view(")]}>\"',;:.").find(t.back()) != std::string_view::npos) t.pop_back();
    if (t.find("://") != std::string::npos) return hostOf(t);
    const std::string l = lower(t);
    if (!bare && looksLikeHost(l)) bare = l;
    return std::nullopt;
  };
  for (size_t i = 0; i <= title.size(); ++i) {
    const char c = i < title.size() ? title[i] : ' ';
    if (c == ' ' || c == '\t' || c == '|') {
      if (!token.empty())
        if (auto h = consider(token)) return h;
      token.clear();
    } else {
      token += c;
    }
  }
  return bare;
}

}  // namespace dorvu::focus

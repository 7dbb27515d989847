/*
 * Finds the installed programs that open a MIME type and starts one of them with a link. The list
 * files and application folders are gathered from the environment in order of precedence, and the
 * lookups walk them in that order, so an earlier file or folder wins over a later one. An id from
 * a list counts only when its desktop entry is found and has a command line that splits into
 * arguments. The same splitter later builds the argument vector with the link in place, and the
 * launcher spawns such a vector without a shell. Nothing is cached: each lookup reads the files
 * again, so changes on disk show up at the next call.
 */
#include "platform/mime_apps.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "platform/desktop_apps.h"

extern char** environ;

namespace dorvu::desktop {

namespace fs = std::filesystem;

namespace {

// A mimeapps.list or desktop entry far past these is no file of the desktop's own.
constexpr size_t kMaxLine = 64 * 1024;
constexpr size_t kMaxLines = 20000;
// Applies to every list that splitList cuts, so the MimeType line of a desktop entry is also read
// only up to its 256th piece.
constexpr size_t kMaxIdsPerType = 256;
constexpr size_t kMaxEntriesScanned = 20000;
constexpr int kMaxFolderDepth = 4;

// A relative path counts as unset, just as an empty or missing variable does.
fs::path envPath(const char* name, const fs::path& fallback) {
  const char* v = std::getenv(name);
  return v && *v == '/' ? fs::path(v) : fallback;
}

// Pieces come back trimmed and never empty, which callers rely on when they call front() on them:
// "a; b;;" by ';' gives "a" and "b".
std::vector<std::string> splitList(const std::string& value, char by) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= value.size() && out.size() < kMaxIdsPerType) {
    const size_t end = value.find(by, start);
    std::string piece = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.back()))) piece.pop_back();
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.front()))) piece.erase(0, 1);
    if (!piece.empty()) out.push_back(std::move(piece));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// The groups of an ini-style file: group → key → value, unlocalised keys only.
using Groups = std::map<std::string, std::map<std::string, std::string>>;

// Keeps only the groups in `wanted`. A file that cannot be opened fails the first getline and
// gives an empty map, the same as a file without those groups.
Groups readGroups(const fs::path& file, const std::set<std::string>& wanted) {
  Groups out;
  std::ifstream in(file);
  std::string line, group;
  for (size_t n = 0; n < kMaxLines && std::getline(in, line); ++n) {
    // An overlong line is dropped whole rather than cut, so no half of an id or command is ever
    // used.
    if (line.size() > kMaxLine) continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // A header without its closing bracket gives the empty group name, which no caller asks for,
      // so the lines below it are skipped until the next header.
      group = line.back() == ']' ? line.substr(1, line.size() - 2) : std::string();
      continue;
    }
    if (!wanted.count(group)) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    if (key.find('[') != std::string::npos) continue;  // a localised value
    std::string value = line.substr(eq + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    out[group].try_emplace(key, std::move(value));  // the first of a repeated key counts
  }
  return out;
}

// What the lookups need from one desktop entry; it stays unusable until readEntry has found a
// proper group in the file.
struct Entry {
  bool usable = false;
  std::string name;
  std::vector<std::string> types;
};

Entry readEntry(const fs::path& file) {
  Entry e;
  const auto groups = readGroups(file, {"Desktop Entry"});
  const auto g = groups.find("Desktop Entry");
  if (g == groups.end()) return e;
  auto value = [&](const char* key) -> std::string {
    const auto it = g->second.find(key);
    return it == g->second.end() ? std::string() : it->second;
  };
  const std::string exec = value("Exec");
  // The trial split with an empty link turns away entries whose Exec has an open quote, a lone '%'
  // at the end or no program at all, so they are not offered as handlers.
  e.usable = value("Type") == "Application" && value("Hidden") != "true" && !exec.empty() && splitExec(exec, "");
  e.name = value("Name");
  if (e.name.empty()) {
    e.name = file.filename().string();
    // Drops the 8 characters of ".desktop", so a nameless "foo.desktop" is shown as "foo".
    if (e.name.ends_with(".desktop")) e.name.resize(e.name.size() - 8);
  }
  e.types = splitList(value("MimeType"), ';');
  return e;
}

std::optional<Handler> usableHandler(const std::string& id, const std::vector<fs::path>& folders) {
  auto path = desktopEntryPath(id, folders);
  if (!path) return std::nullopt;
  const Entry e = readEntry(*path);
  if (!e.usable) return std::nullopt;
  return Handler{id, *path, e.name};
}

// The ids one list file gives for one type, each list in the order the file has it.
struct Associations {
  std::vector<std::string> defaults, added, removed;
};

Associations associationsIn(const fs::path& file, const std::string& type) {
  Associations a;
  std::error_code ec;
  // Many of the candidate list files need not exist; a missing one gives three empty lists, and
  // the error code keeps the check from throwing.
  if (!fs::is_regular_file(file, ec)) return a;
  const auto groups = readGroups(file, {"Default Applications", "Added Associations", "Removed Associations"});
  auto ids = [&](const char* group) {
    const auto g = groups.find(group);
    if (g == groups.end()) return std::vector<std::string>{};
    const auto it = g->second.find(type);
    return it == g->second.end() ? std::vector<std::string>{} : splitList(it->second, ';');
  };
  a.defaults = ids("Default Applications");
  a.added = ids("Added Associations");
  a.removed = ids("Removed Associations");
  return a;
}

// Every desktop entry below the folders with its id; an id found in an earlier folder hides
// the same id further on.
std::vector<std::pair<std::string, fs::path>> entriesIn(const std::vector<fs::path>& folders) {
  std::vector<std::pair<std::string, fs::path>> out;
  std::set<std::string> seen;
  // Counted over all folders together, and only for regular .desktop files.
  size_t scanned = 0;
  for (const auto& folder : folders) {
    std::error_code ec;
    std::vector<std::pair<std::string, fs::path>> here;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end && scanned < kMaxEntriesScanned; it.increment(ec)) {
      // Direct children have depth 0, so entries up to four subfolders down are still found while
      // directories at that depth are not entered.
      if (it.depth() >= kMaxFolderDepth) it.disable_recursion_pending();
      const fs::path& p = it->path();
      if (p.extension() != ".desktop" || !it->is_regular_file(ec)) continue;
      ++scanned;
      std::string id = fs::relative(p, folder, ec).string();
      // An entry in a subfolder takes the path into its id: "kde/foo.desktop" becomes
      // "kde-foo.desktop".
      std::replace(id.begin(), id.end(), '/', '-');
      here.emplace_back(std::move(id), p);
    }
    // Directory order is arbitrary; sorting gives the same order of handlers on every call.
    std::sort(here.begin(), here.end());
    for (auto& [id, p] : here)
      if (seen.insert(id).second) out.emplace_back(std::move(id), std::move(p));
  }
  return out;
}

}  // namespace

MimeSources MimeSources::current() {
  MimeSources s;
  const char* home = std::getenv("HOME");
  std::vector<std::string> desktops;
  if (const char* current = std::getenv("XDG_CURRENT_DESKTOP"))
    for (auto& d : splitList(current, ':')) {
      std::transform(d.begin(), d.end(), d.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      // The name becomes part of a file name, so one with a slash or a leading dot is left out.
      if (d.find('/') == std::string::npos && d.front() != '.') desktops.push_back(d);
    }
  auto addListsIn = [&](const fs::path& folder) {
    // Desktop-specific lists go before the general one of the same folder: "X:GNOME" gives
    // x-mimeapps.list, gnome-mimeapps.list, then mimeapps.list.
    for (const auto& d : desktops) s.listFiles.push_back(folder / (d + "-mimeapps.list"));
    s.listFiles.push_back(folder / "mimeapps.list");
  };
  addListsIn(envPath("XDG_CONFIG_HOME", fs::path(home ? home : "/") / ".config"));
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  for (const auto& dir : splitList(dirs && *dirs ? dirs : "/etc/xdg", ':'))
    if (dir.front() == '/') addListsIn(dir);
  s.appFolders = applicationFolders();
  for (const auto& folder : s.appFolders) addListsIn(folder);
  return s;
}

// Goes on past defaults whose program is gone or unusable, first within a file and then to the
// next file.
std::optional<Handler> defaultHandlerOf(const std::string& type, const MimeSources& sources) {
  for (const auto& file : sources.listFiles)
    for (const auto& id : associationsIn(file, type).defaults)
      if (auto h = usableHandler(id, sources.appFolders)) return h;
  return std::nullopt;
}

std::vector<Handler> handlersOf(const std::string& type, const MimeSources& sources) {
  std::vector<Handler> out;
  std::set<std::string> seen, removed;
  auto add = [&](const std::string& id) {
    // The id is marked as seen before its entry is checked, so an unusable one is not read again,
    // neither here nor in the folder scan below.
    if (removed.count(id) || !seen.insert(id).second) return;
    if (auto h = usableHandler(id, sources.appFolders)) out.push_back(std::move(*h));
  };
  if (auto h = defaultHandlerOf(type, sources)) {
    seen.insert(h->id);
    out.push_back(std::move(*h));
  }
  for (const auto& file : sources.listFiles) {
    const Associations a = associationsIn(file, type);
    // A file's removals reach its own additions and those of the files after it.
    removed.insert(a.removed.begin(), a.removed.end());
    for (const auto& id : a.added) add(id);
  }
  // Runs after all lists are read, so a removal in any of them also hides a program that merely
  // declares the type itself.
  for (const auto& [id, path] : entriesIn(sources.appFolders)) {
    if (removed.count(id) || seen.count(id)) continue;
    const Entry e = readEntry(path);
    if (!e.usable || std::find(e.types.begin(), e.types.end(), type) == e.types.end()) continue;
    seen.insert(id);
    out.push_back({id, path, e.name});
  }
  return out;
}

std::optional<std::vector<std::string>> splitExec(const std::string& exec, const std::string& url) {
  std::vector<std::string> args;
  std::string current;
  bool inArg = false, quoted = false, tookUrl = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted) {
      // Inside quotes a backslash escapes only these four characters; before any other it stays in
      // the text.
      if (c == '\\' && i + 1 < exec.size() && std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
        current += exec[++i];
      } else if (c == '"') {
        quoted = false;
      } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
        current += exec[++i];
      } else {
        current += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (inArg) args.push_back(std::move(current));
      // Needed after the move above, which leaves the string's content unspecified.
      current.clear();
      inArg = false;
      continue;
    }
    // Set before the quote is looked at, so that "" yields an empty argument instead of vanishing.
    inArg = true;
    if (c == '"') {
      quoted = true;
    } else if (c == '%') {
      if (i + 1 >= exec.size()) return std::nullopt;
      const char code = exec[++i];
      switch (code) {
        case '%': current += '%'; break;
        case 'u':
        case 'U':
        case 'f':
        case 'F':
          // The link is inserted as it is and never split again, so "--open=%u" stays one argument
          // even when the link holds spaces.
          current += url;
          tookUrl = true;
          break;
        default: break;  // icons, names, the entry's file and the deprecated codes: left out
      }
      // A code that stood alone and gave nothing leaves no empty argument behind.
      if (current.empty() && (i + 1 >= exec.size() || exec[i + 1] == ' ')) inArg = false;
    } else {
      current += c;
    }
  }
  if (quoted) return std::nullopt;
  if (inArg) args.push_back(std::move(current));
  if (args.empty()) return std::nullopt;
  // A program that names no place for a link is given it last, as the desktop's launchers do.
  if (!tookUrl && !url.empty()) args.push_back(url);
  return args;
}

std::optional<std::vector<std::string>> commandFor(const fs::path& entry, const std::string& url) {
  const auto groups = readGroups(entry, {"Desktop Entry"});
  const auto g = groups.find("Desktop Entry");
  if (g == groups.end()) return std::nullopt;
  const auto exec = g->second.find("Exec");
  if (exec == g->second.end()) return std::nullopt;
  return splitExec(exec->second, url);
}

bool launchDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  // The pointers refer to the strings in `argv`, which must stay unchanged until the spawn
  // returns.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own session: the program stays when Dorvu quits.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  // A new session does not change the parent, so the child must still be waited for or it would
  // stay a zombie after its exit. The detached thread does this without blocking the caller, and
  // holds its own copy of the pid because this function returns first.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  // Tells that the process was started, not that the program went on to succeed; its exit status
  // is dropped.
  return true;
}

}  // namespace dorvu::desktop

#include "platform/focus/electron_apps.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

namespace dorvu::focus {

namespace fs = std::filesystem;

namespace {

// At most `limit` bytes of a file; nothing when it cannot be opened.
std::optional<std::string> readUpTo(const fs::path& file, size_t limit) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string out(limit, '\0');
  in.read(out.data(), std::streamsize(limit));
  out.resize(size_t(in.gcount()));
  return out;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A mapped file that only Electron (or a program on Node's shared library) has.
bool electronsFile(std::string_view path) {
  // A file replaced since it was mapped (an update) is still what the program runs on.
  constexpr std::string_view deleted = " (deleted)";
  if (path.size() > deleted.size() && path.substr(path.size() - deleted.size()) == deleted)
    path.remove_suffix(deleted.size());
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name == "app.asar" || name == "electron.asar" || startsWith(name, "libnode.so");
}

}  // namespace

ElectronApps::ElectronApps(fs::path procRoot) : m_proc(std::move(procRoot)) {}

// Field 22 of the process's stat line, counted after the command's closing parenthesis (the
// command itself may hold blanks and parentheses).
std::optional<uint64_t> ElectronApps::startTime(int pid) const {
  const auto stat = readUpTo(m_proc / std::to_string(pid) / "stat", 4096);
  if (!stat) return std::nullopt;
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i)
    if (!(fields >> field)) return std::nullopt;
  uint64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + uint64_t(c - '0');
  }
  return value;
}

std::optional<bool> ElectronApps::looksAtFiles(int pid) const {
  const fs::path process = m_proc / std::to_string(pid);
  std::error_code ec;
  const fs::path exe = fs::read_symlink(process / "exe", ec);
  const bool exeRead = !ec;
  if (exeRead && exe.has_parent_path()) {
    const fs::path resources = exe.parent_path() / "resources";
    for (const char* name : {"app.asar", "default_app.asar"})
      if (fs::is_regular_file(resources / name, ec)) return true;
    if (fs::is_regular_file(resources / "app" / "package.json", ec)) return true;
  }
  // Line by line, up to the first Electron file, within the same budget of bytes.
  std::ifstream maps(process / "maps", std::ios::binary);
  if (!maps) return exeRead ? std::optional(false) : std::nullopt;
  size_t read = 0;
  for (std::string line; read < kMapsBytes && std::getline(maps, line);) {
    read += line.size() + 1;
    if (read > kMapsBytes) line.resize(line.size() - std::min(line.size(), read - kMapsBytes));
    const auto path = line.find('/');
    if (path != std::string::npos && electronsFile(std::string_view(line).substr(path))) return true;
  }
  return false;
}

bool ElectronApps::isElectron(int pid) {
  if (pid <= 0) return false;
  const auto started = startTime(pid);
  if (!started) return false;
  const std::pair key{pid, *started};
  if (auto it = m_known.find(key); it != m_known.end()) return it->second;
  const auto electron = looksAtFiles(pid);
  if (!electron) return false;
  if (m_known.size() >= kKept) m_known.clear();
  m_known.emplace(key, *electron);
  return *electron;
}

}  // namespace dorvu::focus

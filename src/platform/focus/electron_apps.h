#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>

namespace dorvu::focus {

// Whether a program runs on Electron, told by its process's files: the resources Electron keeps
// beside its executable ("resources/app.asar", "resources/default_app.asar" or an unpacked
// "resources/app"), or what it has mapped (an "app.asar", "electron.asar", Node's "libnode.so").
// Such a program reads the clipboard late after a paste. Each answer is kept for the process (a
// pid used again by another process is told apart by its start time); a process that cannot be
// read gives false and is looked at again the next time. One thread at a time.
class ElectronApps {
 public:
  // The maps of one process are read up to this many bytes; Electron's own lie near the start.
  static constexpr size_t kMapsBytes = size_t(4) << 20;
  // Answers kept at most, forgotten all at once past it.
  static constexpr size_t kKept = 256;

  explicit ElectronApps(std::filesystem::path procRoot = "/proc");

  bool isElectron(int pid);
  size_t kept() const { return m_known.size(); }

 private:
  std::optional<uint64_t> startTime(int pid) const;
  // Nothing when neither the executable nor the maps can be read.
  std::optional<bool> looksAtFiles(int pid) const;

  std::filesystem::path m_proc;
  std::map<std::pair<int, uint64_t>, bool> m_known;
};

}  // namespace dorvu::focus

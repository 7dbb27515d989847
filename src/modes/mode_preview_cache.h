#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace dorvu {

// What a mode's rules made of a sample text, remembered for the run so that an editor opened
// again shows its previews at once. Never written to disk. Main thread only.
class ModePreviewCache {
 public:
  static ModePreviewCache& shared();
  std::optional<std::string> lookup(const std::string& rules, const std::string& sample) const;
  void store(const std::string& rules, const std::string& sample, const std::string& preview);
  void clear() { m_store.clear(); }

 private:
  // Keyed by the texts themselves rather than by their hashes: no two rules ever share an entry.
  std::map<std::pair<std::string, std::string>, std::string> m_store;
};

// Whether the network is usable, as the desktop's network information says; true until the
// first answer. Main thread only: the monitor hands its answers over to it there.
class NetworkReachability {
 public:
  static NetworkReachability& shared();
  bool isOnline() const { return m_online; }
  void update(bool online);
  int observe(std::function<void()> observer);
  void removeObserver(int token);

 private:
  bool m_online = true;
  std::map<int, std::function<void()>> m_observers;
  int m_next = 0;
};

}  // namespace dorvu

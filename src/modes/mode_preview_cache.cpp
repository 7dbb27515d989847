/*
 * Keeps two shared in-memory objects: a map of previews found by the exact pair of rules and
 * sample, and an online flag that calls its observers only when it changes.
 */
#include "modes/mode_preview_cache.h"

namespace dorvu {

ModePreviewCache& ModePreviewCache::shared() {
  static ModePreviewCache cache;
  return cache;
}

std::optional<std::string> ModePreviewCache::lookup(const std::string& rules, const std::string& sample) const {
  const auto it = m_store.find({rules, sample});
  if (it == m_store.end()) return std::nullopt;
  return it->second;
}

void ModePreviewCache::store(const std::string& rules, const std::string& sample, const std::string& preview) {
  m_store[{rules, sample}] = preview;
}

NetworkReachability& NetworkReachability::shared() {
  static NetworkReachability reachability;
  return reachability;
}

void NetworkReachability::update(bool online) {
  if (online == m_online) return;
  m_online = online;
  // Loops over a copy so that an observer may add or remove observers; one removed midway is still
  // called this round.
  const auto observers = m_observers;
  for (const auto& [token, observer] : observers) observer();
}

int NetworkReachability::observe(std::function<void()> observer) {
  m_observers.emplace(++m_next, std::move(observer));
  return m_next;
}

void NetworkReachability::removeObserver(int token) { m_observers.erase(token); }

}  // namespace dorvu

/*
 * Keeps events in the order they arrive, under one mutex, so that threads can add while a test
 * waits or reads. The reading methods return copies, which stay valid while more events come in.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace dorvu::test {

// Collects named events from any thread; a test waits for one by name. The wait is bounded only
// so that a broken build fails instead of hanging.
class EventLog {
 public:
  void add(const std::string& name, nlohmann::json details = {}) {
    {
      std::lock_guard lock(m_mutex);
      m_events.emplace_back(name, std::move(details));
    }
    m_cv.notify_all();
  }
  bool waitFor(const std::string& name, size_t count = 1) {
    std::unique_lock lock(m_mutex);
    // Counts the whole log, so an event added before the wait is enough; count = 2 means two in
    // total, not two more. False when the 20 s run out.
    return m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return countLocked(name) >= count; });
  }
  size_t count(const std::string& name) {
    std::lock_guard lock(m_mutex);
    return countLocked(name);
  }
  std::vector<std::string> names() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (auto& e : m_events) out.push_back(e.first);
    return out;
  }
  nlohmann::json last(const std::string& name) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_events.rbegin(); it != m_events.rend(); ++it)
      if (it->first == name) return it->second;
    // A null JSON value, the same as for an event added without details.
    return nullptr;
  }
  std::vector<std::pair<std::string, nlohmann::json>> all() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

 private:
  // The caller holds m_mutex; count() here would lock it twice.
  size_t countLocked(const std::string& name) const {
    size_t n = 0;
    for (auto& e : m_events) n += e.first == name;
    return n;
  }
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::pair<std::string, nlohmann::json>> m_events;
};

}  // namespace dorvu::test

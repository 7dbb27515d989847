/*
 * Keeps a process-wide list of observers and calls the matching ones on the poster's thread. The
 * mutex guards the list alone, never the running of an observer, and an ObserverToken ties a
 * registration to a scope.
 */
#include "platform/notification_center.h"

#include <memory>

namespace dorvu {

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, Observer observer) {
  std::lock_guard lock(m_mutex);
  Token t = m_next++;
  m_entries.push_back({t, std::move(name), std::make_shared<Observer>(std::move(observer))});
  return t;
}

void NotificationCenter::removeObserver(Token token) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_entries, [&](const Entry& e) { return e.token == token; });
}

void NotificationCenter::post(const Notification& n) {
  // Observers run outside the lock so that they may add or remove observers themselves.
  std::vector<std::shared_ptr<Observer>> targets;
  {
    std::lock_guard lock(m_mutex);
    for (const Entry& e : m_entries)
      if (e.name.empty() || e.name == n.name) targets.push_back(e.observer);
  }
  // The shared pointers keep each observer alive, so one may remove itself while it runs. One
  // removed by an earlier observer of the same post is still called this time.
  for (const auto& o : targets) (*o)(n);
}

void NotificationCenter::post(std::string name, std::any object, std::map<std::string, std::any> userInfo) {
  post(Notification{std::move(name), std::move(object), std::move(userInfo)});
}

ObserverToken& ObserverToken::operator=(ObserverToken&& o) noexcept {
  if (this != &o) {
    // Drops the observer held so far; otherwise it would stay registered with no token left to
    // remove it.
    reset();
    m_center = o.m_center;
    m_token = o.m_token;
    o.m_center = nullptr;
  }
  return *this;
}

void ObserverToken::reset() {
  if (m_center != nullptr) m_center->removeObserver(m_token);
  m_center = nullptr;
}

}  // namespace dorvu

#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dorvu {

struct Notification {
  std::string name;
  std::any object;  // empty when the poster sends none
  std::map<std::string, std::any> userInfo;
};

// In-process notifications between parts that hold no reference to each other. Delivery is
// synchronous on the poster's thread, in registration order; posters use the main thread.
class NotificationCenter {
 public:
  using Observer = std::function<void(const Notification&)>;
  using Token = uint64_t;

  static NotificationCenter& defaultCenter();

  // Observes one name; an empty name observes every notification.
  Token addObserver(std::string name, Observer observer);
  void removeObserver(Token token);
  void post(const Notification& n);
  void post(std::string name, std::any object = {}, std::map<std::string, std::any> userInfo = {});

 private:
  struct Entry {
    Token token;
    std::string name;
    std::shared_ptr<Observer> observer;
  };
  std::mutex m_mutex;
  std::vector<Entry> m_entries;
  Token m_next = 1;
};

// Removes its observer when it goes out of scope.
class ObserverToken {
 public:
  ObserverToken() = default;
  ObserverToken(NotificationCenter& c, NotificationCenter::Token t) : m_center(&c), m_token(t) {}
  ObserverToken(ObserverToken&& o) noexcept : m_center(o.m_center), m_token(o.m_token) { o.m_center = nullptr; }
  ObserverToken& operator=(ObserverToken&& o) noexcept;
  ~ObserverToken() { reset(); }
  void reset();

 private:
  NotificationCenter* m_center = nullptr;
  NotificationCenter::Token m_token = 0;
};

}  // namespace dorvu

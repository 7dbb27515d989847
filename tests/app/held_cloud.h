#pragma once

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace dorvu::app::test {

// The cloud function, on 127.0.0.1: every request waits until the test lets the answers go, then
// gets a translation's answer. Held again, the requests after that wait again. While it drops
// its answers, each connection closes half-way through the answer, as a network that goes away.
class HeldCloud {
 public:
  HeldCloud() {
    m_server.Post(".*", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(m_lock);
      ++m_asked;
      m_cv.notify_all();
      m_cv.wait(lock, [this] { return m_released; });
      if (m_dropping) {
        // A provider that gives nothing ends the connection after the head.
        res.set_content_provider(64, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; });
        return;
      }
      nlohmann::json reply{{"content", {{{"type", "text"}, {"text", "Hello and welcome to Dorvu."}}}},
                           {"stop_reason", "end_turn"}};
      res.set_content(reply.dump(), "application/json");
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::yield();
  }
  ~HeldCloud() {
    release();
    m_server.stop();
    m_thread.join();
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/dorvu-cleanup"; }
  int asked() {
    std::lock_guard lock(m_lock);
    return m_asked;
  }
  void release() {
    std::lock_guard lock(m_lock);
    m_released = true;
    m_cv.notify_all();
  }
  void hold() {
    std::lock_guard lock(m_lock);
    m_released = false;
  }
  void dropAnswers(bool drop) {
    std::lock_guard lock(m_lock);
    m_dropping = drop;
  }

 private:
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
  std::mutex m_lock;
  std::condition_variable m_cv;
  int m_asked = 0;
  bool m_released = false;
  bool m_dropping = false;
};

}  // namespace dorvu::app::test

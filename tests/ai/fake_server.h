#pragma once

#include <httplib.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dorvu::test {

// A loopback HTTP server of ours that records every request and answers with the reply the
// test sets. A reply may be held back until the test releases it, which is how slow servers
// are played without timing.
class FakeServer {
 public:
  struct Recorded {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> headers;
    std::string body;
    bool hasHeader(const std::string& name) const { return headers.count(name) > 0; }
    std::string header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? std::string() : it->second;
    }
  };
  struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    bool hold = false;  // wait for release() before answering
  };

  FakeServer() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      Reply reply;
      {
        std::unique_lock lock(m_mutex);
        Recorded r{req.method, req.path, {}, req.body};
        for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
        reply = m_respond ? m_respond(r) : m_reply;
        m_requests.push_back(std::move(r));
        m_cv.notify_all();
        if (reply.hold) m_cv.wait(lock, [&] { return m_released; });
      }
      res.status = reply.status;
      res.set_content(reply.body, reply.contentType);
    };
    m_server.Post(R"(.*)", handler);
    m_server.Get(R"(.*)", handler);
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // stop() before the accept loop runs would be lost and the join would hang.
    while (!m_server.is_running()) std::this_thread::yield();
  }
  ~FakeServer() {
    release();
    m_server.stop();
    m_thread.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  int port() const { return m_port; }

  void reply(Reply r) {
    std::lock_guard lock(m_mutex);
    m_reply = std::move(r);
  }
  void reply(int status, std::string body) { reply(Reply{status, std::move(body)}); }
  // Answers each request by what it asks instead of with one set reply; runs on the server's thread.
  void respond(std::function<Reply(const Recorded&)> respond) {
    std::lock_guard lock(m_mutex);
    m_respond = std::move(respond);
  }
  void release() {
    std::lock_guard lock(m_mutex);
    m_released = true;
    m_cv.notify_all();
  }
  std::vector<Recorded> requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }

 private:
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<Recorded> m_requests;
  Reply m_reply;
  std::function<Reply(const Recorded&)> m_respond;
  bool m_released = false;
};

}  // namespace dorvu::test
